// Dataset-menu option A: the anomalous and isomorphous analysis.
#pragma once

#include <ostream>
#include <string_view>

#include "core/session.hpp"
#include "setup/anomalous_fa.hpp"

namespace tarvo {

// MAD, SAD, SIR or SIRAS analysis with its FA and substructure files.
void anomalous_analysis(Session& s);

// Its menu of experiments: the letter chosen (M, I, A or R), or E. The letter
// is the analysis's own: the reflection-file type the session holds is left
// as it is.
char experiment_menu(Session& s);

// Stores the result records with a component present as a new dataset
// labelled `label` on the original cell after the stored records, committed
// only when everything fitted (store_full otherwise: the new dataset alone
// did not fit), and writes the FA file's records when `fa_file` is given
// (add_results).
StoredResults store_results(Session& s, const AnomalousWork& work, const ResultList& r, std::string_view label,
                            std::ostream* fa_file);

}  // namespace tarvo
