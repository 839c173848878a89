// A line longer than the longest a line may be (64 KiB), in every reflection
// reader: the record is read from the first columns of the line and the rest
// of the line is passed over, never read as records of its own. Readers of
// fixed columns tell the passed-over rest as one bad record, under the number
// of the line's (first) record; readers of free-form numbers read the first
// columns alone. The CIF loop reader alone cuts no line: CIF values are
// white-space separated whatever the line lengths. Each text is read from
// memory and from a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/cif_reader.hpp"
#include "core/condensed_reader.hpp"
#include "core/reflection_formats.hpp"
#include "dialogue_harness.hpp"
#include "stored_records.hpp"

namespace tarvo {
namespace {

using Read = ReadByFormat;

// Blanks that carry a line past the longest line.
const std::string kPast(LineReader::kLongestLine, ' ');

const char* const kCell =
    "_cell_length_a 10.0\n_cell_length_b 11.0\n_cell_length_c 12.0\n"
    "_cell_angle_alpha 90\n_cell_angle_beta 100.0\n_cell_angle_gamma 90\n";

TEST(ReadersOfLongLines, TheRestIsNeverARecord) {
  // Each over-long line ends in text that would read as a record of its
  // format: 3 3 3 with 777 and 7. None of it may be stored.
  const std::string hklf = "   1   1   1  100.00    1.00" + kPast + "   3   3   3  777.00    7.00\n"
                           "   2   2   2  555.00    5.00\n";
  // DORMEK columns: h k l, 26 unread, value, sigma, mate, its sigma, flag 1
  // (h k l only).
  const std::string dormek_tail = "   3   3   3                          " "  777.00" " " "    7.00" " "
                                  "    0.00" " " "    0.00" "  1";
  const std::string dormek = "   1   1   1                          " "  100.00" " " "    1.00" " "
                             "    0.00" " " "    0.00" "  1" + kPast + dormek_tail + "\n" +
                             "   2   2   2                          " "  555.00" " " "    5.00" " "
                             "    0.00" " " "    0.00" "  1\n";
  // Flag 0: the line's own record and its Friedel mate, 1 1 1 and -1 -1 -1.
  const std::string dormek_pair = "   2   2   2                          " "  555.00" " " "    5.00" " "
                                  "    0.00" " " "    0.00" "  1\n" +
                                  std::string("   1   1   1                          " "  100.00" " " "    1.00" " "
                                              "   90.00" " " "    2.00" "  0") + kPast + dormek_tail + "\n";
  struct Case {
    const char* what;
    DataType type;
    std::string text;
    std::vector<Record> stored;
    std::vector<std::int32_t> bad;
  };
  const Case cases[] = {
      {"HKLF 4", DataType::kHklf4, hklf, {{1, 1, 1, 100.0f, 1.0f}, {2, 2, 2, 555.0f, 5.0f}}, {1}},
      // Cut into pieces of 64 KiB, this line gave a reflection 3 3 3 that no
      // line of the file holds.
      {"HKLF 4, the rest a record from the longest line on", DataType::kHklf4,
       "   1   1   1  100.00    1.00" + std::string(65508, ' ') + "   3   3   3  777.00    7.00\n"
       "   2   2   2  555.00    5.00\n",
       {{1, 1, 1, 100.0f, 1.0f}, {2, 2, 2, 555.0f, 5.0f}}, {1}},
      {"HKLF 3", DataType::kHklf3, hklf, {{1, 1, 1, 100.0f, 1.0f}, {2, 2, 2, 555.0f, 5.0f}}, {1}},
      {"HKLF 4 ended by CR LF and a lone CR", DataType::kHklf4,
       "   1   1   1  100.00    1.00" + kPast + "   3   3   3  777.00    7.00\r\n   2   2   2  555.00    5.00" + kPast +
           "   3   3   3  777.00    7.00\r   4   4   4  444.00    4.00\r",
       {{1, 1, 1, 100.0f, 1.0f}, {2, 2, 2, 555.0f, 5.0f}, {4, 4, 4, 444.0f, 4.0f}}, {1, 2}},
      // The number is that of the long line's record: the bad line before it
      // is record 1, the long line record 2.
      {"HKLF 4, a bad line before the long one", DataType::kHklf4,
       "   1   x   1  100.00    1.00\n   1   1   1  100.00    1.00" + kPast + "   3   3   3  777.00    7.00\n"
       "   2   2   2  555.00    5.00\n",
       {{1, 1, 1, 100.0f, 1.0f}, {2, 2, 2, 555.0f, 5.0f}}, {1, 2}},
      {"HKLF 4, the long line third", DataType::kHklf4,
       "   1   1   1  100.00    1.00\n   2   2   2  555.00    5.00\n   4   4   4  444.00    4.00" + kPast + "\n",
       {{1, 1, 1, 100.0f, 1.0f}, {2, 2, 2, 555.0f, 5.0f}, {4, 4, 4, 444.0f, 4.0f}}, {3}},
      // A record that is bad, or that ends the data, is told as before and
      // nothing more.
      {"a bad record on an over-long line", DataType::kHklf4,
       "   1   x   1  100.00    1.00" + kPast + "   3   3   3  777.00    7.00\n   2   2   2  555.00    5.00\n",
       {{2, 2, 2, 555.0f, 5.0f}}, {1}},
      {"the terminator on an over-long line", DataType::kHklf4,
       "   1   1   1  100.00    1.00\n   0   0   0    0.00    0.00" + kPast + "   3   3   3  777.00    7.00\n",
       {{1, 1, 1, 100.0f, 1.0f}}, {}},
      {"HKLF 4 embedded in a CIF", DataType::kCifEmbeddedHklf4, std::string(kCell) + "_tambro_hkl_file\n;\n" + hklf + ";\n",
       {{1, 1, 1, 100.0f, 1.0f}, {2, 2, 2, 555.0f, 5.0f}}, {1}},
      {"DORMEK list", DataType::kDormek, dormek, {{1, 1, 1, 100.0f, 1.0f}, {2, 2, 2, 555.0f, 5.0f}}, {1}},
      // Flag 0 stores h k l and -h -k -l: records 2 and 3 come from the long
      // line, which is told as 2.
      {"DORMEK list, a long line of two records", DataType::kDormek, dormek_pair,
       {{2, 2, 2, 555.0f, 5.0f}, {1, 1, 1, 100.0f, 1.0f}, {-1, -1, -1, 90.0f, 2.0f}}, {2}},
      {"merged Scalepack", DataType::kScalepack,
       "    1\n -987\n 10 10 10 90 90 90 p1\n   1   1   1   100.0     1.0" + kPast + "   3   3   3   777.0     7.0\n"
       "   2   2   2   555.0     5.0\n",
       {{1, 1, 1, 100.0f, 1.0f}, {2, 2, 2, 555.0f, 5.0f}}, {1}},
      // I(+) and I(-) of the long line are records 2 and 3: told as 2.
      {"merged Scalepack, a long line of a Friedel pair", DataType::kScalepack,
       "    1\n -987\n 10 10 10 90 90 90 p1\n   2   2   2   555.0     5.0\n"
       "   1   1   1   100.0     1.0    90.0     2.0" + kPast + "   3   3   3   777.0     7.0\n",
       {{2, 2, 2, 555.0f, 5.0f}, {1, 1, 1, 100.0f, 1.0f}, {-1, -1, -1, 90.0f, 2.0f}}, {2}},
      {"unmerged Scalepack", DataType::kScalepackUnmerged,
       "    0 P1\n   1   1   1   1   1   1     1 0 0  1   100.0     1.0" + kPast +
           "   3   3   3   3   3   3     1 0 0  1   777.0     7.0\n   2   2   2   2   2   2     1 0 0  1   555.0     5.0\n",
       {{1, 1, 1, 100.0f, 1.0f}, {2, 2, 2, 555.0f, 5.0f}}, {1}},
      // Free-form numbers: the line is read up to the longest line, nothing
      // is told.
      {"XDS_ASCII", DataType::kXdsAscii,
       "!FORMAT=XDS_ASCII\n"
           "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n"
           " 1 1 1 100.0 1.0" + kPast + " 3 3 3 777.0 7.0\n 2 2 2 555.0 5.0\n!END_OF_DATA\n",
       {{1, 1, 1, 100.0f, 1.0f}, {2, 2, 2, 555.0f, 5.0f}}, {}},
      // CIF cuts no line: a loop's values are its rows however the lines run.
      {"CIF loop", DataType::kCif,
       std::string("data_x\n") + kCell + "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n"
       "_refln_F_squared_meas\n_refln_F_squared_sigma\n1 1 1 100.0 1.0" + kPast + "3 3 3 777.0 7.0\n2 2 2 555.0 5.0\n",
       {{1, 1, 1, 100.0f, 1.0f}, {3, 3, 3, 777.0f, 7.0f}, {2, 2, 2, 555.0f, 5.0f}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineReader memory;
    memory.open_text(c.text);
    Read m(c.type, memory);
    EXPECT_EQ(m.records(), c.stored);
    EXPECT_EQ(m.bad, c.bad);
    EXPECT_EQ(m.r.bad, static_cast<std::int32_t>(c.bad.size()));

    tarvo_test::ScratchDir dir;
    dir.write("f.txt", c.text);
    LineReader file;
    ASSERT_TRUE(file.open((dir / "f.txt").string()));
    Read f(c.type, file);
    EXPECT_EQ(f.records(), c.stored);
    EXPECT_EQ(f.bad, c.bad);
  }
}

TEST(ReadersOfLongLines, XdsValuesPastTheLongestLine) {
  // XDS record lines are read up to the longest line, wherever their values
  // stand in it. A line whose values start only after the longest line's
  // worth of blanks cannot be read: it is counted, never lost unsaid. Each
  // shape stands as the first line after the header (read on its own) and
  // among the later lines (read in pieces).
  const std::string header =
      "!FORMAT=XDS_ASCII\n!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=5\n"
      "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n!END_OF_HEADER\n";
  const std::string other = " 2 2 2 555.0 5.0\n";
  struct Case {
    const char* what;
    std::string line;
    std::vector<Record> stored;  // by the line
    std::int32_t unreadable;
  };
  const Case cases[] = {
      {"values after the longest line", kPast + " 3 3 3 777.0 7.0\n", {}, 1},
      {"values past column 80 of an over-long line", std::string(1000, ' ') + " 3 3 3 777.0 7.0" + kPast + "\n",
       {{3, 3, 3, 777.0f, 7.0f}}, 0},
      {"values cut at the longest line", std::string(65526, ' ') + " 3 3 3 777.0 7.0\n", {}, 1},
      {"an over-long blank line", kPast + "  \n", {}, 1},
  };
  for (const Case& c : cases) {
    for (const bool first : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (first ? ", first" : ", later"));
      const std::string text = first ? header + c.line + other : header + other + c.line;
      std::vector<Record> stored = c.stored;
      stored.insert(first ? stored.end() : stored.begin(), {2, 2, 2, 555.0f, 5.0f});
      LineReader memory;
      memory.open_text(text);
      Read m(DataType::kXdsAscii, memory);
      EXPECT_EQ(m.records(), stored);
      EXPECT_EQ(m.r.unreadable, c.unreadable);
      EXPECT_TRUE(m.bad.empty());

      tarvo_test::ScratchDir dir;
      dir.write("XDS_ASCII.HKL", text);
      LineReader file;
      ASSERT_TRUE(file.open((dir / "XDS_ASCII.HKL").string()));
      Read f(DataType::kXdsAscii, file);
      EXPECT_EQ(f.records(), stored);
      EXPECT_EQ(f.r.unreadable, c.unreadable);
    }
  }
}

TEST(ReadersOfLongLines, AtTheLongestLineNothingIsPassedOver) {
  // The line 1 1 1 with blanks to exactly 65,536 characters is an ordinary
  // record: two reflections, no bad one. With one blank more the line is
  // over-long: the same two reflections and the rest told as bad.
  for (const std::size_t blanks : {std::size_t{65508}, std::size_t{65509}, std::size_t{200000}}) {
    SCOPED_TRACE(blanks);
    const std::string text =
        "   1   1   1  100.00    1.00" + std::string(blanks, ' ') + "\n   2   2   2  555.00    5.00\n";
    LineReader in;
    in.open_text(text);
    Read x(DataType::kHklf4, in);
    EXPECT_EQ(x.records(), (std::vector<Record>{{1, 1, 1, 100.0f, 1.0f}, {2, 2, 2, 555.0f, 5.0f}}));
    EXPECT_EQ(x.bad, blanks > 65508 ? std::vector<std::int32_t>{1} : std::vector<std::int32_t>{});
  }
}

TEST(ReadersOfLongLines, CondensedDataWithAnOverLongLineAreBad) {
  // Condensed items stand in columns 1-80 and are checked by the checksum:
  // an item line with a rest beyond the longest line is no condensed data,
  // even when its own items end the data with no checksum asked for.
  const std::string text = std::string("HKLF -1\n") + "1250 110" + std::string(72, ' ') + kPast + "\n" +
                           "   0   0" + std::string(72, ' ') + "\n";
  ScriptedConsole console;
  Session s(console);
  s.store.allocate(10);
  LineReader in;
  in.open_text(text);
  DatasetAppender out(s);
  EXPECT_EQ(read_condensed(in, out).end, CondensedEnd::kBad);
}

TEST(ReadersOfLongLines, ThroughTheProgram) {
  // Mean I/sigma by hand: (100 / 1 + 555 / 5) / 2 = 105.50, unchanged by
  // the factor 10 that the largest intensity, 555, asks for.
  struct Case {
    const char* what;
    std::string tail;  // after the blanks that fill line 1 to 65,536 characters
    bool bad;
  };
  const Case cases[] = {
      {"a line of exactly the longest length", "", false},
      {"a record beyond it", "   3   3   3  777.00    7.00", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvo_test::ScratchDir dir;
    dir.write("long.hkl", "   1   1   1  100.00    1.00" + std::string(65508, ' ') + c.tail +
                              "\n   2   2   2  555.00    5.00\n");
    const tarvo_test::RunResult r =
        tarvo_test::run_tarvo(dir.path(), {"-t", "long.hkl"}, "10 10 10 90 90 90\n0 0 0 0 0 0\nMo\n\nP\nQ\n", 120);
    const std::string out = tarvo_test::visible(r.out);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(out.find("       2 reflections read from file long.hkl\r\n   Mean (I/sigma) =  105.50"), std::string::npos)
        << out;
    // The record of the long line is the first.
    EXPECT_EQ(out.find(" ** Reflection     1 is incorrectly formatted **") != std::string::npos, c.bad) << out;
    EXPECT_EQ(out.find("Reflection     2 is"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace tarvo
