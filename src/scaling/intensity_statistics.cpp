/*
 * Computes shell-by-shell intensity statistics for one dataset. The dataset's reflections are
 * selected and merged into groups of equivalents. Groups closer than the wavelength allows, and
 * systematic absences, are left out. The rest are added to fine resolution bins, along with
 * theoretical counts. The bins are then gathered into shells, a total row and a high-resolution
 * row, and shell_figures turns any row's sums into ratios.
 */
#include "scaling/intensity_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/absence_tests.hpp"
#include "core/cell_geometry.hpp"
#include "core/crystal_frame.hpp"
#include "core/equivalents.hpp"

namespace tarvo {

namespace {

// Positions 1 to 13 are summed; position 0 is left alone.
void add_sums(StatisticsSums& to, const StatisticsSums& from) {
  for (int i = 1; i <= 13; ++i) to[i] += from[i];
}

// Keeps denominators off zero, so an empty sum gives 0 instead of a division by zero.
double at_least(double x) { return std::max(x, 0.000001); }

// Adds one group of equivalents to the sums of its fine bin.
void add_group(const CrystalFrame& frame, const MergeGroup& g, MergeMode mode, std::vector<StatisticsSums>& bins) {
  const double d = 1.0 / std::sqrt(inverse_d_squared(frame.metric, g.h, g.k, g.l));
  StatisticsSums& bin = bins[static_cast<std::size_t>(fine_bin(d))];
  bin[kMeasured] += g.n;
  bin[kUnique] += 1;
  bin[kSpacings] += d;
  bin[kPositives] += g.positive_sum;
  bin[kSignal] += g.mean / g.sigma;
  if (mode == kMergeAnomalous) {
    // With a single measurement f is 1, not 0, so the square roots below stay finite.
    const double f = std::max(g.n - 1, 1);
    bin[kSigmas] += std::sqrt(1.0 / f) * g.deviation_sum;
    bin[kDeviations] += std::sqrt(g.n / f) * g.deviation_sum;
    // A Friedel pair counts only when both halves hold measurements. In this mode kMeans holds the
    // summed pair differences instead of the means.
    if (g.n_plus > 0 && g.n_minus > 0) {
      const double plus = g.sum_plus / g.n_plus, minus = g.sum_minus / g.n_minus;
      const double difference = std::abs(plus - minus);
      bin[kMeans] += difference;
      bin[kPairs] += 1;
      bin[kAnomSignal] += difference / std::sqrt(1.0 / g.weight_plus + 1.0 / g.weight_minus);
      bin[kPairMeans] += 0.5 * (plus + minus);
    }
  } else {
    bin[kSigmas] += g.sigma;
    bin[kMeans] += g.mean;
    bin[kDeviations] += g.deviation_sum;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

StatisticsTable form_statistics_rows(const std::vector<StatisticsSums>& bins, double groups, double dmin,
                                     const std::vector<float>& dividers) {
  StatisticsTable table;
  // About one shell per 5% of the unique reflections; never less than one
  // reflection per shell, so that a handful of reflections cannot make every
  // 0.01 Angstrom step a shell of its own.
  const double target = std::max(0.05 * groups - 0.5, 1.0);
  double credit = 0.7 * target;
  bool forming = true;
  std::size_t next_divider = 0;
  auto divider = [&]() -> double {
    return next_divider < dividers.size() ? static_cast<double>(dividers[next_divider]) : -1.0;
  };
  // Fine bin b spans 50.01-0.01b down to 50-0.01b Angstrom, clipped at dmin.
  auto lower_after = [&](int b) { return std::max(dmin, 50.0 - 0.01 * b); };

  StatisticsRow row;
  row.upper = 9999.0;
  bool high_used = false;
  auto close_row = [&](double lower) {
    row.lower = lower;
    table.shells.push_back(row);
    const double upper = lower;
    row = StatisticsRow{};
    row.upper = upper;
    // Shells stop once they hold every group, but later bins still go into the total and high
    // rows.
    if (table.total.sums[kUnique] >= groups) forming = false;
  };
  auto close_at_dividers = [&](int last_bin) {
    // The half-step threshold places divider 2.0 after bin 4800, whose lower edge is exactly 2.0.
    // The call before the loop closes rows for dividers above 49.995.
    while (forming && divider() > 49.995 - 0.01 * last_bin) {
      close_row(lower_after(last_bin));
      ++next_divider;
    }
  };

  const int last = std::min<int>(kFineBins - 1, static_cast<int>(bins.size()) - 1);
  if (!dividers.empty()) close_at_dividers(0);
  for (int b = 1; b <= last; ++b) {
    const StatisticsSums& bin = bins[static_cast<std::size_t>(b)];
    add_sums(table.total.sums, bin);
    const double edge = 50.01 - 0.01 * b;
    // The high row gathers bins whose upper edge lies within about 0.1 Angstrom of dmin, and its
    // upper limit is the first such edge.
    if (edge < dmin + 0.105) {
      add_sums(table.high.sums, bin);
      if (!high_used) table.high.upper = edge;
      high_used = true;
    }
    if (!forming) continue;
    add_sums(row.sums, bin);
    const double lower = lower_after(b);
    if (!dividers.empty()) {
      close_at_dividers(b);
    } else if (lower >= dmin + 0.005 && credit + row.sums[kUnique] >= target) {
      credit += row.sums[kUnique] - target;
      if (table.shells.empty()) credit += 0.3 * target;
      close_row(lower);
    }
  }
  if (forming) close_row(dmin);
  table.high.lower = dmin;
  table.total.upper = 9999.0;
  table.total.lower = dmin;
  return table;
}

ShellFigures shell_figures(const StatisticsRow& row) {
  const StatisticsSums& v = row.sums;
  ShellFigures f;
  f.mean_d = v[kSpacings] / at_least(v[kUnique]);
  f.redundancy = v[kMeasured] / at_least(v[kUnique]);
  f.completeness = 100.0 * v[kUnique] / at_least(v[kTheory]);
  f.mean_i = v[kMeans] / at_least(v[kUnique]);
  f.mean_signal = v[kSignal] / at_least(v[kUnique]);
  f.rmerge = v[kDeviations] / at_least(v[kPositives]);
  // In anomalous mode kMeans and kPairMeans make ranom the mean Friedel difference over the mean
  // pair intensity.
  f.rsigma = v[kSigmas] / at_least(v[kMeans]);
  f.rpim = v[kSigmas] / at_least(v[kPositives]);
  f.friedel_completeness = 100.0 * v[kPairs] / at_least(v[kTheoryAcentric]);
  f.anomalous_signal = v[kAnomSignal] / at_least(v[kPairs]);
  f.ranom = v[kMeans] / at_least(v[kPairMeans]);
  return f;
}

double smallest_measurable_spacing(double wavelength) {
  constexpr double kShortestNamedRadiation = 0.51359;  // In K-alpha
  // Half the wavelength is the Bragg limit at 2-theta = 180 degrees. For example, 0.71073 gives
  // 0.355.
  return 0.5 * (usable_wavelength(wavelength) ? wavelength : kShortestNamedRadiation);
}

StatisticsResult intensity_statistics(const Store& store, std::int32_t reflection_count, int dataset,
                                      const CrystalFrame& frame, MergeMode mode, double wavelength,
                                      const std::vector<float>& dividers, KeepAlive& alive) {
  StatisticsResult result;
  const Selection sel = select_dataset(store, reflection_count, dataset, frame, mode, alive);
  if (sel.no_working_space) {
    result.no_working_space = true;
    return result;
  }
  result.anomalous = mode == kMergeAnomalous && sel.anomalous;
  result.wavelength_known = usable_wavelength(wavelength);
  result.d_limit = smallest_measurable_spacing(wavelength);
  if (!sel.any) return result;

  std::vector<StatisticsSums> bins(kFineBins + 1, StatisticsSums{});
  const bool centro = frame.centrosymmetric();
  const Symm symm = operators_of(frame);
  // The extreme 1/d^2 of the possible groups, absences included as in the
  // selection's own extremes.
  double q_large = 0, q_small = std::numeric_limits<double>::infinity();
  // A group beyond the limit counts its measurements as impossible and leaves the resolution
  // extremes alone.
  for_each_group(sel, mode, centro, true, alive, [&](const MergeGroup& g) {
    const double q = inverse_d_squared(frame.metric, g.h, g.k, g.l);
    if (1.0 / std::sqrt(q) < result.d_limit) {
      result.impossible += g.n;
      return;
    }
    q_large = std::max(q_large, q);
    q_small = std::min(q_small, q);
    // A reflection the space group forbids is neither possible nor data,
    // however well it was measured.
    if (space_group_absent(symm, centro, g.h, g.k, g.l)) return;
    ++result.groups;
    result.largest_half = std::max({result.largest_half, g.n_plus, g.n_minus});
    add_group(frame, g, mode, bins);
  });
  // Reached when no group lies within the limit, including when the selection yields no groups.
  if (!(q_large > 0.0)) return result;  // every record impossible
  result.any = true;
  if (result.impossible == 0) {
    // The millionth below dmin keeps the smallest reflection inside the lowest shell's edge.
    result.dmin = sel.d_smallest - 0.000001;
    result.dmax = sel.d_largest;
  } else {
    result.dmin = 1.0 / std::sqrt(q_large) - 0.000001;
    result.dmax = 1.0 / std::sqrt(q_small);
  }
  // The table's edge lies a hair below the smallest possible spacing, which
  // may itself be the limit: the count never goes past the limit.
  count_theoretical_reflections(frame, mode, std::max(result.dmin, result.d_limit), bins);
  result.table = form_statistics_rows(bins, static_cast<double>(result.groups), result.dmin, dividers);
  // Without a group (every possible record a systematic absence) nothing
  // tells whether the data were merged.
  result.appears_merged = result.groups > 0 && result.largest_half <= 1 && mode >= kMergeSymmetry;
  return result;
}

}  // namespace tarvo
