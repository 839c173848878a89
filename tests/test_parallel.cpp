// The parallel-for helper and the threads it keeps: every block is done once
// with its own bounds, an exception reaches the caller and leaves the threads
// usable, and calls from inside a block, from several threads at once and in
// quick succession all finish with every block done.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/parallel.hpp"

namespace tarvo {
namespace {

// Runs parallel_blocks over [first, last) and checks each block's bounds
// against the rule; returns how often each block was done.
std::vector<int> blocks_done(std::int64_t first, std::int64_t last, std::int64_t size) {
  const std::int64_t n = block_count(first, last, size);
  std::vector<std::atomic<int>> done(static_cast<std::size_t>(n));
  std::atomic<int> wrong{0};
  parallel_blocks(first, last, size, [&](std::int64_t b, std::int64_t begin, std::int64_t end) {
    if (b < 0 || b >= n) {
      ++wrong;
      return;
    }
    const std::int64_t expected_begin = first + b * size;
    if (begin != expected_begin || end != std::min(expected_begin + size, last)) ++wrong;
    ++done[static_cast<std::size_t>(b)];
  });
  EXPECT_EQ(wrong.load(), 0);
  std::vector<int> counts;
  for (const auto& d : done) counts.push_back(d.load());
  return counts;
}

TEST(ParallelBlocks, EveryBlockOnceWithItsBounds) {
  struct Case {
    std::int64_t first, last, size, blocks;
  };
  const Case cases[] = {
      {0, 0, 4, 0},          {5, 3, 4, 0},      {1, 2, 4, 1},          {1, 101, 10, 10},
      {1, 102, 10, 11},      {0, 1000003, 1000, 1001}, {-50, 50, 7, 15}, {0, 17, 1, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last << " by " << c.size);
    const std::vector<int> counts = blocks_done(c.first, c.last, c.size);
    EXPECT_EQ(static_cast<std::int64_t>(counts.size()), c.blocks);
    for (std::size_t b = 0; b < counts.size(); ++b) EXPECT_EQ(counts[b], 1) << "block " << b;
  }
}

TEST(ParallelBlocks, AnExceptionReachesTheCallerAndTheThreadsWorkOn) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    EXPECT_THROW(parallel_blocks(0, 1000, 1,
                                 [&](std::int64_t b, std::int64_t, std::int64_t) {
                                   if (b == 7 * round + 3) throw std::runtime_error("block failed");
                                 }),
                 std::runtime_error);
    const std::vector<int> counts = blocks_done(0, 5000, 10);
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 1), 500);
  }
}

TEST(ParallelBlocks, CallsFromInsideABlockFinish) {
  std::atomic<std::int64_t> inner{0};
  parallel_blocks(0, 64, 1, [&](std::int64_t, std::int64_t, std::int64_t) {
    parallel_blocks(0, 100, 3, [&](std::int64_t, std::int64_t begin, std::int64_t end) { inner += end - begin; });
  });
  EXPECT_EQ(inner.load(), 64 * 100);
}

TEST(ParallelBlocks, CallersOnSeveralThreadsAtOnce) {
  constexpr int kCallers = 6, kCalls = 300;
  std::vector<std::int64_t> sums(kCallers, 0);
  {
    std::vector<std::jthread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&sums, c] {
        for (int call = 0; call < kCalls; ++call) {
          std::vector<std::int64_t> parts(static_cast<std::size_t>(block_count(0, 10000, 97)), 0);
          parallel_blocks(0, 10000, 97, [&](std::int64_t b, std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i) parts[static_cast<std::size_t>(b)] += i;
          });
          for (const std::int64_t p : parts) sums[static_cast<std::size_t>(c)] += p;
        }
      });
    }
  }
  // 0 + 1 + ... + 9999 in every call.
  for (int c = 0; c < kCallers; ++c) EXPECT_EQ(sums[static_cast<std::size_t>(c)], std::int64_t{kCalls} * 49995000);
}

TEST(ParallelBlocks, ManySmallCallsInARow) {
  std::int64_t total = 0;
  for (int call = 0; call < 20000; ++call) {
    std::atomic<std::int64_t> sum{0};
    parallel_blocks(0, 3, 1, [&](std::int64_t b, std::int64_t, std::int64_t) { sum += b + 1; });
    total += sum.load();
  }
  EXPECT_EQ(total, 20000 * 6);
}

}  // namespace
}  // namespace tarvo
