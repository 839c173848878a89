// The .raw transform is not built yet: it returns at once to the dataset menu.
#include "driver/raw_transform.hpp"

namespace tarvo {

void transform_raw_file(Session&) {}

}  // namespace tarvo
