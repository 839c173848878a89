// Intensity statistics against resolution: per shell the unique and the
// theoretically possible reflections, completeness, redundancy, mean I,
// mean I/sigma and the agreement indices, or for unmerged anomalous data the
// Friedel-pair completeness, the anomalous signal, Ranom, Rrim and Rpim.
#pragma once

#include <array>
#include <vector>

#include "core/merging_engine.hpp"
#include "core/session.hpp"

namespace tarvo {

// Runs the statistics of the current dataset for sub-menu letter N, I, S, A
// or P with its grouping mode, writes the table to the screen and the
// listing file and offers the plots.
void intensity_statistics(Session& s, char letter, MergeMode mode);

// Thirteen sums per fine bin or table row, numbered 1..13 (slot 0 unused):
//  1 measurements            2 unique reflections      3 sum sigma(<I>)
//  4 theoretical unique      5 sum max(I, 0) in groups of two or more
//  6 sum <I>                 7 sum <I>/sigma(<I>)      8 sum of deviations D
//  9 Friedel pairs          10 sum |dI|/sigma(dI)     11 sum (<I+> + <I->)/2
// 12 theoretical acentric   13 sum of d
// With anomalous statistics 3 holds sum sqrt(1/(n-1)) D, 6 sum |<I+> - <I->|
// and 8 sum sqrt(n/(n-1)) D (n - 1 at least 1).
using StatisticsSums = std::array<double, 14>;

struct StatisticsRow {
  double upper = 0, lower = 0;  // d limits in Angstrom
  StatisticsSums sums{};
};

struct StatisticsTable {
  std::vector<StatisticsRow> shells;  // decreasing d
  StatisticsRow high;                 // the bins within 0.105 Angstrom of dmin
  StatisticsRow total;
};

// Forms the shells from the fine bins (index 1..5000) for `groups` unique
// reflections: at about 5% of them per shell, or at the dividers (Angstrom,
// descending) when there are any.
StatisticsTable form_statistics_rows(const std::vector<StatisticsSums>& bins, double groups, double dmin,
                                     const std::vector<float>& dividers);

// Adds the theoretically possible unique reflections with d >= dmin on the
// current cell to slot 4 of their fine bins, the acentric ones of a
// non-centrosymmetric group to slot 12. Modes 3 and 4 count the half sphere,
// Friedel opposites being equivalent.
void count_theoretical_reflections(const Session& s, MergeMode mode, double dmin, std::vector<StatisticsSums>& bins);

// The same with the grouping mode as a number, as older callers give it.
inline void count_theoretical_reflections(const Session& s, int mode, double dmin, std::vector<StatisticsSums>& bins) {
  count_theoretical_reflections(s, static_cast<MergeMode>(mode), dmin, bins);
}

}  // namespace tarvo
