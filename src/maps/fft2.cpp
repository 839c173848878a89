// Radix-2 decimation in time (Cooley & Tukey 1965), first along every line of
// the fast dimension, then along the slow one. The slow transform moves whole
// lines at once, so that its memory accesses run along the fast dimension.
#include "maps/fft2.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarvo {

namespace {

bool power_of_two(int n) { return n >= 1 && (n & (n - 1)) == 0; }

// Position p with its log2(n) bits reversed.
int reversed(int p, int n) {
  int q = 0;
  for (int bit = n >> 1; bit > 0; bit >>= 1, p >>= 1) q = (q << 1) | (p & 1);
  return q;
}

// The twiddle factor walks round the circle by the recurrence
// w' = w + w (cos theta - 1) + i w sin theta, with cos theta - 1 written as
// -2 sin^2(theta/2) so that small angles keep their precision.
struct Twiddle {
  float c, d;
  Twiddle(int sign, int m) {
    const float theta = static_cast<float>(sign) * 6.2831855f / static_cast<float>(2 * m);
    const float half = std::sin(0.5f * theta);
    c = -2.0f * half * half;
    d = std::sin(theta);
  }
  void advance(float& wr, float& wi) const {
    const float r = wr * c - wi * d + wr;
    wi = wi * c + wr * d + wi;
    wr = r;
  }
};

// Transforms `count` interleaved lines of length n at once: element p of line
// q sits at complex position p * stride + q (stride >= count).
void transform_lines(float* data, int n, std::size_t stride, std::size_t count, int sign) {
  for (int p = 0; p < n; ++p) {
    const int q = reversed(p, n);
    if (p >= q) continue;
    float* a = data + 2 * stride * static_cast<std::size_t>(p);
    float* b = data + 2 * stride * static_cast<std::size_t>(q);
    for (std::size_t j = 0; j < 2 * count; ++j) std::swap(a[j], b[j]);
  }
  for (int m = 1; m < n; m *= 2) {
    const Twiddle step(sign, m);
    float wr = 1.0f, wi = 0.0f;
    for (int t = 0; t < m; ++t) {
      for (int b = 0; b < n; b += 2 * m) {
        float* x = data + 2 * stride * static_cast<std::size_t>(b + t);
        float* y = data + 2 * stride * static_cast<std::size_t>(b + t + m);
        for (std::size_t j = 0; j < count; ++j) {
          const float yr = y[2 * j], yi = y[2 * j + 1];
          const float vr = wr * yr - wi * yi;
          const float vi = wr * yi + wi * yr;
          y[2 * j] = x[2 * j] - vr;
          y[2 * j + 1] = x[2 * j + 1] - vi;
          x[2 * j] += vr;
          x[2 * j + 1] += vi;
        }
      }
      step.advance(wr, wi);
    }
  }
}

}  // namespace

void fft2(std::span<float> data, int n_fast, int n_slow, int sign) {
  if (!power_of_two(n_fast) || !power_of_two(n_slow) ||
      data.size() < 2 * static_cast<std::size_t>(n_fast) * static_cast<std::size_t>(n_slow)) {
    throw std::invalid_argument("fft2: sizes " + std::to_string(n_fast) + " x " + std::to_string(n_slow) +
                                " are not powers of two or exceed the data");
  }
  for (int js = 0; js < n_slow; ++js) {
    transform_lines(data.data() + 2 * static_cast<std::size_t>(n_fast) * js, n_fast, 1, 1, sign);
  }
  transform_lines(data.data(), n_slow, static_cast<std::size_t>(n_fast), static_cast<std::size_t>(n_fast), sign);
}

}  // namespace tarvo
