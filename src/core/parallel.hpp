// Work over all cores. A range is cut into blocks of a size fixed by the
// caller, never by the number of threads, and every block is done by one
// thread: results kept per block and combined in block order are therefore
// the same, bit for bit, with one thread or many.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvo {

// The number of threads to work with: TARVO_THREADS when it is a positive
// whole number (1 keeps everything on the calling thread), else every core.
// Read from the environment on the first call only.
int worker_threads();

// Number of blocks of block_size in [first, last).
inline std::int64_t block_count(std::int64_t first, std::int64_t last, std::int64_t block_size) {
  return last > first ? (last - first + block_size - 1) / block_size : 0;
}

// Calls work(block, begin, end) for blocks 0, 1, ... of [first, last), block b
// covering [first + b * block_size, min(first + (b + 1) * block_size, last)),
// on up to worker_threads() threads; returns when all blocks are done. An
// exception thrown by work is thrown again here, after the other threads have
// stopped taking blocks.
template <typename Work>
void parallel_blocks(std::int64_t first, std::int64_t last, std::int64_t block_size, Work&& work) {
  const std::int64_t blocks = block_count(first, last, block_size);
  const std::int64_t threads = std::min<std::int64_t>(worker_threads(), blocks);
  auto run_block = [&](std::int64_t b) {
    const std::int64_t begin = first + b * block_size;
    work(b, begin, std::min(begin + block_size, last));
  };
  if (threads <= 1) {
    for (std::int64_t b = 0; b < blocks; ++b) run_block(b);
    return;
  }
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex error_mutex;
  auto worker = [&] {
    try {
      for (std::int64_t b = next++; b < blocks && !failed; b = next++) run_block(b);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(error_mutex);
      if (!error) error = std::current_exception();
      failed = true;
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(static_cast<std::size_t>(threads - 1));
    // A thread the system cannot give (no memory for its stack) leaves the
    // work to those there are.
    try {
      for (std::int64_t t = 1; t < threads; ++t) helpers.emplace_back(worker);
    } catch (const std::system_error&) {
    }
    worker();
  }  // joins the helpers
  if (error) std::rethrow_exception(error);
}

}  // namespace tarvo
