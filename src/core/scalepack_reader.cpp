#include "core/scalepack_reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/fixed_text.hpp"
#include "core/free_format.hpp"
#include "core/line_pieces.hpp"
#include "core/number_row.hpp"
#include "core/reflection_records.hpp"

namespace tarvo {

namespace {

// Why a record line cannot be read, and the columns it names.
struct LineFault {
  enum class Cause : std::uint8_t {
    kNone,
    kStar,          // a star among columns that it spoils whole
    kStarsInPairs,  // stars in both pairs of a merged record
    kIndex,         // an index field that holds no whole number
    kDecimalComma,  // a value field that holds a comma
    kNotNumber,     // a value field that holds no number
    kBeyondSingle,  // a value beyond single precision
  };
  Cause cause = Cause::kNone;
  std::uint8_t first = 0, last = 0;  // the columns of the field at fault
};
using Cause = LineFault::Cause;

std::string fault_text(const LineFault& f) {
  const std::string columns = "columns " + std::to_string(f.first) + "-" + std::to_string(f.last);
  switch (f.cause) {
    case Cause::kStar:
      return "it holds a star in " + columns;
    case Cause::kStarsInPairs:
      return "it holds stars in columns 13-28 and in columns 29-44";
    case Cause::kIndex:
      return columns + " hold no whole number";
    case Cause::kDecimalComma:
      return "it holds a decimal comma in " + columns;
    case Cause::kNotNumber:
      return columns + " hold no number";
    case Cause::kBeyondSingle:
      return columns + " hold a value beyond single precision";
    case Cause::kNone:
      break;
  }
  return {};
}

// A value field: its first free-form number, 0 when it holds none. A fault
// when it holds something else, or a value beyond single precision. A comma
// parts free-form numbers, but in a field of its own it is a decimal comma
// (a file passed through a spreadsheet): "123,5" is no 123, and the line
// cannot be read.
Cause read_value_field(std::string_view field, float& value) {
  if (std::memchr(field.data(), ',', field.size()) != nullptr) return Cause::kDecimalComma;
  double v = 0.0;
  if (read_number_row(field, &v, 1) < 0) return Cause::kNotNumber;
  value = static_cast<float>(v);
  return std::isfinite(value) ? Cause::kNone : Cause::kBeyondSingle;
}

// The indices in columns 1-12; the fault names the field that holds no
// whole number.
LineFault read_indices(std::string_view line, std::int32_t& h, std::int32_t& k, std::int32_t& l) {
  std::int32_t* const index[3] = {&h, &k, &l};
  for (std::uint8_t i = 0; i < 3; ++i) {
    if (!read_integer_field(line.substr(4 * i, 4), *index[i])) {
      return {Cause::kIndex, static_cast<std::uint8_t>(4 * i + 1), static_cast<std::uint8_t>(4 * i + 4)};
    }
  }
  return {};
}

bool has_star(std::string_view line, std::size_t columns) {
  return std::memchr(line.data(), '*', std::min(columns, line.size())) != nullptr;
}

// The smallest sigma of a merged record that is stored; an unmerged record
// needs a larger one.
constexpr float kLeastSigma = 0.0001f;

// What a line gives, one entry after the other: reflections as they are to
// be stored, records with the indices 0 0 0 (no reflection, counted), the
// rest of an over-long line to be told as a bad record, a line that cannot
// be read, or, for a line that gives none of these, an entry of nothing.
// The first entry of each line says so: the entries taken count the lines.
struct ScalepackEntry {
  enum class Kind : std::uint8_t { kReflection, kZeroIndices, kLineRest, kUnreadable, kNothing };
  std::int32_t h = 0, k = 0, l = 0;
  float intensity = 0, sigma = 0;
  Kind kind = Kind::kReflection;
  bool line_start = false;
  std::uint8_t of_line = 0;  // kLineRest: the reflections of its line before it
  LineFault fault;           // kUnreadable: why
};

void add_record(std::vector<ScalepackEntry>& entries, std::int32_t h, std::int32_t k, std::int32_t l, float intensity,
                float sigma) {
  ScalepackEntry& e = entries.emplace_back();
  e.h = h;
  e.k = k;
  e.l = l;
  e.intensity = intensity;
  e.sigma = sigma;
  if (h == 0 && k == 0 && l == 0) e.kind = ScalepackEntry::Kind::kZeroIndices;
}

// A merged record gives the reflection and, when its sigma(I(-)) is there,
// the Friedel opposite. Stars fill a field whose value overflowed: the pair
// that holds them is passed over and the other one still counts, so a strong
// I(+) is not lost to an overflowing I(-); stars among the indices spoil the
// whole line.
// Each parse returns the fault of a line that cannot be read at all.
LineFault parse_merged(std::string_view line, std::vector<ScalepackEntry>& entries) {
  if (has_star(line, 12)) return {Cause::kStar, 1, 12};
  std::int32_t h, k, l;
  const LineFault indices = read_indices(line, h, k, l);
  if (indices.cause != Cause::kNone) return indices;
  const bool pair[2] = {!has_star(line.substr(12), 16), !has_star(line.substr(28), 16)};
  if (!pair[0] && !pair[1]) return {Cause::kStarsInPairs};
  float value[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (!pair[i / 2]) continue;
    const Cause cause = read_value_field(line.substr(12 + 8 * i, 8), value[i]);
    if (cause != Cause::kNone) {
      return {cause, static_cast<std::uint8_t>(13 + 8 * i), static_cast<std::uint8_t>(20 + 8 * i)};
    }
  }
  if (pair[0] && value[1] >= kLeastSigma) add_record(entries, h, k, l, value[0], value[1]);
  if (pair[1] && value[3] >= kLeastSigma) add_record(entries, -h, -k, -l, value[2], value[3]);
  return {};
}

LineFault parse_unmerged(std::string_view line, std::vector<ScalepackEntry>& entries) {
  if (has_star(line, 54)) return {Cause::kStar, 1, 54};
  std::int32_t h, k, l;
  const LineFault indices = read_indices(line, h, k, l);
  if (indices.cause != Cause::kNone) return indices;
  float value[2];
  for (std::size_t i = 0; i < 2; ++i) {
    const Cause cause = read_value_field(line.substr(37 + 8 * i, 8), value[i]);
    if (cause != Cause::kNone) {
      return {cause, static_cast<std::uint8_t>(38 + 8 * i), static_cast<std::uint8_t>(45 + 8 * i)};
    }
  }
  if (value[1] > kLeastSigma) add_record(entries, h, k, l, value[0], value[1]);
  return {};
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
    using Kind = ScalepackEntry::Kind;
    const std::size_t before = entries.size();
    const LineFault fault = parse_one(record, entries);
    if (fault.cause != Cause::kNone) {
      ScalepackEntry& e = entries.emplace_back();
      e.kind = Kind::kUnreadable;
      e.fault = fault;
    }
    // The rest of an over-long line is passed over and told as a bad record,
    // under the number of the first reflection of its line.
    if (overlong) {
      const auto of_line = static_cast<std::uint8_t>(std::count_if(
          entries.begin() + static_cast<std::ptrdiff_t>(before), entries.end(),
          [](const ScalepackEntry& e) { return e.kind == Kind::kReflection; }));
      ScalepackEntry& e = entries.emplace_back();
      e.kind = Kind::kLineRest;
      e.of_line = of_line;
    }
    if (entries.size() == before) entries.emplace_back().kind = Kind::kNothing;
    entries[before].line_start = true;
    return true;
  };
  // The lines read so far: the header's, then one more at each line start.
  // The count changes with every line, on the thread that takes them, while
  // the other threads read the parse beside it for every line they parse:
  // it has a cache line of its own, or each change would make them all fetch
  // theirs again.
  struct alignas(64) LineCount {
    std::int64_t n;
  };
  LineCount line_number{in.line_number()};
  auto store = [&](const ScalepackEntry& e) {
    line_number.n += e.line_start ? 1 : 0;
    switch (e.kind) {
      case ScalepackEntry::Kind::kReflection:
        if (out.add(e.h, e.k, e.l, e.intensity, e.sigma)) return true;
        r.store_full = true;
        return false;
      case ScalepackEntry::Kind::kZeroIndices:
        ++r.zero_indices;
        break;
      case ScalepackEntry::Kind::kLineRest:
        report_bad(e.of_line);
        break;
      case ScalepackEntry::Kind::kUnreadable:
        if (r.unreadable++ == 0) {
          r.first_unreadable_line = line_number.n;
          r.first_unreadable_cause = fault_text(e.fault);
        }
        break;
      case ScalepackEntry::Kind::kNothing:
        break;
    }
    return true;
  };
  read_rest_in_pieces<ScalepackEntry>(in, parse, store);
  r.stored = out.count();
  return r;
}

}  // namespace tarvo
