// The statistics plots, scaling and absorption corrections are not built yet:
// each returns at once to its caller.
#include "scaling/scaling.hpp"

namespace tarvo {

void plstat(Session&, int, int, float, std::string_view) {}
void signor(Session&) {}
void gausab(Session&, float&, const std::string&) {}
void empir(Session&, float&) {}
void chkind(Session&) {}
void lscale(Session&) {}
void scanis(Session&, int) {}

}  // namespace tarvo
