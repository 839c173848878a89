// The reader of XDS_ASCII.HKL files. Header lines begin with "!": the one
// that begins "!UNIT_CELL_CONSTANTS=" holds the cell from column 23 on, and
// the lines "!ITEM_H=", "!ITEM_K=", "!ITEM_L=", "!ITEM_IOBS=" and
// "!ITEM_SIGMA(IOBS)=" give the place of each item among the free-form
// numbers of a record line; further items are not read. A negative sigma
// marks an observation that XDS rejected; such records are skipped and
// counted.
#pragma once

#include "core/reflection_reader.hpp"

namespace tarvo {

// Reads the file to its end; a line after the header completes it
// (cell_header_read), and the cell line gives the cell text, the whole line
// from column 23 on. Header and record lines are read whole. A header that
// does not give the place of every item read is refused (Refusal::
// kUnsuitable, with what it lacks). Lines beginning with "!" and blank lines
// are passed over anywhere; a record line with "*" in columns 1-40, or whose
// items are not numbers (h, k, l whole ones), is skipped and counted as
// unreadable. A file that ends within its header is reported as one bad
// record.
FileRead read_xds_ascii(LineReader& in, DatasetAppender& out, const BadRecordReport& bad,
                        const ReadQuestions& questions = ReadQuestions());

}  // namespace tarvo
