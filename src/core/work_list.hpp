// The work entries of one selection of stored reflections, numbered from 1 as
// the store's records are: for each entry its indices on the current cell
// (the unique equivalent where the selection mode reduces them), its Friedel
// sign, the store record it came from and, where the caller asks for them,
// two values of its own choosing. After a sort, `order` lists the entries so
// that equal indices lie together.
#pragma once

#include <cstdint>

#include "core/store.hpp"

namespace tarvo {

struct WorkList {
  std::int32_t count = 0;
  StoreArray<std::int32_t> h, k, l;   // indices on the current cell
  StoreArray<std::int32_t> sign;      // Friedel sign, +1 or -1 (selection modes 2 and 3)
  StoreArray<std::int32_t> record;    // store record of each entry
  StoreArray<std::int32_t> order;     // sorted position -> entry; the identity until sorted
  // A value of the caller's beside each entry (a code, a bin, a mark), kept
  // with the entry when the entries of several blocks are moved together.
  StoreArray<std::int32_t> tag;
  StoreArray<float> intensity, sigma;  // the caller's copies of F and S, where it keeps them

  // Room for `capacity` entries (1..capacity). Memory is taken without being
  // written, so room a selection does not fill costs nothing.
  explicit WorkList(std::int32_t capacity) : capacity_(capacity) {
    for (auto* a : {&h, &k, &l, &sign, &record, &order, &tag}) a->allocate(capacity);
    intensity.allocate(capacity);
    sigma.allocate(capacity);
  }
  std::int32_t capacity() const { return capacity_; }

  // The entry at sorted position j.
  std::int32_t at(std::int32_t j) const { return order[j]; }

 private:
  std::int32_t capacity_;
};

}  // namespace tarvo
