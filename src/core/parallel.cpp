#include "core/parallel.hpp"

#include <cstdlib>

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

}  // namespace

int worker_threads() {
  static const int threads = threads_from_environment();
  return threads;
}

}  // namespace tarvo
