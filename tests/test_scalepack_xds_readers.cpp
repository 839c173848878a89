// The Scalepack and XDS_ASCII readers over text in memory and over files
// written or read by cctbx: which lines become records, the header rules,
// and the cell each file carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "console/console.hpp"
#include "core/data_file_cell.hpp"
#include "core/free_format.hpp"
#include "core/reflection_formats.hpp"
#include "core/scalepack_reader.hpp"
#include "core/xds_reader.hpp"
#include "dialogue_harness.hpp"
#include "stored_records.hpp"

namespace tarvo {
namespace {

// Reads `text` with one of the two readers into a fresh store.
struct Read {
  ScriptedConsole console;
  Session s{console};
  std::vector<std::int32_t> bad_numbers;
  FileRead r;

  enum Kind { kScalepack, kXds };
  Read(Kind kind, const std::string& text, std::int32_t capacity = 100000) {
    s.store.allocate(capacity);
    LineReader in;
    in.open_text(text);
    DatasetAppender out(s);
    const BadRecordReport bad = [this](std::int32_t n) { bad_numbers.push_back(n); };
    r = kind == kScalepack ? read_scalepack(in, out, bad) : read_xds_ascii(in, out, bad);
    if (!r.store_full) out.commit("test");
  }
  std::vector<Record> records() const { return stored_records(s); }
};

const char* const kMergedHeader = "    1\n -987\n    79.336    79.336    37.797    90.000    90.000    90.000 p43212\n";

TEST(ScalepackReader, MergedRecords) {
  struct Case {
    const char* what;
    const char* line;
    std::vector<Record> stored;
  };
  // Columns: h k l in 1-12, then I(+), sigma(I(+)), I(-), sigma(I(-)) in
  // 8 columns each.
  const Case cases[] = {
      {"I(-) with sigma 0 is no measurement", "   1   2   3  1234.5    12.3   -99.0     0.0",
       {{1, 2, 3, 1234.5f, 12.3f}}},
      {"whole numbers without points", "   1   2   3    1234      12    1000      15",
       {{1, 2, 3, 1234.0f, 12.0f}, {-1, -2, -3, 1000.0f, 15.0f}}},
      {"no anomalous columns: one record", "  -4   0   7   512.0     3.5", {{-4, 0, 7, 512.0f, 3.5f}}},
      {"sigma exactly 0.0001 is enough", "   1   0   0    10.0  0.0001    20.0 0.00009", {{1, 0, 0, 10.0f, 0.0001f}}},
      {"only I(-) measured", "   2   0   0                   777.7     7.7", {{-2, 0, 0, 777.7f, 7.7f}}},
      // Stars fill a field that overflowed; they spoil the pair (value and
      // sigma) that holds them, or the whole line when among the indices.
      {"a star in column 44: the I(-) pair is passed over", "   1   2   3  1234.5    12.3   100.0    1.0*",
       {{1, 2, 3, 1234.5f, 12.3f}}},
      {"a star in column 45 is not looked at", "   1   2   3  1234.5    12.3   100.0     1.0*",
       {{1, 2, 3, 1234.5f, 12.3f}, {-1, -2, -3, 100.0f, 1.0f}}},
      {"an overflowing I(-), a strong I(+)", "  19   2   3 16333.4 17143.9 ******* 26861.1",
       {{19, 2, 3, 16333.4f, 17143.9f}}},
      {"an overflowing I(+): the I(-) pair still counts", "   1   2   3********    12.3   100.0     1.0",
       {{-1, -2, -3, 100.0f, 1.0f}}},
      {"a star in sigma(I(+))", "   1   2   3  1234.5 *******   100.0     1.0", {{-1, -2, -3, 100.0f, 1.0f}}},
      {"stars in both pairs", "   1   2   3 *******    12.3 *******     1.0", {}},
      {"a star among the indices", "   1   2***  1234.5    12.3   100.0     1.0", {}},
      {"a star in column 12", "   1   2   *  1234.5    12.3   100.0     1.0", {}},
      {"the pair without stars is no number", "   1   2   3  1234.5    1x.3 *******     1.0", {}},
      {"a value that is no number", "   1   2   3  1234.5    12.3   1o0.0     1.0", {}},
      {"an index that is no number", "   1   x   3  1234.5    12.3", {}},
      {"an exponent", "   5   5   5  1.23E4     1E1", {{5, 5, 5, 12300.0f, 10.0f}}},
      {"a value beyond single precision", "   5   5   5  1.0E99     1.0", {}},
      {"a blank line", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(Read::kScalepack, std::string(kMergedHeader) + c.line + "\n");
    EXPECT_EQ(x.records(), c.stored);
    EXPECT_FALSE(x.r.unmerged);
    EXPECT_TRUE(x.bad_numbers.empty());
    EXPECT_EQ(x.console.output(), "");
  }
}

TEST(ScalepackReader, DecimalCommasMakeLinesUnreadable) {
  // A file passed through a spreadsheet: "123,5" in a value field is no
  // 123. The line is passed over and counted; the line after it is read.
  const std::string merged = kMergedHeader;
  const std::string unmerged = "    1 P 1\n  1  0  0  0  1  0  0  0  1\n  0  0  0\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<Record> stored;
  };
  const Case cases[] = {
      {"I(+) and its sigma", merged + "   1   2   3   123,5     2,3\n   2   0   0   100.0     1.0\n",
       {{2, 0, 0, 100.0f, 1.0f}}},
      {"sigma(I(+)) alone", merged + "   1   2   3   123.5     2,3\n   2   0   0   100.0     1.0\n",
       {{2, 0, 0, 100.0f, 1.0f}}},
      {"I(-) of a pair", merged + "   1   2   3   123.5     2.3    99,5     1.5\n   2   0   0   100.0     1.0\n",
       {{2, 0, 0, 100.0f, 1.0f}}},
      {"unmerged", unmerged + "   1   2   3   1   2   3    14 0 0  1   123,5     2,3\n"
                              "   2   0   0   2   0   0    14 0 0  1   100.0     1.0\n",
       {{2, 0, 0, 100.0f, 1.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(Read::kScalepack, c.text);
    EXPECT_EQ(x.records(), c.stored);
    EXPECT_EQ(x.r.unreadable, 1);
    EXPECT_TRUE(x.bad_numbers.empty());
  }
}

TEST(ScalepackReader, FirstUnreadableLineAndWhy) {
  // The first record line of a merged file is line 4, of this unmerged one
  // (one operator) line 4 too.
  const std::string unmerged = "    1 P 1\n  1  0  0  0  1  0  0  0  1\n  0  0  0\n";
  const std::string merged_good = "   2   0   0   100.0     1.0\n";
  const std::string unmerged_good = "   2   0   0   2   0   0    14 0 0  1   100.0     1.0\n";
  struct Case {
    bool unmerged;
    const char* line;
    const char* cause;
  };
  const Case cases[] = {
      {false, "   1   2   3   123,5     2,3", "it holds a decimal comma in columns 13-20"},
      {false, "   1   2   3   123.5     2.3    99,5     1.5", "it holds a decimal comma in columns 29-36"},
      {false, "   1   2***  1234.5    12.3", "it holds a star in columns 1-12"},
      {false, "   1   x   3  1234.5    12.3", "columns 5-8 hold no whole number"},
      {false, "   1   2 3.5  1234.5    12.3", "columns 9-12 hold no whole number"},
      {false, "   1   2   3 *******    12.3 *******     1.0",
       "it holds stars in columns 13-28 and in columns 29-44"},
      {false, "   1   2   3  1234.5    1x.3", "columns 21-28 hold no number"},
      {false, "   5   5   5  1.0E99     1.0", "columns 13-20 hold a value beyond single precision"},
      {true, "   1   2   3   1   2   3    14 0 0  1   123,5     2.3", "it holds a decimal comma in columns 38-45"},
      {true, "   1   2   3   1   2   3 ***** 0 0  1  1234.5    12.3", "it holds a star in columns 1-54"},
      {true, "   1   2   3   1   2   3    14 0 0  1  1234.5    12.y", "columns 46-53 hold no number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string& header = c.unmerged ? unmerged : std::string(kMergedHeader);
    const std::string& good = c.unmerged ? unmerged_good : merged_good;
    // Among good lines and a blank one, twice.
    Read x(Read::kScalepack, header + good + "\n" + good + c.line + "\n" + good + c.line + "\n");
    EXPECT_EQ(x.r.unmerged, c.unmerged);
    EXPECT_EQ(x.r.unreadable, 2);
    EXPECT_EQ(x.r.first_unreadable_line, 7);
    EXPECT_EQ(x.r.first_unreadable_cause, c.cause);
    EXPECT_EQ(x.r.stored, 3);
  }
}

TEST(ScalepackReader, RecordsWithTheIndicesZero) {
  // Each would-be reflection 0 0 0 counted: two of a merged line with both
  // pairs, none of one whose sigmas are too small to store anything.
  Read merged(Read::kScalepack, std::string(kMergedHeader) +
                                    "   0   0   0   100.0     1.0   200.0     2.0\n   1   0   0   100.0     1.0\n"
                                    "   0   0   0   100.0     1.0\n   0   0   0   100.0     0.0\n");
  EXPECT_EQ(merged.records(), (std::vector<Record>{{1, 0, 0, 100.0f, 1.0f}}));
  EXPECT_EQ(merged.r.zero_indices, 3);
  Read unmerged(Read::kScalepack, "    1 P 1\n  1  0  0  0  1  0  0  0  1\n  0  0  0\n"
                                  "   0   0   0   1   2   3    14 0 0  1  1234.5    12.3\n"
                                  "   1   0   0   1   0   0    14 0 0  1   100.0     1.0\n");
  EXPECT_EQ(unmerged.records(), (std::vector<Record>{{1, 0, 0, 100.0f, 1.0f}}));
  EXPECT_EQ(unmerged.r.zero_indices, 1);
}

TEST(ScalepackReader, UnmergedRecords) {
  // One operator (two lines), then the records of cctbx's layout: original
  // and unique indices, batch, flags, then I in columns 38-45 and sigma in
  // 46-53.
  const std::string header = "    1 P 1\n  1  0  0  0  1  0  0  0  1\n  0  0  0\n";
  struct Case {
    const char* what;
    const char* line;
    std::vector<Record> stored;
  };
  const Case cases[] = {
      {"a record", "   1  -2   3   1   2   3    14 0 0  1  1234.5    12.3", {{1, -2, 3, 1234.5f, 12.3f}}},
      {"sigma exactly 0.0001 is not enough", "   1   2   3   1   2   3    14 0 0  1  1234.5  0.0001", {}},
      {"sigma 0.0002", "   1   2   3   1   2   3    14 0 0  1  1234.5  0.0002", {{1, 2, 3, 1234.5f, 0.0002f}}},
      {"a star in column 54", "   1   2   3   1   2   3    14 0 0  1  1234.5    12.3*", {}},
      {"a star in column 55 is not looked at", "   1   2   3   1   2   3    14 0 0  1  1234.5    12.3 *",
       {{1, 2, 3, 1234.5f, 12.3f}}},
      {"a star in the batch column", "   1   2   3   1   2   3 ***** 0 0  1  1234.5    12.3", {}},
      {"columns 13-37 are not read", "   1   2   3" "abcdefghijklmnopqrstuvwxy" "  1234.5    12.3",
       {{1, 2, 3, 1234.5f, 12.3f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(Read::kScalepack, header + c.line + "\n");
    EXPECT_TRUE(x.r.unmerged);
    EXPECT_FALSE(x.r.cell_text.has_value());
    EXPECT_EQ(x.records(), c.stored);
    EXPECT_TRUE(x.bad_numbers.empty());
  }
}

TEST(ScalepackReader, OverflowingIMinusKeepsTheStrongIPlus) {
  // Five lines: the I(-) of 19 2 3 overflowed its field. Hand-read columns;
  // iotbx.scalepack.merge reads the same three records.
  const std::string text =
      "    1\n -987\n    50.000    50.000    80.000    90.000    90.000   120.000 p3121\n"
      "   1   0   2   512.3    10.2   498.7    11.0\n"
      "  19   2   3 16333.4 17143.9 ******* 26861.1\n";
  Read x(Read::kScalepack, text);
  EXPECT_EQ(x.records(), (std::vector<Record>{{1, 0, 2, 512.3f, 10.2f}, {-1, 0, -2, 498.7f, 11.0f},
                                               {19, 2, 3, 16333.4f, 17143.9f}}));
  EXPECT_FALSE(x.r.unmerged);
  ASSERT_TRUE(x.r.cell_text.has_value());
  EXPECT_EQ(shown_cell_text(*x.r.cell_text), "    50.000    50.000    80.000    90.000    90.000   120.000");
  EXPECT_TRUE(x.bad_numbers.empty());
}

TEST(ScalepackReader, FirstLines) {
  const std::string merged_record = "   1   2   3  1234.5    12.3\n";
  const std::string unmerged_record = "   1   2   3   1   2   3    14 0 0  1  1234.5    12.3\n";
  struct Case {
    const char* what;
    std::string text;
    bool unmerged;
    std::vector<std::int32_t> bad;
    std::int32_t stored;
    bool cell = false;  // the third line of a merged file was there: its cell
  };
  const Case cases[] = {
      {"six characters are still a merged file", "     1\nx\ncell\n" + merged_record, false, {}, 1, true},
      {"seven make an unmerged one; no operators", "      0\n" + unmerged_record, true, {}, 1},
      {"a negative count has no operator lines", "     -3 P1\n" + unmerged_record, true, {}, 1},
      {"two operators: four lines passed over",
       "    2 P -1\n" + merged_record + merged_record + merged_record + merged_record + unmerged_record, true, {}, 1},
      // Not an integer: reported, and the rest read as merged records from
      // the second line on.
      {"a long first line without a count", "   one P1\n" + merged_record, false, {1}, 1},
      {"the file ends within the operator lines", "    3 P1\n  1  0  0  0  1  0  0  0  1\n  0  0  0\n", false, {1}, 0},
      // 2n overflows an int: counted as a 32-bit number it would be -2, no
      // line would be passed over and this record would be read.
      {"the largest count", "2147483647 P1\n" + unmerged_record, false, {1}, 0},
      {"an empty file", "", false, {}, 0},
      {"a merged file that ends in its header", "    1\n -987\n", false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(Read::kScalepack, c.text);
    EXPECT_EQ(x.r.unmerged, c.unmerged);
    EXPECT_EQ(x.bad_numbers, c.bad);
    EXPECT_EQ(x.r.stored, c.stored);
    EXPECT_EQ(x.r.cell_header_read, c.cell);
    EXPECT_EQ(x.r.cell_text.has_value(), c.cell);
  }
}

TEST(ScalepackXdsReaders, ThroughTheFormatTable) {
  // The table's entries are the readers themselves: what the file says comes
  // back with the records, and the type follows from it.
  struct Case {
    const char* what;
    char format;
    std::string text;
    char type;
    bool cell_header;
    const char* cell;  // the cell text, "" for none
  };
  const Case cases[] = {
      {"merged Scalepack", 'D', std::string(kMergedHeader) + "   1   2   3  1234.5    12.3\n", 'D', true,
       "    79.336    79.336    37.797    90.000    90.000    90.000 p43212"},
      {"unmerged Scalepack", 'D', "    1 P 1\n  1  0  0  0  1  0  0  0  1\n  0  0  0\n"
                                  "   1   2   3   1   2   3    14 0 0  1  1234.5    12.3\n",
       'Y', false, ""},
      {"XDS with its cell", 'X',
       "!UNIT_CELL_CONSTANTS=    10.0 11.0 12.0 90 90 90\n!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n"
       "!ITEM_SIGMA(IOBS)=5\n 1 2 3 4.0 1.0\n",
       'X', true,
       "   10.0 11.0 12.0 90 90 90"},
      {"XDS without a cell line", 'X',
       "!FORMAT=XDS_ASCII\n"
           "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n 1 2 3 4.0 1.0\n", 'X', true,
       ""},
      {"HKLF 4 has no header", '4', "   1   2   3  100.00    2.00\n", '4', false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedConsole console;
    Session s{console};
    s.store.allocate(10);
    LineReader in;
    in.open_text(c.text);
    DatasetAppender out(s);
    const ReflectionFormat& format = reflection_format(data_type_of(c.format));
    const FileRead r = format.read(in, out, [](std::int32_t) {}, ReadQuestions());
    EXPECT_EQ(r.stored, 1);
    EXPECT_EQ(letter_of(data_type_read(format, r)), c.type);
    EXPECT_EQ(r.cell_header_read, c.cell_header);
    // The line reader hands on lines padded with blanks to 80 columns.
    const std::string text = r.cell_text.value_or("");
    EXPECT_EQ(text.substr(0, text.find_last_not_of(' ') + 1), c.cell);
  }
}

TEST(ScalepackReader, FullStore) {
  // Room for three records: the Friedel opposite of the second line does
  // not fit.
  Read x(Read::kScalepack,
         std::string(kMergedHeader) + "   1   0   0   100.0     1.0   200.0     2.0\n   2   0   0   100.0     1.0   200.0     2.0\n",
         3);
  EXPECT_TRUE(x.r.store_full);
  EXPECT_EQ(x.r.stored, 3);
  EXPECT_EQ(x.s.symm.reflection_count, 0);
}

TEST(DataFileCell, ShownText) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"    79.336    79.336    37.797    90.000    90.000    90.000 p43212",
       "    79.336    79.336    37.797    90.000    90.000    90.000"},
      {"   10.0 20.0 30.0 90 90 90   ", "   10.0 20.0 30.0 90 90 90"},
      {"  10.0 -20.0", "  10.0"},  // a minus sign stops the scan
      {"  10.0 20.0, 30.0", "  10.0 20.0"},
      {"P1 10 20 30", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shown_cell_text(c.text), c.shown);
  }
  // F9.4 three times, F8.3 three times, two blanks.
  EXPECT_EQ(cif_cell_text({2.4473, 3.4688, 3.5144, 105.22, 110.6, 91.39}),
            "   2.4473   3.4688   3.5144 105.220 110.600  91.390  ");
  EXPECT_EQ(cif_cell_text({12345.0, 1, 1, 90, 90, 90}), "*********   1.0000   1.0000  90.000  90.000  90.000  ");
}

TEST(XdsReader, RecordsAndHeader) {
  const std::string header =
      "!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=FALSE\n"
      "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n"
      "!UNIT_CELL_CONSTANTS=    79.336    79.336    37.797  90.000  90.000  90.000\n"
      "!END_OF_HEADER\n";
  struct Case {
    const char* what;
    const char* line;
    std::vector<Record> stored;
  };
  const Case cases[] = {
      {"five of twelve items", "     0     0     1  3.047E+00  5.176E-01  1316.4  1732.8    504.6   0.04920 100  65  177.54",
       {{0, 0, 1, 3.047f, 0.5176f}}},
      {"a rejected observation", "     1     2     3  3.0E+00 -1.0E+00", {}},
      {"sigma 0 is stored", "     1     2     3  3.0E+00  0.0", {{1, 2, 3, 3.0f, 0.0f}}},
      {"commas", "1,2,3,4.5,0.5", {{1, 2, 3, 4.5f, 0.5f}}},
      {"fewer than five items", "     1     2     3  3.0E+00", {}},
      {"a star in column 40", "     1     2     3  3.0E+00  5.0E-01   *", {}},
      {"a star in column 41 is not looked at", "     1     2     3  3.0E+00  5.0E-01    *", {{1, 2, 3, 3.0f, 0.5f}}},
      {"an index that is not whole", "     1.5   2     3  3.0E+00  5.0E-01", {}},
      {"indices with signs and leading zeros", "  +5  -0  0012  3.0E+00  5.0E-01", {{5, 0, 12, 3.0f, 0.5f}}},
      {"indices of five characters and an exponent", "12345 -1234 1E1 3.0 0.5", {{12345, -1234, 10, 3.0f, 0.5f}}},
      {"a sign alone", "   -     2     3  3.0E+00  5.0E-01", {}},
      {"a sign within an index", "   1-2     2     3  3.0E+00  5.0E-01", {}},
      {"an index at the end of a short line", "1 2 3 4 5\n9 8 7 6 5", {{1, 2, 3, 4.0f, 5.0f}, {9, 8, 7, 6.0f, 5.0f}}},
      {"an intensity beyond single precision", "     1     2     3  3.0E+99  5.0E-01", {}},
      {"something else", "     1     2     3  three  5.0E-01", {}},
      {"a comment line", "!END_OF_DATA", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(Read::kXds, header + c.line + "\n");
    EXPECT_EQ(x.records(), c.stored);
    EXPECT_TRUE(x.r.cell_header_read || c.stored.empty());
    ASSERT_TRUE(x.r.cell_text.has_value());
    // The line from column 23 to its end.
    EXPECT_EQ(*x.r.cell_text, "   79.336    79.336    37.797  90.000  90.000  90.000");
    EXPECT_TRUE(x.bad_numbers.empty() || std::string(c.line).starts_with("!"));
  }
}

TEST(XdsReader, ValuesAgainstTheHeaderCount) {
  // Six items to a record: h k l I sigma and one more. A line with more or
  // fewer values is unreadable; decimal commas split each value in two (read
  // as values, "1,235E+02 2,340E+00" would give I = 1 and sigma = 23500).
  const std::string header =
      "!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=FALSE\n!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=6\n"
      "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n!ITEM_ZD=6\n!END_OF_HEADER\n";
  struct Case {
    const char* what;
    const char* line;
    std::vector<Record> stored;
    std::int32_t unreadable;
  };
  const Case cases[] = {
      {"six values", "     1     2     3  1.235E+02  2.340E+00  17.5", {{1, 2, 3, 123.5f, 2.34f}}, 0},
      {"decimal commas", "     1     2     3  1,235E+02  2,340E+00  17,5", {}, 1},
      {"one decimal comma", "     1     2     3  1.235E+02  2.340E+00  17,5", {}, 1},
      {"five values", "     1     2     3  1.235E+02  2.340E+00", {}, 1},
      {"seven values", "     1     2     3  1.235E+02  2.340E+00  17.5  0", {}, 1},
      {"commas between six values", "1,2,3,123.5,2.34,17.5", {{1, 2, 3, 123.5f, 2.34f}}, 0},
      {"a slash after six values ends them", "     1     2     3  1.235E+02  2.340E+00  17.5 / 8 9",
       {{1, 2, 3, 123.5f, 2.34f}}, 0},
      {"a slash after five", "     1     2     3  1.235E+02  2.340E+00 / 17.5", {}, 1},
      {"a rejected observation of six values", "     1     2     3  1.235E+02 -2.340E+00  17.5", {}, 0},
      {"a blank line", "   ", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The line first after the header and again among the records (read
    // each on its own way).
    Read x(Read::kXds, header + c.line + "\n     4     0     0  9.0E+01  1.0E+00  3.0\n" + c.line + "\n");
    std::vector<Record> stored = c.stored;
    stored.push_back({4, 0, 0, 90.0f, 1.0f});
    stored.insert(stored.end(), c.stored.begin(), c.stored.end());
    EXPECT_EQ(x.records(), stored);
    EXPECT_EQ(x.r.unreadable, 2 * c.unreadable);
  }
}

TEST(XdsReader, CellAfterTheEqualsSign) {
  // The cell values follow the "=", with a blank or without one; the text
  // begins with a blank, so that it stands apart from " Cell:" before it.
  struct Case {
    const char* line;
    const char* shown;
  };
  const Case cases[] = {
      {"!UNIT_CELL_CONSTANTS=    79.336    79.336    37.797  90.000  90.000  90.000",
       "   79.336    79.336    37.797  90.000  90.000  90.000"},
      {"!UNIT_CELL_CONSTANTS=79.336 79.336 37.797 90.000 90.000 90.000",
       " 79.336 79.336 37.797 90.000 90.000 90.000"},
      {"!UNIT_CELL_CONSTANTS= 9.5 9.5 12 90 90 120", " 9.5 9.5 12 90 90 120"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Read x(Read::kXds, std::string("!FORMAT=XDS_ASCII\n") + c.line +
                           "\n!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n 1 2 3 4.0 1.0\n");
    ASSERT_TRUE(x.r.cell_text.has_value());
    EXPECT_EQ(shown_cell_text(*x.r.cell_text), c.shown);
  }
}

TEST(XdsReader, FileEnds) {
  struct Case {
    const char* what;
    const char* text;
    bool complete, cell;
    std::vector<std::int32_t> bad;
  };
  const Case cases[] = {
      {"only header lines", "!FORMAT=XDS_ASCII\n!UNIT_CELL_CONSTANTS= 10 10 10 90 90 90\n!END_OF_HEADER\n", false, true, {1}},
      {"an empty file", "", false, false, {1}},
      {"no cell line", "!FORMAT=XDS_ASCII\n"
          "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n 1 2 3 4.0 1.0\n", true, false, {}},
      {"a cell line after the records is no header line", "!FORMAT=XDS_ASCII\n"
          "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n"
          " 1 2 3 4.0 1.0\n!UNIT_CELL_CONSTANTS= 1 1 1 90 90 90\n",
       true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(Read::kXds, c.text);
    EXPECT_EQ(x.r.cell_header_read, c.complete);
    EXPECT_EQ(x.r.cell_text.has_value(), c.cell);
    EXPECT_EQ(x.bad_numbers, c.bad);
  }
}

TEST(XdsReader, ManyRecordsKeepFileOrderAndStopAtAFullStore) {
  // 150000 record lines, more than two of the batches that are parsed side
  // by side: line j holds h = j mod 97 - 48, k = j mod 101 - 50, l = j,
  // I = j / 2 and sigma 1.5; every 1000th has a negative sigma and every
  // 777th a star in column 12, both skipped; a "!" line in the middle is
  // passed over.
  constexpr int kLines = 150000;
  std::string text = "!FORMAT=XDS_ASCII\n"
      "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n"
      "!UNIT_CELL_CONSTANTS= 10 10 10 90 90 90\n!END_OF_HEADER\n";
  std::vector<Record> all;
  char line[96];
  for (int j = 1; j <= kLines; ++j) {
    const int h = j % 97 - 48, k = j % 101 - 50;
    const bool rejected = j % 1000 == 0, starred = j % 777 == 0;
    std::snprintf(line, sizeof line, "%5d%5d%s%7d %10.1f %6.1f\n", h, k, starred ? " *" : "  ", j, j / 2.0,
                  rejected ? -1.5 : 1.5);
    text += line;
    if (j == kLines / 2) text += "!a comment among the records\n";
    if (!rejected && !starred) all.push_back({h, k, j, static_cast<float>(j / 2.0), 1.5f});
  }
  struct Case {
    std::int32_t capacity;
    bool full;
  };
  const Case cases[] = {{200000, false}, {100000, true}, {static_cast<std::int32_t>(all.size()), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    Read x(Read::kXds, text, c.capacity);
    EXPECT_EQ(x.r.store_full, c.full);
    const std::size_t stored = std::min<std::size_t>(all.size(), static_cast<std::size_t>(c.capacity));
    EXPECT_EQ(x.r.stored, static_cast<std::int32_t>(stored));
    if (c.full) continue;
    const std::vector<Record> got = x.records();
    ASSERT_EQ(got.size(), stored);
    EXPECT_TRUE(got == all);
  }
}

TEST(ScalepackReader, ManyMergedRecordsKeepFileOrderAndStopAtAFullStore) {
  // 400000 merged records, more than one round of the pieces parsed side by
  // side: line j holds h = j mod 97 - 48, k = j mod 101 - 50, l = j mod 50,
  // I(+) = j / 2 with sigma 1.5 and I(-) = (j + 1) / 2 with sigma 2.5, except that
  // every third line has no I(-) (sigma 0), every 777th a star in
  // sigma(I(-)), which skips its I(-), and every 1001st a star in k, which
  // skips the line. The indices 0 0 0 give no reflection, and are counted.
  constexpr int kLines = 400000;
  std::string text = kMergedHeader;
  std::vector<Record> all;
  std::int32_t zero_records = 0;
  char line[96];
  for (int j = 1; j <= kLines; ++j) {
    const int h = j % 97 - 48, k = j % 101 - 50, l = j % 50;
    const bool starred = j % 777 == 0, spoilt = j % 1001 == 0, no_minus = j % 3 == 0;
    std::snprintf(line, sizeof line, "%4d%4d%4d%8.1f%8.1f%8.1f%8.1f%s\n", h, k, l, j / 2.0, 1.5, (j + 1) / 2.0,
                  no_minus ? 0.0 : 2.5, starred ? " *" : "");
    if (starred) line[40] = '*';
    if (spoilt) line[6] = '*';
    text += line;
    if (spoilt) continue;
    const bool zero = h == 0 && k == 0 && l == 0;
    const int pairs = 1 + (!no_minus && !starred ? 1 : 0);
    if (zero) {
      zero_records += pairs;
      continue;
    }
    all.push_back({h, k, l, static_cast<float>(j / 2.0), 1.5f});
    if (pairs == 2) all.push_back({-h, -k, -l, static_cast<float>((j + 1) / 2.0), 2.5f});
  }
  ASSERT_GT(zero_records, 0);
  ASSERT_GT(text.size(), std::size_t{16} << 20);
  // Room for all; for all but the last; and a store that fills at the I(-)
  // of a line, leaving that line's I(+) stored.
  const auto n = static_cast<std::int32_t>(all.size());
  const std::int32_t capacities[] = {n + 10, n - 1, 123456};
  for (const std::int32_t capacity : capacities) {
    SCOPED_TRACE(capacity);
    Read x(Read::kScalepack, text, capacity);
    const bool full = capacity < n;
    EXPECT_EQ(x.r.store_full, full);
    EXPECT_EQ(x.r.stored, std::min(capacity, n));
    if (full) continue;
    EXPECT_TRUE(x.records() == all);
    EXPECT_EQ(x.r.zero_indices, zero_records);
  }
}

// ---------------------------------------------------------------------------
// One record line at a time

using xds_detail::LineRead;

// What no line of these tests holds: a value the line did not give shows as
// this one.
constexpr double kUnwritten = 77777.5;

TEST(XdsRecordLine, NoValueTheLineDidNotGive) {
  // The intensity and sigma stand beyond the header's count of items: a
  // line of three values gives neither (the reader refuses such a header;
  // the line alone still reads nothing that is not there).
  const std::string header =
      "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=3\n!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n";
  struct Case {
    const char* line;
    LineRead::Kind kind;
  };
  const Case cases[] = {
      {"     1     2     3", LineRead::Kind::kUnreadable},
      {"     1     2     3  1.0E+02  2.0E+00", LineRead::Kind::kUnreadable},
      {"     1     2", LineRead::Kind::kUnreadable},
  };
  for (const Case& c : cases) {
    for (const bool sse2 : {false, xds_detail::kHaveSse2}) {
      SCOPED_TRACE(testing::Message() << c.line << (sse2 ? " (SSE2)" : ""));
      const LineRead r = xds_detail::read_record_line(header, c.line, kUnwritten, sse2);
      EXPECT_EQ(r.kind, c.kind);
      EXPECT_NE(r.intensity, static_cast<float>(kUnwritten));
      EXPECT_NE(r.sigma, static_cast<float>(kUnwritten));
    }
  }
}

TEST(XdsReader, HeaderWithItemsBeyondItsCount) {
  // Three items to a record, yet the intensity and sigma are items 4 and 5:
  // no record holds them. The header is refused naming the lines; the count
  // is the last item's place or more in a header that can be read.
  const std::string lines = "     1     2     3\n     4     5     6  7.0E+01  1.0E+00\n";
  struct Case {
    const char* what;
    const char* header;
    const char* reason;  // "" for a header that is read
    std::vector<Record> stored;
  };
  const Case cases[] = {
      {"I and sigma beyond",
       "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=3\n!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n",
       "Unsuitable input data - !ITEM_IOBS=4 and !ITEM_SIGMA(IOBS)=5 are beyond "
       "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=3",
       {}},
      {"h beyond", "!ITEM_H=6\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=1\n"
                   "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=5\n",
       "Unsuitable input data - !ITEM_H=6 is beyond !NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=5", {}},
      {"the count is the last place", "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=5\n!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n"
                                      "!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n",
       "", {{4, 5, 6, 70.0f, 1.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(Read::kXds, std::string(c.header) + lines);
    EXPECT_EQ(x.r.refusal_reason, c.reason);
    EXPECT_EQ(x.r.refusal, *c.reason != '\0' ? FileRead::Refusal::kUnsuitable : FileRead::Refusal::kNone);
    EXPECT_FALSE(x.r.missing.any());
    if (*c.reason == '\0') {
      EXPECT_EQ(x.records(), c.stored);
    }
    EXPECT_EQ(x.r.unreadable, *c.reason != '\0' ? 0 : 1);
  }
}

// Two XDS_ASCII files, the second with its intensity and sigma swapped.
const char* const kFirstXds =
    "!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=FALSE\n!SPACE_GROUP_NUMBER=1\n"
    "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=5\n"
    "!UNIT_CELL_CONSTANTS=    10.000    11.000    12.000  90.000  90.000  90.000\n"
    "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n!END_OF_HEADER\n"
    "     1     0     0  2.000E+03  2.000E+01\n"
    "     0     1     0  5.000E+02  5.000E+00\n"
    "!END_OF_DATA\n";
const char* const kSecondXds =
    "!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=FALSE\n!SPACE_GROUP_NUMBER=1\n"
    "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=5\n"
    "!UNIT_CELL_CONSTANTS=    10.000    11.000    12.000  90.000  90.000  90.000\n"
    "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_SIGMA(IOBS)=4\n!ITEM_IOBS=5\n!END_OF_HEADER\n"
    "     0     0     1  3.000E+00  3.000E+02\n"
    "\n"
    "     0     0     2  1.000E+00  1.000E+02\n"
    "!END_OF_DATA\n";

TEST(XdsReader, RecordsEndAtTheEndOfData) {
  // The first file's two records; the second file's fourteen lines, one of
  // them blank, are counted and not read: its columns are another header's.
  const std::vector<Record> first = {{1, 0, 0, 2000.0f, 20.0f}, {0, 1, 0, 500.0f, 5.0f}};
  struct Case {
    const char* what;
    std::string text;
    std::vector<Record> stored;
    std::int32_t after_end;
  };
  const Case cases[] = {
      {"two files joined", std::string(kFirstXds) + kSecondXds, first, 13},
      {"a comment among the records", std::string(kFirstXds).insert(std::string(kFirstXds).find("     0     1"),
                                                                   "! a note\n!\n"), first, 0},
      {"a blank line after the end", std::string(kFirstXds) + " \t \n", first, 0},
      {"the end alone", kFirstXds, first, 0},
      {"an end without records",
       "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n!END_OF_DATA\n 1 2 3 4.0 1.0\n\n",
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(Read::kXds, c.text);
    EXPECT_EQ(x.records(), c.stored);
    EXPECT_EQ(x.r.after_end, c.after_end);
    EXPECT_EQ(x.r.unreadable, 0);
    EXPECT_EQ(x.r.refusal, FileRead::Refusal::kNone);
    // A header ended by its end of data holds no record, and no bad one.
    EXPECT_TRUE(x.bad_numbers.empty());
  }
  // Beyond the first round of pieces read on all threads: the end in the
  // middle of 300000 record lines.
  std::string text = std::string(kFirstXds).substr(0, std::string(kFirstXds).find("!END_OF_DATA"));
  for (int j = 0; j < 300000; ++j) {
    text += "     1     2     3  1.000E+01  1.000E+00\n";
    if (j == 200000) text += "!END_OF_DATA\n";
  }
  Read x(Read::kXds, text, 400000);
  EXPECT_EQ(x.r.stored, 2 + 200001);
  EXPECT_EQ(x.r.after_end, 300000 - 200001);
}

// The first file without its end of data: the second header's lines stand
// among the records.
std::string joined_without_end() {
  std::string first = kFirstXds;
  first.erase(first.find("!END_OF_DATA"));
  return first + kSecondXds;
}

TEST(XdsReader, HeaderLineAmongTheRecordsRefusesTheFile) {
  // The header lines of kFirstXds take lines 1-10, its records 11 and 12.
  const std::string first = std::string(kFirstXds).substr(0, std::string(kFirstXds).find("!END_OF_DATA"));
  const std::string record = "     0     0     3  4.000E+02  4.000E+00\n";
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"a second file joined", joined_without_end(),
       "Line 13: the header line !FORMAT= stands among the records; those after it may have other columns"},
      {"an item line", first + "!ITEM_IOBS=5\n" + record,
       "Line 13: the header line !ITEM_IOBS= stands among the records; those after it may have other columns"},
      {"the end of a header", first + record + "!END_OF_HEADER\n" + record,
       "Line 14: the header line !END_OF_HEAD... stands among the records; those after it may have other "
       "columns"},
      {"another header line", first + "!Generated by CORRECT\n" + record,
       "Line 13: the header line !Generated stands among the records; those after it may have other columns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(Read::kXds, c.text);
    EXPECT_EQ(x.r.refusal, FileRead::Refusal::kUnsuitable);
    EXPECT_EQ(x.r.refusal_reason, c.reason);
    EXPECT_FALSE(x.r.missing.any());
  }
  // Beyond the first round of pieces read on all threads, and after an end
  // of data, where a second header is only counted.
  std::string text = first;
  for (int j = 0; j < 300000; ++j) text += record;
  Read far(Read::kXds, text + kSecondXds, 400000);
  EXPECT_EQ(far.r.refusal_reason, "Line 300013: the header line !FORMAT= stands among the records; those after "
                                  "it may have other columns");
  Read ended(Read::kXds, text + "!END_OF_DATA\n" + kSecondXds, 400000);
  EXPECT_EQ(ended.r.refusal, FileRead::Refusal::kNone);
  EXPECT_EQ(ended.r.stored, 300002);
}

TEST(XdsReader, RecordsWithTheIndicesZero) {
  const std::string header =
      "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=5\n!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n";
  Read x(Read::kXds, header +
                         "     0     0     0  1.0E+02  1.0E+00\n     1     0     0  2.0E+02  2.0E+00\n"
                         "    -0    +0  0.0E+00  1.0E+02  1.0E+00\n     0     0     1  3.0E+02  3.0E+00\n");
  EXPECT_EQ(x.records(), (std::vector<Record>{{1, 0, 0, 200.0f, 2.0f}, {0, 0, 1, 300.0f, 3.0f}}));
  EXPECT_EQ(x.r.zero_indices, 2);
  EXPECT_EQ(x.r.unreadable, 0);
}

TEST(XdsReader, FirstUnreadableLineAndWhy) {
  // Six items to a record; line 8 is the first record line.
  const std::string header =
      "!FORMAT=XDS_ASCII\n!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=6\n!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n"
      "!ITEM_SIGMA(IOBS)=5\n";
  const std::string good = "     1     2     3  1.235E+02  2.340E+00  17.5\n";
  struct Case {
    const char* line;
    const char* cause;
  };
  const Case cases[] = {
      {"     1     2     3  1,235E+02  2,340E+00  17,5", "it holds a decimal comma"},
      {"     1     2     3  1.235E+02  2.340E+00  17,5", "it holds a decimal comma"},
      {"     1     2     3  1.235E+02  2.340E+00", "it holds 5 values where the header gives 6"},
      {"     1     2     3  1.235E+02  2.340E+00  17.5  0 / 1", "it holds 7 values where the header gives 6"},
      {"1,2,3,4.5,0.5", "it holds 5 values where the header gives 6"},
      {"     7", "it holds 1 value where the header gives 6"},
      {"     1     2     3  1.235E+02 *2.340E+00  17.5", "it holds a star in columns 1-40"},
      {"  *  1     2     3  1.235E+02  2.340E+00  17.5", "it holds a star in columns 1-40"},
      // The value named by its place and shown as written: a place's number
      // is not to be taken for the value.
      {"     1     2     x  1.235E+02  2.340E+00  17.5", "the third value (the index l), x, is no number"},
      {"     1   2.5     3  1.235E+02  2.340E+00  17.5", "the second value (the index k), 2.5, is no whole number"},
      {"     1     2     3  1.235E+02  2.3.0E+0  17.5", "the fifth value (the sigma), 2.3.0E+0, is no number"},
      {"     1     2     3  1.235E+99  2.340E+00  17.5",
       "the fourth value (the intensity), 1.235E+99, is beyond single precision"},
      {"     1     2     3  1.235E+02  2.340E+00000000000000000000000000000000000000000000000040  17.5",
       "the fifth value (the sigma), 2.340E+00000..., is beyond single precision"},
      {"     1     2     3  12345678901234x  2.340E+00  17.5",
       "the fourth value (the intensity), 123456789012..., is no number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Among good lines, a blank one and a "!" line, twice.
    Read x(Read::kXds, header + good + "\n" + good + "!a comment\n" + c.line + "\n" + good + c.line + "\n");
    EXPECT_EQ(x.r.unreadable, 2);
    EXPECT_EQ(x.r.first_unreadable_line, 12);
    EXPECT_EQ(x.r.first_unreadable_cause, c.cause);
    EXPECT_EQ(x.r.stored, 3);
    // The first record line itself.
    Read first(Read::kXds, header + c.line + "\n" + good);
    EXPECT_EQ(first.r.first_unreadable_line, 8);
    EXPECT_EQ(first.r.first_unreadable_cause, c.cause);
  }
  // A line cut after 65536 characters with no value before the cut.
  Read cut(Read::kXds, header + good + std::string(70000, ' ') + "1 2 3 4 5 6\n" + good);
  EXPECT_EQ(cut.r.unreadable, 1);
  EXPECT_EQ(cut.r.first_unreadable_line, 9);
  EXPECT_EQ(cut.r.first_unreadable_cause, "it holds no value in its first 65536 characters");
  // Without a count in the header: the items call for five values.
  Read uncounted(Read::kXds, "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n 1 2 3 4\n");
  EXPECT_EQ(uncounted.r.first_unreadable_line, 6);
  EXPECT_EQ(uncounted.r.first_unreadable_cause, "it holds 4 values where the header's items call for 5");
}

TEST(XdsReader, FirstUnreadableLineAmongManyPieces) {
  // 400000 record lines, more than a round of the pieces parsed side by
  // side; the unreadable ones are lines 300007 and 350007 (a decimal
  // comma, then a line of four values) and a line of 70000 characters
  // before them holds no value in its first 65536.
  std::string text = "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n"
                     "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=5\n";
  for (int line = 7; line < 400007; ++line) {
    if (line == 300007) {
      text += "     1     2     3  1,0E+01  1.0E+00\n";
    } else if (line == 350007) {
      text += "     1     2     3  1.0E+01\n";
    } else {
      text += "     1     2     3  1.0E+01  1.0E+00\n";
    }
  }
  Read x(Read::kXds, text, 500000);
  EXPECT_EQ(x.r.unreadable, 2);
  EXPECT_EQ(x.r.first_unreadable_line, 300007);
  EXPECT_EQ(x.r.first_unreadable_cause, "it holds a decimal comma");
  EXPECT_EQ(x.r.stored, 400000 - 2);
}

// ---------------------------------------------------------------------------
// The splitter of record lines: the plain version, built on every machine,
// and the SSE2 one give the same bits and the same records, and both read
// the records a plain reading of the words gives.

// Blocks of 64 characters of every code, and of the codes near the
// separators: both splitters give the same bits.
TEST(XdsSplitter, BlockBitsOfBothVersions) {
#if !defined(__SSE2__)
  GTEST_SKIP() << "no SSE2 on this machine";
#else
  std::mt19937 random(20261215);
  const char near[] = {' ', '\t', '\0', '\x1f', '!', ',', '/', '*', '\x7f', '\x80', '\xff', '0', '+', '.'};
  std::uniform_int_distribution<int> any(0, 255);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof near - 1);
  char block[64];
  for (int n = 0; n < 20000; ++n) {
    for (char& c : block) c = n % 2 == 0 ? static_cast<char>(any(random)) : near[pick(random)];
    const xds_detail::BlockBits plain = xds_detail::block_bits_plain(block);
    const xds_detail::BlockBits sse2 = xds_detail::block_bits_sse2(block);
    ASSERT_EQ(plain.separators, sse2.separators) << n;
    ASSERT_EQ(plain.marks, sse2.marks) << n;
  }
  // Every code once, by hand: the separators are the codes 0-32, ',' and
  // 127; the marks '/' and '*'.
  for (int first = 0; first < 256; first += 64) {
    for (int i = 0; i < 64; ++i) block[i] = static_cast<char>(first + i);
    std::uint64_t separators = 0, marks = 0;
    for (int i = 0; i < 64; ++i) {
      const int c = first + i;
      if (c <= 32 || c == ',' || c == 127) separators |= std::uint64_t{1} << i;
      if (c == '/' || c == '*') marks |= std::uint64_t{1} << i;
    }
    for (const bool sse2 : {false, true}) {
      const xds_detail::BlockBits b =
          sse2 ? xds_detail::block_bits_sse2(block) : xds_detail::block_bits_plain(block);
      EXPECT_EQ(b.separators, separators) << first << (sse2 ? " (SSE2)" : "");
      EXPECT_EQ(b.marks, marks) << first << (sse2 ? " (SSE2)" : "");
    }
  }
#endif
}

// A record line read word by word, as a list-directed read takes it:
// separators part the words, a slash ends them, a star in columns 1-40
// spoils the line. Only the shapes the generator below writes are read.
LineRead words_reading(const std::string& line, int count) {
  LineRead r;
  std::vector<std::string> words;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size() && line[i] != '/'; ++i) {
    const auto u = static_cast<unsigned char>(line[i]);
    if (u <= ' ' || u == ',' || u == 127) {
      in_word = false;
    } else {
      if (!in_word) words.emplace_back();
      words.back() += line[i];
      in_word = true;
    }
  }
  if (words.empty()) return r;
  r.kind = LineRead::Kind::kUnreadable;
  if (static_cast<int>(words.size()) != count) return r;
  if (line.substr(0, 40).find('*') != std::string::npos) return r;
  // Items 1-3 and the last two: h, k, l, I and sigma.
  const std::string* item[5] = {&words[0], &words[1], &words[2], &words[words.size() - 2], &words.back()};
  // An index is any whole number ("1e5" too).
  std::int32_t index[3];
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    const double v = std::strtod(item[i]->c_str(), &end);
    if (*end != '\0' || v != std::trunc(v)) return r;
    index[i] = static_cast<std::int32_t>(v);
  }
  double real[2];
  for (int i = 0; i < 2; ++i) {
    char* end = nullptr;
    real[i] = std::strtod(item[3 + i]->c_str(), &end);
    if (*end != '\0') return r;
  }
  r.h = index[0];
  r.k = index[1];
  r.l = index[2];
  r.intensity = static_cast<float>(real[0]);
  r.sigma = static_cast<float>(real[1]);
  r.kind = r.h == 0 && r.k == 0 && r.l == 0 ? LineRead::Kind::kZeroIndices
           : r.sigma < 0.0f                 ? LineRead::Kind::kNegativeSigma
                                            : LineRead::Kind::kReflection;
  return r;
}

// Words of the shapes records hold, and some that are not numbers.
std::string random_word(std::mt19937& random) {
  static const char* const kWords[] = {"0",     "7",    "-12",   "+3",      "123456", "1.5",  "-0.25",
                                       "1.235E+02", "2.340E-01", "-9.1E+00", "1234.5678", "12345678",
                                       "x",     "1-2",  "1.2.3", "*",       "**",      "1e5",  "0012"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  return kWords[pick(random)];
}

std::string random_separators(std::mt19937& random) {
  static const char kSeparators[] = {' ', ' ', ' ', ' ', '\t', ',', '\x01', '\x7f', '\x1f'};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kSeparators - 1), length(1, 9);
  std::string s;
  for (std::size_t n = length(random); n > 0; --n) s += kSeparators[pick(random)];
  return s;
}

TEST(XdsSplitter, LinesOfManyLengthsReadAsWords) {
  // Twelve items, h k l first and I, sigma last, so that the values read
  // stand in every block of 64 characters of a long line.
  const std::string header =
      "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=12\n!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=11\n"
      "!ITEM_SIGMA(IOBS)=12\n";
  std::mt19937 random(4242);
  std::vector<std::string> lines;
  // A word that starts exactly at byte 63, 64, 65, 127, 128 or 129 (of
  // those counted past, of the intensity read), one through that byte, and a
  // line that ends there.
  for (const std::size_t at : {63u, 64u, 65u, 127u, 128u, 129u}) {
    std::string counted = "1 2 3 4 5 6";
    counted.append(at - counted.size(), ' ');
    lines.push_back(counted + "7 8 9 10 11.5 1.25");
    std::string across = "1 2 3 4 5 6";
    across.append(at - 2 - across.size(), ' ');
    lines.push_back(across + "77777 8 9 10 11.5 1.25");
    std::string read = "-1 -2 -3 4 5 6 7 8 9 10";
    read.append(at - read.size(), ' ');
    lines.push_back(read + "11.5 1.25");
    std::string ends = "1 2 3 4 5 6 7 8 9 10 11.5";
    ends.append(at - 4 - ends.size(), ' ');
    lines.push_back(ends + "1.25");
  }
  // A TAB right after a word, at the end, a line ending at a word.
  lines.push_back("1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11.5\t1.25\t");
  lines.push_back("\t1 2 3 4 5 6 7 8 9 10 11.5 1.25");
  // A seeded table of lines of 1 to 300 characters.
  std::uniform_int_distribution<int> words(0, 16), chance(0, 99);
  for (int n = 0; n < 6000; ++n) {
    std::string line = chance(random) < 50 ? "" : random_separators(random);
    const int count = chance(random) < 70 ? 12 : words(random);
    for (int w = 0; w < count; ++w) {
      // Mostly numbers of the right kind, now and then something else.
      if (chance(random) < 85) {
        line += w < 3 ? std::to_string(static_cast<int>(random() % 2001) - 1000)
                      : std::to_string(static_cast<int>(random() % 20001) - 10000) + "." +
                            std::to_string(random() % 100);
      } else {
        line += random_word(random);
      }
      if (w + 1 < count || chance(random) < 30) line += random_separators(random);
    }
    if (chance(random) < 5) line.insert(random() % (line.size() + 1), "/");
    lines.push_back(line);
  }
  for (const std::string& line : lines) {
    const LineRead expected = words_reading(line, 12);
    for (const bool sse2 : {false, xds_detail::kHaveSse2}) {
      SCOPED_TRACE(testing::Message() << '"' << line << '"' << (sse2 ? " (SSE2)" : ""));
      const LineRead r = xds_detail::read_record_line(header, line, kUnwritten, sse2);
      ASSERT_EQ(r.kind, expected.kind);
      if (r.kind != LineRead::Kind::kReflection && r.kind != LineRead::Kind::kNegativeSigma) continue;
      ASSERT_EQ(std::tie(r.h, r.k, r.l), std::tie(expected.h, expected.k, expected.l));
      ASSERT_EQ(r.intensity, expected.intensity);
      ASSERT_EQ(r.sigma, expected.sigma);
    }
  }
}

// ---------------------------------------------------------------------------
// Against cctbx

bool have_cctbx() { return std::system("/usr/bin/python3 -c 'import iotbx.scalepack.merge' > /dev/null 2>&1") == 0; }

std::string tool(const std::string& name) { return std::string(TARVO_TEST_DATA) + "/../../tools/" + name; }

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Expected {
  std::int32_t h, k, l;
  double f, sigma;
};

std::vector<Expected> expected_records(const std::string& text) {
  std::vector<Expected> v;
  std::istringstream in(text);
  for (Expected e; in >> e.h >> e.k >> e.l >> e.f >> e.sigma;) v.push_back(e);
  return v;
}

// Records of a file read by cctbx too, in file order: both read the same
// decimals, and the store keeps them in single precision.
void expect_same_decimals(const std::vector<Record>& got, const std::vector<Expected>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::tie(got[i].h, got[i].k, got[i].l), std::tie(expected[i].h, expected[i].k, expected[i].l));
    EXPECT_EQ(got[i].f, static_cast<float>(expected[i].f));
    EXPECT_EQ(got[i].sigma, static_cast<float>(expected[i].sigma));
  }
}

// The written precision: F8.1 below a million, whole numbers above.
void expect_written(double stored, double held) {
  const double step = std::fabs(held) >= 1.0e6 ? 0.5 : 0.05;
  EXPECT_NEAR(stored, held, step + 1e-6 * std::fabs(held));
}

TEST(ScalepackReader, FilesWrittenByCctbx) {
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  tarvo_test::ScratchDir dir;
  const auto made = tarvo_test::command_output("/usr/bin/python3 " + tool("make_scalepack_fixtures.py") + " " +
                                               dir.path().string());
  ASSERT_EQ(made.status, 0) << made.text;
  for (const char* name : {"merged", "anomalous", "unmerged"}) {
    SCOPED_TRACE(name);
    const bool unmerged = std::string(name) == "unmerged";
    Read x(Read::kScalepack, file_text(dir / (std::string(name) + ".sca")));
    const std::vector<Expected> expected = expected_records(file_text(dir / (std::string(name) + ".expected")));
    ASSERT_GT(expected.size(), 400u);
    std::vector<Record> got = x.records();
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(x.r.unmerged, unmerged);
    EXPECT_TRUE(x.bad_numbers.empty());
    // Merged records are compared in index order, unmerged ones in file order.
    if (!unmerged) {
      std::sort(got.begin(), got.end(), [](const Record& a, const Record& b) {
        return std::tie(a.h, a.k, a.l) < std::tie(b.h, b.k, b.l);
      });
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(testing::Message() << got[i]);
      ASSERT_EQ(std::tie(got[i].h, got[i].k, got[i].l), std::tie(expected[i].h, expected[i].k, expected[i].l));
      expect_written(got[i].f, expected[i].f);
      expect_written(got[i].sigma, expected[i].sigma);
    }
    if (!unmerged) {
      ASSERT_TRUE(x.r.cell_text.has_value());
      double cell[6];
      ASSERT_EQ(read_reals(shown_cell_text(*x.r.cell_text), cell, 6), 6);
      std::istringstream held(file_text(dir / "cell.expected"));
      for (double v : cell) {
        double h = 0;
        held >> h;
        EXPECT_DOUBLE_EQ(v, h);
      }
    }
  }
}

TEST(XdsReader, JoinedFilesAgainstCctbx) {
  // cctbx reads the records up to the first file's end and no further.
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  tarvo_test::ScratchDir dir;
  const std::string text = std::string(kFirstXds) + kSecondXds;
  dir.write("XDS_ASCII.HKL", text);
  const std::string path = (dir / "XDS_ASCII.HKL").string();
  const auto reference = tarvo_test::command_output("/usr/bin/python3 " + tool("xds_ascii_reference.py") + " " + path);
  ASSERT_EQ(reference.status, 0) << reference.text;
  const std::vector<Expected> expected = expected_records(reference.text.substr(reference.text.find('\n') + 1));
  ASSERT_EQ(expected.size(), 2u);
  Read x(Read::kXds, text);
  expect_same_decimals(x.records(), expected);
}

TEST(XdsReader, JoinedWithoutTheEndOfDataAgainstCctbx) {
  // cctbx refuses the file (the second header's first line is no record of
  // the first header's items); so does the reader, naming the line.
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  tarvo_test::ScratchDir dir;
  dir.write("XDS_ASCII.HKL", joined_without_end());
  const auto reference = tarvo_test::command_output("/usr/bin/python3 " + tool("xds_ascii_reference.py") + " " +
                                                    (dir / "XDS_ASCII.HKL").string() + " 2>&1");
  EXPECT_NE(reference.status, 0) << reference.text;
  Read x(Read::kXds, joined_without_end());
  EXPECT_EQ(x.r.refusal, FileRead::Refusal::kUnsuitable);
  EXPECT_TRUE(x.r.refusal_reason.starts_with("Line 13: ")) << x.r.refusal_reason;
}

TEST(XdsReader, MeasuredFileAgainstCctbx) {
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  const std::string path = std::string(TARVO_TEST_DATA) + "/real/protein_301_helical/XDS_ASCII.HKL";
  const auto reference = tarvo_test::command_output("/usr/bin/python3 " + tool("xds_ascii_reference.py") + " " + path);
  ASSERT_EQ(reference.status, 0) << reference.text;
  std::istringstream lines(reference.text);
  std::string word;
  double cell[6];
  lines >> word >> cell[0] >> cell[1] >> cell[2] >> cell[3] >> cell[4] >> cell[5];
  ASSERT_EQ(word, "cell");
  std::stringstream rest;
  rest << lines.rdbuf();
  const std::vector<Expected> expected = expected_records(rest.str());
  ASSERT_EQ(expected.size(), 412u);  // 453 records, 41 rejected

  Read x(Read::kXds, file_text(path));
  expect_same_decimals(x.records(), expected);
  ASSERT_TRUE(x.r.cell_text.has_value());
  double read[6];
  ASSERT_EQ(read_reals(*x.r.cell_text, read, 6), 6);
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(read[i], cell[i]);
  EXPECT_TRUE(x.bad_numbers.empty());
}

}  // namespace
}  // namespace tarvo
