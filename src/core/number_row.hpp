// Rows of free-format numbers read at the pace of millions of records. The
// usual shapes of a number word (sign, digits, a point, an exponent) are
// converted in place; any other word goes through the free-format reader, so
// a row gives exactly what read_reals would give, only faster.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvo {

// Reads up to `count` numbers from `text` into `values`: words separated by
// blanks, commas or tabs, a slash ending the list. Returns how many were
// read, or -1 when one of the first `count` words is not a finite number.
int read_number_row(std::string_view text, double* values, int count);

namespace number_row_detail {

// Powers of ten that a double holds exactly: a mantissa below 2^53 times or
// over one of them is rounded once, so the result is the correctly rounded
// value of the decimal, as the general conversion gives it.
inline constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr std::uint64_t kExactMantissa = std::uint64_t{1} << 53;

}  // namespace number_row_detail

// [sign] digits [. digits] [E|D [sign] digits], with at most 18 significant
// digits and a decimal exponent within the exact powers, read from p (before
// e) on. Returns where the number ends, or nullptr when the text there does
// not have that shape. The word is the number only when it ends there too;
// any other word the general reader judges. Inline: a reader of millions of
// records calls it for every number.
inline const char* read_plain_number(const char* p, const char* e, double& value) {
  using number_row_detail::kExactMantissa;
  using number_row_detail::kExactPowers;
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
    for (; p < e && *p >= '0' && *p <= '9'; ++p) {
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

}  // namespace tarvo
