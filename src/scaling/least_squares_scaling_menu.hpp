// Dataset-menu option L: the dialogue of the least-squares scaling.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// Least-squares scaling of several datasets.
void lscale(Session& s);

}  // namespace tarvo
