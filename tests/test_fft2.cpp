// The two-dimensional FFT against a direct discrete Fourier transform summed
// in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "maps/fft2.hpp"

namespace {

using tarvo::fft2;

// D(kf, ks) = sum d(jf, js) exp(sign 2 pi i (jf kf / nf + js ks / ns)).
std::vector<std::complex<double>> direct(const std::vector<float>& d, int nf, int ns, int sign) {
  // The result is indexed kf + nf * ks, fast dimension first, which is the same layout the input
  // uses, so both arrays can be compared element for element.
  std::vector<std::complex<double>> out(static_cast<std::size_t>(nf) * ns);
  const double two_pi = 2 * std::acos(-1.0);
  for (int ks = 0; ks < ns; ++ks) {
    for (int kf = 0; kf < nf; ++kf) {
      std::complex<double> sum = 0;
      for (int js = 0; js < ns; ++js) {
        for (int jf = 0; jf < nf; ++jf) {
          // p counts complex elements, and d stores each one as a real and imaginary pair, so
          // element p sits at floats 2p and 2p+1.
          const std::size_t p = static_cast<std::size_t>(jf + nf * js);
          // The phase is summed in double. For nf = 4, jf = 1, kf = 1 and js = 0, it is sign * pi
          // / 2, a quarter turn.
          const double phase = sign * two_pi * (double(jf) * kf / nf + double(js) * ks / ns);
          sum += std::complex<double>(d[2 * p], d[2 * p + 1]) * std::polar(1.0, phase);
        }
      }
      out[static_cast<std::size_t>(kf + nf * ks)] = sum;
    }
  }
  return out;
}

std::vector<float> random_data(int nf, int ns, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // The vector holds nf * ns complex values as interleaved floats, each drawn from [-1, 1).
  std::vector<float> d(2 * static_cast<std::size_t>(nf) * ns);
  for (float& v : d) v = u(rng);
  return d;
}

TEST(Fft2, MatchesTheDirectTransform) {
  struct Case { int nf, ns; };
  const Case cases[] = {{2, 2}, {4, 2}, {2, 8}, {8, 8}, {16, 4}, {32, 16}, {64, 32}, {4, 64}};
  for (const Case& c : cases) {
    for (int sign : {+1, -1}) {
      SCOPED_TRACE(testing::Message() << c.nf << " x " << c.ns << " sign " << sign);
      // The seed depends on the size, so each case gets its own data but the same data on every
      // run. For 8 x 8 the seed is 8 * 131 + 8 = 1056.
      const std::vector<float> d = random_data(c.nf, c.ns, static_cast<unsigned>(c.nf * 131 + c.ns));
      std::vector<float> t = d;
      fft2(t, c.nf, c.ns, sign);
      const auto expected = direct(d, c.nf, c.ns, sign);
      // Single precision: errors grow with log n and the root of the count.
      const double tolerance = 2e-6 * std::sqrt(double(c.nf) * c.ns) * std::log2(double(c.nf) * c.ns) + 1e-5;
      double worst = 0;
      for (std::size_t p = 0; p < expected.size(); ++p) {
        worst = std::max(worst, std::abs(std::complex<double>(t[2 * p], t[2 * p + 1]) - expected[p]));
      }
      EXPECT_LT(worst, tolerance);
    }
  }
}

TEST(Fft2, ForwardThenBackwardMultipliesByTheSize) {
  struct Case { int nf, ns; };
  const Case cases[] = {{2, 2}, {8, 2}, {16, 32}, {64, 32}, {128, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nf << " x " << c.ns);
    const std::vector<float> d = random_data(c.nf, c.ns, 7);
    std::vector<float> t = d;
    fft2(t, c.nf, c.ns, +1);
    fft2(t, c.nf, c.ns, -1);
    const double n = double(c.nf) * c.ns;
    double worst = 0;
    for (std::size_t i = 0; i < d.size(); ++i) worst = std::max(worst, std::abs(t[i] / n - d[i]));
    EXPECT_LT(worst, 1e-5);
  }
}

TEST(Fft2, SingleElements) {
  // d(0,0) = 1 gives all ones; d(1,0) = 1 gives exp(2 pi i k / n_fast) on
  // every line of the slow dimension.
  const int nf = 8, ns = 4;
  std::vector<float> one(2 * nf * ns, 0.0f);
  one[0] = 1;
  fft2(one, nf, ns, +1);
  for (std::size_t p = 0; p < one.size() / 2; ++p) {
    EXPECT_NEAR(one[2 * p], 1.0, 1e-6);
    EXPECT_NEAR(one[2 * p + 1], 0.0, 1e-6);
  }
  std::vector<float> shifted(2 * nf * ns, 0.0f);
  // Float 2 is the real part of element 1, which is jf = 1, js = 0.
  shifted[2] = 1;
  fft2(shifted, nf, ns, +1);
  for (int m = 0; m < ns; ++m) {
    for (int k = 0; k < nf; ++k) {
      const std::size_t p = static_cast<std::size_t>(k + nf * m);
      // Since js = 0, the slow index m adds no phase, so every line of the slow dimension repeats
      // the same row.
      EXPECT_NEAR(shifted[2 * p], std::cos(2 * M_PI * k / nf), 1e-6);
      EXPECT_NEAR(shifted[2 * p + 1], std::sin(2 * M_PI * k / nf), 1e-6);
    }
  }
}

TEST(Fft2, RefusesSizesThatAreNotPowersOfTwo) {
  std::vector<float> d(2 * 6 * 4);
  EXPECT_THROW(fft2(d, 6, 4, 1), std::invalid_argument);
  // 8 x 4 complex values need 64 floats, but d holds only 48.
  EXPECT_THROW(fft2(d, 8, 4, 1), std::invalid_argument);  // more than the data holds
}

}  // namespace
