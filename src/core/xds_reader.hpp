// The reader of XDS_ASCII.HKL files. Header lines begin with "!", and the
// one that begins "!UNIT_CELL_CONSTANTS=" holds the cell from column 23 on.
// Each record is a line of free-form numbers of which the first five are h,
// k, l, the intensity and its sigma; further items are not read. A negative
// sigma marks an observation that XDS rejected; such records are skipped.
#pragma once

#include <optional>
#include <string>

#include "core/reflection_reader.hpp"

namespace tarvo {

struct XdsHeader {
  bool complete = false;                 // a line after the header was reached
  std::optional<std::string> cell_text;  // columns 23-80 of the cell line
};

// Reads the file to its end. Lines beginning with "!" are passed over
// anywhere; a record line with "*" in columns 1-40, or whose first five
// items are not numbers (h, k, l whole ones), is skipped without a message.
// A file that ends within its header is reported as one bad record.
RecordsRead read_xds_ascii_file(LineReader& in, DatasetAppender& out, const BadRecordReport& bad, XdsHeader& header);

// The same as a ReflectionReader, for callers that want only the records.
RecordsRead read_xds_ascii(LineReader& in, DatasetAppender& out, const BadRecordReport& bad);

}  // namespace tarvo
