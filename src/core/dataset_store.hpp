// Operations on the dataset store: appending and deleting datasets, selecting
// the reflections of a dataset on the current cell, and sorting the selection
// so that equivalents lie together.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/session.hpp"

namespace tarvo {

// Writes a new dataset after the last stored record. Records are added one by
// one; nothing is counted until commit(), so an abandoned or overflowing
// dataset leaves the store's counts as they were.
class DatasetAppender {
 public:
  explicit DatasetAppender(Session& s);

  // False when the record would lie beyond the capacity (the store is full);
  // the caller then reports with badmem and abandons the dataset.
  bool add(std::int32_t h, std::int32_t k, std::int32_t l, float f, float sigma);
  // Number of records added so far.
  std::int32_t count() const { return added_; }
  // Store index of added record j (1-based), for callers that rescale what
  // they have just added.
  std::int32_t record(std::int32_t j) const { return first_ + j - 1; }
  // Counts the records, labels the dataset and makes it current.
  void commit(std::string_view label);

 private:
  Session& s_;
  std::int32_t first_;
  std::int32_t added_ = 0;
};

// Removes dataset d, keeping the order of the other records.
void delete_dataset(Session& s, int d);

// Offers stored reflection i to the work list (entries 1..nw), by mode:
// 0 or 1 indices on the current cell; 2 reduced to the unique symmetry
// equivalent; 3 or more, Friedel opposites counted as equivalent too.
void maxhkl(Session& s, std::int32_t i, std::int32_t& nw, int mode);

// Stable counting sort of source[1..n] into destination[1..n] by key[entry].
void insort(Session& s, std::int32_t n, StoreArray<std::int32_t>& source,
            StoreArray<std::int32_t>& destination, const StoreArray<std::int32_t>& key);

// The three passes every caller uses: afterwards JR[1..nw] lists the work
// entries by l, then k, then h of their indices, equivalents adjacent and in
// store order.
void sort_work_list(Session& s, std::int32_t nw);

// Cell volume in cubic Angstrom (a, b, c, alpha, beta, gamma in degrees).
float volume(const Cell& cell);

// Inverse of a 3x3 matrix stored row by row.
Matrix3 matinv(const Matrix3& m);

}  // namespace tarvo
