#include "core/merging_engine.hpp"

#include <cmath>
#include <limits>

#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/space_groups.hpp"

namespace tarvo {

bool space_group_centrosymmetric(const Session& s) {
  const int entry = s.spag.space_group_entry;
  return entry >= 1 && entry <= kSpaceGroupEntries && is_centrosymmetric(entry);
}

int valid_current_dataset(const Session& s) {
  const int d = s.laue.dataset_current;
  return d >= 1 && d <= s.laue.dataset_count && d <= kMaxDatasets ? d : 0;
}

std::string_view dataset_label(const Session& s, int dataset) {
  if (dataset < 1 || dataset > s.laue.dataset_count || dataset > kMaxDatasets) return {};
  return s.laue.dataset_labels[static_cast<std::size_t>(dataset)].text();
}

int fine_bin(double d) {
  if (!(d < 50.0)) return 1;  // also keeps an infinite spacing out of the conversion
  if (!(d > 0.0)) return kFineBins;
  return std::max(1, kFineBins - static_cast<int>(100.0 * d));
}

namespace {

// Copies intensity and sigma of the sorted work list into A and B in group
// order and sets the member flags in JS; without grouping every member starts
// a group of its own.
void lay_out_groups(Store& st, std::int32_t nw, MergeMode mode) {
  auto lay_out = [&](std::int32_t first, std::int32_t end) {
    for (std::int32_t j = first; j < end; ++j) {
      const std::int32_t e = st.JR[j];
      const std::int32_t i = st.JC[e];
      st.A[j] = st.F[i];
      st.B[j] = st.S[i];
      const std::int32_t minus = mode >= kMergeAll && st.JQ[e] < 0 ? kMemberMinus : 0;
      st.JS[j] = j == first ? minus | kGroupStart : minus;
    }
  };
  if (mode == kMergeNone) {
    for (std::int32_t j = 1; j <= nw; ++j) lay_out(j, j + 1);
  } else {
    for_each_equal_run(st, nw, lay_out);
  }
}

}  // namespace

Selection select_dataset(Session& s, int dataset, MergeMode mode) {
  Selection sel;
  Store& st = s.store;
  ReflectionSelector selector(s, std::min<int>(mode, kMergeAll));
  const bool centro = space_group_centrosymmetric(s);
  const std::array<float, 9>& X = s.run.X;
  std::int32_t nw = 0;
  double d_small = std::numeric_limits<double>::max(), d_large = 0;
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
    if (st.NDS[i] != dataset) continue;
    const float sigma = st.S[i];
    if (!(sigma > 0.0f) || !std::isfinite(sigma) || !std::isfinite(st.F[i])) continue;
    const std::int32_t before = nw;
    selector.offer(i, nw);
    if (nw == before) continue;
    const double q = inverse_d_squared(X, st.HH[nw], st.HK[nw], st.HL[nw]);
    // 0 0 0 (or a metric that gives no spacing) is no reflection to merge.
    if (!(q > 0.0) || !std::isfinite(q)) {
      --nw;
      continue;
    }
    const double d = 1.0 / std::sqrt(q);
    d_small = std::min(d_small, d);
    d_large = std::max(d_large, d);
    if (mode >= kMergeAll && st.JQ[nw] < 0) sel.anomalous = true;
  }
  sel.count = nw;
  sel.any = nw > 0;
  sel.anomalous = sel.anomalous && !centro;
  if (sel.any) {
    sel.d_smallest = d_small;
    sel.d_largest = d_large;
  }
  if (mode != kMergeNone && !try_sort_work_list(st, nw)) {
    sel.no_working_space = true;
    return sel;
  }
  lay_out_groups(st, nw, mode);
  return sel;
}

void average_group(const Session& s, MergeGroup& g, bool all_plus, bool split_halves) {
  const Store& st = s.store;
  double sum_w = 0, sum_wi = 0, sum_inv = 0;
  for (std::int32_t j = g.first; j < g.first + g.n; ++j) {
    const double intensity = st.A[j], sigma = st.B[j];
    const double w = merge_weight(intensity, sigma);
    const double inv = 1.0 / (sigma * sigma);
    sum_w += w;
    sum_wi += w * intensity;
    sum_inv += inv;
    if (split_halves) {
      if (all_plus || (st.JS[j] & kMemberMinus) == 0) {
        ++g.n_plus;
        g.sum_plus += intensity;
        g.weight_plus += inv;
      } else {
        ++g.n_minus;
        g.sum_minus += intensity;
        g.weight_minus += inv;
      }
    }
  }
  g.mean = sum_wi / sum_w;
  g.sigma = 1.0 / std::sqrt(sum_inv);
  g.deviation_sum = 0;
  g.positive_sum = 0;
  if (g.n >= 2) {
    for (std::int32_t j = g.first; j < g.first + g.n; ++j) {
      const double positive = std::max<double>(st.A[j], 0.0);
      g.deviation_sum += std::abs(g.mean - positive);
      g.positive_sum += positive;
    }
  }
}

}  // namespace tarvo
