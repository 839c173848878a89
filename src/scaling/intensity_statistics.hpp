// Intensity statistics against resolution: per shell the unique and the
// theoretically possible reflections, completeness, redundancy, mean I,
// mean I/sigma and the agreement indices, or for unmerged anomalous data the
// Friedel-pair completeness, the anomalous signal, Ranom, Rrim and Rpim.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/keep_alive.hpp"
#include "core/merging_engine.hpp"
#include "core/records.hpp"
#include "core/store.hpp"

namespace tarvo {

// Thirteen sums per fine bin or table row, numbered 1..13 (slot 0 unused):
//  1 measurements            2 unique reflections      3 sum sigma(<I>)
//  4 theoretical unique      5 sum max(I, 0) in groups of two or more
//  6 sum <I>                 7 sum <I>/sigma(<I>)      8 sum of deviations D
//  9 Friedel pairs          10 sum |dI|/sigma(dI)     11 sum (<I+> + <I->)/2
// 12 theoretical acentric   13 sum of d
// With anomalous statistics 3 holds sum sqrt(1/(n-1)) D, 6 sum |<I+> - <I->|
// and 8 sum sqrt(n/(n-1)) D (n - 1 at least 1).
using StatisticsSums = std::array<double, 14>;
enum StatisticsSlot : int {
  kMeasured = 1, kUnique = 2, kSigmas = 3, kTheory = 4, kPositives = 5, kMeans = 6, kSignal = 7,
  kDeviations = 8, kPairs = 9, kAnomSignal = 10, kPairMeans = 11, kTheoryAcentric = 12, kSpacings = 13
};

struct StatisticsRow {
  double upper = 0, lower = 0;  // d limits in Angstrom
  StatisticsSums sums{};
};

struct StatisticsTable {
  std::vector<StatisticsRow> shells;  // decreasing d
  StatisticsRow high;                 // the bins within 0.105 Angstrom of dmin
  StatisticsRow total;
};

// The figures of one row, each a ratio of its sums (a denominator below
// 0.000001 counts as 0.000001). In mode P (kMergeAnomalous) rmerge is Rrim,
// and mean_i, mean_signal and rsigma are not figures of the table.
struct ShellFigures {
  double mean_d = 0;        // mean spacing of the unique reflections
  double redundancy = 0;    // measurements per unique reflection
  double completeness = 0;  // unique over theoretical, in percent
  double mean_i = 0;        // <I> per unique reflection
  double mean_signal = 0;   // <I>/sigma(<I>) per unique reflection
  double rmerge = 0;        // sum D / sum max(I, 0)
  double rsigma = 0;        // sum sigma(<I>) / sum <I>
  // Mode P only.
  double rpim = 0;                  // sum sqrt(1/(n-1)) D / sum max(I, 0)
  double friedel_completeness = 0;  // Friedel pairs over theoretical acentric, in percent
  double anomalous_signal = 0;      // <|dI|/sigma(dI)> over the Friedel pairs
  double ranom = 0;                 // sum |<I+> - <I->| / sum (<I+> + <I->)/2
};
ShellFigures shell_figures(const StatisticsRow& row);

// The smallest spacing a measurement at `wavelength` can reach: half the
// wavelength, where the reflection's angle 2 theta is 180 degrees. A
// wavelength the program would not take stands for none known; the limit is
// then half the shortest radiation the program names (In K-alpha, 0.51359
// Angstrom), so that nothing a laboratory source reaches is called impossible.
double smallest_measurable_spacing(double wavelength);

struct StatisticsResult {
  bool no_working_space = false;  // the selection's sort got no memory: nothing else is set
  // Reflections were selected that a measurement can reach; without any only
  // `anomalous`, `d_limit`, `wavelength_known` and `impossible` are set.
  bool any = false;
  bool anomalous = false;         // mode P with Friedel opposites of an acentric group: the anomalous table
  double d_limit = 0;             // smallest_measurable_spacing of the wavelength
  bool wavelength_known = false;  // d_limit is half the given wavelength, not the stand-in's
  // Records whose spacing lies below d_limit, which the wavelength cannot
  // reach: they are left out of the table, and the count of possible
  // reflections stops at the limit whatever their indices.
  std::int64_t impossible = 0;
  double dmin = 0;                // smallest possible spacing less 0.000001, the lower edge of the table
  double dmax = 0;                // largest possible spacing
  std::int64_t groups = 0;        // possible unique reflections (groups of equivalents) the space group allows
  std::int32_t largest_half = 0;  // most members of one Friedel half of a group
  bool appears_merged = false;    // modes S, A and P: groups, and no half of one has two members
  StatisticsTable table;
};

// The statistics of `dataset` (records 1..reflection_count of the store in
// use) in the frame's cell and group with grouping `mode`, in shells at
// `dividers` (Angstrom, descending) or chosen automatically when there are
// none. Reflections that the space group makes systematically absent take no
// part, measured or not, nor do records beyond the reach of `wavelength`
// (Angstrom), which are counted as impossible. `alive` ticks all along.
StatisticsResult intensity_statistics(const Store& store, std::int32_t reflection_count, int dataset,
                                      const CrystalFrame& frame, MergeMode mode, double wavelength,
                                      const std::vector<float>& dividers, KeepAlive& alive);

// Forms the shells from the fine bins (index 1..5000) for `groups` unique
// reflections: at about 5% of them per shell, or at the dividers (Angstrom,
// descending) when there are any.
StatisticsTable form_statistics_rows(const std::vector<StatisticsSums>& bins, double groups, double dmin,
                                     const std::vector<float>& dividers);

// Adds the theoretically possible unique reflections with d >= dmin on the
// frame's cell (neither centring nor space group makes them absent) to slot 4
// of their fine bins, the acentric ones of a non-centrosymmetric group to
// slot 12. Modes 3 and 4 count the half sphere,
// Friedel opposites being equivalent. The count walks the rows of constant
// k and l, a run of reflections of one fine bin at a time, so that it costs
// the rows and the bins they cross rather than the volume of the sphere.
void count_theoretical_reflections(const CrystalFrame& frame, MergeMode mode, double dmin,
                                   std::vector<StatisticsSums>& bins);

// The same count taken reflection by reflection over the whole sphere: the
// reference the row count is tested against, and the count used when the
// operators are not whole-number matrices forming a group.
void count_theoretical_reflections_directly(const CrystalFrame& frame, MergeMode mode, double dmin,
                                            std::vector<StatisticsSums>& bins);

}  // namespace tarvo
