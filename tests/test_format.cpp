// Fixed-width fields, free-format numbers and messages broken into lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/broken_lines.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"

namespace tarvo {
namespace {

TEST(FixedWidth, IntegersAndReals) {
  struct Case { std::string got, want; };
  const Case cases[] = {
      {fmt_i(42, 4), "  42"},
      {fmt_i(-999, 4), "-999"},
      {fmt_i(10000, 4), "****"},
      {fmt_f(1234.5678, 8, 2), " 1234.57"},
      {fmt_f(-1234.5, 8, 2), "-1234.50"},
      {fmt_f(123456.0, 8, 2), "********"},
      {fmt_f(0.5, 4, 2), "0.50"},
      {fmt_f(0.5, 3, 2), ".50"},      // no room for the leading zero
      {fmt_f(-0.5, 4, 2), "-.50"},
      {fmt_f(-3e-8, 8, 4), "  0.0000"},  // noise that rounds to zero has no sign
      {fmt_f(std::nan(""), 6, 2), "******"},
      {fmt_f(std::numeric_limits<double>::infinity(), 6, 2), "******"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Fields of lines read by words: a number too wide for its field is written
// whole instead of as asterisks, and appended apart it keeps a blank before
// it; the usual values keep their columns.
TEST(FixedWidth, WideNumbersAppendedApart) {
  struct Case { std::string field, line; };
  const auto apart = [](std::string line, const std::string& field) {
    append_apart(line, field);
    return line;
  };
  const Case cases[] = {
      {fmt_i_wide(42, 6), "FIND    42"},
      {fmt_i_wide(123456, 6), "FIND 123456"},
      {fmt_i_wide(-1234567, 6), "FIND -1234567"},
      {fmt_f_wide(4.0, 8, 2), "FIND    4.00"},
      {fmt_f_wide(99999.99, 8, 2), "FIND 99999.99"},
      {fmt_f_wide(1.0e6, 8, 2), "FIND 1000000.00"},
      // 4000^3 A^3, the volume of a cell of 4000 A axes, in F10.1.
      {fmt_f_wide(6.4e10, 10, 1), "FIND 64000000000.0"},
      {fmt_f_wide(-0.5, 4, 2), "FIND -.50"},
      {fmt_f_wide(std::nan(""), 6, 2), "FIND ******"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.field.find('*') == std::string::npos, c.line.find('*') == std::string::npos);
    EXPECT_EQ(apart("FIND", c.field), c.line);
  }
}

// Every rule of the breaking, on lines of 20 characters with an indent of
// four: by hand.
TEST(BrokenLines, RulesOfTheBreaking) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"fits", "a short line", {"a short line"}},
      {"exactly a line", "twenty characters ok", {"twenty characters ok"}},
      {"at the last blank that fits", "one two three four five six", {"one two three four", "    five six"}},
      {"blanks at a break dropped", "one two three four   five", {"one two three four", "    five"}},
      {"a line end it holds", "one\ntwo three", {"one", "    two three"}},
      {"a word longer than a line split", "abcdefghijklmnopqrstuvwxyz", {"abcdefghijklmnopqrst", "    uvwxyz"}},
      {"leading blanks kept", "       1 other lines ignored", {"       1 other lines", "    ignored"}},
      {"a name that moves stands alone", "the item _abc_def_ghij is given", {"the item", "    _abc_def_ghij", "    is given"}},
      {"a name that fits stays", "item _abc is given twice", {"item _abc is given", "    twice"}},
      {"a name alone at the end", "the item is _abc_defghijk", {"the item is", "    _abc_defghijk"}},
      {"two-byte characters counted once", "\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9 \u00e9\u00e9",
       {"\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9", "    \u00e9\u00e9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(broken_lines(c.text, 20, "    "), c.lines);
  }
}

TEST(FreeFormat, NumbersInAnswers) {
  double v[9];
  EXPECT_EQ(read_reals("1 2,3", v, 9), 3);
  EXPECT_EQ(v[2], 3.0);
  EXPECT_EQ(read_reals("1 2 / 4", v, 9), 2);     // a slash ends the list
  EXPECT_EQ(read_reals("1.5d2", v, 9), 1);       // Fortran exponent letter
  EXPECT_EQ(v[0], 150.0);
  EXPECT_EQ(read_reals("1 x", v, 9), -1);
  EXPECT_EQ(read_reals("inf", v, 9), -1);
  EXPECT_EQ(read_reals("nan", v, 9), -1);
  int i = 0;
  EXPECT_TRUE(read_int(" 7 ", i));
  EXPECT_EQ(i, 7);
  EXPECT_FALSE(read_int("2.5", i));
  EXPECT_FALSE(read_int("", i));
  EXPECT_FALSE(read_int("99999999999", i));
}

}  // namespace
}  // namespace tarvo
