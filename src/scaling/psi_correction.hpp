// A processing pass of the psi-scan correction: every record of a file with
// direction cosines is divided by the transmission factor that the fitted
// ellipsoid or lamina gives for its two beams, and the corrected reflections
// become a new dataset.
#pragma once

#include <cstdint>
#include <string>

#include "core/cosine_records.hpp"
#include "scaling/absorption_rescale.hpp"
#include "scaling/psi_models.hpp"
#include "scaling/psi_selection.hpp"
#include "core/record_sink.hpp"

namespace tarvo {

struct PsiPassSettings {
  PsiParams x{};
  int param_count = 6;  // 6 the ellipsoid, 3 the lamina
  float s_min = 0;      // lamina: sine of the smallest glancing angle
  PsiMetric metric;
  float tolerance = 0.01f;
};

enum class PsiPassOutcome {
  kCorrected,  // a new dataset (perhaps empty) is to be added
  kNoCosines,  // a record without direction cosines: nothing is to be added
};

struct PsiPass {
  PsiPassOutcome outcome = PsiPassOutcome::kCorrected;
  std::int32_t corrected = 0;
  RejectCount bad_cosines;
  // Starts at 9.0E9 and 0, as the listing shows it for a pass without data.
  TransmissionRange range{9.0e9f, 0.0f};
  bool store_full = false;  // the rest of the file was left out
  float scale = 1.0f;       // the factor applied to the new dataset (1 none), set where it is stored
};

// "name abscor[E]" or "[L]": the first 40 characters of the file name at most.
std::string psi_dataset_label(const std::string& file_name, int param_count);

// Reads `in` to its end (or to the record 0 0 0) and gives the corrected
// reflections into `out`, as many as it takes.
PsiPass correct_psi_file(CosineLineReader& in, const PsiPassSettings& settings, RecordSink& out);

}  // namespace tarvo
