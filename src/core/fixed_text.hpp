// Fixed-length, blank-padded text fields.
//
// Much of the program's dialogue and most of its file records are built from
// text fields of a fixed width: a dataset label is 50 characters, the file stem
// 80. Assigning a longer text cuts it (between characters of UTF-8 text), a
// shorter one is padded with blanks, and the meaningful length of a field is
// found by `lens` (up to the last non-blank character, stopping at a NUL).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8.hpp"

namespace tarvo {

// Number of characters up to the last non-blank one; a NUL ends the text early.
inline int lens(std::string_view text) {
  int last = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') return static_cast<int>(i);  // a NUL keeps the blanks before it
    if (text[i] != ' ') last = static_cast<int>(i) + 1;
  }
  return last;
}

// The text up to its `lens` length.
inline std::string_view trimmed(std::string_view text) { return text.substr(0, lens(text)); }

template <std::size_t N>
class FixedText {
 public:
  FixedText() { chars_.fill(' '); }
  FixedText(std::string_view text) { assign(text); }  // NOLINT: implicit on purpose

  FixedText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }

  void assign(std::string_view text) {
    chars_.fill(' ');
    // A text too long for the field loses whole characters only.
    text.copy(chars_.data(), whole_characters_in(text, N));
  }

  static constexpr std::size_t size() { return N; }
  char& operator[](std::size_t i) { return chars_[i]; }
  char operator[](std::size_t i) const { return chars_[i]; }

  // The whole field, blanks included.
  std::string_view view() const { return {chars_.data(), N}; }
  // The meaningful text (up to the last non-blank character).
  std::string_view text() const { return trimmed(view()); }
  std::string str() const { return std::string(text()); }
  int length() const { return lens(view()); }
  bool blank() const { return length() == 0; }

  bool operator==(std::string_view other) const { return text() == trimmed(other); }

 private:
  std::array<char, N> chars_;
};

}  // namespace tarvo
