// Main-menu option F: the dialogue that writes the files for structure
// solution.
#pragma once

#include <string>
#include <vector>

#include "core/session.hpp"
#include "setup/solution_files.hpp"

namespace tarvo {

// Asks for the output name and the kind of solution program, writes name.tcf
// and name.ins, then name.hkl on request. Needs the unit-cell contents and a
// space group.
void solution_files(Session& s);

// The crystal of the instruction file as the shared records hold it: the
// cell with its uncertainties, wavelength, volume, Z of the current cell,
// contents and description.
InstructionCrystal instruction_crystal(const Session& s);

// The CIF item lines of the session's crystal; the normalised source program
// and measured density (cif_items.hpp) are stored back into the description.
std::vector<std::string> take_cif_items(Session& s);

}  // namespace tarvo
