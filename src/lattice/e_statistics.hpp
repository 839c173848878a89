// The distribution of normalised intensities of the current dataset, as the
// mean of |E^2 - 1| over its general reflections in a middle resolution range:
// Wilson's (1949) distributions give 0.968 for a centrosymmetric structure and
// 2/e = 0.736 for a non-centrosymmetric one.
#pragma once

#include <cstdint>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/store.hpp"

namespace tarvo {

inline constexpr float kExpectedE2Centric = 0.968f;
inline constexpr float kExpectedE2Acentric = 0.736f;

// The intensity distribution of the current dataset on the current cell.
struct EStatistics {
  float mean_e2_minus_1 = 0;  // 0 when no reflection takes part
  std::int32_t reflections = 0;  // general reflections in the shells that take part
};

// Mean |E^2 - 1| of `dataset` among store records 1..reflection_count, on
// the frame's cell with its centring. The mean intensity against 1/d^2 is a
// curve through twelve nodes, so that the fall-off with resolution does not
// count as spread. `cell_volume` is the volume of the frame's cell as the
// session shows it; one of 0 or less is worked out from the cell.
EStatistics e_statistics(const Store& store, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                         float cell_volume);

// The same mean, together with 1/d^2 on the frame's cell of each record of
// the dataset, for callers that want both.
struct MeanE2WithSpacings {
  float mean_e2_minus_1 = 0;
  // [1..reflection_count]; 0 for the records of other datasets.
  std::vector<float> inverse_d_squared;
};
MeanE2WithSpacings mean_e2_minus_1(const Store& store, std::int32_t reflection_count, int dataset,
                                   const CrystalFrame& frame, float cell_volume);

}  // namespace tarvo
