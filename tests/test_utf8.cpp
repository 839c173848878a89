// UTF-8 as the program keeps its text: characters counted and decoded, with
// a byte that begins no well-formed sequence counted as one character of its
// own (U+FFFD). Byte sequences from the encoding's definition (RFC 3629 and
// the table of well-formed sequences in the Unicode Standard, 3.9).
#include <gtest/gtest.h>

#include <string>

#include "core/fixed_text.hpp"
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

// A field of so many bytes holds whole characters only: a cut that would
// fall inside a character falls before it. Ill-formed bytes are characters
// of their own, cut between as any other.
TEST(Utf8, WholeCharactersInAFieldOfBytes) {
  const std::string text = "a\xCE\xB1\xE2\x82\xAC\xF0\x9D\x92\x9C" "b";  // a α € U+1D49C b
  struct Case { std::string text; std::size_t bytes, kept; };
  const Case cases[] = {
      {text, 0, 0},   {text, 1, 1},   {text, 2, 1},   {text, 3, 3},   {text, 4, 3},  {text, 5, 3},
      {text, 6, 6},   {text, 7, 6},   {text, 9, 6},   {text, 10, 10}, {text, 11, 11}, {text, 99, 11},
      {"caf\xE9x", 4, 4},             // a Latin-1 byte is whole by itself
      {"a\x80\x80\x80\x80z", 3, 3},    // as is each lone continuation byte
      {"\xE2\x82x", 1, 1},              // a sequence cut short by ASCII
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes of " << c.text.size());
    EXPECT_EQ(whole_characters_in(c.text, c.bytes), c.kept);
  }
}

// The fixed-width fields of labels and names: a text too long for the field
// loses whole characters, and the field never ends in part of one.
TEST(Utf8, FixedTextKeepsWholeCharacters) {
  FixedText<5> field;
  field = "ab\xC3\xA9\xC3\xA9";  // "abéé", 6 bytes
  EXPECT_EQ(field.text(), "ab\xC3\xA9");
  field = "abc\xE2\x82\xAC";  // "abc€", 6 bytes
  EXPECT_EQ(field.text(), "abc");
  field = "abcde";
  EXPECT_EQ(field.text(), "abcde");
}

// A column of the listing counts characters: the same width for ASCII, e
// acute and alpha.
TEST(Utf8, CharactersFieldPadsAndCutsByCharacter) {
  struct Case { std::string text; std::size_t width; std::string field; };
  const Case cases[] = {
      {"abc", 5, "abc  "},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
      {"\xCE\xB1" "b", 4, "\xCE\xB1" "b  "},
      {"abcdef", 3, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(characters_field(c.text, c.width), c.field);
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
