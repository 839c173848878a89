// Decimal numbers of the usual shape converted at the pace of millions of
// records, to the value the general conversion (strtod, from_chars) gives.
// A mantissa below 2^53 is a double exactly, and so is every power of ten up
// to 1e22: their product or quotient is rounded once, so it is the correctly
// rounded value of the decimal (Clinger 1990). Any other decimal is left to
// the general conversion.
#pragma once

#include <cstdint>

namespace tarvo {

inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr int kExactPowerLimit = 22;
inline constexpr std::uint64_t kExactMantissaLimit = std::uint64_t{1} << 53;

// mantissa * 10^power with one rounding; false when that cannot be done.
inline bool exact_decimal(std::uint64_t mantissa, int power, bool negative, double& value) {
  if (mantissa >= kExactMantissaLimit || power < -kExactPowerLimit || power > kExactPowerLimit) return false;
  const double v = power >= 0 ? static_cast<double>(mantissa) * kExactPowersOfTen[power]
                              : static_cast<double>(mantissa) / kExactPowersOfTen[-power];
  value = negative ? -v : v;
  return true;
}

// [sign] digits [. digits] [E [sign] digits], the exponent letter also D when
// `d_exponent` (as Fortran writes it), with at most 18 digits (more may wrap
// the mantissa) and an exponent of at most three digits, read from p (before
// e) on. Returns where the number ends, or nullptr when the text there has
// not that shape or its value is not exact_decimal's. The word is that
// number only when it ends there too; any other word the general conversion
// judges. Inline: a reader of millions of records calls it for every number.
template <bool d_exponent>
inline const char* read_exact_decimal(const char* p, const char* const e, double& value) {
  const bool negative = *p == '-';
  if (negative || *p == '+') ++p;
  const char* const integer = p;
  std::uint64_t mantissa = 0;
  for (unsigned d; p < e && (d = static_cast<unsigned>(*p - '0')) <= 9; ++p) mantissa = mantissa * 10 + d;
  std::ptrdiff_t digits = p - integer, decimals = 0;
  if (p < e && *p == '.') {
    const char* const fraction = ++p;
    for (unsigned d; p < e && (d = static_cast<unsigned>(*p - '0')) <= 9; ++p) mantissa = mantissa * 10 + d;
    decimals = p - fraction;
    digits += decimals;
  }
  if (digits == 0 || digits > 18) return nullptr;
  std::ptrdiff_t power = -decimals;
  if (p < e && (*p == 'E' || *p == 'e' || (d_exponent && (*p == 'D' || *p == 'd')))) {
    ++p;
    const bool exponent_negative = p < e && *p == '-';
    if (p < e && (*p == '+' || *p == '-')) ++p;
    const char* const exponent_digits = p;
    int exponent = 0;
    for (unsigned d; p < e && (d = static_cast<unsigned>(*p - '0')) <= 9; ++p) {
      if (exponent < 10000) exponent = exponent * 10 + static_cast<int>(d);
    }
    if (p == exponent_digits || p - exponent_digits > 3) return nullptr;
    power += exponent_negative ? -exponent : exponent;
  }
  if (!exact_decimal(mantissa, static_cast<int>(power), negative, value)) return nullptr;
  return p;
}

}  // namespace tarvo
