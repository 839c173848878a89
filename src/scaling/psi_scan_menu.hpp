// Dataset-menu option P: the dialogue of the psi-scan absorption correction.
#pragma once

#include <string>

#include "core/session.hpp"
#include "scaling/psi_correction.hpp"

namespace tarvo {

// Psi-scan absorption correction.
void empir(Session& s, float& tolerance);

// One processing pass without its dialogue: corrects the records of `in`,
// adds them as a dataset labelled `label` and records the model and the
// transmission range in p3 (only when something was corrected). The caller
// makes sure a dataset can still be added.
PsiPass store_psi_pass(Session& s, CosineLineReader& in, const PsiPassSettings& settings, const std::string& label);

}  // namespace tarvo
