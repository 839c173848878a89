// The one exact decimal conversion that the CIF, free-format and
// fixed-column readers share: every value it gives is strtod's, bit for bit,
// over a seeded table of number shapes (18 and 19 digits, mantissas about
// 2^53, exponents at the edges of the exact powers of ten); and the readers
// built on it give strtod's values too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/exact_decimal.hpp"
#include "core/number_row.hpp"
#include "core/reflection_records.hpp"

namespace tarvo {
namespace {

double by_strtod(std::string word) {
  for (char& c : word) {
    if (c == 'D' || c == 'd') c = 'E';
  }
  return std::strtod(word.c_str(), nullptr);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether read_exact_decimal reads the whole word, and what it gives.
template <bool d_exponent>
bool exact(const std::string& word, double& value) {
  const char* const e = word.data() + word.size();
  return read_exact_decimal<d_exponent>(word.data(), e, value) == e;
}

TEST(ExactDecimal, EdgesOfTheExactShape) {
  struct Case {
    const char* word;
    bool exact;  // converted here, not left to the general conversion
  };
  const Case cases[] = {
      {"1e22", true}, {"1e23", false}, {"1e-22", true}, {"1e-23", false},
      {"9007199254740991", true},              // 2^53 - 1
      {"9007199254740992", false},             // 2^53
      {"9007199254740991e22", true}, {"900719925474099.1e-7", true},
      {"123456789012345678", false},           // 18 digits beyond 2^53
      {"000000000000000001", true},            // 18 digits, a small mantissa
      {"0000000000000000001", false},          // 19 digits
      {"1.000000000000000000", false},         // 19 digits after the point too
      {"12.5e-21", true}, {"12.5e-22", false}, // the point counts into the power
      {"1e0001", false},                       // four exponent digits
      {"1e", false}, {"1e+", false}, {".", false}, {"-", false}, {"+.5", true}, {"-5.", true},
      {"1.5D3", false},                        // D only in the free-format rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    double v = -7.0;
    EXPECT_EQ(exact<false>(c.word, v), c.exact);
    if (c.exact) {
      EXPECT_TRUE(same_bits(v, by_strtod(c.word))) << v;
    }
  }
  double v = 0.0;
  ASSERT_TRUE(exact<true>("1.5D3", v));
  EXPECT_EQ(v, 1500.0);
}

// Random words of the number shapes, digits and powers chosen near the
// edges, a seeded count of them.
std::string shape(std::mt19937& random) {
  std::uniform_int_distribution<int> digits(0, 20), small(0, 3), digit(0, 9), exponent(0, 30);
  std::string w;
  const int sign = small(random);
  if (sign == 1) w += '-';
  if (sign == 2) w += '+';
  const int before = digits(random);
  for (int i = 0; i < before; ++i) w += static_cast<char>('0' + digit(random));
  if (small(random) != 0) {
    w += '.';
    const int after = small(random) == 0 ? digits(random) : 19 - std::min(before, 19);
    for (int i = 0; i < after; ++i) w += static_cast<char>('0' + digit(random));
  }
  if (small(random) != 0) {
    w += "eEdD"[small(random)];
    const int e = small(random) == 0 ? exponent(random) : 20 + small(random);
    w += small(random) < 2 ? "-" : (small(random) == 0 ? "+" : "");
    w += std::to_string(e);
  }
  return w;
}

TEST(ExactDecimal, SameAsStrtod) {
  std::mt19937 random(20261215);
  int converted = 0;
  for (int n = 0; n < 200000; ++n) {
    const std::string w = shape(random);
    SCOPED_TRACE(w);
    const bool d = w.find_first_of("dD") != std::string::npos;
    double v = -7.0;
    if (d ? exact<true>(w, v) : exact<false>(w, v)) {
      ++converted;
      ASSERT_TRUE(same_bits(v, by_strtod(w))) << v;
    }
    // The free-format rows, through the exact path or the general one.
    double row = -7.0;
    if (read_number_row(w, &row, 1) == 1) {
      ASSERT_TRUE(same_bits(row, by_strtod(w))) << row;
    }
    // An 8-column field of the fixed-column records, single precision.
    if (w.size() <= 8 && !d) {
      float f = -7.0f;
      if (read_real_field(w, 2, f) && w.find('.') != std::string::npos) {
        ASSERT_EQ(f, static_cast<float>(by_strtod(w)));
      }
    }
  }
  // Most words of these shapes are converted here.
  EXPECT_GT(converted, 30000);
}

}  // namespace
}  // namespace tarvo
