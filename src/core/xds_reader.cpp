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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvo {

namespace {

constexpr std::string_view kCellItem = "!UNIT_CELL_CONSTANTS=";
constexpr std::string_view kItemCount = "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=";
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
    return {};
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

// One record line taken apart.
struct ParsedRecord {
  enum class Kind : std::uint8_t {
    kReflection,
    kUnreadable,     // not the numbers the items call for
    kNegativeSigma,  // XDS's mark of a rejected observation
  };
  std::int32_t h = 0, k = 0, l = 0;
  float intensity = 0, sigma = 0;
  Kind kind = Kind::kUnreadable;
};

// Blanks, commas and control characters part the items; a slash ends them.
inline bool separator(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' || c == ',' || u == 127;
}
inline bool word_end(char c) { return separator(c) || c == '/'; }

// What 64 characters of a line hold, one bit per character (bit i for
// character i): the separators, and the slashes and stars, which are rare
// and looked at closer only where they are. Millions of record lines of a
// hundred characters each are taken apart by these bits rather than
// character by character.
struct BlockBits {
  std::uint64_t separators = 0, marks = 0;
};

inline BlockBits block_bits(const char* p) {
  BlockBits b;
#if defined(__SSE2__)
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
#else
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (separator(p[i])) b.separators |= bit;
    if (p[i] == '/' || p[i] == '*') b.marks |= bit;
  }
#endif
  return b;
}

// The bits of the characters from `at` on (up to 64), the rest of the block
// as separators. A line of 64 characters or more is read in whole blocks,
// its last one overlapping the one before; a shorter line is copied into a
// block padded with blanks.
inline BlockBits line_block_bits(const char* line, std::size_t size, std::size_t at) {
  const std::size_t left = size - at;
  if (left >= 64) return block_bits(line + at);
  BlockBits b;
  if (size >= 64) {
    b = block_bits(line + size - 64);
    const auto shift = static_cast<unsigned>(64 - left);
    b.separators >>= shift;
    b.marks >>= shift;
  } else {
    char padded[64];
    std::memcpy(padded, line + at, left);
    std::memset(padded + left, ' ', 64 - left);
    b = block_bits(padded);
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
inline bool read_item(const char* word, std::size_t length, const char* end, int value, std::int32_t* index,
                      double* real) {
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

// The items of a record line at the places the header gave. A line whose
// values are more or fewer than the header's count of items is unreadable:
// a decimal comma ("1,235E+02") splits one value in two, and the values
// after it would be taken from the wrong places. False for a blank line,
// which holds no record at all; `overlong` (a line cut after
// LineReader::kLongestLine characters) is never blank, as what was cut away
// may have held one.
bool parse_record(std::string_view line, const XdsItems& items, bool overlong, ParsedRecord& p) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  std::int32_t index[3];
  double real[kValues];
  const int last = items.last;
  int n = 0;  // items passed
  bool star = false;
  p.kind = ParsedRecord::Kind::kUnreadable;
  // Whether the character before the block is a separator: a word starts
  // where a separator is followed by something else.
  std::uint64_t before = 1;
  for (std::size_t at = 0; at < line.size(); at += 64) {
    BlockBits b = line_block_bits(begin, line.size(), at);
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
      if (!read_item(begin + at + place, length, end, value, index, real)) return true;
    }
    // Beyond the last item read, only how many there are counts; without
    // a count in the header, not even that.
    n += bit_count(starts);
    if (slash || (items.count > 0 ? n > items.count : n >= last)) break;
  }
  if (n == 0) return overlong;
  if (items.count > 0 ? n != items.count : n < last) return true;
  if (star) return true;
  p.h = index[kH];
  p.k = index[kK];
  p.l = index[kL];
  p.intensity = static_cast<float>(real[kIobs]);
  p.sigma = static_cast<float>(real[kSigma]);
  if (!std::isfinite(p.intensity) || !std::isfinite(p.sigma)) return true;
  p.kind = p.sigma < 0.0f ? ParsedRecord::Kind::kNegativeSigma : ParsedRecord::Kind::kReflection;
  return true;
}

}  // namespace

FileRead read_xds_ascii(LineReader& in, DatasetAppender& out, const BadRecordReport& bad, const ReadQuestions&) {
  FileRead r;
  auto store = [&](const ParsedRecord& p) {
    switch (p.kind) {
      case ParsedRecord::Kind::kUnreadable:
        ++r.unreadable;
        return true;
      case ParsedRecord::Kind::kNegativeSigma:
        ++r.negative_sigma;
        return true;
      case ParsedRecord::Kind::kReflection:
        break;
    }
    if (!out.add(p.h, p.k, p.l, p.intensity, p.sigma)) {
      r.store_full = true;
      return false;
    }
    return true;
  };
  // The header, line by line and each line whole, up to the first record.
  XdsItems items;
  std::string_view line;
  bool more = false;
  while (in.next_line(line)) {
    if (!line.starts_with('!')) {
      more = true;
      break;
    }
    if (line.starts_with(kCellItem)) {
      // The values after the "=": the blank that usually follows it is no
      // part of them, and a value that follows it at once is (a writer
      // that leaves no blank is no reason to lose a digit).
      std::string_view cell = line.substr(kCellItem.size());
      if (cell.starts_with(' ')) cell.remove_prefix(1);
      r.cell_text = std::string(cell);
    }
    items.take(line);
  }
  if (!more) {
    ++r.bad;
    if (bad) bad(out.count() + 1);
    return r;
  }
  r.cell_header_read = true;
  // Every item is taken from where the header puts it: a file that does not
  // say where its indices, intensity and sigma stand, or puts two of them in
  // one place, cannot be read.
  r.refusal_reason = items.fault();
  if (!r.refusal_reason.empty()) {
    r.refusal = FileRead::Refusal::kUnsuitable;
    r.missing.indices = items.at[kH] == 0 || items.at[kK] == 0 || items.at[kL] == 0;
    r.missing.value = items.at[kIobs] == 0;
    r.missing.sigma = items.at[kSigma] == 0;
    return r;
  }
  items.finish();
  ParsedRecord first;
  // The other records are parsed on all threads and stored in file order;
  // "!" lines among them are passed over, as are blank lines.
  if (!parse_record(line, items, in.overlong(), first) || store(first)) {
    auto parse = [&items](std::string_view, bool overlong, std::vector<ParsedRecord>& parsed,
                          std::string_view whole) {
      if (whole.starts_with('!')) return true;
      ParsedRecord p;
      if (parse_record(whole, items, overlong, p)) parsed.push_back(p);
      return true;
    };
    read_rest_in_pieces<ParsedRecord>(in, parse, store);
  }
  r.stored = out.count();
  return r;
}

}  // namespace tarvo
