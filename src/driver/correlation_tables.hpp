// The correlation tables now live in scaling/correlation.hpp (the analysis)
// and scaling/correlation_menu.hpp (the dialogue).
#pragma once

#include "console/console.hpp"
#include "scaling/correlation.hpp"
#include "scaling/correlation_menu.hpp"

namespace tarvo {

// correlate_datasets with the grouping mode as a number, as older callers
// give it.
inline CorrelationResult correlate_datasets(Session& s, bool anomalous, int mode, int partner) {
  return correlate_datasets(s.store, s.symm.reflection_count, crystal_frame(s), valid_current_dataset(s),
                            {anomalous, static_cast<MergeMode>(mode), partner, s.run.merge_outlier_t}, s.console);
}

}  // namespace tarvo
