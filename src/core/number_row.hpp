// Rows of free-format numbers read at the pace of millions of records. The
// usual shapes of a number word (sign, digits, a point, an exponent) are
// converted in place; any other word goes through the free-format reader, so
// a row gives exactly what read_reals would give, only faster.
#pragma once

#include <string_view>

namespace tarvo {

// Reads up to `count` numbers from `text` into `values`: words separated by
// blanks, commas or tabs, a slash ending the list. Returns how many were
// read, or -1 when one of the first `count` words is not a finite number.
int read_number_row(std::string_view text, double* values, int count);

}  // namespace tarvo
