// What every reflection reader shares: it takes its lines from a LineReader
// (a file or a string), appends the records to a new dataset, tells its
// caller of each record it cannot read instead of saying so itself, and
// returns what the file said besides its records.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

// What a reader found in its file: the counts of its records, and the items
// of a header that the import acts on. A format without a header leaves them
// as they are here.
struct FileRead : RecordsRead {
  FileRead() = default;
  FileRead(const RecordsRead& records) : RecordsRead(records) {}  // NOLINT: a file of records alone

  // The header lines where the format keeps its cell were all there, so the
  // cell is shown: the file's own, or when the header had no cell line, the
  // one an earlier file of the run left.
  bool cell_header_read = false;
  std::optional<std::string> cell_text;  // the cell as the text of its line
  bool unmerged = false;                 // symmetry-related observations unmerged, with no cell

  // A format whose file carries a checksum of its whole contents (condensed
  // data) tells how the check ended. A file that is none of the format
  // cannot be taken at all; one that fails the check gives no dataset.
  enum class Check { kNone, kPassed, kNotOfFormat, kFailed };
  Check check = Check::kNone;
};

// A reader reads to the end of its data and leaves the dataset uncommitted.
using ReflectionReader = FileRead (*)(LineReader& in, DatasetAppender& out, const BadRecordReport& bad);

}  // namespace tarvo
