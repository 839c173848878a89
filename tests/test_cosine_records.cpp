// Records with direction cosines as the absorption corrections read them:
// the fields by columns, the end record, bad fields; the line reader's line
// ends, long lines, control characters and a second pass; and the measured
// file me3snh read whole.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/cosine_records.hpp"
#include "dialogue_harness.hpp"

namespace tarvo {
namespace {

TEST(CosineRecords, FieldsByColumns) {
  struct Case {
    const char* what;
    const char* line;
    CosineRecordStatus status;
    std::int32_t h, k, l;
    float i, sigma;
    std::array<float, 6> u;
  };
  const Case cases[] = {
      // The first record of me3snh, read by eye.
      {"measured record", "  -7  -5   0    0.38    1.13   1-0.56594-0.05313 0.24694-0.48340 0.74666-0.54790",
       CosineRecordStatus::kReflection, -7, -5, 0, 0.38f, 1.13f,
       {-0.56594f, -0.05313f, 0.24694f, -0.48340f, 0.74666f, -0.54790f}},
      {"batch column is not read", "   1   2   3  100.00    2.00abcd 0.10000 0.20000 0.30000 0.40000 0.50000 0.60000",
       CosineRecordStatus::kReflection, 1, 2, 3, 100.0f, 2.0f, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}},
      {"implied decimals", "   1   0   0   12345     100   0   10000   20000  -30000     400       5       6",
       CosineRecordStatus::kReflection, 1, 0, 0, 123.45f, 1.0f, {0.1f, 0.2f, -0.3f, 0.004f, 0.00005f, 0.00006f}},
      {"short line: cosines zero", "   2   0   0   50.00    1.00", CosineRecordStatus::kReflection, 2, 0, 0, 50.0f,
       1.0f, {0, 0, 0, 0, 0, 0}},
      {"tab in a field is a blank", "   1\t  1   1   50.00    1.00", CosineRecordStatus::kReflection, 1, 1, 1, 50.0f,
       1.0f, {0, 0, 0, 0, 0, 0}},
      {"beyond column 80 not read",
       "   1   1   1   50.00    1.00   1 0.10000 0.20000 0.30000 0.40000 0.50000 0.60000 junk here",
       CosineRecordStatus::kReflection, 1, 1, 1, 50.0f, 1.0f, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}},
      {"terminator", "   0   0   0    0.00    0.00   1", CosineRecordStatus::kEnd, 0, 0, 0, 0, 0, {}},
      {"blank line ends", "", CosineRecordStatus::kEnd, 0, 0, 0, 0, 0, {}},
      {"letter in a cosine", "   1   1   1   50.00    1.00   1 0.1000x", CosineRecordStatus::kBad, 0, 0, 0, 0, 0, {}},
      {"letter in an index", "   x   1   1   50.00    1.00", CosineRecordStatus::kBad, 0, 0, 0, 0, 0, {}},
      {"infinite intensity", "   1   1   1  1.E39     1.00", CosineRecordStatus::kBad, 0, 0, 0, 0, 0, {}},
      {"free-format line", "1 2 3 100.0 2.0", CosineRecordStatus::kBad, 0, 0, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CosineRecord r;
    const CosineRecordStatus status = parse_cosine_record(c.line, r);
    ASSERT_EQ(status, c.status);
    if (status != CosineRecordStatus::kReflection) continue;
    EXPECT_EQ(r.h, c.h);
    EXPECT_EQ(r.k, c.k);
    EXPECT_EQ(r.l, c.l);
    EXPECT_FLOAT_EQ(r.intensity, c.i);
    EXPECT_FLOAT_EQ(r.sigma, c.sigma);
    for (int j = 0; j < 6; ++j) EXPECT_FLOAT_EQ(r.u[j], c.u[j]) << "u" << j + 1;
  }
}

std::vector<std::string> all_lines(CosineLineReader& in) {
  std::vector<std::string> lines;
  std::string_view line;
  while (in.next(line)) lines.emplace_back(line);
  return lines;
}

TEST(CosineRecords, LineReaderEndsCutsAndBlanks) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  };
  const std::string long_line = std::string(300, 'x');
  const Case cases[] = {
      {"LF", "a\nb\n", {"a", "b"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"lone CR", "a\rb\r", {"a", "b"}},
      {"no end on the last line", "a\nb", {"a", "b"}},
      {"empty lines kept", "a\n\n\nb\n", {"a", "", "", "b"}},
      {"control characters are blanks", std::string("a\tb\x01", 4) + "\n", {"a b "}},
      {"long line cut at 256", long_line + "\nnext\n", {std::string(256, 'x'), "next"}},
      {"empty text", "", {}},
      // A UTF-8 byte-order mark before the first line is no part of it, at
      // the second pass too.
      {"byte-order mark", "\xEF\xBB\xBF   1   2   3\nb\n", {"   1   2   3", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CosineLineReader in;
    in.open_text(c.text);
    EXPECT_EQ(all_lines(in), c.lines);
    // A second pass reads the same lines.
    ASSERT_TRUE(in.rewind());
    EXPECT_EQ(all_lines(in), c.lines);
  }
}

TEST(CosineRecords, FileReadTwiceAcrossBufferBoundaries) {
  tarvo_test::ScratchDir dir;
  // More than one buffer's worth, lines ending in CR LF, so that some CR and
  // its LF fall into different reads.
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 40000; ++i) {
    std::string line = "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), '.');
    text += line + "\r\n";
    expected.push_back(line);
  }
  dir.write("x.raw", text);
  CosineLineReader in;
  ASSERT_EQ(in.open((dir / "x.raw").string()), CosineLineReader::OpenStatus::kOk);
  EXPECT_EQ(all_lines(in), expected);
  EXPECT_FALSE(in.failed());
  ASSERT_TRUE(in.rewind());
  EXPECT_EQ(all_lines(in), expected);
  // The same lines after a UTF-8 byte-order mark, on both passes.
  dir.write("m.raw", "\xEF\xBB\xBF" + text);
  ASSERT_EQ(in.open((dir / "m.raw").string()), CosineLineReader::OpenStatus::kOk);
  EXPECT_EQ(all_lines(in), expected);
  ASSERT_TRUE(in.rewind());
  EXPECT_EQ(all_lines(in), expected);

  EXPECT_EQ(in.open((dir / "absent.raw").string()), CosineLineReader::OpenStatus::kCannotOpen);
  EXPECT_EQ(in.open(dir.path().string()), CosineLineReader::OpenStatus::kNotRegularFile);
}

// The measured file: every record reads, and the last one is the terminator.
TEST(CosineRecords, MeasuredFileReadsWhole) {
  CosineLineReader in;
  ASSERT_EQ(in.open(std::string(TARVO_TEST_DATA) + "/real/me3snh/me3snh.hkl"), CosineLineReader::OpenStatus::kOk);
  std::string_view line;
  int reflections = 0;
  bool ended = false;
  CosineRecord r;
  while (!ended && in.next(line)) {
    switch (parse_cosine_record(line, r)) {
      case CosineRecordStatus::kReflection: {
        ++reflections;
        // Each beam's three cosines with a*, b*, c* of a triclinic cell are
        // not unit vectors, but none is longer than 1 in any component.
        for (float u : r.u) ASSERT_LE(std::fabs(u), 1.0f) << line;
        break;
      }
      case CosineRecordStatus::kEnd: ended = true; break;
      case CosineRecordStatus::kBad: FAIL() << line;
    }
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(reflections, 3569);  // the dataset's README
}

}  // namespace
}  // namespace tarvo
