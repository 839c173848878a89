#include "core/scalepack_reader.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/fixed_text.hpp"
#include "core/free_format.hpp"
#include "core/line_pieces.hpp"
#include "core/number_row.hpp"
#include "core/reflection_records.hpp"

namespace tarvo {

namespace {

// A value field: its first free-form number, 0 when it holds none. False
// when it holds something else, or a value beyond single precision. A comma
// parts free-form numbers, but in a field of its own it is a decimal comma
// (a file passed through a spreadsheet): "123,5" is no 123, and the line
// cannot be read.
bool read_value_field(std::string_view field, float& value) {
  if (std::memchr(field.data(), ',', field.size()) != nullptr) return false;
  double v = 0.0;
  if (read_number_row(field, &v, 1) < 0) return false;
  value = static_cast<float>(v);
  return std::isfinite(value);
}

bool read_indices(std::string_view line, std::int32_t& h, std::int32_t& k, std::int32_t& l) {
  return read_integer_field(line.substr(0, 4), h) && read_integer_field(line.substr(4, 4), k) &&
         read_integer_field(line.substr(8, 4), l);
}

bool has_star(std::string_view line, std::size_t columns) {
  return std::memchr(line.data(), '*', std::min(columns, line.size())) != nullptr;
}

// The smallest sigma of a merged record that is stored; an unmerged record
// needs a larger one.
constexpr float kLeastSigma = 0.0001f;

// One reflection of a record, as it is to be stored, or the rest of an
// over-long line to be told as a bad record.
struct ScalepackEntry {
  std::int32_t h, k, l;
  float intensity, sigma;
  bool bad = false;
  std::uint8_t of_line = 0;  // bad: the reflections of its line before it
  bool unreadable = false;   // a record line that gave nothing to read
};

// A merged record gives the reflection and, when its sigma(I(-)) is there,
// the Friedel opposite. Stars fill a field whose value overflowed: the pair
// that holds them is passed over and the other one still counts, so a strong
// I(+) is not lost to an overflowing I(-); stars among the indices spoil the
// whole line.
// Each parse returns false for a line that cannot be read at all.
bool parse_merged(std::string_view line, std::vector<ScalepackEntry>& entries) {
  if (has_star(line, 12)) return false;
  std::int32_t h, k, l;
  if (!read_indices(line, h, k, l)) return false;
  const bool pair[2] = {!has_star(line.substr(12), 16), !has_star(line.substr(28), 16)};
  if (!pair[0] && !pair[1]) return false;
  float value[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (pair[i / 2] && !read_value_field(line.substr(12 + 8 * i, 8), value[i])) return false;
  }
  if (pair[0] && value[1] >= kLeastSigma) entries.push_back({h, k, l, value[0], value[1]});
  if (pair[1] && value[3] >= kLeastSigma) entries.push_back({-h, -k, -l, value[2], value[3]});
  return true;
}

bool parse_unmerged(std::string_view line, std::vector<ScalepackEntry>& entries) {
  if (has_star(line, 54)) return false;
  std::int32_t h, k, l;
  float intensity, sigma;
  if (!read_indices(line, h, k, l) || !read_value_field(line.substr(37, 8), intensity) ||
      !read_value_field(line.substr(45, 8), sigma)) {
    return false;
  }
  if (sigma > kLeastSigma) entries.push_back({h, k, l, intensity, sigma});
  return true;
}

}  // namespace

FileRead read_scalepack(LineReader& in, DatasetAppender& out, const BadRecordReport& bad, const ReadQuestions&) {
  FileRead r;
  // A bad record after `of_line` reflections of its own line is told under
  // the number of the first of them.
  auto report_bad = [&](std::int32_t of_line = 0) {
    ++r.bad;
    if (bad) bad(out.count() - of_line + 1);
  };
  std::string_view line;
  if (!in.next(line)) return r;
  if (lens(line) <= 6) {
    if (!in.next(line) || !in.next(line)) return r;
    r.cell_header_read = true;
    r.cell_text = std::string(line);
  } else {
    int n = 0;
    if (!read_int(line, n)) {
      report_bad();
    } else {
      // Counted in 64 bits: 2n overflows an int for the largest n a line holds.
      const std::int64_t operator_lines = 2 * static_cast<std::int64_t>(n);
      std::int64_t skipped = 0;
      while (skipped < operator_lines && in.next(line)) ++skipped;
      if (skipped < operator_lines) {
        report_bad();
      } else {
        r.unmerged = true;
      }
    }
  }
  // The records are parsed on all threads and stored in file order.
  const auto parse_one = r.unmerged ? parse_unmerged : parse_merged;
  auto parse = [parse_one](std::string_view record, bool overlong, std::vector<ScalepackEntry>& entries) {
    const std::size_t before = entries.size();
    const bool read = parse_one(record, entries);
    const auto of_line = static_cast<std::uint8_t>(entries.size() - before);
    if (!read) entries.push_back({0, 0, 0, 0.0f, 0.0f, false, 0, true});
    // The rest of an over-long line is passed over and told as a bad record.
    if (overlong) entries.push_back({0, 0, 0, 0.0f, 0.0f, true, of_line});
    return true;
  };
  auto store = [&](const ScalepackEntry& e) {
    if (e.unreadable) {
      ++r.unreadable;
      return true;
    }
    if (e.bad) {
      report_bad(e.of_line);
      return true;
    }
    if (out.add(e.h, e.k, e.l, e.intensity, e.sigma)) return true;
    r.store_full = true;
    return false;
  };
  read_rest_in_pieces<ScalepackEntry>(in, parse, store);
  r.stored = out.count();
  return r;
}

}  // namespace tarvo
