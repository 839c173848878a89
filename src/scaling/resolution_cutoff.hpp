// A copy of the current dataset restricted to a resolution range.
#pragma once

#include <cstdint>

#include "core/session.hpp"

namespace tarvo {

struct ResolutionCutoff {
  bool store_full = false;  // the copy did not fit after the stored records: nothing stored
  std::int32_t copied = 0;  // reflections of the new dataset
};

// Copies the reflections of the current dataset with dmin <= d <= dmax on the
// current cell (metric s.run.X) into a new dataset with the same label, which
// becomes the current one; indices stay on the original cell. The caller has
// checked that a dataset can be added.
ResolutionCutoff cut_resolution(Session& s, double dmin, double dmax);

}  // namespace tarvo
