// Two-dimensional complex fast Fourier transform, in place.
#pragma once

#include <span>

namespace tarvo {

// Replaces data, n_fast x n_slow complex numbers stored as adjacent
// single-precision (real, imaginary) pairs with element (jf, js) at complex
// position jf + n_fast js, by
//   D(kf, ks) = sum d(jf, js) exp(sign 2 pi i (jf kf / n_fast + js ks / n_slow)).
// Not normalised: +1 followed by -1 multiplies the data by n_fast n_slow.
// Both sizes must be powers of two; data must hold 2 n_fast n_slow reals.
void fft2(std::span<float> data, int n_fast, int n_slow, int sign);

}  // namespace tarvo
