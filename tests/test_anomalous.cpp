// The anomalous and isomorphous analysis: the local-scaling sphere, the
// resolution shells, merging into F+ and F-, the signal/noise table, the
// scaling of blocks, the FA records and the dialogue, with values worked by
// hand; the substructure instruction file read back by cctbx.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "setup/anomalous.hpp"
#include "setup/anomalous_fa.hpp"
#include "setup/anomalous_menu.hpp"
#include "test_merging_support.hpp"

namespace {

using namespace tarvo;
using tarvo_test::Measurement;
using tarvo_test::MergeSession;

// The cell and uncertainties the substructure file gives, as its menu finds them.
CellWithEsd instruction_cell(const Session& s) {
  return cell_for_instructions(crystal_frame(s), s.disp.cell_esd, s.laue.lattice_class);
}

// The analysis steps on the session's store and current frame.
MergedBlock merge_block(MergeSession& m, AnomalousWork& v, int dataset, std::int32_t first) {
  return tarvo::merge_block(m.s.store, m.s.symm.reflection_count, dataset, crystal_frame(m.s), v, first);
}
FriedelScaling scale_friedel_locally(MergeSession& m, AnomalousWork& v, const Block& b, const ScalingSphere& sp) {
  return tarvo::scale_friedel_locally(crystal_frame(m.s), v, b, sp);
}
ReferenceScaling scale_to_reference(MergeSession& m, AnomalousWork& v, const Block& reference, const Block& b,
                                    const ScalingSphere& sp) {
  return tarvo::scale_to_reference(crystal_frame(m.s), v, reference, b, sp);
}

TEST(AnomalousSphere, RadiusAndHalfWidths) {
  struct Case {
    Cell cell;
    std::int64_t target;
    bool on;
    double radius;  // the first step of 0.0001 whose box holds 4 x target
    int na, nb, nc;
  };
  const Case cases[] = {
      // 10 A cube, 100: (2n + 1)^3 >= 400 first for n = 4, trunc(10 r + 0.5) = 4 from r = 0.35.
      {{10, 10, 10, 90, 90, 90}, 100, true, 0.35, 4, 4, 4},
      // 5 x 10 x 20, 10: at r = 0.1 the box is 3 x 3 x 5 = 45 >= 40; at 0.0999 it is 1 x 3 x 5.
      {{5, 10, 20, 90, 90, 90}, 10, true, 0.1, 1, 1, 2},
      // A target of a thousand million: the box of 4e9 passes 32 bits;
      // 1589^3 >= 4e9 > 1587^3, so n = 794 from r = 79.35.
      {{10, 10, 10, 90, 90, 90}, 1000000000, true, 79.35, 794, 794, 794},
      {{10, 10, 10, 90, 90, 90}, 0, false, 0, 0, 0, 0},
      {{10, 10, 10, 90, 90, 90}, -5, false, 0, 0, 0, 0},
      // No cell: the box never fills, so no local scaling rather than a hang.
      {{0, 0, 0, 90, 90, 90}, 100, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cell[0] << ' ' << c.target);
    const ScalingSphere sp = scaling_sphere(c.cell, c.target);
    EXPECT_EQ(sp.on, c.on);
    if (!c.on) continue;
    EXPECT_NEAR(sp.radius, c.radius, 0.000101);
    EXPECT_EQ(sp.na, c.na);
    EXPECT_EQ(sp.nb, c.nb);
    EXPECT_EQ(sp.nc, c.nc);
  }
}

TEST(AnomalousShells, LimitsOfTheExamples) {
  struct Case {
    double s2max;
    std::array<double, 12> limits;
  };
  const Case cases[] = {
      // Data to 5 A: s2max raised to 0.063, dmin = 4.0.
      {1.0 / 25.0, {8.0, 6.0, 5.8, 5.6, 5.4, 5.2, 5.0, 4.8, 4.6, 4.4, 4.2, 4.0}},
      // Data to 0.8 A.
      {1.0 / 0.64, {8.0, 6.0, 5.0, 4.0, 3.5, 3.0, 2.5, 2.0, 1.5, 1.2, 1.0, 0.8}},
      // Data to 2.0 A: dmin plus 2.0, 1.8, ... where that is above the floor.
      {0.25, {8.0, 6.0, 5.0, 4.0, 3.5, 3.2, 3.0, 2.8, 2.6, 2.4, 2.2, 2.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s2max);
    const ShellLimits d = shell_limits(c.s2max);
    for (int j = 0; j < 12; ++j) EXPECT_NEAR(d[j], c.limits[j], 1e-5) << j;
  }
  const ShellLimits d = shell_limits(1.0 / 0.64);
  EXPECT_EQ(shell_heading(d),
            " Inf - 8.0 - 6.0 - 5.0 - 4.0 - 3.5 - 3.0 - 2.5 - 2.0 - 1.5 - 1.2 - 1.0 - 0.8 A");
  struct Shell {
    double d;
    int shell;
  };
  // First shell j with d > dj; everything at or below d11 in the last.
  for (const Shell s : {Shell{20.0, 0}, Shell{8.0, 1}, Shell{7.99, 1}, Shell{6.0, 2}, Shell{1.0, 11}, Shell{0.5, 11}}) {
    EXPECT_EQ(shell_of(d, s.d), s.shell) << s.d;
  }
}

TEST(AnomalousMerge, FriedelSidesOfOneDataset) {
  MergeSession m;
  m.set_cell({10, 11, 12, 90, 90, 90});
  m.set_space_group("P2(1)2(1)2(1)");
  const int d = m.add_dataset({
      {1, 2, 3, 400, 10},   {-1, 2, -3, 400, 10},  // I+ (a twofold image) twice
      {-1, -2, -3, 100, 10},                       // I- once
      {2, 1, 1, 50, 5},                            // I+ only: F- absent
      {3, 1, 1, 2, 5},                             // mean below half its sigma: no record
      {1, 1, 2, 90, 50},    {-1, -1, -2, 10, 50},  // F- below half the group sigma: absent
  });
  AnomalousWork v;
  const MergedBlock r = merge_block(m, v, d, 1);
  ASSERT_EQ(r.end, MergedBlock::End::kMerged);
  ASSERT_EQ(r.block.size(), 3);
  EXPECT_EQ(r.pairs, 1);
  // In (l, k, h) order: (2,1,1), (1,1,2), (1,2,3).
  const std::int32_t a = r.block.first;
  EXPECT_EQ(v.H[a], 2);
  EXPECT_EQ(v.L[a + 1], 2);
  EXPECT_EQ(v.L[a + 2], 3);
  // (2,1,1): F+ = sqrt(50), F- absent, pair strength 0, F the mean.
  EXPECT_NEAR(v.f_plus[a], std::sqrt(50.0), 1e-5);
  EXPECT_TRUE(is_absent(v.f_minus[a]));
  EXPECT_EQ(v.pair_strength[a], 0.0f);
  EXPECT_NEAR(v.F[a], 50.0, 1e-4);
  // (1,1,2): group sigma 50/sqrt(2) = 35.4; I- = 10 < 17.7: F- absent;
  // F+ = sqrt(90); mean 50.
  EXPECT_NEAR(v.f_plus[a + 1], std::sqrt(90.0), 1e-5);
  EXPECT_TRUE(is_absent(v.f_minus[a + 1]));
  EXPECT_NEAR(v.F[a + 1], 50.0, 1e-4);
  // (1,2,3): F+ = 20, F- = 10, S = 1/sqrt(3/100), F = (400 + 100)/2,
  // pair strength min(400 sqrt(0.02), 100 sqrt(0.01)) = 10.
  EXPECT_NEAR(v.f_plus[a + 2], 20.0, 1e-4);
  EXPECT_NEAR(v.f_minus[a + 2], 10.0, 1e-4);
  EXPECT_NEAR(v.S[a + 2], 10.0 / std::sqrt(3.0), 1e-4);
  EXPECT_NEAR(v.F[a + 2], 250.0, 1e-3);
  EXPECT_NEAR(v.pair_strength[a + 2], 10.0, 1e-4);
  EXPECT_EQ(r.block.dataset, d);
  // Nothing was counted as stored.
  EXPECT_EQ(m.s.symm.reflection_count, 7);
}

// The values of a signal/noise line, shell by shell.
std::vector<double> line_values(const std::string& line) {
  std::vector<double> v;
  for (int j = 0; j < 12; ++j) {
    const std::size_t at = static_cast<std::size_t>(6 * j + 2);
    if (line.size() < at + 6) break;
    const std::string field = line.substr(at, 6);
    if (field.find_first_not_of(' ') != std::string::npos) v.push_back(std::stod(field));
  }
  return v;
}

TEST(AnomalousSignal, NoiseNearOneAndSignalAbove) {
  // Four observations of each reflection, two per side, I = 10000 (+ the
  // anomalous part) with sigma 100, so sigma(F) = 0.5 per observation. For
  // noise alone D = |F+ - F-| has E(D) = sqrt(2/pi) sigma(F); line 1 divides
  // 0.7071 E(D) by sigma(F)/2 (from the sigma of the mean): 2/sqrt(pi) =
  // 1.128. Line 2 divides E(D) sqrt(4/2 - 1) by E sqrt(e/4), where e is
  // sigma(F)^2 chi-square with 2 degrees of freedom: E sqrt(e) =
  // sigma(F) sqrt(pi/2), which gives 4/pi = 1.273.
  struct Case {
    double anomalous;  // relative difference of I+ and I-
    double line1, line2;  // expected over all shells; 0: only "well above"
  };
  for (const Case c : {Case{0.0, 2.0 / std::sqrt(M_PI), 4.0 / M_PI}, Case{0.05, 0.0, 0.0}}) {
    SCOPED_TRACE(c.anomalous);
    MergeSession m({}, 60000);
    m.set_cell({30, 30, 30, 90, 90, 90});
    m.set_space_group("P1");
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 100.0);
    std::vector<Measurement> data;
    for (int h = 1; h <= 12; ++h)
      for (int k = 1; k <= 12; ++k)
        for (int l = 1; l <= 12; ++l) {
          const double sign = ((h + k + l) % 2 == 0) ? 1.0 : -1.0;
          const double plus = 10000 * (1 + sign * c.anomalous), minus = 10000 * (1 - sign * c.anomalous);
          for (int n = 0; n < 2; ++n) {
            data.push_back({h, k, l, static_cast<float>(plus + noise(rng)), 100});
            data.push_back({-h, -k, -l, static_cast<float>(minus + noise(rng)), 100});
          }
        }
    const int d = m.add_dataset(data);
    AnomalousWork values;
    const MergedBlock r = merge_block(m, values, d, 1);
    ASSERT_EQ(r.end, MergedBlock::End::kMerged);
    const SignalNoiseLines lines = signal_noise_lines(r.sums);
    ASSERT_FALSE(lines.sigmas.empty());
    ASSERT_FALSE(lines.variances.empty());
    if (c.line1 > 0) {
      double p = 0, q = 0, u = 0, v = 0;
      for (int j = 0; j < 12; ++j) {
        p += r.sums.P[j];
        q += r.sums.Q[j];
        u += r.sums.U[j];
        v += r.sums.V[j];
      }
      EXPECT_NEAR(p / q, c.line1, 0.05);
      EXPECT_NEAR(u / v, c.line2, 0.06);
    } else {
      // A 5 % difference in I is 2.5 % in F, 250 sigma(F)/2 units of 0.5.
      for (const std::string& line : {lines.sigmas, lines.variances}) {
        for (double x : line_values(line)) EXPECT_GT(x, 10.0) << line;
      }
    }
  }
}

TEST(AnomalousSignal, SecondLineLeftOutForAveragedData) {
  MergeSession m;
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.set_space_group("P1");
  const int d = m.add_dataset({{1, 2, 3, 400, 10}, {-1, -2, -3, 300, 10}, {2, 2, 3, 500, 10}, {-2, -2, -3, 450, 10}});
  AnomalousWork v;
  const MergedBlock r = merge_block(m, v, d, 1);
  const SignalNoiseLines lines = signal_noise_lines(r.sums);
  EXPECT_FALSE(lines.sigmas.empty());
  EXPECT_TRUE(lines.variances.empty());
}

// Intensities of a P1 dataset on a grid of indices, each reflection with its
// Friedel mate.
std::vector<Measurement> grid(int n, const std::function<double(int, int, int, int)>& intensity) {
  std::vector<Measurement> v;
  for (int h = 1; h <= n; ++h)
    for (int k = 1; k <= n; ++k)
      for (int l = 1; l <= n; ++l)
        for (int side : {1, -1}) {
          const double i = intensity(h, k, l, side);
          if (i > 0) v.push_back({side * h, side * k, side * l, static_cast<float>(i), static_cast<float>(0.01 * i + 1)});
        }
  return v;
}

TEST(AnomalousScaling, OverallScaleAndResolutionTermRecovered) {
  // Block 2 = block 1 with amplitudes divided by G exp(b s2): the scale that
  // puts it back is G exp(b s2).
  struct Case {
    double G, b;
  };
  for (const Case c : {Case{1.25, 4.0}, Case{0.6, -3.0}, Case{1.0, 0.0}}) {
    SCOPED_TRACE(testing::Message() << c.G << ' ' << c.b);
    MergeSession m({}, 20000);
    const Cell cell{8, 9, 10, 90, 90, 90};
    m.set_cell(cell);
    m.set_space_group("P1");
    auto base = [](int h, int k, int l, int) { return 1000.0 + 50.0 * ((h * 7 + k * 3 + l * 5) % 11); };
    auto s2 = [&](int h, int k, int l) { return h * h / 64.0 + k * k / 81.0 + l * l / 100.0; };
    m.add_dataset(grid(6, base));
    m.add_dataset(grid(6, [&](int h, int k, int l, int side) {
      const double g = c.G * std::exp(c.b * s2(h, k, l));
      return base(h, k, l, side) / (g * g);
    }));
    AnomalousWork v;
    const MergedBlock b1 = merge_block(m, v, 1, 1);
    const MergedBlock b2 = merge_block(m, v, 2, b1.block.last + 1);
    const ReferenceScaling r = scale_to_reference(m, v, b1.block, b2.block, ScalingSphere{});
    ASSERT_EQ(r.end, ReferenceScaling::End::kScaled);
    EXPECT_NEAR(r.G, c.G, 0.01 * c.G);
    EXPECT_NEAR(r.b, c.b, std::max(0.01 * std::fabs(c.b), 1e-4));
    // Every record of block 2 is back on block 1.
    std::map<std::tuple<int, int, int>, float> reference;
    for (std::int32_t i = b1.block.first; i <= b1.block.last; ++i) reference[{v.H[i], v.K[i], v.L[i]}] = v.F[i];
    int compared = 0;
    for (std::int32_t i = b2.block.first; i <= b2.block.last; ++i) {
      const float f = reference.at({v.H[i], v.K[i], v.L[i]});
      if (f < 900) continue;  // weakened below its sigma in block 2
      EXPECT_NEAR(v.F[i], f, 0.01 * f);
      ++compared;
    }
    EXPECT_GT(compared, 50);
  }
}

TEST(AnomalousScaling, NoCommonReflections) {
  MergeSession m({}, 2000);
  m.set_cell({8, 9, 10, 90, 90, 90});
  m.set_space_group("P1");
  m.add_dataset({{1, 1, 1, 100, 1}, {2, 1, 1, 100, 1}});
  m.add_dataset({{3, 1, 1, 100, 1}, {4, 1, 1, 100, 1}});
  AnomalousWork v;
  const MergedBlock b1 = merge_block(m, v, 1, 1);
  const MergedBlock b2 = merge_block(m, v, 2, b1.block.last + 1);
  EXPECT_EQ(scale_to_reference(m, v, b1.block, b2.block, ScalingSphere{}).end, ReferenceScaling::End::kNoCommon);
}

TEST(AnomalousScaling, WeakRecordScaledByItsNeighboursAlone) {
  // A 10 A cube and a target of 10: r = 0.15, so the neighbours of (3,3,3)
  // are the 18 points within 1.5 index units. All have F+ = 110, F- = 100;
  // (3,3,3) itself is weak (min(I/sigma) = 0.8) and not a reference: its
  // factor is sqrt(18 x 100/(18 x 110)), nothing of its own taken off.
  MergeSession m({}, 5000);
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.set_space_group("P1");
  const int d = m.add_dataset(grid(5, [](int h, int k, int l, int side) {
    if (h == 3 && k == 3 && l == 3) return side > 0 ? 25.0 : 16.0;
    return side > 0 ? 12100.0 : 10000.0;
  }));
  // The weak pair's sigmas: 20 each, so that it stays in with C = 0.8.
  Store& st = m.s.store;
  for (std::int32_t i = 1; i <= m.s.symm.reflection_count; ++i) {
    if (std::abs(st.H[i]) == 3 && std::abs(st.K[i]) == 3 && std::abs(st.L[i]) == 3) st.S[i] = 20;
  }
  AnomalousWork v;
  const MergedBlock b = merge_block(m, v, d, 1);
  const ScalingSphere sp = scaling_sphere(m.s.laue.cell_current, 10);
  ASSERT_NEAR(sp.radius, 0.15, 0.000101);
  std::int32_t weak = 0;
  for (std::int32_t i = b.block.first; i <= b.block.last; ++i) {
    if (v.H[i] == 3 && v.K[i] == 3 && v.L[i] == 3) weak = i;
  }
  ASSERT_GT(weak, 0);
  ASSERT_NEAR(v.pair_strength[weak], 0.8, 1e-5);
  const FriedelScaling f = scale_friedel_locally(m, v, b.block, sp);
  ASSERT_TRUE(f.done);
  const double factor = std::sqrt(100.0 / 110.0);
  EXPECT_NEAR(v.f_plus[weak], 5.0 * factor, 1e-6);
  EXPECT_NEAR(v.f_minus[weak], 4.0 / factor, 1e-6);
}

TEST(AnomalousScaling, StrongPairScaledByItsNeighboursAlone) {
  // As above, but (3,3,3) is a strong pair far from its surroundings, F+ =
  // 1000 and F- = 500: a reference itself, whose own amplitudes must not
  // enter its sums. Its factor is sqrt(18 x 100/(18 x 110)) as for the weak
  // one; with its own values it would be sqrt(2300/2980).
  MergeSession m({}, 5000);
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.set_space_group("P1");
  const int d = m.add_dataset(grid(5, [](int h, int k, int l, int side) {
    if (h == 3 && k == 3 && l == 3) return side > 0 ? 1000000.0 : 250000.0;
    return side > 0 ? 12100.0 : 10000.0;
  }));
  AnomalousWork v;
  const MergedBlock b = merge_block(m, v, d, 1);
  const ScalingSphere sp = scaling_sphere(m.s.laue.cell_current, 10);
  std::int32_t strong = 0;
  for (std::int32_t i = b.block.first; i <= b.block.last; ++i) {
    if (v.H[i] == 3 && v.K[i] == 3 && v.L[i] == 3) strong = i;
  }
  ASSERT_GT(strong, 0);
  ASSERT_GT(v.pair_strength[strong], 10.0);
  ASSERT_TRUE(scale_friedel_locally(m, v, b.block, sp).done);
  const double factor = std::sqrt(100.0 / 110.0);
  EXPECT_NEAR(v.f_plus[strong], 1000.0 * factor, 1e-3);
  EXPECT_NEAR(v.f_minus[strong], 500.0 / factor, 1e-3);
}

TEST(AnomalousScaling, StrongPairScaledToTheReferenceByItsNeighboursAlone) {
  // Block 1 (the reference) has I = 10000 everywhere on the 5 x 5 x 5 grid of
  // a 10 A cube, block 2 the same but I = 40000 at (3,3,3). The overall fit
  // of ln(a/b) = ln G + B s^2 over the 125 matched pairs (all 0 but
  // -ln 2 at (3,3,3)) gives g = G exp(B s^2) on block 2; the local factor
  // of (3,3,3) is then sum a / sum g b over its 18 neighbours within 1.5
  // index units, its own pair left out, so that F = q^2 g^2 40000 (with its
  // own pair q would be (1800 + 100)/(sum 100 g + 200 g)).
  MergeSession m({}, 5000);
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.set_space_group("P1");
  m.add_dataset(grid(5, [](int, int, int, int) { return 10000.0; }));
  m.add_dataset(grid(5, [](int h, int k, int l, int) { return h == 3 && k == 3 && l == 3 ? 40000.0 : 10000.0; }));
  AnomalousWork v;
  const MergedBlock b1 = merge_block(m, v, 1, 1);
  const MergedBlock b2 = merge_block(m, v, 2, b1.block.last + 1);
  const ReferenceScaling r =
      scale_to_reference(m, v, b1.block, b2.block, scaling_sphere(m.s.laue.cell_current, 10));
  ASSERT_EQ(r.end, ReferenceScaling::End::kScaled);
  ASSERT_EQ(r.pairs, 125);
  ASSERT_TRUE(r.local);
  // The straight line by least squares, s^2 = (h^2 + k^2 + l^2)/100.
  double n = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
  for (int h = 1; h <= 5; ++h)
    for (int k = 1; k <= 5; ++k)
      for (int l = 1; l <= 5; ++l) {
        const double x = (h * h + k * k + l * l) / 100.0, y = h == 3 && k == 3 && l == 3 ? std::log(0.5) : 0.0;
        n += 1, sx += x, sxx += x * x, sy += y, sxy += x * y;
      }
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx), intercept = (sy - slope * sx) / n;
  auto g = [&](int h, int k, int l) { return std::exp(intercept + slope * (h * h + k * k + l * l) / 100.0); };
  double sum_g = 0;
  for (int dh = -1; dh <= 1; ++dh)
    for (int dk = -1; dk <= 1; ++dk)
      for (int dl = -1; dl <= 1; ++dl) {
        const int d2 = dh * dh + dk * dk + dl * dl;
        if (d2 >= 1 && d2 <= 2) sum_g += g(3 + dh, 3 + dk, 3 + dl);
      }
  const double q = 18.0 / sum_g;
  std::int32_t strong = 0;
  for (std::int32_t i = b2.block.first; i <= b2.block.last; ++i) {
    if (v.H[i] == 3 && v.K[i] == 3 && v.L[i] == 3) strong = i;
  }
  ASSERT_GT(strong, 0);
  const double expected = q * q * g(3, 3, 3) * g(3, 3, 3) * 40000.0;
  EXPECT_NEAR(v.F[strong], expected, 1e-5 * expected);
}

TEST(AnomalousScaling, LocalScalesUnchangedByAFarReflection) {
  // One reflection of the second dataset far out (no neighbours, no partner
  // in the first) joins its F+/F- reference list. Far in h it stretches the h
  // range of every cell until the neighbour sums have to scan the cells
  // instead of reading positions from a table, and puts an h beyond the table
  // of the matched pairs into their row. Far in k and l it spreads the list
  // over millions of (k, l) cells of which only 65 hold anything, which once
  // were refused for want of store room. Every other record must come out of
  // both local scalings exactly as without it.
  auto intensity = [](int h, int k, int l, int side) {
    return 1000.0 + 40.0 * ((h * 7 + k * 3 + l * 5 + (side > 0 ? 2 : 0)) % 11);
  };
  struct Far {
    const char* what;
    int h, k, l;
  };
  auto run = [&](const Far* far) {
    MergeSession m({}, 20000);
    m.set_cell({10, 10, 10, 90, 90, 90});
    m.set_space_group("P1");
    for (int d = 1; d <= 2; ++d) {
      std::vector<Measurement> v = grid(8, [&](int h, int k, int l, int side) {
        return intensity(h, k, l, side) * (d == 2 ? 1.0 + 0.02 * ((h + k + l) % 5) : 1.0);
      });
      if (far != nullptr && d == 2) {
        v.push_back({far->h, far->k, far->l, 500, 6});
        v.push_back({-far->h, -far->k, -far->l, 400, 5});
      }
      m.add_dataset(v);
    }
    const ScalingSphere sp = scaling_sphere(m.s.laue.cell_current, 10);
    AnomalousWork v;
    const MergedBlock b1 = merge_block(m, v, 1, 1);
    const MergedBlock b2 = merge_block(m, v, 2, b1.block.last + 1);
    EXPECT_EQ(b2.block.size(), far != nullptr ? 513 : 512);
    EXPECT_TRUE(scale_friedel_locally(m, v, b2.block, sp).done);
    EXPECT_EQ(scale_to_reference(m, v, b1.block, b2.block, sp).end, ReferenceScaling::End::kScaled);
    std::map<std::tuple<int, int, int>, std::array<float, 4>> out;
    for (std::int32_t i = b2.block.first; i <= b2.block.last; ++i) {
      if (std::abs(v.H[i]) <= 8 && std::abs(v.K[i]) <= 8 && std::abs(v.L[i]) <= 8) {
        out[{v.H[i], v.K[i], v.L[i]}] = {v.f_plus[i], v.f_minus[i], v.F[i], v.S[i]};
      }
    }
    return out;
  };
  const auto near_only = run(nullptr);
  ASSERT_EQ(near_only.size(), 512u);
  const Far cases[] = {{"far in h", 3000, 4, 4}, {"far in k and l", 4, 3000, -3000}};
  for (const Far& far : cases) {
    SCOPED_TRACE(far.what);
    EXPECT_EQ(run(&far), near_only);
  }
}

TEST(AnomalousScaling, AbsentAmplitudeStaysAbsentUnderASmallLocalScale) {
  // Block 2 is 10^4 times stronger (100 times in amplitude) for l >= 7: after
  // the overall scale its local scale there is far below 0.1, which must not
  // lift the absent marker of an F- that was never measured.
  MergeSession m({}, 20000);
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.set_space_group("P1");
  auto base = [](int h, int k, int l, int side) {
    // Odd h: I+ only.
    if (side < 0 && h % 2 == 1) return 0.0;
    return 1000.0 + 30.0 * ((h * 7 + k * 3 + l * 5) % 13);
  };
  m.add_dataset(grid(10, base));
  m.add_dataset(grid(10, [&](int h, int k, int l, int side) { return base(h, k, l, side) * (l >= 7 ? 1e4 : 1.0); }));
  AnomalousWork v;
  const MergedBlock b1 = merge_block(m, v, 1, 1);
  const MergedBlock b2 = merge_block(m, v, 2, b1.block.last + 1);
  const ReferenceScaling r =
      scale_to_reference(m, v, b1.block, b2.block, scaling_sphere(m.s.laue.cell_current, 10));
  ASSERT_EQ(r.end, ReferenceScaling::End::kScaled);
  ASSERT_TRUE(r.local);
  int checked = 0;
  for (std::int32_t i = b2.block.first; i <= b2.block.last; ++i) {
    if (v.H[i] % 2 == 1) {
      EXPECT_TRUE(is_absent(v.f_minus[i])) << v.H[i] << ' ' << v.K[i] << ' ' << v.L[i] << ' ' << v.f_minus[i];
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

TEST(AnomalousResults, PhaseDifferencesAndRecords) {
  struct Case {
    double a, b;
    int phase;
  };
  const Case cases[] = {{0, 1, 90}, {0, -1, 270}, {1, 0, 360}, {-1, 0, 180}, {0, 0, 360}, {1, 1, 45}, {-1, -1, 225}};
  for (const Case& c : cases) EXPECT_EQ(phase_difference(c.a, c.b), c.phase) << c.a << ' ' << c.b;
  EXPECT_EQ(fa_record(1, -2, 3, 123.456, 0.004, 90), "   1  -2   3  123.46    0.00  90");
  EXPECT_EQ(fa_record(0, 0, 0, 0, 0, 0), "   0   0   0    0.00    0.00   0");
}

TEST(AnomalousResults, LabelsNamesAndCutoff) {
  EXPECT_EQ(label_with_file("MAD Fa-values", "abcd.hkl"), "MAD Fa-values -> abcd.hkl");
  EXPECT_EQ(label_with_file("MAD Fa-values", "abcdefghij.hkl"), "MAD Fa-values");  // 13 + 14 = 27
  EXPECT_EQ(label_with_file("MAD Fa-values", "abcdefghi.hkl"), "MAD Fa-values -> abcdefghi.hkl");
  EXPECT_EQ(substructure_file_name("abc.hkl"), "abc.ins");
  EXPECT_EQ(substructure_file_name("a.hkl"), "a.ins");
  EXPECT_EQ(substructure_file_name(".hk"), ".hk");
  EXPECT_EQ(substructure_file_name("abcdef"), "abcdef");
  // dmin 0.8: n = 8, (8 + 4) x 0.1; dmin 1.0: 1.4; dmin 2.25: n = 23 (22.5 away from zero).
  EXPECT_NEAR(default_cutoff(0.64), 1.2, 1e-9);
  EXPECT_NEAR(default_cutoff(1.0), 1.4, 1e-9);
  EXPECT_NEAR(default_cutoff(2.25 * 2.25), 2.7, 1e-9);
}

TEST(AnomalousResults, AllValuesZeroWriteZeros) {
  MergeSession m({}, 100);
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.set_space_group("P1");
  const Store& st = m.s.store;
  AnomalousWork v;
  for (std::int32_t i = 1; i <= 3; ++i) {
    v.add(i, 1, 1, 0.0f, 0.0f);
    v.dispersive[i] = 0;
    v.anomalous[i] = i == 2 ? kAbsent : 0.0f;
    v.sigma[i] = 0;
  }
  std::ostringstream fa;
  const StoredResults r = store_results(m.s, v, ResultList{1, 3}, "SAD delta(F)", &fa);
  ASSERT_FALSE(r.store_full);
  EXPECT_EQ(r.stored, 3);
  for (std::int32_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(st.F[i], 0.0f);
    EXPECT_TRUE(std::isfinite(st.S[i]));
    EXPECT_GT(st.S[i], 0.0f);
  }
  EXPECT_EQ(fa.str(),
            "   1   1   1    0.00    0.01 360\n   2   1   1    0.00    0.01 360\n   3   1   1    0.00    0.01 360\n"
            "   0   0   0    0.00    0.00   0\n");
}

TEST(AnomalousResults, StoredOnTheOriginalCell) {
  // Current cell = original cell with a and b exchanged and c reversed.
  MergeSession m({}, 100);
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.s.sabs.index_matrix = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
  const Store& st = m.s.store;
  AnomalousWork v;
  v.add(1, 2, 3, 0.0f, 0.0f);
  v.dispersive[1] = 3;
  v.anomalous[1] = 4;
  v.sigma[1] = 1;
  std::ostringstream fa;
  const StoredResults r = store_results(m.s, v, ResultList{1, 1}, "SIRAS Fa-values", &fa);
  ASSERT_EQ(r.stored, 1);
  EXPECT_EQ(st.H[1], 2);
  EXPECT_EQ(st.K[1], 1);
  EXPECT_EQ(st.L[1], -3);
  // FAmax = max(5, 1) = 5, k = 99/5: F = (19.8 x 3)^2 + (19.8 x 4)^2 = 99^2.
  EXPECT_NEAR(st.F[1], 9801.0, 0.01);
  EXPECT_NEAR(st.S[1], 19.8 * 99.0, 0.01);
  EXPECT_EQ(m.s.laue.dataset_labels[1].str(), "SIRAS Fa-values");
  // The file keeps the current cell's indices: FA = 9 x 99, sigma 5 x 19.8,
  // atan2(4, 3) = 53.13 degrees, trunc(53.13 - 0.5 + 1).
  EXPECT_EQ(fa.str(), "   1   2   3  891.00   99.00  53\n   0   0   0    0.00    0.00   0\n");
}

TEST(AnomalousSubstructure, OrthorhombicExampleReadBackByCctbx) {
  MergeSession m({}, 100);
  m.set_cell({5.9541f, 9.0263f, 18.3688f, 90, 90, 90});
  m.set_space_group("P2(1)2(1)2(1)");
  m.s.laue.lattice_class = kOP;
  const std::vector<std::string> lines =
      substructure_lines(crystal_frame(m.s), instruction_cell(m.s), "fa.ins", "SE", 12, 1.2, 1.54178);
  const std::vector<std::string> expected = {
      "TITL fa in P2(1)2(1)2(1)",
      "CELL 1.54178   5.95410   9.02630  18.36880  90.0000  90.0000  90.0000",
      "ZERR    8.00   0.00119   0.00181   0.00367   0.0000   0.0000   0.0000",
      "LATT -1",
      "SYMM 0.5-X, -Y, 0.5+Z",
      "SYMM -X, 0.5+Y, 0.5-Z",
      "SYMM 0.5+X, 0.5-Y, -Z",
      "SFAC SE",
      "UNIT    96",
      "SHEL 999  1.20",
      "PATS",
      "FIND  12",
      "MIND -1.5 -0.1",
      "NTRY 1000",
      "HKLF 3",
      "END ",
  };
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The SYMM lines may list the operators in another order.
    if (expected[i].starts_with("SYMM")) continue;
    EXPECT_EQ(lines[i], expected[i]);
  }
  // A cutoff of 100 Angstrom fills its field, an axis of 1279.88281 A its
  // own: each keeps a blank before it (the lines are read by words).
  CellWithEsd wide = instruction_cell(m.s);
  wide.cell[2] = 1279.88281;
  const std::vector<std::string> far = substructure_lines(crystal_frame(m.s), wide, "fa.ins", "SE", 12, 100, 1.54178);
  EXPECT_EQ(far[1], "CELL 1.54178   5.95410   9.02630 1279.88281  90.0000  90.0000  90.0000");
  EXPECT_EQ(far[9], "SHEL 999 100.00");
  // A wavelength typed too wide for F8.5 is written whole, not as asterisks.
  const std::vector<std::string> typed =
      substructure_lines(crystal_frame(m.s), wide, "fa.ins", "SE", 12, 100, 123.4);
  EXPECT_EQ(typed[1], "CELL 123.40000   5.95410   9.02630 1279.88281  90.0000  90.0000  90.0000");
  // cctbx reads the cell and the group back, for this and other groups.
  struct Case {
    const char* ours;
    const char* cctbx;
    char lattice;
    Cell cell;
    int lattice_class;
  };
  const Case cases[] = {
      {"P2(1)2(1)2(1)", "P 21 21 21", '\0', {5.9541f, 9.0263f, 18.3688f, 90, 90, 90}, kOP},
      {"C2/c", "C 1 2/c 1", '\0', {19.05f, 5.9f, 23.56f, 90, 94.41f, 90}, kMC},
      {"I4(1)/a", "I 41/a :2", '\0', {6.41f, 6.41f, 27.55f, 90, 90, 90}, kTI},
      {"P3(2)21", "P 32 2 1", '\0', {40.0f, 40.0f, 100.0f, 90, 90, 120}, kHP},
      {"R3", "R 3 :H", 'O', {60.0f, 60.0f, 30.0f, 90, 90, 120}, kHP},
      {"F23", "F 2 3", '\0', {50.0f, 50.0f, 50.0f, 90, 90, 90}, kCF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ours);
    m.set_cell(c.cell);
    m.set_space_group(c.ours, c.lattice);
    m.s.laue.lattice_class = c.lattice_class;
    const std::string path = (m.dir / "sub.ins").string();
    {
      std::ofstream out(path);
      const CellWithEsd cell = instruction_cell(m.s);
      for (const std::string& l : substructure_lines(crystal_frame(m.s), cell, "sub.ins", "SE", 4, 2.0, 0.9792)) {
        out << l << '\n';
      }
    }
    const auto r = tarvo_test::command_output("/usr/bin/python3 " TARVO_TEST_DATA "/../../tools/ins_readback.py '" +
                                              path + "' '" + c.cctbx + "'");
    std::istringstream in(r.text);
    std::string word;
    double cell[6] = {};
    int same = -1;
    while (in >> word) {
      if (word == "cell")
        for (double& v : cell) in >> v;
      if (word == "same") in >> same;
    }
    EXPECT_EQ(same, 1) << r.text;
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(cell[i], c.cell[i], 1e-4) << i;
  }
}

}  // namespace
