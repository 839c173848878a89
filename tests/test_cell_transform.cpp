// The current cell from the original cell and the matrix, the primitive start
// matrices, and the unit-cell transformation menu with its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "console/console.hpp"
#include "dialogue_harness.hpp"
#include "lattice/cell_transform.hpp"
#include "lattice/niggli_menu.hpp"
#include "lattice/niggli_reduction.hpp"

namespace tarvo {
namespace {

double cell_volume(const Cell& c) {
  const double d = M_PI / 180;
  const double ca = std::cos(c[3] * d), cb = std::cos(c[4] * d), cg = std::cos(c[5] * d);
  return c[0] * c[1] * c[2] * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
}

void expect_cell_near(const Cell& got, const Cell& want, float length_tol = 1e-4f, float angle_tol = 1e-3f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], length_tol) << "axis " << i;
  for (int i = 3; i < 6; ++i) EXPECT_NEAR(got[i], want[i], angle_tol) << "angle " << i - 3;
}

int count(const std::string& text, const std::string& what) { return tarvo_test::occurrences(text, what); }

TEST(CellTransform, IdentityGivesTheOriginalCell) {
  const Cell cells[] = {{10, 11, 12, 90, 90, 90},
                        {7.2855f, 12.3954f, 16.4708f, 98.33f, 90.807f, 99.245f},
                        {16.193f, 16.193f, 11.2421f, 90, 90, 120},
                        {2.4473f, 3.4688f, 3.5144f, 105.22f, 110.6f, 91.39f}};
  for (const Cell& c : cells) {
    SCOPED_TRACE(c[0]);
    expect_cell_near(transformed_cell(c, kIdentity3), c);
  }
}

// New axes (b, a, -c): alpha' = 180 - beta, beta' = 180 - alpha, gamma kept.
TEST(CellTransform, ExchangeOfAxesFollowsTheAngles) {
  const Cell cell = {5, 7, 9, 80, 95, 100};
  expect_cell_near(transformed_cell(cell, {0, 1, 0, 1, 0, 0, 0, 0, -1}), {7, 5, 9, 85, 100, 100});
  // a' = a + b of a square net with gamma 90: |a'| = 5 sqrt 2, angle 45.
  expect_cell_near(transformed_cell({5, 5, 8, 90, 90, 90}, {1, 1, 0, 0, 1, 0, 0, 0, 1}),
                   {5 * std::sqrt(2.0f), 5, 8, 90, 90, 45});
}

// Rounding can put a cosine a hair beyond +-1; the angle must then be 0 or
// 180 degrees, never NaN. An axis of zero length gives 90.
TEST(CellTransform, AnglesStayDefinedAtTheLimits) {
  struct Case { Metric g; float alpha, beta, gamma; };
  const Case cases[] = {
      {{4, 9, 9, 9.00001f, 0, 0}, 0, 90, 90},
      {{4, 9, 9, -9.00001f, 0, 0}, 180, 90, 90},
      {{4, 9, 9, 0, 6.0000005f, -6.0000005f}, 90, 0, 180},
      {{0, 9, 9, 0, 0, 0}, 90, 90, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.g.bc);
    const Cell cell = cell_from_metric(c.g);
    for (float v : cell) EXPECT_FALSE(std::isnan(v));
    EXPECT_NEAR(cell[3], c.alpha, 0.1f);
    EXPECT_NEAR(cell[4], c.beta, 0.1f);
    EXPECT_NEAR(cell[5], c.gamma, 0.1f);
  }
  // Two equal rows of a skewed cell: their angle is 0.
  const Cell parallel = transformed_cell({7.1f, 9.3f, 13.7f, 71.3f, 83.9f, 77.7f}, {1, 0, 0, 1, 1, 1, 1, 1, 1});
  EXPECT_FALSE(std::isnan(parallel[3]));
  EXPECT_NEAR(parallel[3], 0, 0.1f);
}

TEST(CellTransform, ProductAppliesTheRightMatrixFirst) {
  // Y x T for T the C-centred start matrix and Y = (2 0 0; -1 1 0; 0 0 1),
  // worked by hand: rows (1 1 0), (-1/2 1/2 0), (0 0 1).
  const Matrix3 t = {0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1};
  const Matrix3 y = {2, 0, 0, -1, 1, 0, 0, 0, 1};
  const Matrix3 want = {1, 1, 0, -0.5f, 0.5f, 0, 0, 0, 1};
  const Matrix3 got = multiply(y, t);
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << i;
  EXPECT_FLOAT_EQ(determinant(y), 2);
  EXPECT_FLOAT_EQ(determinant({0, 1, 0, 1, 0, 0, 0, 0, -1}), 1);
  EXPECT_FLOAT_EQ(determinant({1, 0, 0, 0, 1, 0, 0, 0, -1}), -1);
}

// Each start matrix must describe a primitive cell of the centred lattice:
// every row a lattice vector (an integral vector or a centring translation
// plus one), and the volume 1/n of the centred cell for n lattice points.
TEST(CellTransform, StartMatricesGivePrimitiveCells) {
  struct Case { char lattice; int points; std::vector<std::array<double, 3>> translations; };
  const double h = 0.5, t = 1.0 / 3, tt = 2.0 / 3;
  const Case cases[] = {
      {'P', 1, {}},
      {'A', 2, {{0, h, h}}},
      {'B', 2, {{h, 0, h}}},
      {'C', 2, {{h, h, 0}}},
      {'I', 2, {{h, h, h}}},
      {'F', 4, {{0, h, h}, {h, 0, h}, {h, h, 0}}},
      {'O', 3, {{tt, t, t}, {t, tt, tt}}},
      {'R', 3, {{t, tt, t}, {tt, t, tt}}},
  };
  const Cell cell = {6.1f, 7.3f, 9.7f, 84.0f, 97.0f, 101.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lattice);
    const Matrix3 m = primitive_start_matrix(c.lattice);
    EXPECT_NEAR(determinant(m), 1.0 / c.points, 1e-6);
    EXPECT_NEAR(cell_volume(transformed_cell(cell, m)), cell_volume(cell) / c.points, 1e-3);
    for (int r = 0; r < 3; ++r) {
      bool lattice_vector = false;
      std::vector<std::array<double, 3>> candidates = c.translations;
      candidates.push_back({0, 0, 0});
      for (const auto& tr : candidates) {
        bool fits = true;
        for (int i = 0; i < 3; ++i) {
          const double rest = m[3 * r + i] - tr[i];
          if (std::fabs(rest - std::round(rest)) > 1e-6) fits = false;
        }
        lattice_vector = lattice_vector || fits;
      }
      EXPECT_TRUE(lattice_vector) << "row " << r;
    }
  }
  // Any letter without a table entry is taken as the reverse setting.
  EXPECT_EQ(primitive_start_matrix('X'), primitive_start_matrix('R'));
}

TEST(MatrixAnswer, NeedsNineNumbers) {
  struct Case { const char* answer; bool ok; };
  const Case cases[] = {
      {"1 0 0 0 1 0 0 0 1", true},
      {"1,0,0, 0,1,0, 0,0,-1", true},
      {"  0.5 0.5 0 0 1 0 0 0 1 7", true},
      {"1 0 0 0 1 0 0 0", false},
      {"1 0 0 0 1 0 0 0 x", false},
      {"1 0 0 0 1 0 0 / 0 1", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Matrix3 m{};
    EXPECT_EQ(read_matrix_answer(c.answer, m), c.ok);
  }
  Matrix3 m{};
  ASSERT_TRUE(read_matrix_answer("0.5 0.5 0 0 1 0 0 0 -1", m));
  EXPECT_FLOAT_EQ(m[0], 0.5f);
  EXPECT_FLOAT_EQ(m[8], -1.0f);
}

// A session with a listing file, a cell and the answers of one dialogue.
struct TransformRun {
  explicit TransformRun(std::string answers, Cell cell = {10, 11, 12, 90, 90, 90}, char lattice = 'P')
      : con(std::move(answers)), s(con) {
    s.listing.open((dir / "x.tvo").string());
    s.laue.cell_original = cell;
    s.laue.cell_transform = kIdentity3;
    s.laue.lattice_original = lattice;
    s.disp.volume_original = static_cast<float>(cell_volume(cell));
    s.laue.cell_current = cell;
  }
  void run(char mode) { s.laue.option_letter = niggli(s, mode); }
  std::string out() const { return con.output(); }
  std::string listing() {
    s.listing.close();
    return dir.read("x.tvo");
  }
  tarvo_test::ScratchDir dir;
  ScriptedConsole con;
  Session s;
};

const std::string kSeparator = "\n" + std::string(79, '-') + "\n\n";
const std::string kIdentityLine = "    1.0000  0.0000  0.0000    0.0000  1.0000  0.0000    0.0000  0.0000  1.0000";

TEST(CellTransformModes, ZRecomputesSilently) {
  TransformRun r("");
  r.s.laue.cell_current = {1, 1, 1, 90, 90, 90};
  r.run('Z');
  expect_cell_near(r.s.laue.cell_current, r.s.laue.cell_original);
  EXPECT_EQ(r.s.laue.option_letter, 'I');
  EXPECT_EQ(r.out(), "");
  EXPECT_EQ(r.listing(), kSeparator);
}

TEST(CellTransformModes, IWritesTheTransformation) {
  TransformRun r("");
  r.s.laue.cell_transform = {0, 1, 0, 1, 0, 0, 0, 0, -1};
  r.run('I');
  expect_cell_near(r.s.laue.cell_current, {11, 10, 12, 90, 90, 90});
  EXPECT_EQ(r.s.laue.option_letter, 'I');
  EXPECT_EQ(r.listing(),
            "Transformation from original cell (HKLF-matrix): \n"
            "    0.0000  1.0000  0.0000    1.0000  0.0000  0.0000    0.0000  0.0000 -1.0000\n"
            "\n"
            "Unitcell:      11.000   10.000   12.000   90.00   90.00   90.00\n"
            "\n");
}

// A reduced triclinic cell (all angles obtuse, 2|b.c| < b.b, 2|a.c| < a.a,
// 2|a.b| < a.a, a.a + b.b + 2(b.c + a.c + a.b) > 0) keeps the identity. Its
// Niggli form by hand: 4.5^2, 5.5^2, 6.5^2, 35.75 cos 100, 29.25 cos 105,
// 24.75 cos 112.
TEST(CellTransformModes, HPrintsTheReducedCell) {
  TransformRun r("", {4.5f, 5.5f, 6.5f, 100, 105, 112});
  r.s.laue.cell_transform = {0, 1, 0, 1, 0, 0, 0, 0, -1};  // replaced by the start matrix
  r.run('H');
  EXPECT_EQ(r.s.laue.option_letter, 'H');
  EXPECT_EQ(r.s.laue.cell_transform, kIdentity3);
  EXPECT_EQ(r.out(),
            "\r\n Determination of reduced (Niggli) cell\r\n\r\n"
            " Transformation from original cell (HKLF-matrix):\r\n" +
                kIdentityLine +
                "\r\n\r\n"
                " Unitcell:       4.500    5.500    6.500  100.00  105.00  112.00\r\n\r\n"
                " Niggli form:    a.a =     20.25      b.b =     30.25      c.c =     42.25\r\n"
                "                 b.c =     -6.21      a.c =     -7.57      a.b =     -9.27\r\n");
  EXPECT_EQ(r.listing(),
            "DETERMINATION OF REDUCED (NIGGLI) CELL\n\n"
            "Transformation from original cell (HKLF-matrix): \n" +
                kIdentityLine +
                "\n\n"
                "Unitcell:       4.500    5.500    6.500  100.00  105.00  112.00\n\n"
                "Niggli form:     a.a =     20.25      b.b =     30.25      c.c =     42.25\n"
                "                 b.c =     -6.21      a.c =     -7.57      a.b =     -9.27\n" +
                kSeparator);
}

// a longer than b: A1 exchanges them and reverses all three rows; the zeros
// of the reversed rows are printed as zeros, without a minus sign.
TEST(CellTransformModes, HPrintsReversedZerosAsZeros) {
  TransformRun r("", {6, 5, 7, 90, 90, 90});
  r.run('H');
  const Matrix3 want = {0, -1, 0, -1, 0, 0, 0, 0, -1};
  EXPECT_EQ(r.s.laue.cell_transform, want);
  const std::string line = "    0.0000 -1.0000  0.0000   -1.0000  0.0000  0.0000    0.0000  0.0000 -1.0000";
  EXPECT_NE(r.out().find(" Transformation from original cell (HKLF-matrix):\r\n" + line + "\r\n"), std::string::npos);
  EXPECT_NE(r.listing().find("Transformation from original cell (HKLF-matrix): \n" + line + "\n"), std::string::npos);
  EXPECT_EQ(r.out().find("-0.0000"), std::string::npos);
}

TEST(CellTransformModes, HReducesCentredCellsFromTheirPrimitiveCell) {
  struct Case { Cell cell; char lattice; double fraction; };
  const Case cases[] = {
      {{19.0547f, 5.9001f, 23.5604f, 90, 94.4109f, 90}, 'C', 0.5},
      {{6.4118f, 6.4118f, 27.5508f, 90, 90, 90}, 'I', 0.5},
      {{5, 7, 9, 90, 90, 90}, 'F', 0.25},
      {{16.193f, 16.193f, 11.2421f, 90, 90, 120}, 'O', 1.0 / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lattice);
    TransformRun r("", c.cell, c.lattice);
    r.run('H');
    EXPECT_NEAR(cell_volume(r.s.laue.cell_current) / cell_volume(c.cell), c.fraction, 1e-5);
    // cell_transform and cell_current agree: mode Z gives the same cell back.
    const Cell reduced = r.s.laue.cell_current;
    r.run('Z');
    expect_cell_near(r.s.laue.cell_current, reduced, 1e-3f, 1e-2f);
  }
}

// A long setting of a triclinic cell: far more than fifty steps are needed.
// Cut at fifty, the user is told; at the real limit the cell is reduced and
// nothing is said.
TEST(CellTransformModes, ReductionStoppedEarlyIsReported) {
  const Cell long_setting = {6.262f, 84.760119f, 158.664752f, 22.161128f, 26.228379f, 4.098401f};
  {
    TransformRun r("", long_setting);
    reduce_to_niggli_cell(r.s, 50);
    EXPECT_NE(r.out().find(" ** Reduction stopped after 50 passes: the cell may not be reduced **"),
              std::string::npos);
    EXPECT_NE(r.listing().find("\nReduction stopped after 50 passes: the cell may not be reduced\n"),
              std::string::npos);
  }
  {
    TransformRun r("", long_setting);
    r.run('H');
    EXPECT_EQ(r.out().find("stopped"), std::string::npos);
    // The reduced cell of me3snh (spglib): 6.262 6.816152 8.640.
    expect_cell_near(r.s.laue.cell_current, {6.262f, 6.816152f, 8.64f, 103.855886f, 99.08f, 117.284927f},
                     2e-3f, 0.02f);
  }
}

// The transformation menu: every way out, with what it leaves behind.
TEST(TransformationMenu, ExitsAndTheirLetters) {
  struct Case { std::string answers; char letter; int menus; bool identity; int lattice_class; };
  const Case cases[] = {
      {"E\n", 'E', 1, false, 7},
      {"\n", 'E', 1, false, 7},     // empty answer takes the default E
      {"e\n", 'E', 1, false, 7},    // lower case is folded
      {"X\nE\n", 'E', 1, false, 7}, // unknown letter: error, prompt again, no redraw
      {"I\n", 'I', 1, true, 0},
      {"H\n", 'H', 1, true, 7},     // reduced P cell with 90 degree angles: identity
      {"N\n\nE\n", 'E', 2, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    TransformRun r(c.answers, {5.9541f, 9.0263f, 18.3688f, 90, 90, 90});
    r.s.laue.cell_transform = {0, 1, 0, 1, 0, 0, 0, 0, -1};
    r.s.laue.lattice_class = 7;
    r.run('U');
    EXPECT_EQ(r.s.laue.option_letter, c.letter);
    EXPECT_EQ(count(r.out(), " [N] Find NIGGLI reduced cell"), c.menus);
    EXPECT_EQ(count(r.out(), " [E] EXIT to main menu  or  [Q] QUIT program"), c.menus);
    EXPECT_EQ(r.s.laue.cell_transform == kIdentity3, c.identity);
    EXPECT_EQ(r.s.laue.lattice_class, c.lattice_class);
    EXPECT_EQ(count(r.out(), " ** ERROR - Unknown option **"), c.answers[0] == 'X' ? 1 : 0);
  }
}

TEST(TransformationMenu, NiggliCellShowsTriclinicWhileTheMenuStays) {
  TransformRun r("N\n\nE\n", {5.9541f, 9.0263f, 18.3688f, 90, 90, 90});
  r.run('U');
  const std::string out = r.out();
  const std::size_t reduced = out.find(" Determination of reduced (Niggli) cell");
  ASSERT_NE(reduced, std::string::npos);
  const std::size_t prompt = out.find(" Enter <CR> to return to menu", reduced);
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_EQ(out.find("Triclinic"), out.find("Triclinic", prompt));  // only in the second panel
  EXPECT_NE(out.find("Triclinic", prompt), std::string::npos);
  EXPECT_NE(r.listing().find("DETERMINATION OF REDUCED (NIGGLI) CELL"), std::string::npos);
}

// The typed mode tells how the step ended and leaves option_letter alone.
TEST(TransformationMenu, TypedModeReturnsHowItEnded) {
  struct Case { CellChange mode; std::string answers; CellChangeEnd end; };
  const Case cases[] = {
      {CellChange::kRecompute, "", CellChangeEnd::kValid},
      {CellChange::kRecomputeAndList, "", CellChangeEnd::kValid},
      {CellChange::kReduce, "", CellChangeEnd::kReduced},
      {CellChange::kMenu, "E\n", CellChangeEnd::kExit},
      {CellChange::kMenu, "H\n", CellChangeEnd::kReduced},
      {CellChange::kMenu, "I\n", CellChangeEnd::kValid},
      {CellChange::kMenu, "O\n0 1 0 1 0 0 0 0 -1\n", CellChangeEnd::kValid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << ' ' << c.answers);
    TransformRun r(c.answers);
    r.s.laue.option_letter = 'x';
    EXPECT_EQ(niggli(r.s, c.mode), c.end);
    EXPECT_EQ(r.s.laue.option_letter, 'x');
  }
}

TEST(TransformationMenu, QuitEndsTheProgram) {
  TransformRun r("q\n");
  EXPECT_THROW(niggli(r.s, 'U'), ProgramEnd);
}

TEST(TransformationMenu, UnknownModeGoesStraightToThePrompt) {
  TransformRun r("E\n");
  r.run('W');
  EXPECT_EQ(r.s.laue.option_letter, 'E');
  EXPECT_EQ(count(r.out(), " ** ERROR - Unknown option **"), 1);
  EXPECT_EQ(count(r.out(), " [N] Find NIGGLI reduced cell"), 0);
  EXPECT_NE(r.out().find(" Select option [E]: "), std::string::npos);
}

// O: the question is repeated, with the reason, until a matrix keeps the hand
// of the axes and is not singular; unreadable or short answers are asked
// again without a message.
TEST(TransformationMenu, OriginalCellMatrixRefusals) {
  TransformRun r(
      "O\n"
      "1 0 0 0 1 0 0 0 -1\n"  // determinant -1
      "1 0 0 0 1 0 1 0 0\n"   // rows 1 and 3 equal
      "1 0 0 0 1 0 0 0 .0005\n"  // determinant 0.0005: too small
      "\n"
      "one two three\n"
      "1 0 0 0 1 0\n"
      "0 1 0 1 0 0 0 0 -1\n");
  r.s.laue.lattice_class = 4;
  r.run('U');
  const std::string out = r.out();
  EXPECT_EQ(count(out, " Matrix to transform ORIGINAL cell:\r\n "), 7);
  EXPECT_EQ(count(out, " ** Matrix ignored because hand of axes changed **"), 1);
  EXPECT_EQ(count(out, " ** Matrix ignored because determinant zero **"), 2);
  EXPECT_EQ(r.s.laue.option_letter, 'I');
  EXPECT_EQ(r.s.laue.lattice_class, 0);
  const Matrix3 want = {0, 1, 0, 1, 0, 0, 0, 0, -1};
  EXPECT_EQ(r.s.laue.cell_transform, want);
  expect_cell_near(r.s.laue.cell_current, {11, 10, 12, 90, 90, 90});
  const std::string listing = r.listing();
  EXPECT_EQ(listing.find("Matrix input"), std::string::npos);
  EXPECT_NE(listing.find("Unitcell:      11.000   10.000   12.000   90.00   90.00   90.00\n"), std::string::npos);
}

// C: the typed matrix is applied after the present one; the determinant of
// the combination decides.
TEST(TransformationMenu, CurrentCellMatrixIsAppliedAfterThePresentOne) {
  {
    TransformRun r("C\n0 1 0 1 0 0 0 0 -1\n");
    r.run('U');
    const Matrix3 want = {0, 1, 0, 1, 0, 0, 0, 0, -1};
    EXPECT_EQ(r.s.laue.cell_transform, want);
    expect_cell_near(r.s.laue.cell_current, {11, 10, 12, 90, 90, 90});
    EXPECT_EQ(r.s.laue.option_letter, 'I');
    const std::string listing = r.listing();
    EXPECT_EQ(listing.find("Matrix input to transform current cell: \n"
                           "    0.0000  1.0000  0.0000    1.0000  0.0000  0.0000    0.0000  0.0000 -1.0000\n\n"
                           "Transformation from original cell (HKLF-matrix): \n"),
              0u);
  }
  {
    // From the primitive cell of a C-centred 10 x 11 x 12 cell back to the
    // centred one: (2 0 0; -1 1 0; 0 0 1) x (1/2 1/2 0; 0 1 0; 0 0 1) =
    // (1 1 0; -1/2 1/2 0; 0 0 1) by hand; |a'| = sqrt(221), |b'| = sqrt(221)/2.
    TransformRun r("C\n2 0 0 -1 1 0 0 0 1\n");
    r.s.laue.cell_transform = {0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1};
    r.run('U');
    const Matrix3 want = {1, 1, 0, -0.5f, 0.5f, 0, 0, 0, 1};
    EXPECT_EQ(r.s.laue.cell_transform, want);
    EXPECT_NEAR(r.s.laue.cell_current[0], std::sqrt(221.0), 1e-4);
    EXPECT_NEAR(r.s.laue.cell_current[1], std::sqrt(221.0) / 2, 1e-4);
  }
  {
    // The combination decides: determinant 0.0015 typed, but 0.00075 after
    // the C-centred start matrix (determinant 1/2): refused as singular.
    TransformRun r("C\n0.1 0 0 0 0.1 0 0 0 0.15\n1 0 0 0 1 0 0 0 1\n");
    r.s.laue.cell_transform = {0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1};
    r.run('U');
    EXPECT_EQ(count(r.out(), " ** Matrix ignored because determinant zero **"), 1);
    EXPECT_EQ(count(r.out(), " Matrix to transform CURRENT cell:\r\n "), 2);
    const Matrix3 want = {0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(r.s.laue.cell_transform, want);
  }
}

}  // namespace
}  // namespace tarvo
