/*
 * Splits text into words at blanks, commas or tabs, ending the list at a slash, and reads reals or
 * one integer from those words. next_word consumes the view it is handed, so read_reals walks the
 * list word by word, while read_int and read_real look only at the first word.
 */
#include "core/free_format.hpp"

#include <charconv>
#include <climits>
#include <cmath>
#include <string>

namespace tarvo {

namespace {

bool separator(char c) { return c == ' ' || c == ',' || c == '\t'; }

// The next word, or an empty view at the end of the list.
std::string_view next_word(std::string_view& text) {
  std::size_t p = 0;
  while (p < text.size() && separator(text[p])) ++p;
  // A slash empties the rest of the text, so any later call also finds the end.
  if (p == text.size() || text[p] == '/') {
    text = {};
    return {};
  }
  std::size_t e = p;
  while (e < text.size() && !separator(text[e]) && text[e] != '/') ++e;
  std::string_view word = text.substr(p, e - p);
  text.remove_prefix(e);
  return word;
}

bool parse_real(std::string_view word, double& value) {
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  if (word.empty()) return false;
  // Fortran exponents may be written with D.
  char buf[64];
  // A word of 64 characters or more fails here rather than being cut.
  if (word.size() >= sizeof buf) return false;
  for (std::size_t i = 0; i < word.size(); ++i) buf[i] = (word[i] == 'd' || word[i] == 'D') ? 'e' : word[i];
  const char* end = buf + word.size();
  auto [ptr, ec] = std::from_chars(buf, end, value);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

}  // namespace

int read_reals(std::string_view text, double* values, int count) {
  int n = 0;
  while (n < count) {
    std::string_view word = next_word(text);
    if (word.empty()) break;
    // One word that is not a number fails the whole list, even after good ones.
    if (!parse_real(word, values[n])) return -1;
    ++n;
  }
  return n;
}

bool read_int(std::string_view text, int& value, bool saturate) {
  std::string_view word = next_word(text);
  if (word.empty()) return false;
  if (word[0] == '+') word.remove_prefix(1);
  if (word.empty()) return false;
  const char* end = word.data() + word.size();
  long long v = 0;
  auto [ptr, ec] = std::from_chars(word.data(), end, v);
  if (ptr != end) return false;
  if (ec == std::errc::result_out_of_range) {
    if (!saturate) return false;
    v = word[0] == '-' ? LLONG_MIN : LLONG_MAX;
  } else if (ec != std::errc()) {
    return false;
  }
  if (v > INT_MAX || v < INT_MIN) {
    if (!saturate) return false;
    // With saturate, "-99999999999" becomes -INT_MAX, not INT_MIN.
    v = v > 0 ? INT_MAX : -INT_MAX;
  }
  value = static_cast<int>(v);
  return true;
}

bool read_real(std::string_view text, double& value) { return read_reals(text, &value, 1) == 1; }

}  // namespace tarvo
