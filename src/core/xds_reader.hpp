// The reader of XDS_ASCII.HKL files. Header lines begin with "!", and the
// one that begins "!UNIT_CELL_CONSTANTS=" holds the cell from column 23 on.
// Each record is a line of free-form numbers of which the first five are h,
// k, l, the intensity and its sigma; further items are not read. A negative
// sigma marks an observation that XDS rejected; such records are skipped.
#pragma once

#include "core/reflection_reader.hpp"

namespace tarvo {

// Reads the file to its end; a line after the header completes it
// (cell_header_read), and the cell line gives the cell text, columns 23-80.
// Lines beginning with "!" are passed over anywhere; a record line with "*"
// in columns 1-40, or whose first five items are not numbers (h, k, l whole
// ones), is skipped without a message. A file that ends within its header is
// reported as one bad record.
FileRead read_xds_ascii(LineReader& in, DatasetAppender& out, const BadRecordReport& bad,
                        const ReadQuestions& questions = ReadQuestions());

}  // namespace tarvo
