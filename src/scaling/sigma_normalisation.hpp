// Normalising the sigmas of a dataset to the scatter of its equivalents, as a
// function of intensity, or scaling them by one factor.
#pragma once

#include <array>
#include <cstdint>

#include "core/crystal_frame.hpp"
#include "core/store.hpp"

namespace tarvo {

// Intensities are placed on eleven nodes: node k stands for
// I/Imax = ((k - 1)/10)^4, node 1 for zero or negative intensities.
inline constexpr int kIntensityNodes = 11;

// An intensity lies between node m (weight 1 - f) and node m + 1 (weight f).
struct IntensityNode {
  int m = 1;  // 1..10
  double f = 0;
};
IntensityNode intensity_node(double intensity, double imax);

// The centrosymmetric primitive group of the lowest Laue group of a lattice
// class (P-1, P2/m, Pmmm, P4/m, R-3 on rhombohedral axes, P-3, Pm-3), which
// stands in for a space group not yet determined; 0 for class 0.
int stand_in_space_group(int lattice_class);

enum class SigmaOutcome {
  normalised,
  no_symmetry,            // neither a lattice class nor a space group
  no_positive_intensity,  // nothing changed
  no_working_space,       // the sort found no memory; nothing changed
};

struct SigmaNormalisation {
  SigmaOutcome outcome = SigmaOutcome::normalised;
  // The factor applied at each node, [1..11]: observed over expected scatter,
  // each with a prior of one unit, so a node no group reaches keeps 1.
  std::array<double, kIntensityNodes + 1> factor{};
  double imax = 0;                 // the largest intensity, which places the nodes
  std::int64_t corrected = 0;      // reflections whose sigma is to be corrected
  double mean_i_over_sigma = 0;    // over them, with the new sigmas
  // The absence tolerances derived from that mean.
  float absence_isig_gap_min = 0;
  float absence_isig_max = 0;
};

// Mode N: compares the scatter of the equivalents of `dataset` (records
// 1..reflection_count of the store in use; symmetry equivalents and Friedel
// opposites together) with their sigmas, and gives the factor of each
// intensity node, the mean I/sigma once every sigma is multiplied by the
// factor of its intensity (normalised_sigma) and the two absence tolerances
// that follow. Without a space group in the frame the stand-in group of
// `lattice_class` gives the equivalents. Reflections without a positive,
// finite sigma or a finite intensity take no part and keep their sigma.
SigmaNormalisation normalise_sigmas(const Store& store, std::int32_t reflection_count, int dataset,
                                    const CrystalFrame& frame, int lattice_class);

// The corrected sigma of a reflection that takes part (usable_for_sigmas).
float normalised_sigma(const SigmaNormalisation& r, float intensity, float sigma);
bool usable_for_sigmas(float intensity, float sigma);

// The tolerances of the absence test for a mean I/sigma of the data:
// gap = max(1, min(5, mean / 5)), maximum of absences = gap / 2 + 1.5.
std::array<float, 2> absence_tolerances(double mean_i_over_sigma);

}  // namespace tarvo
