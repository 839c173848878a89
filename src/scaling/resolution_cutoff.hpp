// A copy of a dataset restricted to a resolution range.
#pragma once

#include <cstdint>

#include "core/crystal_frame.hpp"
#include "core/store.hpp"
#include "core/record_sink.hpp"

namespace tarvo {

struct ResolutionCutoff {
  bool store_full = false;  // the sink took no more records: the copy is not to be stored
  std::int32_t copied = 0;  // reflections of the new dataset
};

// The records of `dataset` (records 1..reflection_count of the store in use)
// with dmin <= d <= dmax on the frame's cell, as stored, into `copy`.
ResolutionCutoff cut_resolution(const Store& store, std::int32_t reflection_count, int dataset,
                                const CrystalFrame& frame, double dmin, double dmax, RecordSink& copy);

}  // namespace tarvo
