#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/format.hpp"
#include "core/merging_engine.hpp"
#include "scaling/anisotropic_fit.hpp"
#include "scaling/anisotropic_scaling.hpp"
#include "scaling/anisotropic_scaling_menu.hpp"
#include "test_merging_support.hpp"

namespace {

using namespace tarvo;
using tarvo_test::MergeSession;
using tarvo_test::Measurement;
using tarvo_test::ScratchDir;

bool have_python_references() {
  return std::system("/usr/bin/python3 -c 'import numpy, scipy, gemmi' 2>/dev/null") == 0;
}

// The standard output of a tool in tools/, run with `args`.
std::string tool_output(const std::string& tool, const std::string& args) {
  ScratchDir dir;
  const std::string path = std::string(TARVO_TEST_DATA) + "/../../tools/" + tool;
  const std::string out = (dir.path() / "out.txt").string();
  EXPECT_EQ(std::system(("/usr/bin/python3 '" + path + "' " + args + " > '" + out + "'").c_str()), 0) << args;
  return dir.read("out.txt");
}

// The records of dataset d: indices to intensity and sigma.
std::map<std::tuple<int, int, int>, std::pair<float, float>> records_of(const Session& s, int d) {
  std::map<std::tuple<int, int, int>, std::pair<float, float>> out;
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
    if (s.store.NDS[i] == d) out[{s.store.H[i], s.store.K[i], s.store.L[i]}] = {s.store.F[i], s.store.S[i]};
  }
  return out;
}

// Five runs of the simplex search from zero reach the least target that
// scipy's Nelder-Mead finds from several starts, within 1 %.
TEST(AnisotropicFit, SimplexReachesScipysMinimum) {
  if (!have_python_references()) GTEST_SKIP() << "numpy, scipy or gemmi is not installed";
  double worst = 0;
  for (int form = 1; form <= 6; ++form) {
    for (char letter : {'H', 'S'}) {
      SCOPED_TRACE(testing::Message() << "form " << form << ' ' << letter);
      std::istringstream in(tool_output("anisotropic_fit_reference.py", std::to_string(form) + " " + letter + " " +
                                                                           std::to_string(form * 7 + letter)));
      std::vector<std::int32_t> h{0}, k{0}, l{0};
      std::vector<float> a{0}, y{0};
      double best = 0;
      for (std::string tag; in >> tag;) {
        if (tag == "best") {
          in >> best;
          continue;
        }
        int hh, kk, ll;
        double aa, yy;
        in >> hh >> kk >> ll >> aa >> yy;
        h.push_back(hh);
        k.push_back(kk);
        l.push_back(ll);
        a.push_back(static_cast<float>(aa));
        y.push_back(static_cast<float>(yy));
      }
      const FitData data{h.data(), k.data(), l.data(), a.data(), y.data(), 1, static_cast<std::int64_t>(h.size()) - 1};
      std::array<float, 7> p{};
      const int v = form_parameters(form) + 1;
      for (int run = 0; run < 5; ++run) simlop(form, v, p, data, letter);
      const float value = p[static_cast<std::size_t>(v - 1)];
      EXPECT_FLOAT_EQ(value, funval(form, p.data(), data, letter));
      EXPECT_LE(value, best * 1.01) << "scipy " << best;
      worst = std::max(worst, value / best - 1);
    }
  }
  std::cout << "worst excess over scipy's minimum: " << 100 * worst << " %\n";
}

// The cone of reflections within about 25 degrees of each reciprocal axis:
// the mean of I/eps over the mean of its resolution shell, for a*, b* and
// c*; eps[j] belongs to the j-th record of dataset d.
std::array<double, 3> axis_means(const Session& s, int d, const std::vector<int>& eps) {
  const auto& X = s.run.X;
  const double g[3][3] = {{X[0], X[5] / 2, X[4] / 2}, {X[5] / 2, X[1], X[3] / 2}, {X[4] / 2, X[3] / 2, X[2]}};
  struct Row { double q, i; std::array<double, 3> cosine; };
  std::vector<Row> rows;
  double q_max = 0;
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
    if (s.store.NDS[i] != d) continue;
    const double v[3] = {static_cast<double>(s.store.H[i]), static_cast<double>(s.store.K[i]), static_cast<double>(s.store.L[i])};
    Row r{0, s.store.F[i] / eps[rows.size()], {}};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) r.q += v[a] * g[a][b] * v[b];
    for (int axis = 0; axis < 3; ++axis) {
      double dot = 0;
      for (int b = 0; b < 3; ++b) dot += g[axis][b] * v[b];
      r.cosine[static_cast<std::size_t>(axis)] = std::fabs(dot) / std::sqrt(r.q * g[axis][axis]);
    }
    q_max = std::max(q_max, r.q);
    rows.push_back(r);
  }
  constexpr int kShells = 6;
  std::array<double, kShells> sum{}, count{};
  auto shell = [&](double q) { return std::min(kShells - 1, static_cast<int>(kShells * q / q_max)); };
  for (const Row& r : rows) {
    sum[static_cast<std::size_t>(shell(r.q))] += r.i;
    count[static_cast<std::size_t>(shell(r.q))] += 1;
  }
  std::array<double, 3> mean{}, n{};
  for (const Row& r : rows) {
    const auto sh = static_cast<std::size_t>(shell(r.q));
    for (std::size_t axis = 0; axis < 3; ++axis) {
      if (r.cosine[axis] < 0.9) continue;
      mean[axis] += r.i / (sum[sh] / count[sh]);
      n[axis] += 1;
    }
  }
  for (std::size_t axis = 0; axis < 3; ++axis) mean[axis] /= std::max(1.0, n[axis]);
  return mean;
}

double spread(const std::array<double, 3>& m) {
  return *std::max_element(m.begin(), m.end()) / *std::min_element(m.begin(), m.end()) - 1;
}

// The six printed coefficients of " exp(...)".
std::array<double, 6> printed_coefficients(const std::string& out) {
  const std::size_t at = out.find(" exp(");
  EXPECT_NE(at, std::string::npos) << out;
  std::array<double, 6> c{};
  if (at == std::string::npos) return c;
  std::string line = out.substr(at + 5, out.find('\r', at) - at - 5);
  std::size_t p = 0;
  for (int i = 0; i < 6; ++i) {
    double sign = 1;
    if (i > 0) {
      sign = line[p] == '-' ? -1 : 1;
      ++p;
    }
    c[static_cast<std::size_t>(i)] = sign * std::stod(line.substr(p, 8));
    p = line.find_first_of("+-", p + 8);
    if (p == std::string::npos) break;
  }
  return c;
}

// Data of each Laue class with an anisotropic fall-off of that class: after
// H the mean normalised intensities along a*, b* and c* agree within 5 %
// (before, they differ by far more); the printed coefficients keep the
// class's equalities exactly. Isotropic data give coefficients near zero.
TEST(AnisotropicScaling, ExponentialModelRemovesAKnownAnisotropy) {
  if (!have_python_references()) GTEST_SKIP() << "numpy, scipy or gemmi is not installed";
  struct Case {
    const char* gemmi_symbol;
    const char* symbol;
    char lattice;
    Cell cell;
    const char* coefficients;  // c11 c22 c33 c23 c13 c12
    double spread_before;
  };
  const Case cases[] = {
      {"P -1", "P-1", 'P', {9, 10, 11, 80, 100, 95}, "0.004 0.001 0.002 0.0005 0.0008 -0.0005", 0.08},
      {"P 1 2/m 1", "P2/m", 'P', {9, 10, 11, 90, 105, 90}, "0.004 0.001 0.0025 0 0.0008 0", 0.08},
      {"P m m m", "Pmmm", 'P', {9, 10, 11, 90, 90, 90}, "0.005 0.0012 0.0025 0 0 0", 0.08},
      {"P 4/m", "P4/m", 'P', {10, 10, 12, 90, 90, 90}, "0.001 0.001 0.003 0 0 0", 0.08},
      {"P -3", "P-3", 'P', {10, 10, 12, 90, 90, 120}, "0.0008 0.0008 0.004 0 0 0.0008", 0.08},
      {"P 6/m", "P6/m", 'P', {10, 10, 12, 90, 90, 120}, "0.006 0.006 0.0005 0 0 0.006", 0.08},
      {"R -3:R", "R-3", 'R', {9, 9, 9, 75, 75, 75}, "0.004 0.004 0.004 0.002 0.002 0.002", 0.0},
      {"P m m m", "Pmmm", 'P', {9, 10, 11, 90, 90, 90}, "0 0 0 0 0 0", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.symbol << ' ' << c.coefficients);
    std::string args = std::string("'") + c.gemmi_symbol + "'";
    for (float x : c.cell) args += " " + std::to_string(x);
    args += std::string(" ") + c.coefficients + " 5";
    std::vector<Measurement> data;
    std::vector<int> eps;
    std::istringstream in(tool_output("anisotropic_data.py", args));
    for (Measurement r; in >> r.h >> r.k >> r.l >> r.f >> r.sigma;) {
      data.push_back(r);
      eps.push_back(0);
      in >> eps.back();
    }
    MergeSession m("H\n\n", 40000);
    m.set_cell(c.cell);
    m.set_space_group(c.symbol, c.lattice);
    m.add_dataset(data, "aniso");
    const std::array<double, 3> before = axis_means(m.s, 1, eps);
    if (c.spread_before > 0) {
      EXPECT_GT(spread(before), c.spread_before);
    }
    scanis(m.s, 'U', kMergeAll);
    ASSERT_EQ(m.s.laue.dataset_count, 2);
    EXPECT_EQ(dataset_label(m.s, 2), "Anis [H]");
    EXPECT_EQ(m.s.symm.reflection_count, static_cast<std::int32_t>(2 * data.size()));
    const std::array<double, 3> after = axis_means(m.s, 2, eps);
    EXPECT_LT(spread(after), 0.05) << before[0] << ' ' << before[1] << ' ' << before[2] << " -> " << after[0] << ' '
                                   << after[1] << ' ' << after[2];
    const std::string out = m.out();
    const std::array<double, 6> p = printed_coefficients(out);
    const std::string symbol = c.symbol;
    if (symbol == "P2/m") {
      EXPECT_TRUE(p[3] == 0 && p[5] == 0);
    }
    if (symbol == "Pmmm") {
      EXPECT_TRUE(p[3] == 0 && p[4] == 0 && p[5] == 0);
    }
    if (symbol == "P4/m") {
      EXPECT_TRUE(p[0] == p[1] && p[3] == 0 && p[4] == 0 && p[5] == 0);
    }
    if (symbol == "P-3" || symbol == "P6/m") {
      EXPECT_TRUE(p[0] == p[1] && p[1] == p[5] && p[3] == 0 && p[4] == 0);
    }
    if (symbol == "R-3") {
      EXPECT_TRUE(p[0] == p[1] && p[1] == p[2] && p[3] == p[4] && p[4] == p[5]);
    }
    if (std::string(c.coefficients) == "0 0 0 0 0 0") {
      for (double x : p) EXPECT_LT(std::fabs(x), 0.001);
    }
    const std::string listing = m.listing();
    EXPECT_NE(listing.find("Intensities multiplied by anisotropic scaling term:\n exp("), std::string::npos) << listing;
  }
}

// The dialogue's edges and the runs that are refused: nothing is added.
TEST(AnisotropicScaling, RefusedRunsAddNoDataset) {
  struct Case {
    const char* answers;
    const char* symbol;
    std::vector<Measurement> data;
    const char* console_part;
  };
  std::vector<Measurement> graded;
  for (int h = 1; h <= 8; ++h)
    for (int k = 0; k <= 8; ++k)
      for (int l = 0; l <= 8; ++l) graded.push_back({h, k, l, 1000.0f * std::exp(-0.03f * h * h) + 10, 5.0f});
  std::vector<Measurement> overflow = graded;
  overflow.push_back({400, 0, 0, 100.0f, 0.0f});  // no weight in the fit, far out for the factor
  const Case cases[] = {
      {"e\n\n", "Pmmm", graded, " Enter <CR> to continue"},
      {"Q\nX\nE\n\n", "Pmmm", graded, " exit (E) [H]: "},
      {"H\n\n", "Fm-3m", graded, "Cubic crystals cannot be anisotropically scaled"},
      {"S\n\n", "Pm-3", graded, "Cubic crystals cannot be anisotropically scaled"},
      {"H\n\n", "Pmmm", {{1, 2, 3, 100, 0}, {2, 2, 2, 50, -1}}, " ** No reflections in the current dataset to scale **"},
      {"H\n\n", "Pmmm", overflow, " ** Scaling model gives a zero, negative or infinite factor - no dataset added **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.symbol << ' ' << c.answers);
    MergeSession m(c.answers, 4000);
    m.set_cell({10, 10, 10, 90, 90, 90});
    m.set_space_group(c.symbol);
    m.add_dataset(c.data, "data");
    const std::int32_t stored = m.s.symm.reflection_count;
    scanis(m.s, 'U', kMergeAll);
    EXPECT_EQ(m.s.laue.dataset_count, 1);
    EXPECT_EQ(m.s.symm.reflection_count, stored);
    EXPECT_NE(m.out().find(c.console_part), std::string::npos) << m.out();
  }
}

// Local scaling of a P1 dataset that carries a smooth scale field of 30 %
// rms: the radius, every reflection's neighbour count and their printed
// average as scipy's cKDTree gives them on the same list and radius; after
// the scaling the field is down to below 5 % rms.
TEST(LocalScaling, NeighboursAndFieldAgainstKdTree) {
  if (!have_python_references()) GTEST_SKIP() << "numpy, scipy or gemmi is not installed";
  std::istringstream in(tool_output("local_scaling_reference.py", "300 3"));
  Cell cell{};
  std::vector<Measurement> data;
  std::vector<double> truth;
  std::vector<std::int64_t> counts;
  double radius = 0, average = 0;
  for (std::string tag; in >> tag;) {
    if (tag == "cell") {
      for (float& x : cell) in >> x;
    } else if (tag == "r") {
      Measurement r;
      double t;
      in >> r.h >> r.k >> r.l >> r.f >> r.sigma >> t;
      data.push_back(r);
      truth.push_back(t);
    } else if (tag == "radius") {
      in >> radius;
    } else if (tag == "count") {
      std::int64_t n;
      in >> n;
      counts.push_back(n);
    } else if (tag == "average") {
      in >> average;
    }
  }
  ASSERT_EQ(counts.size(), data.size());
  MergeSession m("M\n300\n\n", 200000);
  m.set_cell(cell);
  m.set_space_group("P1");
  m.add_dataset(data, "field");
  // The analysis itself, for the counts of every reflection.
  TriclinicList list = triclinic_list(m.s.store, m.s.symm.reflection_count, valid_current_dataset(m.s),
                                      crystal_frame(m.s), kMergeAll, true);
  ASSERT_EQ(list.count, static_cast<std::int32_t>(2 * data.size()));
  const LocalRadius r = local_scaling_radius(cell, 300);
  EXPECT_FLOAT_EQ(r.radius, static_cast<float>(radius));
  std::vector<std::int64_t> found;
  const LocalScaleResult result = store_local_scale(m.s, list, r, &found);
  ASSERT_EQ(result.outcome, AnisOutcome::done);
  ASSERT_EQ(found.size(), counts.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) differ += found[i] != counts[i];
  EXPECT_EQ(differ, 0u);
  EXPECT_NEAR(result.average(), average, 0.05);

  // Scaled over the true intensities, for the reflections whose sphere lies
  // inside the data: the field is gone but for a constant.
  double d_star_max = 0;
  std::vector<double> d_star;
  for (const Measurement& x : data) {
    d_star.push_back(std::sqrt(inverse_d_squared(m.s.run.X, x.h, x.k, x.l)));
    d_star_max = std::max(d_star_max, d_star.back());
  }
  auto rms = [&](int d, bool interior) {
    std::vector<double> ratio;
    std::size_t j = 0;
    for (std::int32_t i = 1; i <= m.s.symm.reflection_count; ++i) {
      if (m.s.store.NDS[i] != d) continue;
      if (!interior || d_star[j] <= d_star_max - radius) ratio.push_back(m.s.store.F[i] / truth[j]);
      ++j;
    }
    double mean = 0, sq = 0;
    for (double x : ratio) mean += x;
    mean /= static_cast<double>(ratio.size());
    for (double x : ratio) sq += (x / mean - 1) * (x / mean - 1);
    return std::sqrt(sq / static_cast<double>(ratio.size()));
  };
  EXPECT_NEAR(rms(1, false), 0.3, 0.005);
  EXPECT_LT(rms(2, true), 0.05);

  // And through the dialogue: the two result lines.
  m.s.laue.dataset_current = 1;
  scanis(m.s, 'U', kMergeAll);
  EXPECT_EQ(dataset_label(m.s, 3), "Anis [M]");
  const std::string out = m.out();
  EXPECT_NE(out.find(" Local scaling performed with radius of" + fmt_f(radius, 7, 4) + " reciprocal Angstroms"), std::string::npos) << out;
  const std::string listing = m.listing();
  EXPECT_NE(listing.find(fmt_f(average, 8, 1) + "  Neighbors used on average for local scaling\n\n---"),
            std::string::npos)
      << listing;
}

// Local scaling keeps its list of entries and its table of cells (one k and
// l each) to itself: it is refused as a full store only when the new
// dataset, one record for each record of the scaled dataset, finds no room
// after the stored ones. One P1 reflection (0 1 2) and its Friedel mate make
// 2 entries spanning l = -2..2 and k = -1..1, 15 cells; one of Pmmm (1 2 3)
// makes the 8 entries (+-1 +-2 +-3). So n stored records need a capacity of
// 2n, whatever the list and the table.
TEST(LocalScaling, RefusedOnlyWhenTheNewDatasetDoesNotFit) {
  struct Case {
    const char* symbol;
    std::vector<Measurement> data;
    int capacity;
    bool added;
  };
  const std::vector<Measurement> one{{0, 1, 2, 100, 5}}, two{{0, 1, 2, 100, 5}, {1, 1, 1, 50, 5}};
  const Case cases[] = {
      {"P1", one, 15, true},    {"P1", one, 14, true},  // a table of 15 cells in a store of 14
      {"P1", one, 2, true},     {"P1", one, 1, false},
      {"Pmmm", {{1, 2, 3, 100, 5}}, 2, true},           // 8 entries in a store of 2
      {"P1", two, 4, true},     {"P1", two, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.symbol << ' ' << c.data.size() << " records, capacity " << c.capacity);
    MergeSession m("M\n\n\n\n", c.capacity);
    m.set_cell({10, 10, 10, 90, 90, 90});
    m.set_space_group(c.symbol);
    m.add_dataset(c.data, "one");
    scanis(m.s, 'U', kMergeAll);
    const std::string out = m.out();
    EXPECT_EQ(m.s.laue.dataset_count, c.added ? 2 : 1);
    EXPECT_EQ(out.find(" Not enough working space to store reflection data.  Delete or merge stored") !=
                  std::string::npos,
              !c.added)
        << out;
    EXPECT_EQ(out.find("Neighbors used on average") != std::string::npos, c.added) << out;
    if (c.added) {
      EXPECT_EQ(records_of(m.s, 2).size(), c.data.size());
    }
    // The radius is said in any case, before a full store is.
    const std::size_t radius = out.find(" Local scaling performed with radius of");
    ASSERT_NE(radius, std::string::npos) << out;
    EXPECT_LT(radius, out.find("Not enough working space"));
    // The listing too names the radius, and then the full store or the
    // neighbours used.
    const std::string listing = m.listing();
    const std::size_t listed = listing.find(" Local scaling performed with radius of");
    ASSERT_NE(listed, std::string::npos) << listing;
    const std::size_t full = listing.find(" Not enough working space to store reflection data - no dataset added");
    EXPECT_EQ(full != std::string::npos, !c.added) << listing;
    if (!c.added) {
      EXPECT_GT(full, listed);
    }
    EXPECT_EQ(listing.find("Neighbors used on average") != std::string::npos, c.added) << listing;
  }
}

// A few far-out indices would stretch the table of cells over
// (2 * 3000 + 1)^2, some 36 million cells, for 4 entries: refused, with the
// index ranges that make it so large (the reflections with their Friedel
// mates), nothing added, no claim that scaling was done, and the dialogue
// goes on.
TEST(LocalScaling, FarOutIndicesAreRefusedWithTheirRanges) {
  struct Case { std::vector<Measurement> data; const char* said; };
  const Case cases[] = {
      {{{0, 1, 2, 100, 5}, {0, 3000, 3000, 50, 5}},
       " ** Indices too far out for local scaling: k from -3000 to 3000 and l from -3000 to 3000 - no dataset added **"},
      // 1401 x 6001 cells, still beyond the table's 2^22
      {{{0, 1, 2, 100, 5}, {0, 700, 0, 50, 5}, {0, 0, 3000, 50, 5}},
       " ** Indices too far out for local scaling: k from -700 to 700 and l from -3000 to 3000 - no dataset added **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    MergeSession m("M\n\n\n\n", 1000);
    m.set_cell({10, 10, 10, 90, 90, 90});
    m.set_space_group("P1");
    m.add_dataset(c.data, "far");
    scanis(m.s, 'U', kMergeAll);
    const std::string out = m.out();
    EXPECT_EQ(m.s.laue.dataset_count, 1);
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(out.find("Not enough memory"), std::string::npos) << out;
    EXPECT_EQ(out.find("Local scaling performed"), std::string::npos) << out;
    EXPECT_EQ(out.find("Not enough working space"), std::string::npos) << out;
    EXPECT_EQ(out.find("Neighbors used on average"), std::string::npos) << out;
    EXPECT_EQ(m.listing().find("Local scaling performed"), std::string::npos);
  }
}

// The radius search ends for every target an answer can hold and for a cell
// that cannot reach it; the box product never overflows.
TEST(LocalScaling, RadiusSearchAlwaysEnds) {
  struct Case { Cell cell; std::int64_t target; float at_least; };
  const Case cases[] = {
      {{10, 10, 10, 90, 90, 90}, 1, 0.05f},             // 3 x 3 x 3 >= 4 at r = 0.05
      {{10, 10, 10, 90, 90, 90}, 1000, 0.75f},          // 16^3 = 4096 >= 4000
      {{0, 0, 0, 90, 90, 90}, 1000, 0.0f},              // never reached: ends where the steps stop
      {{10, 10, 10, 90, 90, 90}, 2147483647, 30.0f},    // 4T beyond 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const LocalRadius r = local_scaling_radius(c.cell, c.target);
    EXPECT_GE(r.radius, c.at_least);
    EXPECT_TRUE(std::isfinite(r.radius));
  }
  EXPECT_NEAR(local_scaling_radius({10, 10, 10, 90, 90, 90}, 1).radius, 0.05f, 1e-4f);
  EXPECT_NEAR(local_scaling_radius({10, 10, 10, 90, 90, 90}, 1000).radius, 0.75f, 1e-4f);
}

// The expansion to the triclinic set against gemmi's operators and epsilon
// factors, for a table of groups (random merged data) and for the real ylid
// data (merged first).
TEST(TriclinicExpansion, RecordsAndSigmasAgainstGemmi) {
  if (!have_python_references()) GTEST_SKIP() << "numpy, scipy or gemmi is not installed";
  struct Case {
    const char* gemmi_symbol;
    const char* symbol;
    char lattice;
    Cell cell;
    const char* file;  // a real reflection file, or none
  };
  const Case cases[] = {
      {"P -1", "P-1", 'P', {9, 10, 11, 80, 100, 95}, nullptr},
      {"P 1 2/c 1", "P2/c", 'P', {9, 10, 11, 90, 105, 90}, nullptr},
      {"P 21 21 21", "P2(1)2(1)2(1)", 'P', {9, 10, 11, 90, 90, 90}, nullptr},
      {"P 4/m", "P4/m", 'P', {10, 10, 12, 90, 90, 90}, nullptr},
      {"P -3", "P-3", 'P', {10, 10, 12, 90, 90, 120}, nullptr},
      {"R -3:H", "R-3", 'O', {10, 10, 12, 90, 90, 120}, nullptr},
      {"R -3:R", "R-3", 'R', {9, 9, 9, 75, 75, 75}, nullptr},
      {"P 63/m", "P6(3)/m", 'P', {10, 10, 12, 90, 90, 120}, nullptr},
      {"F m -3 m", "Fm-3m", 'F', {12, 12, 12, 90, 90, 90}, nullptr},
      {"P 21 21 21", "P2(1)2(1)2(1)", 'P', {5.9541f, 9.0263f, 18.3688f, 90, 90, 90}, "real/ylid/ylid.hkl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gemmi_symbol);
    const std::string args = c.file == nullptr
                                 ? std::string("group '") + c.gemmi_symbol + "' 4"
                                 : std::string("file '") + TARVO_TEST_DATA + "/" + c.file + "' '" + c.gemmi_symbol + "'";
    std::istringstream in(tool_output("triclinic_expansion_reference.py", args));
    std::vector<Measurement> input;
    std::map<std::tuple<int, int, int>, std::pair<double, double>> expected;
    for (std::string tag; in >> tag;) {
      int h, k, l;
      double f, s;
      in >> h >> k >> l >> f >> s;
      if (tag == "in") input.push_back({h, k, l, static_cast<float>(f), static_cast<float>(s)});
      else expected[{h, k, l}] = {f, s};
    }
    MergeSession m("", 100000);
    m.set_cell(c.cell);
    m.set_space_group(c.symbol, c.lattice);
    m.add_dataset(input, "data");
    scanis(m.s, 'Z', space_group_centrosymmetric(m.s) ? kMergeAll : kMergeSymmetry);
    ASSERT_EQ(m.s.laue.dataset_count, 2);
    EXPECT_EQ(m.s.laue.dataset_current, 2);
    EXPECT_EQ(dataset_label(m.s, 2), "Expanded to triclinic");
    const auto got = records_of(m.s, 2);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(m.s.symm.reflection_count - static_cast<std::int32_t>(input.size()), static_cast<std::int32_t>(expected.size()));
    int wrong = 0;
    for (const auto& [hkl, fs] : expected) {
      const auto it = got.find(hkl);
      if (it == got.end() || std::fabs(it->second.first - fs.first) > 1e-4 * std::max(1.0, std::fabs(fs.first)) ||
          std::fabs(it->second.second - fs.second) > 1e-4 * std::max(1.0, fs.second)) {
        if (++wrong <= 3) {
          ADD_FAILURE() << std::get<0>(hkl) << ' ' << std::get<1>(hkl) << ' ' << std::get<2>(hkl) << " expected "
                        << fs.first << ' ' << fs.second;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(m.out().empty()) << m.out();
    EXPECT_EQ(m.listing().find("---"), std::string::npos);
  }
}

// On a current cell that is not the original one the records are written on
// the original cell: here the current cell doubles c, so the written l are
// halved back. An empty current dataset gives an empty expanded dataset.
TEST(TriclinicExpansion, OriginalCellAndEmptyDataset) {
  MergeSession m("", 1000);
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.set_space_group("P-1");
  m.s.laue.cell_transform = {1, 0, 0, 0, 1, 0, 0, 0, 2};
  m.s.sabs.index_matrix = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 0.5f}}};
  m.add_dataset({{1, 2, 3, 100, 4}}, "one");
  m.add_dataset({}, "empty");
  m.s.laue.dataset_current = 1;
  scanis(m.s, 'Z', kMergeAll);
  const auto got = records_of(m.s, 3);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got.count({1, 2, 3}) == 1 && got.count({-1, -2, -3}) == 1);
  EXPECT_FLOAT_EQ(got.at({1, 2, 3}).first, 100.0f);
  EXPECT_FLOAT_EQ(got.at({1, 2, 3}).second, 4.0f);
  m.s.laue.dataset_current = 2;
  scanis(m.s, 'Z', kMergeAll);
  EXPECT_EQ(m.s.laue.dataset_count, 4);
  EXPECT_EQ(dataset_label(m.s, 4), "Expanded to triclinic");
  EXPECT_TRUE(records_of(m.s, 4).empty());
}

}  // namespace
