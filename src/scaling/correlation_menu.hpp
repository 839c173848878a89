// The correlation tables of the dataset menu (option Y).
#pragma once

#include "core/session.hpp"

namespace tarvo {

// Option Y: CC1/2, CC against another dataset, or their anomalous forms,
// as a table and plotted against resolution.
void correlation_tables(Session& s);

}  // namespace tarvo
