#include "core/format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace tarvo {

namespace {
std::string fit(const char* text, int length, int width) {
  if (length > width || length < 0) return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width - length), ' ') + text;
}
}  // namespace

std::string fmt_i(long long value, int width) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf - 1, value);
  *res.ptr = '\0';
  int n = static_cast<int>(res.ptr - buf);
  return fit(buf, n, width);
}

std::string fmt_f(double value, int width, int decimals) {
  if (!std::isfinite(value)) return std::string(static_cast<std::size_t>(width), '*');
  char buf[64];
  // A value that rounds to zero is written without a sign: "-0.0000" would
  // only show the noise of the arithmetic.
  if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0.0;
  // to_chars rounds exactly as printf does, without its locale and parsing cost;
  // every file writer goes through here.
  const auto res = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return std::string(static_cast<std::size_t>(width), '*');
  *res.ptr = '\0';
  int n = static_cast<int>(res.ptr - buf);
  // A field one wider than the number's digits drops the leading zero of
  // "0.xx" as fixed-format output does, so -0.50 still fits F5.2.
  if (n == width + 1) {
    std::string_view s(buf, static_cast<std::size_t>(n));
    if (s.starts_with("0.")) return fit(buf + 1, n - 1, width);
    if (s.starts_with("-0.")) {
      std::string t = "-" + std::string(s.substr(2));
      return fit(t.c_str(), n - 1, width);
    }
  }
  return fit(buf, n, width);
}

std::string fmt_e(double value, int width, int decimals) {
  if (!std::isfinite(value)) return std::string(static_cast<std::size_t>(width), '*');
  char buf[64];
  if (value == 0.0) {
    std::string s = "0." + std::string(static_cast<std::size_t>(decimals), '0') + "E+00";
    return fit(s.c_str(), static_cast<int>(s.size()), width);
  }
  int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 1;
  double mantissa = value / std::pow(10.0, exponent);
  // Rounding can carry the mantissa to 1.0.
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(mantissa));
  if (buf[0] == '1') {
    ++exponent;
    mantissa /= 10.0;
  }
  int n = std::snprintf(buf, sizeof buf, "%s0.%0*lldE%c%02d", value < 0 ? "-" : "", decimals,
                        std::llround(std::fabs(mantissa) * std::pow(10.0, decimals)),
                        exponent < 0 ? '-' : '+', std::abs(exponent));
  return fit(buf, n, width);
}

std::string blanks(int count) { return std::string(static_cast<std::size_t>(count > 0 ? count : 0), ' '); }

void append_apart(std::string& line, std::string_view field) {
  if (!line.empty() && line.back() != ' ' && !field.empty() && field.front() != ' ') line += ' ';
  line += field;
}

std::string fmt_i_wide(long long value, int width) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  const int n = static_cast<int>(res.ptr - buf);
  std::string field(static_cast<std::size_t>(std::max(width - n, 0)), ' ');
  field.append(buf, static_cast<std::size_t>(n));
  return field;
}

std::string fmt_f_wide(double value, int width, int decimals) {
  std::string field = fmt_f(value, width, decimals);
  if (field[0] != '*' || !std::isfinite(value)) return field;
  // Wider than its field: the digits as fmt_f would write them in a field
  // of their own length (a float's largest value has 39 digits).
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return field;
  return std::string(buf, res.ptr);
}

std::string fmt_a(std::string_view text, int width) {
  std::string s(text.substr(0, static_cast<std::size_t>(width)));
  s.resize(static_cast<std::size_t>(width), ' ');
  return s;
}

std::string fmt_f8_point(double value, int decimals) {
  if (decimals > 0) return fmt_f(value, 8, decimals);
  const std::string whole = fmt_f(value, 7, 0);
  return whole[0] == '*' ? std::string(8, '*') : whole + ".";
}

}  // namespace tarvo
