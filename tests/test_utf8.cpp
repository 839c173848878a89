// UTF-8 as the program keeps its text: characters counted and decoded, with
// a byte that begins no well-formed sequence counted as one character of its
// own (U+FFFD). Byte sequences from the encoding's definition (RFC 3629 and
// the table of well-formed sequences in the Unicode Standard, 3.9).
#include <gtest/gtest.h>

#include <string>

#include "core/utf8.hpp"

namespace tarvo {
namespace {

TEST(Utf8, CharactersOfWellAndIllFormedText) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u32string characters;
  };
  const char32_t R = kReplacementCharacter;
  const Case cases[] = {
      {"ASCII", "ylid", U"ylid"},
      {"two bytes: alpha, e acute", "\xCE\xB1\xC3\xA9", U"\u03B1\u00E9"},
      {"three bytes: the euro sign", "\xE2\x82\xAC", U"\u20AC"},
      {"four bytes: U+1D49C", "\xF0\x9D\x92\x9C", U"\U0001D49C"},
      {"the last of Unicode", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      {"a Latin-1 byte alone", "caf\xE9", {U'c', U'a', U'f', R}},
      {"a lone continuation byte", "a\x80z", {U'a', R, U'z'}},
      {"an overlong slash", "\xC0\xAF", {R, R}},
      {"an overlong three-byte form", "\xE0\x80\xAF", {R, R, R}},
      {"a surrogate", "\xED\xA0\x80", {R, R, R}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"cut short at the end", "a\xE2\x82", {U'a', R, R}},
      {"cut short by ASCII", "\xE2\x82x", {R, R, U'x'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(to_characters(c.bytes), c.characters);
    EXPECT_EQ(character_count(c.bytes), c.characters.size());
  }
}

TEST(Utf8, BytesOfTheFirstCharacters) {
  const std::string text = "a\xCE\xB1\xE2\x82\xAC\xF0\x9D\x92\x9C" "b";  // a α € U+1D49C b
  const std::size_t bytes[] = {0, 1, 3, 6, 10, 11, 11};
  for (std::size_t n = 0; n < std::size(bytes); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(bytes_of_characters(text, n), bytes[n]);
  }
}

TEST(Utf8, EncodingAtTheLengthBoundaries) {
  struct Case {
    char32_t c;
    std::string bytes;
  };
  const Case cases[] = {
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      // Not characters: the replacement character instead.
      {0xD800, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned long>(c.c));
    std::string out;
    append_utf8(out, c.c);
    EXPECT_EQ(out, c.bytes);
  }
}

// UTF-16 for the wide calls of Windows: beyond the basic plane a pair,
// U+1D49C as D835 DC9C.
TEST(Utf8, Utf16OfEveryPlane) {
  EXPECT_EQ(to_utf16("ylid\xCE\xB1\xC3\xA9"), u"ylid\u03B1\u00E9");
  EXPECT_EQ(to_utf16("\xF0\x9D\x92\x9C"), std::u16string({0xD835, 0xDC9C}));
  EXPECT_EQ(to_utf16("\xE9"), std::u16string({0xFFFD}));
}

}  // namespace
}  // namespace tarvo
