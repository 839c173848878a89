#include "core/reflection_records.hpp"

#include <cmath>
#include <limits>

#include "core/exact_decimal.hpp"

namespace tarvo {

namespace {

// A decimal beyond the exact conversion: rounded more than once, as close
// as a field of single precision needs.
double scale_by_power_of_ten(double v, int p) {
  if (p >= 0) return p <= kExactPowerLimit ? v * kExactPowersOfTen[p] : v * std::pow(10.0, p);
  return -p <= kExactPowerLimit ? v / kExactPowersOfTen[-p] : v / std::pow(10.0, -p);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The field of columns [first, first + width) of a line that may be shorter
// than 80 characters.
std::string_view columns(std::string_view line, std::size_t first, std::size_t width) {
  if (first >= line.size()) return {};
  return line.substr(first, width);
}

// The common shape of a field, read at full speed: blanks, an optional sign,
// digits, an optional point with digits, blanks. Anything else (blanks
// between digits, exponents, bad characters) goes to the general reader.
// Returns false when the field does not have the common shape.
inline bool read_plain_real(const char* p, const char* e, int implied_decimals, float& value) {
  while (p < e && *p == ' ') ++p;
  // A blank field is rare, and a record's reader must tell it from a 0.
  if (p == e) return false;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::uint64_t mantissa = 0;
  int digits = 0, decimals = -1;
  for (; p < e; ++p) {
    const unsigned d = static_cast<unsigned>(*p - '0');
    if (d <= 9) {
      mantissa = mantissa * 10 + d;
      ++digits;
      if (decimals >= 0) ++decimals;
    } else if (*p == '.' && decimals < 0) {
      decimals = 0;
    } else {
      break;
    }
  }
  while (p < e && *p == ' ') ++p;
  // A field is short: its decimals, and the implied ones, are far below 22.
  if (p != e || digits == 0 || digits > 15) return false;
  const double v = exact_fraction(mantissa, decimals >= 0 ? decimals : implied_decimals);
  value = static_cast<float>(negative ? -v : v);
  return true;
}

inline bool read_plain_integer(const char* p, const char* e, std::int32_t& value) {
  while (p < e && *p == ' ') ++p;
  if (p == e) {
    value = 0;
    return true;
  }
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::int32_t v = 0;
  int digits = 0;
  for (; p < e; ++p) {
    const unsigned d = static_cast<unsigned>(*p - '0');
    if (d > 9) break;
    v = v * 10 + static_cast<std::int32_t>(d);
    ++digits;
  }
  if (p != e || digits == 0 || digits > 9) return false;
  value = negative ? -v : v;
  return true;
}

// Whether a field holds at most one number: after an optional sign, no
// blank between two other characters. A field that holds two is the mark of
// a value written one column too wide, which pushed its last characters into
// the next field.
bool one_number(std::string_view field) {
  std::size_t p = field.find_first_not_of(' ');
  if (p == std::string_view::npos) return true;
  if (field[p] == '+' || field[p] == '-') p = field.find_first_not_of(' ', p + 1);
  if (p == std::string_view::npos) return true;
  const std::size_t last = field.find_last_not_of(' ');
  return field.substr(p, last - p + 1).find(' ') == std::string_view::npos;
}

// Whether the index field of columns [first, first + 4) holds the rest of a
// number that ran into it: the column before it is not blank, and its own
// number stands at its left with blanks after it (an index of -1000 written
// in four columns leaves "0   " in the next field).
bool ran_into(std::string_view line, std::size_t first) {
  if (first == 0 || first + 4 > line.size() || line[first - 1] == ' ') return false;
  return line[first] != ' ' && line[first + 3] == ' ';
}

// An index field and a value field of a record, each the field of one
// number that stands where the layout puts it.
bool read_index(std::string_view line, std::size_t first, std::int32_t& v) {
  const std::string_view field = columns(line, first, 4);
  return one_number(field) && !ran_into(line, first) && read_integer_field(field, v);
}

bool read_value(std::string_view line, std::size_t first, float& v) {
  const std::string_view field = columns(line, first, 8);
  return one_number(field) && read_real_field(field, 2, v);
}

// Whether the 8-column value field at `first` holds nothing: all blanks,
// or beyond the end of a shorter line.
bool blank_value(std::string_view line, std::size_t first) {
  return columns(line, first, 8).find_first_not_of(' ') == std::string_view::npos;
}

}  // namespace

bool read_integer_field(std::string_view field, std::int32_t& value) {
  if (read_plain_integer(field.data(), field.data() + field.size(), value)) return true;
  bool negative = false, sign_seen = false, digit_seen = false;
  std::int64_t v = 0;
  for (char c : field) {
    if (c == ' ') continue;
    if ((c == '+' || c == '-') && !sign_seen && !digit_seen) {
      sign_seen = true;
      negative = c == '-';
    } else if (is_digit(c)) {
      digit_seen = true;
      v = v * 10 + (c - '0');
      if (v > std::numeric_limits<std::int32_t>::max()) return false;
    } else {
      return false;
    }
  }
  if (sign_seen && !digit_seen) return false;  // a sign alone is not a number
  value = static_cast<std::int32_t>(negative ? -v : v);
  return true;
}

bool read_real_field(std::string_view field, int implied_decimals, float& value) {
  if (implied_decimals >= 0 && implied_decimals <= 22 &&
      read_plain_real(field.data(), field.data() + field.size(), implied_decimals, value)) {
    return true;
  }
  enum Part { kMantissa, kExponentStart, kExponentDigits };
  Part part = kMantissa;
  bool negative = false, sign_seen = false, point = false, digit_seen = false, anything = false;
  bool exponent_negative = false, exponent_sign_seen = false;
  std::uint64_t mantissa = 0;
  int decimals = 0;      // digits after the point that went into the mantissa
  int dropped = 0;       // digits before the point beyond what the mantissa holds
  int exponent = 0;
  for (char c : field) {
    if (c == ' ') continue;
    anything = true;
    switch (part) {
      case kMantissa:
        if ((c == '+' || c == '-') && !sign_seen && !digit_seen && !point) {
          sign_seen = true;
          negative = c == '-';
        } else if (c == '.' && !point) {
          point = true;
        } else if (is_digit(c)) {
          digit_seen = true;
          if (mantissa < 100000000000000000ULL) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
            if (point) ++decimals;
          } else if (!point) {
            ++dropped;
          }
        } else if ((c == 'E' || c == 'e' || c == 'D' || c == 'd') && digit_seen) {
          part = kExponentStart;
        } else {
          return false;
        }
        break;
      case kExponentStart:
        if ((c == '+' || c == '-') && !exponent_sign_seen) {
          exponent_sign_seen = true;
          exponent_negative = c == '-';
          break;
        }
        [[fallthrough]];
      case kExponentDigits:
        if (!is_digit(c)) return false;
        part = kExponentDigits;
        if (exponent < 100000) exponent = exponent * 10 + (c - '0');
        break;
    }
  }
  if (!anything) {
    value = 0.0f;
    return true;
  }
  if (!digit_seen || part == kExponentStart) return false;
  if (mantissa == 0) {
    value = negative ? -0.0f : 0.0f;
    return true;
  }
  const int p = (exponent_negative ? -exponent : exponent) + dropped - (point ? decimals : implied_decimals);
  double v;
  if (!exact_decimal(mantissa, p, negative, v)) {
    v = scale_by_power_of_ten(static_cast<double>(mantissa), p);
    if (negative) v = -v;
  }
  const float f = static_cast<float>(v);
  if (!std::isfinite(f)) return false;
  value = f;
  return true;
}

RecordStatus parse_hklf_record(std::string_view line, ReflectionRecord& out, bool amplitudes) {
  if (!line.empty() && line[0] == ';') return RecordStatus::kEnd;
  if (line.size() > 80) line = line.substr(0, 80);
  ReflectionRecord r;
  // A value field left blank (a record cut short, a file cut inside its
  // last record) holds no measurement: read as 0, a missing sigma would be
  // floored and make the record the strongest of the file. Only the
  // terminator may leave them blank.
  bool missing = false;
  auto value = [line, &missing](std::size_t first, float& v) {
    if (!blank_value(line, first)) return read_value(line, first, v);
    missing = true;
    return true;
  };
  bool good;
  if (line.size() >= 28) {
    // The usual full-width record: the common field shapes read in place,
    // without the field views; measurably faster over millions of records.
    // A blank value field is no common shape.
    const char* p = line.data();
    good = (read_plain_integer(p, p + 4, r.h) || read_index(line, 0, r.h)) &&
           (read_plain_integer(p + 4, p + 8, r.k) || read_index(line, 4, r.k)) &&
           (read_plain_integer(p + 8, p + 12, r.l) || read_index(line, 8, r.l)) &&
           (read_plain_real(p + 12, p + 20, 2, r.f) || value(12, r.f)) &&
           (read_plain_real(p + 20, p + 28, 2, r.sigma) || value(20, r.sigma));
  } else {
    good = read_index(line, 0, r.h) && read_index(line, 4, r.k) && read_index(line, 8, r.l) && value(12, r.f) &&
           value(20, r.sigma);
  }
  if (!good) return RecordStatus::kBad;
  if (r.h == 0 && r.k == 0 && r.l == 0) return RecordStatus::kEnd;
  if (missing) return RecordStatus::kBad;
  if (amplitudes) {
    // The import turns F into F^2 and sigma(F) into 2 F sigma(F).
    const double f = r.f, sf = r.sigma;
    if (!std::isfinite(static_cast<float>(f * f)) || !std::isfinite(static_cast<float>(2.0 * f * sf))) {
      return RecordStatus::kBad;
    }
  }
  out = r;
  return RecordStatus::kReflection;
}

}  // namespace tarvo
