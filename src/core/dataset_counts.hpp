// How many records each dataset holds, counted over all threads.
#pragma once

#include <cstdint>
#include <vector>

#include "core/parallel.hpp"
#include "core/store.hpp"

namespace tarvo {

inline constexpr std::int64_t kCountBlock = 1 << 16;

// The records of each dataset 1..datasets among records 1..n; element 0 and
// datasets outside that range are not counted.
inline std::vector<int> records_per_dataset(const Store& st, std::int32_t n, int datasets) {
  const auto width = static_cast<std::size_t>(datasets > 0 ? datasets : 0) + 1;
  const std::int64_t last = std::int64_t{n} + 1;
  std::vector<std::vector<int>> parts(static_cast<std::size_t>(block_count(1, last, kCountBlock)));
  parallel_blocks(1, last, kCountBlock, [&](std::int64_t b, std::int64_t begin, std::int64_t end) {
    std::vector<int>& part = parts[static_cast<std::size_t>(b)];
    part.assign(width, 0);
    for (std::int64_t i = begin; i < end; ++i) {
      const int d = st.NDS[i];
      if (d >= 1 && d <= datasets) ++part[static_cast<std::size_t>(d)];
    }
  });
  std::vector<int> counts(width, 0);
  for (const std::vector<int>& part : parts)
    for (std::size_t d = 0; d < width; ++d) counts[d] += part[d];
  return counts;
}

// The records of one dataset among records 1..n.
inline std::int32_t records_in_dataset(const Store& st, std::int32_t n, int dataset) {
  const std::int64_t last = std::int64_t{n} + 1;
  std::vector<std::int32_t> parts(static_cast<std::size_t>(block_count(1, last, kCountBlock)), 0);
  parallel_blocks(1, last, kCountBlock, [&](std::int64_t b, std::int64_t begin, std::int64_t end) {
    std::int32_t count = 0;
    for (std::int64_t i = begin; i < end; ++i) count += st.NDS[i] == dataset ? 1 : 0;
    parts[static_cast<std::size_t>(b)] = count;
  });
  std::int32_t count = 0;
  for (const std::int32_t part : parts) count += part;
  return count;
}

}  // namespace tarvo
