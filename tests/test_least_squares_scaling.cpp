#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/format.hpp"
#include "core/merging_engine.hpp"
#include "scaling/least_squares_scaling.hpp"
#include "scaling/least_squares_scaling_menu.hpp"
#include "test_merging_support.hpp"

namespace {

using namespace tarvo;
using tarvo_test::MergeSession;
using tarvo_test::Measurement;
using tarvo_test::ScratchDir;

bool have_scipy() { return std::system("/usr/bin/python3 -c 'import numpy, scipy' 2>/dev/null") == 0; }

// What tools/lscale_reference.py writes for one case.
struct Reference {
  Cell cell{};
  std::vector<std::vector<Measurement>> datasets;
  std::vector<double> true_k, true_b, fit_k, fit_b, final_r;
  long averaged = 0;
  double rint = 0, rsigma = 0;
  long outliers = 0;
};

Reference reference_case(const std::string& args) {
  ScratchDir dir;
  const std::string tool = std::string(TARVO_TEST_DATA) + "/../../tools/lscale_reference.py";
  const std::string out = (dir.path() / "case.txt").string();
  EXPECT_EQ(std::system(("/usr/bin/python3 '" + tool + "' " + args + " > '" + out + "'").c_str()), 0);
  Reference r;
  std::istringstream in(dir.read("case.txt"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::string tag;
    w >> tag;
    if (tag == "cell") {
      for (float& x : r.cell) w >> x;
    } else if (tag == "r") {
      std::size_t p;
      Measurement m;
      w >> p >> m.h >> m.k >> m.l >> m.f >> m.sigma;
      if (r.datasets.size() < p) r.datasets.resize(p);
      r.datasets[p - 1].push_back(m);
    } else if (tag == "true" || tag == "fit") {
      int p;
      double k, b;
      w >> p >> k >> b;
      (tag == "true" ? r.true_k : r.fit_k).push_back(k);
      (tag == "true" ? r.true_b : r.fit_b).push_back(b);
    } else if (tag == "final") {
      int p;
      double v;
      w >> p >> v;
      r.final_r.push_back(v);
    } else if (tag == "total") {
      w >> r.averaged >> r.rint >> r.rsigma >> r.outliers;
    }
  }
  return r;
}

// The per-dataset lines of the listing's table: R(int), K and (model I) B.
struct TableLine {
  double r, k, b;
  int dataset;
};
std::vector<TableLine> table_lines(const std::string& listing, bool isotropic) {
  std::vector<TableLine> out;
  const auto lines = tarvo_test::lines_of(listing);
  bool in_table = false;
  for (const std::string& line : lines) {
    if (line.rfind("  R(int)      K", 0) == 0) {
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    if (line.empty()) {
      if (!out.empty()) break;
      continue;
    }
    const auto v = tarvo_test::fields(line, isotropic ? std::vector<int>{8, 9, 9} : std::vector<int>{8, 9});
    const std::size_t hash = line.find('#');
    out.push_back({v[0], v[1], isotropic ? v[2] : 0.0, std::stoi(line.substr(hash + 1, 2))});
  }
  return out;
}

// The same measurements with intensities and sigmas multiplied by `by`.
std::vector<Measurement> scaled(const std::vector<Measurement>& base, float by) {
  std::vector<Measurement> v = base;
  for (Measurement& x : v) {
    x.f *= by;
    x.sigma *= by;
  }
  return v;
}

// Synthetic datasets scaled through the whole dialogue: the noise-free ones
// must give back the factors put on them, the noisy ones what scipy's
// least_squares finds on the same target; R(int), R(sigma), the per-dataset
// R and the merged count as the reference script works them out.
TEST(LeastSquaresScaling, SyntheticDatasetsAgainstScipy) {
  if (!have_scipy()) GTEST_SKIP() << "numpy or scipy is not installed";
  struct Case { char model; int n; char grouping; char output; int noise; };
  const Case cases[] = {
      {'L', 2, 'C', 'M', 0}, {'I', 2, 'C', 'M', 0}, {'I', 3, 'Y', 'M', 0}, {'L', 5, 'N', 'M', 0},
      {'I', 5, 'N', 'M', 0}, {'I', 2, 'N', 'U', 0}, {'L', 3, 'C', 'U', 1}, {'I', 3, 'Y', 'M', 1},
      {'I', 5, 'N', 'M', 1}, {'L', 2, 'Y', 'M', 1}, {'I', 5, 'C', 'U', 1}, {'L', 5, 'Y', 'U', 1},
  };
  int seed = 11;
  for (const Case& c : cases) {
    const std::string args = std::string(1, c.model) + " " + std::to_string(c.n) + " " + c.grouping + " " + c.output +
                             " " + std::to_string(c.noise) + " " + std::to_string(++seed);
    SCOPED_TRACE(args);
    const Reference ref = reference_case(args);
    ASSERT_EQ(ref.datasets.size(), static_cast<std::size_t>(c.n));
    std::string answers = std::string(1, c.model) + "\n1\n";
    for (int p = 2; p <= c.n; ++p) answers += std::to_string(p) + "\n";
    answers += "\n" + std::string(1, c.output) + "\n";
    if (c.output == 'M' && c.grouping != 'C') answers += std::string(1, c.grouping) + "\n";
    answers += "\n";
    MergeSession m(answers, 60000);
    m.set_cell(ref.cell);
    m.set_space_group(c.grouping == 'C' ? "P-1" : "P1");
    std::int64_t stored = 0;
    for (int p = 0; p < c.n; ++p) {
      m.add_dataset(ref.datasets[static_cast<std::size_t>(p)], "set " + std::to_string(p + 1));
      stored += static_cast<std::int64_t>(ref.datasets[static_cast<std::size_t>(p)].size());
    }
    lscale(m.s);
    const std::string listing = m.listing();
    const auto table = table_lines(listing, c.model == 'I');
    ASSERT_EQ(table.size(), static_cast<std::size_t>(c.n)) << listing;
    for (int p = 0; p < c.n; ++p) {
      SCOPED_TRACE(p + 1);
      const TableLine& t = table[static_cast<std::size_t>(p)];
      EXPECT_EQ(t.dataset, p + 1);
      const auto i = static_cast<std::size_t>(p);
      if (c.noise == 0) {
        EXPECT_NEAR(t.k, ref.true_k[i], 0.001);
        EXPECT_NEAR(t.b, ref.true_b[i], 0.01);
      } else {
        EXPECT_NEAR(t.k, ref.fit_k[i], 0.0006);
        EXPECT_NEAR(t.b, ref.fit_b[i], 0.005);
      }
      EXPECT_NEAR(t.r, ref.final_r[i], 0.0015);
    }
    const std::string summary = fmt_i(ref.averaged, 8) + " Averaged reflections,  R(int) = ";
    const std::size_t at = listing.find(summary);
    ASSERT_NE(at, std::string::npos) << listing;
    const std::string rest = listing.substr(at + summary.size());
    EXPECT_NEAR(std::stod(rest.substr(0, 8)), ref.rint, 0.0006);
    EXPECT_NEAR(std::stod(rest.substr(rest.find("R(sigma) = ") + 11, 8)), ref.rsigma, 0.0003);
    if (ref.outliers > 0) {
      const std::size_t o = listing.find(" Outliers downweighted");
      ASSERT_NE(o, std::string::npos);
      EXPECT_NEAR(std::stol(listing.substr(o - 8, 8)), ref.outliers, std::max(2.0, 0.02 * ref.outliers));
    }
    const std::string label = std::string("Scaled [") + c.model + "]";
    if (c.output == 'M') {
      EXPECT_EQ(m.s.laue.dataset_count, c.n + 1);
      EXPECT_EQ(m.s.laue.dataset_current, c.n + 1);
      EXPECT_EQ(m.s.symm.reflection_count, stored + ref.averaged);
    } else {
      EXPECT_EQ(m.s.laue.dataset_count, 1);
      EXPECT_EQ(m.s.laue.dataset_current, 1);
      EXPECT_EQ(m.s.symm.reflection_count, stored);
    }
    EXPECT_EQ(dataset_label(m.s, m.s.laue.dataset_current), label);
  }
}

// Dataset 2 measured at one resolution only cannot fix B: it gets K alone,
// with no shift run away on a determinant at its floor. The reference keeps
// K = 1 and B = 0 exactly, not its last shift.
TEST(LeastSquaresScaling, OneResolutionGetsScaleOnlyAndReferenceStaysFixed) {
  MergeSession m("", 4000);
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.set_space_group("P1");
  // The 24 signed permutations of (1, 2, 3) with l > 0 ... all at 1/d^2 = 0.14.
  std::vector<Measurement> reference, one_shell;
  const int perm[6][3] = {{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}};
  for (const auto& p : perm) {
    for (int sh : {-1, 1}) {
      for (int sk : {-1, 1}) {
        const float f = 100.0f + 10.0f * static_cast<float>(p[0] + 2 * sh + 3 * sk);
        reference.push_back({sh * p[0], sk * p[1], p[2], f, 1.0f});
        one_shell.push_back({sh * p[0], sk * p[1], p[2], f / 2.0f, 0.5f});
      }
    }
  }
  for (int h = 1; h <= 8; ++h) reference.push_back({h, 0, 4, 50.0f * h, 2.0f});
  m.add_dataset(reference, "reference");
  m.add_dataset(one_shell, "one shell");
  // A third dataset, 0.8 exp(-1.5 (sin theta/lambda)^2) times the reference,
  // makes the reference's own shift non-zero in the cycles.
  std::vector<Measurement> third;
  for (const Measurement& r : reference) {
    const double stl2 = (r.h * r.h + r.k * r.k + r.l * r.l) / 400.0;
    third.push_back({r.h, r.k, r.l, static_cast<float>(r.f * 0.8 * std::exp(-1.5 * stl2)), 1.0f});
  }
  m.add_dataset(third, "third");
  LscaleRequest rq;
  rq.model = 'I';
  rq.datasets = {1, 2, 3};
  const LscaleResult r = store_lscale(m.s, rq);
  ASSERT_EQ(r.outcome, LscaleOutcome::scaled);
  EXPECT_EQ(r.K[0], 1.0);
  EXPECT_EQ(r.B[0], 0.0);
  EXPECT_NEAR(r.K[1], 2.0, 2e-4);
  EXPECT_EQ(r.B[1], 0.0);
  EXPECT_NEAR(r.K[2], 1.25, 2e-4);
  EXPECT_NEAR(r.B[2], 1.5, 0.01);
}

// Reflections of datasets 2 and 4 take the reference's number 3, the numbers
// close up to 1..3 (old 1, 3 and 5), and the old dataset 3, now 2, is
// current and labelled. Its intensities are those of dataset 4 times K.
TEST(LeastSquaresScaling, UnmergedOutputRenumbersOntoTheReference) {
  for (char model : {'I', 'L'}) {
    SCOPED_TRACE(model);
    MergeSession m(std::string(1, model) + "\n3\n2\n4\n\nU\n\n", 1000);
    m.set_cell({8, 9, 10, 90, 90, 90});
    m.set_space_group("P-1");
    std::vector<Measurement> base;
    for (int h = 0; h <= 3; ++h)
      for (int k = 0; k <= 3; ++k) base.push_back({h, k, 1, 100.0f + 7.0f * h + 3.0f * k, 2.0f});
    m.add_dataset(base, "one");
    m.add_dataset(scaled(base, 0.5f), "two");
    m.add_dataset(base, "three");
    m.add_dataset(scaled(base, 4.0f), "four");
    m.add_dataset({{1, 1, 1, 9, 1}}, "five");
    lscale(m.s);
    EXPECT_EQ(m.s.laue.dataset_count, 3);
    EXPECT_EQ(m.s.laue.dataset_current, 2);
    EXPECT_EQ(dataset_label(m.s, 1), "one");
    EXPECT_EQ(dataset_label(m.s, 2), std::string("Scaled [") + model + "]");
    EXPECT_EQ(dataset_label(m.s, 3), "five");
    const std::vector<int> sizes = [&] {
      std::vector<int> n(4, 0);
      for (std::int32_t i = 1; i <= m.s.symm.reflection_count; ++i) ++n[static_cast<std::size_t>(m.s.store.NDS[i])];
      return n;
    }();
    EXPECT_EQ(sizes[1], 16);
    EXPECT_EQ(sizes[2], 48);
    EXPECT_EQ(sizes[3], 1);
    // Record 49 was the first of dataset 4: 100 x 4, scaled back by K = 0.25.
    EXPECT_EQ(m.s.store.NDS[49], 2);
    EXPECT_NEAR(m.s.store.F[49], 100.0f, 0.01f);
    EXPECT_NEAR(m.s.store.S[49], 2.0f, 0.001f);
    EXPECT_NEAR(m.s.store.F[17], 100.0f, 0.01f);  // dataset 2, 100 x 0.5 times K = 2
    EXPECT_EQ(m.s.store.F[1], 100.0f);            // dataset 1 untouched
  }
}

// The table names each listed dataset by the label it had when it was
// listed, also in U mode, which renumbers and relabels them afterwards. A
// number listed twice has no reflections at its second place and shows
// K = 1 (B = 0) there, however far the reference's own shift moves in the
// cycles; the datasets with data keep the factors put on them (noise-free
// data, so K is the inverse of that factor and B is 0).
TEST(LeastSquaresScaling, TableLabelsAndNumbersListedTwice) {
  struct Row { int dataset; const char* label; double k; };
  struct Case { char model; char output; std::vector<int> list; std::vector<Row> rows; };
  const Case cases[] = {
      {'I', 'U', {3, 2, 4, 2}, {{3, "three", 1}, {2, "two", 2}, {4, "four", 0.25}, {2, "two", 1}}},
      {'L', 'U', {3, 4, 4}, {{3, "three", 1}, {4, "four", 0.25}, {4, "four", 1}}},
      {'I', 'M', {2, 1, 2}, {{2, "two", 1}, {1, "one", 0.5}, {2, "two", 1}}},
      {'L', 'M', {1, 2, 4, 2}, {{1, "one", 1}, {2, "two", 2}, {4, "four", 0.25}, {2, "two", 1}}},
  };
  for (const Case& c : cases) {
    std::string answers = std::string(1, c.model) + "\n";
    for (int d : c.list) answers += std::to_string(d) + "\n";
    answers += std::string("\n") + c.output + "\n\n";
    SCOPED_TRACE(answers);
    MergeSession m(answers, 1000);
    m.set_cell({8, 9, 10, 90, 90, 90});
    m.set_space_group("P-1");
    std::vector<Measurement> base;
    for (int h = 0; h <= 3; ++h)
      for (int k = 0; k <= 3; ++k)
        for (int l = 1; l <= 2; ++l) base.push_back({h, k, l, 100.0f + 7.0f * h + 3.0f * k + 5.0f * l, 2.0f});
    m.add_dataset(base, "one");
    m.add_dataset(scaled(base, 0.5f), "two");
    m.add_dataset(base, "three");
    m.add_dataset(scaled(base, 4.0f), "four");
    lscale(m.s);
    const std::string listing = m.listing();
    const auto table = table_lines(listing, c.model == 'I');
    ASSERT_EQ(table.size(), c.rows.size()) << listing;
    const auto lines = tarvo_test::lines_of(listing);
    for (std::size_t p = 0; p < c.rows.size(); ++p) {
      SCOPED_TRACE(p + 1);
      const Row& row = c.rows[p];
      EXPECT_EQ(table[p].dataset, row.dataset);
      EXPECT_NEAR(table[p].k, row.k, 0.00005);
      EXPECT_NEAR(table[p].b, 0.0, 0.00005);
      EXPECT_NEAR(table[p].r, 0.0, 0.0005);
      const std::string tail = "  #" + fmt_i(row.dataset, 2) + "  " + row.label;
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.size() >= tail.size() &&
                                                                 l.compare(l.size() - tail.size(), tail.size(), tail) == 0; }),
                std::count_if(c.rows.begin(), c.rows.end(), [&](const Row& r) { return r.dataset == row.dataset; }))
          << listing;
    }
    EXPECT_EQ(listing.find("Scaled ["), std::string::npos);
  }
}

// The dialogue's edges: E leaves no trace; the reference alone returns
// silently; an unstored number is asked again; exactly 5n strong reflections
// are too weak, 5n + 1 enough; a dataset listed twice keeps K = 1 and R 0.
TEST(LeastSquaresScaling, DialogueEdges) {
  auto pair_data = [](int count) {
    std::vector<Measurement> v;
    for (int h = 1; h <= count; ++h) v.push_back({h, 0, 1, 100.0f, 1.0f});
    return v;
  };
  struct Case {
    const char* answers;
    int strong_per_set;  // each of the two datasets
    const char* listing_part;
    const char* console_part;
    int datasets_after;
  };
  const Case cases[] = {
      {"E\n", 5, "", "", 2},
      {"I\n1\n\n", 5, "", "", 2},
      {"I\n1\n7\n0\n2\n\nM\n\n", 5, "DATASET SCALING", " ** Data too weak to scale **", 2},
      {"I\n1\n7\n0\n2\n\nM\n\n", 6, "   0.000   1.0000   0.0000  # 2  b", " Averaged reflections,", 3},
      {"L\n1\n2\n2\n\nM\n\n", 8, "   0.000   1.0000  # 2  b", " Averaged reflections,", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    MergeSession m(c.answers, 200);
    m.set_cell({10, 10, 10, 90, 90, 90});
    m.set_space_group("P-1");
    // 5 strong in each, plus a weak one that never counts.
    std::vector<Measurement> one = pair_data(c.strong_per_set);
    one.push_back({9, 9, 9, 1.0f, 1.0f});
    m.add_dataset(one, "a");
    m.add_dataset(pair_data(c.strong_per_set), "b");
    lscale(m.s);
    const std::string out = m.out();
    const std::string listing = m.listing();
    EXPECT_EQ(m.s.laue.dataset_count, c.datasets_after);
    if (std::string(c.listing_part).empty()) {
      EXPECT_EQ(listing.find("DATASET"), std::string::npos);
    } else {
      EXPECT_NE(listing.find(c.listing_part), std::string::npos) << listing;
    }
    EXPECT_NE(out.find(c.console_part), std::string::npos) << out;
  }
}

// With no room after the stored records the merged dataset is refused and
// the store is as it was.
TEST(LeastSquaresScaling, StoreFullLeavesTheStoreUnchanged) {
  MergeSession m("I\n1\n2\n\nM\n\n", 20);
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.set_space_group("P-1");
  std::vector<Measurement> v;
  for (int h = 1; h <= 10; ++h) v.push_back({h, 1, 1, 100.0f * h, 1.0f});
  m.add_dataset(v, "a");
  m.add_dataset(v, "b");
  lscale(m.s);
  EXPECT_EQ(m.s.laue.dataset_count, 2);
  EXPECT_EQ(m.s.symm.reflection_count, 20);
  EXPECT_NE(m.out().find(" ** Not enough space to store new  dataset **"), std::string::npos);
  const std::string listing = m.listing();
  EXPECT_NE(listing.find("DATASET SCALING"), std::string::npos);
  EXPECT_EQ(listing.find("Averaged"), std::string::npos);
}

}  // namespace

namespace {

// Measurements with a sigma of zero or less pass I >= 2 sigma even at I <= 0;
// they never reach the logarithm, so the scales stay finite and exact.
TEST(LeastSquaresScaling, NoLogarithmOfZeroOrNegativeIntensities) {
  MergeSession m("", 200);
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.set_space_group("P-1");
  std::vector<Measurement> a, b;
  for (int h = 1; h <= 12; ++h) {
    a.push_back({h, 1, 2, 100.0f + 10.0f * h, 2.0f});
    b.push_back({h, 1, 2, (100.0f + 10.0f * h) / 2.0f, 1.0f});
  }
  b.push_back({1, 1, 2, 0.0f, 0.0f});
  b.push_back({2, 1, 2, -5.0f, -3.0f});
  m.add_dataset(a, "a");
  m.add_dataset(b, "b");
  LscaleRequest rq;
  rq.model = 'L';
  rq.datasets = {1, 2};
  const LscaleResult r = store_lscale(m.s, rq);
  ASSERT_EQ(r.outcome, LscaleOutcome::scaled);
  EXPECT_EQ(r.fit_entries, 24);
  EXPECT_NEAR(r.K[1], 2.0, 1e-5);
  EXPECT_TRUE(std::isfinite(r.rint) && std::isfinite(r.rsigma));
}

}  // namespace
