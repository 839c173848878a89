// Merging of equivalents: group averages, outlier damping, the groupings of
// the sub-menu, the new dataset and its report, the resolution dividers, and
// R(int) and R(sigma) of real datasets against figures formed independently.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "scaling/correlation_menu.hpp"
#include "scaling/merging_menu.hpp"
#include "test_merging_support.hpp"

namespace tarvo_test {
namespace {

constexpr Cell kCubic10 = {10, 10, 10, 90, 90, 90};

// Runs option M with the given answers after the one that chooses the mode.
void run_merge(MergeSession& m) {
  merge_or_statistics(m.s, 'M');
}

struct Stored {
  int h, k, l;
  float f, sigma;
};

std::vector<Stored> dataset_records(const Session& s, int d) {
  std::vector<Stored> out;
  for (int i = 1; i <= s.symm.reflection_count; ++i) {
    if (s.store.NDS[i] == d) out.push_back({s.store.H[i], s.store.K[i], s.store.L[i], s.store.F[i], s.store.S[i]});
  }
  return out;
}

TEST(MergeGroups, WeightedMeanSigmaAndRint) {
  // Four reflections of P1 merged by identical indices. Hand calculation with
  // weights max(I/s, 3)/s:
  //   (100,10),(50,5): w 1, 2    -> <I> = 200/3 = 66.6667, sigma = 1/sqrt(0.05) = 4.4721
  //   (2,4),(10,2):    w .75, 2.5 -> <I> = 26.5/3.25 = 8.1538, sigma = 1/sqrt(0.3125) = 1.7889
  //   (-5,5),(20,5):   w .6, .8   -> <I> = 13/1.4 = 9.2857, sigma = 3.5355
  //   (7,2) alone               -> 7, 2
  // R(int) = (50 + 8 + 20) / (150 + 12 + 20) = 0.4286 (the negative intensity
  // counts as 0 in both sums); R(sigma) = 11.7965 / 91.1063 = 0.1295.
  MergeSession m("I\n\n");
  m.set_cell(kCubic10);
  m.set_space_group("P1");
  m.add_dataset({{1, 0, 0, 100, 10}, {2, 0, 0, 2, 4}, {1, 0, 0, 50, 5}, {3, 0, 0, -5, 5},
                 {2, 0, 0, 10, 2}, {3, 0, 0, 20, 5}, {4, 0, 0, 7, 2}});
  run_merge(m);
  ASSERT_EQ(m.s.laue.dataset_count, 2);
  EXPECT_EQ(m.s.laue.dataset_current, 2);
  EXPECT_EQ(m.s.laue.dataset_labels[2].text(), "Merged [I]");
  struct Case { int h; double mean, sigma; };
  const Case cases[] = {{1, 66.6667, 4.47214}, {2, 8.15385, 1.78885}, {3, 9.28571, 3.53553}, {4, 7.0, 2.0}};
  const auto merged = dataset_records(m.s, 2);
  ASSERT_EQ(merged.size(), 4u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h);
    const auto it = std::find_if(merged.begin(), merged.end(), [&](const Stored& r) { return r.h == c.h; });
    ASSERT_NE(it, merged.end());
    EXPECT_NEAR(it->f, c.mean, 1e-3);
    EXPECT_NEAR(it->sigma, c.sigma, 1e-4);
  }
  EXPECT_NE(m.out().find("      4 Reflections after merging [I],  R(int) =   0.4286,  R(sigma) =   0.1295"),
            std::string::npos);
  EXPECT_NE(m.listing().find("       4 Reflections after merging [I], R(int) =   0.4286, R(sigma) =   0.1295\n\n" +
                             std::string(79, '-') + "\n\n"),
            std::string::npos);
}

TEST(MergeGroups, OutlierDampingFollowsTheMergeFormula) {
  // Expected means from the damping rule dJ = s (1/t^4 + (s/a)^4)^(-1/4),
  // worked through its 20 passes in double precision by a few lines of
  // Python, t = 3.
  struct Case { const char* what; std::vector<Measurement> data; double mean, sigma; };
  const Case cases[] = {
      // Each pass moves the mean by about 0.0001, alternately up and down;
      // sigma 1/sqrt(0.02) = 7.0711.
      {"identical", {{1, 0, 0, 100, 10}, {1, 0, 0, 100, 10}}, 100.0, 7.07107},
      // Start 1104.04/5.02 = 219.928; the large deviations are cut to 3 sigma
      // = 30, so the mean falls by about 10 a pass until it reaches the pair.
      {"one far off", {{1, 0, 0, 100, 10}, {1, 0, 0, 102, 10}, {1, 0, 0, 300, 10}}, 116.252, 5.77350},
      // Four with a 40-sigma outlier, and the same group with every I and
      // sigma multiplied by 5: the means keep the ratio 5 (a rule that mixes
      // the units gave 1097.32 and 5606.59).
      {"outlier at scale 1", {{1, 0, 0, 1000, 10}, {1, 0, 0, 1010, 10}, {1, 0, 0, 990, 10}, {1, 0, 0, 1400, 10}},
       1010.328, 5.0},
      {"outlier at scale 5", {{1, 0, 0, 5000, 50}, {1, 0, 0, 5050, 50}, {1, 0, 0, 4950, 50}, {1, 0, 0, 7000, 50}},
       5051.642, 25.0},
      // Unequal sigmas: start 1342.25/7.325 = 183.242, and each replaced value
      // keeps its weight 1/sigma^2 (a plain average of them ends near 145);
      // sigma 1/sqrt(1/25 + 1/400 + 1/100) = 4.36436.
      {"unequal sigmas", {{1, 0, 0, 100, 5}, {1, 0, 0, 130, 20}, {1, 0, 0, 300, 10}}, 109.084, 4.36436},
  };
  std::vector<double> means;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MergeSession m("A\n\n");
    m.set_cell(kCubic10);
    m.set_space_group("P1");
    m.s.run.merge_outlier_t = 3.0f;
    m.add_dataset(c.data);
    run_merge(m);
    const auto merged = dataset_records(m.s, 2);
    ASSERT_EQ(merged.size(), 1u);
    const double tolerance = c.mean > 1000 ? 0.004 : c.mean == 100.0 ? 0.0001 : 0.002;
    EXPECT_NEAR(merged[0].f, c.mean, tolerance);
    EXPECT_NEAR(merged[0].sigma, c.sigma, 1e-4 * c.sigma);
    means.push_back(merged[0].f);
  }
  EXPECT_NEAR(means[3] / means[2], 5.0, 1e-6);
  // Damping off (t = 0): the weighted mean.
  MergeSession m("A\n\n");
  m.set_cell(kCubic10);
  m.set_space_group("P1");
  m.add_dataset({{1, 0, 0, 100, 10}, {1, 0, 0, 102, 10}, {1, 0, 0, 300, 10}});
  run_merge(m);
  EXPECT_NEAR(dataset_records(m.s, 2).at(0).f, 219.928, 0.002);
}

// R(int) compares the members with the weighted mean before any damping:
// 100, 102 and 300 (sigma 10) about 219.928 give 317.928/502 = 0.6333
// whatever t is; R(sigma) takes the merged mean, 5.7735/219.928 undamped
// and 5.7735/116.252 with t = 3.
TEST(MergeGroups, DampingLeavesRIntAsItWas) {
  struct Case { float t; const char* line; };
  const Case cases[] = {{0.0f, "      1 Reflections after merging [A],  R(int) =   0.6333,  R(sigma) =   0.0263"},
                        {3.0f, "      1 Reflections after merging [A],  R(int) =   0.6333,  R(sigma) =   0.0497"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    MergeSession m("A\n\n");
    m.set_cell(kCubic10);
    m.set_space_group("P1");
    m.s.run.merge_outlier_t = c.t;
    m.add_dataset({{1, 0, 0, 100, 10}, {1, 0, 0, 102, 10}, {1, 0, 0, 300, 10}});
    run_merge(m);
    EXPECT_NE(m.out().find(c.line), std::string::npos) << m.out();
  }
}

TEST(MergeGroups, SubMenuLettersGroupDifferently) {
  // Point group 2 (b unique): (1,2,3) and (-1,2,-3) are symmetry equivalents,
  // (-1,-2,-3) and (1,-2,3) their Friedel opposites; (1,2,3) is measured twice.
  const std::vector<Measurement> data = {
      {1, 2, 3, 10, 1}, {-1, 2, -3, 20, 1}, {-1, -2, -3, 30, 1}, {1, 2, 3, 40, 1}, {1, -2, 3, 50, 1}};
  struct Case { const char* letter; int groups; };
  const Case cases[] = {{"N", 5}, {"I", 4}, {"S", 2}, {"A", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    MergeSession m(std::string(c.letter) + "\n\n");
    m.set_cell({10, 11, 12, 90, 100, 90});
    m.set_space_group("P2");
    m.add_dataset(data);
    run_merge(m);
    EXPECT_EQ(dataset_records(m.s, 2).size(), static_cast<std::size_t>(c.groups));
    EXPECT_EQ(m.s.laue.dataset_labels[2].text(), std::string("Merged [") + c.letter + "]");
  }
}

TEST(MergeGroups, CentrosymmetricGroupHidesSAndMergesAsA) {
  const std::vector<Measurement> data = {{1, 2, 3, 10, 1}, {-1, 2, -3, 20, 1}, {-1, -2, -3, 30, 1}};
  MergeSession m("P\nS\n\n");  // P is not a merge letter: asked again
  m.set_cell({10, 11, 12, 90, 100, 90});
  m.set_space_group("P2/m");
  m.add_dataset(data);
  run_merge(m);
  const std::string out = m.out();
  EXPECT_EQ(out.find("[S] Merge SYMMETRY"), std::string::npos);
  EXPECT_EQ(out.find("[P] Rpim"), std::string::npos);
  EXPECT_EQ(out.find("[R] Define"), std::string::npos);
  EXPECT_NE(out.find("Current dataset: data"), std::string::npos);
  EXPECT_NE(out.find(" Select option [A]: ", out.find(" Select option [A]: ") + 1), std::string::npos);
  EXPECT_EQ(dataset_records(m.s, 2).size(), 1u);
  EXPECT_EQ(m.s.laue.dataset_labels[2].text(), "Merged [S]");
}

TEST(MergeGroups, MergedIndicesReturnToTheOriginalCell) {
  // Current cell = original with a and b swapped and c reversed; the merged
  // dataset is stored on the original cell like every other.
  MergeSession m("I\n\n");
  m.set_cell(kCubic10);
  m.s.laue.cell_transform = {0, 1, 0, 1, 0, 0, 0, 0, -1};
  const Matrix3 back = matinv(m.s.laue.cell_transform);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m.s.sabs.index_matrix[i][j] = back[3 * i + j];
  }
  m.set_space_group("P1");
  m.add_dataset({{1, 2, 3, 10, 1}, {4, -5, 6, 20, 1}, {1, 2, 3, 12, 1}, {-7, 0, 2, 5, 1}});
  run_merge(m);
  std::set<std::tuple<int, int, int>> merged;
  for (const Stored& r : dataset_records(m.s, 2)) merged.insert({r.h, r.k, r.l});
  EXPECT_EQ(merged, (std::set<std::tuple<int, int, int>>{{1, 2, 3}, {4, -5, 6}, {-7, 0, 2}}));
}

TEST(MergeGroups, NothingToSelectStillMakesTheDataset) {
  // No dataset stored: the current number is 0 and has no label.
  MergeSession m("A\n\n");
  m.set_cell(kCubic10);
  m.set_space_group("P1");
  run_merge(m);
  EXPECT_EQ(m.s.laue.dataset_count, 1);
  EXPECT_EQ(m.s.laue.dataset_current, 1);
  EXPECT_EQ(m.s.laue.dataset_labels[1].text(), "Merged [A]");
  EXPECT_EQ(m.s.symm.reflection_count, 0);
  const std::string out = m.out();
  EXPECT_NE(out.find("Current dataset: \r\n"), std::string::npos);
  EXPECT_NE(out.find("      0 Reflections after merging [A],  R(sigma) =   0.0000"), std::string::npos);
}

TEST(MergeGroups, ZeroIndicesAndUnweightedMeasurementsAreNotMerged) {
  MergeSession m("I\n\n");
  m.set_cell(kCubic10);
  m.set_space_group("P1");
  m.add_dataset({{0, 0, 0, 500, 5}, {1, 0, 0, 10, 1}, {2, 0, 0, 10, 0}, {3, 0, 0, 10, -1}, {4, 0, 0, 10, 1}});
  run_merge(m);
  const auto merged = dataset_records(m.s, 2);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].h, 1);
  EXPECT_EQ(merged[1].h, 4);
}

TEST(MergeGroups, FullStoreKeepsTheCounts) {
  MergeSession m("I\n\n", 8);
  m.set_cell(kCubic10);
  m.set_space_group("P1");
  m.add_dataset({{1, 0, 0, 1, 1}, {2, 0, 0, 1, 1}, {3, 0, 0, 1, 1}, {4, 0, 0, 1, 1}, {5, 0, 0, 1, 1}});
  run_merge(m);
  EXPECT_EQ(m.s.laue.dataset_count, 1);
  EXPECT_EQ(m.s.laue.dataset_current, 1);
  EXPECT_EQ(m.s.symm.reflection_count, 5);
  const std::string out = m.out();
  EXPECT_NE(out.find("Not enough working space to store reflection data.  Delete or merge stored"),
            std::string::npos);
  EXPECT_EQ(out.find("Reflections after merging"), std::string::npos);
}

TEST(MergeGroups, HundredDatasetsRefused) {
  MergeSession m("A\n\n");
  m.set_cell(kCubic10);
  m.set_space_group("P1");
  for (int d = 0; d < 100; ++d) m.add_dataset({{1, 0, 0, 1, 1}});
  run_merge(m);
  EXPECT_EQ(m.s.laue.dataset_count, 100);
  EXPECT_NE(m.out().find(" ** ERROR - More than 99 datasets stored - delete one first **"), std::string::npos);
}

TEST(MergeGroups, ExitLeavesEverything) {
  MergeSession m("E\n");
  m.set_cell(kCubic10);
  m.set_space_group("P1");
  m.add_dataset({{1, 0, 0, 1, 1}, {1, 0, 0, 2, 1}});
  run_merge(m);
  EXPECT_EQ(m.s.laue.dataset_count, 1);
  EXPECT_EQ(m.s.symm.reflection_count, 2);
}

// ---------------------------------------------------------------------------
// Resolution dividers

TEST(ResolutionDividers, InputRoundingAndErrors) {
  struct Case { std::string input; std::vector<float> dividers; const char* error; };
  const std::string hundred = [] {
    std::string t;
    for (int i = 100; i >= 1; --i) t += std::to_string(i) + " ";
    return t;
  }();
  const Case cases[] = {
      {"3.0, 2.0 1.5\n\n", {3.0f, 2.0f, 1.5f}, nullptr},
      {"3\n2.004\n\n", {3.0f, 2.0f}, nullptr},
      {"2.0 2.0\n1.2\n\n", {1.2f}, "Resolution dividers must be in descending order in Angstroms"},
      {"2.0\n2.004\n\n\n", {}, "Resolution dividers must be in descending order in Angstroms"},
      {"2.0\n3\n\n\n", {}, "Resolution dividers must be in descending order in Angstroms"},
      {hundred + "\n\n", {}, "Too many resolution dividers"},
      {"2.0 x\n\n", {}, "Numeric input expected"},
      // A divider that rounds to 0 (or below) bounds no shell: asked again.
      {"2 1 0\n1.5\n\n", {1.5f}, "Resolution dividers must be at least 0.01 Angstroms"},
      {"2,0\n\n", {}, "Resolution dividers must be at least 0.01 Angstroms"},
      {"0.004\n\n", {}, "Resolution dividers must be at least 0.01 Angstroms"},
      {"1 -1\n\n", {}, "Resolution dividers must be at least 0.01 Angstroms"},
      {"0.005\n\n", {0.01f}, nullptr},
      {"\n", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    MergeSession m(c.input);
    m.s.run.resolution_dividers = {9.0f};  // a new list replaces the old one
    ask_resolution_dividers(m.s);
    ASSERT_EQ(m.s.run.resolution_dividers.size(), c.dividers.size());
    for (std::size_t i = 0; i < c.dividers.size(); ++i) {
      EXPECT_NEAR(m.s.run.resolution_dividers[i], c.dividers[i], 1e-6);
    }
    const std::string out = m.out();
    EXPECT_NE(out.find(" Input up to 99 resolution shell dividers, continue on next line if necessary."),
              std::string::npos);
    if (c.error) {
      EXPECT_NE(out.find(std::string(" ** ERROR - ") + c.error + " **"), std::string::npos);
    }
  }
}

TEST(ResolutionDividers, NinetyNineAreAccepted) {
  std::string input;
  for (int i = 99; i >= 1; --i) input += std::to_string(i) + ",";
  MergeSession m(input + "\n\n");
  ask_resolution_dividers(m.s);
  EXPECT_EQ(m.s.run.resolution_dividers.size(), 99u);
}

TEST(ResolutionDividers, SubMenuLetterRSetsAndClears) {
  MergeSession m("R\n4 2\n\nR\nR\n3\n\nE\n");
  m.set_cell(kCubic10);
  m.set_space_group("P1");
  merge_or_statistics(m.s, 'S');
  EXPECT_EQ(m.s.run.resolution_dividers, (std::vector<float>{3.0f}));
  const std::string out = m.out();
  const auto first = out.find(" [R] Define resolution ranges (currently selected automatically)");
  const auto set = out.find(" [R] Automatic selection of resolution ranges", first);
  const auto cleared = out.find(" [R] Define resolution ranges (currently selected automatically)", set);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(set, std::string::npos);
  EXPECT_NE(cleared, std::string::npos);
}

// ---------------------------------------------------------------------------
// Real datasets against figures from tools/make_merging_fixture.py (groups by
// python3-gemmi's asymmetric unit, sums formed there in double precision).

TEST(MergeRealData, RintAndRsigmaAsFormedIndependently) {
  const auto expected = read_real_expected();
  ASSERT_EQ(expected.size(), 32u);
  for (const RealDataset& d : kReal) {
    for (const char* letter : {"I", "S", "A"}) {
      SCOPED_TRACE(std::string(d.folder) + " " + letter);
      const RealExpected& e = expected.at({d.folder, letter});
      MergeSession m(std::string(letter) + "\n\n", 200000);
      load_real(m, d);
      EXPECT_EQ(entry_it_number(m.s.spag.space_group_entry), e.it_number);
      run_merge(m);
      ASSERT_EQ(m.s.laue.dataset_count, 2);
      EXPECT_EQ(static_cast<long>(dataset_records(m.s, 2).size()), e.groups);
      // "  nnnn Reflections after merging [x], R(int) = r.rrrr, R(sigma) = s.ssss"
      const std::string listing = m.listing();
      const std::string tag = std::string(" Reflections after merging [") + letter + "],";
      const auto at = listing.find(tag);
      ASSERT_NE(at, std::string::npos);
      const std::string record = listing.substr(at - 8, listing.find('\n', at) - (at - 8));
      EXPECT_EQ(std::stol(record.substr(0, 8)), e.groups);
      if (e.rint > 0) {
        ASSERT_NE(record.find("R(int) ="), std::string::npos);
        EXPECT_NEAR(std::stod(record.substr(record.find("R(int) =") + 8, 9)), e.rint, 0.00006);
      }
      EXPECT_NEAR(std::stod(record.substr(record.find("R(sigma) =") + 10, 9)), e.rsigma, 0.00006);
    }
  }
}

}  // namespace
}  // namespace tarvo_test
