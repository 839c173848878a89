// Niggli reduction: the reduced cells of measured, textbook, random and
// deliberately skewed cells, and of special lattices typed in skewed settings,
// against an independent library; the properties every reduced result must
// have, the tolerance passes and the pass limit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lattice/cell_transform.hpp"
#include "lattice/niggli_reduction.hpp"

namespace tarvo {
namespace {

struct FixtureCase {
  std::string name;
  char lattice = 'P';
  Cell cell{};
  std::array<double, 6> reduced{};
};

// tests/data/niggli/reduced_cells.txt: expected cells from spglib's
// niggli_reduce, cross-checked with gemmi (tools/make_niggli_fixture.py).
std::vector<FixtureCase> load_fixture() {
  std::ifstream in(std::string(TARVO_TEST_DATA) + "/niggli/reduced_cells.txt");
  std::vector<FixtureCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    FixtureCase c;
    fields >> c.name >> c.lattice;
    for (float& v : c.cell) fields >> v;
    for (double& v : c.reduced) fields >> v;
    if (fields) cases.push_back(c);
  }
  return cases;
}

// Volume of a cell, in double, from the usual formula.
double cell_volume(const Cell& c) {
  const double d = M_PI / 180;
  const double ca = std::cos(c[3] * d), cb = std::cos(c[4] * d), cg = std::cos(c[5] * d);
  return c[0] * c[1] * c[2] * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
}

std::array<double, 9> inverse(const Matrix3& m) {
  const double det = determinant(m);
  std::array<double, 9> v{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Cofactor of (j, i) divided by the determinant.
      const int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
      v[3 * i + j] = (double(m[3 * r1 + c1]) * m[3 * r2 + c2] - double(m[3 * r1 + c2]) * m[3 * r2 + c1]) / det;
    }
  }
  return v;
}

NiggliResult reduce(const FixtureCase& c, int pass_limit = kNiggliPassLimit) {
  return niggli_reduce(metric_of_cell(c.cell), primitive_start_matrix(c.lattice),
                       niggli_start_tolerance(static_cast<float>(cell_volume(c.cell))), pass_limit);
}

TEST(NiggliFixture, HasEveryKindOfCase) {
  const std::vector<FixtureCase> cases = load_fixture();
  ASSERT_GE(cases.size(), 60u);
  int centred = 0;
  for (const FixtureCase& c : cases) centred += c.lattice != 'P';
  EXPECT_GE(centred, 20);
}

TEST(NiggliReduction, AgreesWithIndependentLibrary) {
  for (const FixtureCase& c : load_fixture()) {
    SCOPED_TRACE(c.name + " " + c.lattice);
    const NiggliResult r = reduce(c);
    EXPECT_TRUE(r.complete);
    const Cell got = cell_from_metric(r.metric);
    // Single precision on the metric: a few parts in 1e6 of the largest
    // product met on the way, which for the skewed settings is large.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.reduced[i], 2e-4 * c.reduced[i] + 1e-3) << "axis " << i;
    for (int i = 3; i < 6; ++i) EXPECT_NEAR(got[i], c.reduced[i], 0.03) << "angle " << i - 3;
  }
}

// Whatever the path, the matrix must be the start matrix followed by an
// integral change of axes of determinant +1 (the hand is kept), and it must
// produce the metric reported.
TEST(NiggliReduction, MatrixIsAnIntegralProperRotationOfThePrimitiveCell) {
  for (const FixtureCase& c : load_fixture()) {
    SCOPED_TRACE(c.name + " " + c.lattice);
    const NiggliResult r = reduce(c);
    const std::array<double, 9> start_inverse = inverse(primitive_start_matrix(c.lattice));
    Matrix3 u{};
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) {
        double sum = 0;
        for (int j = 0; j < 3; ++j) sum += r.transform[3 * i + j] * start_inverse[3 * j + k];
        EXPECT_NEAR(sum, std::round(sum), 1e-3) << "element " << i << k;
        u[3 * i + k] = static_cast<float>(std::round(sum));
      }
    }
    EXPECT_FLOAT_EQ(determinant(u), 1.0f);
    const Metric again = transformed_metric(metric_of_cell(c.cell), r.transform);
    EXPECT_NEAR(again.aa, r.metric.aa, 1e-4 * r.metric.aa);
    EXPECT_NEAR(again.ab, r.metric.ab, 1e-4 * r.metric.aa);
  }
}

// The conditions that define the Niggli cell (International Tables A, 9.2),
// within a tolerance that covers single-precision rounding.
TEST(NiggliReduction, ResultMeetsTheNiggliConditions) {
  for (const FixtureCase& c : load_fixture()) {
    SCOPED_TRACE(c.name + " " + c.lattice);
    const Metric g = reduce(c).metric;
    const double tol = 1e-4 * g.cc + 1e-3;
    EXPECT_LE(g.aa, g.bb + tol);
    EXPECT_LE(g.bb, g.cc + tol);
    EXPECT_LE(2 * std::fabs(g.bc), g.bb + tol);
    EXPECT_LE(2 * std::fabs(g.ac), g.aa + tol);
    EXPECT_LE(2 * std::fabs(g.ab), g.aa + tol);
    EXPECT_GE(2 * (g.bc + g.ac + g.ab) + g.aa + g.bb, -tol);
    const bool all_positive = g.bc > tol && g.ac > tol && g.ab > tol;
    const bool none_positive = g.bc <= tol && g.ac <= tol && g.ab <= tol;
    EXPECT_TRUE(all_positive || none_positive) << g.bc << ' ' << g.ac << ' ' << g.ab;
  }
}

// Settings with a long axis need many unit steps; the reduction must go on
// until the cell is reduced and say when a limit stopped it.
TEST(NiggliReduction, LongSettingsRunPastFiftyPassesToTheEnd) {
  int long_cases = 0;
  for (const FixtureCase& c : load_fixture()) {
    if (c.name.rfind("long_setting", 0) != 0) continue;
    SCOPED_TRACE(c.name);
    ++long_cases;
    const NiggliResult full = reduce(c);
    EXPECT_TRUE(full.complete);
    EXPECT_GT(full.passes, 50);
    EXPECT_NEAR(cell_from_metric(full.metric)[0], c.reduced[0], 1e-3 * c.reduced[0]);

    const NiggliResult cut = reduce(c, 50);
    EXPECT_FALSE(cut.complete);
    EXPECT_EQ(cut.passes, 50);
    // Stopped early, the matrix still describes the cell it reached.
    const Metric again = transformed_metric(metric_of_cell(c.cell), cut.transform);
    EXPECT_NEAR(again.cc, cut.metric.cc, 1e-4 * cut.metric.cc);
  }
  EXPECT_EQ(long_cases, 2);
}

// A reduced primitive cell keeps the identity; the only passes are those that
// double the tolerance from 1e-5 V^(1/3) until it exceeds 0.02.
TEST(NiggliReduction, ReducedCellTakesOnlyTheToleranceDoublings) {
  struct Case { Cell cell; int passes; };
  const Case cases[] = {
      // V = 987.2: eps 9.96e-5, doubled 8 times to 0.0255.
      {{5.9541f, 9.0263f, 18.3688f, 90, 90, 90}, 8},
      // V = 27: eps 3e-5, doubled 10 times to 0.0307 (0.0154 after 9).
      {{3, 3, 3, 90, 90, 90}, 10},
      // V = 137.3, all angles obtuse: eps 5.16e-5, 9 doublings to 0.0264.
      {{4.5f, 5.5f, 6.5f, 100, 105, 112}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell[0]);
    const NiggliResult r = niggli_reduce(metric_of_cell(c.cell), kIdentity3,
                                         niggli_start_tolerance(static_cast<float>(cell_volume(c.cell))));
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.passes, c.passes);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r.transform[i], kIdentity3[i]);
  }
}

// On the ties of A5, A6 and A7 (|xi| = B, |eta| = A, |zeta| = A within eps,
// xi, eta, zeta being twice the cross terms) the other terms decide only by a
// margin above eps, like every other comparison. The cross terms of a cell
// typed to 4 decimals carry a rounding of that size: a step taken on a
// smaller difference depends on the rounding, and a later step that counts
// the same difference as zero undoes it, so the reduction goes round in
// circles. The excess d of F over 2E (of F or E over 2D) counts twice on the
// doubled terms: d = 0.004 gives 0.008, below eps = 0.01 and its doubling
// 0.02, and the cell stays as it is; d = 0.05 gives 0.1, and the step applies
// as worked by hand (Krivy & Gruber 1976): r3 - r2, r3 - r1 or r2 - r1, two
// cross terms turn negative, the sign rule reverses two axes, and the tie
// then holds the other way round.
TEST(NiggliReduction, TiesAreTakenWithinTheTolerance) {
  struct Case { const char* step; Metric start; Matrix3 matrix; Metric reduced; };
  constexpr float in = 0.004f, out = 0.05f;
  const Case cases[] = {
      // D = B/2, F = 2E + d.
      {"A5 within", {10, 20, 30, 10, 1, 2 + in}, kIdentity3, {10, 20, 30, 10, 1, 2 + in}},
      // r3 - r2, then rows 1 and 2 reversed.
      {"A5 beyond", {10, 20, 30, 10, 1, 2 + out}, {-1, 0, 0, 0, -1, 0, 0, -1, 1}, {10, 20, 30, 10, 1 + out, 2 + out}},
      // E = A/2, F = 2D + d.
      {"A6 within", {10, 20, 30, 1, 5, 2 + in}, kIdentity3, {10, 20, 30, 1, 5, 2 + in}},
      // r3 - r1, then rows 1 and 2 reversed.
      {"A6 beyond", {10, 20, 30, 1, 5, 2 + out}, {-1, 0, 0, 0, -1, 0, -1, 0, 1}, {10, 20, 30, 1 + out, 5, 2 + out}},
      // F = A/2, E = 2D + d.
      {"A7 within", {10, 20, 30, 1, 2 + in, 5}, kIdentity3, {10, 20, 30, 1, 2 + in, 5}},
      // r2 - r1, then rows 1 and 3 reversed.
      {"A7 beyond", {10, 20, 30, 1, 2 + out, 5}, {-1, 0, 0, -1, 1, 0, 0, 0, -1}, {10, 20, 30, 1 + out, 2 + out, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const NiggliResult r = niggli_reduce(c.start, kIdentity3, 0.01f);
    EXPECT_TRUE(r.complete);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r.transform[i], c.matrix[i]) << "element " << i;
    EXPECT_NEAR(r.metric.aa, c.reduced.aa, 1e-4);
    EXPECT_NEAR(r.metric.bb, c.reduced.bb, 1e-4);
    EXPECT_NEAR(r.metric.cc, c.reduced.cc, 1e-4);
    EXPECT_NEAR(r.metric.bc, c.reduced.bc, 1e-4);
    EXPECT_NEAR(r.metric.ac, c.reduced.ac, 1e-4);
    EXPECT_NEAR(r.metric.ab, c.reduced.ab, 1e-4);
  }
}

// A metric on which the comparisons within eps still go round: a setting of
// the hexagonal cell 16.1929 16.1929 11.2421 90 90 120 typed to 4 decimals,
// as the reduction reached it with eps = 0.0043734. With xi = +B and eta,
// zeta = +0.0034, +0.0073, the sign rule reverses a and c; zeta is then below
// -eps, so the A5 tie at xi = -B adds b to c; eta + zeta (-0.0039) counts as
// zero, the sign rule reverses a and b, the tie applies again, and after four
// steps the rows are back (spglib's reduction gives up on this metric for any
// eps from 0.004 to 0.007). Such a circle widens eps as when no step applies;
// at 0.0087 eta and zeta count as zero and the hexagonal setting follows
// (spglib at eps 0.01: 11.2421 16.1923 16.1928 120.00 90.00 90.00).
TEST(NiggliReduction, StepsGoingRoundInACircleWidenTheTolerance) {
  const Metric start = {126.3842773f, 262.1913757f, 262.2054443f, 131.0952759f, 0.0017090f, 0.0036621f};
  const NiggliResult r = niggli_reduce(start, kIdentity3, 0.0043734f);
  EXPECT_TRUE(r.complete);
  EXPECT_LT(r.passes, 40);
  const Cell got = cell_from_metric(r.metric);
  const double expected[6] = {11.2421, 16.1923, 16.1928, 120.0, 90.0, 90.0};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], 1e-4) << "axis " << i;
  for (int i = 3; i < 6; ++i) EXPECT_NEAR(got[i], expected[i], 0.005) << "angle " << i - 3;
}

// Special lattices typed to 4 decimals in skewed settings: their Niggli cells
// lie on the boundaries, where the rounding leaves cross terms within a few
// eps of zero or of their limits. The reduction must end there, not at the
// pass limit, with the cell spglib finds at a tolerance that sees through the
// rounding.
TEST(NiggliReduction, TypedSettingsOfSpecialLatticesEndReduced) {
  std::map<std::string, int> kinds;
  for (const FixtureCase& c : load_fixture()) {
    if (c.name.rfind("special_", 0) != 0) continue;
    SCOPED_TRACE(c.name);
    ++kinds[c.name.substr(8, 2)];
    const NiggliResult r = reduce(c);
    EXPECT_TRUE(r.complete) << "stopped after " << r.passes << " passes";
    const Cell got = cell_from_metric(r.metric);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.reduced[i], 2e-4 * c.reduced[i]) << "axis " << i;
    for (int i = 3; i < 6; ++i) EXPECT_NEAR(got[i], c.reduced[i], 0.01) << "angle " << i - 3;
  }
  for (const char* kind : {"hP", "hR", "tI", "cF", "oC", "mC"}) EXPECT_GE(kinds[kind], 4) << kind;
}

// A cell whose volume was never stored gives no tolerance; the reduction
// must still end and reduce.
TEST(NiggliReduction, ZeroStartToleranceStillEnds) {
  const Cell cell = {7, 5, 6, 90, 90, 90};
  const NiggliResult r = niggli_reduce(metric_of_cell(cell), kIdentity3, 0.0f);
  EXPECT_TRUE(r.complete);
  EXPECT_LT(r.passes, 40);
  const Cell got = cell_from_metric(r.metric);
  EXPECT_NEAR(got[0], 5, 1e-4);
  EXPECT_NEAR(got[1], 6, 1e-4);
  EXPECT_NEAR(got[2], 7, 1e-4);
}

}  // namespace
}  // namespace tarvo
