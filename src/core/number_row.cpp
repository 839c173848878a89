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
// digits and a decimal exponent within the exact powers, read from p on.
// Returns where the number ends, or nullptr when the text there does not
// have that shape. The word is the number only when it ends there too; any
// other word the general reader judges.
inline const char* read_plain_number(const char* p, const char* e, double& value) {
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint64_t mantissa = 0;
  int digits = 0, decimals = 0;
  // The digits before the point, then those after it. A mantissa of more
  // than 18 digits (which may have wrapped) is not used.
  for (; p < e; ++p) {
    const auto d = static_cast<unsigned>(*p - '0');
    if (d > 9) break;
    mantissa = mantissa * 10 + d;
    ++digits;
  }
  if (p < e && *p == '.') {
    for (++p; p < e; ++p) {
      const auto d = static_cast<unsigned>(*p - '0');
      if (d > 9) break;
      mantissa = mantissa * 10 + d;
      ++digits;
      ++decimals;
    }
  }
  if (digits == 0 || digits > 18) return nullptr;
  int exponent = 0;
  if (p < e && (*p == 'E' || *p == 'e' || *p == 'D' || *p == 'd')) {
    ++p;
    bool exponent_negative = false;
    if (p < e && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    int exponent_digits = 0;
    for (; p < e && digit(*p); ++p) {
      if (++exponent_digits > 3) return nullptr;
      exponent = exponent * 10 + (*p - '0');
    }
    if (exponent_digits == 0) return nullptr;
    if (exponent_negative) exponent = -exponent;
  }
  if (mantissa >= kExactMantissa) return nullptr;
  const int power = exponent - decimals;
  if (power < -22 || power > 22) return nullptr;
  const double v = power >= 0 ? static_cast<double>(mantissa) * kExactPowers[power]
                              : static_cast<double>(mantissa) / kExactPowers[-power];
  value = negative ? -v : v;
  return p;
}

}  // namespace

int read_number_row(std::string_view text, double* values, int count) {
  const char* p = text.data();
  const char* const end = p + text.size();
  int n = 0;
  while (n < count) {
    while (p < end && separator(*p)) ++p;
    if (p == end || *p == '/') break;
    // The word is read as it is found; only a word of another shape is
    // looked at twice.
    const char* number_end = read_plain_number(p, end, values[n]);
    if (number_end == nullptr || (number_end < end && !separator(*number_end) && *number_end != '/')) {
      const char* word_end = number_end != nullptr ? number_end : p;
      while (word_end < end && !separator(*word_end) && *word_end != '/') ++word_end;
      if (!read_real(std::string_view(p, static_cast<std::size_t>(word_end - p)), values[n])) return -1;
      number_end = word_end;
    }
    ++n;
    p = number_end;
  }
  return n;
}

}  // namespace tarvo
