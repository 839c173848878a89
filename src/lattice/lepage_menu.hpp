// Main-menu option H after the Niggli reduction: the search for higher
// metric symmetry, shown as a list of lattice options on the console and in
// the listing file.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// Runs the search (lepage.hpp), stores its options in the lattice-option
// records and lists them, ending with the line of the option that keeps the
// cell. option_letter leaves as the proposed option ('?' when none
// qualifies) and lattice_option_count as the index of the keep-the-cell
// option; lattice_current is left as it was.
void lepage(Session& s);

// One candidate registered and listed as the search does it, for the axes at
// signed positions a, b, c of the axis table, described by
// crystal_system_name and lattice_current: stores the option (and the
// I-centred or rhombohedral-axes option that may follow it), prints it and
// considers it for option_letter. rsym receives the R(sym) found; it is left
// alone when no option index is left (25 registered).
void answer(Session& s, int a, int b, int c, float& rsym, float fom);

}  // namespace tarvo
