// What a selection reads: the six record arrays H K L NDS F S and how many
// records are in use, numbered from 1 as in the store. The store gives one
// over its records; a RecordList gives one over records an analysis keeps
// for itself (merged passes, quotients, a reference read line by line), so
// that those are selected exactly as stored ones, without scratch room in
// the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/store.hpp"

namespace tarvo {

// Plain pointers, read once by whoever holds the view: no indirection in a
// selector's inner loop. Element 0 of each array is unused.
struct RecordsView {
  const std::int32_t* H = nullptr;
  const std::int32_t* K = nullptr;
  const std::int32_t* L = nullptr;
  const std::int32_t* NDS = nullptr;
  const float* F = nullptr;
  const float* S = nullptr;
  std::int32_t count = 0;  // records 1..count
};

// Store records 1..count.
inline RecordsView records_view(const Store& st, std::int32_t count) {
  return {st.H.data(), st.K.data(), st.L.data(), st.NDS.data(), st.F.data(), st.S.data(), count};
}

// Records an analysis owns, laid out like the store's: element 0 unused,
// records 1..count().
class RecordList {
 public:
  RecordList() : RecordList(0) {}
  // Room for `expected` records without growing.
  explicit RecordList(std::int32_t expected) {
    reserve(expected);
    clear();
  }

  void reserve(std::int32_t n) {
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    for (auto* a : {&H, &K, &L, &NDS}) a->reserve(size);
    for (auto* a : {&F, &S}) a->reserve(size);
  }
  // Leaves the unused element 0 alone.
  void clear() {
    for (auto* a : {&H, &K, &L, &NDS}) a->assign(1, 0);
    for (auto* a : {&F, &S}) a->assign(1, 0.0f);
  }
  // Record count() + 1.
  void add(std::int32_t h, std::int32_t k, std::int32_t l, std::int32_t dataset, float f, float sigma) {
    H.push_back(h);
    K.push_back(k);
    L.push_back(l);
    NDS.push_back(dataset);
    F.push_back(f);
    S.push_back(sigma);
  }
  std::int32_t count() const { return static_cast<std::int32_t>(H.size()) - 1; }
  // Valid until the next add.
  RecordsView view() const { return {H.data(), K.data(), L.data(), NDS.data(), F.data(), S.data(), count()}; }

  std::vector<std::int32_t> H, K, L, NDS;
  std::vector<float> F, S;
};

}  // namespace tarvo
