// The unit-cell contents dialogue: formula, Z and radiation, with the report
// on the screen and in the listing.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// Main-menu options C and F, told apart by `option`: F the files for
// structure solution, any other letter the unit-cell contents dialogue.
void celcon(Session& s, char option);

// The unit-cell contents dialogue (main-menu option C): formula, Z and
// radiation; leaves the results in cont and writes a summary to the listing.
void cell_contents(Session& s);

}  // namespace tarvo
