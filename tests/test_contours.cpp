// Contour lines of analytic maps put into a bordered map: where the drawn
// points lie, how saddle cells are joined, and the levels.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "maps/contours.hpp"

namespace {

using namespace tarvo;

// A bordered periodic map of f(r, c), r and c in grid steps.
struct AnalyticMap {
  AnalyticMap(int n1, int n2, std::function<double(double, double)> f)
      : values(static_cast<std::size_t>((n1 + 3) * (n2 + 3))), map{n1, n2, values.data()} {
    for (int r = -1; r <= n1 + 1; ++r)
      for (int c = -1; c <= n2 + 1; ++c) map.at(r, c) = static_cast<float>(f(r, c));
  }
  std::vector<float> values;
  SectionMap map;
};

TEST(Contours, DrawnPointsLieWithinAQuarterStepOfTheIsoline) {
  const int n1 = 32, n2 = 24;
  const double k1 = 2 * M_PI / n1, k2 = 4 * M_PI / n2;
  auto f = [=](double r, double c) { return 100 * std::cos(k1 * r) + 60 * std::cos(k2 * c); };
  auto gradient = [=](double r, double c) { return std::hypot(100 * k1 * std::sin(k1 * r), 60 * k2 * std::sin(k2 * c)); };
  AnalyticMap m(n1, n2, f);
  std::vector<ContourPiece> pieces;
  for (double level : {-120.0, -30.0, 20.0, 75.0, 130.0}) {
    SCOPED_TRACE(level);
    ASSERT_TRUE(contour_level(m.map, level, pieces));
    double worst = 0;
    for (const ContourPiece& piece : pieces) {
      for (const MapPoint& p : piece) {
        // Distance to the isoline to first order: |f - L| / |grad f|.
        worst = std::max(worst, std::abs(f(p.r, p.c) - level) / gradient(p.r, p.c));
        EXPECT_GE(p.r, -0.5);
        EXPECT_LE(p.r, n1 + 0.5);
      }
    }
    EXPECT_LT(worst, 0.25);
  }
  // Beyond the map's range nothing is drawn.
  EXPECT_FALSE(contour_level(m.map, 161.0, pieces));
  EXPECT_TRUE(pieces.empty());
}

// Cells whose corners alternate round the cell: the two isolines keep the
// corners of the diagonal that lies on one side together.
TEST(Contours, SaddleCells) {
  struct Case {
    double p00, p01, p11, p10;
    // Edge midpoints (row, column) the two segments join: top (0, .5),
    // right (.5, 1), bottom (1, .5), left (.5, 0).
    MapPoint first[2], second[2];
  };
  const Case cases[] = {
      // p00 and p11 above: top with right, bottom with left.
      {1, -1, 1, -1, {{0, 0.5}, {0.5, 1}}, {{1, 0.5}, {0.5, 0}}},
      // p00 and p11 below: the same pairing, which now joins the low corners
      // (the cell alone cannot tell which diagonal is connected).
      {-1, 1, -1, 1, {{0, 0.5}, {0.5, 1}}, {{1, 0.5}, {0.5, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p00);
    // A checkerboard repeats the cell's pattern in every direction.
    AnalyticMap m(4, 4, [&](double r, double col) {
      const bool even_r = static_cast<int>(r + 8) % 2 == 0, even_c = static_cast<int>(col + 8) % 2 == 0;
      if (even_r) return even_c ? c.p00 : c.p01;
      return even_c ? c.p10 : c.p11;
    });
    std::vector<ContourPiece> pieces;
    ASSERT_TRUE(contour_level(m.map, 0.0, pieces));
    ASSERT_GE(pieces.size(), 2u);
    // The first cell's two segments, each from near one edge to near the other.
    auto near = [](const MapPoint& a, const MapPoint& b) { return std::hypot(a.r - b.r, a.c - b.c) < 0.25; };
    for (int s = 0; s < 2; ++s) {
      const MapPoint* ends = s == 0 ? c.first : c.second;
      EXPECT_TRUE(near(pieces[s][0], ends[0])) << pieces[s][0].r << ' ' << pieces[s][0].c;
      EXPECT_TRUE(near(pieces[s][4], ends[1])) << pieces[s][4].r << ' ' << pieces[s][4].c;
    }
  }
}

TEST(ContourLevels, FirstLevelIsTwoIntervalsAndEachFurtherOneMore) {
  struct Case { float step; char units; float rms; double first, second; bool usable; };
  const Case cases[] = {
      {2.0f, 'S', 10.0f, 40.0, 60.0, true},    // 4 rms first
      {50.0f, 'R', 7.0f, 100.0, 150.0, true},  // relative: the rms plays no part
      {1.0f, 'S', 0.0f, 0, 0, false},          // a map without rms draws no contour
      {0.0f, 'R', 5.0f, 0, 0, false},
      {-1.0f, 'R', 5.0f, -2, -3, false},
      {1e-6f, 'R', 5.0f, 2e-6, 3e-6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.step << ' ' << c.units << ' ' << c.rms);
    const ContourLevels levels = contour_levels(c.step, c.units, c.rms);
    EXPECT_EQ(levels.usable(), c.usable);
    if (!c.usable) continue;
    EXPECT_NEAR(levels.level(1), c.first, 1e-6 * c.first);
    EXPECT_NEAR(levels.level(2), c.second, 1e-6 * c.second);
  }
  // Level k is (k + 1) times the interval, not a sum that drifts.
  const ContourLevels tenth = contour_levels(0.1f, 'R', 1.0f);
  EXPECT_DOUBLE_EQ(tenth.level(999), 1000 * static_cast<double>(0.1f));
  const int colours[] = {2, 3, 4, 5, 6, 7, 2, 3};
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(ContourLevels::colour(k), colours[k - 1]);
}

TEST(Contours, AllZeroMapHasNoContour) {
  AnalyticMap m(8, 8, [](double, double) { return 0.0; });
  std::vector<ContourPiece> pieces;
  EXPECT_FALSE(contour_level(m.map, 2e-6, pieces));
  EXPECT_TRUE(pieces.empty());
}

}  // namespace
