/*
 * Runs the resolution cut on the current dataset into a DatasetAppender and commits the copy under
 * the source dataset's label.
 */
#include "scaling/resolution_cutoff_menu.hpp"

#include <string>
#include <string_view>

#include "core/crystal_frame.hpp"
#include "core/dataset_store.hpp"

namespace tarvo {

ResolutionCutoff store_resolution_cut(Session& s, double dmin, double dmax) {
  const int from = s.laue.dataset_current;
  DatasetAppender copy(s);
  const ResolutionCutoff result =
      cut_resolution(s.store, s.symm.reflection_count, from, crystal_frame(s), dmin, dmax, copy);
  // When the sink is full, the copy is left uncommitted, so no partial dataset is stored.
  if (result.store_full) return result;
  copy.commit(std::string(from >= 1 ? s.laue.dataset_labels[from].view() : std::string_view()));
  return result;
}

}  // namespace tarvo
