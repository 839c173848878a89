#include "lattice/twinning.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/absence_tests.hpp"
#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/record_ticks.hpp"
#include "core/space_groups.hpp"
#include "core/weighted_mean.hpp"

namespace tarvo {

// ---------------------------------------------------------------------------
// Crystal system and trial groups

char default_twin_system(int lattice_class, const Cell& cell, float t) {
  if (lattice_class >= kAP) {
    if (lattice_class == kAP) return 'A';
    if (lattice_class <= kMC) return 'M';
    if (lattice_class <= kOF) return 'O';
    if (lattice_class <= kTI) return 'T';
    if (lattice_class <= kHP) return 'H';
    return 'C';
  }
  const float a = cell[0], b = cell[1], c = cell[2];
  const float alpha = cell[3], beta = cell[4], gamma = cell[5];
  const float tl = t * a / kDegreesPerRadian;
  char letter = 'A';
  if (std::fabs(alpha - 90) < t) {
    if (std::fabs(gamma - 90) > t) {
      if (std::fabs(gamma - 120) <= t && std::fabs(beta - 90) <= t && std::fabs(a - b) < tl) letter = 'H';
    } else {
      letter = 'M';
      if (std::fabs(beta - 90) <= t) {
        letter = 'O';
        if (std::fabs(a - b) <= tl) {
          letter = 'T';
          if (std::fabs(b - c) < tl) letter = 'C';
        }
      }
    }
  } else if (std::fabs(alpha - beta) <= t && std::fabs(beta - gamma) < t) {
    letter = 'H';
  }
  return letter;
}

bool on_hexagonal_axes(const Cell& cell) { return std::fabs(cell[4] - cell[5]) > 10.0f; }

namespace {

// Entries of the space-group table: P4/m 84, P4/mmm 97, Pm-3 210, Pm-3m 222,
// R-3 and R-3m on rhombohedral axes 156 and 171, P-3 151, P-3m1 159,
// P-31m 177, P6/m 185, P6/mmm 192.
constexpr std::string_view kLawSwap = " TWIN  0 1 0  1 0 0  0 0 -1";
constexpr std::string_view kLawSwapNegated = " TWIN  0 -1 0  -1 0 0  0 0 -1";
constexpr std::string_view kLawTwofoldC = " TWIN  -1 0 0  0 -1 0  0 0 1";

constexpr TwinComparison kTetragonal[] = {{1, 97, "4/m$/$4/mmm", kLawSwap}};
constexpr TwinComparison kCubic[] = {{1, 222, "m-3$/$m-3m", kLawSwap}};
constexpr TwinComparison kRhombohedral[] = {{1, 171, "-3$/$-3m", kLawSwapNegated}};
constexpr TwinComparison kObverse[] = {{1, 159, "-3$/$-3m1", kLawSwap}};
constexpr TwinComparison kHexagonal[] = {
    {1, 177, "-3$/$-31m", kLawSwapNegated},    {1, 159, "-3$/$-3m1", kLawSwap},
    {1, 185, "-3$/$6/m", kLawTwofoldC},        {2, 192, "-31m$/$6/mmm", kLawTwofoldC},
    {3, 192, "-3m1$/$6/mmm", kLawTwofoldC},    {4, 192, "6/m$/$6/mmm", kLawSwap},
};

const TwinTrial kTrials[] = {
    {84, kTetragonal}, {210, kCubic}, {156, kRhombohedral}, {151, kObverse}, {151, kHexagonal},
};

bool usable(float intensity, float sigma) { return sigma > 0 && std::isfinite(sigma) && std::isfinite(intensity); }

std::int32_t round_index(double x) { return static_cast<std::int32_t>(std::lround(x)); }

}  // namespace

const TwinTrial& twin_trial(TwinSystem system) { return kTrials[static_cast<int>(system)]; }

// ---------------------------------------------------------------------------
// Merge passes

TwinTest start_twin_test(const CrystalFrame& frame, float volume_current, int dataset, int dataset_count,
                         std::int32_t stored, char lattice) {
  TwinTest t;
  t.transform = frame.transform;
  t.inverse = matinv(frame.transform);
  t.lattice = lattice;
  float v = volume_current;
  if (!(v > 0)) v = volume(frame.cell);
  t.metric = reciprocal_metric(frame.cell, v);
  t.dataset = dataset;
  t.nds_base = dataset_count;
  t.stored = stored;
  return t;
}

MergeEnd merge_pass(const Store& store, TwinTest& t, int p, int source_pass, int entry, int mode) {
  const CrystalFrame frame = trial_frame(t.transform, t.lattice, entry);
  // The records offered: the stored ones, or the merged records of an
  // earlier pass.
  const TwinPass* source = source_pass == 0 ? nullptr : &t.passes[source_pass];
  const RecordsView st = source == nullptr ? records_view(store, t.stored) : source->merged.view();
  const std::int32_t offered = st.count;
  if (t.work == nullptr || t.work->capacity() < offered)
    t.work = std::make_unique<WorkList>(std::max({t.stored, offered, 0}));
  WorkList& w = *t.work;
  ReflectionSelector selector(st, w, frame, mode);
  KeepAlive& alive = t.alive != nullptr ? *t.alive : idle_keep_alive();

  std::int32_t nw = 0;
  RecordTicks selection_ticks(alive);
  if (source == nullptr) {
    for (std::int32_t i = 1; i <= t.stored; ++i) {
      selection_ticks.at(i);
      if (st.NDS[i] == t.dataset && usable(st.F[i], st.S[i])) selector.offer(i, nw);
    }
  } else {
    for (std::int32_t i = 1; i <= st.count; ++i) {
      selection_ticks.at(i);
      if (usable(st.F[i], st.S[i])) selector.offer(i, nw);
    }
  }
  w.count = nw;

  TwinPass& out = t.passes[p];
  out = TwinPass{};
  out.nds = t.nds_base + p;
  out.entry = entry;
  out.mode = mode;
  if (nw == 0) return MergeEnd::kNoReflections;
  // The sort marks where each run of equal indices begins, for the walks
  // below.
  std::vector<std::uint8_t> run_starts;
  if (!try_sort_work_list(w, run_starts, alive)) return MergeEnd::kNoWorkingSpace;
  // Room for exactly one merged record per run of equal indices. Room for
  // every entry would be mostly unused, and it would take memory freed by
  // earlier passes, already in the process, that the next work lists and
  // tables could reuse: they would be given fresh pages instead.
  std::int32_t runs = 0;
  for (std::int32_t j = 1; j <= nw; ++j) runs += run_starts[static_cast<std::size_t>(j)];
  out.merged.reserve(runs);

  const Matrix3& m = t.inverse;
  double numerator = 0, denominator = 0, pair_sum = 0;
  auto record_at = [&w](std::int32_t q) { return w.record[w.order[q]]; };
  RecordTicks ticks(alive);
  for_each_marked_run(nw, run_starts, [&](std::int32_t first, std::int32_t end) {
    ticks.at(first);
    WeightedMean merged;
    for (std::int32_t q = first; q < end; ++q) {
      const std::int32_t i = record_at(q);
      merged.add_merge_weighted(st.F[i], st.S[i]);
    }
    const double mean = merged.mean();
    double inverse_variance = 0;
    for (std::int32_t q = first; q < end; ++q) {
      const std::int32_t i = record_at(q);
      const double sigma = std::max(static_cast<double>(st.S[i]), std::fabs(st.F[i] - mean) / 2);
      inverse_variance += 1 / (sigma * sigma);
    }
    const std::int32_t n = end - first;
    if (n >= 2) {
      for (std::int32_t q = first; q < end; ++q) numerator += std::fabs(st.F[record_at(q)] - mean);
      denominator += n * mean;
      out.merged_away += n - 1;
    }
    if (p >= 2 && n == 2) {
      const std::int32_t i1 = record_at(first), i2 = record_at(first + 1);
      const double f1 = st.F[i1], f2 = st.F[i2], s1 = st.S[i1], s2 = st.S[i2];
      // Yeates' H from the pair's own two intensities: the weighted mean
      // would make it depend on the sigmas and on which member came first.
      // A pair whose intensities add up to nothing has no H.
      if (mean >= 1.5 / std::sqrt(1 / (s1 * s1) + 1 / (s2 * s2)) && f1 + f2 > 0) {
        pair_sum += std::fabs(f1 - f2) / (f1 + f2);
        out.pairs += 1;
      }
    }
    const std::int32_t e = w.order[first];
    const double h = w.h[e], k = w.k[e], l = w.l[e];
    out.merged.add(round_index(m[0] * h + m[1] * k + m[2] * l), round_index(m[3] * h + m[4] * k + m[5] * l),
                   round_index(m[6] * h + m[7] * k + m[8] * l), out.nds, static_cast<float>(mean),
                   static_cast<float>(1 / std::sqrt(inverse_variance)));
  });
  out.last = out.merged.count();
  out.rint = static_cast<float>(numerator / std::max(denominator, 0.0001));
  if (p >= 2) out.mean_h = static_cast<float>(pair_sum / std::max(static_cast<double>(out.pairs), 0.01));
  return MergeEnd::kMerged;
}

namespace {

// Resolution is cut into 21 equal shells of 1/d^2; shells 6 to 16 take part,
// so the nodes of the mean-intensity curve stand at shell positions 6 to 17.
constexpr int kShells = 21;
constexpr int kFirstShell = 6;
constexpr int kLastShell = 16;
constexpr int kNodes = kLastShell - kFirstShell + 2;

}  // namespace

float twin_e_statistic(const TwinTest& t, int p) {
  const TwinPass& pass = t.passes[p];
  const RecordList& st = pass.merged;
  const auto& x = t.metric;
  auto inverse_d2 = [&](double h, double k, double l) {
    return x[0] * h * h + x[1] * k * k + x[2] * l * l + x[3] * k * l + x[4] * h * l + x[5] * h * k;
  };
  double s_max = 0;
  for (std::int32_t i = pass.first; i <= pass.last; ++i) {
    std::int32_t h, k, l;
    if (hkl(t.transform, st.H[i], st.K[i], st.L[i], h, k, l)) continue;
    s_max = std::max(s_max, inverse_d2(h, k, l));
  }
  if (!(s_max > 0)) return 0;

  // Node j and weight 1 - f, node j + 1 and weight f; false for a reflection
  // that takes no part.
  auto position = [&](std::int32_t i, int& j, double& f) {
    std::int32_t h, k, l;
    if (hkl(t.transform, st.H[i], st.K[i], st.L[i], h, k, l)) return false;
    if (latabs(t.lattice, h, k, l) != 0) return false;
    if (h == 0 || k == 0 || l == 0 || std::abs(h) == std::abs(k)) return false;
    const double u = kShells * inverse_d2(h, k, l) / s_max;
    const int shell = static_cast<int>(u);
    if (shell < kFirstShell || shell > kLastShell) return false;
    j = shell - kFirstShell;
    f = u - shell;
    return true;
  };

  std::array<double, kNodes> sum{}, weight{};
  weight.fill(0.0001);
  for (std::int32_t i = pass.first; i <= pass.last; ++i) {
    int j;
    double f;
    if (!position(i, j, f)) continue;
    const double intensity = absence_intensity(st.F[i], st.S[i]);
    sum[j] += (1 - f) * intensity;
    weight[j] += 1 - f;
    sum[j + 1] += f * intensity;
    weight[j + 1] += f;
  }
  std::array<double, kNodes> node{};
  for (int j = 0; j < kNodes; ++j) node[j] = sum[j] / weight[j];

  double total = 0, count = 0.0001;
  for (std::int32_t i = pass.first; i <= pass.last; ++i) {
    int j;
    double f;
    if (!position(i, j, f)) continue;
    const double expected = (1 - f) * node[j] + f * node[j + 1];
    if (!(expected > 0)) continue;  // only with intensities and sigmas of zero
    total += std::fabs(absence_intensity(st.F[i], st.S[i]) - expected) / expected;
    count += 1;
  }
  return static_cast<float>(total / count);
}

MergeEnd true_group_pass(const Store& st, TwinTest& t, const TwinTrial& trial) {
  const MergeEnd end = merge_pass(st, t, 1, 0, trial.true_entry);
  if (end == MergeEnd::kMerged) t.passes[1].mean_e2_minus_1 = twin_e_statistic(t, 1);
  return end;
}

MergeEnd comparison_passes(const Store& st, TwinTest& t, const TwinTrial& trial, int& done) {
  done = 1;
  for (std::size_t c = 0; c < trial.comparisons.size(); ++c) {
    const int p = static_cast<int>(c) + 2;
    const TwinComparison& comparison = trial.comparisons[c];
    const MergeEnd end = merge_pass(st, t, p, comparison.source_pass, comparison.apparent_entry);
    if (end != MergeEnd::kMerged) return end;
    t.passes[p].mean_e2_minus_1 = twin_e_statistic(t, p);
    done = p;
  }
  return MergeEnd::kMerged;
}

// ---------------------------------------------------------------------------
// Obverse and reverse lattices

bool obverse_allowed(std::int64_t h, std::int64_t k, std::int64_t l) { return (-h + k + l) % 3 == 0; }
bool reverse_allowed(std::int64_t h, std::int64_t k, std::int64_t l) { return (h - k + l) % 3 == 0; }

ObverseReverse obverse_reverse_test(const TwinTest& t) {
  enum { kObverseOnly, kReverseOnly, kNeither };
  std::array<double, 3> n{}, sum_i{}, sum_sigma{};
  const TwinPass& pass = t.passes[1];
  const RecordList& st = pass.merged;
  for (std::int32_t i = pass.first; i <= pass.last; ++i) {
    std::int32_t h, k, l;
    if (hkl(t.transform, st.H[i], st.K[i], st.L[i], h, k, l)) continue;
    const bool obverse = obverse_allowed(h, k, l), reverse = reverse_allowed(h, k, l);
    if (obverse && reverse) continue;
    const int c = obverse ? kObverseOnly : reverse ? kReverseOnly : kNeither;
    n[c] += 1;
    sum_i[c] += st.F[i];
    sum_sigma[c] += st.S[i];
  }
  ObverseReverse o;
  o.mean_obverse_only = sum_i[kObverseOnly] / std::max(n[kObverseOnly], 0.01);
  o.mean_reverse_only = sum_i[kReverseOnly] / std::max(n[kReverseOnly], 0.01);
  o.mean_neither = sum_i[kNeither] / std::max(n[kNeither], 0.01);
  o.ratio_neither = sum_i[kNeither] / std::max(sum_sigma[kNeither], 0.01);
  if (o.ratio_neither > 3.0) {
    o.suggestion = 'N';
  } else {
    o.suggestion = o.mean_obverse_only > o.mean_reverse_only ? 'O' : 'R';
    if (std::min(o.mean_obverse_only, o.mean_reverse_only) > 2 * o.mean_neither) o.suggestion = 'T';
  }
  return o;
}

ObverseTwinFraction obverse_twin_fraction(const ObverseReverse& o) {
  ObverseTwinFraction result;
  const double total = o.mean_reverse_only + o.mean_obverse_only;
  // Both classes empty, or no intensity in them: no fraction to estimate.
  if (!(total > 0) || !std::isfinite(total)) return result;
  const double f = o.mean_reverse_only / total;
  result.estimable = true;
  result.swap = f > 0.5;
  result.fraction = static_cast<float>(result.swap ? 1 - f : f);
  return result;
}

namespace {

// Hands `out` the records of `dataset` that `keep` takes, with the intensity
// it gives; false when `out` took no more.
template <typename Keep>
bool copy_records(const Store& st, std::int32_t stored, int dataset, const Matrix3& transform, Keep keep,
                  RecordSink& out) {
  for (std::int32_t i = 1; i <= stored; ++i) {
    if (st.NDS[i] != dataset) continue;
    std::int32_t h, k, l;
    if (hkl(transform, st.H[i], st.K[i], st.L[i], h, k, l)) continue;
    float f = 0;
    if (!keep(h, k, l, st.F[i], f)) continue;
    if (!out.add(st.H[i], st.K[i], st.L[i], f, st.S[i])) return false;
  }
  return true;
}

}  // namespace

bool twin_refinement_records(const Store& st, std::int32_t stored, int dataset, const Matrix3& transform,
                             RecordSink& out) {
  return copy_records(
      st, stored, dataset, transform,
      [](std::int32_t h, std::int32_t k, std::int32_t l, float f_in, float& f) {
        f = f_in;
        return obverse_allowed(h, k, l) || reverse_allowed(h, k, l);
      },
      out);
}

bool obverse_detwinned_records(const Store& st, std::int32_t stored, int dataset, const Matrix3& transform, float x,
                               RecordSink& out) {
  return copy_records(
      st, stored, dataset, transform,
      [x](std::int32_t h, std::int32_t k, std::int32_t l, float f_in, float& f) {
        if (!obverse_allowed(h, k, l)) return false;
        f = reverse_allowed(h, k, l) ? f_in * (1 - x) : f_in;
        return true;
      },
      out);
}

// ---------------------------------------------------------------------------
// Crude detwinning by pairs

DetwinnedValue detwinned(float i_self, float s_self, float i_mate, float s_mate, float alpha) {
  const double a = (1.0 - alpha) / (1.0 - 2.0 * alpha), b = alpha / (1.0 - 2.0 * alpha);
  const double intensity = a * i_self - b * i_mate;
  const double sigma = std::sqrt(a * s_self * a * s_self + b * s_mate * b * s_mate);
  return {absence_intensity(static_cast<float>(intensity), static_cast<float>(sigma)), static_cast<float>(sigma)};
}

MergeEnd true_group_merge(const Store& st, TwinTest& t, int true_entry, int true_mode) {
  return merge_pass(st, t, 1, 0, true_entry, true_mode);
}

namespace {

// Index triples as current-cell indices; operators act on them as row
// vectors, h' = h R, as in every selection.
using Indices = std::array<std::int64_t, 3>;
using Rotation = std::array<std::int64_t, 9>;

Indices image_of(const Rotation& r, const Indices& h) {
  return {r[0] * h[0] + r[3] * h[1] + r[6] * h[2], r[1] * h[0] + r[4] * h[1] + r[7] * h[2],
          r[2] * h[0] + r[5] * h[1] + r[8] * h[2]};
}

// The rotation parts of the operators of a table entry (proper or not) as
// whole numbers; with `friedel` their negatives too, for a merge that takes
// Friedel opposites together.
std::vector<Rotation> rotations(int entry, bool friedel) {
  ReflectionSelector::Operators operators{};
  operators[1] = kIdentityOp;
  const int count = expsym(entry, operators);
  std::vector<Rotation> out;
  for (int n = 1; n <= count; ++n) {
    Rotation r;
    for (int e = 0; e < 9; ++e) r[e] = std::lround(operators[n][e]);
    out.push_back(r);
    if (friedel) {
      for (std::int64_t& x : r) x = -x;
      out.push_back(r);
    }
  }
  return out;
}

// The greatest image of h under the group: one name for each set of
// equivalents.
Indices unique_under(const std::vector<Rotation>& group, const Indices& h) {
  Indices best = h;
  for (const Rotation& r : group) best = std::max(best, image_of(r, h));
  return best;
}

// The twin law: an operation of the apparent group outside the true one. The
// true group has index 2 in the apparent one, so any such rotation takes each
// set of equivalents to the same mate. The identity when there is none:
// every reflection is then its own mate.
Rotation twin_law(const std::vector<Rotation>& true_group, const std::vector<Rotation>& apparent) {
  for (const Rotation& r : apparent)
    if (std::find(true_group.begin(), true_group.end(), r) == true_group.end()) return r;
  return {1, 0, 0, 0, 1, 0, 0, 0, 1};
}

}  // namespace

DetwinResult detwin_pairs(const TwinTest& t, int apparent_entry, float alpha, RecordSink& out) {
  using End = DetwinResult::End;
  DetwinResult result;
  const TwinPass& merged = t.passes[1];
  const RecordList& st = merged.merged;
  if (merged.last < merged.first) {
    result.end = End::kNothingPaired;
    return result;
  }
  // Each merged reflection is paired with its twin mate, the law applied to
  // its indices. Equivalence in the apparent group would not do: with an
  // acentric true group it also joins a reflection to its Friedel opposite,
  // which the law does not relate.
  const bool friedel = merged.mode >= 3;
  const std::vector<Rotation> true_group = rotations(merged.entry, friedel);
  const Rotation law = twin_law(true_group, rotations(apparent_entry, friedel));

  const std::int32_t n = merged.last - merged.first + 1;
  struct Named {
    Indices unique;
    std::int32_t record;
  };
  std::vector<Named> names;
  names.reserve(static_cast<std::size_t>(n));
  std::vector<Indices> current(static_cast<std::size_t>(n));
  std::vector<std::uint8_t> integral(static_cast<std::size_t>(n), 0);
  for (std::int32_t i = merged.first; i <= merged.last; ++i) {
    std::int32_t h, k, l;
    if (hkl(t.transform, st.H[i], st.K[i], st.L[i], h, k, l)) continue;
    const std::size_t j = static_cast<std::size_t>(i - merged.first);
    current[j] = {h, k, l};
    integral[j] = 1;
    names.push_back({unique_under(true_group, current[j]), i});
  }
  std::sort(names.begin(), names.end(), [](const Named& a, const Named& b) { return a.unique < b.unique; });
  auto record_of = [&](const Indices& h) -> std::int32_t {
    const Indices key = unique_under(true_group, h);
    const auto at = std::lower_bound(names.begin(), names.end(), key,
                                     [](const Named& a, const Indices& b) { return a.unique < b; });
    return at != names.end() && at->unique == key ? at->record : 0;
  };
  // The record of the mate of merged record i; 0 when it was not measured.
  // Where the merge keeps Friedel opposites apart and only the opposite of
  // the mate was measured (data given as one Friedel half), that one stands
  // in for it: apart from anomalous differences it has the same intensity.
  auto mate_of = [&](std::int32_t i) -> std::int32_t {
    const std::size_t j = static_cast<std::size_t>(i - merged.first);
    if (!integral[j]) return 0;
    const Indices mate = image_of(law, current[j]);
    const std::int32_t r = record_of(mate);
    if (r != 0 || friedel) return r;
    return record_of({-mate[0], -mate[1], -mate[2]});
  };

  KeepAlive& alive = t.alive != nullptr ? *t.alive : idle_keep_alive();
  RecordTicks ticks(alive);
  for (std::int32_t i = merged.first; i <= merged.last; ++i) {
    ticks.at(i);
    const std::int32_t mate = mate_of(i);
    // Its own mate (a reflection the law leaves among its equivalents) or
    // a mate never measured: nothing to separate it from.
    if (mate == 0) result.without_mate += 1;
    const DetwinnedValue v = mate == 0 || mate == i ? DetwinnedValue{absence_intensity(st.F[i], st.S[i]), st.S[i]}
                                                    : detwinned(st.F[i], st.S[i], st.F[mate], st.S[mate], alpha);
    if (!out.add(st.H[i], st.K[i], st.L[i], v.intensity, v.sigma)) {
      result.end = End::kStoreFull;
      return result;
    }
  }
  result.records = out.count();
  return result;
}

}  // namespace tarvo
