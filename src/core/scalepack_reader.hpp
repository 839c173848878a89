// The reader of Scalepack (HKL2000) reflection files, merged and unmerged.
//
// Merged file: a short first line (at most 6 characters), a second line of
// any text, the cell and space-group name on the third, then one record per
// reflection:
//
//   columns  1-12  h, k, l    3 x 4 columns, fixed-column integers
//           13-20  I(+)       free-form number; no point: a whole number
//           21-28  sigma(I(+))
//           29-36  I(-)       intensity of -h -k -l
//           37-44  sigma(I(-))
//
// Unmerged file: a longer first line that begins with the number n of
// symmetry operators, 2n operator lines, then records with the original
// indices in columns 1-12, the intensity in 38-45 and its sigma in 46-53.
//
// A blank value field is 0. Stars fill a field whose value overflowed: in a
// merged record they spoil only the pair (value and sigma) that holds them,
// or the whole line when they stand among the indices; an unmerged record
// with a star in columns 1-54 is skipped. A record line that cannot be read
// (not numbers, a value field holding a comma, or stars where they spoil it
// whole) is skipped and counted (unreadable; the first one's line and cause
// kept, naming the columns at fault); one longer than
// LineReader::kLongestLine gives its record and one bad record for the rest,
// which is passed over. A record with the indices 0 0 0 is no reflection: it
// is skipped and counted (zero_indices), one for each record it would give.
#pragma once

#include "core/reflection_reader.hpp"

namespace tarvo {

// Reads the file to its end. A merged file's third line is its cell text
// (cell_header_read); a file with operator lines is `unmerged`. A first line
// longer than 6 characters that holds no integer, and a file that ends within
// its operator lines, are reported as a bad record; the lines after them are
// read as merged records.
FileRead read_scalepack(LineReader& in, DatasetAppender& out, const BadRecordReport& bad,
                        const ReadQuestions& questions = ReadQuestions());

}  // namespace tarvo
