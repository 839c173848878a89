// The export, R(free) and anomalous analyses are not built yet: each
// returns at once to the dataset menu.
#include "setup/dataset_exports.hpp"

namespace tarvo {

void export_dataset(Session&) {}
void rfree_flags(Session&) {}
void anomalous_analysis(Session&) {}

}  // namespace tarvo
