// Dataset-menu option W: the current dataset in another reflection-file
// layout.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// Writes the current dataset as HKLF 4, HKLF 3, CNS, X-PLOR or Scalepack.
void export_dataset(Session& s);

}  // namespace tarvo
