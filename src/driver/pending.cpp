// Stages of the run whose procedures are not built yet. Each is replaced by
// its own source file when it is built.
#include "driver/road.hpp"

namespace tarvo {}  // namespace tarvo
