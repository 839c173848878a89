// The list files of the DORMEK area-detector package: .mu or .mui files with
// intensities (DORMEK/DOMK) and RALIST .mu files with amplitudes. Each line
// holds one reflection and its Friedel mate:
//
//   columns  1-4 h, 5-8 k, 9-12 l     integers
//           39-46 value of h k l       real, two implied decimals
//           48-55 its sigma
//           57-64 value of -h -k -l
//           66-73 its sigma
//           75-76 flag                 integer
//
// The flag's remainder on division by 8 (with the flag's sign) says what the
// line gives: 2 the Friedel mate only, 0 both, anything else h k l only.
// There is no terminator: every line to the end of the file is a record. A
// line longer than LineReader::kLongestLine gives its record and one bad
// record for the rest, which is passed over.
#pragma once

#include "core/reflection_reader.hpp"

namespace tarvo {

// With `amplitudes` the values are F and sigma(F) (RALIST), squared later by
// the import; a line whose value cannot be squared in single precision is bad.
RecordsRead read_dormek_list(LineReader& in, DatasetAppender& out, bool amplitudes, const BadRecordReport& bad);

// The two data types of these lists, as ReflectionReaders.
FileRead read_dormek(LineReader& in, DatasetAppender& out, const BadRecordReport& bad,
                     const ReadQuestions& questions = ReadQuestions());
FileRead read_ralist(LineReader& in, DatasetAppender& out, const BadRecordReport& bad,
                     const ReadQuestions& questions = ReadQuestions());

}  // namespace tarvo
