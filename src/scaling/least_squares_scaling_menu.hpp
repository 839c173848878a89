// Dataset-menu option L: the dialogue of the least-squares scaling.
#pragma once

#include "core/session.hpp"
#include "scaling/least_squares_scaling.hpp"

namespace tarvo {

// Least-squares scaling of several datasets.
void lscale(Session& s);

// The scaling without its dialogue: fits and applies the scales of the
// listed datasets of the session (model I reads s.run.X, output M
// s.sabs.index_matrix). On success in M mode the merged dataset is appended,
// labelled "Scaled [I]" or "Scaled [L]" and made current; in U mode the listed
// datasets are scaled in place, renumbered as the reference, empty dataset
// numbers are closed up, and the reference, labelled so, becomes current. The
// caller has checked that the numbers name stored datasets and that a
// dataset can be added.
LscaleResult store_lscale(Session& s, const LscaleRequest& request);

}  // namespace tarvo
