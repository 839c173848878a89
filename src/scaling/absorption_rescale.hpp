// What both absorption corrections do around their own models: keep the
// transmission factor usable, bring the corrected dataset onto a reasonable
// scale, and record in p3 what was applied for the CIF items.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/records.hpp"

namespace tarvo {

// Absorption types of p3.absorption_type.
inline constexpr int kAbsorptionNone = 0;
inline constexpr int kAbsorptionFaceIndexed = 1;
inline constexpr int kAbsorptionLamina = 3;
inline constexpr int kAbsorptionEllipsoid = 6;

// The smallest transmission factor a correction divides by: a factor that
// is smaller, zero or not a number (a beam grazing a face, a model fitted
// to nonsense) is taken as this.
inline constexpr float kMinTransmission = 1.0e-4f;
inline float floored_transmission(float t) { return t >= kMinTransmission ? t : kMinTransmission; }

// Corrected intensities stay below this in magnitude.
inline constexpr float kLargestCorrected = 9999.99f;

// The largest power of ten, at most 1, that brings every |F| of a corrected
// dataset below 9999.99 (sigma is not looked at): 1, 0.1, 0.01, ... as
// repeated single-precision multiplications by 0.1 make it.
float absorption_scale_factor(std::span<const float> intensities);

// Applies that factor to the intensities and sigmas of the corrected dataset
// (the records its DatasetAppender has added) when it is 0.9 or less, and
// returns it (1 when nothing was changed).
float rescale_corrected_records(std::span<float> intensities, std::span<float> sigmas);

// True when the factor was applied and the console says so.
inline bool rescale_applied(float factor) { return factor <= 0.9f; }

// The console text of an applied factor: colour_text, CR, LF,
// " ** Data multiplied by", the factor as F7.4, "  to bring onto reasonable
// scale **". A caller that ends the line adds its own line feed.
std::string rescale_message(const Disp& disp, float factor);

// Running range of the transmission factors of one correction run.
struct TransmissionRange {
  float min = 1.0f, max = 0.0f;
  void add(float t) {
    min = t < min ? t : min;
    max = t > max ? t : max;
  }
};

// Records a finished correction run in p3: its type and transmission range.
// A run that corrected nothing leaves p3 as it was, so that the CIF items
// never describe a correction of no reflection.
void record_absorption_run(P3& p3, int type, std::int32_t corrected, const TransmissionRange& range);

}  // namespace tarvo
