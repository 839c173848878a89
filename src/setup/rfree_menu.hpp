// Dataset-menu option I: R(free) flags for the current dataset.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// R(free) flags from a reference file or generated.
void rfree_flags(Session& s);

}  // namespace tarvo
