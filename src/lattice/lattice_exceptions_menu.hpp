// The lattice-exceptions table (the mean I/sigma of the reflections each
// centring would make absent) as the start-up and option S show it.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// The table held in s.sabs (lattice_exceptions fills it) on the console: in
// the text colour, two line ends, the heading, two line ends and the four
// rows, each ended.
void show_lattice_exceptions(Session& s);

// The same table in the listing file: an empty line, the heading, an empty
// line, the four rows and an empty line.
void list_lattice_exceptions(Session& s);

}  // namespace tarvo
