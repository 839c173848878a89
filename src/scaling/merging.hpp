// Merging the equivalents of the current dataset into a new dataset: the
// weighted (and optionally damped) mean of each group, with R(int) and
// R(sigma) of the merge.
#pragma once

#include <cstdint>

#include "core/crystal_frame.hpp"
#include "core/keep_alive.hpp"
#include "core/merging_engine.hpp"
#include "core/store.hpp"
#include "core/record_sink.hpp"

namespace tarvo {

struct MergeResult {
  bool no_working_space = false;  // the selection's sort got no memory: nothing else is set, nothing to store
  bool store_full = false;        // the sink took no more records: the merged dataset is not to be stored
  std::int32_t groups = 0;        // merged reflections
  // Sums over the groups: of D = sum |<I> - max(I, 0)| and of sum max(I, 0)
  // (both over groups of two or more), of sigma(<I>), and of the stored
  // means (damped when the outlier parameter t is above 0.001).
  double deviation_sum = 0, positive_sum = 0, sigma_sum = 0, mean_sum = 0;
  bool has_rint = false;  // the positive sum is at least 0.0001, so R(int) means something
  double rint = 0;        // deviation_sum / positive_sum; 0 without has_rint
  double rsigma = 0;      // sigma_sum / mean_sum, the mean sum taken as at least 0.00001
};

// Merges `dataset` (records 1..reflection_count of the store in use) in the
// frame's cell and group with grouping `mode`: one record per group into
// `merged`, indexed on the original cell by `to_original`. Means are damped
// with outlier parameter `outlier_t` when it is above 0.001. `alive` ticks
// all along.
MergeResult merge_dataset(const Store& store, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                          MergeMode mode, float outlier_t, const ToOriginalCell& to_original, RecordSink& merged,
                          KeepAlive& alive);

}  // namespace tarvo
