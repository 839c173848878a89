/*
 * Scales the corrected intensities and sigmas by the power of ten that keeps every |F| below
 * kLargestCorrected, builds the console notice for that factor, and stores a finished run's type
 * and transmission range in p3.
 */
#include "scaling/absorption_rescale.hpp"

#include <cmath>

#include "core/format.hpp"

namespace tarvo {

float absorption_scale_factor(std::span<const float> intensities) {
  float largest = 0.0f;
  for (const float value : intensities) {
    const float f = std::fabs(value);
    largest = f > largest ? f : largest;
  }
  // An infinite value could never be brought down; the corrections store
  // finite ones only, so this only bounds the loop.
  if (!std::isfinite(largest)) return 1.0f;
  float factor = 1.0f;
  while (std::fabs(factor * largest) >= kLargestCorrected && factor > 0.0f) factor *= 0.1f;
  return factor > 0.0f ? factor : 1.0f;
}

float rescale_corrected_records(std::span<float> intensities, std::span<float> sigmas) {
  const float factor = absorption_scale_factor(intensities);
  if (!rescale_applied(factor)) return 1.0f;
  for (float& f : intensities) f *= factor;
  for (float& s : sigmas) s *= factor;
  return factor;
}

std::string rescale_message(const Disp& disp, float factor) {
  return disp.colour_text + disp.cr + disp.lf + " ** Data multiplied by" + fmt_f(factor, 7, 4) +
         "  to bring onto reasonable scale **";
}

void record_absorption_run(P3& p3, int type, std::int32_t corrected, const TransmissionRange& range) {
  if (corrected <= 0) return;
  p3.absorption_type = type;
  p3.transmission_min = range.min;
  p3.transmission_max = range.max;
}

}  // namespace tarvo
