#include "core/merging_engine.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/weighted_mean.hpp"
#include "core/parallel.hpp"
#include "core/space_groups.hpp"

namespace tarvo {

bool space_group_centrosymmetric(int entry) {
  return entry >= 1 && entry <= kSpaceGroupEntries && is_centrosymmetric(entry);
}

int valid_current_dataset(const Laue& laue) {
  const int d = laue.dataset_current;
  return d >= 1 && d <= laue.dataset_count && d <= kMaxDatasets ? d : 0;
}

std::string_view dataset_label(const Laue& laue, int dataset) {
  if (dataset < 1 || dataset > laue.dataset_count || dataset > kMaxDatasets) return {};
  return laue.dataset_labels[static_cast<std::size_t>(dataset)].text();
}

int fine_bin(double d) {
  if (!(d < 50.0)) return 1;  // also keeps an infinite spacing out of the conversion
  if (!(d > 0.0)) return kFineBins;
  return std::max(1, kFineBins - static_cast<int>(100.0 * d));
}

namespace {

// Copies intensity and sigma of the sorted work list into their laid-out
// places and sets the member flags; without grouping every member starts a
// group of its own. A member starts a group where the sort marked the start
// of a run of equal indices, so every position is laid out on its own.
void lay_out_groups(const RecordsView& st, Selection& sel, MergeMode mode, const std::vector<std::uint8_t>& run_starts,
                    const std::vector<std::uint8_t>& minus_of_entry, KeepAlive& alive) {
  const WorkList& w = sel.entries;
  const std::int32_t nw = w.count;
  parallel_blocks(alive, 1, std::int64_t{nw} + 1, kSelectionBlock, [&](std::int64_t, std::int64_t begin, std::int64_t end) {
    for (std::int64_t j = begin; j < end; ++j) {
      if (j + kSortedLookahead <= nw) {
        const std::int32_t e = w.order[j + kSortedLookahead];
        prefetch(&w.record[e]);
        prefetch(&minus_of_entry[static_cast<std::size_t>(e)]);
      }
      if (j + kSortedLookahead / 2 <= nw) {
        const std::int32_t i = w.record[w.order[j + kSortedLookahead / 2]];
        prefetch(&st.F[i]);
        prefetch(&st.S[i]);
      }
      const std::int32_t e = w.order[j];
      const std::int32_t i = w.record[e];
      sel.intensity[j] = st.F[i];
      sel.sigma[j] = st.S[i];
      const std::uint8_t minus = mode >= kMergeAll ? minus_of_entry[static_cast<std::size_t>(e)] : 0;
      const bool start = mode == kMergeNone || run_starts[static_cast<std::size_t>(j)] != 0;
      sel.member[j] = start ? minus | kGroupStart : minus;
    }
  });
}

// What one block of a selection found besides its work entries.
// The spacings are kept as their extreme values of 1/d^2: 1/sqrt is
// correctly rounded and falls as its argument grows, so the extreme spacings
// are the same numbers as when every spacing is worked out and compared.
struct SelectionPart {
  double q_large = 0, q_small = std::numeric_limits<double>::infinity();
  bool anomalous = false;
};

}  // namespace

Selection select_dataset(const RecordsView& st, int dataset, const CrystalFrame& frame, MergeMode mode,
                         KeepAlive& alive) {
  const std::int32_t n = st.count;
  Selection sel(n);
  WorkList& w = sel.entries;
  ReflectionSelector selector(st, w, frame, std::min<int>(mode, kMergeAll));
  const bool centro = frame.centrosymmetric();
  const std::array<float, 9>& X = frame.metric;
  std::vector<SelectionPart> parts(static_cast<std::size_t>(block_count(1, std::int64_t{n} + 1, kSelectionBlock)));
  const std::int32_t nw = select_in_blocks(
      alive, w, n, std::min<int>(mode, kMergeAll) >= 2, false,
      [&](std::int64_t b, std::int32_t begin, std::int32_t end, std::int32_t& nw_block) {
        // Kept on this thread's stack until the block ends: blocks next to
        // each other share cache lines in `parts`.
        SelectionPart part;
        for (std::int32_t i = begin; i < end; ++i) {
          if (st.NDS[i] != dataset) continue;
          const float sigma = st.S[i];
          if (!(sigma > 0.0f) || !std::isfinite(sigma) || !std::isfinite(st.F[i])) continue;
          const std::int32_t before = nw_block;
          selector.offer_in_block(i, nw_block);
          if (nw_block == before) continue;
          const double q = inverse_d_squared(X, w.h[nw_block], w.k[nw_block], w.l[nw_block]);
          // 0 0 0 (or a metric that gives no spacing) is no reflection to merge.
          if (!(q > 0.0) || !std::isfinite(q)) {
            --nw_block;
            continue;
          }
          part.q_large = std::max(part.q_large, q);
          part.q_small = std::min(part.q_small, q);
          if (mode >= kMergeAll && w.sign[nw_block] < 0) part.anomalous = true;
        }
        parts[static_cast<std::size_t>(b)] = part;
      });
  double q_large = 0, q_small = std::numeric_limits<double>::infinity();
  for (const SelectionPart& part : parts) {
    q_large = std::max(q_large, part.q_large);
    q_small = std::min(q_small, part.q_small);
    sel.anomalous = sel.anomalous || part.anomalous;
  }
  sel.count = nw;
  sel.any = nw > 0;
  sel.anomalous = sel.anomalous && !centro;
  if (sel.any) {
    sel.d_smallest = 1.0 / std::sqrt(q_large);
    sel.d_largest = 1.0 / std::sqrt(q_small);
  }
  // The Friedel signs are kept as one byte an entry, so that the sort can
  // keep its keys in the sign array and that array can be given back before
  // the intensities are laid out: a selection of millions of reflections
  // then needs one reflection-sized array less at its largest.
  std::vector<std::uint8_t> minus_of_entry;
  if (mode >= kMergeAll) {
    minus_of_entry.assign(static_cast<std::size_t>(nw) + 1, 0);
    parallel_blocks(1, std::int64_t{nw} + 1, kSelectionBlock, [&](std::int64_t, std::int64_t begin, std::int64_t end) {
      for (std::int64_t e = begin; e < end; ++e)
        minus_of_entry[static_cast<std::size_t>(e)] = w.sign[e] < 0 ? kMemberMinus : 0;
    });
  }
  std::vector<std::uint8_t> run_starts;
  if (mode != kMergeNone) {
    SortRoom room;
    room.keys_in_sign = true;
    if (!try_sort_work_list(w, run_starts, room, alive)) {
      sel.no_working_space = true;
      return sel;
    }
  }
  w.sign = {};
  sel.intensity.allocate(nw);
  sel.sigma.allocate(nw);
  sel.member.allocate(nw);
  lay_out_groups(st, sel, mode, run_starts, minus_of_entry, alive);
  return sel;
}

void average_group(const Selection& sel, MergeGroup& g, bool all_plus, bool split_halves) {
  WeightedMean merged;
  double sum_inv = 0;
  for (std::int32_t j = g.first; j < g.first + g.n; ++j) {
    const double intensity = sel.intensity[j], sigma = sel.sigma[j];
    merged.add_merge_weighted(intensity, sigma);
    const double inv = 1.0 / (sigma * sigma);
    sum_inv += inv;
    if (split_halves) {
      if (all_plus || (sel.member[j] & kMemberMinus) == 0) {
        ++g.n_plus;
        g.sum_plus += intensity;
        g.weight_plus += inv;
      } else {
        ++g.n_minus;
        g.sum_minus += intensity;
        g.weight_minus += inv;
      }
    }
  }
  g.mean = merged.mean();
  g.sigma = 1.0 / std::sqrt(sum_inv);
  g.deviation_sum = 0;
  g.positive_sum = 0;
  if (g.n >= 2) {
    for (std::int32_t j = g.first; j < g.first + g.n; ++j) {
      const double positive = std::max<double>(sel.intensity[j], 0.0);
      g.deviation_sum += std::abs(g.mean - positive);
      g.positive_sum += positive;
    }
  }
}

}  // namespace tarvo
