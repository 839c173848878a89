#include "scaling/psi_models.hpp"

#include <algorithm>
#include <cmath>

namespace tarvo {

namespace {

float clamp_t(float t) { return std::min(1.0f, std::max(kTransmissionFloor, t)); }

float form(const PsiParams& x, float c1, float c2, float c3) {
  return x[0] * c1 * c1 + x[1] * c2 * c2 + x[2] * c3 * c3 + x[3] * c2 * c3 + x[4] * c1 * c3 + x[5] * c1 * c2;
}

// Below this mu*D the closed forms lose every digit to cancellation in single
// precision (6/z^3 against e^-z 6/z^3), so the sphere's transmissions are
// summed from their power series instead, which agree with the closed forms
// to single precision at the switch.
constexpr float kSeriesBelow = 1.0f;

// Sphere of mu*D = z, theta = 0: (3/z^3) integral_0^z t^2 e^-t dt
// = 3 sum_n (-z)^n / (n! (n + 3)).
float sphere_t0_series(float z) {
  float term = 1.0f, sum = 0.0f;
  for (int n = 0; n < 12; ++n) {
    sum += term / static_cast<float>(n + 3);
    term *= -z / static_cast<float>(n + 1);
  }
  return 3.0f * sum;
}

// theta = 90: (3/(2 z^3)) integral_0^z t (1 - e^-2t) dt
// = (3/2) sum_{n>=1} -(-2z)^n / (n! (n + 2) z).
float sphere_t90_series(float z) {
  float term = 2.0f, sum = 0.0f;  // (2z)^n / n! / z, from n = 1
  for (int n = 1; n < 18; ++n) {
    sum += (n % 2 == 1 ? 1.0f : -1.0f) * term / static_cast<float>(n + 2);
    term *= 2.0f * z / static_cast<float>(n + 1);
  }
  return 1.5f * sum;
}

}  // namespace

void PsiWorkList::resize(std::int32_t n) {
  for (auto* v : {&h, &k, &l, &order, &group_size}) v->assign(n, 0);
  for (auto* v : {&sigma, &ln_i, &s2, &resid}) v->assign(n, 0.0f);
  for (auto& c : u) c.assign(n, 0.0f);
  mark.assign(n, 0);
  use.assign(n, 0);
}

float xelps(const PsiParams& x, const Cosines& u, float s2) {
  const float qa = std::max(0.0f, form(x, u[0], u[2], u[4]));
  const float qb = std::max(0.0f, form(x, u[1], u[3], u[5]));
  const float qa2 = qa * qa, qb2 = qb * qb;
  const float z = qa2 * qa2 + qb2 * qb2;
  if (z < 0.0001f) return 1.0f;
  float t0, t90;
  if (z < kSeriesBelow) {
    t0 = sphere_t0_series(z);
    t90 = sphere_t90_series(z);
  } else {
    const float g = 2.0f / z;
    const float a0 = 0.75f * g * g - std::exp(-z) * (1.5f * g + 1.5f + 0.75f * g * g);
    const float a90 = 0.375f - 0.046875f * g * g + std::exp(-2.0f * z) * (0.1875f * g + 0.046875f * g * g);
    t0 = g * a0;
    t90 = g * a90;
  }
  return clamp_t((1.0f - s2) * t0 + s2 * t90);
}

float xlam(const PsiParams& x, const Cosines& u, float s2) {
  const float ca = x[3] * u[0] + x[4] * u[2] + x[5] * u[4];
  const float cb = x[3] * u[1] + x[4] * u[3] + x[5] * u[5];
  const float ta = x[0] / std::max(std::fabs(ca), 1.0e-8f);
  float tb = std::fabs(x[0] / std::max(std::fabs(cb), 1.0e-8f));
  if (ca * cb < 0) tb = -tb;  // the plate lies between the two beams
  const float s = ta + tb;
  // R: the plate's own transmission, (1 - e^-s)/s with both beams on one
  // side, (e^tb - e^-ta)/s with the plate between them.
  float r;
  if (std::fabs(s) < 0.0001f) {
    r = 1.0f - 0.5f * s;
    if (tb <= 0.0f) r *= std::exp(std::max(-12.0f, tb));
  } else if (tb < -13.0f) {
    r = -std::exp(-ta) / s;  // e^tb is negligible
  } else {
    r = 1.0f / s;
    if (s < 12.0f) r *= 1.0f - std::exp(-s);
    if (tb <= 0.0f) r *= std::exp(std::max(-12.0f, tb));
  }
  return clamp_t(r + (0.1f * x[1] + x[2] * s2) * (1.0f - r));
}

FitTarget xfun(const PsiParams& x, const EmpiricalModel& model, PsiWorkList& w) {
  FitTarget t;
  if (model.param_count == 6) {
    const float mean = (x[0] + x[1] + x[2]) / 3.0f;
    const float d = mean * mean * mean * mean - model.restraint_target;
    t.restraint = static_cast<float>(model.obs_count) * d * d;
  }
  const bool ellipsoid = model.param_count == 6;
  const std::int32_t n = std::min(model.entry_count, w.size());
  std::int32_t first = 0;
  for (std::int32_t p = 0; p < n; ++p) {
    if (w.mark[p] >= 0 && p + 1 < n) continue;
    // Positions first..p form one group (unmarked singles before it join it
    // but carry no use flag).
    int count = 0;
    float rsum = 0;
    for (std::int32_t q = first; q <= p; ++q) {
      if (!w.use[q]) continue;
      const std::int32_t e = w.order[q];
      const Cosines c = w.cosines(e);
      const float tr = ellipsoid ? xelps(x, c, w.s2[e]) : xlam(x, c, w.s2[e]);
      const float r = w.ln_i[e] - std::log(tr);
      w.resid[e] = r;
      ++count;
      rsum += r;
    }
    if (count >= 2) {
      const float rm = rsum / static_cast<float>(count);
      for (std::int32_t q = first; q <= p; ++q) {
        if (!w.use[q]) continue;
        const float d = w.resid[w.order[q]] - rm;
        t.sum += d * d;
      }
    }
    first = p + 1;
  }
  return t;
}

}  // namespace tarvo
