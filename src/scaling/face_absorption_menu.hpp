// Dataset-menu option F: the dialogue of the face-indexed absorption
// correction.
#pragma once

#include <string>

#include "core/session.hpp"

namespace tarvo {

// Face-indexed absorption correction of a file with direction cosines; `name`
// is the default file name, replaced by the name of the file it opened.
void gausab(Session& s, float& tolerance, std::string& name);

}  // namespace tarvo
