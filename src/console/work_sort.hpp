// The store's sorts for dialogue code: the same as try_insort and
// try_sort_work_list, but a sort that gets no working space ends the program
// with the out-of-working-space report.
#pragma once

#include <cstdint>

#include "console/dialogue.hpp"
#include "core/dataset_store.hpp"

namespace tarvo {

inline void insort(Session& s, std::int32_t n, const StoreArray<std::int32_t>& source,
                   StoreArray<std::int32_t>& destination, const StoreArray<std::int32_t>& key) {
  if (!try_insort(n, source, destination, key)) badmem(s, -1);
}

inline void sort_work_list(Session& s, WorkList& w) {
  if (!try_sort_work_list(w)) badmem(s, -1);
}

}  // namespace tarvo
