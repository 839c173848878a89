// The status panel at the top of a menu screen: dataset, cells, matrix,
// crystal system or space group, and the unit-cell contents.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// Clears the screen and draws the panel; changes nothing.
void disply(Session& s);
// One rule between the blocks of the panel.
void undred(Session& s);

}  // namespace tarvo
