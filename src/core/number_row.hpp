// Rows of free-format numbers read at the pace of millions of records. The
// usual shapes of a number word (sign, digits, a point, an exponent) are
// converted in place; any other word goes through the free-format reader, so
// a row gives exactly what read_reals would give, only faster.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/exact_decimal.hpp"

namespace tarvo {

// Reads up to `count` numbers from `text` into `values`: words separated by
// blanks, commas or tabs, a slash ending the list. Returns how many were
// read, or -1 when one of the first `count` words is not a finite number.
int read_number_row(std::string_view text, double* values, int count);

// [sign] digits [. digits] [E|D [sign] digits] read from p (before e) on
// exactly, as read_exact_decimal says: where the number ends, or nullptr
// when the general reader must judge the word.
inline const char* read_plain_number(const char* p, const char* e, double& value) {
  return read_exact_decimal<true>(p, e, value);
}

}  // namespace tarvo
