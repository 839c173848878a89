// Dataset-menu option X: Parsons quotients and the Flack parameter.
#pragma once

#include "core/merge_mode.hpp"
#include "core/session.hpp"

namespace tarvo {

// Parsons quotients and the Flack parameter (friedel_mode kMergeAll or
// kMergeSymmetry).
void parsons_quotients(Session& s, MergeMode friedel_mode);

}  // namespace tarvo
