// The parts of the face-indexed absorption correction that ask nothing: the
// direction-cosine test of a record, transmission factors of many records
// at once, the corrected copy's record and names.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/cosine_records.hpp"
#include "scaling/crystal_polyhedron.hpp"

namespace tarvo {

enum class CosineVerdict {
  kGood,
  kBadCosines,        // sin^2(theta) from a beam's cosines differs from the indices' by more than the tolerance
  kSinThetaAboveOne,  // the indices lie beyond the resolution limit of the wavelength
  kZeroCosines,       // a beam without direction (sum of its squared cosines 0.01 or less)
};

struct CosineCheck {
  CosineVerdict verdict = CosineVerdict::kGood;
  double error = 0;      // the larger of the two beams' errors in sin^2(theta)
  double sin_theta = 0;  // from the indices
};

// The tests in their order: bad cosines before sin(theta) > 1 before zero
// cosines. For each beam the error is |(lambda/2)(h a* u_a + k b* u_b +
// l c* u_c) - sin^2(theta)|, both beams pointing out of the crystal.
CosineCheck check_cosines(const CrystalMetric& metric, const CosineRecord& r, double tolerance);

// T of each set of six cosines: with `threads` 1 or less on this thread, else
// on all the worker threads. Every T is worked out alone, so the results do
// not depend on the number of threads.
void transmissions(const CrystalModel& model, std::span<const std::array<float, 6>> u, std::span<float> t,
                   int threads);

// Threads to work out the transmission factors with: the worker threads.
int transmission_threads();

// Copy values beyond this in magnitude make the copy start again with a ten
// times smaller factor; from kCopyWhole on they are written without decimals.
inline constexpr double kCopyLargest = 99999.99;
inline constexpr double kCopyWhole = 9999.99;

// The larger magnitude of a corrected intensity and its sigma: what decides
// whether the copy's columns hold them.
inline double copy_magnitude(double i, double sigma) { return std::max(std::fabs(i), std::fabs(sigma)); }

// Appends the copy of an input line (control characters already blanks, at
// most 256 characters) with columns 13-28 holding i and sigma as (2F8.2), or
// (2F8.0) when the larger magnitude is 9999.99 or more; trailing blanks are
// dropped. The caller keeps the magnitude at or below 99999.99, so both
// always fit.
void append_copy_line(std::string& out, std::string_view line, double i, double sigma);

// The copy's default stem: the name up to the last full stop of its file
// part (the whole name without one).
std::string copy_stem(std::string_view name);

// The new dataset's label: the first 40 characters (at most) of the
// completed file name and " abscor[F]".
std::string face_correction_label(std::string_view completed_name);

}  // namespace tarvo
