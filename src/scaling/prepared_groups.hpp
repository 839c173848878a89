// The number of groups of a laid-out selection, counted on all threads.
#pragma once

#include <cstdint>
#include <vector>

#include "core/merging_engine.hpp"
#include "core/parallel.hpp"

namespace tarvo {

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
