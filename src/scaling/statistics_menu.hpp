// The intensity statistics table of the dataset menu (option S): the table on
// the screen and in the listing file, then plots of its columns.
#pragma once

#include "core/merging_engine.hpp"
#include "core/session.hpp"

namespace tarvo {

// Runs the statistics of the current dataset for sub-menu letter N, I, S, A
// or P with its grouping mode, writes the table to the screen and the
// listing file and offers the plots.
void show_intensity_statistics(Session& s, char letter, MergeMode mode);

}  // namespace tarvo
