// How a loop over records lets long work tick (keep_alive.hpp): once per
// kRecordsPerTick records, a few milliseconds of work however the records
// are written or summed, so that a window front end answers its messages
// while millions go through.
#pragma once

#include <cstdint>

#include "core/keep_alive.hpp"

namespace tarvo {

inline constexpr std::int32_t kRecordsPerTick = 1 << 14;

// The one way a loop over records ticks: at(position) with the walk's
// position, one by one or in steps (runs of equivalents, blocks), never
// going back (a walk that starts again, as a pass of a sort does, takes a
// RecordTicks of its own). It ticks once the walk has gone kRecordsPerTick
// positions past the last tick.
class RecordTicks {
 public:
  explicit RecordTicks(KeepAlive& alive) : alive_(alive) {}
  void at(std::int64_t position) {
    if (position < next_) return;
    alive_.tick();
    next_ = position + kRecordsPerTick;
  }

 private:
  KeepAlive& alive_;
  std::int64_t next_ = kRecordsPerTick;
};

}  // namespace tarvo
