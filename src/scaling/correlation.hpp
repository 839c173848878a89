// Correlation of averaged intensities, or of signed anomalous differences,
// between two sets of measurements shell by shell in resolution: the two
// halves of the current dataset (CC1/2) or another dataset and the current
// one.
#pragma once

#include <cstdint>
#include <vector>

#include "core/merging_engine.hpp"
#include "core/session.hpp"

namespace tarvo {

struct CorrelationShell {
  std::int64_t pairs = 0;
  double mean_d = 0;
  bool has_cc = false;  // false when the shell has too little variance
  double cc = 0;        // in percent
};

struct CorrelationResult {
  bool no_working_space = false;  // a selection's sort got no memory: nothing else is set
  bool store_full = false;        // no room for the averages after the stored records
  std::int64_t pairs = 0;
  double d_smallest = 0;
  std::vector<CorrelationShell> shells;
};

// The correlation for one request: `anomalous` correlates I+ - I- (grouping
// mode 4), otherwise intensities with grouping mode 2 or 3; `partner` 0 is
// CC1/2 of the current dataset, else the dataset correlated with the current
// one. The averages are written after the stored records while they are
// matched; the store and its counts are as before afterwards.
CorrelationResult correlate_datasets(Session& s, bool anomalous, MergeMode mode, int partner);

}  // namespace tarvo
