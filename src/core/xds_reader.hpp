// The reader of XDS_ASCII.HKL files. Header lines begin with "!": the one
// that begins "!UNIT_CELL_CONSTANTS=" holds the cell after its "=", the
// lines "!ITEM_H=", "!ITEM_K=", "!ITEM_L=", "!ITEM_IOBS=" and
// "!ITEM_SIGMA(IOBS)=" give the place of each item among the free-form
// numbers of a record line (further items are not read), and
// "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=" how many numbers a record line
// holds. A negative sigma marks an observation that XDS rejected; such
// records are skipped and counted.
#pragma once

#include "core/reflection_reader.hpp"

namespace tarvo {

// Reads the file to its end; a line after the header completes it
// (cell_header_read), and the cell line gives the cell text: the rest of the
// line after the "=" and the one blank that usually follows it. Header and
// record lines are read whole (up to LineReader::kLongestLine characters).
// A header that does not give the place of every item read, or gives two of
// them one place, is refused (Refusal::kUnsuitable, the refusal_reason
// naming the item lines). Lines beginning with "!" and blank lines are
// passed over anywhere; a record line with "*" in columns 1-40, whose items
// are not numbers (h, k, l whole ones), or whose count of numbers is not the
// header's count of items, is skipped and counted as unreadable, as is an
// over-long line that holds no numbers before it is cut. A file that ends
// within its header is reported as one bad record.
FileRead read_xds_ascii(LineReader& in, DatasetAppender& out, const BadRecordReport& bad,
                        const ReadQuestions& questions = ReadQuestions());

}  // namespace tarvo
