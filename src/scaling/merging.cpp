/*
 * Merges one dataset's equivalents into a record sink. select_dataset sorts and groups the
 * records. for_each_prepared_group then hands each group and its mean to a callback, which adds to
 * the R sums and writes one record, with indices mapped back to the original cell. A failed sort
 * returns at once with only no_working_space set. A refused record stops all further sums and
 * returns before R(int) and R(sigma) are worked out.
 */
#include "scaling/merging.hpp"

#include <algorithm>
#include <cmath>


namespace tarvo {

MergeResult merge_dataset(const Store& store, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                          MergeMode mode, float outlier_t, const ToOriginalCell& to_original, RecordSink& merged,
                          KeepAlive& alive) {
  MergeResult result;
  const bool centro = frame.centrosymmetric();
  const Selection sel = select_dataset(store, reflection_count, dataset, frame, mode, alive);
  if (sel.no_working_space) {
    result.no_working_space = true;
    return result;
  }
  const float t = outlier_t;
  const ToOriginalCell& Q = to_original;

  // The damped means are worked out on the threads that average the groups;
  // the sums and the merged records are made in group order.
  auto group_mean = [&](const MergeGroup& g) {
    // Only groups of two or more are damped, since a single reflection has no spread to damp; the
    // predicate admits every member.
    if (t > 0.001f && g.n >= 2) return damped_mean(sel, g, g.mean, t, [](std::int32_t) { return true; });
    return g.mean;
  };
  for_each_prepared_group(sel, mode, centro, false, alive, group_mean, [&](const MergeGroup& g, double mean) {
    // After the sink has refused one record, every later group is skipped, so the sums stop there.
    if (result.store_full) return;
    result.deviation_sum += g.deviation_sum;
    result.positive_sum += g.positive_sum;
    result.sigma_sum += g.sigma;
    result.mean_sum += mean;
    ++result.groups;
    // Back to the original cell, where stored indices live.
    const double h = g.h, k = g.k, l = g.l;
    // Q is float, so each index is rounded to the nearest integer: if Q's first row is (0, 1, 0),
    // the group (1, 2, 3) gets h0 = 2.
    const auto h0 = static_cast<std::int32_t>(std::lround(Q[0][0] * h + Q[0][1] * k + Q[0][2] * l));
    const auto k0 = static_cast<std::int32_t>(std::lround(Q[1][0] * h + Q[1][1] * k + Q[1][2] * l));
    const auto l0 = static_cast<std::int32_t>(std::lround(Q[2][0] * h + Q[2][1] * k + Q[2][2] * l));
    if (!merged.add(h0, k0, l0, static_cast<float>(mean), static_cast<float>(g.sigma))) result.store_full = true;
  });
  if (result.store_full) return result;

  result.has_rint = result.positive_sum >= 0.0001;
  result.rint = result.has_rint ? result.deviation_sum / result.positive_sum : 0.0;
  // The floor on the denominator keeps an empty merge finite: no groups gives 0 / 0.00001 = 0.
  result.rsigma = result.sigma_sum / std::max(0.00001, result.mean_sum);
  return result;
}

}  // namespace tarvo
