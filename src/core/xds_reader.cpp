#include "core/xds_reader.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/line_pieces.hpp"
#include "core/number_row.hpp"

namespace tarvo {

namespace {

constexpr std::string_view kCellItem = "!UNIT_CELL_CONSTANTS=";

bool whole_index(double v, std::int32_t& index) {
  if (!(std::fabs(v) < 2147483647.0) || v != std::trunc(v)) return false;
  index = static_cast<std::int32_t>(v);
  return true;
}

// One record line taken apart; `ok` false for a line that is skipped.
struct ParsedRecord {
  std::int32_t h = 0, k = 0, l = 0;
  float intensity = 0, sigma = 0;
  bool ok = false;
};

ParsedRecord parse_record(std::string_view line) {
  ParsedRecord p;
  if (std::memchr(line.data(), '*', std::min<std::size_t>(40, line.size())) != nullptr) return p;
  double v[5];
  if (read_number_row(line, v, 5) != 5) return p;
  if (!whole_index(v[0], p.h) || !whole_index(v[1], p.k) || !whole_index(v[2], p.l)) return p;
  p.intensity = static_cast<float>(v[3]);
  p.sigma = static_cast<float>(v[4]);
  p.ok = std::isfinite(p.intensity) && std::isfinite(p.sigma) && p.sigma >= 0.0f;
  return p;
}

}  // namespace

FileRead read_xds_ascii(LineReader& in, DatasetAppender& out, const BadRecordReport& bad, const ReadQuestions&) {
  FileRead r;
  auto store = [&](const ParsedRecord& p) {
    if (!out.add(p.h, p.k, p.l, p.intensity, p.sigma)) {
      r.store_full = true;
      return false;
    }
    return true;
  };
  // The header, line by line, up to the first record.
  std::string_view line;
  bool more = false;
  while (in.next(line)) {
    if (line[0] != '!') {
      more = true;
      break;
    }
    if (line.starts_with(kCellItem)) r.cell_text = std::string(line.substr(22));
  }
  if (more) {
    r.cell_header_read = true;
    const ParsedRecord first = parse_record(line);
    // The other records are parsed on all threads and stored in file order;
    // "!" lines among them are passed over, as are lines that are skipped.
    if (!first.ok || store(first)) {
      // Free-form numbers: an over-long line is read from its first 80
      // columns like any other, its rest passed over.
      auto parse = [](std::string_view record, bool, std::vector<ParsedRecord>& parsed) {
        if (record[0] == '!') return true;
        const ParsedRecord p = parse_record(record);
        if (p.ok) parsed.push_back(p);
        return true;
      };
      read_rest_in_pieces<ParsedRecord>(in, parse, store);
    }
  }
  if (!r.cell_header_read) {
    ++r.bad;
    if (bad) bad(out.count() + 1);
  }
  r.stored = out.count();
  return r;
}

}  // namespace tarvo
