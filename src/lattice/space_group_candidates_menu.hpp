// The candidates of option S as the dialogue gathers and offers them: the
// R(sym) of the Laue classes, and the list with its question.
#pragma once

#include "core/session.hpp"
#include "lattice/space_group_candidates.hpp"

namespace tarvo {

// Merges the current dataset in each Laue class of limiting_laue_classes, or
// only in `only_laue` when it is not 0, and works out the limit and m. Ends
// the run with the report when a sort gets no working space.
LaueAgreement laue_agreement(Session& s, int only_laue = 0);

// The session's lattice and tolerances for rank_candidates.
CandidateRules candidate_rules(const Session& s);

// Lists the candidates on the console and in the listing file and asks for
// the choice. Returns the option chosen, or nullptr when the user goes back.
const Candidate* choose_candidate(Session& s, const CandidateList& list, const LaueAgreement& agreement);

}  // namespace tarvo
