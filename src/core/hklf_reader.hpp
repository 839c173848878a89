// The reader of fixed-column records: TAMBRO HKLF 4 files (intensities), HKLF
// 3 files (amplitudes), and the .raw files with direction cosines and QUELM
// ._rf files, whose columns 1-28 hold the same fields as HKLF 4.
#pragma once

#include "core/reflection_reader.hpp"

namespace tarvo {

// Reads records until the terminator (h = k = l = 0), a ";" in column 1 or
// the end of the text. With `amplitudes` the records hold F and sigma(F). A
// line longer than LineReader::kLongestLine gives its record and one bad
// record for the rest of the line, which is passed over.
RecordsRead read_fixed_column_records(LineReader& in, DatasetAppender& out, bool amplitudes,
                                      const BadRecordReport& bad);

// The two data types of these records, as ReflectionReaders.
FileRead read_hklf4(LineReader& in, DatasetAppender& out, const BadRecordReport& bad,
                    const ReadQuestions& questions = ReadQuestions());
FileRead read_hklf3(LineReader& in, DatasetAppender& out, const BadRecordReport& bad,
                    const ReadQuestions& questions = ReadQuestions());

}  // namespace tarvo
