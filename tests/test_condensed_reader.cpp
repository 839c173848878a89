// Condensed reflection data (HKLF -1) read from text in memory: the worked
// examples of the format by hand, the header and the ends of the data, the
// files that must count as bad, and a round trip of random reflections through
// an encoder written here from the description of the items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/condensed_reader.hpp"

namespace tarvo {
namespace {

struct Read {
  ScriptedConsole console;
  Session s{console};
  CondensedRead r;

  explicit Read(const std::string& text, std::int32_t capacity = 100000) {
    s.store.allocate(capacity);
    LineReader in;
    in.open_text(text);
    DatasetAppender out(s);
    r = read_condensed(in, out);
    if (!r.store_full) out.commit("test");
  }
  std::array<std::int32_t, 3> hkl(std::int32_t i) const { return {s.store.H[i], s.store.K[i], s.store.L[i]}; }
};

// Items written as the format has them: 4 columns each, 20 to a line.
std::string item_lines(const std::vector<int>& items) {
  std::string text;
  char field[16];
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::snprintf(field, sizeof field, "%4d", items[i]);
    text += field;
    if (i % 20 == 19 || i + 1 == items.size()) text += '\n';
  }
  return text;
}

const char* const kHeader20304 = "HKLF -1 1 1 0 0 0 1 0 0 0 1 1 20304\n";

TEST(CondensedReader, WorkedExamples) {
  // From P = 20304 (h 4, k 3, l 2), items 1250 and 5010: P grows by 1 to
  // h 5; X = 50 x 10^(2-5) = 0.05, t = 10 x 10^(5-4) = 100, u = min(100 t,
  // max(1/X, 0.001 t)) = 20, so F = t^2 = 10000 and S = 2 t sqrt(u).
  // Checksum, all on the first line (multiplier 1): 1250 + 5010 + 0 = 6260.
  Read x(std::string(kHeader20304) + item_lines({1250, 5010, 0, 6260}));
  EXPECT_EQ(x.r.end, CondensedEnd::kChecksumMatched);
  ASSERT_EQ(x.r.stored, 1);
  EXPECT_EQ(x.hkl(1), (std::array{5, 3, 2}));
  EXPECT_FLOAT_EQ(x.s.store.F[1], 10000.0f);
  EXPECT_FLOAT_EQ(x.s.store.S[1], static_cast<float>(200.0 * std::sqrt(20.0)));

  // -5 moves h by 5, 3 moves k by 3 (P + 300): 20304 -> 20309 -> 20609,
  // then the reflection item adds 1: h 10, k 6, l 2. Without the 13th
  // header number P starts at 0: item 1250 gives h 1, k 0, l 0.
  Read moved(std::string(kHeader20304) + item_lines({-5, 3, 1250, 5010, 0, 0}));
  ASSERT_EQ(moved.r.stored, 1);
  EXPECT_EQ(moved.hkl(1), (std::array{10, 6, 2}));
  Read from_zero("HKLF -1\n" + item_lines({1250, 5010, 0, 0}));
  ASSERT_EQ(from_zero.r.stored, 1);
  EXPECT_EQ(from_zero.hkl(1), (std::array{1, 0, 0}));
  EXPECT_EQ(from_zero.r.end, CondensedEnd::kChecksumSkipped);
}

TEST(CondensedReader, ZeroIndicesArePassedOverAndCounted) {
  // From P = -1 the first reflection item (1250, 5010) steps to P = 0, the
  // indices 0 0 0: no reflection, counted; the second steps to h 1. The data
  // go on to the checksum: 2 x (1250 + 5010) = 12520, remainder 2520.
  Read x("HKLF -1 1 1 0 0 0 1 0 0 0 1 1 -1\n" + item_lines({1250, 5010, 1250, 5010, 0, 2520}));
  EXPECT_EQ(x.r.end, CondensedEnd::kChecksumMatched);
  EXPECT_EQ(x.r.zero_indices, 1);
  ASSERT_EQ(x.r.stored, 1);
  EXPECT_EQ(x.hkl(1), (std::array{1, 0, 0}));
  // The table's reader gives the count to the import.
  ScriptedConsole console;
  Session s{console};
  s.store.allocate(100);
  LineReader in;
  in.open_text("HKLF -1 1 1 0 0 0 1 0 0 0 1 1 -1\n" + item_lines({1250, 5010, 1250, 5010, 0, 2520}));
  DatasetAppender out(s);
  EXPECT_EQ(read_condensed_records(in, out, nullptr).zero_indices, 1);
}

TEST(CondensedReader, MultiplierAndChecksumAcrossLines) {
  // Item 20 of line 1 is a reflection item, so its second item is item 1 of
  // line 2; the end item 0 is item 20 of line 2 and the checksum stands in
  // columns 1-4 of line 3. Sum by hand: line 1 (x1) 19 x 1 + 2000 = 2019;
  // line 2 (x2) 2 x (5010 + 18 x 1 + 0) = 10056; 2019 + 10056 = 12075,
  // remainder 2075.
  std::vector<int> items(19, 1);
  items.push_back(2000);
  items.push_back(5010);
  items.insert(items.end(), 18, 1);
  items.push_back(0);
  items.push_back(2075);
  Read x("HKLF -1\n" + item_lines(items));
  EXPECT_EQ(x.r.end, CondensedEnd::kChecksumMatched);
  ASSERT_EQ(x.r.stored, 1);
  // 19 steps of 100 and the 2 of the reflection item: P = 1902.
  EXPECT_EQ(x.hkl(1), (std::array{2, 19, 0}));

  // A wrong checksum is bad data; a checksum item 0 ends without a check.
  items.back() = 2076;
  EXPECT_EQ(Read("HKLF -1\n" + item_lines(items)).r.end, CondensedEnd::kBad);
  items.back() = 0;
  EXPECT_EQ(Read("HKLF -1\n" + item_lines(items)).r.end, CondensedEnd::kChecksumSkipped);

  // The multiplier runs 1 .. 99 and starts again at 1: 99 full lines of
  // twenty 1s, then 1 and the end item on line 100. Sum: 20 x (1 + 2 + ...
  // + 99) + 1 x 1 = 99001, remainder 9001 (a multiplier of 100 on the last
  // line would give 9100).
  std::vector<int> many(99 * 20 + 1, 1);
  many.push_back(0);
  many.push_back(9001);
  Read round("HKLF -1\n" + item_lines(many));
  EXPECT_EQ(round.r.end, CondensedEnd::kChecksumMatched);
  EXPECT_EQ(round.r.stored, 0);
}

TEST(CondensedReader, Headers) {
  struct Case {
    const char* header;
    bool good;
    std::array<std::int32_t, 3> first;  // the reflection of items 1000 0100
  };
  const Case cases[] = {
      {"HKLF -1", true, {1, 0, 0}},
      {"HKLF-1", true, {1, 0, 0}},
      {"HKLF   -1   ", true, {1, 0, 0}},
      {"HKLF 4", false, {}},
      {"HKLF", false, {}},
      {"HKLF -1.0", false, {}},  // points are skipped: -10
      {"HKLF 1", false, {}},
      {"HKLF -1 x", false, {}},
      {"HKLF -1 1 1 0 0 0 1 0 0 0 1 1 20304", true, {5, 3, 2}},
      // A 14th number is read and passed over.
      {"HKLF -1 1 1 0 0 0 1 0 0 0 1 1 20304 7", true, {5, 3, 2}},
      // Points inside a number are skipped: 2030.4 is 20304.
      {"HKLF -1 1 1 0 0 0 1 0 0 0 1 1 2030.4", true, {5, 3, 2}},
      // A minus after digits ends the number and signs the next: 1-20304 is
      // 1 and -20304, and |P| after the item is 20303.
      {"HKLF -1 1 1 0 0 0 1 0 0 0 1 1-20304", true, {3, 3, 2}},
      // A negative start: |P| decides the indices (-20306 + 1).
      {"HKLF -1 1 1 0 0 0 1 0 0 0 1 1 -20306", true, {5, 3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    Read x(std::string(c.header) + "\n" + item_lines({1000, 100, 0, 0}));
    if (!c.good) {
      EXPECT_EQ(x.r.end, CondensedEnd::kBad);
      continue;
    }
    EXPECT_EQ(x.r.end, CondensedEnd::kChecksumSkipped);
    ASSERT_EQ(x.r.stored, 1);
    EXPECT_EQ(x.hkl(1), c.first);
  }
}

TEST(CondensedReader, FilesThatAreNotCondensedOrBad) {
  struct Case {
    const char* what;
    std::string text;
    CondensedEnd end;
  };
  const Case cases[] = {
      {"empty file", "", CondensedEnd::kNotCondensed},
      {"TITL first", "TITL x\nHKLF -1\n", CondensedEnd::kNotCondensed},
      {"lower case", "hklf -1\n", CondensedEnd::kNotCondensed},
      {"header only", "HKLF -1\n", CondensedEnd::kBad},
      // (Blank items read as 0, so the line is full.)
      {"end of file before the end item", "HKLF -1\n" + item_lines(std::vector<int>(20, 1)), CondensedEnd::kBad},
      {"end of file before the checksum", "HKLF -1\n" + item_lines({1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                                    1, 1, 1, 1, 1, 1, 1, 1, 1, 0}),
       CondensedEnd::kBad},
      {"end of file before the second item",
       "HKLF -1\n" + item_lines({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1250}),
       CondensedEnd::kBad},
      {"letters among the items", "HKLF -1\n1250  5x0   0   0\n", CondensedEnd::kBad},
      // A negative amplitude item would make sigma the root of a negative
      // number.
      {"negative second item", "HKLF -1\n" + item_lines({1250, -10, 0, 0}), CondensedEnd::kBad},
      // P beyond 2^24 - 1 can no longer be a whole number in single
      // precision: no real reflection sits there.
      {"packed index beyond a reflection (header)",
       "HKLF -1 1 1 0 0 0 1 0 0 0 1 1 16777215\n" + item_lines({1250, 5010, 0, 0}), CondensedEnd::kBad},
      {"header number beyond any integer",
       "HKLF -1 1 1 0 0 0 1 0 0 0 1 1 99999999999999999999999999999999\n" + item_lines({1250, 5010, 0, 0}),
       CondensedEnd::kBad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(c.text).r.end, c.end);
  }

  // The packed index grows with every step: 168 steps of 99900 from 0 pass
  // 2^24, and the reflection after them is bad; the one before is stored.
  std::vector<int> items(167, 999);
  items.insert(items.end(), {1000, 5010});
  items.insert(items.end(), 2, 999);
  items.insert(items.end(), {1000, 5010, 0, 0});
  Read grown("HKLF -1\n" + item_lines(items));
  EXPECT_EQ(grown.r.end, CondensedEnd::kBad);
  EXPECT_EQ(grown.r.stored, 1);
  // The largest index that can stand: P = 16777215 is l 1678, k -28, h 15.
  Read largest("HKLF -1 1 1 0 0 0 1 0 0 0 1 1 16777214\n" + item_lines({1250, 5010, 0, 0}));
  EXPECT_EQ(largest.r.end, CondensedEnd::kChecksumSkipped);
  ASSERT_EQ(largest.r.stored, 1);
  EXPECT_EQ(largest.hkl(1), (std::array{15, -28, 1678}));
  // A huge start is harmless when no reflection follows.
  EXPECT_EQ(Read("HKLF -1 1 1 0 0 0 1 0 0 0 1 1 99999999999\n" + item_lines({0, 0})).r.end,
            CondensedEnd::kChecksumSkipped);
}

TEST(CondensedReader, StoreFullAndTheTableEntry) {
  Read full("HKLF -1\n" + item_lines({1250, 5010, 1250, 5010, 0, 0}), 1);
  EXPECT_TRUE(full.r.store_full);
  EXPECT_EQ(full.s.symm.reflection_count, 0);

  // As a reader of the table of formats, the end of the data is the check of
  // the file, and no record is told as bad: the file is taken or refused as
  // a whole. A full store wins over what the data did before it.
  struct Case {
    const char* what;
    std::string text;
    std::int32_t capacity;
    FileRead::Check check;
    std::int32_t stored;
    bool full;
  };
  const Case cases[] = {
      {"not condensed data", "   1   2   3  100.00    2.00\n", 10, FileRead::Check::kNotOfFormat, 0, false},
      {"an HKLF header of another kind", "HKLF 4\n", 10, FileRead::Check::kFailed, 0, false},
      {"an empty file", "", 10, FileRead::Check::kNotOfFormat, 0, false},
      // The worked example of the format: checksum 1250 + 5010 = 6260.
      {"checksum matched", "HKLF -1 1 1 0 0 0 1 0 0 0 1 1 20304\n12505010   06260\n", 10, FileRead::Check::kPassed,
       1, false},
      {"wrong checksum", "HKLF -1 1 1 0 0 0 1 0 0 0 1 1 20304\n12505010   06261\n", 10, FileRead::Check::kFailed, 1,
       false},
      {"no checksum asked for", "HKLF -1 1 1 0 0 0 1 0 0 0 1 1 20304\n12505010   0   0\n", 10,
       FileRead::Check::kNone, 1, false},
      {"a full store", "HKLF -1\n" + item_lines({1250, 5010, 1250, 5010, 0, 0}), 1, FileRead::Check::kNone, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedConsole console;
    Session s(console);
    s.store.allocate(c.capacity);
    LineReader in;
    in.open_text(c.text);
    DatasetAppender out(s);
    std::vector<std::int32_t> numbers;
    const FileRead r = read_condensed_records(in, out, [&](std::int32_t n) { numbers.push_back(n); });
    EXPECT_EQ(r.check, c.check);
    EXPECT_EQ(r.stored, c.stored);
    EXPECT_EQ(r.store_full, c.full);
    EXPECT_EQ(r.bad, 0);
    EXPECT_TRUE(numbers.empty());
  }
}

// An encoder written from the description of the items: it steps the packed
// index to each reflection, codes the amplitude and the sigma weight, and
// ends with the checksum, 20 items to a line with the line multipliers.
struct Reflection {
  std::int32_t h, k, l;
  int w;  // amplitude item: mantissa 0..999, power of ten (w div 1000) - 4
  int x;  // weight digits of the reflection item: mantissa 0..99, power (x div 100) - 5
};

struct Encoded {
  std::string text;
  int wrapped = 0;  // reflections whose second item begins a line
};

Encoded encode(const std::vector<Reflection>& refs, std::mt19937& random) {
  std::vector<int> items;
  std::int64_t p = 0;
  int wrapped = 0;
  for (const Reflection& r : refs) {
    const std::int64_t target = 10000 * r.l + 100 * r.k + r.h;
    const int advance = std::uniform_int_distribution<int>(1, static_cast<int>(std::min<std::int64_t>(9, target - p)))(random);
    std::int64_t d = target - advance - p;
    while (d >= 999 && random() % 3 == 0) {
      items.push_back(-999);
      d -= 999;
    }
    while (d >= 99900) {
      items.push_back(999);
      d -= 99900;
    }
    if (d / 100 > 0) items.push_back(static_cast<int>(d / 100));
    if (d % 100 > 0) items.push_back(-static_cast<int>(d % 100));
    items.push_back(1000 * advance + r.x);
    if (items.size() % 20 == 0) ++wrapped;
    items.push_back(r.w);
    p = target;
  }
  // The checksum as the description defines it; a sum that is 0 or does not
  // fit four columns is moved by steps after the last reflection.
  auto checksum = [](const std::vector<int>& all) {
    int c = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const int m = static_cast<int>((i / 20) % 99) + 1;
      c = static_cast<int>(std::fmod(static_cast<double>(c + m * all[i]), 10000.0));
    }
    return c;
  };
  for (;;) {
    std::vector<int> ended = items;
    ended.push_back(0);
    const int c = checksum(ended);
    if (c != 0 && c >= -999) {
      ended.push_back(c);
      return {"HKLF -1\n" + item_lines(ended), wrapped};
    }
    items.push_back(999);
  }
}

TEST(CondensedReader, RoundTripOfRandomReflections) {
  std::mt19937 random(2718u);
  // Unpacking rounds halves away from zero, so h = -50 comes back only where
  // 100 k + h is positive (elsewhere it reads as h 50 on the next k); the
  // random indices keep to -49 .. 49.
  std::uniform_int_distribution<int> index(-49, 49), layer(0, 40), digits(0, 9), mantissa(0, 999), two(0, 99);
  std::vector<Reflection> refs;
  std::set<std::int64_t> seen;
  while (refs.size() < 3000) {
    Reflection r{index(random), index(random), layer(random), 1000 * digits(random) + mantissa(random),
                 100 * digits(random) + two(random)};
    const std::int64_t packed = 10000 * r.l + 100 * r.k + r.h;
    // In the layer l = 0 only the half with a positive packed index.
    if (packed <= 0) continue;
    if (!seen.insert(packed).second) continue;
    refs.push_back(r);
  }
  std::sort(refs.begin(), refs.end(), [](const Reflection& a, const Reflection& b) {
    return 10000 * a.l + 100 * a.k + a.h < 10000 * b.l + 100 * b.k + b.h;
  });
  const Encoded e = encode(refs, random);
  EXPECT_GT(e.wrapped, 10);

  Read x(e.text);
  EXPECT_EQ(x.r.end, CondensedEnd::kChecksumMatched);
  ASSERT_EQ(x.r.stored, static_cast<std::int32_t>(refs.size()));
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const Reflection& r = refs[i];
    const std::int32_t n = static_cast<std::int32_t>(i + 1);
    SCOPED_TRACE(testing::Message() << r.h << ' ' << r.k << ' ' << r.l << " w " << r.w << " x " << r.x);
    EXPECT_EQ(x.hkl(n), (std::array{r.h, r.k, r.l}));
    const double t = (r.w % 1000) * std::pow(10.0, r.w / 1000 - 4);
    const double weight = (r.x % 100) * std::pow(10.0, r.x / 100 - 5);
    double u = 100 * t;
    if (weight > 0) u = std::min(u, std::max(1 / weight, 0.001 * t));
    EXPECT_FLOAT_EQ(x.s.store.F[n], static_cast<float>(t * t));
    EXPECT_FLOAT_EQ(x.s.store.S[n], static_cast<float>(2 * t * std::sqrt(u)));
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace tarvo
