// Stages of the run whose procedures are not built yet. Each is replaced by
// its own source file when it is built.
#include "driver/road.hpp"

namespace tarvo {

void import_reflections(Session&) {}
void startup_cell_and_lattice(Session&) {}
void main_menu(Session&) {}

}  // namespace tarvo
