// What every reflection reader shares: it takes its lines from a LineReader
// (a file or a string), appends the records to a new dataset, and tells its
// caller of each record it cannot read instead of saying so itself.
#pragma once

#include <cstdint>
#include <functional>

#include "core/dataset_store.hpp"
#include "core/line_reader.hpp"

namespace tarvo {

// Told of each record that cannot be read and is skipped. `record_number` is
// the place it would have had in the dataset being read: one more than the
// records stored from the file so far.
using BadRecordReport = std::function<void(std::int32_t record_number)>;

struct RecordsRead {
  std::int32_t stored = 0;  // records added to the appender
  std::int32_t bad = 0;     // records reported and skipped
  bool store_full = false;  // the store ran out of room; the dataset must be dropped
};

// A reader reads to the end of its data and leaves the dataset uncommitted.
using ReflectionReader = RecordsRead (*)(LineReader& in, DatasetAppender& out, const BadRecordReport& bad);

}  // namespace tarvo
