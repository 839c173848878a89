// The common end of both absorption corrections: the power of ten that
// brings a corrected dataset below 9999.99, its message, the floor of the
// transmission factor, and what p3 keeps of a run.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "scaling/absorption_rescale.hpp"

namespace tarvo {
namespace {

TEST(AbsorptionRescale, PowerOfTenBelowTheLimit) {
  struct Case {
    const char* what;
    std::vector<float> f;
    float factor;  // by hand: the largest power of ten <= 1 with max |f| x factor < 9999.99
  };
  const Case cases[] = {
      {"all below", {10.0f, -9999.98f, 500.0f}, 1.0f},
      {"exactly the limit", {9999.99f}, 0.1f},
      {"25000", {25000.0f, 3.0f}, 0.1f},
      {"negative decides", {100.0f, -25000.0f}, 0.1f},
      {"just below 99999.9", {99999.8f}, 0.1f},
      {"two steps", {100000.0f}, 0.01f},
      {"huge", {3.0e12f}, 1.0e-9f},
      {"no records", {}, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The dataset before the corrected one must not be looked at or changed:
    // its record ends the arrays' first element, outside the spans.
    std::vector<float> f = {1.0e30f};
    f.insert(f.end(), c.f.begin(), c.f.end());
    std::vector<float> sigma(f.size(), 2.0f);
    const std::size_t n = c.f.size();
    const float factor = rescale_corrected_records(std::span<float>(f).subspan(1), std::span<float>(sigma).subspan(1));
    EXPECT_NEAR(factor, c.factor, c.factor * 1e-5f);
    EXPECT_EQ(rescale_applied(factor), c.factor < 0.95f);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_LT(std::fabs(f[i + 1]), 9999.99f);
      EXPECT_NEAR(f[i + 1], c.f[i] * c.factor, std::fabs(c.f[i] * c.factor) * 1e-5f);
      EXPECT_NEAR(sigma[i + 1], 2.0f * c.factor, 2.0f * c.factor * 1e-5f);
    }
    EXPECT_EQ(f[0], 1.0e30f);
    EXPECT_EQ(sigma[0], 2.0f);
  }
}

TEST(AbsorptionRescale, MessageAndFloor) {
  Disp d;
  d.colour_text = "<t>";
  EXPECT_EQ(rescale_message(d, 0.1f), "<t>\r\n ** Data multiplied by 0.1000  to bring onto reasonable scale **");
  EXPECT_EQ(rescale_message(d, 0.001f), "<t>\r\n ** Data multiplied by 0.0010  to bring onto reasonable scale **");

  struct Case {
    float t, floored;
  };
  const Case cases[] = {{0.5f, 0.5f},     {1.0e-4f, 1.0e-4f}, {5.0e-5f, 1.0e-4f}, {0.0f, 1.0e-4f},
                        {-0.2f, 1.0e-4f}, {std::numeric_limits<float>::quiet_NaN(), 1.0e-4f}};
  for (const Case& c : cases) EXPECT_EQ(floored_transmission(c.t), c.floored) << c.t;
}

TEST(AbsorptionRescale, RunRecordedOnlyWhenSomethingWasCorrected) {
  P3 p3;
  p3.absorption_type = kAbsorptionEllipsoid;
  p3.transmission_min = 0.4f;
  p3.transmission_max = 0.9f;
  TransmissionRange none;
  record_absorption_run(p3, kAbsorptionFaceIndexed, 0, none);
  EXPECT_EQ(p3.absorption_type, kAbsorptionEllipsoid);
  EXPECT_EQ(p3.transmission_min, 0.4f);
  EXPECT_EQ(p3.transmission_max, 0.9f);

  TransmissionRange range;
  for (float t : {0.7f, 0.3f, 0.5f}) range.add(t);
  record_absorption_run(p3, kAbsorptionFaceIndexed, 3, range);
  EXPECT_EQ(p3.absorption_type, kAbsorptionFaceIndexed);
  EXPECT_EQ(p3.transmission_min, 0.3f);
  EXPECT_EQ(p3.transmission_max, 0.7f);
}

}  // namespace
}  // namespace tarvo
