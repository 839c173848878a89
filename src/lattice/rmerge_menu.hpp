// The R(sym) call as dialogue code makes it: the session's centring, the
// result in the caller's variables, and the report that ends the run when the
// sort gets no working space.
#pragma once

#include "core/session.hpp"
#include "lattice/rmerge.hpp"

namespace tarvo {

// trial_rsym of the current dataset with lattice_current. rsym is 0 and neq
// untouched when no reflection is stored; otherwise symmetry_operator_count
// is left at 1, as after every trial group. cell_transform and the space
// group are not changed.
void rmerge(Session& s, float& rsym, int laue, int& neq, const Matrix3& matrix);
// trial_rsym of the session's current dataset.
TrialRsym trial_rsym(const Session& s, int laue, char lattice, const Matrix3& matrix);
// The same in the caller's work list, kept across the groups it tries.
void rmerge(Session& s, TrialWork& work, float& rsym, int laue, int& neq, const Matrix3& matrix);

}  // namespace tarvo
