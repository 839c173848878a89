// Scaling several datasets onto a reference by least squares on the
// logarithms of their common strong reflections: a scale factor K per
// dataset (linear model), or K and an isotropic displacement term B
// (I' = I K exp[B (sin theta/lambda)^2]). The scaled data become one merged
// dataset, or stay unmerged as one dataset in place of those scaled.
#pragma once

#include <cstdint>
#include <vector>

#include "core/session.hpp"

namespace tarvo {

struct LscaleRequest {
  char model = 'I';            // 'L' K only, 'I' K and B
  std::vector<int> datasets;   // reference first; a number may stand twice
  char output = 'M';           // 'M' a new merged dataset, 'U' scaled in place and combined
  bool merge_friedel = false;  // final grouping: Friedel opposites together (else apart)
};

enum class LscaleOutcome {
  scaled,
  too_weak,          // at most 5 common strong measurements per listed dataset: nothing changed
  store_full,        // the merged dataset did not fit after the stored records: nothing changed
  no_working_space,  // a sort got no memory
};

struct LscaleResult {
  LscaleOutcome outcome = LscaleOutcome::scaled;
  // Per list position, 0-based like the request's list.
  std::vector<double> K;  // scale factor exp(g)
  std::vector<double> B;  // coefficient of (sin theta/lambda)^2 in the exponent; 0 in model L
  std::vector<double> R;  // sum |<I> - I'| / sum I' over the position's members of merged groups
  std::int32_t fit_entries = 0;  // strong measurements selected for the fit
  int cycles = 0;                // fit cycles run
  std::int32_t averaged = 0;     // merged reflections
  std::int32_t outliers = 0;     // members more than 2 sigma from their group's first mean
  double rint = 0, rsigma = 0;
};

// Fits and applies the scales. Model I needs s.run.X (the metric of the
// current cell); model M needs s.sabs.index_matrix. On success in M mode the
// merged dataset is appended, labelled "Scaled [I]" or "Scaled [L]" and made
// current; in U mode the listed datasets are scaled in place, renumbered as
// the reference, empty dataset numbers are closed up, and the reference,
// labelled so, becomes current. The caller has checked that the numbers name
// stored datasets and that a dataset can be added.
LscaleResult lscale_datasets(Session& s, const LscaleRequest& request);

}  // namespace tarvo
