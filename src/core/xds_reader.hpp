// The reader of XDS_ASCII.HKL files. Header lines begin with "!": the one
// that begins "!UNIT_CELL_CONSTANTS=" holds the cell after its "=", the
// lines "!ITEM_H=", "!ITEM_K=", "!ITEM_L=", "!ITEM_IOBS=" and
// "!ITEM_SIGMA(IOBS)=" give the place of each item among the free-form
// numbers of a record line (further items are not read), and
// "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=" how many numbers a record line
// holds. A negative sigma marks an observation that XDS rejected; such
// records are skipped and counted. "!END_OF_DATA" ends the records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/reflection_reader.hpp"

namespace tarvo {

// Reads the file to its end; a line after the header completes it
// (cell_header_read), and the cell line gives the cell text: the rest of the
// line after the "=" and the one blank that usually follows it, always
// beginning with a blank (a value straight after the "=" is shown apart from
// what stands before it). Header and record lines are read whole (up to
// LineReader::kLongestLine characters). A header that does not give the place
// of every item read, gives two of them one place, or puts one beyond its
// count of items, is refused (Refusal::kUnsuitable, the refusal_reason naming
// the lines). Among the records blank lines and comments ("!" and no capital
// letter after it) are passed over; a header line ("!" and a capital, as
// "!FORMAT=", "!ITEM_H=", "!END_OF_HEADER") refuses the file naming its line,
// as a second file joined without "!END_OF_DATA" would have its records read
// in the first header's columns. A record line with "*" in columns 1-40,
// whose items are not numbers (h, k, l whole ones), or whose count of
// numbers is not the header's count of items, is skipped and counted as
// unreadable (the first one's line and cause kept, the value at fault shown
// as written), as is an over-long line that holds no numbers before it is
// cut; a record with the indices 0 0 0 is skipped and counted. The records
// end at "!END_OF_DATA": the lines after it that are not blank are counted
// (after_end) and not read, as the columns of another header may follow; a
// header ended by it gives no record and no bad one. A file that ends within
// its header is reported as one bad record.
FileRead read_xds_ascii(LineReader& in, DatasetAppender& out, const BadRecordReport& bad,
                        const ReadQuestions& questions = ReadQuestions());

// The parts of the reader that tests reach on their own.
namespace xds_detail {

// What 64 characters of a line hold, one bit per character (bit i for
// character i): the separators (blanks, commas, control characters and DEL),
// and the slashes and stars, which are rare and looked at closer only where
// they are. The plain version is built on every machine; the reader uses the
// SSE2 one where the processor has it, and both must give the same bits.
struct BlockBits {
  std::uint64_t separators = 0, marks = 0;
};
BlockBits block_bits_plain(const char* p);
#if defined(__SSE2__)
inline constexpr bool kHaveSse2 = true;
BlockBits block_bits_sse2(const char* p);
#else
inline constexpr bool kHaveSse2 = false;
#endif

// One record line as the reader reads it, under the item lines of `header`
// (one a line; the header is taken as it is, not judged as the reader judges
// it, but it must place all five items). The values of the record start as
// `unwritten` (its indices as that value made whole): a test gives a value
// that no line holds, so that a value the line did not give shows. With
// `sse2` the SSE2 splitter reads the line (only where kHaveSse2).
struct LineRead {
  enum class Kind { kBlank, kReflection, kUnreadable, kNegativeSigma, kZeroIndices };
  Kind kind = Kind::kBlank;
  std::int32_t h = 0, k = 0, l = 0;
  float intensity = 0, sigma = 0;
  std::string cause;  // why an unreadable line could not be read
};
LineRead read_record_line(std::string_view header, std::string_view line, double unwritten, bool sse2);

}  // namespace xds_detail

}  // namespace tarvo
