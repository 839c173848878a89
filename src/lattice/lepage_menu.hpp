// Main-menu option H after the Niggli reduction: the search for higher
// metric symmetry, shown as a list of lattice options on the console and in
// the listing file.
#pragma once

#include "core/session.hpp"
#include "lattice/lepage.hpp"

namespace tarvo {

// The search's input from the session's records: cell_current and
// cell_transform as the reduced cell's, the current dataset, D, T and R.
LatticeSearchInput lattice_search_input(const Session& s);

// Runs the search (lepage.hpp), stores its axis table and its options in the
// lattice-option records and lists them, ending with the line of the option
// that keeps the cell. Returns the proposed option ('?' when none
// qualifies); lattice_option_count leaves as the index of the keep-the-cell
// option, and lattice_current is left as it was.
char lepage(Session& s);

// One candidate registered and listed as the search does it, for the axes at
// signed positions a, b, c of the axis table, described by
// crystal_system_name and lattice_current: stores the option (and the
// I-centred or rhombohedral-axes option that may follow it), prints it and
// returns the proposal: `proposed`, or this option's letter when `proposed`
// is '?' and the option qualifies. rsym receives the R(sym) found; it is
// left alone when no option index is left (25 registered).
char answer(Session& s, int a, int b, int c, float& rsym, float fom, char proposed);

}  // namespace tarvo
