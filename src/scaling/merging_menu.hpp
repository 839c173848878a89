// Merging of symmetry equivalents and the intensity statistics tables of the
// dataset menu, through the sub-menu that chooses how equivalents are
// grouped. Each works on the current dataset after the menu's metric step
// (s.run.X, s.sabs.index_matrix and the centring letter in
// s.laue.lattice_current).
#pragma once

#include "core/session.hpp"

namespace tarvo {

// Options S and M of the dataset menu (`option` 'S' or 'M'): the sub-menu
// that chooses how equivalents are grouped, then for S the statistics table,
// for M the merged dataset "Merged [x]".
void merge_or_statistics(Session& s, char option);

// Reads resolution-shell dividers until an empty line into
// s.run.resolution_dividers; errors restart the input.
void ask_resolution_dividers(Session& s);

}  // namespace tarvo
