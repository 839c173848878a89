#include "scaling/absorption_rescale.hpp"

#include <cmath>

#include "core/format.hpp"

namespace tarvo {

float absorption_scale_factor(const Store& st, std::int32_t first, std::int32_t last) {
  float largest = 0.0f;
  for (std::int32_t i = first; i <= last; ++i) {
    const float f = std::fabs(st.F[i]);
    largest = f > largest ? f : largest;
  }
  // An infinite value could never be brought down; the corrections store
  // finite ones only, so this only bounds the loop.
  if (!std::isfinite(largest)) return 1.0f;
  float factor = 1.0f;
  while (std::fabs(factor * largest) >= kLargestCorrected && factor > 0.0f) factor *= 0.1f;
  return factor > 0.0f ? factor : 1.0f;
}

float rescale_corrected_records(Store& st, std::int32_t first, std::int32_t last) {
  const float factor = absorption_scale_factor(st, first, last);
  if (!rescale_applied(factor)) return 1.0f;
  for (std::int32_t i = first; i <= last; ++i) {
    st.F[i] *= factor;
    st.S[i] *= factor;
  }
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
