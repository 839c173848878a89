// The crystal of the face-indexed absorption correction: the face editor,
// the polyhedron and Euler's check, the integration grid, and transmission
// factors against closed forms on a box and against scipy and a Monte-Carlo
// integral on irregular triclinic crystals (tools/make_polyhedron_fixture.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cell_geometry.hpp"
#include "scaling/crystal_polyhedron.hpp"
#include "scaling/gauss_table.hpp"

namespace tarvo {
namespace {

// Face rows go to slots 1..n, leaving slot 0 unused, so two faces land in faces[1] and faces[2];
// the count is set to the vector size and slots past it are left as they were.
void set_faces(P3& p3, const std::vector<std::array<float, 4>>& faces) {
  p3.face_count = static_cast<int>(faces.size());
  for (std::size_t f = 0; f < faces.size(); ++f) p3.faces[f + 1] = faces[f];
}

// A box of six {100} faces at half-lengths x, y, z (mm) on an orthorhombic cell.
P3 box(float x, float y, float z) {
  P3 p3;
  // Each row is h, k, l and the face's distance in mm; on a right-angled cell the {100} normals
  // run along a, b and c, so the faces bound a box of edges 2x, 2y, 2z.
  set_faces(p3, {{1, 0, 0, x}, {-1, 0, 0, x}, {0, 1, 0, y}, {0, -1, 0, y}, {0, 0, 1, z}, {0, 0, -1, z}});
  return p3;
}

// Right angles keep the (100), (010) and (001) normals mutually perpendicular, which the box
// closed forms below depend on.
const Cell kOrtho = {5.0f, 6.0f, 7.0f, 90.0f, 90.0f, 90.0f};

// Rules m = 1..8 have 2m nodes each, 2 + 4 + ... + 16 = 72 in all, so a node's weight sits 72
// entries after it in the table.
TEST(CrystalPolyhedron, GaussTableRules) {
  // Each rule integrates t^(4m-1) over 0..1 exactly (order 2m is exact to
  // degree 4m - 1) and its weights sum to 1; nodes descend.
  for (int m = 1; m <= 8; ++m) {
    SCOPED_TRACE(m);
    double sum = 0, moment = 0;
    for (int i = gauss_rule_start(m); i < gauss_rule_start(m) + 2 * m; ++i) {
      sum += kGaussTable[i + 72];
      moment += kGaussTable[i + 72] * std::pow(kGaussTable[i], 4 * m - 1);
      // The first node of a rule has no predecessor within that rule, so the descending order is
      // checked from the second node on.
      if (i > gauss_rule_start(m)) {
        EXPECT_LT(kGaussTable[i], kGaussTable[i - 1]);
      }
    }
    EXPECT_NEAR(sum, 1.0, 1e-14);
    // The exact integral of t^(4m-1) over 0..1 is 1/(4m); for m = 1 that is the integral of t^3,
    // 0.25.
    EXPECT_NEAR(moment, 1.0 / (4 * m), 1e-13);
  }
}

TEST(CrystalPolyhedron, FaceEditor) {
  struct Case {
    const char* answer;
    FaceEdit result;
    int count_after;
    float distance_of_100;  // -1 when (1 0 0) is not listed afterwards
  };
  // Starting list: (0 1 0) 0.2, (1 0 0) 0.1.
  const Case cases[] = {
      {"1 0 0 0.15", FaceEdit::kReplaced, 2, 0.15f},
      {"1,0,0,0.15", FaceEdit::kReplaced, 2, 0.15f},
      {"1 0 0", FaceEdit::kDeleted, 1, -1},
      {"1 0 0 9E9", FaceEdit::kDeleted, 1, -1},
      {"1 0 0 x", FaceEdit::kDeleted, 1, -1},  // the distance is unreadable: three integers alone
      {"0 0 1 0.12", FaceEdit::kAdded, 3, 0.1f},
      {"0 0 1", FaceEdit::kAbsent, 2, 0.1f},
      {"1.5 0 0 0.1", FaceEdit::kIgnored, 2, 0.1f},
      {"a", FaceEdit::kIgnored, 2, 0.1f},
      {"1 0", FaceEdit::kIgnored, 2, 0.1f},
      {"0 0 0 0.1", FaceEdit::kIgnored, 2, 0.1f},  // no normal
      {"99999999999 0 0 0.1", FaceEdit::kIgnored, 2, 0.1f},
  };
  // Each answer starts from a fresh two-face list, so no case depends on an earlier edit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    P3 p3;
    set_faces(p3, {{0, 1, 0, 0.2f}, {1, 0, 0, 0.1f}});
    EXPECT_EQ(edit_faces(p3, c.answer), c.result);
    EXPECT_EQ(p3.face_count, c.count_after);
    // d keeps the -1 sentinel when no (1 0 0) row is left, matching the cases that delete it.
    float d = -1;
    for (int f = 1; f <= p3.face_count; ++f) {
      if (p3.faces[f][0] == 1 && p3.faces[f][1] == 0 && p3.faces[f][2] == 0) d = p3.faces[f][3];
    }
    EXPECT_FLOAT_EQ(d, c.distance_of_100);
    // Whenever the answer is ignored or at least two faces remain, (0 1 0) must still be in slot
    // 1, so a replacement or an added face never displaces it.
    EXPECT_EQ(p3.faces[1][1], c.result == FaceEdit::kIgnored || c.count_after >= 2 ? 1.0f : p3.faces[1][1]);
  }
  // Deleting the first face moves the others up.
  P3 p3;
  set_faces(p3, {{1, 0, 0, 0.1f}, {0, 1, 0, 0.2f}, {0, 0, 1, 0.3f}});
  // With (1 0 0) gone, (0 1 0) moves to slot 1 and (0 0 1) to slot 2, which the k and l checks
  // below confirm.
  EXPECT_EQ(edit_faces(p3, "1 0 0"), FaceEdit::kDeleted);
  EXPECT_EQ(p3.faces[1][1], 1.0f);
  EXPECT_EQ(p3.faces[2][2], 1.0f);
  // Fifty faces: the next new one is refused.
  P3 full;
  // Each face gets a distinct h, so no two rows match the same indices and every edit finds at
  // most one of them.
  for (int f = 1; f <= 50; ++f) full.faces[f] = {static_cast<float>(f), 1, 0, 0.1f};
  full.face_count = 50;
  // At fifty faces a new face is refused and the count stays 50.
  EXPECT_EQ(edit_faces(full, "0 0 1 0.1"), FaceEdit::kTooMany);
  EXPECT_EQ(full.face_count, 50);
  // Deleting still works on a full list: (7 1 0) is entry 7, and the count drops to 49.
  EXPECT_EQ(edit_faces(full, "7 1 0"), FaceEdit::kDeleted);
  EXPECT_EQ(full.face_count, 49);
}

TEST(CrystalPolyhedron, FaceScreenLines) {
  P3 p3;
  // Face (0 10 0) is kept unreduced and shows that I3 right-justifies two digits.
  set_faces(p3, {{1, 0, 0, 0.12f}, {-1, 0, 0, 0.1f}, {0, 10, 0, 0.2f}, {0, 0, -1, 1.5f}, {2, 2, 1, 0.05f}});
  // (4(3I3,F8.4,3X)), columns 1-77.
  EXPECT_EQ(face_screen_line(p3, 1),
            "  1  0  0  0.1200    -1  0  0  0.1000     0 10  0  0.2000     0  0 -1  1.5000");
  // The second argument is the face that opens the line; face 5 stands alone here, 3 x 3 + 8 + 3 =
  // 20 columns.
  EXPECT_EQ(face_screen_line(p3, 5), "  2  2  1  0.0500   ");
}

TEST(CrystalPolyhedron, EulerCheck) {
  struct Case {
    const char* what;
    std::vector<std::array<float, 4>> faces;
    PolyhedronStatus status;
    int corners, edges;
  };
  const std::vector<std::array<float, 4>> cube = {{1, 0, 0, 0.1f},  {-1, 0, 0, 0.1f}, {0, 1, 0, 0.1f},
                                                  {0, -1, 0, 0.1f}, {0, 0, 1, 0.1f},  {0, 0, -1, 0.1f}};
  auto with = [&](std::array<float, 4> extra) {
    std::vector<std::array<float, 4>> f(cube.size() + 1);
    std::copy(cube.begin(), cube.end(), f.begin());
    f.back() = extra;
    return f;
  };
  // Euler's rule F + V = E + 2 holds for the cube (6 + 8 = 12 + 2), the cut cube (7 + 10 = 15 + 2)
  // and the octahedron (8 + 6 = 12 + 2). A (1 1 1) face at 1.0 or at 0.1 x sqrt(3) = 0.1732051,
  // which passes through the corner (0.1, 0.1, 0.1) on the cube, adds a face but no corner or
  // edge, so 7 + 8 differs from 12 + 2. At 0.15 the face cuts one corner off: one corner is lost
  // and three are gained, and three edges are added.
  const Case cases[] = {
      {"cube", cube, PolyhedronStatus::kClosed, 8, 12},
      {"cube with a corner cut by (1 1 1)", with({1, 1, 1, 0.15f}), PolyhedronStatus::kClosed, 10, 15},
      {"face (1 1 1) wholly outside", with({1, 1, 1, 1.0f}), PolyhedronStatus::kEulerFailed, 8, 12},
      {"face (1 1 1) touching a corner only", with({1, 1, 1, 0.1732051f}), PolyhedronStatus::kEulerFailed, 8, 12},
      {"one face missing", std::vector<std::array<float, 4>>(cube.begin(), cube.end() - 1),
       PolyhedronStatus::kEulerFailed, 0, 0},
      {"three faces", std::vector<std::array<float, 4>>(cube.begin(), cube.begin() + 3),
       PolyhedronStatus::kTooFewFaces, 0, 0},
      {"octahedron (four faces at each corner)",
       {{1, 1, 1, 0.1f}, {-1, 1, 1, 0.1f}, {1, -1, 1, 0.1f}, {1, 1, -1, 0.1f}, {-1, -1, 1, 0.1f}, {-1, 1, -1, 0.1f},
        {1, -1, -1, 0.1f}, {-1, -1, -1, 0.1f}},
       PolyhedronStatus::kClosed, 6, 12},
      {"a face 0 0 0 from an instrument file", with({0, 0, 0, 0.1f}), PolyhedronStatus::kBadFace, 0, 0},
  };
  const Cell cubic = {8.0f, 8.0f, 8.0f, 90.0f, 90.0f, 90.0f};
  const CrystalMetric metric = crystal_metric(cubic, volume(cubic), 0.71073);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    P3 p3;
    set_faces(p3, c.faces);
    const Polyhedron poly = build_polyhedron(p3, metric);
    EXPECT_EQ(poly.status, c.status);
    // Open, refused or rejected shapes report no corner or edge counts, so those cases check the
    // status alone.
    if (c.corners > 0) {
      EXPECT_EQ(poly.corners.size(), static_cast<std::size_t>(c.corners));
      EXPECT_EQ(poly.edges.size(), static_cast<std::size_t>(c.edges));
    }
  }
  P3 p3;
  set_faces(p3, cube);
  EXPECT_EQ(build_polyhedron(p3, metric).euler_line(), "    6 Faces  +   8 Corners  =  12 Edges  +  2");
  // No wavelength, or no cell: no normals.
  EXPECT_EQ(build_polyhedron(p3, crystal_metric(cubic, volume(cubic), 0.0)).status, PolyhedronStatus::kNoMetric);
  EXPECT_EQ(build_polyhedron(p3, crystal_metric(Cell{}, 0.0, 0.71073)).status, PolyhedronStatus::kNoMetric);
}

// T for a box of half-lengths x, y, z along a, b, c: both beams out through
// the +a face gives the mean of exp(-2 mu (x - s)) over the length 2x,
// (1 - exp(-4 mu x)) / (4 mu x); beams out through opposite faces cross the
// whole length, exp(-2 mu x).
TEST(CrystalPolyhedron, BoxClosedForms) {
  struct Case {
    const char* what;
    float x, y, z, mu;
    std::array<float, 6> u;
    double expected;
  };
  // same(mu, L) is the mean of exp(-2 mu s) over a path of length L. For x = 0.1 and mu = 2 that
  // is (1 - exp(-0.8)) / 0.8 = 0.688; through(2.0, 0.2) is exp(-0.4) = 0.670.
  auto same = [](double mu, double length) { return (1.0 - std::exp(-2.0 * mu * length)) / (2.0 * mu * length); };
  auto through = [](double mu, double length) { return std::exp(-mu * length); };
  // The six cosines come in pairs, one for each beam along a*, b* and c*, so {1, 1, 0, 0, 0, 0}
  // sends both beams along a.
  const Case cases[] = {
      {"both beams along +a", 0.1f, 0.15f, 0.2f, 2.0f, {1, 1, 0, 0, 0, 0}, same(2.0, 0.2)},
      {"both beams along -c", 0.1f, 0.15f, 0.2f, 2.0f, {0, 0, 0, 0, -1, -1}, same(2.0, 0.4)},
      {"both along +b, strong absorber", 0.05f, 0.3f, 0.1f, 8.0f, {0, 0, 1, 1, 0, 0}, same(8.0, 0.6)},
      {"weak absorber", 0.1f, 0.1f, 0.1f, 0.1f, {1, 1, 0, 0, 0, 0}, same(0.1, 0.2)},
      {"+a and -a", 0.1f, 0.15f, 0.2f, 2.0f, {1, -1, 0, 0, 0, 0}, through(2.0, 0.2)},
      {"+c and -c", 0.1f, 0.15f, 0.2f, 3.0f, {0, 0, 0, 0, 1, -1}, through(3.0, 0.4)},
      {"-b and +b", 0.2f, 0.05f, 0.2f, 5.0f, {0, 0, -1, 1, 0, 0}, through(5.0, 0.1)},
  };
  const CrystalMetric metric = crystal_metric(kOrtho, volume(kOrtho), 0.71073);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const P3 p3 = box(c.x, c.y, c.z);
    const Polyhedron poly = build_polyhedron(p3, metric);
    ASSERT_EQ(poly.status, PolyhedronStatus::kClosed);
    // The last argument is the grid precision, 0.1 in every case here.
    const CrystalModel model = CrystalModel::build(poly, metric, kOrtho, volume(kOrtho), c.mu, 0.1);
    // The grid volume must be 8xyz, for example 8 x 0.1 x 0.15 x 0.2 = 0.024, to within a relative
    // 1e-5.
    EXPECT_NEAR(model.crystal_volume(), 8.0 * c.x * c.y * c.z, 8.0 * c.x * c.y * c.z * 1e-5);
    EXPECT_NEAR(model.transmission(c.u), c.expected, 1e-5);
  }
}

TEST(CrystalPolyhedron, GridPoints) {
  struct Case {
    const char* what;
    float half, mu;
    double precision;
    int points;
  };
  // A cube of edge 2 half along each axis: mu L = 2 half mu; at p = 0.1
  // m = nint(25 mu L), held to 1..8.
  const Case cases[] = {
      {"mu L = 0.05: 2 per axis", 0.025f, 1.0f, 0.1, 8},
      {"mu L = 0.3: 16 per axis", 0.15f, 1.0f, 0.1, 4096},
      {"mu L = 0.1: 2m = 6 per axis", 0.05f, 1.0f, 0.1, 216},  // nint(2.5) = 3
      {"large p: 2 per axis", 0.2f, 5.0f, 100.0, 8},
      {"strong absorber", 0.2f, 50.0f, 0.1, 4096},
  };
  const Cell cubic = {8.0f, 8.0f, 8.0f, 90.0f, 90.0f, 90.0f};
  const CrystalMetric metric = crystal_metric(cubic, volume(cubic), 1.54178);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float h = c.half;
    P3 p3;
    set_faces(p3, {{1, 0, 0, h}, {-1, 0, 0, h}, {0, 1, 0, h}, {0, -1, 0, h}, {0, 0, 1, h}, {0, 0, -1, h}});
    const CrystalModel model =
        CrystalModel::build(build_polyhedron(p3, metric), metric, cubic, volume(cubic), c.mu, c.precision);
    EXPECT_EQ(model.points(), c.points);
  }
}

TEST(CrystalPolyhedron, TransmissionLimitsAndSymmetry) {
  const CrystalMetric metric = crystal_metric(kOrtho, volume(kOrtho), 0.71073);
  const Polyhedron poly = build_polyhedron(box(0.1f, 0.15f, 0.2f), metric);
  // Both beams are unit vectors: 0.36 + 0.4096 + 0.2304 = 1 for the first, and 0.09 + 0.64 +
  // 0.2704 is about 1 for the second.
  const std::array<float, 6> u = {0.6f, -0.3f, 0.64f, 0.8f, 0.48f, -0.52f};
  const std::array<float, 6> swapped = {u[1], u[0], u[3], u[2], u[5], u[4]};
  float previous = 1.0f;
  for (double mu : {1e-6, 0.5, 2.0, 10.0, 50.0}) {
    SCOPED_TRACE(mu);
    const CrystalModel model = CrystalModel::build(poly, metric, kOrtho, volume(kOrtho), mu, 0.1);
    const float t = model.transmission(u);
    EXPECT_GT(t, 0.0f);
    EXPECT_LE(t, 1.0f);
    // Transmission must fall strictly as mu rises through the list, staying in (0, 1] and close to
    // 1 at mu = 1e-6.
    EXPECT_LT(t, previous);
    // Swapping the pairs exchanges the two beams, and the result must match bit for bit, not just
    // within a tolerance.
    EXPECT_EQ(model.transmission(swapped), t);  // exactly
    if (mu < 1e-3) {
      EXPECT_NEAR(t, 1.0f, 1e-5f);
    }
    previous = t;
  }
}

// Holds one crystal's expected values: faces from index 1 as set_faces places them, corners, the
// edge count, the volume, and beams with the Monte-Carlo T and its standard error.
struct FixtureCrystal {
  int faces = 0;
  double mu = 0;
  P3 p3;
  std::vector<std::array<double, 3>> corners;
  int edges = 0;
  double volume = 0;
  struct Beam {
    std::array<float, 6> u;
    double t, stderr_;
  };
  std::vector<Beam> beams;
};

// Reads keyword by keyword until a read fails: "cell" fills the six cell values, and "crystal"
// opens a new entry that the later "face", "corners", "edges", "volume" and "beams" keywords fill,
// so the file must name a crystal before its data. Other words are skipped.
std::vector<FixtureCrystal> read_fixture(Cell& cell) {
  std::ifstream in(std::string(TARVO_TEST_DATA) + "/absorption/polyhedra.txt");
  std::vector<FixtureCrystal> crystals;
  std::string word;
  while (in >> word) {
    if (word == "cell") {
      for (float& v : cell) in >> v;
    } else if (word == "crystal") {
      crystals.emplace_back();
      in >> crystals.back().faces >> crystals.back().mu;
    } else if (word == "face") {
      P3& p3 = crystals.back().p3;
      ++p3.face_count;
      for (float& v : p3.faces[p3.face_count]) in >> v;
    } else if (word == "corners") {
      int n;
      in >> n;
      crystals.back().corners.resize(n);
      for (auto& c : crystals.back().corners) in >> c[0] >> c[1] >> c[2];
    } else if (word == "edges") {
      in >> crystals.back().edges;
    } else if (word == "volume") {
      in >> crystals.back().volume;
    } else if (word == "beams") {
      int n;
      in >> n;
      crystals.back().beams.resize(n);
      for (auto& b : crystals.back().beams) {
        for (float& v : b.u) in >> v;
        in >> b.t >> b.stderr_;
      }
    }
  }
  return crystals;
}

TEST(CrystalPolyhedron, IrregularCrystalsAgainstScipyAndMonteCarlo) {
  Cell cell{};
  const std::vector<FixtureCrystal> crystals = read_fixture(cell);
  ASSERT_EQ(crystals.size(), 6u);
  const CrystalMetric metric = crystal_metric(cell, volume(cell), 0.71073);
  double worst = 0, worst_w = 0;
  for (std::size_t i = 0; i < crystals.size(); ++i) {
    const FixtureCrystal& c = crystals[i];
    SCOPED_TRACE(testing::Message() << "crystal " << i + 1 << " of " << c.faces << " faces");
    // The face count from the crystal line must match the number of face rows read.
    ASSERT_EQ(c.p3.face_count, c.faces);
    const Polyhedron poly = build_polyhedron(c.p3, metric);
    ASSERT_EQ(poly.status, PolyhedronStatus::kClosed);
    ASSERT_EQ(poly.corners.size(), c.corners.size());
    EXPECT_EQ(poly.edges.size(), static_cast<std::size_t>(c.edges));
    // Corners are matched by nearest summed absolute difference, so the order the polyhedron lists
    // them in does not matter.
    for (const auto& expected : c.corners) {
      double nearest = 1e9;
      for (const auto& got : poly.corners) {
        nearest = std::min(nearest, std::fabs(got[0] - expected[0]) + std::fabs(got[1] - expected[1]) +
                                        std::fabs(got[2] - expected[2]));
      }
      EXPECT_LT(nearest, 1e-6);
    }
    const CrystalModel model = CrystalModel::build(poly, metric, cell, volume(cell), c.mu, 0.1);
    // The product rule of 16 points per axis integrates section lengths
    // with kinks (where a section passes a corner or an edge): up to 0.28 %
    // off on these crystals, as the same rule in numpy gives (and 0.01 %
    // with 64 points per axis).
    const double w_off = std::fabs(model.crystal_volume() / c.volume - 1.0);
    worst_w = std::max(worst_w, w_off);
    EXPECT_LT(w_off, 0.003);
    for (const auto& b : c.beams) {
      const float t = model.transmission(b.u);
      // Each transmission factor must be within 0.5 % of the Monte-Carlo value, and the worst
      // difference seen is kept for the summary.
      const double off = std::fabs(t - b.t) / b.t;
      worst = std::max(worst, off);
      EXPECT_LT(off, 0.005) << t << " against " << b.t;
      const std::array<float, 6> swapped = {b.u[1], b.u[0], b.u[3], b.u[2], b.u[5], b.u[4]};
      EXPECT_EQ(model.transmission(swapped), t);
    }
  }
  // Reports the largest relative differences across all six crystals, for volume and transmission,
  // even when every check passes.
  std::printf("worst relative difference: W %.5f against scipy, T %.5f against Monte Carlo\n", worst_w, worst);
}

}  // namespace
}  // namespace tarvo
