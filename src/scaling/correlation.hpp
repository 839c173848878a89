// Correlation of averaged intensities, or of signed anomalous differences,
// between two sets of measurements shell by shell in resolution: the two
// halves of the current dataset (CC1/2) or another dataset and the current
// one.
#pragma once

#include <cstdint>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/keep_alive.hpp"
#include "core/merging_engine.hpp"
#include "core/store.hpp"

namespace tarvo {

struct CorrelationShell {
  std::int64_t pairs = 0;
  double mean_d = 0;
  bool has_cc = false;  // false when the shell has too little variance
  double cc = 0;        // in percent
};

struct CorrelationResult {
  bool no_working_space = false;  // a selection's sort got no memory: nothing else is set
  bool store_full = false;        // the averages would pass the room left after the stored records
  std::int64_t pairs = 0;
  double d_smallest = 0;
  std::vector<CorrelationShell> shells;
};

struct CorrelationRequest {
  bool anomalous = false;  // signed anomalous differences I+ - I- (grouping mode 4) rather than intensities
  MergeMode mode = kMergeAnomalous;  // for intensities, grouping mode 2 or 3
  int partner = 0;         // 0 for CC1/2 of the current dataset, else the dataset correlated with it
  float outlier_t = 0;     // t of the damped means; 0.001 or less: plain weighted means
};

// The correlation for one request between dataset `current` (of the
// `reflection_count` stored records) and its partner, on the frame's cell
// and in its space group. `alive` ticks all along.
CorrelationResult correlate_datasets(const Store& store, std::int32_t reflection_count, const CrystalFrame& frame,
                                     int current, const CorrelationRequest& request, KeepAlive& alive);

}  // namespace tarvo
