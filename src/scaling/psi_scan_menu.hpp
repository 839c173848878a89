// Dataset-menu option P: the dialogue of the psi-scan absorption correction.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// Psi-scan absorption correction.
void empir(Session& s, float& tolerance);

}  // namespace tarvo
