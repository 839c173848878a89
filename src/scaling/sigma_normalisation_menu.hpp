// Dataset-menu option N: the dialogue of the sigma normalisation.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// Normalises or scales the sigmas of the current dataset in place.
void signor(Session& s);

}  // namespace tarvo
