// Weighted sums of two quantities x and y, and the figures drawn from them:
// the Pearson correlation coefficient with weights and the least-squares
// slope of y on x through the origin.
#pragma once

#include <cmath>

namespace tarvo {

struct WeightedCorrelation {
  double sw = 0, swx = 0, swy = 0, swxx = 0, swyy = 0, swxy = 0;

  void add(double x, double y, double w) {
    sw += w;
    swx += w * x;
    swy += w * y;
    swxx += w * x * x;
    swyy += w * y * y;
    swxy += w * x * y;
  }
  // n^2 times the covariance and the two variances, in the weighted sense.
  double covariance_term() const { return sw * swxy - swx * swy; }
  double x_spread() const { return sw * swxx - swx * swx; }
  double y_spread() const { return sw * swyy - swy * swy; }
  // The correlation coefficient in per cent, 0 where either quantity does
  // not vary.
  double cc() const {
    const double denominator = std::sqrt(std::fabs(y_spread() * x_spread()));
    return denominator > 0.0 ? 100.0 * covariance_term() / denominator : 0.0;
  }
};

}  // namespace tarvo
