// Scaling and absorption corrections are not built yet:
// each returns at once to its caller.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "scaling/scaling.hpp"

namespace tarvo {

void gausab(Session&, float&, std::string&) {}

}  // namespace tarvo
