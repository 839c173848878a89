#include "core/xds_reader.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/number_row.hpp"

namespace tarvo {

namespace {

constexpr std::string_view kCellItem = "!UNIT_CELL_CONSTANTS=";

bool whole_index(double v, std::int32_t& index) {
  if (!(std::fabs(v) < 2147483647.0) || v != std::trunc(v)) return false;
  index = static_cast<std::int32_t>(v);
  return true;
}

enum class Added { kYes, kSkipped, kFull };

Added add_record(std::string_view line, DatasetAppender& out) {
  if (std::memchr(line.data(), '*', std::min<std::size_t>(40, line.size())) != nullptr) return Added::kSkipped;
  double v[5];
  if (read_number_row(line, v, 5) != 5) return Added::kSkipped;
  std::int32_t h, k, l;
  if (!whole_index(v[0], h) || !whole_index(v[1], k) || !whole_index(v[2], l)) return Added::kSkipped;
  const float intensity = static_cast<float>(v[3]);
  const float sigma = static_cast<float>(v[4]);
  if (!std::isfinite(intensity) || !std::isfinite(sigma) || sigma < 0.0f) return Added::kSkipped;
  return out.add(h, k, l, intensity, sigma) ? Added::kYes : Added::kFull;
}

}  // namespace

RecordsRead read_xds_ascii_file(LineReader& in, DatasetAppender& out, const BadRecordReport& bad,
                                XdsHeader& header) {
  RecordsRead r;
  std::string_view line;
  while (in.next(line)) {
    if (line[0] == '!') {
      // A cell line after the first record is no longer the header's.
      if (!header.complete && line.starts_with(kCellItem)) header.cell_text = std::string(line.substr(22));
      continue;
    }
    header.complete = true;
    if (add_record(line, out) == Added::kFull) {
      r.store_full = true;
      break;
    }
  }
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
