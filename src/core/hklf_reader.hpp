// The reader of fixed-column records: TAMBRO HKLF 4 files (intensities), HKLF
// 3 files (amplitudes), and the .raw files with direction cosines and QUELM
// ._rf files, whose columns 1-28 hold the same fields as HKLF 4.
#pragma once

#include "core/reflection_reader.hpp"

namespace tarvo {

// Reads records until the terminator (h = k = l = 0, which a blank line
// reads as too), a ";" in column 1 or the end of the text. With `amplitudes`
// the records hold F and sigma(F). A record with a negative sigma is skipped
// and counted (negative_sigma). A line longer than LineReader::kLongestLine
// gives its record and one bad record for the rest of the line, which is
// passed over. With `count_after_end` the text is read to its end and the
// lines after the end that are not blank are counted (after_end), for a file
// of its own; without it the reading stops at the end, for records embedded
// in another file.
RecordsRead read_fixed_column_records(LineReader& in, DatasetAppender& out, bool amplitudes,
                                      const BadRecordReport& bad, bool count_after_end = false);

// The two data types of these records, as ReflectionReaders.
FileRead read_hklf4(LineReader& in, DatasetAppender& out, const BadRecordReport& bad,
                    const ReadQuestions& questions = ReadQuestions());
FileRead read_hklf3(LineReader& in, DatasetAppender& out, const BadRecordReport& bad,
                    const ReadQuestions& questions = ReadQuestions());

}  // namespace tarvo
