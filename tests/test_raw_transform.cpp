// The copy of a .raw file to the current cell: which transformed indices are
// kept, how values are written into their eight columns, the copy itself
// (identity, columns beyond 80, the terminator), the cosines checked against
// cctbx's change of basis on a measured file, and the dialogue of the dataset
// menu's option T.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/raw_file_transform.hpp"
#include "child_process.hpp"
#include "dialogue_harness.hpp"
#include "driver/dataset_menu.hpp"
#include "driver/raw_transform.hpp"
#include "scripted_session.hpp"

namespace tarvo {
namespace {

const std::string kMe3snh = std::string(TARVO_TEST_DATA) + "/real/me3snh/me3snh.hkl";
// Its cell (me3snh.ins).
constexpr Cell kMe3snhCell = {6.2620f, 6.8220f, 8.6400f, 67.410f, 80.920f, 62.620f};
constexpr std::int32_t kMe3snhRecords = 3569;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(RawTransform, WhichIndicesAreKept) {
  struct Case {
    const char* what;
    Matrix3 m;
    std::array<std::int32_t, 3> hkl;
    bool kept;
    std::array<std::int32_t, 3> result;
  };
  const Matrix3 centred = {0.5f, 0.5f, 0, -0.5f, 0.5f, 0, 0, 0, 1};
  const Case cases[] = {
      {"identity", kIdentity3, {3, -2, 7}, true, {3, -2, 7}},
      {"C to P, h + k even", centred, {1, 1, 2}, true, {1, 0, 2}},
      {"C to P, h + k odd", centred, {1, 0, 2}, false, {}},
      {"0.995 has the integer part 0", {0.995f, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0}, false, {}},
      {"1.004 is 1", {1.004f, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0}, true, {1, 0, 0}},
      {"0.99995 is 1 (1.0001 x 0.99995 > 1)", {0.99995f, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0}, true, {1, 0, 0}},
      {"-0.995 has the integer part 0", {-0.995f, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0}, false, {}},
      // Four columns hold -999 .. 9999: a longer index is left out like a
      // fractional one.
      {"9000 fits", {1000, 0, 0, 0, 1, 0, 0, 0, 1}, {9, 1, 1}, true, {9000, 1, 1}},
      {"10000 does not fit", {1000, 0, 0, 0, 1, 0, 0, 0, 1}, {10, 1, 1}, false, {}},
      {"-1000 does not fit", {1000, 0, 0, 0, 1, 0, 0, 0, 1}, {-1, 1, 1}, false, {}},
      {"l beyond too", {1, 0, 0, 0, 1, 0, 0, 0, 2000}, {1, 1, 5}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<std::int32_t, 3> out{};
    EXPECT_EQ(transform_indices(c.m, c.hkl[0], c.hkl[1], c.hkl[2], out), c.kept);
    if (c.kept) {
      EXPECT_EQ(out, c.result);
    }
  }
}

TEST(RawTransform, ValuesKeepTheirColumns) {
  struct Case {
    float intensity, sigma;
    const char* columns13to28;
  };
  const Case cases[] = {
      {113.91f, 1.88f, "  113.91    1.88"},
      // From 99999.99 on, intensity and sigma without decimals, the point
      // kept so that the reader does not take two digits as decimals.
      {123456.0f, 12.4f, " 123456.     12."},
      {99999.99f, 1.25f, " 100000.      1."},
      {99999.98f, 1.25f, "99999.98    1.25"},
      // A sigma of 100000 or more, or a value below -9999.99, takes the
      // decimals it has room for, never asterisks.
      {10.0f, 123456.7f, "   10.00123456.7"},
      {10.0f, 1234567.0f, "   10.001234567."},
      {-12345.67f, 5.0f, "-12345.7    5.00"},
      {-123456.7f, 5.0f, "-123457.    5.00"},
      // Beyond seven digits an exponent, which the record reader takes too.
      {5.0f, 1.0e8f, "    5.001.0000E8"},
      {-1234567.0f, 5.0f, "-1.235E6    5.00"},
      {-3.0e38f, 5.0f, "-3.00E38    5.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.intensity << " " << c.sigma);
    RawRecord r;
    r.h = 1;
    r.intensity = c.intensity;
    r.sigma = c.sigma;
    r.batch = 7;
    r.cosines = {0.1f, -0.2f, 0.3f, -0.4f, 0.5f, -0.6f};
    std::string text;
    append_raw_record(text, r);
    ASSERT_EQ(text.size(), 80u);
    EXPECT_EQ(text.substr(12, 16), c.columns13to28);
    EXPECT_EQ(text.substr(28), "   7 0.10000-0.20000 0.30000-0.40000 0.50000-0.60000");
    // What is written reads back within the decimals written.
    RawRecord back;
    ASSERT_TRUE(parse_raw_record(text, back));
    EXPECT_NEAR(back.intensity, c.intensity, 0.5 + std::fabs(c.intensity) * 1e-3);
    EXPECT_NEAR(back.sigma, c.sigma, 0.5 + std::fabs(c.sigma) * 1e-3);
  }
}

TEST(RawTransform, IdentityCopiesMe3snhRecordByRecord) {
  std::ifstream in(kMe3snh, std::ios::binary);
  ASSERT_TRUE(in.is_open());
  std::ostringstream out;
  const CellChange change = cell_change(kIdentity3, kMe3snhCell, volume(kMe3snhCell));
  EXPECT_EQ(transform_raw_records(in, out, change), kMe3snhRecords);

  // Every record as it was (80 columns) plus column 81, blank; then the
  // terminator without decimals and one blank (the terminator line of the
  // input is the last one read).
  const std::vector<std::string> input = lines_of(file_text(kMe3snh));
  const std::vector<std::string> output = lines_of(out.str());
  ASSERT_EQ(output.size(), static_cast<std::size_t>(kMe3snhRecords) + 1);
  for (std::int32_t i = 0; i < kMe3snhRecords; ++i) {
    ASSERT_EQ(output[i], input[i] + " ") << "record " << i + 1;
  }
  EXPECT_EQ(output.back(),
            "   0   0   0      0.      0.   0 0.00000 0.00000 0.00000 0.00000 0.00000 0.00000 ");
}

TEST(RawTransform, CopyOfLinesAndTheirEnds) {
  const CellChange identity = cell_change(kIdentity3, {10, 10, 10, 90, 90, 90}, 1000.0);
  const std::string record = "   1   2   3  100.00    2.00   1 0.10000 0.20000 0.30000 0.40000 0.50000 0.60000";
  struct Case {
    const char* what;
    std::string input;
    std::int32_t written;
    std::vector<std::string> output;
  };
  const std::string terminator = "   0   0   0      0.      0.   0 0.00000 0.00000 0.00000 0.00000 0.00000 0.00000";
  const Case cases[] = {
      {"columns beyond 80 are carried; the terminator gets as many blanks as the last line read has columns beyond 80",
       record + "  extra\t \r\n" + record + "\n   0   0   0    0.00    0.00   0" + std::string(48, ' ') + "1234\n",
       2,
       {record + "  extra", record + " ", terminator + "    "}},
      {"no terminator: read to the end, terminator added", record + "\n" + record, 2,
       {record + " ", record + " ", terminator + " "}},
      {"lines that do not parse are left out and not counted",
       record + "\nnot a record\n   1   2   x\n" + record + "\n", 2, {record + " ", record + " ", terminator + " "}},
      {"a short record reads blanks as zeros", "   1   2   3  100.00\n", 1,
       {"   1   2   3  100.00    0.00   0 0.00000 0.00000 0.00000 0.00000 0.00000 0.00000 ", terminator + " "}},
      {"lines beyond 256 characters are cut",
       record + std::string(200, 'x') + "\n", 1, {record + std::string(176, 'x'), terminator + std::string(176, ' ')}},
      {"an empty file", "", 0, {terminator + " "}},
      // A UTF-8 byte-order mark before the first record is not copied, nor
      // counted among its 256 characters.
      {"a byte-order mark", "\xEF\xBB\xBF" + record + std::string(200, 'x') + "\n", 1,
       {record + std::string(176, 'x'), terminator + std::string(176, ' ')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(transform_raw_records(in, out, identity), c.written);
    EXPECT_EQ(lines_of(out.str()), c.output);
  }

  // A centred-to-primitive matrix keeps only h + k even: two of four.
  const Matrix3 centred = {0.5f, 0.5f, 0, -0.5f, 0.5f, 0, 0, 0, 1};
  const Cell cell = transformed_cell({10, 10, 10, 90, 90, 90}, centred);
  std::istringstream in("   1   1   0    1.00    1.00   1\n   1   0   0    1.00    1.00   1\n"
                        "   2   0   1    1.00    1.00   1\n   0   1   1    1.00    1.00   1\n");
  std::ostringstream out;
  EXPECT_EQ(transform_raw_records(in, out, cell_change(centred, cell, volume(cell))), 2);
  const std::vector<std::string> lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 12), "   1   0   0");
  EXPECT_EQ(lines[1].substr(0, 12), "   1  -1   1");
}

// cctbx (python3-cctbx) rebuilds both beams of every record from the cosines,
// on the original cell from the input and on the new cell from the output,
// and compares them in one frame; it also applies its own change of basis to
// the indices and checks that exactly the records with whole new indices were
// written, with intensity, sigma, batch and the columns beyond 80 unchanged.
const char* const kCctbxCheck = R"(
import sys
from fractions import Fraction
from cctbx import uctbx, sgtbx
from cctbx.array_family import flex
from scitbx import matrix

source, copy, abc = sys.argv[1], sys.argv[2], sys.argv[3]
cell = tuple(float(v) for v in sys.argv[4:10])

def records(path):
    out = []
    for line in open(path):
        line = line.rstrip('\n')
        hkl = tuple(int(line[i:i + 4]) for i in (0, 4, 8))
        if hkl == (0, 0, 0):
            break
        cosines = [float(line[32 + 8 * i:40 + 8 * i]) for i in range(6)]
        out.append((hkl, line[12:32], cosines))
    return out

def beams(unit_cell, cosines):
    # Rows of the fractionalization matrix are a*, b*, c* in the cell's frame.
    f = matrix.sqr(unit_cell.fractionalization_matrix())
    rows = []
    for i in range(3):
        axis = matrix.row(f.elems[3 * i:3 * i + 3])
        rows.extend((axis / axis.length()).elems)
    r = matrix.sqr(rows).inverse()
    return [r * matrix.col(cosines[b::2]) for b in (0, 1)]

original = uctbx.unit_cell(cell)
cb = sgtbx.change_of_basis_op(abc)
new = original.change_basis(cb)
m = matrix.sqr(cb.c_inv().r().as_double()).transpose()
# The frame of the new cell from that of the original: its direct axes,
# written in the original frame, against the same axes in its own frame.
o_old = matrix.sqr(original.orthogonalization_matrix())
o_new = matrix.sqr(new.orthogonalization_matrix())
q = o_new * (o_old * m.transpose()).inverse()

inp, outp = records(source), records(copy)
indices = flex.miller_index([r[0] for r in inp])
fractional = set(cb.apply_results_in_non_integral_indices(indices))
kept = [r for i, r in enumerate(inp) if i not in fractional]
if len(kept) != len(outp):
    sys.exit('%d records expected, %d written' % (len(kept), len(outp)))
worst = 0.0
for a, b in zip(kept, outp):
    if cb.apply(a[0]) != b[0]:
        sys.exit('indices %s -> %s, cctbx %s' % (a[0], b[0], cb.apply(a[0])))
    if a[1] != b[1]:
        sys.exit('columns 13-32 changed: %r %r' % (a[1], b[1]))
    for u, v in zip(beams(original, a[2]), beams(new, b[2])):
        worst = max(worst, max(abs(x) for x in (q * u - v).elems))
if worst > 1e-4:
    sys.exit('beam directions differ by %g' % worst)
print('%d %d %.2g' % (len(inp), len(outp), worst))
)";

TEST(RawTransform, CosinesAgainstCctbx) {
  if (std::system("/usr/bin/python3 -c 'import cctbx.sgtbx' > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-cctbx is not installed";
  }
  struct Case {
    const char* abc;  // the new axes in cctbx's notation
    Matrix3 m;        // the same, row by row
    std::int32_t written;
  };
  const Case cases[] = {
      {"a+b,-a+b,c", {1, 1, 0, -1, 1, 0, 0, 0, 1}, kMe3snhRecords},
      {"c,a,b", {0, 0, 1, 1, 0, 0, 0, 1, 0}, kMe3snhRecords},
      {"a,a+b,-a+c", {1, 0, 0, 1, 1, 0, -1, 0, 1}, kMe3snhRecords},
      // Half the records have h + k odd and no whole indices here.
      {"1/2*a+1/2*b,-1/2*a+1/2*b,c", {0.5f, 0.5f, 0, -0.5f, 0.5f, 0, 0, 0, 1}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.abc);
    tarvo_test::ScratchDir dir;
    const Cell current = transformed_cell(kMe3snhCell, c.m);
    std::ifstream in(kMe3snh, std::ios::binary);
    std::ofstream out(dir / "new.raw", std::ios::binary);
    const std::int32_t written = transform_raw_records(in, out, cell_change(c.m, current, volume(current)));
    out.close();
    if (c.written >= 0) {
      EXPECT_EQ(written, c.written);
    }
    EXPECT_GT(written, 1000);
    dir.write("check.py", kCctbxCheck);
    std::string command = "/usr/bin/python3 " + (dir / "check.py").string() + " " + kMe3snh + " " +
                          (dir / "new.raw").string() + " '" + c.abc + "'";
    for (float v : kMe3snhCell) command += " " + std::to_string(v);
    const tarvo_test::CommandOutput r = tarvo_test::command_output(command + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(r.text.substr(0, r.text.find(' ', r.text.find(' ') + 1)),
              std::to_string(kMe3snhRecords) + " " + std::to_string(written))
        << r.text;
  }
}

// The dialogue of option T, inside the test: a 10 Angstrom cubic cell and a
// current cell the same (identity), names typed as full paths.
struct Transform : tarvo_test::ScriptedSession {
  explicit Transform(const std::string& answers) : ScriptedSession(answers) {
    s.laue.cell_original = {10, 10, 10, 90, 90, 90};
    s.laue.cell_current = s.laue.cell_original;
    s.disp.volume_current = 1000.0f;
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

const char* const kTwoRecords =
    "   1   2   3  100.00    2.00   1 0.10000 0.20000 0.30000 0.40000 0.50000 0.60000\n"
    "  -1   0   4 2000.00   20.00   2-0.10000 0.20000-0.30000 0.40000-0.50000 0.60000\n"
    "   0   0   0    0.00    0.00   0\n";

TEST(RawTransformDialogue, CopiesAndReports) {
  // The input named as .hkl is looked for as .raw; "abcd" is too short and
  // the output question comes again; out.hkl is written as out.raw.
  Transform t("");
  t.dir.write("in.raw", kTwoRecords);
  t.con.add_answers(t.path("in.hkl") + "\nabcd\n" + t.path("out.hkl") + "\n\n");
  transform_raw_file(t.s);
  const std::string out = t.out();
  EXPECT_NE(out.find("\n Converting indices (and direction cosines) from original to current cell\r\n"
                     " Input filename (.raw if no extension, <CR> to abort): "),
            std::string::npos);
  EXPECT_EQ(tarvo_test::occurrences(out, "\r\n Output filename (.raw if no extension, <CR> to abort): "), 2);
  EXPECT_NE(out.find("\n       2 Reflections processed\r\n\n Enter <CR> to continue"), std::string::npos);
  EXPECT_FALSE(t.dir.exists("abcd.raw"));
  const std::vector<std::string> written = lines_of(t.dir.read("out.raw"));
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[1], "  -1   0   4 2000.00   20.00   2-0.10000 0.20000-0.30000 0.40000-0.50000 0.60000 ");
  EXPECT_EQ(t.listing(), "Transforming file " + t.path("in.raw") + " to file " + t.path("out.raw") +
                             "\n from original to current cell\n       2 Reflections processed\n\n" +
                             std::string(79, '-') + "\n\n");
}

TEST(RawTransformDialogue, WaysBack) {
  struct Case {
    const char* what;
    std::string answers;  // after the input name
    bool cannot_open;
  };
  const Case cases[] = {
      {"empty output name", "\n", false},
      // Refused with the limit and asked again; then the empty answer.
      {"output name longer than 80 characters", std::string(81, 'x') + "\n\n", false},
      {"output folder that does not exist", "/nonexistent-folder/out\n\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Transform t("");
    t.dir.write("in.raw", kTwoRecords);
    t.con.add_answers(t.path("in") + "\n" + c.answers);
    transform_raw_file(t.s);
    // The cause is named: no folder of that name.
    EXPECT_EQ(t.out().find(" ** Cannot open file - folder /nonexistent-folder does not exist **") != std::string::npos,
              c.cannot_open);
    EXPECT_EQ(t.out().find(" ** ERROR - Answer longer than 80 characters - give a shorter one **") != std::string::npos,
              c.answers.size() > 80);
    EXPECT_EQ(t.out().find("Reflections processed"), std::string::npos);
    EXPECT_EQ(t.listing(), "");
  }

  // No input name, or one that cannot be opened.
  Transform none("\n");
  transform_raw_file(none.s);
  EXPECT_EQ(none.out().find("Output filename"), std::string::npos);
  Transform missing("");
  missing.con.add_answers(missing.path("missing") + "\n\n");
  transform_raw_file(missing.s);
  EXPECT_NE(missing.out().find("\n ** Cannot open file **\r\n\n Enter <CR> to continue"), std::string::npos);
  EXPECT_EQ(missing.out().find("Output filename"), std::string::npos);
  EXPECT_EQ(missing.listing(), "");
}

TEST(RawTransformDialogue, OutputNamedLikeTheInputIsRefused) {
  // The input is a file the session read: however it is named, the copy
  // does not replace it, and the output question comes again. The copy
  // under another name then holds every record.
  struct Case {
    const char* what;
    std::string output;
  };
  const Case cases[] = {{"the same name", "me.raw"}, {"named as .hkl", "me.hkl"}, {"a link to it", "link.raw"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Transform t("");
    t.dir.copy_in(kMe3snh, "me.raw");
    std::filesystem::create_symlink(t.path("me.raw"), t.path("link.raw"));
    t.con.add_answers(t.path("me.raw") + "\n" + t.path(c.output) + "\n" + t.path("copy") + "\n\n");
    transform_raw_file(t.s);
    EXPECT_EQ(tarvo_test::occurrences(t.out(), " was read in this session and is not replaced **"), 1) << t.out();
    EXPECT_EQ(tarvo_test::occurrences(t.out(), " Output filename (.raw if no extension, <CR> to abort): "), 2);
    EXPECT_EQ(t.dir.read("me.raw"), file_text(kMe3snh));
    EXPECT_NE(t.out().find("\n    3569 Reflections processed"), std::string::npos);
    const std::vector<std::string> copy = lines_of(t.dir.read("copy.raw"));
    const std::vector<std::string> original = lines_of(file_text(kMe3snh));
    ASSERT_EQ(copy.size(), static_cast<std::size_t>(kMe3snhRecords) + 1);
    EXPECT_EQ(copy[0], original[0] + " ");
    EXPECT_EQ(copy[kMe3snhRecords - 1], original[kMe3snhRecords - 1] + " ");
    // Nothing else is left in the folder (no temporary file).
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(t.dir.path())) {
      files += entry.is_regular_file() && !entry.is_symlink();
    }
    EXPECT_EQ(files, 3);  // me.raw, copy.raw and the listing
  }
}

TEST(RawTransformDialogue, OptionTOfTheDatasetMenu) {
  Transform t("");
  t.s.store.allocate(10);
  DatasetAppender d(t.s);
  d.add(1, 0, 0, 1.0f, 1.0f);
  d.commit("a");
  t.dir.write("in.raw", kTwoRecords);
  t.con.add_answers("T\n" + t.path("in") + "\n" + t.path("out") + "\n\nE\n");
  dataset_menu(t.s);
  EXPECT_NE(t.out().find("       2 Reflections processed"), std::string::npos);
  EXPECT_TRUE(t.dir.exists("out.raw"));
  EXPECT_EQ(tarvo_test::occurrences(t.out(), " Select option [S]: "), 2);  // the menu again
}

TEST(RawTransformDialogue, WholeProgram) {
  // me3snh read with its cell, then the dataset menu's T: me3snh.hkl names
  // me3snh.raw, "copy" is too short, copy.raw is written; E and Q end.
  tarvo_test::ScratchDir dir;
  dir.copy_in(kMe3snh, "me3snh.hkl");
  dir.copy_in(kMe3snh, "me3snh.raw");
  const std::string answers =
      "6.2620 6.8220 8.6400 67.410 80.920 62.620\n0 0 0 0 0 0\nMo\n\n\n"
      "D\nT\nme3snh.hkl\ncopy\ncopy.raw\n\nE\nQ\n";
  const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir.path(), {"-t", "me3snh.hkl"}, answers, 60);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  const std::string out = tarvo_test::visible(r.out);
  EXPECT_NE(out.find("\n    3569 Reflections processed\r\n"), std::string::npos) << out;
  EXPECT_EQ(lines_of(dir.read("copy.raw")).size(), static_cast<std::size_t>(kMe3snhRecords) + 1);
  EXPECT_NE(dir.read("me3snh.tvo").find("Transforming file me3snh.raw to file copy.raw\n"
                                        " from original to current cell\n    3569 Reflections processed\n\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// me3snh read with its cell; the dataset menu is then open.
const char* const kToTheDatasetMenu = "6.2620 6.8220 8.6400 67.410 80.920 62.620\n0 0 0 0 0 0\nMo\n\n\nD\n";

tarvo_test::ScratchDir me3snh_folder() {
  tarvo_test::ScratchDir dir;
  dir.copy_in(kMe3snh, "me3snh.hkl");
  return dir;
}

// A file of `size` bytes that takes next to no room on the disk: a first
// line of text (a file whose first line holds a NUL is no plain text, and
// is refused), then holes of NULs, with "x" after the first line and "\nx"
// every `spacing` bytes when spacing is not 0, so that every line starts
// with a letter and is passed over.
void sparse_file(const std::filesystem::path& path, std::uint64_t size, std::uint64_t spacing) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const char first[] = "x plain text\n";
  ASSERT_EQ(::pwrite(fd, first, sizeof first - 1, 0), static_cast<ssize_t>(sizeof first - 1));
  if (spacing > 0) {
    ASSERT_EQ(::pwrite(fd, "x", 1, sizeof first - 1), 1);
    for (std::uint64_t at = spacing; at + 2 < size; at += spacing) ASSERT_EQ(::pwrite(fd, "\nx", 2, static_cast<off_t>(at)), 2);
  }
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// T reads as the importers do: only a regular file. A pipe would hold the
// run for ever and a link to the zero device would fill memory.
TEST(RawTransformInput, OnlyRegularFilesAreRead) {
  struct Case {
    const char* what;
    const char* name;
  };
  const Case cases[] = {{"a pipe", "pipe.raw"}, {"a link to the zero device", "zero.raw"}, {"a folder", "folder.raw"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvo_test::ScratchDir dir = me3snh_folder();
    ASSERT_EQ(::mkfifo((dir / "pipe.raw").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.raw");
    std::filesystem::create_directory(dir / "folder.raw");
    const std::string answers = std::string(kToTheDatasetMenu) + "T\n" + c.name + "\n\nE\nQ\n";
    // Room for the store of one million reflections and little more; the
    // address and thread sanitizers reserve far more address space than that
    // for themselves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr unsigned long long kAddressSpace = 0;
#else
    constexpr unsigned long long kAddressSpace = 1ULL << 30;
#endif
    const tarvo_test::RunResult r =
        tarvo_test::run_tarvo(dir.path(), {"-t", "-L1", "me3snh.hkl"}, answers, 120, kAddressSpace);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    const std::string out = tarvo_test::visible(r.out);
    EXPECT_NE(out.find(" ** " + std::string(c.name) + " is not a regular file **"), std::string::npos) << out;
    EXPECT_NE(out.find(" ** Cannot open file **\r\n\n Enter <CR> to continue"), std::string::npos);
    EXPECT_EQ(out.find("Output filename"), std::string::npos);
  }
}

// The largest resident size in kB of a run and its exit status (-1 when it
// timed out), measured in a process of its own, so that no earlier child of
// the test counts.
std::pair<long, int> peak_of_run(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                 const std::string& answers) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, -1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir, args, answers, 60);
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const long report[2] = {usage.ru_maxrss, r.timed_out ? -1L : r.status};
    [[maybe_unused]] const ssize_t n = ::write(fds[1], report, sizeof report);
    ::_exit(0);
  }
  ::close(fds[1]);
  long report[2] = {-1, -1};
  [[maybe_unused]] const ssize_t n = ::read(fds[0], report, sizeof report);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return {report[0], static_cast<int>(report[1])};
}

// A line without end (300 MB, no line feed) is read up to its 256
// characters and passed over: the run takes no more memory than it needs
// anyway (a few tens of MB with a store of one million reflections), where
// reading the line whole took more than 500 MB.
TEST(RawTransformInput, LineWithoutEndIsReadInBoundedMemory) {
  tarvo_test::ScratchDir dir = me3snh_folder();
  sparse_file(dir / "long.raw", 300ULL << 20, 0);
  const std::string answers = std::string(kToTheDatasetMenu) + "T\nlong\ncopied\n\nE\nQ\n";
  const auto [peak_kb, status] = peak_of_run(dir.path(), {"-t", "-L1", "me3snh.hkl"}, answers);
  EXPECT_EQ(status, 0);
  EXPECT_GT(peak_kb, 0);
  EXPECT_LT(peak_kb, 150 * 1024);
  // After the line passed over, its first 80 columns are blanks, read as
  // the record 0 0 0: the end.
  EXPECT_EQ(dir.read("copied.raw"),
            "   0   0   0      0.      0.   0 0.00000 0.00000 0.00000 0.00000 0.00000 0.00000 \n");
}

// A stop signal while T reads a long file ends the run at once, as it would
// at the next question, and leaves no partial copy.
TEST(RawTransformInput, StopSignalEndsTheRunWhileReading) {
  tarvo_test::ScratchDir dir = me3snh_folder();
  // 15 TiB of lines that are passed over (a sparse file: it takes no room):
  // read to its end it would take far longer than the run's time limit on any
  // machine, so a run that ends in time ended on the signal.
  sparse_file(dir / "huge.raw", 15ULL << 40, 8ULL << 30);
  tarvo_test::ChildOptions o;
  o.input = std::string(kToTheDatasetMenu) + "T\nhuge\n";
  o.trigger = " Output filename (.raw if no extension, <CR> to abort): ";
  o.after = "copied\n";
  o.signal = SIGTERM;
  o.signal_delay_ms = 300;
  o.timeout_seconds = 120;
  const tarvo_test::ChildResult r = tarvo_test::run_child(dir.path(), {"-t", "me3snh.hkl"}, o);
  ASSERT_TRUE(r.triggered);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.killed_by, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("tarvo: terminated - run ended"), std::string::npos) << r.err;
  EXPECT_EQ(tarvo_test::visible(r.out).find("Reflections processed"), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("copied", 0), std::string::npos) << entry.path();
  }
}

// The stop is asked for while the copy reads; once it says so the copy ends
// without its terminator.
TEST(RawTransform, StopEndsTheCopy) {
  const CellChange identity = cell_change(kIdentity3, {10, 10, 10, 90, 90, 90}, 1000.0);
  std::string input;
  for (int i = 0; i < 10000; ++i) input += "   1   2   3  100.00    2.00   1\n";  // 33 characters a line
  std::istringstream in(input);
  std::ostringstream out;
  int asked = 0;
  const RawCopy copy = copy_raw_records(*in.rdbuf(), out, identity, [&asked] { return ++asked == 2; });
  EXPECT_TRUE(copy.stopped);
  // Asked after 64 KiB and after 128 KiB of input: 131072 / 33 lines whole.
  EXPECT_EQ(copy.written, 131072 / 33);
  EXPECT_EQ(out.str().find("   0   0   0"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
