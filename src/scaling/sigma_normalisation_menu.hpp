// Dataset-menu option N: the dialogue of the sigma normalisation.
#pragma once

#include "core/session.hpp"
#include "scaling/sigma_normalisation.hpp"

namespace tarvo {

// Normalises or scales the sigmas of the current dataset in place.
void signor(Session& s);

// Mode N of signor without its dialogue: normalises the sigmas of the current
// dataset in the store and sets the two absence tolerances of s.laue from the
// corrected data. The session's group and operators are left as they were.
SigmaNormalisation store_normalised_sigmas(Session& s);

}  // namespace tarvo
