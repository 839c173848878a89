// A message broken into lines for an 80-column console.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

// The text broken into lines of at most `width` characters, at each line end
// it holds and at blanks, every line after the first begun by `indent`. A
// CIF item name (a word that begins with "_") that does not fit where it
// falls stands whole on a line of its own, as one cut short or run into its
// neighbours could not be told from them; a word longer than a line is split
// over lines.
std::vector<std::string> broken_lines(std::string_view text, std::size_t width, std::string_view indent);

}  // namespace tarvo
