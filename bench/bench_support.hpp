// Small helpers the benchmarks share: clocks, space-group entries looked up
// by number or symbol, and a reproducible pseudo-random number.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "core/fixed_text.hpp"
#include "core/space_groups.hpp"

namespace tarvo_bench {

inline double clock_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Processor time of the process: on a shared machine less disturbed by other
// work than the wall clock.
inline double cpu_seconds() { return clock_seconds(CLOCK_PROCESS_CPUTIME_ID); }
inline double wall_seconds() { return clock_seconds(CLOCK_MONOTONIC); }

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first table entry of International Tables number `it_number`; 0 when
// there is none.
inline int entry_of(int it_number) {
  for (int e = 1; e <= tarvo::kSpaceGroupEntries; ++e) {
    if (tarvo::entry_it_number(e) == it_number) return e;
  }
  return 0;
}

// The table entry printed as `symbol`; 0 when there is none.
inline int entry_named(std::string_view symbol) {
  for (int e = 1; e <= tarvo::kSpaceGroupEntries; ++e) {
    if (tarvo::trimmed(tarvo::spgnam(e)) == symbol) return e;
  }
  return 0;
}

// A reproducible pseudo-random number in [0, 1) from three integers.
inline double hash01(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t x = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full ^ c * 0x165667B19E3779F9ull;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  return static_cast<double>(x >> 11) * (1.0 / 9007199254740992.0);
}

}  // namespace tarvo_bench
