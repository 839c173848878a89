// Copy of a reflection file with direction cosines, with indices and cosines
// transformed to the current cell.
#pragma once

#include "core/session.hpp"

namespace tarvo {

void transform_raw_file(Session& s);

}  // namespace tarvo
