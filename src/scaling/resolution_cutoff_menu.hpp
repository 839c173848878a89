// Dataset-menu option H: storing the copy of the current dataset restricted
// to a resolution range.
#pragma once

#include "core/session.hpp"
#include "scaling/resolution_cutoff.hpp"

namespace tarvo {

// Copies the reflections of the current dataset with dmin <= d <= dmax on the
// current cell (metric s.run.X) into a new dataset with the same label, which
// becomes the current one; indices stay on the original cell. The caller has
// checked that a dataset can be added.
ResolutionCutoff store_resolution_cut(Session& s, double dmin, double dmax);

}  // namespace tarvo
