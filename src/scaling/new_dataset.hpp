// The records of a dataset an analysis has made and a dialogue is to store:
// indices on the original cell, intensity and sigma of each, numbered from 0.
// The room is what the store has left after its records, so that an analysis
// finds out by itself, at the record where it happens, that the new dataset
// would not fit.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/store.hpp"

namespace tarvo {

// Current to original indices, row by row (the session's Sabs::index_matrix).
using ToOriginalCell = std::array<std::array<float, 3>, 3>;

struct NewDataset {
  NewDataset() = default;
  // Room for the records that fit after `reflection_count` records of `store`.
  NewDataset(const Store& store, std::int32_t reflection_count)
      : room(static_cast<std::int64_t>(store.capacity) - reflection_count) {}

  std::int64_t room = 0;
  std::vector<std::int32_t> h, k, l;
  std::vector<float> f, s;

  std::int32_t size() const { return static_cast<std::int32_t>(h.size()); }
  // False, and nothing added, when the store has no room for one more record.
  bool add(std::int32_t hh, std::int32_t kk, std::int32_t ll, float ff, float ss) {
    if (static_cast<std::int64_t>(h.size()) >= room) return false;
    h.push_back(hh);
    k.push_back(kk);
    l.push_back(ll);
    f.push_back(ff);
    s.push_back(ss);
    return true;
  }
};

}  // namespace tarvo
