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

#include "core/keep_alive.hpp"

namespace tarvo {

// The number of threads to work with: TARVO_THREADS when it is a positive
// whole number (1 keeps everything on the calling thread), else every core.
// Read from the environment on the first call only.
int worker_threads();

// Number of blocks of block_size in [first, last).
inline std::int64_t block_count(std::int64_t first, std::int64_t last, std::int64_t block_size) {
  return last > first ? (last - first + block_size - 1) / block_size : 0;
}

namespace parallel_detail {

// The blocks of one parallel_blocks call, taken one at a time by whichever
// thread asks next.
class Job {
 public:
  Job(std::int64_t blocks, void (*run_block)(const void*, std::int64_t), const void* context)
      : blocks_(blocks), run_block_(run_block), context_(context) {}
  // Takes blocks until none is left or one has failed.
  void work() noexcept;
  // The first exception a block threw, if any.
  std::exception_ptr error() const { return error_; }

  // Kept by the helper threads under their own lock.
  int open_places = 0;  // helpers that may still join
  int inside = 0;       // helpers working on it now

 private:
  const std::int64_t blocks_;
  void (*const run_block_)(const void*, std::int64_t);
  const void* const context_;
  std::atomic<std::int64_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex error_mutex_;
  std::exception_ptr error_;
};

// Works on the job on the calling thread, with up to `helpers` helper
// threads, and returns when the job is done and no helper is inside it. The
// helper threads are started on the first call and kept: starting a handful
// of threads costs about a millisecond, and a large file is read in dozens
// of rounds, an analysis in several passes. A thread the system cannot give
// leaves its share of the work to those there are.
void share(Job& job, int helpers);

}  // namespace parallel_detail

// Calls work(block, begin, end) for blocks 0, 1, ... of [first, last), block b
// covering [first + b * block_size, min(first + (b + 1) * block_size, last)),
// on up to worker_threads() threads; returns when all blocks are done. An
// exception thrown by work is thrown again here, after the other threads have
// stopped taking blocks. Calls may nest; an inner call then shares only the
// threads that are idle.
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
  using RunBlock = decltype(run_block);
  parallel_detail::Job job(
      blocks, [](const void* context, std::int64_t b) { (*static_cast<const RunBlock*>(context))(b); }, &run_block);
  parallel_detail::share(job, static_cast<int>(threads - 1));
  if (job.error()) std::rethrow_exception(job.error());
}

// The same in long work: `alive` ticks after every block, so a window front
// end keeps its windows answering (only its ticks on the calling thread
// count), and once more on the calling thread when all are done, since on a
// busy machine the helpers may have taken every block: an end asked for
// during the step then comes before the next one. A tick that ends the run
// stops the blocks as an exception of work would.
template <typename Work>
void parallel_blocks(KeepAlive& alive, std::int64_t first, std::int64_t last, std::int64_t block_size, Work&& work) {
  parallel_blocks(first, last, block_size, [&](std::int64_t b, std::int64_t begin, std::int64_t end) {
    work(b, begin, end);
    alive.tick();
  });
  alive.tick();
}

}  // namespace tarvo
