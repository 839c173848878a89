// The dataset menu's structure-solution analyses of the current dataset:
// export in other reflection-file layouts, R(free) flags, the anomalous and
// isomorphous analysis, Parsons quotients and the Flack parameter.
#pragma once

#include "core/merge_mode.hpp"
#include "core/session.hpp"

namespace tarvo {

// W: writes the current dataset as HKLF 4, HKLF 3, CNS, X-PLOR or Scalepack.
void export_dataset(Session& s);
// I: R(free) flags from a reference file or generated.
void rfree_flags(Session& s);
// A: MAD, SAD, SIR or SIRAS analysis.
void anomalous_analysis(Session& s);
// X: Parsons quotients and the Flack parameter (friedel_mode kMergeAll or
// kMergeSymmetry).
void parsons_quotients(Session& s, MergeMode friedel_mode);

}  // namespace tarvo
