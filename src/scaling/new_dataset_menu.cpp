/*
 * Copies an analysis's records into a dataset appender in order and commits the label only once
 * every record has been taken.
 */
#include "scaling/new_dataset_menu.hpp"

#include "core/dataset_store.hpp"

namespace tarvo {

bool store_new_dataset(Session& s, const NewDataset& records, std::string_view label) {
  DatasetAppender out(s);
  for (std::int32_t j = 0; j < records.size(); ++j) {
    const auto at = static_cast<std::size_t>(j);
    if (!out.add(records.h[at], records.k[at], records.l[at], records.f[at], records.s[at])) return false;
  }
  out.commit(label);
  return true;
}

}  // namespace tarvo
