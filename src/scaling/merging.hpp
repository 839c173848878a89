// Merging the equivalents of the current dataset into a new dataset: the
// weighted (and optionally damped) mean of each group, with R(int) and
// R(sigma) of the merge.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/merging_engine.hpp"
#include "core/session.hpp"

namespace tarvo {

struct MergeResult {
  bool no_working_space = false;  // the selection's sort got no memory: nothing else is set, nothing stored
  bool store_full = false;        // the merged dataset did not fit after the stored records: nothing stored
  std::int32_t groups = 0;        // merged reflections
  // Sums over the groups: of D = sum |<I> - max(I, 0)| and of sum max(I, 0)
  // (both over groups of two or more), of sigma(<I>), and of the stored
  // means (damped when the outlier parameter t is above 0.001).
  double deviation_sum = 0, positive_sum = 0, sigma_sum = 0, mean_sum = 0;
  bool has_rint = false;  // the positive sum is at least 0.0001, so R(int) means something
  double rint = 0;        // deviation_sum / positive_sum; 0 without has_rint
  double rsigma = 0;      // sigma_sum / mean_sum, the mean sum taken as at least 0.00001
};

// Merges the current dataset with grouping `mode` and stores the result as a
// new dataset labelled `label`, indexed on the original cell, which becomes
// the current one. The outlier damping uses s.run.merge_outlier_t. The caller
// has checked that a dataset can be added.
MergeResult merge_dataset(Session& s, MergeMode mode, std::string_view label);

}  // namespace tarvo
