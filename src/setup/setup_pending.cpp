// The anomalous analyses are not built yet: they return at once to the
// dataset menu.
#include "setup/dataset_exports.hpp"

namespace tarvo {

void anomalous_analysis(Session&) {}

}  // namespace tarvo
