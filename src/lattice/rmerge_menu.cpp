/*
 * Wraps trial_rsym for dialogue code: the session supplies the store, the reflection count, the
 * current dataset and the centring, and the results land in the caller's variables. The one-call
 * rmerge builds a TrialWork sized to the reflection count and hands it to the work-space version.
 */
#include "lattice/rmerge_menu.hpp"

#include <algorithm>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "lattice/rmerge.hpp"

namespace tarvo {

TrialRsym trial_rsym(const Session& s, int laue, char lattice, const Matrix3& matrix) {
  return trial_rsym(s.store, s.symm.reflection_count, s.laue.dataset_current, laue, lattice, matrix, s.console);
}

void rmerge(Session& s, float& rsym, int laue, int& neq, const Matrix3& matrix) {
  TrialWork work(std::max(s.symm.reflection_count, 0));
  rmerge(s, work, rsym, laue, neq, matrix);
}

void rmerge(Session& s, TrialWork& work, float& rsym, int laue, int& neq, const Matrix3& matrix) {
  // Cleared before the early return, so an empty store yields R(sym) 0 while neq keeps whatever
  // the caller had in it.
  rsym = 0;
  if (s.symm.reflection_count == 0) return;
  const TrialRsym r = trial_rsym(s.store, s.symm.reflection_count, s.laue.dataset_current, laue,
                                 s.laue.lattice_current, matrix, work, s.console);
  s.symm.symmetry_operator_count = 1;
  if (r.no_working_space) badmem(s, -1);
  rsym = r.rsym;
  neq = r.equivalents;
}

}  // namespace tarvo
