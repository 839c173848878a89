// The merge sub-menu now lives in scaling/merging_menu.hpp.
#pragma once

#include "scaling/merging_menu.hpp"

namespace tarvo {

// Option Y: CC1/2, CC against another dataset, or their anomalous forms,
// plotted against resolution.
void correlation_tables(Session& s);

}  // namespace tarvo
