// The rules every average over equivalent reflections shares: which Friedel
// half of reciprocal space an index triple is folded into, the weight of one
// measurement in a mean, and the walk over groups of equal indices in a sorted
// work list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/parallel.hpp"
#include "core/work_list.hpp"

namespace tarvo {

// True for the half of reciprocal space that Friedel opposites fold into:
// l > 0, or l = 0 and k > 0, or l = k = 0 and h >= 0.
template <typename Int>
constexpr bool in_friedel_half(Int h, Int k, Int l) {
  return l > 0 || (l == 0 && (k > 0 || (k == 0 && h >= 0)));
}

// Folds h, k, l into that half; -1 when they had to be negated, else +1.
template <typename Int>
constexpr int fold_friedel(Int& h, Int& k, Int& l) {
  if (in_friedel_half(h, k, l)) return +1;
  h = -h;
  k = -k;
  l = -l;
  return -1;
}

// Weight of one measurement in every mean: its signal-to-noise ratio, but
// never less than 3, over sigma.
inline double merge_weight(double intensity, double sigma) { return std::max(intensity / sigma, 3.0) / sigma; }

// Calls visit(first, end) for each run of work-list positions first..end-1
// (in sorted order, 1..count) whose entries have equal indices.
template <typename Visit>
void for_each_equal_run(const WorkList& w, Visit&& visit) {
  const std::int32_t nw = w.count;
  std::int32_t first = 1;
  while (first <= nw) {
    const std::int32_t e0 = w.order[first];
    std::int32_t end = first + 1;
    while (end <= nw) {
      const std::int32_t e = w.order[end];
      if (w.h[e] != w.h[e0] || w.k[e] != w.k[e0] || w.l[e] != w.l[e0]) break;
      ++end;
    }
    visit(first, end);
    first = end;
  }
}

// The same walk over the runs a sort marked (run_starts[j] is 1 where a run
// begins, try_sort_work_list): no indices of neighbours are compared, which
// lie anywhere in memory.
template <typename Visit>
void for_each_marked_run(std::int32_t nw, const std::vector<std::uint8_t>& run_starts, Visit&& visit) {
  for (std::int32_t first = 1; first <= nw;) {
    std::int32_t end = first + 1;
    while (end <= nw && run_starts[static_cast<std::size_t>(end)] == 0) ++end;
    visit(first, end);
    first = end;
  }
}

// A walk over the sorted work list visits the work entries, and through
// them the store, in an order random in memory: loads are asked for this
// many positions ahead, so that they overlap rather than wait one after
// another.
inline constexpr std::int32_t kSortedLookahead = 32;

// Asks for the cache line that holds *p, to be read soon.
template <typename T>
inline void prefetch(const T* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// The same walk over all threads. Positions 1..nw are cut into blocks of
// block_size, and each run belongs to the block it starts in (it may reach
// past the block's end). block(b, for_each_run) is called once per block,
// each on one thread; for_each_run(visit) calls visit(first, end) for the
// runs of block b in order. Sums kept per block and added in block order do
// not depend on the number of threads.
inline constexpr std::int32_t kGroupBlock = 1 << 14;

// The walk in blocks over runs that continues(j) tells apart: position j
// (2..nw) continues the run of position j - 1; `alive` ticks after every
// block.
template <typename Continues, typename Block>
void for_each_run_in_blocks(KeepAlive& alive, std::int32_t nw, std::int32_t block_size, Continues&& continues,
                            Block&& block) {
  parallel_blocks(alive, 1, std::int64_t{nw} + 1, block_size, [&](std::int64_t b, std::int64_t begin, std::int64_t end) {
    std::int32_t start = static_cast<std::int32_t>(begin);
    while (start > 1 && start < end && continues(start)) ++start;
    auto for_each_run = [&](auto&& visit) {
      std::int32_t first = start;
      while (first < end) {
        std::int32_t stop = first + 1;
        while (stop <= nw && continues(stop)) ++stop;
        visit(first, stop);
        first = stop;
      }
    };
    block(b, for_each_run);
  });
}

}  // namespace tarvo
