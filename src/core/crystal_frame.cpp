/*
 * Builds CrystalFrame values, either copied from the session's cell, lattice, space-group,
 * symmetry and metric records or made from a trial transform and space-group entry, and turns a
 * frame's operators back into a Symm for the absence test.
 */
#include "core/crystal_frame.hpp"

#include <algorithm>

#include "core/session.hpp"
#include "core/space_group_table.hpp"
#include "core/space_groups.hpp"

namespace tarvo {

bool CrystalFrame::centrosymmetric() const {
  return space_group_entry >= 1 && space_group_entry <= kSpaceGroupEntries && is_centrosymmetric(space_group_entry);
}

CrystalFrame crystal_frame(const Session& s) {
  CrystalFrame f;
  f.cell = s.laue.cell_current;
  f.transform = s.laue.cell_transform;
  f.lattice = s.laue.lattice_current;
  f.space_group_entry = s.spag.space_group_entry;
  f.operators = s.symm.symmetry_operators;
  // The clamp keeps the count within the operator array whatever the session holds.
  f.operator_count = std::clamp(s.symm.symmetry_operator_count, 0, Symm::kMaxOperators);
  f.metric = s.run.X;
  return f;
}

CrystalFrame trial_frame(const Matrix3& transform, char lattice, int entry) {
  CrystalFrame f;
  f.transform = transform;
  f.lattice = lattice;
  if (entry >= 1 && entry <= kSpaceGroupEntries) {
    f.space_group_entry = entry;
    // expsym fills the operators and gives their count; an entry outside 1..kSpaceGroupEntries
    // keeps the identity alone.
    f.operator_count = expsym(entry, f.operators);
  }
  return f;
}

Symm operators_of(const CrystalFrame& frame) {
  Symm symm;
  symm.symmetry_operators = frame.operators;
  symm.symmetry_operator_count = frame.operator_count;
  return symm;
}

}  // namespace tarvo
