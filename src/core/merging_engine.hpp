// The engine shared by merging, the intensity statistics and the correlation
// tables: select the reflections of one dataset on the current cell, order
// them so that equivalents lie together, and average each group of
// equivalents.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/equivalents.hpp"
#include "core/keep_alive.hpp"
#include "core/merge_mode.hpp"
#include "core/parallel.hpp"
#include "core/records_view.hpp"
#include "core/session.hpp"
#include "core/weighted_mean.hpp"
#include "core/work_list.hpp"

namespace tarvo {

// True when space-group entry `entry` is set (1..413) and its group contains
// the inversion.
bool space_group_centrosymmetric(int entry);

// The current dataset number of the dataset table when it names a stored
// dataset, else 0 (no dataset is stored); and its label, empty for 0.
int valid_current_dataset(const Laue& laue);
std::string_view dataset_label(const Laue& laue, int dataset);

// The same of the session's records.
inline bool space_group_centrosymmetric(const Session& s) {
  return space_group_centrosymmetric(s.spag.space_group_entry);
}
inline int valid_current_dataset(const Session& s) { return valid_current_dataset(s.laue); }
inline std::string_view dataset_label(const Session& s, int dataset) { return dataset_label(s.laue, dataset); }

// 1/d^2 of current-cell indices by the resolution metric X (CrystalFrame::metric).
inline double inverse_d_squared(const std::array<float, 9>& X, double h, double k, double l) {
  return X[0] * h * h + X[1] * k * k + X[2] * l * l + X[3] * k * l + X[4] * h * l + X[5] * h * k;
}

// The fine resolution bin (1..5000, 0.01 Angstrom wide) of a spacing d > 0:
// bin 1 holds 49.99 Angstrom and more, bin 5000 everything below 0.01.
int fine_bin(double d);
inline constexpr int kFineBins = 5000;

// The reflections of one dataset on the frame's cell, sorted so that
// equivalents lie together, with their intensities and sigmas laid out in
// group order: position j (1..count) of the sorted list holds entry
// entries.order[j], intensity[j], sigma[j] and the flags member[j].
struct Selection {
  explicit Selection(std::int32_t capacity) : entries(capacity) {}

  // The sort found no memory for its counting table; nothing is laid out and
  // the selection must not be used (the dialogue ends the run).
  bool no_working_space = false;
  std::int32_t count = 0;
  bool anomalous = false;  // a Friedel opposite (sign -1) was taken in a non-centrosymmetric group
  bool any = false;        // at least one reflection was taken
  double d_smallest = 0, d_largest = 0;

  WorkList entries;  // its `sign` array is given back after the sort: the signs live on in `member`
  StoreArray<float> intensity, sigma;
  StoreArray<std::uint8_t> member;  // kMemberMinus, kGroupStart

  // The work entry and the store record at sorted position j.
  std::int32_t entry_at(std::int32_t j) const { return entries.order[j]; }
  std::int32_t record_at(std::int32_t j) const { return entries.record[entries.order[j]]; }
};

// Selects the reflections of `dataset` with selection mode min(mode, 3) and,
// unless mode is 0, sorts them so that equal unique indices are adjacent.
// Neither 0 0 0 (which has no spacing) nor a measurement without a positive,
// finite sigma (which has no weight) is taken. The spacings of the unique
// indices give d_smallest and d_largest. `reflection_count` records of the
// store are in use. `alive` ticks all along.
Selection select_dataset(const RecordsView& records, int dataset, const CrystalFrame& frame, MergeMode mode,
                         KeepAlive& alive);
inline Selection select_dataset(const Store& store, std::int32_t reflection_count, int dataset,
                                const CrystalFrame& frame, MergeMode mode, KeepAlive& alive) {
  return select_dataset(records_view(store, reflection_count), dataset, frame, mode, alive);
}
inline constexpr std::uint8_t kMemberMinus = 1;  // Friedel sign -1
inline constexpr std::uint8_t kGroupStart = 2;   // first member of a group

// One group of equivalents: positions first..first+n-1 of the laid-out
// selection.
struct MergeGroup {
  std::int32_t first = 0;
  std::int32_t n = 0;
  std::int32_t h = 0, k = 0, l = 0;  // unique indices on the current cell
  double mean = 0;           // weighted mean <I>, weights max(I/s, 3)/s
  double sigma = 0;          // 1/sqrt(sum 1/s^2)
  double deviation_sum = 0;  // D = sum |<I> - max(I, 0)|, 0 for a group of one
  double positive_sum = 0;   // sum max(I, 0), 0 for a group of one
  // Friedel halves; every member counts as plus in a centrosymmetric group.
  std::int32_t n_plus = 0, n_minus = 0;
  double sum_plus = 0, sum_minus = 0;          // unweighted sums of I
  double weight_plus = 0, weight_minus = 0;    // sums of 1/s^2
};

// Averages the members at positions first..first+n-1 into g. With all_plus every
// member counts in the plus half (a centrosymmetric group, or a selection
// that gives no Friedel signs).
void average_group(const Selection& sel, MergeGroup& g, bool all_plus, bool split_halves);

// Calls prepare(group) and then visit(group, result) for each group of the
// selection, in sorted order (position 1 upwards, through `entries.order`);
// the group carries its averages (with split_halves false the halves are left
// empty). The averages and prepare's results are formed on all threads, block
// by block of positions (a group belongs to the block it starts in), a few
// blocks per thread at a time; visit runs on the calling thread, in order, so
// everything it adds up it adds in the same order with any number of threads.
// prepare (a damped mean, the average of a subset) must be safe to call from
// several threads at once. `alive` ticks once per block of positions.
template <typename Prepare, typename Visit>
void for_each_prepared_group(const Selection& sel, MergeMode mode, bool centrosymmetric, bool split_halves,
                             KeepAlive& alive, Prepare&& prepare, Visit&& visit) {
  using Result = std::decay_t<std::invoke_result_t<Prepare&, const MergeGroup&>>;
  const WorkList& w = sel.entries;
  const bool all_plus = centrosymmetric || mode < kMergeAll;
  const std::int64_t last = std::int64_t{sel.count} + 1;
  auto group_at = [&](std::int32_t j) {
    MergeGroup g;
    g.first = j;
    const std::int32_t e = w.order[j];
    g.h = w.h[e];
    g.k = w.k[e];
    g.l = w.l[e];
    std::int32_t stop = j + 1;
    while (stop <= sel.count && (sel.member[stop] & kGroupStart) == 0) ++stop;
    g.n = stop - j;
    average_group(sel, g, all_plus, split_halves);
    return g;
  };
  const std::int64_t blocks = block_count(1, last, kGroupBlock);
  if (worker_threads() == 1 || blocks <= 1) {
    std::int32_t next_tick = kGroupBlock;
    for (std::int32_t j = 1; j <= sel.count;) {
      const MergeGroup g = group_at(j);
      visit(static_cast<const MergeGroup&>(g), prepare(static_cast<const MergeGroup&>(g)));
      j = g.first + g.n;
      if (j > next_tick) {
        alive.tick();
        next_tick = j + kGroupBlock;
      }
    }
    return;
  }
  // A few blocks per thread at a time: what waits to be visited stays small
  // however many groups there are.
  const std::int64_t wave = std::min<std::int64_t>(blocks, 4 * std::int64_t{worker_threads()});
  std::vector<std::vector<std::pair<MergeGroup, Result>>> formed(static_cast<std::size_t>(wave));
  for (std::int64_t first_block = 0; first_block < blocks; first_block += wave) {
    const std::int64_t end_block = std::min(blocks, first_block + wave);
    parallel_blocks(alive, first_block, end_block, 1, [&](std::int64_t, std::int64_t b, std::int64_t) {
      auto& out = formed[static_cast<std::size_t>(b - first_block)];
      out.clear();
      const std::int64_t begin = 1 + b * kGroupBlock, end = std::min(begin + kGroupBlock, last);
      auto j = static_cast<std::int32_t>(begin);
      while (j < end && (sel.member[j] & kGroupStart) == 0) ++j;
      while (j < end) {
        const MergeGroup g = group_at(j);
        out.emplace_back(g, prepare(static_cast<const MergeGroup&>(g)));
        j = g.first + g.n;
      }
    });
    for (std::int64_t b = first_block; b < end_block; ++b) {
      for (auto& [g, result] : formed[static_cast<std::size_t>(b - first_block)])
        visit(static_cast<const MergeGroup&>(g), std::move(result));
      alive.tick();
    }
  }
}

// The same walk without a per-group step: visit(group) for each group.
template <typename Visit>
void for_each_group(const Selection& sel, MergeMode mode, bool centrosymmetric, bool split_halves, KeepAlive& alive,
                    Visit&& visit) {
  struct Nothing {};
  for_each_prepared_group(
      sel, mode, centrosymmetric, split_halves, alive, [](const MergeGroup&) { return Nothing{}; },
      [&](const MergeGroup& g, Nothing) { visit(g); });
}

// Outlier damping: 20 passes that replace each member's deviation dI from the
// mean by +-dJ, dJ = s (1/t^4 + (s/a)^4)^(-1/4) with a = max(|dI|, 0.0001),
// and average the replaced values with weights 1/s^2. In units of sigma the
// rule is the same for every scale of intensity: a small deviation is kept
// as it is, a large one is cut to t sigma. `use(m)` picks the members (by
// their position in the group, from 0) that take part.
template <typename Use>
double damped_mean(const Selection& sel, const MergeGroup& g, double start, float t, Use&& use) {
  const double t4 = static_cast<double>(t) * t * t * t;
  double mean = start;
  for (int pass = 0; pass < 20; ++pass) {
    WeightedMean damped;
    for (std::int32_t m = 0; m < g.n; ++m) {
      if (!use(m)) continue;
      const double intensity = sel.intensity[g.first + m], sigma = sel.sigma[g.first + m];
      const double dI = intensity - mean;
      const double a = std::max(std::abs(dI), 0.0001);
      const double r = sigma / a;
      const double dJ = sigma / std::sqrt(std::sqrt(1.0 / t4 + r * r * r * r));
      damped.add_inverse_variance(dI >= 0 ? mean + dJ : mean - dJ, sigma);
    }
    if (damped.sw <= 0) break;
    mean = damped.mean();
  }
  return mean;
}

}  // namespace tarvo
