#include "scaling/resolution_cutoff_menu.hpp"

#include <string>
#include <string_view>

#include "core/crystal_frame.hpp"
#include "scaling/new_dataset_menu.hpp"

namespace tarvo {

ResolutionCutoff store_resolution_cut(Session& s, double dmin, double dmax) {
  const int from = s.laue.dataset_current;
  ResolutionCutoff result = cut_resolution(s.store, s.symm.reflection_count, from, crystal_frame(s), dmin, dmax);
  if (result.store_full) return result;
  const std::string label(from >= 1 ? s.laue.dataset_labels[from].view() : std::string_view());
  if (!store_new_dataset(s, result.copy, label)) result.store_full = true;
  return result;
}

}  // namespace tarvo
