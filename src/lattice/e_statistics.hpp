// The distribution of normalised intensities of the current dataset, as the
// mean of |E^2 - 1| over its general reflections in a middle resolution range:
// Wilson's (1949) distributions give 0.968 for a centrosymmetric structure and
// 2/e = 0.736 for a non-centrosymmetric one.
#pragma once

#include <cstdint>

#include "core/session.hpp"

namespace tarvo {

inline constexpr float kExpectedE2Centric = 0.968f;
inline constexpr float kExpectedE2Acentric = 0.736f;

// The intensity distribution of the current dataset on the current cell.
struct EStatistics {
  float mean_e2_minus_1 = 0;  // 0 when no reflection takes part
  std::int32_t reflections = 0;  // general reflections in the shells that take part
};

// Mean |E^2 - 1| of the current dataset on the current cell. The mean
// intensity against 1/d^2 is a curve through twelve nodes, so that the
// fall-off with resolution does not count as spread.
EStatistics e_statistics(const Session& s);

// e_statistics(s).mean_e2_minus_1, leaving 1/d^2 of each reflection of the
// dataset in the store's work array A as the old interface did.
float mean_e2_minus_1(Session& s);

}  // namespace tarvo
