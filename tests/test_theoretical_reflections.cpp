// The theoretical reflection count by rows against the count reflection by
// reflection, bin for bin, over groups that exercise every centring, the
// space-group absences, centric zones, special rows (axes and mirror planes)
// and both Friedel modes. The totals are checked against python3-gemmi in
// test_statistics.cpp.
#include <gtest/gtest.h>

#include <vector>

#include "scaling/intensity_statistics.hpp"
#include "test_merging_support.hpp"

namespace tarvo_test {
namespace {

struct CountCase {
  const char* symbol;
  char lattice;  // 'O' picks the hexagonal-axes entry of a rhombohedral group
  Cell cell;
  double dmin;
  char centring = '\0';  // a centring letter set over the group's own, or none
};

std::vector<StatisticsSums> counted(MergeSession& m, MergeMode mode, double dmin, bool by_rows) {
  std::vector<StatisticsSums> bins(kFineBins + 1, StatisticsSums{});
  if (by_rows) {
    count_theoretical_reflections(crystal_frame(m.s), mode, dmin, bins);
  } else {
    count_theoretical_reflections_directly(crystal_frame(m.s), mode, dmin, bins);
  }
  return bins;
}

TEST(TheoreticalReflections, RowsAgreeWithTheDirectCountBinForBin) {
  const CountCase cases[] = {
      {"P1", 'P', {6.262f, 6.822f, 8.64f, 67.41f, 80.92f, 62.62f}, 0.7},
      {"P-1", 'P', {6.262f, 6.822f, 8.64f, 67.41f, 80.92f, 62.62f}, 0.7},
      {"P2(1)/c", 'P', {10.5086f, 20.9035f, 20.5072f, 90, 94.13f, 90}, 1.1},
      {"C2", 'C', {19.0547f, 5.9001f, 23.5604f, 90, 94.4109f, 90}, 0.9},
      {"Cc", 'C', {19.0547f, 5.9001f, 23.5604f, 90, 104.4109f, 90}, 0.9},
      {"P2(1)2(1)2(1)", 'P', {5.9541f, 9.0263f, 18.3688f, 90, 90, 90}, 0.6},
      {"Pnma", 'P', {7.9541f, 9.0263f, 11.3688f, 90, 90, 90}, 0.7},
      {"Fdd2", 'F', {12.1f, 23.4f, 8.7f, 90, 90, 90}, 0.7},
      {"I4(1)/a", 'I', {6.4118f, 6.4118f, 27.5508f, 90, 90, 90}, 0.7},
      {"P4(3)2(1)2", 'P', {9.3f, 9.3f, 21.7f, 90, 90, 90}, 0.8},
      {"I-42d", 'I', {10.2f, 10.2f, 15.3f, 90, 90, 90}, 0.7},
      {"R-3", 'O', {16.193f, 16.193f, 11.2421f, 90, 90, 120}, 0.8},
      {"R3c", 'O', {16.193f, 16.193f, 11.2421f, 90, 90, 120}, 0.8},
      {"R3c", 'O', {16.193f, 16.193f, 11.2421f, 90, 90, 120}, 0.8, 'R'},  // reverse setting
      {"P3(1)21", 'P', {7.1f, 7.1f, 19.4f, 90, 90, 120}, 0.8},
      {"P-31c", 'P', {9.9f, 9.9f, 13.1f, 90, 90, 120}, 0.8},
      {"P6(1)22", 'P', {8.2f, 8.2f, 30.5f, 90, 90, 120}, 0.9},
      {"P6(3)/m", 'P', {8.2f, 8.2f, 12.5f, 90, 90, 120}, 0.8},
      {"P2(1)3", 'P', {11.3f, 11.3f, 11.3f, 90, 90, 90}, 0.8},
      {"Fd-3m", 'F', {17.6f, 17.6f, 17.6f, 90, 90, 90}, 0.75},
      {"Ia-3d", 'I', {14.5f, 14.5f, 14.5f, 90, 90, 90}, 0.8},
      {"P1", 'P', {6.3f, 6.8f, 8.6f, 90, 90, 90}, 0.7, 'A'},
      {"P1", 'P', {6.3f, 6.8f, 8.6f, 90, 90, 90}, 0.7, 'B'},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.symbol << ' ' << c.lattice << " centring " << (c.centring ? c.centring : '-'));
    MergeSession m;
    m.set_cell(c.cell);
    m.set_space_group(c.symbol, c.lattice == 'O' ? 'O' : '\0');
    if (c.centring != '\0') m.s.laue.lattice_current = c.centring;
    for (MergeMode mode : {kMergeSymmetry, kMergeAll, kMergeAnomalous}) {
      SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode));
      const std::vector<StatisticsSums> rows = counted(m, mode, c.dmin, true);
      const std::vector<StatisticsSums> direct = counted(m, mode, c.dmin, false);
      double total = 0;
      int differing = 0;
      for (int b = 1; b <= kFineBins; ++b) {
        for (int slot : {kTheory, kTheoryAcentric}) {
          const double got = rows[static_cast<std::size_t>(b)][static_cast<std::size_t>(slot)];
          const double want = direct[static_cast<std::size_t>(b)][static_cast<std::size_t>(slot)];
          if (std::abs(got - want) > 1e-9 && ++differing <= 3)
            ADD_FAILURE() << "bin " << b << " slot " << slot << ": " << got << " by rows, " << want << " directly";
        }
        total += direct[static_cast<std::size_t>(b)][kTheory];
      }
      EXPECT_GT(total, 100);
    }
  }
}

// A reflection sphere of some hundred million reflections (a 100 Angstrom
// cube to 0.17 Angstrom), and a cell sheared almost flat, still give whole
// counts: the first against the volume of the sphere over the cell's
// reciprocal volume, the second reflection for reflection.
TEST(TheoreticalReflections, LargeAndShearedCells) {
  {
    MergeSession m;
    m.set_cell({100, 100, 100, 90, 90, 90});
    m.set_space_group("P1");
    const double dmin = 0.17;
    double total = 0;
    for (const StatisticsSums& b : counted(m, kMergeSymmetry, dmin, true)) total += b[kTheory];
    // Reflections of a sphere of radius 1/dmin in a lattice of spacing 0.01:
    // (4/3) pi (100/0.17)^3, less the origin, within the surface's rounding.
    const double expected = 4.0 / 3.0 * 3.14159265358979 * std::pow(100.0 / dmin, 3);
    EXPECT_NEAR(total / expected, 1.0, 2e-4);
  }
  {
    MergeSession m;
    m.set_cell({5, 6, 7, 90, 179.6f, 90});
    m.set_space_group("P2/m");
    const double dmin = 0.02;
    for (MergeMode mode : {kMergeSymmetry, kMergeAll}) {
      const std::vector<StatisticsSums> rows = counted(m, mode, dmin, true);
      const std::vector<StatisticsSums> direct = counted(m, mode, dmin, false);
      double a = 0, b = 0;
      for (int i = 1; i <= kFineBins; ++i) {
        a += rows[static_cast<std::size_t>(i)][kTheory];
        b += direct[static_cast<std::size_t>(i)][kTheory];
      }
      EXPECT_EQ(a, b);
      EXPECT_GT(a, 1000);
    }
  }
}

}  // namespace
}  // namespace tarvo_test
