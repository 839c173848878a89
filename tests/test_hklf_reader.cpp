// The fixed-column reader over text in memory: which lines become records,
// where the data end, and which record numbers reach the bad-record callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/hklf_reader.hpp"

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
};

TEST(HklfReader, RecordsBadRecordsAndTheEnd) {
  // Record numbers by hand: a bad record is told under its own place among
  // the records, so two bad lines in a row have numbers of their own.
  const std::string text =
      "   1   2   3  100.00    2.00   1\r\n"
      "   1   2   x  100.00    2.00\n"
      "  -1   0   4    1234    10.5\n"
      "   2   0   0   12a      1.00\n"
      "   3   0   0   12b      1.00\n"
      "   0   0   1    0.00    0.00\n"
      "   0   2   0  456.78\n"
      "   0   0   0    5.00    1.00\n"
      "   9   9   9    1.00    1.00\n";
  Read x(text, read_hklf4);
  EXPECT_EQ(x.r.stored, 3);
  EXPECT_EQ(x.r.bad, 4);
  EXPECT_FALSE(x.r.store_full);
  // The record without a sigma is bad like the others, under its own number.
  EXPECT_EQ(x.bad_numbers, (std::vector<std::int32_t>{2, 4, 5, 7}));
  EXPECT_EQ(x.s.symm.reflection_count, 3);
  const Store& st = x.s.store;
  EXPECT_EQ(st.H[2], -1);
  EXPECT_EQ(st.L[2], 4);
  EXPECT_FLOAT_EQ(st.F[2], 12.34f);  // no point: two implied decimals
  EXPECT_FLOAT_EQ(st.S[2], 10.5f);
  EXPECT_EQ(st.L[3], 1);
  EXPECT_EQ(st.F[3], 0.0f);  // zeros written out are values
  EXPECT_EQ(st.NDS[3], 1);
  EXPECT_EQ(x.console.output(), "");  // the callback speaks, not the reader
}

TEST(HklfReader, EndsOfTheData) {
  struct Case {
    const char* what;
    std::string text;
    std::int32_t stored;
  };
  const Case cases[] = {
      {"no terminator: read to the end", "   1   0   0    1.00    1.00\n   2   0   0    1.00    1.00", 2},
      {"a semicolon in column 1 closes embedded data", "   1   0   0    1.00    1.00\n;\n   2   0   0    1.00    1.00\n", 1},
      {"a blank line reads as the terminator", "   1   0   0    1.00    1.00\n\n   2   0   0    1.00    1.00\n", 1},
      {"nothing at all", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(c.text, read_hklf4);
    EXPECT_EQ(x.r.stored, c.stored);
    EXPECT_TRUE(x.bad_numbers.empty());
  }
}

TEST(HklfReader, AmplitudesAndAFullStore) {
  // F = 2e19 is readable as an intensity but its square is beyond single
  // precision, so as an amplitude the record is bad.
  const std::string text = "   1   0   0 2.0E+19    1.00\n   2   0   0   12.00    0.50\n";
  EXPECT_EQ(Read(text, read_hklf4).r.bad, 0);
  Read amplitudes(text, read_hklf3);
  EXPECT_EQ(amplitudes.bad_numbers, std::vector<std::int32_t>{1});
  EXPECT_FLOAT_EQ(amplitudes.s.store.F[1], 12.0f);  // F as read; the import squares it

  // Room for two records: the third fills the store and reading stops.
  Read full("   1   0   0    1.00    1.00\n   2   0   0    1.00    1.00\n   3   0   0    1.00    1.00\n", read_hklf4, 2);
  EXPECT_TRUE(full.r.store_full);
  EXPECT_EQ(full.r.stored, 2);
  EXPECT_EQ(full.s.symm.reflection_count, 0);  // not committed
}

}  // namespace
}  // namespace tarvo
