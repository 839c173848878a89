// The fast row reader gives what the free-format reader gives: the same
// count and the same bits, for the shapes it converts itself and for those it
// passes on.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "core/free_format.hpp"
#include "core/number_row.hpp"

namespace tarvo {
namespace {

// Reads the same text with both readers into zeroed eight-slot buffers, so count must not exceed
// 8; the counts must match before any value is compared.
void expect_same(const std::string& text, int count) {
  SCOPED_TRACE(testing::Message() << '"' << text << "\" count " << count);
  double fast[8] = {}, general[8] = {};
  const int n = read_number_row(text, fast, count);
  ASSERT_EQ(n, read_reals(text, general, count));
  // Compares bit patterns rather than values, because == would call -0.0 equal to +0.0 and NaN
  // unequal to itself.
  for (int i = 0; i < n; ++i) EXPECT_EQ(std::memcmp(&fast[i], &general[i], sizeof(double)), 0) << fast[i];
}

TEST(NumberRow, SameAsFreeFormat) {
  const char* const rows[] = {
      "1 2 3 4.5 6.25",  "   0   0   1  3.047E+00  5.176E-01  1316.4",
      "-0 +0 -0.0 .5 5.", "1,2,,3", "1 2 / 3 4", "1e22 1e23 1e-22 1e-23 9007199254740993",
      "123456789012345678 1234567890123456789", "1.5D3 2.5d-1 3e+2", "+-1 1e 1.2.3 . - +",
      "nan inf 1e400 -1e400", "0.1 0.2 0.3 1.7976931348623157e308", "1 2 x 4", "\t7\t8", "", "   ",
      "0000000000000000000001.5", "12345678901234567890e-5",
  };
  for (const char* row : rows) {
    // Smaller counts make rows with more numbers stop part way, which checks that both readers
    // stop at the same point.
    for (int count : {1, 3, 5, 8}) expect_same(row, count);
  }
}

TEST(NumberRow, RandomWords) {
  std::mt19937 random(4711);
  const char alphabet[] = "0123456789.eEdD+-, /x";
  // sizeof alphabet - 2 leaves out the terminating null, so every picked character is printable.
  std::uniform_int_distribution<int> length(0, 40), pick(0, sizeof alphabet - 2), digit(0, 9);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    const int l = length(random);
    // Each third character is a digit, which keeps most words close to numbers.
    for (int i = 0; i < l; ++i) text += (i % 3 == 0) ? static_cast<char>('0' + digit(random)) : alphabet[pick(random)];
    expect_same(text, 8);
    // Stops at the first mismatch so that one fault does not flood the output with thousands of
    // traces.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace tarvo
