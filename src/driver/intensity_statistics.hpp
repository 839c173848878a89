// The intensity statistics now live in scaling/intensity_statistics.hpp.
#pragma once

#include <vector>

#include "scaling/intensity_statistics.hpp"

namespace tarvo {

// count_theoretical_reflections with the grouping mode as a number, as older
// callers give it.
inline void count_theoretical_reflections(const Session& s, int mode, double dmin, std::vector<StatisticsSums>& bins) {
  count_theoretical_reflections(crystal_frame(s), static_cast<MergeMode>(mode), dmin, bins);
}

}  // namespace tarvo
