// Space-group determination, main-menu option S: the chiral flag, the crystal
// system and lattice of the current cell, the E-statistics, the systematic
// absences and the ranked candidates, or a space group typed by the user.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// The whole option; returns to the main menu. Leaves the group chosen in
// spag.space_group_entry and its operators in symm.
void fispag(Session& s);

// The crystal system (A, M, O, T, H, C) proposed for the current cell: that
// of the lattice class when one is set, else the one the cell constants fit
// within `threshold` degrees (and the matching length tolerance).
char default_crystal_system(const Laue& la, float threshold);

// The lattice class of a crystal system and lattice letter on the current
// cell, 0 when the combination is impossible. For H the cell decides between
// hexagonal axes (|alpha - gamma| > 1 degree) and rhombohedral axes.
int lattice_class_for(char crystal_system, char lattice, const Cell& cell);

// The lattice-exceptions table read for the determination: the lattice it
// suggests, whether the data are strong enough to judge at all, and the
// letter of a superlattice that makes the E-statistics unreliable ('\0' for
// none).
struct LatticeJudgement {
  char suggestion = 'P';
  bool judged = false;
  char superlattice = '\0';
};
LatticeJudgement judge_lattice(const Sabs& exceptions, float absence_isig_max);

}  // namespace tarvo
