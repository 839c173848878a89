// Text as the program keeps it: UTF-8, so that a file name or an answer with
// characters beyond ASCII (ylidα, é) passes through unchanged. A byte that
// begins no well-formed sequence counts as one character of its own, shown
// as U+FFFD, so that text from elsewhere (a Latin-1 name) never stops the
// counting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The character starting at text[pos], and pos moved past it.
char32_t next_character(std::string_view text, std::size_t& pos);

// The number of characters in the text.
std::size_t character_count(std::string_view text);

// The bytes of the first `characters` characters (all of them when fewer).
std::size_t bytes_of_characters(std::string_view text, std::size_t characters);

// The length of the longest start of the text that has at most `bytes` bytes
// and ends between two characters: a field of so many bytes holds that much,
// and never the first bytes of a character without the rest.
std::size_t whole_characters_in(std::string_view text, std::size_t bytes);

// The first `width` characters of the text, blank-padded to `width`
// characters: a column of the listing or the screen, which counts characters.
std::string characters_field(std::string_view text, std::size_t width);

// Appends a character; one outside Unicode, or a surrogate, as U+FFFD.
void append_utf8(std::string& out, char32_t c);

std::string to_utf8(std::u32string_view text);
std::u32string to_characters(std::string_view text);
// UTF-16, as the wide-character calls of Windows take text.
std::u16string to_utf16(std::string_view text);

}  // namespace tarvo
