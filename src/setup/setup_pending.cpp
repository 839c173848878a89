// The anomalous and Parsons analyses are not built yet: each returns at once
// to the dataset menu.
#include "setup/dataset_exports.hpp"

namespace tarvo {

void anomalous_analysis(Session&) {}
void parsons_quotients(Session&, MergeMode) {}

}  // namespace tarvo
