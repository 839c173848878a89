#include "core/number_row.hpp"

#include <cstdint>

#include "core/free_format.hpp"

namespace tarvo {

namespace {

bool separator(char c) { return c == ' ' || c == ',' || c == '\t'; }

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
