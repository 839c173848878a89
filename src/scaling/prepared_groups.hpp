// The group walk of the merging engine with a second per-group step on the
// worker threads: what takes time per member (a damped mean, the average of
// a subset) is worked out where the group is averaged, and only its result
// is handed back, in order, to the calling thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/equivalents.hpp"
#include "core/merging_engine.hpp"
#include "core/parallel.hpp"

namespace tarvo {

// As for_each_group, but prepare(group) runs for each group on the thread
// that averaged it, and visit(group, result) on the calling thread, for the
// groups in JR order. prepare must be safe to call from several threads at
// once; everything visit adds up, it adds in the same order with any number
// of threads.
template <typename Prepare, typename Visit>
void for_each_prepared_group(const Session& s, const Selection& sel, MergeMode mode, bool centrosymmetric,
                             bool split_halves, Prepare&& prepare, Visit&& visit) {
  using Result = std::decay_t<std::invoke_result_t<Prepare&, const MergeGroup&>>;
  const Store& st = s.store;
  const bool all_plus = centrosymmetric || mode < kMergeAll;
  const std::int64_t last = std::int64_t{sel.count} + 1;
  auto group_at = [&](std::int32_t j) {
    MergeGroup g;
    g.first = j;
    const std::int32_t e = st.JR[j];
    g.h = st.HH[e];
    g.k = st.HK[e];
    g.l = st.HL[e];
    std::int32_t stop = j + 1;
    while (stop <= sel.count && (st.JS[stop] & kGroupStart) == 0) ++stop;
    g.n = stop - j;
    average_group(s, g, all_plus, split_halves);
    return g;
  };
  const std::int64_t blocks = block_count(1, last, kGroupBlock);
  if (worker_threads() == 1 || blocks <= 1) {
    for (std::int32_t j = 1; j <= sel.count;) {
      const MergeGroup g = group_at(j);
      visit(static_cast<const MergeGroup&>(g), prepare(static_cast<const MergeGroup&>(g)));
      j = g.first + g.n;
    }
    return;
  }
  // A few blocks per thread at a time: what waits to be visited stays small
  // however many groups there are.
  const std::int64_t wave = std::min<std::int64_t>(blocks, 4 * std::int64_t{worker_threads()});
  std::vector<std::vector<std::pair<MergeGroup, Result>>> formed(static_cast<std::size_t>(wave));
  for (std::int64_t first_block = 0; first_block < blocks; first_block += wave) {
    const std::int64_t end_block = std::min(blocks, first_block + wave);
    parallel_blocks(first_block, end_block, 1, [&](std::int64_t, std::int64_t b, std::int64_t) {
      auto& out = formed[static_cast<std::size_t>(b - first_block)];
      out.clear();
      const std::int64_t begin = 1 + b * kGroupBlock, end = std::min(begin + kGroupBlock, last);
      auto j = static_cast<std::int32_t>(begin);
      while (j < end && (st.JS[j] & kGroupStart) == 0) ++j;
      while (j < end) {
        const MergeGroup g = group_at(j);
        out.emplace_back(g, prepare(static_cast<const MergeGroup&>(g)));
        j = g.first + g.n;
      }
    });
    for (std::int64_t b = first_block; b < end_block; ++b) {
      for (auto& [g, result] : formed[static_cast<std::size_t>(b - first_block)])
        visit(static_cast<const MergeGroup&>(g), std::move(result));
    }
  }
}

// The number of groups of a laid-out selection.
inline std::int64_t group_count(const Store& st, const Selection& sel) {
  const std::int64_t last = std::int64_t{sel.count} + 1;
  std::vector<std::int64_t> parts(static_cast<std::size_t>(block_count(1, last, kGroupBlock)), 0);
  parallel_blocks(1, last, kGroupBlock, [&](std::int64_t b, std::int64_t begin, std::int64_t end) {
    std::int64_t n = 0;
    for (std::int64_t j = begin; j < end; ++j) n += (st.JS[j] & kGroupStart) != 0 ? 1 : 0;
    parts[static_cast<std::size_t>(b)] = n;
  });
  std::int64_t n = 0;
  for (const std::int64_t part : parts) n += part;
  return n;
}

}  // namespace tarvo
