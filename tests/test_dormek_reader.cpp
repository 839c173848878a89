// DORMEK and RALIST list files read from text in memory: what each flag
// stores, the columns, and the lines that are bad.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/dormek_reader.hpp"

namespace tarvo {
namespace {

struct Read {
  ScriptedConsole console;
  Session s{console};
  std::vector<std::int32_t> bad_numbers;
  RecordsRead r;

  Read(const std::string& text, ReflectionReader reader, std::int32_t capacity = 100) {
    s.store.allocate(capacity);
    LineReader in;
    in.open_text(text);
    DatasetAppender out(s);
    r = reader(in, out, [this](std::int32_t n) { bad_numbers.push_back(n); }, ReadQuestions());
    if (!r.store_full) out.commit("test");
  }
  struct Stored {
    std::int32_t h, k, l;
    float f, sigma;
    bool operator==(const Stored&) const = default;
  };
  std::vector<Stored> records() const {
    std::vector<Stored> v;
    for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
      v.push_back({s.store.H[i], s.store.K[i], s.store.L[i], s.store.F[i], s.store.S[i]});
    }
    return v;
  }
};

// A line laid out by the column table of the format: indices in 1-12, 25
// unread columns and one more, then value and sigma of h k l in 39-46 and
// 48-55, those of the mate in 57-64 and 66-73, the flag in 75-76.
std::string line(int h, int k, int l, const char* value, const char* sigma, const char* mate, const char* mate_sigma,
                 int flag) {
  char text[128];
  std::snprintf(text, sizeof text, "%4d%4d%4d%-25s %8s %8s %8s %8s %2d\n", h, k, l, " unread 13-37 xyz", value,
                sigma, mate, mate_sigma, flag);
  return text;
}

TEST(DormekReader, FlagsChooseTheRecords) {
  using S = Read::Stored;
  struct Case {
    int flag;
    std::vector<S> stored;
  };
  // The flag's remainder on division by 8, with its sign: 10 -> 2 (the mate
  // only), 9 -> 1 and -6 -> -6 (h k l only), 0 and 8 (both, h k l first),
  // -2 (not 2: h k l only).
  const S own{3, -1, 2, 123.45f, 2.5f}, mate{-3, 1, -2, 99.0f, 1.25f};
  const Case cases[] = {{10, {mate}}, {2, {mate}}, {9, {own}}, {-6, {own}}, {-2, {own}},
                        {0, {own, mate}}, {8, {own, mate}}, {1, {own}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    Read x(line(3, -1, 2, "123.45", "2.50", "99.00", "1.25", c.flag), read_dormek);
    EXPECT_EQ(x.records(), c.stored);
    EXPECT_TRUE(x.bad_numbers.empty());
  }
}

TEST(DormekReader, ColumnsAndTheEndOfTheData) {
  using S = Read::Stored;
  // Implied decimals (12345 is 123.45); a blank line holds no reflection
  // and is passed over; a line of 0 0 0 is no reflection either, but does
  // not end the data: its records (here h k l alone, flag 1; both with flag
  // 0) are counted; a line cut after the value of h k l reads blank sigmas
  // and flag 0.
  const std::string text = line(1, 2, 3, "12345", "250", "-1.5", "0.75", 0) + "\n" +
                           line(0, 0, 0, "1.00", "1.00", "2.00", "2.00", 1) +
                           line(0, 0, 0, "1.00", "1.00", "2.00", "2.00", 0) +
                           std::string("   4   5   6") + std::string(26, ' ') + "    7.00\n";
  Read x(text, read_dormek);
  EXPECT_EQ(x.records(), (std::vector<S>{{1, 2, 3, 123.45f, 2.5f},
                                         {-1, -2, -3, -1.5f, 0.75f},
                                         {4, 5, 6, 7.0f, 0.0f},
                                         {-4, -5, -6, 0.0f, 0.0f}}));
  for (std::int32_t i = 1; i <= 4; ++i) EXPECT_EQ(x.s.store.NDS[i], 1);
  EXPECT_EQ(x.r.zero_indices, 3);
  EXPECT_TRUE(x.bad_numbers.empty());
}

TEST(DormekReader, BadLines) {
  // Every field is read whatever the flag: a bad mate sigma spoils a line
  // that stores only h k l. Record numbers: one more than stored so far.
  const std::string text = line(1, 0, 0, "1.00", "1.00", "1.00", "1.00", 0) +
                           line(2, 0, 0, "1.00", "1.00", "1.00", "x.00", 1) +
                           line(3, 0, 0, "1.0E+20", "1.00", "1.00", "1.00", 1) +
                           line(4, 0, 0, "1.00", "1.00", "1.00", "1.00", 1);
  Read intensities(text, read_dormek);
  EXPECT_EQ(intensities.bad_numbers, std::vector<std::int32_t>{3});
  EXPECT_EQ(intensities.r.stored, 4);
  // As amplitudes 1E+20 cannot be squared in single precision: bad too.
  Read amplitudes(text, read_ralist);
  EXPECT_EQ(amplitudes.bad_numbers, (std::vector<std::int32_t>{3, 3}));
  EXPECT_EQ(amplitudes.r.stored, 3);
  // An unsquarable mate that is not stored does no harm.
  EXPECT_TRUE(Read(line(5, 0, 0, "1.00", "1.00", "1.0E+20", "1.00", 9), read_ralist).bad_numbers.empty());

  Read full(text, read_dormek, 1);
  EXPECT_TRUE(full.r.store_full);
}

}  // namespace
}  // namespace tarvo
