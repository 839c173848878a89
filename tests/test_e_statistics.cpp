// Mean |E^2 - 1| of the current dataset: the values that Wilson statistics
// predict for random acentric and centric intensities (2/e = 0.736 and
// 0.968), and small datasets worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <random>
#include <vector>

#include "console/console.hpp"
#include "core/dataset_store.hpp"
#include "core/reflection_records.hpp"
#include "lattice/e_statistics.hpp"
#include "lattice/e_statistics_menu.hpp"

namespace tarvo {
namespace {

struct Reflection {
  int h, k, l;
  float i, sigma;
  int dataset = 1;
};

struct Data {
  Data() : s(con) {
    s.store.allocate(100000);
    s.laue.cell_transform = kIdentity3;
    s.laue.lattice_current = 'P';
  }
  void set_cell(const Cell& c) {
    s.laue.cell_original = s.laue.cell_current = c;
    s.disp.volume_current = volume(c);
  }
  // Appends the reflections, a new dataset wherever the dataset number
  // changes.
  void add(const std::vector<Reflection>& refl) {
    std::optional<DatasetAppender> app;
    int dataset = 0;
    for (const Reflection& r : refl) {
      if (r.dataset != dataset) {
        if (app) app->commit("x");
        app.emplace(s);
        dataset = r.dataset;
      }
      app->add(r.h, r.k, r.l, r.i, r.sigma);
    }
    if (app) app->commit("x");
  }
  // The statistics of the current dataset on the session's cell.
  EStatistics statistics() const {
    return e_statistics(s.store, s.symm.reflection_count, s.laue.dataset_current, crystal_frame(s),
                        s.disp.volume_current);
  }
  MeanE2WithSpacings mean_with_spacings() const {
    return mean_e2_minus_1(s.store, s.symm.reflection_count, s.laue.dataset_current, crystal_frame(s),
                           s.disp.volume_current);
  }
  float mean() const { return mean_with_spacings().mean_e2_minus_1; }
  ScriptedConsole con;
  Session s;
};

// Intensities drawn from Wilson's distributions around a mean that falls
// steeply with resolution: exponential for acentric reflections, the square
// of a normal deviate for centric ones.
float wilson_mean(bool centric, unsigned seed) {
  Data d;
  d.set_cell({10, 11, 12, 90, 90, 90});
  std::mt19937 rng(seed);
  std::exponential_distribution<double> acentric(1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<Reflection> refl;
  const double s2_max = 1 / (0.6 * 0.6);
  for (int h = -17; h <= 17; ++h)
    for (int k = -19; k <= 19; ++k)
      for (int l = -20; l <= 20; ++l) {
        const double s2 = h * h / 100.0 + k * k / 121.0 + l * l / 144.0;
        if (s2 > s2_max || (h == 0 && k == 0 && l == 0)) continue;
        const double mean = 1000.0 * std::exp(-1.5 * s2);
        double z = normal(rng);
        const double e2 = centric ? z * z : acentric(rng);
        refl.push_back({h, k, l, static_cast<float>(mean * e2), static_cast<float>(0.0005 * mean)});
      }
  d.add(refl);
  d.s.laue.dataset_current = 1;
  return d.mean();
}

TEST(EStatistics, WilsonDistributions) {
  // About 14000 general reflections take part: the sampling error of the
  // mean is below 0.01.
  for (unsigned seed : {1u, 2u, 3u}) {
    EXPECT_NEAR(wilson_mean(false, seed), 2.0 / std::exp(1.0), 0.025) << seed;
    EXPECT_NEAR(wilson_mean(true, seed), 0.968, 0.03) << seed;
  }
}

// A cubic cell with a = 10: 1/d^2 = (h^2 + k^2 + l^2) / 100, and with the
// largest 1/d^2 from 5 4 1 (h^2 + k^2 + l^2 = 42) a reflection at 24 stands
// at f = 21 x 24 / 42 = 12, exactly on node 6.
TEST(EStatistics, HandWorkedCases) {
  const Reflection top = {5, 4, 1, 10, 1};  // the largest 1/d^2: never takes part itself
  struct Case {
    const char* what;
    std::vector<Reflection> refl;
    char lattice;
    float expected;
  };
  const Case cases[] = {
      // 100 and 300 on one node of mean 200: (100 + 100) / 200 over 2.
      {"two on a node", {top, {2, 2, 4, 100, 1}, {4, 2, 2, 300, 1}}, 'P', 0.5f},
      // A negative intensity counts as a quarter of its sigma: 200, so the
      // node mean stays 200 and the sum over 3 is 1.
      {"weak counts as sigma/4", {top, {2, 2, 4, 100, 1}, {4, 2, 2, 300, 1}, {-2, 2, 4, -50, 800}}, 'P',
       1.0f / 3.0f},
      // Zones, low shells, centring-absent reflections and other datasets do
      // not take part.
      {"left out",
       {top, {2, 2, 4, 100, 1}, {4, 2, 2, 300, 1}, {4, 2, 0, 5000, 1}, {1, 1, 1, 7000, 1}, {2, 2, 3, 9000, 1},
        {2, 4, 2, 9000, 1, 2}},
       'I', 0.5f},
      {"zones only", {top, {4, 2, 0, 100, 1}, {0, 0, 4, 300, 1}, {4, 0, 2, 50, 1}}, 'P', 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Data d;
    d.set_cell({10, 10, 10, 90, 90, 90});
    d.s.laue.lattice_current = c.lattice;
    d.add(c.refl);
    d.s.laue.dataset_current = 1;
    const MeanE2WithSpacings r = d.mean_with_spacings();
    EXPECT_NEAR(r.mean_e2_minus_1, c.expected, 2e-4);
    // 1/d^2 of every reflection of the dataset comes with it, (h^2 + k^2 +
    // l^2) / 100 on this cell; records of other datasets have none.
    ASSERT_EQ(r.inverse_d_squared.size(), c.refl.size() + 1);
    EXPECT_NEAR(r.inverse_d_squared[1], 0.42f, 1e-5);
    for (std::size_t j = 0; j < c.refl.size(); ++j) {
      const Reflection& x = c.refl[j];
      const float expected = x.dataset == 1 ? (x.h * x.h + x.k * x.k + x.l * x.l) / 100.0f : 0.0f;
      EXPECT_NEAR(r.inverse_d_squared[j + 1], expected, 1e-5) << j + 1;
    }
  }
}

// The result counts the reflections that took part (2 2 4 and 4 2 2 of the
// first hand-worked case: 5 4 1 lies beyond shell 16) and leaves the stored
// records alone.
TEST(EStatistics, ResultCountsTheReflectionsAndWritesNothing) {
  Data d;
  d.set_cell({10, 10, 10, 90, 90, 90});
  d.add({{5, 4, 1, 10, 1}, {2, 2, 4, 100, 1}, {4, 2, 2, 300, 1}, {4, 2, 0, 5000, 1}});
  d.s.laue.dataset_current = 1;
  const std::vector<float> f_before(d.s.store.F.data() + 1, d.s.store.F.data() + 5);
  const std::vector<float> s_before(d.s.store.S.data() + 1, d.s.store.S.data() + 5);
  const EStatistics e = d.statistics();
  EXPECT_NEAR(e.mean_e2_minus_1, 0.5f, 2e-4);
  EXPECT_EQ(e.reflections, 2);
  EXPECT_EQ(std::vector<float>(d.s.store.F.data() + 1, d.s.store.F.data() + 5), f_before);
  EXPECT_EQ(std::vector<float>(d.s.store.S.data() + 1, d.s.store.S.data() + 5), s_before);

  Data empty;
  empty.set_cell({10, 10, 10, 90, 90, 90});
  const EStatistics none = empty.statistics();
  EXPECT_EQ(none.mean_e2_minus_1, 0.0f);
  EXPECT_EQ(none.reflections, 0);
}

TEST(EStatistics, NonIntegralIndicesStillSetTheResolutionRange) {
  // The cubic cell above taken to the cell with c halved (l' = l / 2): 5 4 1
  // becomes non-integral and is left out, but its 1/d^2 of 0.42 still sets
  // the range; 2 2 4 and 4 2 2 become 2 2 2 and 4 2 1, still at 0.24.
  Data d;
  d.set_cell({10, 10, 10, 90, 90, 90});
  d.s.laue.cell_current = {10, 10, 5, 90, 90, 90};
  d.s.disp.volume_current = 500;
  d.s.laue.cell_transform = {1, 0, 0, 0, 1, 0, 0, 0, 0.5f};
  d.add({{5, 4, 1, 10, 1}, {2, 2, 4, 100, 1}, {4, 2, 2, 300, 1}});
  d.s.laue.dataset_current = 1;
  EXPECT_NEAR(d.mean(), 0.5f, 2e-4);
}

// Measured data on the cells of their model files. The expected values come
// from tools/real_data_ranking_inputs.py, which applies the same rules with
// numpy and gemmi's 1/d^2 (shells 6 to 16 of 21, general reflections allowed
// by the centring, I below sigma/2 taken as sigma/4, twelve interpolated
// nodes).
// The two centrosymmetric structures with one heavy atom (Sn, Pd) come out
// near the acentric value.
TEST(EStatistics, RealDatasets) {
  struct Case {
    const char* file;
    Cell cell;
    char lattice;
    float expected;
  };
  const Case cases[] = {
      {"me3snh/me3snh.hkl", {6.2620f, 6.8220f, 8.6400f, 67.410f, 80.920f, 62.620f}, 'P', 0.64038f},
      {"oz167/oz167.hkl", {7.28550f, 12.39540f, 16.47080f, 98.32998f, 90.80698f, 99.24500f}, 'P', 0.72285f},
      {"ccdc677069/CCDC677069.hkl", {19.0547f, 5.9001f, 23.5604f, 90.0f, 94.4109f, 90.0f}, 'C', 0.73478f},
      {"fe_perchlorate_2240189/2240189.hkl", {16.193f, 16.193f, 11.2421f, 90.0f, 90.0f, 120.0f}, 'O', 0.96001f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream in(std::string(TARVO_TEST_DATA) + "/real/" + c.file);
    ASSERT_TRUE(in.good());
    std::vector<Reflection> refl;
    for (std::string line; std::getline(in, line);) {
      for (char& ch : line)
        if (static_cast<unsigned char>(ch) < 32) ch = ' ';
      ReflectionRecord rec;
      const RecordStatus status = parse_hklf_record(line, rec);
      if (status == RecordStatus::kEnd) break;
      if (status == RecordStatus::kReflection) refl.push_back({rec.h, rec.k, rec.l, rec.f, rec.sigma});
    }
    Data d;
    d.set_cell(c.cell);
    d.s.laue.lattice_current = c.lattice;
    d.add(refl);
    d.s.laue.dataset_current = 1;
    EXPECT_NEAR(d.mean(), c.expected, 1e-4);
  }
}

TEST(EStatistics, Report) {
  Data d;
  d.s.listing.open(testing::TempDir() + "e_statistics.tvo");
  d.s.laue.chiral_flag = 'Y';
  report_e_statistics(d.s, 0.7356f);
  EXPECT_EQ(d.con.output(), "\r\n Mean |E*E-1| = 0.736 [expected .968 centrosym and .736 non-centrosym]\r\n");
  d.s.listing.close();
  std::FILE* f = std::fopen((testing::TempDir() + "e_statistics.tvo").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[512] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n),
            "\nMean |E*E-1| = 0.736 [expected .968 centrosym and .736 non-centrosym]\n\nChiral flag set\n");
}

}  // namespace
}  // namespace tarvo
