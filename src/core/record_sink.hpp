// Where an analysis hands over the records of a new dataset it makes:
// indices on the original cell, intensity and sigma, one record at a time.
// The dialogue that runs the analysis decides where they go (the store,
// through a DatasetAppender that it then commits), so that they are written
// once, straight to their place, and a full store is the new dataset not
// fitting, nothing else.
#pragma once

#include <array>
#include <cstdint>

namespace tarvo {

// Current to original indices, row by row (the session's Sabs::index_matrix).
using ToOriginalCell = std::array<std::array<float, 3>, 3>;

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // False, and nothing added, when there is no room for one more record.
  virtual bool add(std::int32_t h, std::int32_t k, std::int32_t l, float f, float sigma) = 0;
  // Records added so far.
  virtual std::int32_t count() const = 0;
};

}  // namespace tarvo
