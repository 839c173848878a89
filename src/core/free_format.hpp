// Numbers typed in answers or read from free-format files: words separated by
// blanks or commas, a slash ends the list, as list-directed input reads them.
#pragma once

#include <string_view>

namespace tarvo {

// Reads up to `count` reals into `values`; returns how many were read, or -1
// when a word is not a number. Infinite and not-a-number values count as not
// numbers.
int read_reals(std::string_view text, double* values, int count);
// One integer (a word such as "2.5" is not one); false when none is there.
// Beyond the range of int it is not read, or with `saturate` it is held to
// the nearest int (a count that only has to be capped afterwards).
bool read_int(std::string_view text, int& value, bool saturate = false);
// One real; false when none is there.
bool read_real(std::string_view text, double& value);

}  // namespace tarvo
