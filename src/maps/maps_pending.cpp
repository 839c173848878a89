// The map and simulation displays are not built yet: each returns at once to
// the menu that started it.
#include "maps/maps.hpp"

namespace tarvo {

void harker(Session&) {}
void recisp(Session&) {}
void powder(Session&) {}

}  // namespace tarvo
