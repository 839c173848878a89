// A weighted mean and its sums, with the program's three weightings as its
// three ways of adding: merge_weight (signal to noise, at least 3, over
// sigma) for the merged intensities, 1/sigma^2 for the correlation tables and
// the sigma scatter, and every value alike for the plain means. The sums are
// kept in double and added in the order the values come, so a mean comes out
// the same however a loop is written around it.
#pragma once

#include "core/equivalents.hpp"

namespace tarvo {

struct WeightedMean {
  double sw = 0;   // sum of the weights
  double swx = 0;  // sum of weight times value

  void add(double x, double w) {
    sw += w;
    swx += w * x;
  }
  void add_merge_weighted(double intensity, double sigma) { add(intensity, merge_weight(intensity, sigma)); }
  void add_inverse_variance(double x, double sigma) { add(x, 1.0 / (sigma * sigma)); }
  // Weight 1: sw counts the values exactly (up to 2^53 of them).
  void add_unweighted(double x) { add(x, 1.0); }
  // The sums of another mean, as if its values had been added here.
  void add_sums(const WeightedMean& other) {
    sw += other.sw;
    swx += other.swx;
  }

  double mean() const { return swx / sw; }
};

}  // namespace tarvo
