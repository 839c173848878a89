// Patterson sections computed from point-atom intensities worked out in the
// test, against the Patterson function summed directly over the sphere, and
// from a measured dataset against its refined model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "maps/patterson.hpp"
#include "maps/patterson_plot.hpp"
#include "patterson_fixture.hpp"

namespace {

using namespace tarvo;
using tarvo_test::PointAtom;
using tarvo_test::Hkl;
using tarvo_test::PattersonSession;

// Fractional coordinates of grid point (i, j) of a section.
std::array<double, 3> grid_point(int axis, double x0, int i, int n1, int j, int n2) {
  const double r1 = double(i) / n1, r2 = double(j) / n2;
  switch (axis) {
    case 0: return {x0, r1, r2};
    case 1: return {r2, x0, r1};
    default: return {r1, r2, x0};
  }
}

// The Patterson function sum I cos(2 pi h.u) over the stored sphere.
double direct_patterson(const std::vector<Hkl>& hkl, const std::vector<double>& intensity,
                        const std::array<double, 3>& u) {
  double sum = 0;
  for (std::size_t n = 0; n < hkl.size(); ++n) {
    sum += intensity[n] * std::cos(2 * M_PI * (hkl[n][0] * u[0] + hkl[n][1] * u[1] + hkl[n][2] * u[2]));
  }
  return sum;
}

TEST(HarkerCoordinates, ByGroup) {
  struct Case { const char* symbol; float x, y, z; };
  // From the operators' translations: the smallest of 2/12 ... 6/12 that
  // occurs, 8/12 and 9/12 not counting.
  const Case cases[] = {
      {"P1", 0, 0, 0},           {"P2(1)/c", 0, 0.5f, 0.5f},  {"P3(1)", 0, 0, 1 / 3.0f},
      {"P4(1)", 0, 0, 0.25f},    {"P6(1)", 0, 0, 1 / 6.0f},   {"P4(1)2(1)2", 0.5f, 0.5f, 0.25f},
      {"P2(1)2(1)2(1)", 0.5f, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    PattersonSession p({10, 11, 12, 90, 90, 90}, c.symbol, 100);
    ASSERT_NE(p.s.spag.space_group_entry, 0);
    const auto x = harker_coordinates(p.s.symm);
    EXPECT_NEAR(x[0], c.x, 1e-6);
    EXPECT_NEAR(x[1], c.y, 1e-6);
    EXPECT_NEAR(x[2], c.z, 1e-6);
    // Only coordinates of -0.0001 or less are replaced.
    p.s.patt.pat_section_coord = {-1.0f, 0.3f, -0.0001f};
    apply_harker_defaults(p.s.patt, p.s.symm);
    EXPECT_NEAR(p.s.patt.pat_section_coord[0], c.x, 1e-6);
    EXPECT_FLOAT_EQ(p.s.patt.pat_section_coord[1], 0.3f);
    EXPECT_NEAR(p.s.patt.pat_section_coord[2], c.z, 1e-6);
  }
}

// Three point atoms in P1, the whole sphere stored: every grid point of
// every section is 999.5 times the direct Patterson sum over its value at
// the origin.
TEST(PattersonSection, PointAtomsAgreeWithTheDirectSum) {
  const std::vector<PointAtom> atoms = {{0.1, 0.2, 0.3, 10}, {0.4, 0.15, 0.7, 6}, {0.8, 0.6, 0.05, 3}};
  const Cell cell = {7, 8, 9, 90, 90, 90};
  const std::vector<Hkl> hkl = tarvo_test::sphere(cell, 1.6, 6);
  PattersonSession p(cell, "P1");
  p.add_dataset(hkl, [&](const Hkl& h) { return tarvo_test::point_intensity(atoms, h); });
  // The stored (single-precision) values; a mean below 1e-6 takes no part.
  std::vector<double> stored;
  for (std::int32_t i = 1; i <= p.s.symm.reflection_count; ++i) {
    stored.push_back(p.s.store.F[i] >= 1e-6f ? double(p.s.store.F[i]) : 0.0);
  }
  const double origin = direct_patterson(hkl, stored, {0, 0, 0});
  for (int axis = 0; axis < 3; ++axis) {
    for (double x0 : {0.0, 0.3}) {
      SCOPED_TRACE(testing::Message() << "axis " << axis << " at " << x0);
      const PattersonSection sec = p.section({axis, float(x0), 0.38f});
      ASSERT_EQ(sec.outcome, SectionOutcome::ok);
      const std::array<int, 3> largest = {4, 5, 5};  // |h|, |k|, |l| at 1.6 A
      const auto idx = section_indices(axis);
      // Eight points per index, rounded up to a power of two.
      auto pow2 = [](int n) { int g = 2; while (g < n) g *= 2; return g; };
      EXPECT_EQ(sec.n1, pow2(8 * largest[idx[0]]));
      EXPECT_EQ(sec.n2, pow2(8 * largest[idx[1]]));
      double worst = 0;
      for (int i = -1; i <= sec.n1 + 1; ++i) {
        for (int j = -1; j <= sec.n2 + 1; ++j) {
          const double expected = 999.5 * direct_patterson(hkl, stored, grid_point(axis, x0, i, sec.n1, j, sec.n2)) / origin;
          worst = std::max(worst, std::abs(sec.map.at(i, j) - expected));
        }
      }
      EXPECT_LT(worst, 0.02);
      if (x0 == 0.0) {
        EXPECT_NEAR(sec.map.at(0, 0), 999.5, 0.01);
      }
    }
  }
}

// One heavy atom and its 2(1) mate: the Harker section y = 1/2 peaks at
// (2x, 1/2, 2z); the same structure stored as P1 data and as unique data
// gives the same map.
TEST(PattersonSection, HarkerPeakOfOneHeavyAtomInP21) {
  const PointAtom atom = {0.15, 0.2, 0.35, 20};
  const std::vector<PointAtom> atoms = {atom, {-atom.x, atom.y + 0.5, -atom.z, atom.f}};
  const Cell cell = {10, 12, 9, 90, 100, 90};
  const std::vector<Hkl> all = tarvo_test::sphere(cell, 1.5, 8);
  // One representative of each set of equivalents under 2/m: the largest of
  // h, -h and their images under the two-fold along b.
  std::vector<Hkl> unique;
  for (const Hkl& h : all) {
    const Hkl images[4] = {h, {-h[0], h[1], -h[2]}, {-h[0], -h[1], -h[2]}, {h[0], -h[1], h[2]}};
    if (*std::max_element(std::begin(images), std::end(images)) == h) unique.push_back(h);
  }
  ASSERT_LT(unique.size() * 3, all.size());
  auto intensity = [&](const Hkl& h) { return tarvo_test::point_intensity(atoms, h); };

  std::vector<std::vector<float>> maps;
  for (const std::vector<Hkl>* data : {&all, static_cast<const std::vector<Hkl>*>(&unique)}) {
    PattersonSession p(cell, "P2(1)");
    p.add_dataset(*data, intensity);
    const auto harker = harker_coordinates(p.s.symm);
    EXPECT_EQ(harker[1], 0.5f);
    const PattersonSection sec = p.section({1, harker[1], 0.38f});
    ASSERT_EQ(sec.outcome, SectionOutcome::ok);
    maps.emplace_back(sec.map.data, sec.map.data + (sec.n1 + 3) * (sec.n2 + 3));
    const std::vector<PattersonPeak> peaks = section_peaks(sec.map, 1, harker[1]);
    ASSERT_FALSE(peaks.empty());
    // Either of the two equivalent Harker peaks (u and -u), within half a
    // grid step: x runs across (n2 columns), z down (n1 rows).
    const PattersonPeak& top = peaks[0];
    auto near = [&](double u, double w) {
      auto off = [](double a, double b) { return std::abs(std::remainder(a - b, 1.0)); };
      return off(top.xyz[0], u) <= 0.5 / sec.n2 && off(top.xyz[2], w) <= 0.5 / sec.n1;
    };
    EXPECT_TRUE(near(2 * atom.x, 2 * atom.z) || near(-2 * atom.x, -2 * atom.z))
        << top.xyz[0] << ' ' << top.xyz[1] << ' ' << top.xyz[2];
    EXPECT_FLOAT_EQ(top.xyz[1], 0.5f);
    // The section misses the origin, so the peak holds half of an origin of
    // 999.5 (two atoms, one vector pair), less what the grid cuts off.
    EXPECT_GT(top.height, 300);
    EXPECT_LT(top.height, 999.5 / 2 + 1);
  }
  ASSERT_EQ(maps[0].size(), maps[1].size());
  for (std::size_t n = 0; n < maps[0].size(); ++n) ASSERT_NEAR(maps[0][n], maps[1][n], 0.01) << n;
}

// Measured data of a Ga/Al salt in P2(1)/c: the highest peak of the Harker
// section y = 1/2 lies at the Harker vector of the Ga atom of the refined
// model, (2x, 1/2, 1/2 + 2z), or at an equivalent.
TEST(PattersonSection, MeasuredDataShowTheGalliumHarkerVector) {
  const std::string folder = std::string(TARVO_TEST_DATA) + "/real/ga_al_pftb/";
  std::ifstream res(folder + "p21c.res");
  ASSERT_TRUE(res.good());
  Cell cell{};
  double ga[3] = {};
  for (std::string line; std::getline(res, line);) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "CELL") {
      double lambda;
      in >> lambda >> cell[0] >> cell[1] >> cell[2] >> cell[3] >> cell[4] >> cell[5];
    } else if (word == "GA1") {
      int sfac;
      in >> sfac >> ga[0] >> ga[1] >> ga[2];
    }
  }
  ASSERT_GT(cell[0], 0);
  ASSERT_GT(ga[0], 0);

  // The reflection records, read by columns (3I4, 2F8.2) up to 0 0 0.
  std::ifstream hkl(folder + "p21c.hkl");
  std::vector<Hkl> indices;
  std::vector<std::array<float, 2>> values;
  for (std::string line; std::getline(hkl, line);) {
    if (line.size() < 28) continue;
    const Hkl h = {std::stoi(line.substr(0, 4)), std::stoi(line.substr(4, 4)), std::stoi(line.substr(8, 4))};
    if (h == Hkl{0, 0, 0}) break;
    indices.push_back(h);
    values.push_back({std::stof(line.substr(12, 8)), std::stof(line.substr(20, 8))});
  }
  ASSERT_EQ(indices.size(), 42975u);

  PattersonSession p(cell, "P2(1)/c", 200000);
  {
    DatasetAppender app(p.s);
    for (std::size_t n = 0; n < indices.size(); ++n) {
      app.add(indices[n][0], indices[n][1], indices[n][2], values[n][0], values[n][1]);
    }
    app.commit("p21c");
  }
  const auto harker = harker_coordinates(p.s.symm);
  ASSERT_EQ(harker[1], 0.5f);
  const PattersonSection sec = p.section({1, 0.5f, 0.38f});
  ASSERT_EQ(sec.outcome, SectionOutcome::ok);
  const std::vector<PattersonPeak> peaks = section_peaks(sec.map, 1, 0.5f);
  ASSERT_FALSE(peaks.empty());
  const PattersonPeak& top = peaks[0];
  auto off = [](double a, double b) { return std::abs(std::remainder(a - b, 1.0)); };
  // u and -u are equivalent in the Patterson function.
  const bool at_vector = (off(top.xyz[0], 2 * ga[0]) < 0.01 && off(top.xyz[2], 0.5 + 2 * ga[2]) < 0.01) ||
                         (off(top.xyz[0], -2 * ga[0]) < 0.01 && off(top.xyz[2], -0.5 - 2 * ga[2]) < 0.01);
  EXPECT_TRUE(at_vector) << top.xyz[0] << ' ' << top.xyz[1] << ' ' << top.xyz[2] << " height " << top.height;
  EXPECT_GT(top.height / sec.rms, 5.0);
}

// Measurements that would make a weight or a coefficient infinite or
// undefined never reach the map: a sigma of 0 or less is left out, and with
// super-sharpening a reflection whose shells have no positive mean
// intensity contributes nothing.
TEST(PattersonSection, NothingThatIsNotFiniteReachesTheMap) {
  const std::vector<PointAtom> atoms = {{0.1, 0.2, 0.3, 10}, {0.4, 0.15, 0.7, 6}};
  const Cell cell = {7, 8, 9, 90, 90, 90};
  const std::vector<Hkl> hkl = tarvo_test::sphere(cell, 1.6, 6);
  auto intensity = [&](const Hkl& h) { return tarvo_test::point_intensity(atoms, h); };
  auto all_finite = [](const PattersonSection& sec) {
    for (int i = -1; i <= sec.n1 + 1; ++i)
      for (int j = -1; j <= sec.n2 + 1; ++j)
        if (!std::isfinite(sec.map.at(i, j))) return false;
    return std::isfinite(sec.rms);
  };
  const Hkl odd = {1, 2, 3};
  struct Case { const char* what; float intensity, sigma; };
  const Case cases[] = {{"sigma 0", 1e6f, 0.0f},
                        {"negative sigma", 1e6f, -2.0f},
                        {"NaN sigma", 1e6f, NAN},
                        {"infinite intensity", INFINITY, 1.0f},
                        {"NaN intensity", NAN, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The odd record repeats 1 2 3 with a bad intensity or sigma.
    PattersonSession bad(cell, "P1");
    {
      DatasetAppender app(bad.s);
      for (const Hkl& h : hkl) {
        const float i = static_cast<float>(intensity(h));
        app.add(h[0], h[1], h[2], i, 1.0f + i / 100.0f);
      }
      app.add(odd[0], odd[1], odd[2], c.intensity, c.sigma);
      app.commit("bad");
    }
    PattersonSession good(cell, "P1");
    good.add_dataset(hkl, intensity);
    const PattersonSection a = bad.section({2, 0.0f, 0.38f});
    const PattersonSection b = good.section({2, 0.0f, 0.38f});
    ASSERT_EQ(a.outcome, SectionOutcome::ok);
    ASSERT_TRUE(all_finite(a));
    for (int i = 0; i < a.n1; ++i)
      for (int j = 0; j < a.n2; ++j) ASSERT_FLOAT_EQ(a.map.at(i, j), b.map.at(i, j));
  }

  // Sharpening: every reflection beyond 2 A is negative but one, so the
  // outermost shells have negative means and that one has nothing to be
  // sharpened by.
  PattersonSession p(cell, "P1");
  const auto m = reciprocal_metric(cell, volume(cell));
  auto d = [&](const Hkl& h) {
    return 1 / std::sqrt(m[0] * h[0] * h[0] + m[1] * h[1] * h[1] + m[2] * h[2] * h[2]);
  };
  Hkl outermost = hkl[0];
  for (const Hkl& h : hkl) if (d(h) < d(outermost)) outermost = h;
  p.add_dataset(hkl, [&](const Hkl& h) { return h == outermost ? 50.0 : d(h) < 2.0 ? -40.0 : intensity(h); });
  p.s.patt.pat_sharpen = "on) ";
  const PattersonSection sharp = p.section({2, 0.0f, 0.38f});
  ASSERT_EQ(sharp.outcome, SectionOutcome::ok);
  EXPECT_TRUE(all_finite(sharp));
  EXPECT_NEAR(sharp.map.at(0, 0), 999.5, 0.01);
  // With the origin removed as well.
  p.s.patt.pat_origin_removed = "yes)";
  EXPECT_TRUE(all_finite(p.section({2, 0.0f, 0.38f})));
}

// A grid fine enough to keep every index apart from its opposite must fit
// the store; otherwise the section is refused and the grid factor kept.
TEST(PattersonSection, GridTooCoarseIsRefused) {
  struct Case { int h; std::int32_t capacity; SectionOutcome outcome; float factor; };
  const Case cases[] = {
      {200, 1000, SectionOutcome::grid_too_coarse, 8.0f},
      {1000000, 1000, SectionOutcome::grid_too_coarse, 8.0f},
      // 2048 x 8 lowered to 1024 x 8.
      {200, 20000, SectionOutcome::ok, 8.0f * 0.8f * 0.8f},
      // Lowered to 512 x 4, the least that keeps 200 from -200 and 1 from -1
      // apart: the factor 8 x 0.8^6 gives 512 x 2, held at 4 columns.
      {200, 5000, SectionOutcome::ok, 8.0f * 0.8f * 0.8f * 0.8f * 0.8f * 0.8f * 0.8f},
      {3, 1000, SectionOutcome::ok, 8.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << ' ' << c.capacity);
    PattersonSession p({400, 10, 10, 90, 90, 90}, "P1", c.capacity);
    p.add_dataset({{0, 0, 1}, {0, 1, 1}, {1, 0, 0}, {c.h, 0, 0}, {2, 1, 0}}, [](const Hkl&) { return 100.0; });
    const PattersonSection sec = p.section({2, 0.0f, 0.38f});
    EXPECT_EQ(sec.outcome, c.outcome);
    EXPECT_FLOAT_EQ(sec.grid_factor, c.factor);
    if (sec.outcome == SectionOutcome::ok) {
      EXPECT_GT(sec.n1, 2 * c.h);
      EXPECT_LE(2 * std::int64_t{sec.n1} * sec.n2, c.capacity);
    }
  }
  // A factor lowered earlier for another dataset never makes the grid too
  // coarse for this one: 1 point per index would give 4 rows for h = 3.
  PattersonSession p({40, 10, 10, 90, 90, 90}, "P1", 1000);
  p.add_dataset({{3, 0, 1}, {1, 1, 0}, {2, 0, 0}}, [](const Hkl&) { return 100.0; });
  p.s.patt.pat_grid_factor = 1.0f;
  const PattersonSection sec = p.section({2, 0.0f, 0.38f});
  ASSERT_EQ(sec.outcome, SectionOutcome::ok);
  EXPECT_EQ(sec.n1, 8);
  EXPECT_EQ(sec.n2, 4);
}

// Peaks: equal neighbours give one peak, the first in scan order; a map
// without a curved maximum gives none.
TEST(PattersonPeaks, EqualNeighboursAndFlatMaps) {
  const int n1 = 8, n2 = 8;
  std::vector<float> values(static_cast<std::size_t>((n1 + 3) * (n2 + 3)), 0.0f);
  SectionMap map{n1, n2, values.data()};
  for (int i = 0; i < n1; ++i)
    for (int j = 0; j < n2; ++j) map.at(i, j) = (i == 3 && (j == 2 || j == 3)) ? 10.0f : (i == 3 ? 4.0f : 0.0f);
  map.wrap();
  std::vector<PattersonPeak> peaks = section_peaks(map, 2, 0.5f);
  ASSERT_EQ(peaks.size(), 1u);
  // Row 3 of 8 down, column 2 of 8 moved a quarter of the way toward its
  // equal neighbour: dc = -(10 - 4) / (4 (10 + 4 - 20)) = 0.25.
  EXPECT_FLOAT_EQ(peaks[0].xyz[0], 3.0f / 8);
  EXPECT_FLOAT_EQ(peaks[0].xyz[1], 2.25f / 8);
  EXPECT_FLOAT_EQ(peaks[0].xyz[2], 0.5f);
  // h = C + ((10 - 4) 0.25 + 0) / 8.
  EXPECT_FLOAT_EQ(peaks[0].height, 10.0f + 6 * 0.25f / 8);

  std::vector<float> flat(values.size(), 3.0f);
  EXPECT_TRUE(section_peaks(SectionMap{n1, n2, flat.data()}, 2, 0).empty());

  // At most 100 kept, highest first.
  const int n = 32;
  std::vector<float> bumps(static_cast<std::size_t>((n + 3) * (n + 3)), 0.0f);
  SectionMap many{n, n, bumps.data()};
  for (int i = 0; i < n; i += 2)
    for (int j = 0; j < n; j += 2) many.at(i, j) = static_cast<float>(1 + i * n + j);
  many.wrap();
  peaks = section_peaks(many, 2, 0);
  ASSERT_EQ(peaks.size(), 100u);
  EXPECT_FLOAT_EQ(peaks[0].height, static_cast<float>(1 + 30 * n + 30));
  for (std::size_t k = 1; k < peaks.size(); ++k) EXPECT_GE(peaks[k - 1].height, peaks[k].height);
}

// A peak on row 0 whose higher neighbour is the wrapped row -1 is moved back
// by the interpolation; like a section coordinate typed outside 0..1 it is
// listed at its image in [0, 1).
TEST(PattersonPeaks, ListedCoordinatesLieInTheCell) {
  const int n = 8;
  std::vector<float> values(static_cast<std::size_t>((n + 3) * (n + 3)), 0.0f);
  SectionMap map{n, n, values.data()};
  // Row 0, column 0: 10 with 6 above it (row 7, wrapped), 4 below, 5 either
  // side. fr = 6 + 4 - 20 = -10, dr = -(4 - 6) / (4 (-10)) = -0.05, so the
  // first plane fraction is -0.05 / 8 = -0.00625, that is 0.99375; fc = -10
  // and dc = 0.
  const auto fill = [&] {
    for (float& v : values) v = 0.0f;
    map.at(0, 0) = 10.0f;
    map.at(n - 1, 0) = 6.0f;
    map.at(1, 0) = 4.0f;
    map.at(0, 1) = map.at(0, n - 1) = 5.0f;
    map.wrap();
  };
  struct Case { int axis; float coordinate; std::array<float, 3> xyz; };
  const Case cases[] = {
      {0, 0.5f, {0.5f, 0.99375f, 0.0f}},    // X: (x0, r1, r2)
      {1, -1.0f, {0.0f, 0.0f, 0.99375f}},   // Y: (r2, x0, r1)
      {2, 1.25f, {0.99375f, 0.0f, 0.25f}},  // Z: (r1, r2, x0)
      {2, -0.125f, {0.99375f, 0.0f, 0.875f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "axis " << c.axis << " at " << c.coordinate);
    fill();
    const std::vector<PattersonPeak> peaks = section_peaks(map, c.axis, c.coordinate);
    ASSERT_EQ(peaks.size(), 1u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(peaks[0].xyz[static_cast<std::size_t>(k)], c.xyz[static_cast<std::size_t>(k)], 1e-6) << k;
      EXPECT_GE(peaks[0].xyz[static_cast<std::size_t>(k)], 0.0f);
      EXPECT_LT(peaks[0].xyz[static_cast<std::size_t>(k)], 1.0f);
    }
  }
  // In the list (3F9.4): a coordinate that four decimals would round to
  // 1.0000 is the origin.
  EXPECT_EQ(peak_row({0.99997f, 0.5f, 0.0f}, 100.0f, 10.0f), "   0.0000   0.5000   0.0000   100.00   10.000");
}

}  // namespace
