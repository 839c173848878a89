// Fixed-width fields and free-format numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
