// TAMBRO condensed reflection data (HKLF -1): a header line "HKLF -1 ..."
// and lines of twenty 4-column integer items that encode each reflection in
// two items, the indices as steps of a packed index, and a running checksum.
//
// Items, taken in order line after line:
//   v < 0          the packed index P grows by |v|
//   0 < v < 1000   P grows by 100 v
//   v >= 1000      P grows by v div 1000, and v with the next item w gives a
//                  reflection: w holds the amplitude as a 3-digit mantissa and
//                  a power of ten, v a 2-digit mantissa and power of ten for
//                  the weight that bounds sigma
//   v = 0          the data end; the next item is the checksum (0: none)
// P = 10000 l + 100 k + h, with l >= 0 and h, k in -50 .. 49. The 13th number
// of the header, when there is one, is where P starts.
#pragma once

#include <cstdint>

#include "core/reflection_reader.hpp"

namespace tarvo {

// How condensed data ended.
enum class CondensedEnd {
  kChecksumMatched,  // the checksum item equalled the running checksum
  kChecksumSkipped,  // the checksum item was 0: no check asked for
  kNotCondensed,     // an empty file, or a first line that does not begin "HKLF"
  kBad,              // bad header, unreadable or over-long item line, data
                     // cut short, wrong checksum, a negative amplitude item
                     // or an index beyond any reflection
};

struct CondensedRead {
  CondensedEnd end = CondensedEnd::kBad;
  std::int32_t stored = 0;  // records added to the appender
  bool store_full = false;  // the store ran out of room; the dataset must be dropped
  std::int32_t zero_indices = 0;  // reflections at the packed index of 0 0 0: passed over
};

// Reads the whole file. Records are added as they are decoded; a caller that
// gets kNotCondensed or kBad drops the dataset (leaves it uncommitted).
CondensedRead read_condensed(LineReader& in, DatasetAppender& out);

// The same as a ReflectionReader for the table of formats: the end of the
// data is the check of the file read (a skipped checksum is none; a full
// store, whatever came before it, none either). No record is reported bad:
// condensed data are taken or refused as a whole.
FileRead read_condensed_records(LineReader& in, DatasetAppender& out, const BadRecordReport& bad,
                                const ReadQuestions& questions = ReadQuestions());

}  // namespace tarvo
