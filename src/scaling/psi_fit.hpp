// The numbers around the psi-scan fit: start values of the lamina, the use
// flags, the merging R(int) of the work list before and after the correction,
// and the hint that a lamina would suit an ellipsoid that transmits all.
#pragma once

#include <array>
#include <cstdint>

#include "scaling/psi_models.hpp"
#include "scaling/psi_selection.hpp"

namespace tarvo {

// sin^2(theta) of the plate indices (h, k, l), which need not be whole.
float lamina_normal_length(const PsiMetric& m, const double hkl[3]);
// x4..x6 (in [3..5]): the cosines of the reciprocal vector (h k l) with a*,
// b*, c*, x4 = h sqrt(g11/Q) and so on.
PsiParams lamina_normal(const PsiMetric& m, const double hkl[3]);

// Use flag 1 for every member of a group of two or more; returns their count.
std::int32_t set_use_flags(PsiWorkList& w);
// Lamina: members whose beams graze the plate (sine below s_min) are not
// used; returns how many were switched off.
std::int32_t suppress_grazing(PsiWorkList& w, const PsiParams& x, float s_min);
// True when some group keeps two used members.
bool has_fit_group(const PsiWorkList& w);

// Merging R(int) = sum |I - Im| / sum I over the groups with two or more used
// members, Im the mean weighted by max(I/sigma, 3)/sigma.
double r_int_before(const PsiWorkList& w);

struct PsiFitResults {
  double r_int = 0;       // of the corrected intensities I' = exp(resid)
  float t_max = 0;        // largest and smallest T = I/I' over the same members
  float t_min = 9.0e10f;
};
// After xfun at the final parameters (resid filled).
PsiFitResults fit_results(const PsiWorkList& w);

// Plate indices suggested by an ellipsoid: t = 1.1 max(0.0001, min(x1, x2,
// x3)) divided by each of x1, x2, x3, truncated.
std::array<int, 3> lamina_hint(const PsiParams& x);

// Calls f(first, last) for the positions of each group with two or more used
// members (positions first..last inclusive).
template <typename F>
void for_each_fit_group(const PsiWorkList& w, F f) {
  const std::int32_t n = w.size();
  std::int32_t first = 0;
  for (std::int32_t p = 0; p < n; ++p) {
    if (w.mark[p] >= 0 && p + 1 < n) continue;
    int used = 0;
    for (std::int32_t q = first; q <= p; ++q) used += w.use[q] ? 1 : 0;
    if (used >= 2) f(first, p);
    first = p + 1;
  }
}

}  // namespace tarvo
