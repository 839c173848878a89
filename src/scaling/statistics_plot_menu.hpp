// The plot of one statistic of the statistics table against resolution, on
// screen and as PostScript, started from the statistics table.
#pragma once

#include <span>
#include <string_view>

#include "core/session.hpp"

namespace tarvo {

// Plots statistic `kind` (1 "<I/sig>" ... 11 "Anom-CC") of the current dataset
// against resolution: x the mean d of each shell, y the statistic, point by
// point; limit is the highest resolution of the data.
void plstat(Session& s, int kind, std::span<const float> x, std::span<const float> y, float limit,
            std::string_view title);

}  // namespace tarvo
