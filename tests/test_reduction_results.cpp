// The results of the data-reduction analyses as numbers: the merge, the
// statistics table with its figures, and the resolution cut-off, each on a
// few reflections worked through by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "scaling/intensity_statistics.hpp"
#include "scaling/merging.hpp"
#include "scaling/merging_menu.hpp"
#include "scaling/resolution_cutoff_menu.hpp"
#include "test_merging_support.hpp"

namespace tarvo_test {
namespace {

// The statistics of the session's current dataset in its current frame.
StatisticsResult statistics_of(const Session& s, MergeMode mode) {
  return intensity_statistics(s.store, s.symm.reflection_count, valid_current_dataset(s), crystal_frame(s), mode,
                              s.disp.wavelength, s.run.resolution_dividers, s.console);
}

constexpr Cell kCubic10 = {10, 10, 10, 90, 90, 90};

// P1 on a 10 Angstrom cube: 1 0 0 twice and its Friedel opposite once
// (d = 10), 0 2 0 once (d = 5).
//   Group 1 with weights max(I/s, 3)/s = 1, 1.2, 0.8:
//     <I> = (100 + 144 + 64) / 3 = 102.6667, sigma = 1/sqrt(3/100) = 5.7735,
//     D = 2.6667 + 17.3333 + 22.6667 = 42.6667, sum max(I, 0) = 300.
//   Group 2, a single measurement: <I> = 50, sigma = 5, D = 0, sum 0.
const std::vector<Measurement> kFriedelSet = {
    {1, 0, 0, 100, 10}, {1, 0, 0, 120, 10}, {-1, 0, 0, 80, 10}, {0, 2, 0, 50, 5}};
constexpr double kMean1 = 308.0 / 3.0;
const double kSigma1 = 1.0 / std::sqrt(0.03);
constexpr double kD1 = 128.0 / 3.0;

void cubic_p1(MergeSession& m, const std::vector<Measurement>& data) {
  m.set_cell(kCubic10);
  m.set_space_group("P1");
  m.add_dataset(data);
}

TEST(MergeResult, SumsAndAgreementOfAHandWorkedSet) {
  MergeSession m;
  cubic_p1(m, kFriedelSet);
  const MergeResult r = store_merged_dataset(m.s, kMergeAll, "Merged [A]");
  EXPECT_FALSE(r.no_working_space);
  EXPECT_FALSE(r.store_full);
  EXPECT_EQ(r.groups, 2);
  EXPECT_NEAR(r.deviation_sum, kD1, 1e-9);
  EXPECT_NEAR(r.positive_sum, 300, 1e-9);
  EXPECT_NEAR(r.sigma_sum, kSigma1 + 5, 1e-9);
  EXPECT_NEAR(r.mean_sum, kMean1 + 50, 1e-9);
  EXPECT_TRUE(r.has_rint);
  EXPECT_NEAR(r.rint, kD1 / 300, 1e-12);                         // 0.142222
  EXPECT_NEAR(r.rsigma, (kSigma1 + 5) / (kMean1 + 50), 1e-12);  // 0.070569
  // The merged dataset is stored and current.
  EXPECT_EQ(m.s.laue.dataset_count, 2);
  EXPECT_EQ(m.s.laue.dataset_current, 2);
  EXPECT_EQ(m.s.laue.dataset_labels[2].text(), "Merged [A]");
  EXPECT_EQ(m.s.symm.reflection_count, 6);
}

TEST(MergeResult, SingleMembersGiveNoRint) {
  // Friedel opposites kept apart: every group has one member, so there is no
  // sum of max(I, 0) to divide by; R(sigma) = (5 + 10) / (50 + 100) = 0.1.
  MergeSession m;
  cubic_p1(m, {{0, 2, 0, 50, 5}, {1, 0, 0, 100, 10}});
  const MergeResult r = store_merged_dataset(m.s, kMergeSymmetry, "Merged [S]");
  EXPECT_EQ(r.groups, 2);
  EXPECT_FALSE(r.has_rint);
  EXPECT_EQ(r.rint, 0);
  EXPECT_NEAR(r.rsigma, 0.1, 1e-12);
}

TEST(MergeResult, FullStoreStoresNothing) {
  // Four records stored and two merged ones to add: a store of five is full.
  MergeSession m("", 5);
  cubic_p1(m, kFriedelSet);
  const MergeResult r = store_merged_dataset(m.s, kMergeAll, "Merged [A]");
  EXPECT_TRUE(r.store_full);
  EXPECT_EQ(m.s.laue.dataset_count, 1);
  EXPECT_EQ(m.s.symm.reflection_count, 4);
}

TEST(StatisticsResult, FiguresOfAHandWorkedSet) {
  // The theoretical reflections to d = 5 on the 10 Angstrom cube are those
  // with h^2 + k^2 + l^2 <= 4: 6 + 12 + 8 + 6 = 32 in the sphere, 16 in the
  // half that modes A and P count; P1 has no centric ones.
  struct Case { MergeMode mode; bool anomalous; };
  for (const Case c : {Case{kMergeAll, false}, Case{kMergeAnomalous, true}}) {
    SCOPED_TRACE(c.mode);
    MergeSession m;
    cubic_p1(m, kFriedelSet);
    const StatisticsResult r = statistics_of(m.s, c.mode);
    ASSERT_TRUE(r.any);
    EXPECT_EQ(r.anomalous, c.anomalous);
    EXPECT_EQ(r.groups, 2);
    EXPECT_EQ(r.largest_half, 2);  // 1 0 0 measured twice
    EXPECT_FALSE(r.appears_merged);
    // Spacings come from the single-precision metric.
    EXPECT_NEAR(r.dmin, 5 - 0.000001, 1e-6);
    EXPECT_NEAR(r.dmax, 10, 1e-6);
    const StatisticsSums& v = r.table.total.sums;
    EXPECT_EQ(v[kMeasured], 4);
    EXPECT_EQ(v[kUnique], 2);
    EXPECT_EQ(v[kTheory], 16);
    EXPECT_EQ(v[kTheoryAcentric], 16);
    const ShellFigures f = shell_figures(r.table.total);
    EXPECT_NEAR(f.mean_d, 7.5, 1e-6);
    EXPECT_NEAR(f.redundancy, 2, 1e-12);
    EXPECT_NEAR(f.completeness, 12.5, 1e-12);
    if (c.mode == kMergeAll) {
      EXPECT_NEAR(f.rmerge, kD1 / 300, 1e-12);                         // 0.142222
      EXPECT_NEAR(f.rsigma, (kSigma1 + 5) / (kMean1 + 50), 1e-12);  // 0.070569
      EXPECT_NEAR(f.mean_i, (kMean1 + 50) / 2, 1e-12);              // 76.3333
      EXPECT_NEAR(f.mean_signal, (kMean1 / kSigma1 + 10) / 2, 1e-12);  // 13.8912
    } else {
      // Halves of 1 0 0: <I+> = 110 (weight 2/100), <I-> = 80 (weight 1/100):
      // dI = 30, sigma(dI) = sqrt(50 + 100), mean of the halves 95. Rrim and
      // Rpim take D times sqrt(3/2) and sqrt(1/2).
      EXPECT_NEAR(f.rmerge, std::sqrt(1.5) * kD1 / 300, 1e-12);  // 0.174186
      EXPECT_NEAR(f.rpim, std::sqrt(0.5) * kD1 / 300, 1e-12);    // 0.100566
      EXPECT_EQ(v[kPairs], 1);
      EXPECT_NEAR(f.friedel_completeness, 6.25, 1e-12);
      EXPECT_NEAR(f.anomalous_signal, 30 / std::sqrt(150.0), 1e-12);  // 2.44949
      EXPECT_NEAR(f.ranom, 30.0 / 95.0, 1e-12);
    }
  }
}

TEST(StatisticsResult, OneMeasurementPerHalfLooksMerged) {
  // 1 0 0 and its opposite, once each: no Friedel half has two members.
  MergeSession m;
  cubic_p1(m, {{1, 0, 0, 100, 10}, {-1, 0, 0, 80, 10}});
  const StatisticsResult r = statistics_of(m.s, kMergeAll);
  EXPECT_EQ(r.largest_half, 1);
  EXPECT_TRUE(r.appears_merged);
  // With identical indices only the table does not judge.
  EXPECT_FALSE(statistics_of(m.s, kMergeIdentical).appears_merged);
}

TEST(StatisticsResult, NothingSelected) {
  MergeSession m;
  cubic_p1(m, {{0, 0, 0, 100, 10}});  // 0 0 0 has no spacing
  const StatisticsResult r = statistics_of(m.s, kMergeAll);
  EXPECT_FALSE(r.no_working_space);
  EXPECT_FALSE(r.any);
  EXPECT_TRUE(r.table.shells.empty());
}

TEST(ResolutionCutoff, CopiesTheRangeOrNothing) {
  // d = 10, 5 and 10/3 on the 10 Angstrom cube; 4 <= d <= 20 keeps two.
  const std::vector<Measurement> data = {{1, 0, 0, 100, 10}, {0, 2, 0, 50, 5}, {3, 0, 0, 20, 2}};
  {
    MergeSession m;
    cubic_p1(m, data);
    const ResolutionCutoff r = store_resolution_cut(m.s, 4, 20);
    EXPECT_FALSE(r.store_full);
    EXPECT_EQ(r.copied, 2);
    EXPECT_EQ(m.s.laue.dataset_count, 2);
    EXPECT_EQ(m.s.laue.dataset_current, 2);
    EXPECT_EQ(m.s.laue.dataset_labels[2].text(), "data");
    EXPECT_EQ(m.s.symm.reflection_count, 5);
  }
  {
    // Three stored and two to copy do not fit a store of four.
    MergeSession m("", 4);
    cubic_p1(m, data);
    const ResolutionCutoff r = store_resolution_cut(m.s, 4, 20);
    EXPECT_TRUE(r.store_full);
    EXPECT_EQ(m.s.laue.dataset_count, 1);
    EXPECT_EQ(m.s.symm.reflection_count, 3);
  }
}

}  // namespace
}  // namespace tarvo_test
