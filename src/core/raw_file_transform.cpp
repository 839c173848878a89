#include "core/raw_file_transform.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/cell_geometry.hpp"
#include "core/fixed_text.hpp"
#include "core/format.hpp"
#include "core/line_reader.hpp"
#include "core/reflection_records.hpp"

namespace tarvo {

namespace {

// Lines are read as text of this many characters; anything longer is cut.
constexpr std::size_t kLineWidth = 256;
// Characters of input between two questions whether to stop.
constexpr std::uint64_t kStopCheck = 1 << 16;

// An intensity this large is written without decimals, and its sigma too.
constexpr float kLargestWithDecimals = 99999.99f;

// The field of columns [first, first + width) of a line that may be short.
std::string_view columns(std::string_view line, std::size_t first, std::size_t width) {
  if (first >= line.size()) return {};
  return line.substr(first, width);
}

// The index a transformed index stands for: the integer part of x slightly
// enlarged, so that a value a little below a whole number from rounding in
// the matrix still counts as that number. Not whole within 0.01, or too long
// for the four columns of the record: no index.
bool whole_index(double x, std::int32_t& index) {
  if (!(std::fabs(x) < 1.0e6)) return false;
  const double v = std::trunc(1.0001 * x);
  if (std::fabs(x - v) > 0.01) return false;
  if (v < -999.0 || v > 9999.0) return false;
  index = static_cast<std::int32_t>(v);
  return true;
}

// A number in eight columns with a decimal exponent written as short as it
// goes ("1.2346E7"), keeping as many digits as fit: even the largest single
// precision number fits. The fixed-column reader takes the form as it is.
std::string exponent_field(double value) {
  char text[40], field[40];
  for (int digits = 6; digits >= 0; --digits) {
    std::snprintf(text, sizeof text, "%.*E", digits, value);
    // "1.234568E+07" -> "1.234568E7": no plus sign, no leading zeros.
    char* e = std::strchr(text, 'E');
    if (e == nullptr) break;
    const char* exponent = e + 1;
    const bool negative = *exponent == '-';
    if (*exponent == '+' || *exponent == '-') ++exponent;
    while (exponent[0] == '0' && exponent[1] != '\0') ++exponent;
    *e = '\0';
    const int n = std::snprintf(field, sizeof field, "%sE%s%s", text, negative ? "-" : "", exponent);
    if (n <= 8) return std::string(static_cast<std::size_t>(8 - n), ' ') + field;
  }
  return std::string(8, '*');  // not a finite number
}

// Intensity or sigma in eight columns: `decimals` decimals, fewer where the
// value needs the room, and beyond seven digits an exponent.
std::string value_field(double value, int decimals) {
  for (int d = decimals; d >= 0; --d) {
    std::string field = fmt_f8_point(value, d);
    if (field[0] != '*') return field;
  }
  return exponent_field(value);
}

// The input line by line, each kept up to kLineWidth characters. Only LF
// ends a line; a CR before it is a control character like any other. A
// byte-order mark before the first line is no part of it.
class RawLines {
 public:
  RawLines(std::streambuf& in, const std::function<bool()>& stop) : in_(in), stop_(stop) {
    line_.reserve(kLineWidth + kByteOrderMark.size());
  }
  // The next line, or false at the end of the input or when told to stop.
  bool next(std::string_view& line) {
    line_.clear();
    // The first line may hold the mark besides its own characters.
    const std::size_t mark = first_ ? kByteOrderMark.size() : 0;
    using traits = std::streambuf::traits_type;
    traits::int_type c = in_.sbumpc();
    if (traits::eq_int_type(c, traits::eof())) return false;
    for (; !traits::eq_int_type(c, traits::eof()); c = in_.sbumpc()) {
      if (++read_ % kStopCheck == 0 && stop_ && stop_()) {
        stopped_ = true;
        return false;
      }
      if (c == '\n') break;
      if (line_.size() < kLineWidth + mark) line_.push_back(traits::to_char_type(c));
    }
    line = line_;
    if (first_) {
      first_ = false;
      if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
      line = line.substr(0, kLineWidth);
    }
    return true;
  }
  bool stopped() const { return stopped_; }

 private:
  std::streambuf& in_;
  const std::function<bool()>& stop_;
  std::string line_;
  std::uint64_t read_ = 0;
  bool stopped_ = false;
  bool first_ = true;
};

}  // namespace

bool parse_raw_record(std::string_view line, RawRecord& r) {
  if (!read_integer_field(columns(line, 0, 4), r.h) || !read_integer_field(columns(line, 4, 4), r.k) ||
      !read_integer_field(columns(line, 8, 4), r.l) || !read_real_field(columns(line, 12, 8), 2, r.intensity) ||
      !read_real_field(columns(line, 20, 8), 2, r.sigma) || !read_integer_field(columns(line, 28, 4), r.batch)) {
    return false;
  }
  for (std::size_t i = 0; i < 6; ++i) {
    if (!read_real_field(columns(line, 32 + 8 * i, 8), 5, r.cosines[i])) return false;
  }
  return true;
}

CellChange cell_change(const Matrix3& m, const Cell& current, double current_volume) {
  CellChange c;
  c.m = m;
  const Matrix3 n = matinv(m);
  // a*^2, b*^2, c*^2 and the doubled cross terms of the current cell.
  const std::array<double, 6> x = reciprocal_metric(current, current_volume);
  double g[3], f[3];
  for (int i = 0; i < 3; ++i) g[i] = std::sqrt(x[i]);
  for (int j = 0; j < 3; ++j) {
    // Column j of m: original reciprocal axis j in the current reciprocal axes.
    const double u = m[j], v = m[3 + j], w = m[6 + j];
    const double q = x[0] * u * u + x[1] * v * v + x[2] * w * w + x[3] * v * w + x[4] * u * w + x[5] * u * v;
    f[j] = std::sqrt(std::max(q, 0.0));
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Without a cell the axes have no lengths: the matrix alone is applied.
      const double scale = g[i] > 0.0 ? f[j] / g[i] : 1.0;
      c.p[3 * i + j] = n[3 * j + i] * scale;
    }
  }
  return c;
}

bool transform_indices(const Matrix3& m, std::int32_t h, std::int32_t k, std::int32_t l,
                       std::array<std::int32_t, 3>& out) {
  for (int i = 0; i < 3; ++i) {
    const double x = static_cast<double>(m[3 * i]) * h + static_cast<double>(m[3 * i + 1]) * k +
                     static_cast<double>(m[3 * i + 2]) * l;
    if (!whole_index(x, out[i])) return false;
  }
  return true;
}

std::array<float, 6> transform_cosines(const CellChange& change, const std::array<float, 6>& c) {
  std::array<float, 6> out{};
  for (int beam = 0; beam < 2; ++beam) {
    for (int i = 0; i < 3; ++i) {
      double sum = 0.0;
      for (int j = 0; j < 3; ++j) sum += change.p[3 * i + j] * c[2 * j + beam];
      out[2 * i + beam] = static_cast<float>(sum);
    }
  }
  return out;
}

void append_raw_record(std::string& out, const RawRecord& r) {
  out += fmt_i(r.h, 4);
  out += fmt_i(r.k, 4);
  out += fmt_i(r.l, 4);
  const int decimals = r.intensity >= kLargestWithDecimals ? 0 : 2;
  out += value_field(r.intensity, decimals);
  out += value_field(r.sigma, decimals);
  out += fmt_i(r.batch, 4);
  for (float c : r.cosines) out += fmt_f(c, 8, 5);
}

std::string raw_terminator(int tail) {
  std::string text = "   0   0   0" + fmt_f8_point(0.0, 0) + fmt_f8_point(0.0, 0) + "   0";
  for (int i = 0; i < 6; ++i) text += fmt_f(0.0, 8, 5);
  return text + blanks(tail);
}

RawCopy copy_raw_records(std::streambuf& in, std::ostream& out, const CellChange& change,
                         const std::function<bool()>& stop) {
  RawLines lines(in, stop);
  std::string line, record;
  line.reserve(kLineWidth);
  // Columns beyond 80 of the last line read: always at least one.
  int tail = 1;
  RawCopy copy;
  RawRecord r;
  std::array<std::int32_t, 3> index{};
  for (std::string_view text; out && lines.next(text);) {
    line.assign(text);
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 32) c = ' ';
    }
    tail = std::max(lens(line), 81) - 80;
    if (!parse_raw_record(line, r)) continue;
    if (r.h == 0 && r.k == 0 && r.l == 0) break;
    if (!transform_indices(change.m, r.h, r.k, r.l, index)) continue;
    r.h = index[0];
    r.k = index[1];
    r.l = index[2];
    r.cosines = transform_cosines(change, r.cosines);
    record.clear();
    append_raw_record(record, r);
    // Columns 81 .. L as they stand, a blank where the line is shorter.
    const std::size_t from = std::min<std::size_t>(80, line.size());
    const std::size_t have = std::min<std::size_t>(static_cast<std::size_t>(tail), line.size() - from);
    record.append(line, from, have);
    record.append(static_cast<std::size_t>(tail) - have, ' ');
    record += '\n';
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
    ++copy.written;
  }
  copy.stopped = lines.stopped();
  if (!copy.stopped) out << raw_terminator(tail) << '\n';
  return copy;
}

std::int32_t transform_raw_records(std::istream& in, std::ostream& out, const CellChange& change) {
  return copy_raw_records(*in.rdbuf(), out, change).written;
}

}  // namespace tarvo
