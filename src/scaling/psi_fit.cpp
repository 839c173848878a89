/*
 * Works on a psi-scan work list whose entries are reached through order and grouped by
 * for_each_fit_group. Use flags choose which entries count. R(int) is worked out per group from
 * weighted means, either of observed intensities or of intensities rebuilt from the residuals, and
 * the fitted parameters are judged afterwards. The lamina model keeps a plane normal in parameters
 * 3 to 5, each component scaled by a diagonal metric term.
 */
#include "scaling/psi_fit.hpp"

#include <algorithm>
#include <cmath>

#include "core/weighted_mean.hpp"

namespace tarvo {

float lamina_normal_length(const PsiMetric& m, const double hkl[3]) {
  const double h = hkl[0], k = hkl[1], l = hkl[2];
  // Quadratic form of the indices over the metric coefficients, with each cross term taken once.
  return static_cast<float>(h * (m.g11 * h + m.g12 * k + m.g13 * l) + k * (m.g22 * k + m.g23 * l) + m.g33 * l * l);
}

PsiParams lamina_normal(const PsiMetric& m, const double hkl[3]) {
  const float q = lamina_normal_length(m, hkl);
  PsiParams x{};
  // With hkl = (0, 0, 1), q = g33, so x[5] = 1 and x[3] = x[4] = 0. Parameters 0 to 2 stay zero.
  x[3] = static_cast<float>(hkl[0]) * std::sqrt(m.g11 / q);
  x[4] = static_cast<float>(hkl[1]) * std::sqrt(m.g22 / q);
  x[5] = static_cast<float>(hkl[2]) * std::sqrt(m.g33 / q);
  return x;
}

std::int32_t set_use_flags(PsiWorkList& w) {
  std::int32_t used = 0;
  for (std::int32_t p = 0; p < w.size(); ++p) {
    w.use[p] = w.mark[p] != 0 ? 1 : 0;
    used += w.use[p];
  }
  return used;
}

std::int32_t suppress_grazing(PsiWorkList& w, const PsiParams& x, float s_min) {
  std::int32_t count = 0;
  for (std::int32_t p = 0; p < w.size(); ++p) {
    if (w.mark[p] == 0) continue;
    const std::int32_t e = w.order[p];
    const float ca = w.u[0][e] * x[3] + w.u[2][e] * x[4] + w.u[4][e] * x[5];
    const float cb = w.u[1][e] * x[3] + w.u[3][e] * x[4] + w.u[5][e] * x[5];
    // Either beam too close to the plate drops the entry; only entries that were in use are
    // counted.
    if (std::fabs(ca) < s_min || std::fabs(cb) <= s_min) {
      if (w.use[p]) ++count;
      w.use[p] = 0;
    }
  }
  return count;
}

bool has_fit_group(const PsiWorkList& w) {
  bool any = false;
  for_each_fit_group(w, [&](std::int32_t, std::int32_t) { any = true; });
  return any;
}

namespace {

// sum |I - Im| and sum I over one group, I and sigma of each used member
// given by `value`.
template <typename V>
void add_group(const PsiWorkList& w, std::int32_t first, std::int32_t last, V value, double& num, double& den) {
  WeightedMean group;
  for (std::int32_t q = first; q <= last; ++q) {
    if (!w.use[q]) continue;
    float i, sigma;
    value(w.order[q], i, sigma);
    group.add_merge_weighted(i, sigma);
  }
  // A group with no weight gets mean 0.
  const double mean = group.sw > 0 ? group.mean() : 0;
  for (std::int32_t q = first; q <= last; ++q) {
    if (!w.use[q]) continue;
    float i, sigma;
    value(w.order[q], i, sigma);
    num += std::fabs(i - mean);
    den += i;
  }
}

}  // namespace

double r_int_before(const PsiWorkList& w) {
  double num = 0, den = 0;
  for_each_fit_group(w, [&](std::int32_t first, std::int32_t last) {
    add_group(w, first, last, [&](std::int32_t e, float& i, float& sigma) {
      // Before the fit: the observed intensity, stored as its logarithm.
      i = std::exp(w.ln_i[e]);
      sigma = w.sigma[e];
    }, num, den);
  });
  return den > 0 ? num / den : 0;
}

PsiFitResults fit_results(const PsiWorkList& w) {
  PsiFitResults r;
  double num = 0, den = 0;
  for_each_fit_group(w, [&](std::int32_t first, std::int32_t last) {
    add_group(w, first, last, [&](std::int32_t e, float& i, float& sigma) {
      const float obs = std::exp(w.ln_i[e]);
      // After the fit the intensity is exp(resid); sigma is scaled by the same ratio to the
      // observed value.
      i = std::exp(w.resid[e]);
      sigma = w.sigma[e] * i / obs;
    }, num, den);
    for (std::int32_t q = first; q <= last; ++q) {
      if (!w.use[q]) continue;
      const std::int32_t e = w.order[q];
      // Transmission is observed over corrected intensity.
      const float t = std::exp(w.ln_i[e]) / std::exp(w.resid[e]);
      r.t_max = std::max(r.t_max, t);
      r.t_min = std::min(r.t_min, t);
      ++r.members;
      // T comes back through two exponentials: allow for their rounding.
      if (t <= 1.001f * kTransmissionFloor) ++r.at_floor;
    }
  });
  r.r_int = den > 0 ? num / den : 0;
  return r;
}

bool positive_definite_form(const PsiParams& x) {
  const double a = x[0], b = x[1], c = x[2];
  const double bc = 0.5 * x[3], ac = 0.5 * x[4], ab = 0.5 * x[5];
  const double minor2 = a * b - ab * ab;
  // Determinant of the symmetric matrix with diagonal a, b, c and halved cross terms; all three
  // leading minors positive means positive definite.
  const double det = a * (b * c - bc * bc) - ab * (ab * c - bc * ac) + ac * (ab * bc - b * ac);
  return a > 0 && minor2 > 0 && det > 0;
}

PsiFitDoubts judge_fit(double r_int_before, const PsiFitResults& after, const PsiParams& x, int param_count) {
  PsiFitDoubts d;
  // Written as a negation, so a NaN R(int) also counts as not lowered.
  d.r_int_not_lowered = !(after.r_int < r_int_before);
  d.not_an_ellipsoid = param_count == 6 && !positive_definite_form(x);
  d.many_at_floor = after.at_floor > kFloorShare * after.members;
  return d;
}

std::array<int, 3> lamina_hint(const PsiParams& x) {
  // t is 1.1 times the smallest diagonal term, and each index is t over its term, truncated: x =
  // (0.5, 2, 5) gives t = 0.55 and (1, 0, 0).
  const float t = 1.1f * std::max(0.0001f, std::min({x[0], x[1], x[2]}));
  return {static_cast<int>(t / std::max(x[0], 0.0001f)), static_cast<int>(t / std::max(x[1], 0.0001f)),
          static_cast<int>(t / std::max(x[2], 0.0001f))};
}

}  // namespace tarvo
