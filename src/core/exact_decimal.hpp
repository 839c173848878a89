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

// mantissa / 10^decimals with one rounding, for a caller that knows the
// mantissa below 2^53 (at most 15 digits) and the decimals at most 22.
inline double exact_fraction(std::uint64_t mantissa, int decimals) {
  return static_cast<double>(mantissa) / kExactPowersOfTen[decimals];
}

// mantissa * 10^power with one rounding; false when that cannot be done.
inline bool exact_decimal(std::uint64_t mantissa, int power, bool negative, double& value) {
  if (mantissa >= kExactMantissaLimit || power < -kExactPowerLimit || power > kExactPowerLimit) return false;
  const double v = power >= 0 ? static_cast<double>(mantissa) * kExactPowersOfTen[power] : exact_fraction(mantissa, -power);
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
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint64_t mantissa = 0;
  int digits = 0, decimals = 0;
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
  if (p < e && (*p == 'E' || *p == 'e' || (d_exponent && (*p == 'D' || *p == 'd')))) {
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
  if (!exact_decimal(mantissa, exponent - decimals, negative, value)) return nullptr;
  return p;
}

}  // namespace tarvo
