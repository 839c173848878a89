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
  std::int32_t members = 0;   // the used members of those groups
  std::int32_t at_floor = 0;  // of them, those whose T is held at kTransmissionFloor
};
// After xfun at the final parameters (resid filled).
PsiFitResults fit_results(const PsiWorkList& w);

// True when the ellipsoid's quadratic form x1 c1^2 + ... + x6 c1 c2 is
// positive for every beam: the cosines with a*, b*, c* are an invertible
// linear image of the beam's direction, so this holds exactly when the
// symmetric matrix [[x1, x6/2, x5/2], [x6/2, x2, x4/2], [x5/2, x4/2, x3]] is
// positive definite (Sylvester's criterion: its leading minors positive).
bool positive_definite_form(const PsiParams& x);

// What speaks against applying a fitted correction.
struct PsiFitDoubts {
  bool r_int_not_lowered = false;  // R(int) after is not below R(int) before
  bool not_an_ellipsoid = false;   // ellipsoid whose form is not positive definite
  bool many_at_floor = false;      // more than kFloorShare of the members held at the floor
  bool any() const { return r_int_not_lowered || not_an_ellipsoid || many_at_floor; }
};
// A transmission of kTransmissionFloor would take a sphere with mu times its
// diameter near 40; no reflection strong enough for the fit comes through
// such a crystal, so each member held there is one that the model has cut
// off rather than fitted. A few can be odd beams at the model's edge; one in
// a hundred means the fit is buying its lower scatter by writing reflections
// off, and every corrected intensity of those is wrong by an unknown factor.
inline constexpr double kFloorShare = 0.01;
PsiFitDoubts judge_fit(double r_int_before, const PsiFitResults& after, const PsiParams& x, int param_count);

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
