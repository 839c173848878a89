// Scaling and absorption corrections are not built yet:
// each returns at once to its caller.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "scaling/scaling.hpp"

namespace tarvo {

void empir(Session&, float&) {}
void lscale(Session&) {}
void scanis(Session&, MergeMode) {}

}  // namespace tarvo
