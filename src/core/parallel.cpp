#include "core/parallel.hpp"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <thread>

namespace tarvo {

namespace {

int threads_from_environment() {
  if (const char* text = std::getenv("TARVO_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && n >= 1) return static_cast<int>(std::min(n, 1024L));
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The helper threads: each waits for a job with an open place, works on it
// and waits again. They live as long as the process; they hold nothing but
// the jobs handed to them while a caller waits for those.
class Helpers {
 public:
  void share(parallel_detail::Job& job, int helpers) {
    start(helpers);
    bool offered = false;  // read under the lock: helpers count the places down
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      job.open_places = std::min(helpers, started_);
      offered = job.open_places > 0;
      if (offered) waiting_.push_back(&job);
    }
    if (offered) wake_.notify_all();
    job.work();
    std::unique_lock<std::mutex> lock(mutex_);
    // No helper joins a job that is no longer offered; those inside leave
    // once the blocks run out.
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (*it == &job) {
        waiting_.erase(it);
        break;
      }
    }
    left_.wait(lock, [&job] { return job.inside == 0; });
  }

 private:
  void start(int wanted) {
    const std::lock_guard<std::mutex> lock(mutex_);
    while (started_ < wanted && !refused_) {
      try {
        std::thread([this] { serve(); }).detach();
        ++started_;
      } catch (const std::system_error&) {
        refused_ = true;
      }
    }
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !waiting_.empty(); });
      parallel_detail::Job& job = *waiting_.front();
      if (--job.open_places == 0) waiting_.pop_front();
      ++job.inside;
      lock.unlock();
      job.work();
      lock.lock();
      if (--job.inside == 0) left_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;  // a job was offered
  std::condition_variable left_;  // a helper left a job
  std::deque<parallel_detail::Job*> waiting_;
  int started_ = 0;
  bool refused_ = false;  // the system gave no more threads
};

}  // namespace

int worker_threads() {
  static const int threads = threads_from_environment();
  return threads;
}

namespace parallel_detail {

void Job::work() noexcept {
  for (std::int64_t b = next_++; b < blocks_ && !failed_; b = next_++) {
    try {
      run_block_(context_, b);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(error_mutex_);
      if (!error_) error_ = std::current_exception();
      failed_ = true;
    }
  }
}

void share(Job& job, int helpers) {
  // Made once and never destroyed: helper threads may still be waiting on it
  // while the process ends.
  static Helpers& threads = *new Helpers;
  threads.share(job, helpers);
}

}  // namespace parallel_detail

}  // namespace tarvo
