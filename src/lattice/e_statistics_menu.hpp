// The E-statistics as option S reports them.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// Mean |E^2 - 1| on the console and in the listing file, with the chiral flag.
void report_e_statistics(Session& s, float value);

}  // namespace tarvo
