#include "core/xds_reader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/free_format.hpp"
#include "core/line_pieces.hpp"
#include "core/number_row.hpp"
#include "core/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvo {

namespace {

constexpr std::string_view kCellItem = "!UNIT_CELL_CONSTANTS=";
constexpr std::string_view kItemCount = "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=";
constexpr std::string_view kEndOfData = "!END_OF_DATA";
// No record has more items than this; a larger number is no item.
constexpr int kMostItems = 1000;

// The items read, in the order of a record's values once read.
enum Value { kH, kK, kL, kIobs, kSigma, kValues };
constexpr std::string_view kItemLines[kValues] = {"!ITEM_H=", "!ITEM_K=", "!ITEM_L=", "!ITEM_IOBS=",
                                                  "!ITEM_SIGMA(IOBS)="};

// Where the items of a record stand: the 1-based item numbers that the
// header gives, 0 while it has given none, and how many items a record
// holds (0 when the header does not say).
struct XdsItems {
  int at[kValues] = {0, 0, 0, 0, 0};
  int count = 0;
  // The value each item number gives, -1 for an item not read (and for
  // one past the most items); made by finish() from `at`.
  std::int8_t value_of[kMostItems + 2];
  int last = 0;  // the highest item number read

  // Takes the item number of a header line such as "!ITEM_IOBS=4", and the
  // count of items of "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=12".
  void take(std::string_view line) {
    int number = 0;
    if (line.starts_with(kItemCount)) {
      if (read_int(line.substr(kItemCount.size()), number) && number >= 1 && number <= kMostItems) count = number;
      return;
    }
    for (int v = 0; v < kValues; ++v) {
      if (!line.starts_with(kItemLines[v])) continue;
      if (read_int(line.substr(kItemLines[v].size()), number) && number >= 1 && number <= kMostItems) at[v] = number;
      return;
    }
  }

  // Why the records cannot be read by this header: the item lines it
  // lacks, or two items it puts in one place (k taken for h, or sigma for
  // the intensity, in every record). Empty when they can.
  std::string fault() const {
    std::string lacking;
    for (int v = 0; v < kValues; ++v) {
      if (at[v] != 0) continue;
      if (!lacking.empty()) lacking += ", ";
      lacking += kItemLines[v];
    }
    if (!lacking.empty()) return "Incomplete input data - missing: " + lacking;
    for (int v = 0; v < kValues; ++v) {
      for (int w = v + 1; w < kValues; ++w) {
        if (at[v] != at[w]) continue;
        const std::string number = std::to_string(at[v]);
        return "Unsuitable input data - " + std::string(kItemLines[v]) + number + " and " +
               std::string(kItemLines[w]) + number + " give one item for two";
      }
    }
    return beyond_count();
  }

  // The item lines that put an item beyond the header's count of items,
  // which no record line holds, with the count's line; empty when none
  // does.
  std::string beyond_count() const {
    if (count == 0) return {};
    std::string beyond;
    int lines = 0;
    for (int v = 0; v < kValues; ++v) {
      if (at[v] <= count) continue;
      const std::string line = std::string(kItemLines[v]) + std::to_string(at[v]);
      const bool final_one = std::none_of(at + v + 1, at + kValues, [this](int a) { return a > count; });
      beyond += (lines == 0 ? "" : final_one ? " and " : ", ") + line;
      ++lines;
    }
    if (lines == 0) return {};
    return "Unsuitable input data - " + beyond + (lines == 1 ? " is beyond " : " are beyond ") +
           std::string(kItemCount) + std::to_string(count);
  }

  void finish() {
    std::fill(std::begin(value_of), std::end(value_of), std::int8_t{-1});
    for (int v = 0; v < kValues; ++v) value_of[at[v]] = static_cast<std::int8_t>(v);
    last = *std::max_element(std::begin(at), std::end(at));
  }
};

bool whole_index(double v, std::int32_t& index) {
  if (!(std::fabs(v) < 2147483647.0) || v != std::trunc(v)) return false;
  index = static_cast<std::int32_t>(v);
  return true;
}

// Why a record line could not be read.
enum class Cause : std::uint8_t {
  kNone,
  kStar,              // a star in columns 1-40
  kDecimalComma,      // commas taken for decimal points, the values are the header's count
  kValueCount,        // h values where the header's count is k
  kTooFewValues,      // h values where the items read call for k
  kNotNumber,         // item h, of Value k, is no number
  kNotWhole,          // the same, no whole number (an index)
  kBeyondSingle,      // the same, beyond single precision
  kNothingBeforeCut,  // an over-long line without a value before the cut
};

// One line from the first record line on, taken apart.
struct ParsedRecord {
  enum class Kind : std::uint8_t {
    kReflection,
    kUnreadable,     // not the numbers the items call for
    kNegativeSigma,  // XDS's mark of a rejected observation
    kZeroIndices,    // 0 0 0, no reflection
    kBlank,          // blanks and control characters
    kPassedOver,     // a "!" line, or one without a value that is not blank (commas alone)
    kHeaderLine,     // a line of a header among the records
    kEnd,            // the end of the data
  };
  // Of an unreadable line, h and k hold the numbers its cause names, and
  // `tail` the start of the value it names as the line writes it; of a
  // header line, `tail` holds its start. Every line of a large file has an
  // entry, held until its round is taken: the text shares the room of the
  // values of a reflection's line, and its length the room the alignment
  // leaves.
  static constexpr std::size_t kShown = 12;
  std::int32_t h = 0, k = 0;
  union Tail {
    struct Values {
      std::int32_t l;
      float intensity, sigma;
    } values;
    char shown[kShown];
  };
  Tail tail = {};
  Kind kind = Kind::kUnreadable;
  Cause cause = Cause::kNone;
  std::uint16_t shown_length = 0;  // the whole text's, up to 65535

  std::int32_t& l() { return tail.values.l; }
  float& intensity() { return tail.values.intensity; }
  float& sigma() { return tail.values.sigma; }
  std::int32_t l() const { return tail.values.l; }
  float intensity() const { return tail.values.intensity; }
  float sigma() const { return tail.values.sigma; }
  // Keeps the start of `text` to be shown: whole characters, control
  // characters as blanks.
  void keep_shown(std::string_view text) {
    std::memset(tail.shown, 0, kShown);
    const std::size_t n = whole_characters_in(text, kShown);
    for (std::size_t i = 0; i < n; ++i) {
      const auto u = static_cast<unsigned char>(text[i]);
      tail.shown[i] = u < ' ' || u == 127 ? ' ' : text[i];
    }
    shown_length = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 65535));
  }
  // The text kept, with "..." after it when there was more.
  std::string shown() const {
    const std::string text(tail.shown, strnlen(tail.shown, kShown));
    return shown_length > text.size() ? text + "..." : text;
  }
};
static_assert(sizeof(ParsedRecord) == 24, "one entry for every line of a file: kept as small as the values");

// The values of a record as the items of its line give them.
struct RecordValues {
  std::int32_t index[3];
  double real[kValues];  // the intensity and sigma at kIobs and kSigma
};

// Blanks, commas and control characters part the items; a slash ends them.
inline bool separator(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' || c == ',' || u == 127;
}
inline bool word_end(char c) { return separator(c) || c == '/'; }

// Millions of record lines of a hundred characters each are taken apart by
// the bits of BlockBits rather than character by character.
using xds_detail::BlockBits;

inline BlockBits plain_bits(const char* p) {
  BlockBits b;
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (separator(p[i])) b.separators |= bit;
    if (p[i] == '/' || p[i] == '*') b.marks |= bit;
  }
  return b;
}

#if defined(__SSE2__)
inline BlockBits sse2_bits(const char* p) {
  BlockBits b;
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i del = _mm_set1_epi8(127);
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i star = _mm_set1_epi8('*');
  for (int i = 0; i < 4; ++i) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    // Codes up to 32 (blank and control characters), as unsigned bytes.
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(c, blank), c);
    const __m128i sep = _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(c, comma), _mm_cmpeq_epi8(c, del)));
    const __m128i mark = _mm_or_si128(_mm_cmpeq_epi8(c, slash), _mm_cmpeq_epi8(c, star));
    const int shift = 16 * i;
    b.separators |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(sep))} << shift;
    b.marks |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(mark))} << shift;
  }
  return b;
}
// The splitter of the reader.
constexpr BlockBits (*kBlockBits)(const char*) = sse2_bits;
#else
constexpr BlockBits (*kBlockBits)(const char*) = plain_bits;
#endif

// The bits of the characters from `at` on (up to 64), the rest of the block
// as separators. A line of 64 characters or more is read in whole blocks,
// its last one overlapping the one before; a shorter line is copied into a
// block padded with blanks.
template <BlockBits (*Bits)(const char*)>
inline BlockBits line_block_bits(const char* line, std::size_t size, std::size_t at) {
  const std::size_t left = size - at;
  if (left >= 64) return Bits(line + at);
  BlockBits b;
  if (size >= 64) {
    b = Bits(line + size - 64);
    const auto shift = static_cast<unsigned>(64 - left);
    b.separators >>= shift;
    b.marks >>= shift;
  } else {
    char padded[64];
    std::memcpy(padded, line + at, left);
    std::memset(padded + left, ' ', 64 - left);
    b = Bits(padded);
  }
  b.separators |= ~std::uint64_t{0} << left;
  return b;
}

// The bits set in x, counted without a branch whose way depends on how
// many there are (std::popcount without the processor's own instruction
// would call a library function).
inline int bit_count(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

// An index written as the usual whole number: [sign] up to 9 digits, read
// from p (before e) on; where it ends, or nullptr for any other shape.
inline const char* read_plain_index(const char* p, const char* e, std::int32_t& index) {
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  const char* const digits = p;
  std::int32_t v = 0;
  for (; p < e && p - digits < 9; ++p) {
    const auto d = static_cast<unsigned>(*p - '0');
    if (d > 9) break;
    v = v * 10 + static_cast<std::int32_t>(d);
  }
  if (p == digits) return nullptr;
  index = negative ? -v : v;
  return p;
}

// An index of `length` characters (1 to 4, from `word` on, with four
// characters after its sign readable): [sign] digits, read without a branch
// per digit, whose way would depend on how many digits each index has.
// False for any other shape.
inline bool read_short_index(const char* word, std::size_t length, std::int32_t& index) {
  const bool negative = word[0] == '-';
  const std::size_t sign = negative || word[0] == '+' ? 1 : 0;
  const std::size_t digits = length - sign;
  if (digits == 0) return false;
  std::uint32_t x;
  std::memcpy(&x, word + sign, 4);
  // The digits at the high end of x (bytes in the text's order, the last
  // digit in the highest byte), zeros written before them.
  const unsigned shift = 8 * static_cast<unsigned>(4 - digits);
  if (shift != 0) x = (x << shift) | (0x30303030u >> (32 - shift));
  // Every byte a digit: its high half 3 before and after adding 6.
  if (((x & 0xF0F0F0F0u) | (((x + 0x06060606u) & 0xF0F0F0F0u) >> 4)) != 0x33333333u) return false;
  x -= 0x30303030u;
  x = x * 10 + (x >> 8);  // pairs of digits in bytes 0 and 2
  const auto v = static_cast<std::int32_t>((x & 0xFF) * 100 + ((x >> 16) & 0xFF));
  index = negative ? -v : v;
  return true;
}

// Reads the word at `word` (before `end`) as item `value` of the record:
// false when it is not a number of that kind. `length`: the word's length,
// 0 when it is not known.
inline bool read_item(const char* word, std::size_t length, const char* end, int value, RecordValues& values) {
  std::int32_t* const index = values.index;
  double* const real = values.real;
  // The usual shapes are read as they are found; any other word is judged
  // whole.
  if (value < kIobs) {
    if (length != 0 && length <= 4 && end - word >= 5 && read_short_index(word, length, index[value])) return true;
    const char* const e = read_plain_index(word, end, index[value]);
    if (e != nullptr && (e == end || word_end(*e))) return true;
  } else {
    const char* const e = read_plain_number(word, end, real[value]);
    if (e != nullptr && (e == end || word_end(*e))) return true;
  }
  const char* e = word;
  while (e < end && !word_end(*e)) ++e;
  double v = 0;
  if (read_number_row(std::string_view(word, static_cast<std::size_t>(e - word)), &v, 1) != 1) return false;
  if (value < kIobs) return whole_index(v, index[value]);
  real[value] = v;
  return true;
}

// The words of a line before a slash: as a record's values, and with its
// commas taken for decimal points.
struct WordCounts {
  int values = 0, decimal_commas = 0;
};

WordCounts count_words(std::string_view line) {
  WordCounts n;
  bool in_value = false, in_word = false;
  for (const char c : line) {
    if (c == '/') break;
    const bool parts = separator(c);
    n.values += parts || in_value ? 0 : 1;
    in_value = !parts;
    n.decimal_commas += (parts && c != ',') || in_word ? 0 : 1;
    in_word = !parts || c == ',';
  }
  return n;
}

// Why a line holds other than the values the header calls for: decimal
// commas where the line, its commas taken for decimal points, holds them
// ("1,235E+02" is two values to a reader of records).
[[gnu::cold]] void value_count_cause(std::string_view line, const XdsItems& items, ParsedRecord& p) {
  const WordCounts n = count_words(line);
  const bool counted = items.count > 0 && items.last <= items.count;
  if (n.decimal_commas != n.values &&
      (counted ? n.decimal_commas == items.count : n.decimal_commas >= items.last)) {
    p.cause = Cause::kDecimalComma;
    return;
  }
  p.cause = counted ? Cause::kValueCount : Cause::kTooFewValues;
  p.h = n.values;
  p.k = counted ? items.count : items.last;
}

// Why the item at `place` (the word at `word`, before `end`) is not the
// number of its kind; a star in columns 1-40 spoils the line first.
[[gnu::cold]] void item_cause(const char* word, const char* end, int place, int value, bool star, ParsedRecord& p) {
  if (star) {
    p.cause = Cause::kStar;
    return;
  }
  const char* e = word;
  while (e < end && !word_end(*e)) ++e;
  const std::string_view written(word, static_cast<std::size_t>(e - word));
  double v = 0;
  const bool number = read_number_row(written, &v, 1) == 1;
  p.cause = number ? Cause::kNotWhole : Cause::kNotNumber;
  p.h = place;
  p.k = value;
  p.keep_shown(written);
}

// The word of a line at item number `place` (1 for the first), before any
// slash; empty when the line holds fewer.
std::string_view item_word(std::string_view line, int place) {
  int n = 0;
  std::size_t at = 0;
  while (at < line.size() && line[at] != '/') {
    if (separator(line[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < line.size() && !word_end(line[end])) ++end;
    if (++n == place) return line.substr(at, end - at);
    at = end;
  }
  return {};
}

// Which of the intensity and sigma is beyond single precision, as the line
// writes it.
[[gnu::cold]] void beyond_single_cause(std::string_view line, const XdsItems& items, ParsedRecord& p) {
  const Value v = std::isfinite(p.intensity()) ? kSigma : kIobs;
  p.cause = Cause::kBeyondSingle;
  p.h = items.at[v];
  p.k = v;
  p.keep_shown(item_word(line, p.h));
}

constexpr std::string_view kValueNames[kValues] = {"the index h", "the index k", "the index l", "the intensity",
                                                   "the sigma"};

// "first" ... "tenth", then "11th", "22nd" and so on.
std::string ordinal(int n) {
  static constexpr const char* kWords[] = {"first", "second", "third",   "fourth", "fifth",
                                           "sixth", "seventh", "eighth", "ninth",  "tenth"};
  if (n >= 1 && n <= 10) return kWords[n - 1];
  const int last = n % 10;
  const bool teen = n % 100 >= 11 && n % 100 <= 13;
  const char* suffix = teen || last == 0 || last > 3 ? "th" : last == 1 ? "st" : last == 2 ? "nd" : "rd";
  return std::to_string(n) + suffix;
}

// The cause of an unreadable line as the import words it.
std::string cause_text(const ParsedRecord& p) {
  const int a = p.h, b = p.k;
  const std::string values = std::to_string(a) + (a == 1 ? " value" : " values");
  // The value named by its place and what it is, then as written (cut when
  // long), so that the number of its place is not taken for its value.
  const auto item = [&](const char* what) {
    return "the " + ordinal(a) + " value (" + std::string(kValueNames[b % kValues]) + "), " + p.shown() + ", " +
           what;
  };
  switch (p.cause) {
    case Cause::kStar:
      return "it holds a star in columns 1-40";
    case Cause::kDecimalComma:
      return "it holds a decimal comma";
    case Cause::kValueCount:
      return "it holds " + values + " where the header gives " + std::to_string(b);
    case Cause::kTooFewValues:
      return "it holds " + values + " where the header's items call for " + std::to_string(b);
    case Cause::kNotNumber:
      return item("is no number");
    case Cause::kNotWhole:
      return item("is no whole number");
    case Cause::kBeyondSingle:
      return item("is beyond single precision");
    case Cause::kNothingBeforeCut:
      return "it holds no value in its first " + std::to_string(LineReader::kLongestLine) + " characters";
    case Cause::kNone:
      break;
  }
  return {};
}

// The items of a record line at the places the header gave. A line whose
// values are more or fewer than the header's count of items is unreadable:
// a decimal comma ("1,235E+02") splits one value in two, and the values
// after it would be taken from the wrong places. False for a blank line,
// which holds no record at all; `overlong` (a line cut after
// LineReader::kLongestLine characters) is never blank, as what was cut away
// may have held one. The values start as `start` holds them, when given (a
// test's values that no line holds), else unset.
template <BlockBits (*Bits)(const char*)>
bool parse_record(std::string_view line, const XdsItems& items, bool overlong, ParsedRecord& p,
                  const RecordValues* start = nullptr) {
  // Local, so that no store into them can be taken for one into `items` or
  // `p`. A value is read only from a line that reached the last item read,
  // which wrote it.
  RecordValues values;
  if (start != nullptr) values = *start;
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const int last = items.last;
  int n = 0;  // items passed
  bool star = false;
  p.kind = ParsedRecord::Kind::kUnreadable;
  // Whether the character before the block is a separator: a word starts
  // where a separator is followed by something else.
  std::uint64_t before = 1;
  for (std::size_t at = 0; at < line.size(); at += 64) {
    BlockBits b = line_block_bits<Bits>(begin, line.size(), at);
    bool slash = false;
    if (b.marks != 0) {
      // A star in columns 1-40 spoils the record; a slash ends the items:
      // no word starts at it or after it.
      std::uint64_t slashes = 0;
      for (std::size_t i = 0; i < 64 && at + i < line.size(); ++i) {
        const char c = begin[at + i];
        if (c == '/') slashes |= std::uint64_t{1} << i;
        if (c == '*' && at + i < 40) star = true;
      }
      slash = slashes != 0;
      if (slash) b.separators |= ~((slashes & (0 - slashes)) - 1);
    }
    std::uint64_t starts = ~b.separators & ((b.separators << 1) | before);
    before = b.separators >> 63;
    for (; starts != 0 && n < last; starts &= starts - 1) {
      const int value = items.value_of[++n];
      if (value < 0) continue;
      const auto place = static_cast<unsigned>(std::countr_zero(starts));
      // Where the word ends, when it ends within the block.
      const std::uint64_t after = b.separators >> place;
      const std::size_t length = after != 0 ? static_cast<std::size_t>(std::countr_zero(after)) : 0;
      if (!read_item(begin + at + place, length, end, value, values)) {
        item_cause(begin + at + place, end, n, value, star, p);
        return true;
      }
    }
    // Beyond the last item read, only how many there are counts; without
    // a count in the header, not even that.
    n += bit_count(starts);
    if (slash || (items.count > 0 ? n > items.count : n >= last)) break;
  }
  if (n == 0) {
    if (overlong) p.cause = Cause::kNothingBeforeCut;
    return overlong;
  }
  if (star) {
    p.cause = Cause::kStar;
    return true;
  }
  // Every item read was given: the line reached the last of them.
  if (n < last || (items.count > 0 && n != items.count)) {
    value_count_cause(line, items, p);
    return true;
  }
  p.h = values.index[kH];
  p.k = values.index[kK];
  p.l() = values.index[kL];
  p.intensity() = static_cast<float>(values.real[kIobs]);
  p.sigma() = static_cast<float>(values.real[kSigma]);
  if (!std::isfinite(p.intensity()) || !std::isfinite(p.sigma())) {
    beyond_single_cause(line, items, p);
    return true;
  }
  if (p.h == 0 && p.k == 0 && p.l() == 0) {
    p.kind = ParsedRecord::Kind::kZeroIndices;
  } else {
    p.kind = p.sigma() < 0.0f ? ParsedRecord::Kind::kNegativeSigma : ParsedRecord::Kind::kReflection;
  }
  return true;
}

// A line that holds no record: blank (blanks and control characters alone,
// as the line reader shows them), or passed over.
ParsedRecord::Kind no_record(std::string_view line) {
  const bool blank = std::all_of(line.begin(), line.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' || u == 127;
  });
  return blank ? ParsedRecord::Kind::kBlank : ParsedRecord::Kind::kPassedOver;
}

// How the header ended.
enum class HeaderEnd { kRecord, kEndMark, kTextEnd };

// The cell text of the values after the "=": the blank that usually
// follows it is no part of them, and a value that follows it at once is (a
// writer that leaves no blank is no reason to lose a digit). It begins with
// a blank all the same, so that it stands apart where it is shown.
std::string cell_text(std::string_view values) {
  if (values.starts_with(' ')) values.remove_prefix(1);
  return values.starts_with(' ') ? std::string(values) : " " + std::string(values);
}

// Reads the header, line by line and each line whole, into `items` and the
// cell text of `r`, up to the first record line, which is left in `line`.
HeaderEnd read_header(LineReader& in, XdsItems& items, FileRead& r, std::string_view& line) {
  while (in.next_line(line)) {
    if (!line.starts_with('!')) return HeaderEnd::kRecord;
    if (line.starts_with(kEndOfData)) return HeaderEnd::kEndMark;
    if (line.starts_with(kCellItem)) r.cell_text = cell_text(line.substr(kCellItem.size()));
    items.take(line);
  }
  return HeaderEnd::kTextEnd;
}

// The lines left after the end of the data that are not blank.
std::int32_t lines_after_end(LineReader& in) {
  std::int32_t n = 0;
  std::string_view line;
  while (in.next_line(line)) n += no_record(line) == ParsedRecord::Kind::kBlank ? 0 : 1;
  return n;
}

// Counts a line, numbered `line_number`, that gives no reflection to store:
// passed over before the end of the data, or after it.
void count_line(const ParsedRecord& p, std::int64_t line_number, bool& ended, FileRead& r) {
  using Kind = ParsedRecord::Kind;
  if (ended) {
    r.after_end += p.kind == Kind::kBlank ? 0 : 1;
    return;
  }
  switch (p.kind) {
    case Kind::kUnreadable:
      if (r.unreadable++ == 0) {
        r.first_unreadable_line = line_number;
        r.first_unreadable_cause = cause_text(p);
      }
      break;
    case Kind::kNegativeSigma:
      ++r.negative_sigma;
      break;
    case Kind::kZeroIndices:
      ++r.zero_indices;
      break;
    case Kind::kEnd:
      ended = true;
      break;
    case Kind::kHeaderLine:  // the caller's to refuse
    case Kind::kReflection:
    case Kind::kBlank:
    case Kind::kPassedOver:
      break;
  }
}

// A line of a header among the records: "!" and a capital letter, as every
// header line XDS writes begins ("!FORMAT=", "!ITEM_H=", "!END_OF_HEADER",
// "!Generated by"), and "!END_OF_DATA" is no header line. A free comment
// ("! note") is none either.
bool header_line(std::string_view whole) {
  return whole.size() >= 2 && whole[0] == '!' && whole[1] >= 'A' && whole[1] <= 'Z' && !whole.starts_with(kEndOfData);
}

// The refusal of a header line among the records, on line `line_number`: a
// second file joined to the first without its "!END_OF_DATA" brings its own
// columns, which the first header's items would take for others.
std::string header_line_refusal(const ParsedRecord& p, std::int64_t line_number) {
  return "Line " + std::to_string(line_number) + ": the header line " + p.shown() +
         " stands among the records; those after it may have other columns";
}

}  // namespace

FileRead read_xds_ascii(LineReader& in, DatasetAppender& out, const BadRecordReport& bad, const ReadQuestions&) {
  FileRead r;
  XdsItems items;
  std::string_view line;
  const HeaderEnd header_end = read_header(in, items, r, line);
  if (header_end == HeaderEnd::kTextEnd) {
    ++r.bad;
    if (bad) bad(out.count() + 1);
    return r;
  }
  r.cell_header_read = true;
  // Every item is taken from where the header puts it: a file that does not
  // say where its indices, intensity and sigma stand, puts two of them in
  // one place or one where no record has an item, cannot be read.
  r.refusal_reason = items.fault();
  if (!r.refusal_reason.empty()) {
    r.refusal = FileRead::Refusal::kUnsuitable;
    r.missing.indices = items.at[kH] == 0 || items.at[kK] == 0 || items.at[kL] == 0;
    r.missing.value = items.at[kIobs] == 0;
    r.missing.sigma = items.at[kSigma] == 0;
    return r;
  }
  if (header_end == HeaderEnd::kEndMark) {
    // A header and no record: the import says that the file holds none.
    r.after_end = lines_after_end(in);
    return r;
  }
  items.finish();
  // Each line from the first record line on gives one entry, so that the
  // entries taken number the lines; the usual one, a reflection, is looked
  // at first. The count changes with every line, on the thread that takes
  // them, while the other threads read what the parse holds for every line
  // they parse: it has a cache line of its own, or each of its changes
  // would make them all fetch theirs again.
  struct alignas(64) Taking {
    std::int64_t line_number;
    bool ended = false;
  };
  Taking taking{in.line_number() - 1};
  auto store = [&](const ParsedRecord& p) {
    ++taking.line_number;
    if (p.kind == ParsedRecord::Kind::kReflection && !taking.ended) {
      if (out.add(p.h, p.k, p.l(), p.intensity(), p.sigma())) return true;
      r.store_full = true;
      return false;
    }
    if (p.kind == ParsedRecord::Kind::kHeaderLine && !taking.ended) {
      r.refusal = FileRead::Refusal::kUnsuitable;
      r.refusal_reason = header_line_refusal(p, taking.line_number);
      return false;
    }
    count_line(p, taking.line_number, taking.ended, r);
    return true;
  };
  ParsedRecord first;
  if (!parse_record<kBlockBits>(line, items, in.overlong(), first)) first.kind = no_record(line);
  // The other lines are parsed on all threads and taken in file order: all
  // of them, so that those after the end are counted.
  if (store(first)) {
    auto parse = [&items](std::string_view, bool overlong, std::vector<ParsedRecord>& parsed,
                          std::string_view whole) {
      ParsedRecord p;
      if (whole.starts_with('!')) {
        p.kind = whole.starts_with(kEndOfData) ? ParsedRecord::Kind::kEnd : ParsedRecord::Kind::kPassedOver;
        if (header_line(whole)) {
          p.kind = ParsedRecord::Kind::kHeaderLine;
          // Its keyword with the "=", or its first word.
          const std::size_t cut = whole.find_first_of("= \t");
          p.keep_shown(whole.substr(0, cut == std::string_view::npos ? cut : cut + (whole[cut] == '=' ? 1 : 0)));
        }
      } else if (!parse_record<kBlockBits>(whole, items, overlong, p)) {
        p.kind = no_record(whole);
      }
      parsed.push_back(p);
      return true;
    };
    read_rest_in_pieces<ParsedRecord>(in, parse, store);
  }
  r.stored = out.count();
  return r;
}

namespace xds_detail {

BlockBits block_bits_plain(const char* p) { return plain_bits(p); }
#if defined(__SSE2__)
BlockBits block_bits_sse2(const char* p) { return sse2_bits(p); }
#endif

LineRead read_record_line(std::string_view header, std::string_view line, double unwritten,
                          [[maybe_unused]] bool sse2) {
  XdsItems items;
  while (!header.empty()) {
    const std::size_t end = std::min(header.find('\n'), header.size());
    items.take(header.substr(0, end));
    header.remove_prefix(std::min(end + 1, header.size()));
  }
  items.finish();
  RecordValues values;
  std::fill(std::begin(values.index), std::end(values.index), static_cast<std::int32_t>(unwritten));
  std::fill(std::begin(values.real), std::end(values.real), unwritten);
  ParsedRecord p;
  LineRead r;
#if defined(__SSE2__)
  const bool held = sse2 ? parse_record<sse2_bits>(line, items, false, p, &values)
                         : parse_record<plain_bits>(line, items, false, p, &values);
#else
  const bool held = parse_record<plain_bits>(line, items, false, p, &values);
#endif
  if (!held) return r;
  using Kind = ParsedRecord::Kind;
  switch (p.kind) {
    case Kind::kReflection:
      r.kind = LineRead::Kind::kReflection;
      break;
    case Kind::kNegativeSigma:
      r.kind = LineRead::Kind::kNegativeSigma;
      break;
    case Kind::kZeroIndices:
      r.kind = LineRead::Kind::kZeroIndices;
      break;
    case Kind::kUnreadable:
      r.kind = LineRead::Kind::kUnreadable;
      r.cause = cause_text(p);
      return r;
    case Kind::kBlank:
    case Kind::kPassedOver:
    case Kind::kHeaderLine:
    case Kind::kEnd:
      return r;
  }
  r.h = p.h;
  r.k = p.k;
  r.l = p.l();
  r.intensity = p.intensity();
  r.sigma = p.sigma();
  return r;
}

}  // namespace xds_detail

}  // namespace tarvo
