// The main menu, the tolerances menu, the choice among lattice options after
// the higher-symmetry search, and the step that follows every change of the
// current cell.
#pragma once

#include "core/session.hpp"
#include "lattice/niggli_menu.hpp"

namespace tarvo {

// The default letter the main menu proposes.
char main_menu_default(const Session& s);

// Recomputes the current cell after cell_transform changed (kRecompute, or
// kMenu for the transformation menu) and clears the lattice class and space
// group when the cell is no longer valid.
void cell_change_step(Session& s, CellChange mode);

// The tolerances menu; returns on E.
void tolerances_menu(Session& s);

// The choice among the lattice options listed after H.
void lattice_option_choice(Session& s);

}  // namespace tarvo
