// Scaling several datasets onto a reference by least squares on the
// logarithms of their common strong reflections: a scale factor K per
// dataset (linear model), or K and an isotropic displacement term B
// (I' = I K exp[B (sin theta/lambda)^2]). The scaled data become one merged
// dataset, or stay unmerged as one dataset in place of those scaled.
#pragma once

#include <cstdint>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/keep_alive.hpp"
#include "core/store.hpp"
#include "core/record_sink.hpp"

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
  store_full,        // the merged dataset does not fit after the stored records: nothing to store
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
  // Output U: the store records of the listed datasets with the factor
  // their F and sigma are multiplied by.
  struct InPlace {
    std::vector<std::int32_t> record;
    std::vector<float> factor;
  } in_place;
};

// Fits the scales of the listed datasets (records 1..reflection_count of the
// store in use) in the frame's cell and group (model I reads the frame's
// metric) and applies them: for output M the merged records into `merged`,
// indexed on the original cell by `to_original`, to be stored on success;
// for output U the factor of each record. The caller has checked that the
// numbers name stored datasets. `alive` ticks as the records go by, in the
// selections, the sorts and every cycle of the fit.
LscaleResult lscale_datasets(const Store& store, std::int32_t reflection_count, const CrystalFrame& frame,
                             const ToOriginalCell& to_original, const LscaleRequest& request, RecordSink& merged,
                             KeepAlive& alive);

}  // namespace tarvo
