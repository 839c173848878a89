// Main-menu option F: the dialogue that writes the files for structure
// solution.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// Asks for the output name and the kind of solution program, writes name.tcf
// and name.ins, then name.hkl on request. Needs the unit-cell contents and a
// space group.
void solution_files(Session& s);

}  // namespace tarvo
