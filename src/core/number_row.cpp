#include "core/number_row.hpp"

#include <cstdint>

#include "core/free_format.hpp"

namespace tarvo {

namespace {

// Powers of ten that a double holds exactly: a mantissa below 2^53 times or
// over one of them is rounded once, so the result is the correctly rounded
// value of the decimal, as the general conversion gives it.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t kExactMantissa = std::uint64_t{1} << 53;

bool separator(char c) { return c == ' ' || c == ',' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// [sign] digits [. digits] [E|D [sign] digits], with at most 18 significant
// digits and a decimal exponent within the exact powers. False for any
// other word, which the general reader then judges.
bool read_plain_number(const char* p, const char* e, double& value) {
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint64_t mantissa = 0;
  int digits = 0, decimals = 0;
  bool point = false;
  for (; p < e; ++p) {
    if (digit(*p)) {
      if (++digits > 18) return false;
      mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
      if (point) ++decimals;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  int exponent = 0;
  if (p < e && (*p == 'E' || *p == 'e' || *p == 'D' || *p == 'd')) {
    ++p;
    bool exponent_negative = false;
    if (p < e && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    int exponent_digits = 0;
    for (; p < e && digit(*p); ++p) {
      if (++exponent_digits > 3) return false;
      exponent = exponent * 10 + (*p - '0');
    }
    if (exponent_digits == 0) return false;
    if (exponent_negative) exponent = -exponent;
  }
  if (p != e || mantissa >= kExactMantissa) return false;
  const int power = exponent - decimals;
  if (power < -22 || power > 22) return false;
  const double v = power >= 0 ? static_cast<double>(mantissa) * kExactPowers[power]
                              : static_cast<double>(mantissa) / kExactPowers[-power];
  value = negative ? -v : v;
  return true;
}

}  // namespace

int read_number_row(std::string_view text, double* values, int count) {
  const char* p = text.data();
  const char* const end = p + text.size();
  int n = 0;
  while (n < count) {
    while (p < end && separator(*p)) ++p;
    if (p == end || *p == '/') break;
    const char* word_end = p;
    while (word_end < end && !separator(*word_end) && *word_end != '/') ++word_end;
    if (!read_plain_number(p, word_end, values[n]) &&
        !read_real(std::string_view(p, static_cast<std::size_t>(word_end - p)), values[n])) {
      return -1;
    }
    ++n;
    p = word_end;
  }
  return n;
}

}  // namespace tarvo
