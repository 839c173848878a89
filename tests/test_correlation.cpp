// Correlation tables: CC1/2, CC against another dataset and their anomalous
// forms on small hand-made sets, the shells, and the dialogue's refusals.
#include <gtest/gtest.h>

#include <vector>

#include "core/weighted_correlation.hpp"
#include "driver/correlation_tables.hpp"
#include "scaling/correlation_menu.hpp"
#include "scaling/merging_menu.hpp"
#include "test_merging_support.hpp"

namespace tarvo_test {
namespace {

constexpr Cell kCubic10 = {10, 10, 10, 90, 90, 90};

// Six index triples of one spacing (permutations of 1 2 3; d = 10/sqrt(14)),
// so that every pair falls in the same fine bin and the same shell.
const int kTriples[6][3] = {{1, 2, 3}, {2, 3, 1}, {3, 1, 2}, {2, 1, 3}, {1, 3, 2}, {3, 2, 1}};

// x and y of four reflections. By hand: means 25 and 25.5, deviations
// -15 -5 5 15 and -13.5 -7.5 7.5 13.5, sum of products 480, sums of squares
// 500 and 477: CC = 100 x 480 / sqrt(500 x 477) = 98.2872.
const float kX[4] = {10, 20, 30, 40};
const float kY[4] = {12, 18, 33, 39};
constexpr double kCC = 98.2872;

void cubic_p1(MergeSession& m) {
  m.set_cell(kCubic10);
  m.set_space_group("P1");
}

TEST(Correlation, AgainstAnotherDatasetAndItself) {
  MergeSession m;
  cubic_p1(m);
  std::vector<Measurement> first, second;
  for (int r = 0; r < 4; ++r) {
    first.push_back({kTriples[r][0], kTriples[r][1], kTriples[r][2], kX[r], 2});
    second.push_back({kTriples[r][0], kTriples[r][1], kTriples[r][2], kY[r], 3});
  }
  // A reflection only in the second dataset has no partner.
  second.push_back({kTriples[5][0], kTriples[5][1], kTriples[5][2], 500, 3});
  m.add_dataset(first, "one");
  m.add_dataset(second, "two");
  const int stored = m.s.symm.reflection_count;

  const CorrelationResult cc = correlate_datasets(m.s, false, 3, 1);
  EXPECT_EQ(cc.pairs, 4);
  ASSERT_EQ(cc.shells.size(), 1u);
  ASSERT_TRUE(cc.shells[0].has_cc);
  EXPECT_NEAR(cc.shells[0].cc, kCC, 0.0005);
  EXPECT_NEAR(cc.shells[0].mean_d, 10 / std::sqrt(14.0), 1e-5);
  EXPECT_NEAR(cc.d_smallest, 10 / std::sqrt(14.0), 1e-5);

  const CorrelationResult self = correlate_datasets(m.s, false, 3, 2);
  EXPECT_EQ(self.pairs, 5);
  ASSERT_TRUE(self.shells.at(0).has_cc);
  EXPECT_NEAR(self.shells[0].cc, 100.0, 1e-6);
  // The averages add nothing to the store.
  EXPECT_EQ(m.s.symm.reflection_count, stored);
  EXPECT_EQ(m.s.laue.dataset_count, 2);
}

TEST(Correlation, DampedAveragesKeepTheScaleOfTheData) {
  // Four reflections of four measurements each, with outliers, and the same
  // data with every I and sigma multiplied by 5. With damping on (t = 3) the
  // averages of the copy are 5 times the first ones, so CC is 100; a damping
  // rule that mixes the units of I and sigma gave 99.95 here.
  const float groups[4][4][2] = {{{1000, 10}, {1010, 10}, {990, 10}, {1400, 10}},
                                 {{200, 8}, {190, 8}, {205, 8}, {100, 8}},
                                 {{500, 12}, {520, 12}, {480, 12}, {505, 12}},
                                 {{50, 5}, {58, 5}, {300, 5}, {52, 5}}};
  MergeSession m;
  cubic_p1(m);
  m.s.run.merge_outlier_t = 3.0f;
  std::vector<Measurement> first, scaled;
  for (int r = 0; r < 4; ++r) {
    for (const auto& member : groups[r]) {
      first.push_back({kTriples[r][0], kTriples[r][1], kTriples[r][2], member[0], member[1]});
      scaled.push_back({kTriples[r][0], kTriples[r][1], kTriples[r][2], 5 * member[0], 5 * member[1]});
    }
  }
  m.add_dataset(first, "one");
  m.add_dataset(scaled, "five times");
  const CorrelationResult cc = correlate_datasets(m.s, false, 3, 1);
  EXPECT_EQ(cc.pairs, 4);
  ASSERT_EQ(cc.shells.size(), 1u);
  ASSERT_TRUE(cc.shells[0].has_cc);
  EXPECT_NEAR(cc.shells[0].cc, 100.0, 1e-4);
}

TEST(Correlation, HalfDatasetsTakeAlternateMembers) {
  // Three measurements per reflection with equal sigmas: the 1st and 3rd
  // average to x, the 2nd is y.
  const float measured[4][3] = {{8, 12, 12}, {18, 18, 22}, {28, 33, 32}, {41, 39, 39}};
  MergeSession m;
  cubic_p1(m);
  std::vector<Measurement> data;
  for (int j = 0; j < 3; ++j) {
    for (int r = 0; r < 4; ++r) data.push_back({kTriples[r][0], kTriples[r][1], kTriples[r][2], measured[r][j], 1});
  }
  m.add_dataset(data);
  const CorrelationResult cc = correlate_datasets(m.s, false, 3, 0);
  EXPECT_EQ(cc.pairs, 4);
  ASSERT_EQ(cc.shells.size(), 1u);
  EXPECT_NEAR(cc.shells[0].cc, kCC, 0.0005);
}

TEST(Correlation, FriedelOppositesApartOrTogether) {
  // Each reflection measured once as (h,k,l) and once as (-h,-k,-l): as one
  // reflection they give CC1/2 pairs; kept apart, every group has one member.
  MergeSession m;
  cubic_p1(m);
  std::vector<Measurement> data;
  for (int r = 0; r < 4; ++r) {
    data.push_back({kTriples[r][0], kTriples[r][1], kTriples[r][2], kX[r], 1});
    data.push_back({-kTriples[r][0], -kTriples[r][1], -kTriples[r][2], kY[r], 1});
  }
  m.add_dataset(data);
  const CorrelationResult together = correlate_datasets(m.s, false, 3, 0);
  EXPECT_EQ(together.pairs, 4);
  EXPECT_NEAR(together.shells.at(0).cc, kCC, 0.0005);
  EXPECT_EQ(correlate_datasets(m.s, false, 2, 0).pairs, 0);
}

TEST(Correlation, AnomalousDifferencesLeaveCentricReflectionsOut) {
  // Point group 2 (b unique): (h,k,l) is the plus half and (-h,-k,-l) the
  // minus half; (1,0,1) and (-1,0,-1) are related by the twofold axis, so the
  // reflection is centric: its minus half stays empty and it takes no part,
  // however wild its intensities.
  MergeSession m;
  m.set_cell(kCubic10);
  m.set_space_group("P2");
  std::vector<Measurement> first, second;
  for (int r = 0; r < 4; ++r) {
    const int h = kTriples[r][0], k = kTriples[r][1], l = kTriples[r][2];
    first.push_back({h, k, l, 100 + kX[r], 1});
    first.push_back({-h, -k, -l, 100, 1});
    second.push_back({h, k, l, 300, 1});
    second.push_back({-h, -k, -l, 300 - kY[r], 1});
  }
  first.push_back({1, 0, 1, 900, 1});
  first.push_back({-1, 0, -1, 5, 1});
  second.push_back({1, 0, 1, 2, 1});
  second.push_back({-1, 0, -1, 700, 1});
  m.add_dataset(first, "one");
  m.add_dataset(second, "two");
  const CorrelationResult cc = correlate_datasets(m.s, true, 4, 1);
  EXPECT_EQ(cc.pairs, 4);
  ASSERT_EQ(cc.shells.size(), 1u);
  EXPECT_NEAR(cc.shells[0].cc, kCC, 0.0005);
}

TEST(Correlation, ShellsSplitThePairs) {
  // 400 reflections of P1 over a range of d, measured twice with values that
  // agree to within noise: about twenty shells, every pair in exactly one,
  // the shells in decreasing d.
  MergeSession m("", 5000);
  m.set_cell({20, 21, 22, 90, 90, 90});
  m.set_space_group("P1");
  std::vector<Measurement> data;
  int n = 0;
  for (int h = 1; h <= 20 && n < 400; ++h) {
    for (int k = 0; k <= 19 && n < 400; ++k, ++n) {
      const float value = 1000.0f / (h + k) + static_cast<float>((h * 7 + k * 3) % 5);
      data.push_back({h, k, 0, value, 1});
      data.push_back({h, k, 0, value + 0.1f * static_cast<float>((h + 2 * k) % 3), 1});
    }
  }
  m.add_dataset(data);
  const CorrelationResult cc = correlate_datasets(m.s, false, 3, 0);
  EXPECT_EQ(cc.pairs, 400);
  EXPECT_GE(cc.shells.size(), 15u);
  EXPECT_LE(cc.shells.size(), 22u);
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < cc.shells.size(); ++i) {
    sum += cc.shells[i].pairs;
    if (i > 0 && cc.shells[i].pairs > 0 && cc.shells[i - 1].pairs > 0) {
      EXPECT_LT(cc.shells[i].mean_d, cc.shells[i - 1].mean_d);
    }
    if (cc.shells[i].has_cc) {
      EXPECT_GT(cc.shells[i].cc, 50.0);
    }
  }
  EXPECT_EQ(sum, 400);
}

// CC1/2 of a real dataset, shell by shell, as formed independently: a
// python3-gemmi script grouped the measurements of ylid.hkl by their
// reciprocal-ASU indices in P2(1)2(1)2(1) (Friedel mates together, the
// Friedel half from the image number, every member of a centric reflection
// in the plus half), split each group's measurements in
// file order into odd- and even-numbered ones (within each Friedel half for
// anomalous differences), averaged each set with weights 1/sigma^2 and
// formed the shells of 5% of the pairs and their correlation in double
// precision.
TEST(Correlation, HalfDatasetsOfARealDataset) {
  struct Shell { double mean_d; int pairs; double cc; };
  const Shell intensities[] = {
      {5.474493, 14, 99.9823}, {3.092066, 30, 99.9808}, {2.288473, 42, 99.9764}, {1.889285, 43, 99.9610},
      {1.685316, 42, 99.9854}, {1.514145, 50, 99.9623}, {1.419277, 38, 99.8632}, {1.341893, 40, 99.8882},
      {1.273359, 46, 99.8756}, {1.213951, 39, 99.8886}, {1.169983, 43, 99.8346}, {1.127738, 48, 99.9104},
      {1.088820, 49, 99.9201}, {1.058024, 33, 99.8009}, {1.029666, 52, 99.6872}, {0.999905, 34, 99.6032},
      {0.979572, 45, 99.5872}, {0.961367, 41, 99.6562}, {0.940721, 50, 99.6980}, {0.920300, 40, 99.5067},
      {0.905222, 33, 99.6886}};
  const Shell anomalous[] = {
      {3.666850, 8, 98.8834}, {2.519188, 16, 75.2335}, {2.020940, 23, 76.2031}, {1.756524, 23, 90.9532},
      {1.599603, 24, 15.0426}, {1.477197, 23, 94.1569}, {1.401488, 23, -14.1190}, {1.332666, 24, 40.3357},
      {1.278347, 23, 34.2555}, {1.218403, 29, 21.7440}, {1.174936, 18, -28.6975}, {1.139761, 28, 43.5375},
      {1.103736, 22, 39.1988}, {1.073531, 21, 41.3795}, {1.045812, 27, 71.8251}, {1.015220, 21, 14.7404},
      {0.983768, 34, 56.9239}, {0.965426, 10, 16.7699}, {0.949954, 24, 44.4619}, {0.929853, 25, 24.1104},
      {0.907934, 18, 43.8159}};
  MergeSession m("", 10000);
  load_real(m, kReal[0]);  // ylid
  struct Case { bool anomalous; int mode; const Shell* shells; std::size_t count; long pairs; };
  const Case cases[] = {{false, 3, intensities, std::size(intensities), 852},
                        {true, 4, anomalous, std::size(anomalous), 464}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anomalous ? "anomalous differences" : "intensities");
    const CorrelationResult cc = correlate_datasets(m.s, c.anomalous, c.mode, 0);
    EXPECT_EQ(cc.pairs, c.pairs);
    ASSERT_EQ(cc.shells.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(cc.shells[i].pairs, c.shells[i].pairs);
      EXPECT_NEAR(cc.shells[i].mean_d, c.shells[i].mean_d, 1e-4);
      ASSERT_TRUE(cc.shells[i].has_cc);
      EXPECT_NEAR(cc.shells[i].cc, c.shells[i].cc, 0.01);
    }
  }
}

// ---------------------------------------------------------------------------
// The dialogue

TEST(CorrelationDialogue, PlotValuesAndQuestions) {
  struct Case {
    const char* symbol;
    std::string answers;
    bool asks_kind;
  };
  const Case cases[] = {
      // The last three answers are the plot's: both ranges by default, and
      // without a display Enter aborts it.
      {"P1", "I\n\n1\n\n\n\n", true},  // intensities, Friedel opposites together, against dataset 1
      {"P-1", "Y\n1\n\n\n\n", false},   // centrosymmetric: intensities without asking
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    MergeSession m(c.answers);
    m.set_cell(kCubic10);
    m.set_space_group(c.symbol);
    std::vector<Measurement> first, second;
    for (int r = 0; r < 4; ++r) {
      first.push_back({kTriples[r][0], kTriples[r][1], kTriples[r][2], kX[r], 1});
      second.push_back({kTriples[r][0], kTriples[r][1], kTriples[r][2], kY[r], 1});
    }
    m.add_dataset(first, "one");
    m.add_dataset(second, "two");
    correlation_tables(m.s);
    const std::string out = m.out();
    EXPECT_EQ(out.find(" CC for Intensities (I) or signed anomalous differences (I+-I-) (A) [A]: ") !=
                  std::string::npos,
              c.asks_kind);
    EXPECT_NE(out.find(" Treat Friedel opposites as equivalent (Y or N) [Y]: "), std::string::npos);
    EXPECT_NE(out.find(" Dataset number for CC against current dataset (<Enter> for CC1/2): "), std::string::npos);
    // The plotted shell: its mean d and CC, as the analysis gives them for
    // the request of both cases (intensities, Friedel opposites together,
    // dataset 2 against dataset 1).
    const CorrelationResult plotted = correlate_datasets(m.s, false, 3, 1);
    ASSERT_EQ(plotted.shells.size(), 1u);
    EXPECT_NEAR(plotted.shells[0].mean_d, 10 / std::sqrt(14.0), 1e-5);
    EXPECT_NEAR(plotted.shells[0].cc, kCC, 0.001);
    // The same figures as a table on the console and in the listing.
    char row[64];
    std::snprintf(row, sizeof row, "%10.3f%10d%10.2f", 10 / std::sqrt(14.0), 4, kCC);
    EXPECT_NE(out.find(" CC (%) against resolution: two vs one"), std::string::npos);
    EXPECT_NE(out.find(row), std::string::npos) << row;
    const std::string listing = m.listing();
    EXPECT_NE(listing.find("    Mean d     Pairs     CC(%)\n" + std::string(row) + "\n"), std::string::npos);
  }
}

TEST(CorrelationDialogue, RefusalsAndNothingToCorrelate) {
  struct Case { std::string answers; const char* text; };
  const Case cases[] = {
      {"I\nY\n3\n", " ** ERROR - Unknown dataset **"},
      {"I\nY\n-1\n", " ** ERROR - Unknown dataset **"},
      // Every reflection measured once: no pair for CC1/2.
      {"I\nY\n\n\n", " ** Cannot calculate CC1/2 for data that have been merged (S) **\n\n Enter <CR> to continue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    MergeSession m(c.answers);
    m.set_cell(kCubic10);
    m.set_space_group("P1");
    m.add_dataset({{1, 2, 3, 10, 1}, {2, 3, 4, 20, 1}});
    m.add_dataset({{1, 2, 3, 10, 1}});
    correlation_tables(m.s);
    EXPECT_NE(m.out().find(c.text), std::string::npos);
    EXPECT_EQ(m.s.symm.reflection_count, 3);
  }
  // An unreadable dataset number returns without a word.
  MergeSession m("I\nY\nx\n");
  m.set_cell(kCubic10);
  m.set_space_group("P1");
  m.add_dataset({{1, 2, 3, 10, 1}});
  correlation_tables(m.s);
  EXPECT_EQ(m.out().find("ERROR"), std::string::npos);
  EXPECT_EQ(m.out().find("Cannot calculate"), std::string::npos);
}

TEST(CorrelationDialogue, NoDatasetStored) {
  MergeSession m("I\nY\n\n\n");
  m.set_cell(kCubic10);
  m.set_space_group("P1");
  correlation_tables(m.s);
  EXPECT_NE(m.out().find("Cannot calculate CC1/2"), std::string::npos);
}

TEST(CorrelationDialogue, FullStoreRestoresTheCounts) {
  // Two stored records leave room for one average only.
  MergeSession m("I\nY\n1\n\n", 3);
  m.set_cell(kCubic10);
  m.set_space_group("P1");
  m.add_dataset({{1, 2, 3, 10, 1}}, "one");
  m.add_dataset({{1, 2, 3, 11, 1}}, "two");
  correlation_tables(m.s);
  EXPECT_NE(m.out().find("Not enough working space to store reflection data."), std::string::npos);
  EXPECT_EQ(m.s.symm.reflection_count, 2);
  EXPECT_EQ(m.s.laue.dataset_count, 2);
}

// CC1/2 writes two averages per group after the stored records: two records
// of two groups need six places, and five are not enough.
TEST(CorrelationDialogue, HalvesNeedRoomForBothSetsOfAverages) {
  struct Case {
    std::int32_t capacity;
    bool full;
  };
  for (const Case c : {Case{5, true}, Case{6, false}}) {
    SCOPED_TRACE(c.capacity);
    MergeSession m("I\nY\n\n\n", c.capacity);
    m.set_cell(kCubic10);
    m.set_space_group("P1");
    m.add_dataset({{1, 2, 3, 10, 1}, {2, 3, 4, 20, 1}}, "one");
    correlation_tables(m.s);
    EXPECT_EQ(m.out().find("Not enough working space to store reflection data.") != std::string::npos, c.full);
    // One member per group: the even-numbered half is empty, so no pair.
    if (!c.full) {
      EXPECT_NE(m.out().find("Cannot calculate CC1/2"), std::string::npos) << m.out();
    }
    EXPECT_EQ(m.s.symm.reflection_count, 2);
    EXPECT_EQ(m.s.laue.dataset_count, 1);
  }
}

}  // namespace
}  // namespace tarvo_test

// The weighted correlation coefficient against hand sums: for x 1 2 3 4,
// y 1 3 2 4 the centred sums give 4 / sqrt(5 * 5) = 0.8; with weights
// 2 1 1 3 both means are 19/7 and r = (73/7) / (80/7) = 0.9125.
TEST(WeightedCorrelationSums, CoefficientByHand) {
  struct Case {
    const char* what;
    std::vector<double> x, y, w;
    double cc;
  };
  const Case cases[] = {
      {"y = 2x", {1, 2, 3}, {2, 4, 6}, {1, 1, 1}, 100.0},
      {"y falls with x", {1, 2, 3}, {6, 4, 2}, {1, 2, 3}, -100.0},
      {"y constant", {1, 2, 3}, {5, 5, 5}, {1, 1, 1}, 0.0},
      {"equal weights", {1, 2, 3, 4}, {1, 3, 2, 4}, {1, 1, 1, 1}, 80.0},
      {"weights 2 1 1 3", {1, 2, 3, 4}, {1, 3, 2, 4}, {2, 1, 1, 3}, 91.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvo::WeightedCorrelation sums;
    for (std::size_t i = 0; i < c.x.size(); ++i) sums.add(c.x[i], c.y[i], c.w[i]);
    EXPECT_NEAR(sums.cc(), c.cc, 1e-9);
  }
}
