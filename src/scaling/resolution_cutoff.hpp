// A copy of a dataset restricted to a resolution range.
#pragma once

#include <cstdint>

#include "core/crystal_frame.hpp"
#include "core/store.hpp"
#include "scaling/new_dataset.hpp"

namespace tarvo {

struct ResolutionCutoff {
  bool store_full = false;  // the copy does not fit after the stored records: nothing to store
  std::int32_t copied = 0;  // reflections of the new dataset
  NewDataset copy;          // the records kept, as stored (indices on the original cell)
};

// The records of `dataset` (records 1..reflection_count of the store in use)
// with dmin <= d <= dmax on the frame's cell.
ResolutionCutoff cut_resolution(const Store& store, std::int32_t reflection_count, int dataset,
                                const CrystalFrame& frame, double dmin, double dmax);

}  // namespace tarvo
