// The dataset store: six parallel arrays of one capacity that hold every
// reflection of every dataset, allocated once at start-up. What an analysis
// works on besides lives in its own selection (core/work_list.hpp).
//
// Indexing: store records and work entries are numbered from 1, as the
// reflections are counted; each array has capacity + 1 elements and element 0
// is unused. Records 1..symm.reflection_count are in use.
//
// Memory is taken without being written, so a large store costs nothing until
// reflections are stored in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarvo {

// Asks for large memory pages over a new array. Each 4 KiB page of the store
// costs a fault when first written, and for millions of reflections those
// faults cost more than reading the file. Only advice: nothing is touched.
void advise_large_pages(void* data, std::size_t bytes);

// Keeps the memory of freed work lists and tables for the next allocation
// instead of giving it back to the system at once: every analysis takes its
// work space anew, and fresh pages cost a fault each on first use, which for
// millions of reflections costs more than the work itself. Called once at the
// start of a run, before anything is allocated.
void reuse_freed_memory();

template <typename T>
class StoreArray {
 public:
  void allocate(std::int64_t capacity) {
    data_ = std::make_unique_for_overwrite<T[]>(capacity + 1);
    advise_large_pages(data_.get(), static_cast<std::size_t>(capacity + 1) * sizeof(T));
  }
  T& operator[](std::int64_t i) { return data_[i]; }
  const T& operator[](std::int64_t i) const { return data_[i]; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }

 private:
  std::unique_ptr<T[]> data_;
};

struct Store {
  std::int32_t capacity = 0;  // N, reflections per array
  StoreArray<std::int32_t> H, K, L;  // indices as read, on the original cell
  StoreArray<std::int32_t> NDS;      // dataset number of each record
  StoreArray<float> F, S;            // intensity (or F) and its standard uncertainty

  // Takes the six arrays; throws std::bad_alloc when memory is short.
  void allocate(std::int32_t n_reflections) {
    capacity = n_reflections;
    for (auto* a : {&H, &K, &L, &NDS}) a->allocate(capacity);
    for (auto* a : {&F, &S}) a->allocate(capacity);
  }
};

}  // namespace tarvo
