#include "core/xds_reader.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/number_row.hpp"
#include "core/parallel.hpp"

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

// Record lines are gathered in batches of this many, parsed on all threads
// in blocks, and stored in file order.
constexpr std::size_t kBatchRecords = 1 << 16;
constexpr std::int64_t kParseBlock = 1 << 12;

}  // namespace

RecordsRead read_xds_ascii_file(LineReader& in, DatasetAppender& out, const BadRecordReport& bad,
                                XdsHeader& header) {
  RecordsRead r;
  constexpr std::size_t width = LineReader::kWidth;
  std::vector<char> batch;
  std::vector<ParsedRecord> parsed;
  std::size_t gathered = 0;
  // Parses and stores the gathered lines; false when the store is full.
  auto store_batch = [&] {
    parallel_blocks(0, static_cast<std::int64_t>(gathered), kParseBlock,
                    [&](std::int64_t, std::int64_t begin, std::int64_t end) {
                      for (std::int64_t j = begin; j < end; ++j) {
                        const auto at = static_cast<std::size_t>(j);
                        parsed[at] = parse_record(std::string_view(batch.data() + at * width, width));
                      }
                    });
    const std::size_t n = gathered;
    gathered = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const ParsedRecord& p = parsed[j];
      if (p.ok && !out.add(p.h, p.k, p.l, p.intensity, p.sigma)) return false;
    }
    return true;
  };
  std::string_view line;
  while (in.next(line)) {
    if (line[0] == '!') {
      // A cell line after the first record is no longer the header's.
      if (!header.complete && line.starts_with(kCellItem)) header.cell_text = std::string(line.substr(22));
      continue;
    }
    header.complete = true;
    if (batch.empty()) {
      batch.resize(kBatchRecords * width);
      parsed.resize(kBatchRecords);
    }
    std::memcpy(batch.data() + gathered * width, line.data(), width);
    if (++gathered == kBatchRecords && !store_batch()) {
      r.store_full = true;
      break;
    }
  }
  if (!r.store_full && gathered > 0 && !store_batch()) r.store_full = true;
  if (!header.complete) {
    ++r.bad;
    if (bad) bad(out.count() + 1);
  }
  r.stored = out.count();
  return r;
}

RecordsRead read_xds_ascii(LineReader& in, DatasetAppender& out, const BadRecordReport& bad) {
  XdsHeader header;
  return read_xds_ascii_file(in, out, bad, header);
}

}  // namespace tarvo
