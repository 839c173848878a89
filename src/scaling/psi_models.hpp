// Empirical transmission models of the psi-scan absorption correction and the
// target its parameter search minimises.
//
// Two models of six parameters x[0..5] (x1..x6):
// - ellipsoid: x1..x6 are the coefficients of the quadratic form
//   Q(c) = x1 c1^2 + x2 c2^2 + x3 c3^2 + x4 c2 c3 + x5 c1 c3 + x6 c1 c2 of a
//   beam's three cosines; the crystal is treated as a sphere whose mu times
//   diameter is z = Q(beam 1)^4 + Q(beam 2)^4, and T is the sphere's
//   transmission, interpolated linearly in sin^2(theta) between theta = 0
//   and 90 degrees;
// - lamina: an infinite plate, x1 its absorption times thickness, x4..x6 the
//   cosines of its normal with a*, b*, c*, and x2, x3 an additive term
//   0.1 x2 + x3 sin^2(theta) for what the plate leaves out.
//
// The six cosines u[0..5] are those of a reflection record: u1, u3, u5 one
// beam, u2, u4, u6 the other, each with a*, b*, c*, both pointing out of the
// crystal. Everything is single precision; T lies in [0.0001, 1].
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tarvo {

using PsiParams = std::array<float, 6>;
using Cosines = std::array<float, 6>;

// The least transmission either model gives; a model that would give less is
// held here.
inline constexpr float kTransmissionFloor = 0.0001f;

float xelps(const PsiParams& x, const Cosines& u, float s2);
float xlam(const PsiParams& x, const Cosines& u, float s2);

// The model's own state: param_count 6 the ellipsoid, 3 (or 1 in the first
// stage) the lamina; obs_count the used observations, also the weight of the
// ellipsoid's restraint on its mean size; restraint_target twice the
// estimated mean mu*r.
struct EmpiricalModel {
  int param_count = 6;
  std::int32_t entry_count = 0;
  std::int32_t obs_count = 0;
  float restraint_target = 1.0f;
};

// The work list of the fit. Entries e = 0..n-1 hold one selected reflection
// each; positions p = 0..n-1 are the entries sorted so that equivalents lie
// together. All vectors are 0-based.
struct PsiWorkList {
  // By entry.
  std::vector<std::int32_t> h, k, l;  // indices as read (original cell)
  std::vector<float> sigma;           // sigma(I) as read
  std::vector<float> ln_i;            // ln I
  std::vector<float> s2;              // sin^2(theta)
  std::array<std::vector<float>, 6> u;  // u[k][e]: cosine k+1 of entry e
  std::vector<float> resid;           // ln I - ln T, written by xfun for used entries
  // By position.
  std::vector<std::int32_t> order;  // entry at position p
  // 1 when p+1 belongs to the same group, -1 at the last member of a group
  // of two or more, 0 for a reflection without equivalent.
  std::vector<std::int8_t> mark;
  std::vector<std::int32_t> group_size;
  std::vector<std::int8_t> use;  // 1 used in the fit, 0 not

  std::int32_t size() const { return static_cast<std::int32_t>(order.size()); }
  void resize(std::int32_t n);
  Cosines cosines(std::int32_t e) const {
    return {u[0][e], u[1][e], u[2][e], u[3][e], u[4][e], u[5][e]};
  }
};

// The target of the fit: the scatter of ln(I/T) within the groups of
// equivalents over the used entries, and for the ellipsoid a restraint on
// its mean size. Writes resid of every used entry.
struct FitTarget {
  float sum = 0;
  float restraint = 0;
  float value() const { return sum + restraint; }
};
FitTarget xfun(const PsiParams& x, const EmpiricalModel& model, PsiWorkList& w);

}  // namespace tarvo
