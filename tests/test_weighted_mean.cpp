// The weighted mean and its three weightings, from sums worked by hand, and
// the order of its sums, which the merged files' bytes depend on.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/weighted_mean.hpp"

namespace tarvo {
namespace {

struct Value {
  double x, sigma;
};

TEST(WeightedMean, ThreeWeightings) {
  enum class Weighting { kMerge, kInverseVariance, kUnweighted };
  struct Case {
    const char* name;
    Weighting weighting;
    std::vector<Value> values;
    double sw, mean;
  };
  const Case cases[] = {
      // I/sigma 10 gives weight 10/10 = 1; I/sigma 1 is raised to 3, 3/10.
      {"merge, strong and weak", Weighting::kMerge, {{100, 10}, {10, 10}}, 1.3, 103.0 / 1.3},
      // A negative intensity also counts with weight 3/sigma.
      {"merge, negative", Weighting::kMerge, {{-4, 2}, {40, 2}}, 1.5 + 10.0, (-6.0 + 400.0) / 11.5},
      // 1/1 and 1/4: (1 + 4/4) / 1.25.
      {"inverse variance", Weighting::kInverseVariance, {{1, 1}, {4, 2}}, 1.25, 1.6},
      {"unweighted", Weighting::kUnweighted, {{1, 9}, {2, 0.5}, {4, 3}}, 3, 7.0 / 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WeightedMean m;
    for (const Value& v : c.values) {
      switch (c.weighting) {
        case Weighting::kMerge: m.add_merge_weighted(v.x, v.sigma); break;
        case Weighting::kInverseVariance: m.add_inverse_variance(v.x, v.sigma); break;
        case Weighting::kUnweighted: m.add_unweighted(v.x); break;
      }
    }
    EXPECT_NEAR(m.sw, c.sw, 1e-12);
    EXPECT_NEAR(m.mean(), c.mean, 1e-12);
  }
}

// The sums are the hand loop's, term for term and in the same order: the
// same bits, not merely a close value.
TEST(WeightedMean, SumsInTheOrderAdded) {
  const double x[] = {0.1, 0.7, 1e16, -1e16, 0.3};
  const double w[] = {0.3, 1.1, 2.0, 2.0, 0.9};
  WeightedMean m;
  double sw = 0, swx = 0;
  for (int i = 0; i < 5; ++i) {
    m.add(x[i], w[i]);
    sw += w[i];
    swx += w[i] * x[i];
  }
  EXPECT_EQ(m.sw, sw);
  EXPECT_EQ(m.swx, swx);
  EXPECT_EQ(m.mean(), swx / sw);
}

// Sums added from parts equal one mean of all the values when each part's
// sums are exact, as with small integers.
TEST(WeightedMean, SumsOfParts) {
  WeightedMean a, b, all;
  a.add(2, 1);
  a.add(4, 3);
  b.add(8, 4);
  for (const auto& [x, w] : {std::pair{2.0, 1.0}, {4.0, 3.0}, {8.0, 4.0}}) all.add(x, w);
  WeightedMean joined;
  joined.add_sums(a);
  joined.add_sums(b);
  EXPECT_EQ(joined.sw, 8.0);
  EXPECT_EQ(joined.swx, 46.0);
  EXPECT_EQ(joined.mean(), all.mean());
}

}  // namespace
}  // namespace tarvo
