// Dataset-menu option A: the anomalous and isomorphous analysis.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// MAD, SAD, SIR or SIRAS analysis with its FA and substructure files.
void anomalous_analysis(Session& s);

}  // namespace tarvo
