// The anisotropic scale models of the Laue classes and their fit to
// normalised intensities: the target (mean squared difference between the
// normalised intensities and the model) and a derivative-free simplex search
// that walks from the worst vertex through the centroid of the others.
#pragma once

#include <array>
#include <cstdint>

namespace tarvo {

// The quadratic forms in the unique indices, by number:
//   1  u1 h^2 + u2 k^2 + u3 l^2 + u4 kl + u5 hl + u6 hk   (-1)
//   2  u1 h^2 + u2 k^2 + u3 l^2 + u4 hl                   (2/m, b unique)
//   3  u1 h^2 + u2 k^2 + u3 l^2                           (mmm)
//   4  u1 (h^2 + k^2) + u2 l^2                            (tetragonal)
//   5  u1 (h^2 + hk + k^2) + u2 l^2                       (trigonal and hexagonal, hexagonal axes)
//   6  u1 (h^2 + k^2 + l^2) + u2 (kl + hl + hk)           (rhombohedral axes)
// Form 0: no anisotropic model (cubic classes).
int anisotropic_form(int laue_class);
// Number of parameters of a form (6, 4, 3, 2, 2, 2).
int form_parameters(int form);
// The six coefficients of h^2, k^2, l^2, kl, hl, hk that the parameters give.
std::array<double, 6> form_coefficients(int form, const std::array<float, 7>& u);

// Q of the form at (h, k, l), in single precision as the fit evaluates it.
float form_value(int form, const float* u, float h, float k, float l);

// The merged reflections a fit runs over: positions first..last of the
// arrays (indices, 1/d^2 in a, normalised intensity in y).
struct FitData {
  const std::int32_t* h = nullptr;
  const std::int32_t* k = nullptr;
  const std::int32_t* l = nullptr;
  const float* a = nullptr;
  const float* y = nullptr;
  std::int64_t first = 1, last = 0;
};

// The target of the parameters p[0..n-1]: the mean over the data of
// (y - model)^2, model exp(-Q) for letter 'H' or (1/d^2)/Q for 'S'. Each
// term in single precision, the sum in double. Not finite when a model value
// is not (Q = 0 for S); NaN without data.
float funval(int form, const float* p, const FitData& data, char letter);

// One run of the simplex search from the start point p[0..n-1]. On return
// p[0..n-1] is the centroid of the last cycle and p[v-1] (v = n + 1) its
// target value.
void simlop(int form, int v, std::array<float, 7>& p, const FitData& data, char letter);

}  // namespace tarvo
