#include "scaling/intensity_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/absence_tests.hpp"
#include "core/cell_geometry.hpp"
#include "core/equivalents.hpp"

namespace tarvo {

namespace {

void add_sums(StatisticsSums& to, const StatisticsSums& from) {
  for (int i = 1; i <= 13; ++i) to[i] += from[i];
}

double at_least(double x) { return std::max(x, 0.000001); }

// Adds one group of equivalents to the sums of its fine bin.
void add_group(const Session& s, const MergeGroup& g, MergeMode mode, std::vector<StatisticsSums>& bins) {
  const double d = 1.0 / std::sqrt(inverse_d_squared(s.run.X, g.h, g.k, g.l));
  StatisticsSums& bin = bins[static_cast<std::size_t>(fine_bin(d))];
  bin[kMeasured] += g.n;
  bin[kUnique] += 1;
  bin[kSpacings] += d;
  bin[kPositives] += g.positive_sum;
  bin[kSignal] += g.mean / g.sigma;
  if (mode == kMergeAnomalous) {
    const double f = std::max(g.n - 1, 1);
    bin[kSigmas] += std::sqrt(1.0 / f) * g.deviation_sum;
    bin[kDeviations] += std::sqrt(g.n / f) * g.deviation_sum;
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

// Rotation parts of operators 2.. as integers; the operators of a space
// group have whole-number rotations, anything else is rounded per image.
struct Rotation {
  std::array<double, 9> r;
  std::array<std::int64_t, 9> whole;
  bool is_whole;
};

std::vector<Rotation> rotations_after_identity(const Symm& symm) {
  std::vector<Rotation> rotations;
  const int count = std::clamp(symm.symmetry_operator_count, 1, Symm::kMaxOperators);
  for (int n = 2; n <= count; ++n) {
    Rotation rot{};
    rot.is_whole = true;
    for (int e = 0; e < 9; ++e) {
      rot.r[e] = symm.symmetry_operators[n][e];
      rot.whole[e] = std::llround(rot.r[e]);
      if (static_cast<double>(rot.whole[e]) != rot.r[e]) rot.is_whole = false;
    }
    rotations.push_back(rot);
  }
  return rotations;
}

// Narrows h_lo..h_hi to the h inside the sphere at k, l:
// X0 h^2 + b h + c <= 1/dmin^2, widened by one so that rounding cannot lose a
// reflection at the edge. False when the row misses the sphere.
bool h_range_in_sphere(const std::array<float, 9>& X, std::int32_t k, std::int32_t l, double q_limit,
                       std::int32_t& h_lo, std::int32_t& h_hi) {
  const double qa = X[0];
  const double qb = static_cast<double>(X[4]) * l + static_cast<double>(X[5]) * k;
  const double qc = static_cast<double>(X[1]) * k * k + static_cast<double>(X[2]) * l * l +
                    static_cast<double>(X[3]) * k * l - q_limit;
  if (qa > 0) {
    const double disc = qb * qb - 4 * qa * qc;
    if (disc < 0) return false;
    const double root = std::sqrt(disc);
    h_lo = std::max<double>(h_lo, std::floor((-qb - root) / (2 * qa)) - 1);
    h_hi = std::min<double>(h_hi, std::ceil((-qb + root) / (2 * qa)) + 1);
  }
  return true;
}

// True when h, k, l is the greatest of its equivalents (compared by l, then
// k, then h; Friedel opposites folded into the upper half when `half`), so
// that each class is counted once; `centric` when an operator takes it to its
// own opposite.
bool first_of_its_class(const std::vector<Rotation>& rotations, bool half, std::int32_t h, std::int32_t k,
                        std::int32_t l, bool& centric) {
  for (const Rotation& rot : rotations) {
    std::int64_t hn, kn, ln;
    if (rot.is_whole) {
      const auto& w = rot.whole;
      hn = w[0] * h + w[3] * k + w[6] * l;
      kn = w[1] * h + w[4] * k + w[7] * l;
      ln = w[2] * h + w[5] * k + w[8] * l;
    } else {
      const auto& r = rot.r;
      hn = std::llround(r[0] * h + r[3] * k + r[6] * l);
      kn = std::llround(r[1] * h + r[4] * k + r[7] * l);
      ln = std::llround(r[2] * h + r[5] * k + r[8] * l);
    }
    const bool folded = half && fold_friedel(hn, kn, ln) < 0;
    if (ln != l ? ln > l : kn != k ? kn > k : hn > h) return false;
    if (folded && hn == h && kn == k && ln == l) centric = true;
  }
  return true;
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
    if (table.total.sums[kUnique] >= groups) forming = false;
  };
  auto close_at_dividers = [&](int last_bin) {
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

void count_theoretical_reflections(const Session& s, MergeMode mode, double dmin, std::vector<StatisticsSums>& bins) {
  if (!(dmin > 0.0)) return;
  const Cell& cell = s.laue.cell_current;
  const std::array<float, 9>& X = s.run.X;
  const auto limit = [dmin](float axis) {
    const double m = std::trunc(std::fabs(static_cast<double>(axis)) / dmin);
    return static_cast<std::int32_t>(std::min(m, 1.0e6));
  };
  const std::int32_t hmax = limit(cell[0]), kmax = limit(cell[1]), lmax = limit(cell[2]);
  // A sphere of more than a billion reflections comes only from indices far
  // beyond any measurement; counting it would not end in useful time.
  if (4.19 * volume(cell) / (dmin * dmin * dmin) > 1.0e9) return;
  const bool half = mode >= kMergeAll;
  const bool centro = space_group_centrosymmetric(s);
  const char lattice = s.laue.lattice_current;
  const std::vector<Rotation> rotations = rotations_after_identity(s.symm);

  const double q_limit = 1.0 / (dmin * dmin);
  for (std::int32_t l = half ? 0 : -lmax; l <= lmax; ++l) {
    for (std::int32_t k = -kmax; k <= kmax; ++k) {
      std::int32_t h_lo = -hmax, h_hi = hmax;
      if (!h_range_in_sphere(X, k, l, q_limit, h_lo, h_hi)) continue;
      for (std::int32_t h = h_lo; h <= h_hi; ++h) {
        if (half && !in_friedel_half(h, k, l)) continue;
        if (latabs(lattice, h, k, l) != 0 || space_group_absent(s.symm, centro, h, k, l)) continue;
        const double q = inverse_d_squared(X, h, k, l);
        if (!(q > 0.0)) continue;  // also 0 0 0, which has no spacing
        const double d = 1.0 / std::sqrt(q);
        if (d < dmin) continue;
        bool centric = false;
        if (!first_of_its_class(rotations, half, h, k, l, centric)) continue;
        StatisticsSums& bin = bins[static_cast<std::size_t>(fine_bin(d))];
        bin[kTheory] += 1;
        if (!centro && !centric) bin[kTheoryAcentric] += 1;
      }
    }
  }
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
  f.rsigma = v[kSigmas] / at_least(v[kMeans]);
  f.rpim = v[kSigmas] / at_least(v[kPositives]);
  f.friedel_completeness = 100.0 * v[kPairs] / at_least(v[kTheoryAcentric]);
  f.anomalous_signal = v[kAnomSignal] / at_least(v[kPairs]);
  f.ranom = v[kMeans] / at_least(v[kPairMeans]);
  return f;
}

StatisticsResult intensity_statistics(Session& s, MergeMode mode) {
  StatisticsResult result;
  const Selection sel = select_dataset(s, valid_current_dataset(s), mode);
  if (sel.no_working_space) {
    result.no_working_space = true;
    return result;
  }
  result.anomalous = mode == kMergeAnomalous && sel.anomalous;
  result.any = sel.any;
  if (!sel.any) return result;

  result.dmin = sel.d_smallest - 0.000001;
  result.dmax = sel.d_largest;
  std::vector<StatisticsSums> bins(kFineBins + 1, StatisticsSums{});
  const bool centro = space_group_centrosymmetric(s);
  for_each_group(s, sel, mode, centro, true, [&](const MergeGroup& g) {
    // A reflection the space group forbids is neither possible nor data,
    // however well it was measured.
    if (space_group_absent(s.symm, centro, g.h, g.k, g.l)) return;
    ++result.groups;
    result.largest_half = std::max({result.largest_half, g.n_plus, g.n_minus});
    add_group(s, g, mode, bins);
  });
  count_theoretical_reflections(s, mode, result.dmin, bins);
  result.table = form_statistics_rows(bins, static_cast<double>(result.groups), result.dmin,
                                      s.run.resolution_dividers);
  result.appears_merged = result.largest_half <= 1 && mode >= kMergeSymmetry;
  return result;
}

}  // namespace tarvo
