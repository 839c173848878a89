// Reflection files as other programs and text editors write them, each read
// by the reader of its format and compared record for record with cctbx's
// reading of the same file (tools/foreign_reflections_reference.py): a file
// saved as UTF-16, XDS_ASCII items in another order and lines longer than
// 80 columns, lines that cannot be read, HKLF fields one column too wide,
// lines after the end record and negative sigmas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "console/console.hpp"
#include "core/cosine_records.hpp"
#include "core/free_format.hpp"
#include "core/reflection_formats.hpp"
#include "dialogue_harness.hpp"
#include "stored_records.hpp"

namespace tarvo {
namespace {

bool have_cctbx() {
  return std::system("/usr/bin/python3 -c 'import iotbx.reflection_file_reader, iotbx.xds' > /dev/null 2>&1") == 0;
}

struct Reference {
  std::vector<double> cell;
  std::vector<Record> records;  // every record, negative sigmas too
};

// cctbx's reading of `text` saved as a file.
Reference cctbx_reading(const char* kind, const std::string& text) {
  tarvo_test::ScratchDir dir;
  dir.write("f.txt", text);
  const auto out = tarvo_test::command_output("/usr/bin/python3 " + std::string(TARVO_TEST_DATA) +
                                              "/../../tools/foreign_reflections_reference.py " + kind + " " +
                                              (dir / "f.txt").string());
  EXPECT_EQ(out.status, 0) << out.text;
  Reference r;
  std::istringstream in(out.text);
  if (std::string(kind) == "xds") {
    std::string word;
    in >> word;
    EXPECT_EQ(word, "cell");
    r.cell.resize(6);
    for (double& v : r.cell) in >> v;
  }
  Record rec;
  double f, sigma;
  while (in >> rec.h >> rec.k >> rec.l >> f >> sigma) {
    rec.f = static_cast<float>(f);
    rec.sigma = static_cast<float>(sigma);
    r.records.push_back(rec);
  }
  return r;
}

// The records of `all` with a sigma that is not negative.
std::vector<Record> measured(const std::vector<Record>& all) {
  std::vector<Record> v;
  for (const Record& r : all) {
    if (r.sigma >= 0.0f) v.push_back(r);
  }
  return v;
}

struct Read {
  LineReader in;
  std::unique_ptr<ReadByFormat> held;
  Read(DataType type, const std::string& text) {
    in.open_text(text);
    held = std::make_unique<ReadByFormat>(type, in);
  }
  const ReadByFormat& operator*() const { return *held; }
  const ReadByFormat* operator->() const { return held.get(); }
};

// The XDS items of a record: 1 H, 2 K, 3 L and then `items` in this order.
std::string xds_header(const std::vector<std::string>& items, const std::string& cell_line) {
  std::string text = "!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=TRUE\n!SPACE_GROUP_NUMBER=   1\n" + cell_line +
                     "\n!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=" + std::to_string(items.size() + 3) +
                     "\n!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n";
  for (std::size_t i = 0; i < items.size(); ++i) text += "!ITEM_" + items[i] + "=" + std::to_string(i + 4) + "\n";
  return text + "!END_OF_HEADER\n";
}

// The cell that the XDS reader finds in `text`, against cctbx's reading.
void expect_xds_cell(const std::string& text, const Reference& ref) {
  ScriptedConsole console;
  Session s(console);
  s.store.allocate(100);
  LineReader in;
  in.open_text(text);
  DatasetAppender out(s);
  const FileRead r = reflection_format(DataType::kXdsAscii).read(in, out, {}, ReadQuestions());
  ASSERT_TRUE(r.cell_text.has_value());
  double cell[6];
  ASSERT_EQ(read_reals(*r.cell_text, cell, 6), 6);
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(cell[i], ref.cell[static_cast<std::size_t>(i)]);
}

TEST(ForeignReflectionFiles, XdsItemsWhereTheHeaderPutsThem) {
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  // A cell line of 95 columns, as a program that writes more decimals does.
  const std::string long_cell =
      "!UNIT_CELL_CONSTANTS=   78.123456   79.234567   37.345678   90.000000   91.250000   90.000000";
  ASSERT_GT(long_cell.size(), 80u);
  struct Case {
    const char* what;
    std::vector<std::string> items;
    std::string record_format;  // h k l, then the items in order
  };
  const Case cases[] = {
      // IOBS is item 5: item 4 (the set number) was taken as I, I as sigma.
      {"IOBS fifth",
       {"ISET", "IOBS", "SIGMA(IOBS)", "XD", "YD", "ZD"},
       "%6d%6d%6d%4d %10.3E %10.3E %7.1f %7.1f %7.1f\n"},
      // Eleven positions first: IOBS and SIGMA(IOBS) lie beyond column 80.
      {"IOBS beyond column 80",
       {"XD", "YD", "ZD", "RLP", "PEAK", "CORR", "MAXC", "PSI", "ISET", "IOBS", "SIGMA(IOBS)"},
       "%6d%6d%6d %9.1f %9.1f %9.1f %8.5f %4d %4d %5d %7.2f %3d %10.3E %10.3E\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = xds_header(c.items, long_cell);
    char line[256];
    for (int j = 1; j <= 30; ++j) {
      const int h = j % 7 - 3, k = j % 5, l = j;
      const double i = 100.0 * j + 0.5, sigma = j % 10 == 0 ? -1.0 : 1.0 + 0.25 * j;
      if (c.items.size() == 6) {
        std::snprintf(line, sizeof line, c.record_format.c_str(), h, k, l, 4, i, sigma, 1.0, 2.0, 3.0);
      } else {
        std::snprintf(line, sizeof line, c.record_format.c_str(), h, k, l, 1.0, 2.0, 3.0, 0.9, 100, 95, 120, 1.5,
                      1, i, sigma);
      }
      text += line;
    }
    text += "!END_OF_DATA\n";
    const Reference ref = cctbx_reading("xds", text);
    ASSERT_EQ(ref.records.size(), 30u);
    Read x(DataType::kXdsAscii, text);
    EXPECT_EQ(x->records(), measured(ref.records));
    EXPECT_EQ(x->r.negative_sigma, 3);  // every tenth
    EXPECT_EQ(x->r.unreadable, 0);
    EXPECT_TRUE(x->bad.empty());
  }
  // The cell line is kept whole: its six numbers are cctbx's.
  const std::string text = xds_header({"IOBS", "SIGMA(IOBS)"}, long_cell) + " 1 2 3 4.0 1.0\n";
  expect_xds_cell(text, cctbx_reading("xds", text));
}

TEST(ForeignReflectionFiles, XdsHeaderWithoutItemsIsRefused) {
  struct Case {
    const char* what;
    std::string items;
    FileRead::Missing missing;
    const char* reason;  // the refusal names the item lines
  };
  const Case cases[] = {
      {"no item lines", "", {false, false, true, true, true},
       "Incomplete input data - missing: !ITEM_H=, !ITEM_K=, !ITEM_L=, !ITEM_IOBS=, !ITEM_SIGMA(IOBS)="},
      {"no sigma", "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n", {false, false, false, false, true},
       "Incomplete input data - missing: !ITEM_SIGMA(IOBS)="},
      {"no l", "!ITEM_H=1\n!ITEM_K=2\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n", {false, false, true, false, false},
       "Incomplete input data - missing: !ITEM_L="},
      // Two items in one place: k read as h, or I as sigma, in every record.
      {"k where h is", "!ITEM_H=1\n!ITEM_K=1\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n", {},
       "Unsuitable input data - !ITEM_H=1 and !ITEM_K=1 give one item for two"},
      {"sigma where I is", "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=5\n!ITEM_SIGMA(IOBS)=5\n", {},
       "Unsuitable input data - !ITEM_IOBS=5 and !ITEM_SIGMA(IOBS)=5 give one item for two"},
      {"l where sigma is", "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=5\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n", {},
       "Unsuitable input data - !ITEM_L=5 and !ITEM_SIGMA(IOBS)=5 give one item for two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedConsole console;
    Session s(console);
    s.store.allocate(10);
    LineReader in;
    in.open_text("!FORMAT=XDS_ASCII\n" + c.items + "!END_OF_HEADER\n 1 2 3 4.0 1.0\n");
    DatasetAppender out(s);
    const FileRead r = reflection_format(DataType::kXdsAscii).read(in, out, {}, ReadQuestions());
    EXPECT_EQ(r.refusal, FileRead::Refusal::kUnsuitable);
    EXPECT_EQ(r.missing.indices, c.missing.indices);
    EXPECT_EQ(r.missing.value, c.missing.value);
    EXPECT_EQ(r.missing.sigma, c.missing.sigma);
    EXPECT_EQ(r.refusal_reason, c.reason);
    EXPECT_EQ(out.count(), 0);
  }
}

TEST(ForeignReflectionFiles, XdsLinesOfAnotherCountOfValues) {
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  // Twelve items as XDS writes them, 30 records, and after every third a
  // damaged line: decimal commas (a file passed through a spreadsheet), a
  // value missing or one too many. cctbx reads the file without them; the
  // reader passes them over and counts them. The cell line has no blank
  // after its "=".
  const std::string header =
      "!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=FALSE\n!SPACE_GROUP_NUMBER=   1\n"
      "!UNIT_CELL_CONSTANTS=79.336    79.336    37.797  90.000  90.000  90.000\n"
      "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=12\n"
      "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n!ITEM_XD=6\n!ITEM_YD=7\n"
      "!ITEM_ZD=8\n!ITEM_RLP=9\n!ITEM_PEAK=10\n!ITEM_CORR=11\n!ITEM_PSI=12\n!END_OF_HEADER\n";
  const char* const damaged[] = {
      "     2     0     1  1,235E+02  2,340E+00  1316,4  1732,8    504,6   0,04920 100  65  177,54",
      "     2     0     1  1.235E+02  2.340E+00  1316.4  1732.8    504.6   0.04920 100  65",
      "     2     0     1  1.235E+02  2.340E+00  1316.4  1732.8    504.6   0.04920 100  65  177.54  1",
      "     2     0     1  1.235E+02  2.340E+00  1316,4  1732.8    504.6   0.04920 100  65  177.54",
  };
  std::string clean = header, text = header;
  char line[128];
  for (int j = 1; j <= 30; ++j) {
    std::snprintf(line, sizeof line, "%6d%6d%6d%11.3E%11.3E%8.1f%8.1f%9.1f%10.5f%4d%4d%8.2f\n", j % 7 - 3, j % 5, j,
                  100.0 * j + 0.5, j % 10 == 0 ? -1.0 : 1.0 + 0.25 * j, 1.0, 2.0, 3.0, 0.0492, 100, 95, 177.54);
    clean += line;
    text += line;
    if (j % 3 == 0) text += std::string(damaged[(j / 3) % 4]) + "\n";
  }
  clean += "!END_OF_DATA\n";
  text += "!END_OF_DATA\n";
  const Reference ref = cctbx_reading("xds", clean);
  ASSERT_EQ(ref.records.size(), 30u);
  Read x(DataType::kXdsAscii, text);
  EXPECT_EQ(x->records(), measured(ref.records));
  EXPECT_EQ(x->r.unreadable, 10);
  EXPECT_EQ(x->r.negative_sigma, 3);
  EXPECT_TRUE(x->bad.empty());
  // The cell: the six values after the "=", as cctbx reads them.
  expect_xds_cell(text, ref);
}

TEST(ForeignReflectionFiles, UnreadableLinesAreCountedOnce) {
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  // 40 records and 10 lines of junk among them: cctbx reads the file
  // without the junk; the readers skip it and say how many lines.
  const char* const junk[] = {"garbage", "1 2", "# comment", "1 2 x 4 5", "1.5 2 3 4 5", "a b c d e",
                              "1 2 3 4 --", "?", "1 2 3 four 5", "*** *** ***"};
  std::string xds = xds_header({"IOBS", "SIGMA(IOBS)"}, "!UNIT_CELL_CONSTANTS= 10 10 10 90 90 90");
  std::string clean = xds;
  std::string sca = "    1\n -987\n    10.000    10.000    10.000    90.000    90.000    90.000 p1\n";
  std::string sca_clean = sca;
  char line[128];
  for (int j = 1; j <= 40; ++j) {
    std::snprintf(line, sizeof line, "%6d%6d%6d %10.3E %10.3E\n", j % 4, j % 3, j, 10.0 * j, 1.0 + j % 5);
    xds += line;
    clean += line;
    std::snprintf(line, sizeof line, "%4d%4d%4d%8.1f%8.1f\n", j % 4, j % 3, j, 10.0 * j, 1.0 + j % 5);
    sca += line;
    sca_clean += line;
    if (j % 4 == 0) {
      xds += std::string(junk[j / 4 - 1]) + "\n";
      sca += std::string("   1   2   x") + junk[j / 4 - 1] + "\n";
    }
  }
  const Reference ref = cctbx_reading("xds", clean);
  ASSERT_EQ(ref.records.size(), 40u);
  Read x(DataType::kXdsAscii, xds);
  EXPECT_EQ(x->records(), ref.records);
  EXPECT_EQ(x->r.unreadable, 10);
  Read clean_sca(DataType::kScalepack, sca_clean);
  Read junk_sca(DataType::kScalepack, sca);
  EXPECT_EQ(junk_sca->records(), clean_sca->records());
  EXPECT_EQ(junk_sca->records().size(), 40u);
  EXPECT_EQ(junk_sca->r.unreadable, 10);
  EXPECT_EQ(clean_sca->r.unreadable, 0);
}

TEST(ForeignReflectionFiles, HklfFieldsThatDoNotHoldOneNumber) {
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  // Written as a C program writes HKLF 4, "%4d%4d%4d%8.2f%8.2f": I =
  // 123456.78 takes nine columns and k = -1000 five, and every field after
  // them moves one column right. cctbx reads sigma 82.3 and 0 -100 0 there.
  struct Row {
    int h, k, l;
    double i, sigma;
    bool fits;
  };
  const Row rows[] = {{1, 2, 3, 100.0, 2.0, true},        {1, 2, 4, 123456.78, 2.34, false},
                      {2, 0, 0, 55.5, 1.25, true},        {0, -1000, 0, 123.45, 1.23, false},
                      {-1000, 1, 1, 12.0, 1.0, false},    {3, 1, -1000, 12.0, 1.0, false},
                      {-999, 999, 9999, 10.0, 1.0, true}, {4, 4, 4, 9999.99, 99.99, true}};
  std::string text;
  std::vector<Record> written;
  char line[64];
  for (const Row& r : rows) {
    std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f\n", r.h, r.k, r.l, r.i, r.sigma);
    text += line;
    if (r.fits) written.push_back({r.h, r.k, r.l, static_cast<float>(r.i), static_cast<float>(r.sigma)});
  }
  text += "   0   0   0    0.00    0.00\n";
  const Reference ref = cctbx_reading("hklf", text);
  ASSERT_EQ(ref.records.size(), std::size(rows));
  Read x(DataType::kHklf4, text);
  EXPECT_EQ(x->records(), written);
  // Each refused record is told under its own place in the file.
  EXPECT_EQ(x->bad, (std::vector<std::int32_t>{2, 4, 5, 6}));
  // The records that fit are read as cctbx reads them.
  std::vector<Record> cctbx_fitting;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    if (rows[i].fits) cctbx_fitting.push_back(ref.records[i]);
  }
  EXPECT_EQ(x->records(), cctbx_fitting);
}

TEST(ForeignReflectionFiles, HklfBadRecordsHaveNumbersOfTheirOwn) {
  // A file in free format: no line has the columns, and each is told by its
  // own number, not all as record 1.
  Read x(DataType::kHklf4,
         "1 2 3 100.0 2.0\n-1 0 4 50.0 1.5\n2 2 2 10.0 1.0\n   3   3   3   10.00    1.00\n1 1 1 1 1\n");
  EXPECT_EQ(x->bad, (std::vector<std::int32_t>{1, 2, 3, 5}));
  EXPECT_EQ(x->records(), (std::vector<Record>{{3, 3, 3, 10.0f, 1.0f}}));
}

TEST(ForeignReflectionFiles, HklfLinesAfterTheEndRecordAreCounted) {
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  std::string run;
  char line[64];
  for (int j = 1; j <= 5; ++j) {
    std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f\n", j, 0, 1, 10.0 * j, 1.0);
    run += line;
  }
  const std::string end = "   0   0   0    0.00    0.00\n";
  std::string with_blank = run;
  with_blank.insert(2 * 29, "\n");  // after the second record
  struct Case {
    const char* what;
    std::string text;
    std::int32_t stored, after_end;
  };
  const Case cases[] = {
      {"a blank line after two records", with_blank + end, 2, 4},
      {"two runs joined", run + end + run + end, 5, 6},
      {"blank lines after the end record are no data", run + end + "\n\n   \n", 5, 0},
      {"the usual file", run + end, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reference ref = cctbx_reading("hklf", c.text);
    Read x(DataType::kHklf4, c.text);
    EXPECT_EQ(x->records(), ref.records);
    EXPECT_EQ(x->r.stored, c.stored);
    EXPECT_EQ(x->r.after_end, c.after_end);
  }
}

TEST(ForeignReflectionFiles, HklfNegativeSigmaIsSkippedAndCounted) {
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  const std::string text =
      "   1   0   0 1000.00   10.00\n   2   0   0 2000.00   -1.00\n   3   0   0  500.00    5.00\n"
      "   4   0   0   50.00   -0.01\n   0   0   0    0.00    0.00\n";
  const Reference ref = cctbx_reading("hklf", text);
  ASSERT_EQ(ref.records.size(), 4u);
  Read x(DataType::kHklf4, text);
  EXPECT_EQ(x->records(), measured(ref.records));
  EXPECT_EQ(x->r.negative_sigma, 2);
  EXPECT_TRUE(x->bad.empty());
}

TEST(ForeignReflectionFiles, Utf16IsRefused) {
  // The same XDS_ASCII text saved as UTF-16: little-endian with its mark,
  // big-endian with its mark, and little-endian without one.
  const std::string plain = xds_header({"IOBS", "SIGMA(IOBS)"}, "!UNIT_CELL_CONSTANTS= 10 10 10 90 90 90") +
                            " 0 0 1 1111.0 12.0\n";
  auto utf16 = [&plain](bool big, bool mark) {
    std::string t = mark ? (big ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : plain) t += big ? std::string{'\0', c} : std::string{c, '\0'};
    return t;
  };
  // Marked big-endian, a first line without ASCII (U+4E2D U+6587) has none
  // of the NULs that tell UTF-16 otherwise: the mark alone tells it.
  const std::string no_ascii = std::string("\xFE\xFF\x4E\x2D\x65\x87\0\n", 8) + utf16(true, false);
  const std::string texts[] = {utf16(false, true), utf16(true, true), utf16(false, false), no_ascii};
  for (const std::string& text : texts) {
    SCOPED_TRACE(&text - texts);
    tarvo_test::ScratchDir dir;
    dir.write("XDS_ASCII.HKL", text);
    LineReader file;
    EXPECT_EQ(file.try_open((dir / "XDS_ASCII.HKL").string()), FileOpenStatus::kUtf16);
    EXPECT_TRUE(file.utf16());
    // The reader of .raw records for the absorption corrections too.
    CosineLineReader cosines;
    EXPECT_EQ(cosines.open((dir / "XDS_ASCII.HKL").string()), FileOpenStatus::kUtf16);
    LineReader memory;
    memory.open_text(text);
    std::string_view record;
    EXPECT_FALSE(memory.next(record));
    EXPECT_TRUE(memory.utf16());
  }
  LineReader memory;
  memory.open_text(plain);
  EXPECT_FALSE(memory.utf16());

  // Through the program: the file is named and the name asked again; the
  // empty answer leads to the cell prompt, which q ends. A .raw file (the
  // fallback of name.hkl) is named the same way. The file was opened, so
  // no line says that it could not be.
  struct Case {
    const char* name;
    const char* argument;
  };
  const Case cases[] = {{"XDS_ASCII.HKL", "XDS_ASCII.HKL"}, {"name.raw", "name"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarvo_test::ScratchDir dir;
    dir.write(c.name, texts[0]);
    const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir.path(), {"-t", c.argument}, "\nq\n", 30);
    ASSERT_FALSE(r.timed_out);
    const std::string out = tarvo_test::visible(r.out);
    EXPECT_NE(out.find(" ** " + std::string(c.name) + " is saved as UTF-16 - save it as plain text **"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Cannot open"), std::string::npos) << out;
    EXPECT_EQ(out.find("reflections read from file"), std::string::npos) << out;
  }
}

TEST(ForeignReflectionFiles, NulBytesInTheFirstLineAreNoPlainText) {
  // Files saved as UTF-32 (with and without their marks) and a file of
  // NULs: no plain text has a NUL byte, and read as text they give records
  // of nothing. A NUL past the first line is a control character as any.
  const std::string sca = "    1\n -987\n 10 10 10 90 90 90 p1\n   1   1   1   100.0     1.0\n";
  const std::string dormek = "   1   1   1                          " "  100.00" " " "    1.00" " "
                             "    0.00" " " "    0.00" "  1\n";
  auto utf32 = [](const std::string& plain, bool big, bool mark) {
    std::string t = !mark ? "" : big ? std::string("\0\0\xFE\xFF", 4) : std::string("\xFF\xFE\0\0", 4);
    for (char c : plain) t += big ? std::string{'\0', '\0', '\0', c} : std::string{c, '\0', '\0', '\0'};
    return t;
  };
  struct Case {
    const char* what;
    const char* name;  // its extension gives the data type
    std::string text;
    FileOpenStatus status;
  };
  const Case cases[] = {
      {"Scalepack in UTF-32LE", "t.sca", utf32(sca, false, false), FileOpenStatus::kNotText},
      {"Scalepack in UTF-32LE, marked", "t.sca", utf32(sca, false, true), FileOpenStatus::kNotText},
      {"DORMEK list in UTF-32BE, marked", "t.mui", utf32(dormek, true, true), FileOpenStatus::kNotText},
      {"HKLF 4 in UTF-32BE", "t.hkl", utf32("   1   1   1  100.00    1.00\n", true, false), FileOpenStatus::kNotText},
      {"NULs alone", "t.hkl", std::string(5000, '\0'), FileOpenStatus::kNotText},
      {"one NUL in the first line", "t.hkl", std::string("   1   1   1  100.00 \0  1.00\n", 29), FileOpenStatus::kNotText},
      {"a NUL in the second line", "t.hkl",
       std::string("   1   1   1  100.00    1.00\n   2   2   2   50.00 \0  5.00\n", 58), FileOpenStatus::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvo_test::ScratchDir dir;
    dir.write(c.name, c.text);
    LineReader file;
    EXPECT_EQ(file.try_open((dir / c.name).string()), c.status);
    EXPECT_EQ(file.not_text(), c.status == FileOpenStatus::kNotText);
    CosineLineReader cosines;
    EXPECT_EQ(cosines.open((dir / c.name).string()), c.status);
    LineReader memory;
    memory.open_text(c.text);
    std::string_view record;
    EXPECT_EQ(memory.next(record), c.status == FileOpenStatus::kOk);
    EXPECT_EQ(memory.not_text(), c.status == FileOpenStatus::kNotText);

    if (c.status == FileOpenStatus::kOk) continue;
    // Through the program the file is named, and the empty answer to the
    // name asked again leads to the cell prompt, which q ends.
    const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir.path(), {"-t", c.name}, "\nq\n", 30);
    ASSERT_FALSE(r.timed_out);
    const std::string out = tarvo_test::visible(r.out);
    EXPECT_NE(out.find(" ** " + std::string(c.name) + " is not a plain text file **"), std::string::npos) << out;
    EXPECT_EQ(out.find("reflections read from file"), std::string::npos) << out;
    EXPECT_EQ(out.find("Cannot open"), std::string::npos) << out;
  }
}

TEST(ForeignReflectionFiles, AFileNotOpenedIsNamedWithItsReason) {
  // name.hkl and its fallback name.raw both missing: one line names both
  // and the system's reason; a folder named t.sca is said to be no file.
  struct Case {
    const char* argument;
    const char* shown;
  };
  const Case cases[] = {
      {"name", " ** Cannot open reflection data file name.hkl or name.raw: No such file or directory **"},
      {"t.sca", " ** t.sca is not a regular file **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    tarvo_test::ScratchDir dir;
    std::filesystem::create_directory(dir / "t.sca");
    const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir.path(), {"-t", c.argument}, "\nq\n", 30);
    ASSERT_FALSE(r.timed_out);
    const std::string out = tarvo_test::visible(r.out);
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    // Said once, and nothing else besides.
    EXPECT_EQ(out.find(c.shown, out.find(c.shown) + 1), std::string::npos) << out;
    EXPECT_EQ(out.find(" ** Cannot open reflection data file **"), std::string::npos) << out;
    EXPECT_EQ(out.find(" ** ", out.find(c.shown) + 1), std::string::npos) << out;
  }
}

TEST(ForeignReflectionFiles, ThroughTheProgramEveryCountIsSaid) {
  // Mean I/sigma by hand over the two records kept: 1000 / 10 and 500 / 5
  // give 100.00, unchanged by the factor of 1 that the largest intensity,
  // 1000, leaves; the negative sigmas are not in it.
  struct Case {
    const char* what;
    std::string hkl;
    std::vector<const char*> shown;
  };
  const Case cases[] = {
      {"negative sigmas",
       "   1   0   0 1000.00   10.00\n   2   0   0 2000.00   -1.00\n   3   0   0  500.00    5.00\n"
       "   4   0   0   50.00   -0.01\n   0   0   0    0.00    0.00\n",
       {"       2 reflections read from file t.hkl\r\n   Mean (I/sigma) =  100.00\r\n",
        "       2 other reflections ignored because sigma < 0"}},
      {"lines after a blank line",
       "   1   0   0 1000.00   10.00\n   3   0   0  500.00    5.00\n\n   2   0   0 2000.00    1.00\n"
       "   0   0   0    0.00    0.00\n",
       {"       2 reflections read from file t.hkl\r\n   Mean (I/sigma) =  100.00\r\n",
        "       2 lines after the end record left unread"}},
      {"a file cut inside its last record, before the sigma",
       "   1   0   0 1000.00   10.00\n   3   0   0  500.00    5.00\n   2   0   0 2000.0",
       {"       2 reflections read from file t.hkl\r\n   Mean (I/sigma) =  100.00\r\n",
        " ** Reflection     3 is incorrectly formatted **"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvo_test::ScratchDir dir;
    dir.write("t.hkl", c.hkl);
    dir.write("t.zwp", "CELL 10 11 12 90 100 90\n");
    const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir.path(), {"-t", "t"}, "\nP\nQ\n", 30);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    const std::string out = tarvo_test::visible(r.out);
    for (const char* text : c.shown) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    EXPECT_EQ(out.find("********"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace tarvo
