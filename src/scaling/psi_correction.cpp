/*
 * Builds the label of a psi-corrected dataset and runs the correction pass. Each parsed record of
 * a direction-cosine file is checked, divided by the model's transmission factor and handed to a
 * sink. Rejected cosines and the transmission range are tallied in the returned PsiPass.
 */
#include "scaling/psi_correction.hpp"

#include <algorithm>
#include <cmath>

#include "core/fixed_text.hpp"
#include "core/utf8.hpp"

namespace tarvo {

std::string psi_dataset_label(const std::string& file_name, int param_count) {
  const std::string_view name = trimmed(file_name);
  // Whole characters only, so that a name beyond ASCII keeps the label UTF-8.
  return std::string(name.substr(0, whole_characters_in(name, 40))) + " abscor[" +
         (param_count == 6 ? "E" : "L") + "]";
}

PsiPass correct_psi_file(CosineLineReader& in, const PsiPassSettings& cfg, RecordSink& out) {
  PsiPass r;
  const bool ellipsoid = cfg.param_count == 6;
  const PsiParams& x = cfg.x;
  std::int64_t record = 0;
  std::string_view line;
  CosineRecord c;
  while (in.next(line)) {
    const CosineRecordStatus status = parse_cosine_record(line, c);
    if (status == CosineRecordStatus::kEnd) break;
    if (status == CosineRecordStatus::kBad) continue;
    ++record;
    // Records with sigma under 0.0001 still advance the record number but are skipped.
    if (c.sigma < 0.0001f) continue;
    const auto& u = c.u;
    float norm = 0;
    for (float v : u) norm += v * v;
    // All six cosines near zero ends the pass with kNoCosines.
    if (norm < 0.001f) {
      r.outcome = PsiPassOutcome::kNoCosines;
      return r;  // nothing counted: the records taken are not to be stored
    }
    // Lamina only: a reflection is skipped when either beam meets the plate at a sine below s_min.
    if (!ellipsoid && (std::fabs(u[0] * x[3] + u[2] * x[4] + u[4] * x[5]) < cfg.s_min ||
                       std::fabs(u[1] * x[3] + u[3] * x[4] + u[5] * x[5]) < cfg.s_min)) {
      continue;
    }
    const float s2 = cfg.metric.s2(c.h, c.k, c.l);
    const float e1 = cfg.metric.cosine_error(c.h, c.k, c.l, u, 0, s2);
    const float e2 = cfg.metric.cosine_error(c.h, c.k, c.l, u, 1, s2);
    if (e1 > cfg.tolerance || e2 > cfg.tolerance) {
      // The first beam's error is logged when it is over tolerance, otherwise the second's, with
      // the record number.
      r.bad_cosines.add(e1 > cfg.tolerance ? e1 : e2, record);
      continue;
    }
    const Cosines cos = {u[0], u[1], u[2], u[3], u[4], u[5]};
    // Intensity and sigma are both divided by the floored factor, so T = 0.5 doubles them.
    const float t = floored_transmission(ellipsoid ? xelps(x, cos, s2) : xlam(x, cos, s2));
    if (!out.add(c.h, c.k, c.l, c.intensity / t, c.sigma / t)) {
      r.store_full = true;
      break;
    }
    r.range.add(t);
  }
  // The count is what the sink holds, including records taken before a refusal.
  r.corrected = out.count();
  return r;
}

}  // namespace tarvo
