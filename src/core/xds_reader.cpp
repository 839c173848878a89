#include "core/xds_reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/free_format.hpp"
#include "core/line_pieces.hpp"
#include "core/number_row.hpp"

namespace tarvo {

namespace {

constexpr std::string_view kCellItem = "!UNIT_CELL_CONSTANTS=";

// Where the items of a record stand: the 1-based item numbers that the
// header gives, 0 while it has given none.
struct XdsItems {
  int h = 0, k = 0, l = 0, iobs = 0, sigma = 0;

  bool complete() const { return h > 0 && k > 0 && l > 0 && iobs > 0 && sigma > 0; }
  int last() const { return std::max({h, k, l, iobs, sigma}); }

  // Takes the item number of a header line such as "!ITEM_IOBS=4".
  void take(std::string_view line) {
    struct Name {
      std::string_view key;
      int XdsItems::*item;
    };
    static constexpr Name kNames[] = {{"!ITEM_H=", &XdsItems::h},
                                      {"!ITEM_K=", &XdsItems::k},
                                      {"!ITEM_L=", &XdsItems::l},
                                      {"!ITEM_IOBS=", &XdsItems::iobs},
                                      {"!ITEM_SIGMA(IOBS)=", &XdsItems::sigma}};
    for (const Name& n : kNames) {
      if (!line.starts_with(n.key)) continue;
      int number = 0;
      // No record has more items than this; a larger number is no item.
      constexpr int kMostItems = 1000;
      if (read_int(line.substr(n.key.size()), number) && number >= 1 && number <= kMostItems) this->*n.item = number;
      return;
    }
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
bool separator(char c) { return c == ' ' || c == ',' || static_cast<unsigned char>(c) < 32 || c == 127; }

// The items of a record line at the places the header gave. False for a
// blank line, which holds no record at all.
bool parse_record(std::string_view line, const XdsItems& items, ParsedRecord& p) {
  const char* c = line.data();
  const char* const end = c + line.size();
  double v[5] = {0, 0, 0, 0, 0};
  const int at[5] = {items.h, items.k, items.l, items.iobs, items.sigma};
  const int last = items.last();
  int found = 0;  // items of the five read
  int n = 0;      // items passed
  while (n < last) {
    while (c < end && separator(*c)) ++c;
    if (c == end || *c == '/') break;
    const char* const word = c;
    while (c < end && !separator(*c) && *c != '/') ++c;
    ++n;
    for (int i = 0; i < 5; ++i) {
      if (at[i] != n) continue;
      if (read_number_row(std::string_view(word, static_cast<std::size_t>(c - word)), &v[i], 1) != 1) return true;
      ++found;
    }
  }
  if (n == 0) return false;
  p.kind = ParsedRecord::Kind::kUnreadable;
  if (std::memchr(line.data(), '*', std::min<std::size_t>(40, line.size())) != nullptr) return true;
  if (found < 5 || !whole_index(v[0], p.h) || !whole_index(v[1], p.k) || !whole_index(v[2], p.l)) return true;
  p.intensity = static_cast<float>(v[3]);
  p.sigma = static_cast<float>(v[4]);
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
      r.cell_text = std::string(line.substr(std::min(line.size(), kCellItem.size() + 1)));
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
  // say where its indices, intensity and sigma stand cannot be read.
  if (!items.complete()) {
    r.refusal = FileRead::Refusal::kUnsuitable;
    r.missing.indices = items.h == 0 || items.k == 0 || items.l == 0;
    r.missing.value = items.iobs == 0;
    r.missing.sigma = items.sigma == 0;
    return r;
  }
  ParsedRecord first;
  // The other records are parsed on all threads and stored in file order;
  // "!" lines among them are passed over, as are blank lines.
  if (!parse_record(line, items, first) || store(first)) {
    auto parse = [&items](std::string_view, bool, std::vector<ParsedRecord>& parsed, std::string_view whole) {
      if (whole.starts_with('!')) return true;
      ParsedRecord p;
      if (parse_record(whole, items, p)) parsed.push_back(p);
      return true;
    };
    read_rest_in_pieces<ParsedRecord>(in, parse, store);
  }
  r.stored = out.count();
  return r;
}

}  // namespace tarvo
