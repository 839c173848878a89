// Parsons quotients of Friedel pairs and the Flack parameter.
#include "setup/parsons.hpp"

#include <cmath>
#include <utility>

#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/format.hpp"
#include "core/merge_mode.hpp"
#include "core/record_ticks.hpp"
#include "core/weighted_correlation.hpp"
#include "core/weighted_mean.hpp"

namespace tarvo {

namespace {

// A sum of weights below this counts as a side without members.
constexpr double kNoWeight = 1.0e-8;

// Selects the records of `dataset` into `work` with Friedel opposites grouped
// together and sorts them; false without work space.
bool select_pairs(const Store& st, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                  bool measured, WorkList& work, KeepAlive& alive) {
  // The selector is built with kMergeAll, so I+ and I- of a pair land in one group of equivalents;
  // `work.sign` later tells the two sides apart.
  ReflectionSelector selector(st, work, frame, kMergeAll);
  RecordTicks ticks(alive);
  // Store records are numbered from 1, so the loop runs through `reflection_count` inclusive.
  for (std::int32_t i = 1; i <= reflection_count; ++i) {
    ticks.at(i);
    if (st.NDS[i] != dataset) continue;
    if (!std::isfinite(st.F[i])) continue;
    // A sigma of 0 or less has no weight to give.
    if (measured && !(st.S[i] > 0.0f && std::isfinite(st.S[i]))) continue;
    selector.offer(i, work.count);
  }
  // The callers walk this sorted order with `for_each_equal_run`, one run per Friedel pair.
  return try_sort_work_list(work, alive);
}

// Order of the pairs: l, then k, then h.
int compare_indices(std::int32_t h1, std::int32_t k1, std::int32_t l1, std::int32_t h2, std::int32_t k2,
                    std::int32_t l2) {
  if (l1 != l2) return l1 < l2 ? -1 : 1;
  if (k1 != k2) return k1 < k2 ? -1 : 1;
  if (h1 != h2) return h1 < h2 ? -1 : 1;
  return 0;
}

}  // namespace

ParsonsEntries form_quotients(const Store& st, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                              double threshold, KeepAlive& alive) {
  ParsonsEntries q;
  WorkList work(reflection_count);
  if (!select_pairs(st, reflection_count, dataset, frame, true, work, alive)) {
    q.no_working_space = true;
    return q;
  }
  // No more quotients than groups of equivalents, nor than entries.
  q.ranking.reserve(static_cast<std::size_t>(work.count));
  q.quotients.reserve(work.count);
  RecordTicks ticks(alive);
  for_each_equal_run(work, [&](std::int32_t first, std::int32_t end) {
    ticks.at(first);
    WeightedMean side_mean[2];
    double inv[2] = {0, 0};
    for (std::int32_t j = first; j < end; ++j) {
      const std::int32_t e = work.order[j];
      const std::int32_t i = work.record[e];
      const double intensity = st.F[i], sigma = st.S[i];
      const int side = work.sign[e] > 0 ? 0 : 1;
      side_mean[side].add_merge_weighted(intensity, sigma);
      // `inv` sums 1/sigma² per side, so 1/sqrt(inv) is the sigma of that side's weighted mean:
      // two members with sigma 2 give inv 0.5 and sp 1.414.
      inv[side] += 1.0 / (sigma * sigma);
    }
    // A side with no members means the pair's opposite was not measured, so no quotient is formed.
    if (side_mean[0].sw < kNoWeight || side_mean[1].sw < kNoWeight) return;
    const double ip = side_mean[0].mean(), im = side_mean[1].mean();
    const double sp = 1.0 / std::sqrt(inv[0]), sm = 1.0 / std::sqrt(inv[1]);
    // Both means must reach `threshold` times their sigma: with threshold 3, ip 10 and sp 4 the
    // pair is dropped, since 10 < 12.
    if (ip < threshold * sp || im < threshold * sm) return;
    const double sum = ip + im;
    // Nothing measured on either side: no quotient to form.
    if (sum < kNoWeight) return;
    const double quotient = (ip - im) / sum;
    // sigma(Q) propagates sp and sm through Q, since dQ/dI+ = 2I-/sum² and dQ/dI- = -2I+/sum². For
    // example, ip 100, im 80 and sp = sm = 10 give Q 0.1111 and sigma 2·sqrt(800² + 1000²)/32400 =
    // 0.0791.
    const double sigma = 2.0 * std::sqrt((im * sp) * (im * sp) + (ip * sm) * (ip * sm)) / (sum * sum);
    // The run's first entry supplies the unique indices that stand for the whole pair.
    const std::int32_t e0 = work.order[first];
    q.quotients.add(work.h[e0], work.k[e0], work.l[e0], dataset, static_cast<float>(quotient),
                    static_cast<float>(sigma));
    // `q.count` before the increment is the new quotient's number from 0, matching record count +
    // 1 of `q.quotients`.
    q.ranking.push_back({q.count, static_cast<float>(quotient / sigma)});
    ++q.count;
  });
  // Every quotient starts as kNoCalculated, so `fit_flack` skips those that `match_calculated`
  // leaves unmatched.
  q.calculated.assign(static_cast<std::size_t>(q.count), kNoCalculated);
  return q;
}

void sort_by_significance(ParsonsEntries& q, KeepAlive& alive) {
  std::vector<ParsonsEntries::Ranked>& r = q.ranking;
  const std::int32_t last = q.count - 1;
  // The gap shrinks by a factor of 1.3 each pass; 20 entries give gaps 15, 11, 8, 6, 4, 3, 2, 1.
  // Passes go on at gap 1 until one makes no swap.
  std::int32_t gap = q.count;
  bool swapped = true;
  while (gap > 1 || swapped) {
    gap = std::max(1, static_cast<std::int32_t>(gap / 1.3));
    // Gaps of 9 or 10 are raised to 11.
    if (gap == 9 || gap == 10) gap = 11;
    swapped = false;
    RecordTicks ticks(alive);
    for (std::int32_t i = 0; i + gap <= last; ++i) {
      ticks.at(i);
      const std::int32_t j = i + gap;
      auto& a = r[static_cast<std::size_t>(i)];
      auto& b = r[static_cast<std::size_t>(j)];
      if (std::fabs(a.significance) < std::fabs(b.significance)) {
        std::swap(a, b);
        swapped = true;
      }
    }
  }
}

std::string quotient_record(const ParsonsEntries& q, std::int32_t j) {
  const ParsonsEntries::Ranked& r = q.ranking[static_cast<std::size_t>(j)];
  // `r.quotient` counts from 0, while the records of `q.quotients` count from 1.
  const std::int32_t i = r.quotient + 1;
  const RecordList& st = q.quotients;
  return fmt_i(st.H[i], 4) + fmt_i(st.K[i], 4) + fmt_i(st.L[i], 4) +
         fmt_f(static_cast<double>(r.significance) * st.S[i], 10, 5) + fmt_f(st.S[i], 10, 5);
}

CalculatedMatch match_calculated(const Store& st, std::int32_t reflection_count, int dataset,
                                 const CrystalFrame& frame, ParsonsEntries& q, KeepAlive& alive) {
  CalculatedMatch m;
  WorkList work(reflection_count);
  // Calculated intensities are taken whatever their sigma.
  if (!select_pairs(st, reflection_count, dataset, frame, false, work, alive)) {
    m.no_working_space = true;
    return m;
  }
  const RecordList& qr = q.quotients;
  std::int32_t next = 1;
  const std::int32_t last = q.count;
  RecordTicks ticks(alive);
  for_each_equal_run(work, [&](std::int32_t first, std::int32_t end) {
    ticks.at(first);
    const std::int32_t e0 = work.order[first];
    const std::int32_t h = work.h[e0], k = work.k[e0], l = work.l[e0];
    while (next <= last && compare_indices(qr.H[next], qr.K[next], qr.L[next], h, k, l) < 0) ++next;
    // A pair with no observed quotient, for instance one that failed the threshold, is skipped.
    if (next > last || compare_indices(qr.H[next], qr.K[next], qr.L[next], h, k, l) != 0) return;
    double sum[2] = {0, 0};
    int n[2] = {0, 0};
    for (std::int32_t j = first; j < end; ++j) {
      const std::int32_t e = work.order[j];
      const int side = work.sign[e] > 0 ? 0 : 1;
      sum[side] += st.F[work.record[e]];
      ++n[side];
    }
    if (n[0] == 0 || n[1] == 0) return;
    // Plain means are used, because no sigma of the calculated data is relied on.
    const double ip = sum[0] / n[0], im = sum[1] / n[1];
    if (ip + im < kNoWeight) return;
    // `next` counts records from 1, while `calculated` is indexed from 0.
    q.calculated[static_cast<std::size_t>(next - 1)] = static_cast<float>((ip - im) / (ip + im));
    ++m.matched;
    ++next;
  });
  return m;
}

FlackFit fit_flack(const ParsonsEntries& q) {
  FlackFit f;
  WeightedCorrelation sums;  // x the calculated quotient, y the observed one
  const RecordList& st = q.quotients;
  for (std::int32_t i = 1; i <= q.count; ++i) {
    const float calculated = q.calculated[static_cast<std::size_t>(i - 1)];
    // The negated test also skips NaN; kNoCalculated (9e9) lies above 8e9.
    if (!(calculated <= 8.0e9f)) continue;
    ++f.n;
    sums.add(calculated, st.F[i], 1.0 / (static_cast<double>(st.S[i]) * st.S[i]));
  }
  // Without calculated Friedel differences there is no slope to fit.
  if (f.n < 3 || !(sums.swxx > 0.0)) return f;
  f.fitted = true;
  // This is the least-squares slope of a line through the origin: Σwxy/Σwxx.
  f.slope = sums.swxy / sums.swxx;
  // Rounding can take the residual sum just below zero for a perfect fit.
  f.goof = std::sqrt(std::max(0.0, (sums.swyy - sums.swxy * sums.swxy / sums.swxx) / (f.n - 1)));
  f.cc = sums.cc();
  // A slope of 1 gives x = 0 and a slope of -1 gives x = 1.
  f.x = 0.5 - 0.5 * f.slope;
  // The slope's standard uncertainty is goof/sqrt(Σwxx), halved as x is.
  f.su = 0.5 * f.goof / std::sqrt(sums.swxx);
  return f;
}

}  // namespace tarvo
