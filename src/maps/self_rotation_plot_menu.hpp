// The self-rotation function drawn in the plot window, and its PostScript copy.
#pragma once

#include <ostream>

#include "core/session.hpp"
#include "maps/self_rotation.hpp"

namespace tarvo {

// Shows the map until a key is pressed, then offers
// the PostScript copy. False when no plot window can be opened: the error is
// shown and the caller goes back to the main menu.
bool plot_self_rotation(Session& s, const SelfRotationMap& map);

// The body of the PostScript copy after the header (and the user's title),
// up to and including the end of the file.
void write_self_rotation_page(std::ostream& out, const Session& s, const SelfRotationMap& map);

}  // namespace tarvo
