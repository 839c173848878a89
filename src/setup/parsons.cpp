// Parsons quotients of Friedel pairs and the Flack parameter.
#include "setup/parsons.hpp"

#include <cmath>
#include <utility>

#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/format.hpp"
#include "core/merge_mode.hpp"

namespace tarvo {

namespace {

// A sum of weights below this counts as a side without members.
constexpr double kNoWeight = 1.0e-8;

// Selects the records of `dataset` with Friedel opposites grouped together and
// sorts them; the number of work entries, or -1 without work space.
std::int32_t select_pairs(Session& s, int dataset, bool measured) {
  Store& st = s.store;
  ReflectionSelector selector(s, kMergeAll);
  std::int32_t nw = 0;
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
    if (st.NDS[i] != dataset) continue;
    if (!std::isfinite(st.F[i])) continue;
    // A sigma of 0 or less has no weight to give.
    if (measured && !(st.S[i] > 0.0f && std::isfinite(st.S[i]))) continue;
    selector.offer(i, nw);
  }
  if (!try_sort_work_list(st, nw)) return -1;
  return nw;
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

ParsonsEntries form_quotients(Session& s, double threshold) {
  ParsonsEntries q;
  Store& st = s.store;
  q.first = s.symm.reflection_count + 1;
  const std::int32_t nw = select_pairs(s, s.laue.dataset_current, true);
  if (nw < 0) {
    q.no_working_space = true;
    return q;
  }
  for_each_equal_run(st, nw, [&](std::int32_t first, std::int32_t end) {
    if (q.store_full) return;
    const std::int64_t at = static_cast<std::int64_t>(q.first) + q.count;
    if (at > st.capacity) {
      q.store_full = true;
      return;
    }
    double w[2] = {0, 0}, wi[2] = {0, 0}, inv[2] = {0, 0};
    for (std::int32_t j = first; j < end; ++j) {
      const std::int32_t e = st.JR[j];
      const std::int32_t i = st.JC[e];
      const double intensity = st.F[i], sigma = st.S[i];
      const int side = st.JQ[e] > 0 ? 0 : 1;
      const double weight = merge_weight(intensity, sigma);
      w[side] += weight;
      wi[side] += weight * intensity;
      inv[side] += 1.0 / (sigma * sigma);
    }
    if (w[0] < kNoWeight || w[1] < kNoWeight) return;
    const double ip = wi[0] / w[0], im = wi[1] / w[1];
    const double sp = 1.0 / std::sqrt(inv[0]), sm = 1.0 / std::sqrt(inv[1]);
    if (ip < threshold * sp || im < threshold * sm) return;
    const double sum = ip + im;
    // Nothing measured on either side: no quotient to form.
    if (sum < kNoWeight) return;
    const double quotient = (ip - im) / sum;
    const double sigma = 2.0 * std::sqrt((im * sp) * (im * sp) + (ip * sm) * (ip * sm)) / (sum * sum);
    const std::int32_t e0 = st.JR[first];
    st.H[at] = st.HH[e0];
    st.K[at] = st.HK[e0];
    st.L[at] = st.HL[e0];
    st.F[at] = static_cast<float>(quotient);
    st.S[at] = static_cast<float>(sigma);
    st.A[at] = kNoCalculated;
    st.B[at] = static_cast<float>(quotient / sigma);
    st.C[at] = static_cast<float>(sigma);
    ++q.count;
  });
  // The work entries lie at 1..nw, within the stored records; the copies of
  // the indices that the sort moves go beside the quotients only now.
  for (std::int32_t j = 0; j < q.count; ++j) {
    const std::int32_t at = q.first + j;
    st.HH[at] = st.H[at];
    st.HK[at] = st.K[at];
    st.HL[at] = st.L[at];
  }
  return q;
}

void sort_by_significance(Store& st, const ParsonsEntries& q) {
  const std::int32_t first = q.first, last = q.first + q.count - 1;
  std::int32_t gap = q.count;
  bool swapped = true;
  while (gap > 1 || swapped) {
    gap = std::max(1, static_cast<std::int32_t>(gap / 1.3));
    if (gap == 9 || gap == 10) gap = 11;
    swapped = false;
    for (std::int32_t i = first; i + gap <= last; ++i) {
      const std::int32_t j = i + gap;
      if (std::fabs(st.B[i]) < std::fabs(st.B[j])) {
        std::swap(st.B[i], st.B[j]);
        std::swap(st.C[i], st.C[j]);
        std::swap(st.HH[i], st.HH[j]);
        std::swap(st.HK[i], st.HK[j]);
        std::swap(st.HL[i], st.HL[j]);
        swapped = true;
      }
    }
  }
}

std::string quotient_record(const Store& st, const ParsonsEntries& q, std::int32_t j) {
  const std::int32_t i = q.first + j;
  return fmt_i(st.HH[i], 4) + fmt_i(st.HK[i], 4) + fmt_i(st.HL[i], 4) +
         fmt_f(static_cast<double>(st.B[i]) * st.C[i], 10, 5) + fmt_f(st.C[i], 10, 5);
}

CalculatedMatch match_calculated(Session& s, const ParsonsEntries& q, int dataset) {
  CalculatedMatch m;
  Store& st = s.store;
  const std::int32_t nw = select_pairs(s, dataset, false);
  if (nw < 0) {
    m.no_working_space = true;
    return m;
  }
  std::int32_t next = q.first;
  const std::int32_t last = q.first + q.count - 1;
  for_each_equal_run(st, nw, [&](std::int32_t first, std::int32_t end) {
    const std::int32_t e0 = st.JR[first];
    const std::int32_t h = st.HH[e0], k = st.HK[e0], l = st.HL[e0];
    while (next <= last && compare_indices(st.H[next], st.K[next], st.L[next], h, k, l) < 0) ++next;
    if (next > last || compare_indices(st.H[next], st.K[next], st.L[next], h, k, l) != 0) return;
    double sum[2] = {0, 0};
    int n[2] = {0, 0};
    for (std::int32_t j = first; j < end; ++j) {
      const std::int32_t e = st.JR[j];
      const int side = st.JQ[e] > 0 ? 0 : 1;
      sum[side] += st.F[st.JC[e]];
      ++n[side];
    }
    if (n[0] == 0 || n[1] == 0) return;
    const double ip = sum[0] / n[0], im = sum[1] / n[1];
    if (ip + im < kNoWeight) return;
    st.A[next] = static_cast<float>((ip - im) / (ip + im));
    ++m.matched;
    ++next;
  });
  return m;
}

FlackFit fit_flack(const Store& st, const ParsonsEntries& q) {
  FlackFit f;
  double sw = 0, swc = 0, swo = 0, swcc = 0, swoo = 0, swco = 0;
  for (std::int32_t i = q.first; i < q.first + q.count; ++i) {
    if (!(st.A[i] <= 8.0e9f)) continue;
    const double w = 1.0 / (static_cast<double>(st.S[i]) * st.S[i]);
    const double qo = st.F[i], qc = st.A[i];
    ++f.n;
    sw += w;
    swc += w * qc;
    swo += w * qo;
    swcc += w * qc * qc;
    swoo += w * qo * qo;
    swco += w * qc * qo;
  }
  // Without calculated Friedel differences there is no slope to fit.
  if (f.n < 3 || !(swcc > 0.0)) return f;
  f.fitted = true;
  f.slope = swco / swcc;
  // Rounding can take the residual sum just below zero for a perfect fit.
  f.goof = std::sqrt(std::max(0.0, (swoo - swco * swco / swcc) / (f.n - 1)));
  const double denominator = std::sqrt(std::fabs((swoo * sw - swo * swo) * (sw * swcc - swc * swc)));
  f.cc = denominator > 0.0 ? 100.0 * (sw * swco - swo * swc) / denominator : 0.0;
  f.x = 0.5 - 0.5 * f.slope;
  f.su = 0.5 * f.goof / std::sqrt(swcc);
  return f;
}

}  // namespace tarvo
