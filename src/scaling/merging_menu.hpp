// Merging of symmetry equivalents and the intensity statistics tables of the
// dataset menu, through the sub-menu that chooses how equivalents are
// grouped. Each works on the current dataset after the menu's metric step
// (s.run.X, s.sabs.index_matrix and the centring letter in
// s.laue.lattice_current).
#pragma once

#include <string_view>

#include "core/session.hpp"
#include "scaling/merging.hpp"

namespace tarvo {

// Options S and M of the dataset menu (`option` 'S' or 'M'): the sub-menu
// that chooses how equivalents are grouped, then for S the statistics table,
// for M the merged dataset "Merged [x]".
void merge_or_statistics(Session& s, char option);

// Merges the current dataset with grouping `mode` (after the metric step)
// and stores the merged records as a new dataset labelled `label`, which
// becomes the current one. The caller has checked that a dataset can be
// added.
MergeResult store_merged_dataset(Session& s, MergeMode mode, std::string_view label);

// Reads resolution-shell dividers until an empty line into
// s.run.resolution_dividers; errors restart the input.
void ask_resolution_dividers(Session& s);

}  // namespace tarvo
