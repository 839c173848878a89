#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scaling/sigma_normalisation_menu.hpp"
#include "scaling/sigma_normalisation.hpp"
#include "test_merging_support.hpp"

namespace {

using namespace tarvo;
using tarvo_test::MergeSession;
using tarvo_test::Measurement;
using tarvo_test::ScratchDir;

constexpr Cell kCubic10 = {10, 10, 10, 90, 90, 90};

// The sigmas of the stored reflections, in store order.
std::vector<float> sigmas(const MergeSession& m) {
  std::vector<float> v;
  for (std::int32_t i = 1; i <= m.s.symm.reflection_count; ++i) v.push_back(m.s.store.S[i]);
  return v;
}

// Synthetic equivalents from tools/make_sigma_fixture.py (numpy): errors
// drawn as k times the stated sigma, k by intensity range. Each node's
// factor comes out near k c(n), c(n) = E[sqrt(chi^2)] / sqrt(n - 1) from
// scipy's gamma function, not near k.
TEST(SigmaNormalisation, NodeFactorsOfSyntheticEquivalents) {
  if (std::system("/usr/bin/python3 -c 'import numpy, scipy' 2>/dev/null") != 0) {
    GTEST_SKIP() << "numpy or scipy is not installed";
  }
  ScratchDir dir;
  const std::string tool = std::string(TARVO_TEST_DATA) + "/../../tools/make_sigma_fixture.py";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + tool + "' '" + dir.path().string() + "'").c_str()), 0);
  struct Case { const char* file; double tolerance; };  // about four standard errors of the mean
  const Case cases[] = {{"quads.txt", 0.06}, {"pairs.txt", 0.08}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MergeSession m("", 40000);
    m.set_cell(kCubic10);
    m.set_space_group("P1");
    std::istringstream in(dir.read(c.file));
    std::vector<double> expected(12, 0.0);
    std::vector<Measurement> data;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      if (line.rfind("# node", 0) == 0) {
        std::string hash, word;
        int node;
        fields >> hash >> word >> node;
        fields >> expected[node];
        continue;
      }
      Measurement r;
      fields >> r.h >> r.k >> r.l >> r.f >> r.sigma;
      data.push_back(r);
    }
    m.add_dataset(data);
    const SigmaNormalisation r = store_normalised_sigmas(m.s);
    ASSERT_EQ(r.outcome, SigmaOutcome::normalised);
    EXPECT_EQ(r.corrected, static_cast<std::int64_t>(data.size()));
    for (int k = 1; k <= kIntensityNodes; ++k) {
      SCOPED_TRACE(k);
      EXPECT_NEAR(r.factor[k], expected[k], c.tolerance * expected[k]);
    }
  }
}

// Two equivalents under P4/m, (1 2 3) and (2 -1 3), with I 100 and 120, sigma
// 10, and a lattice class only: the stand-in group joins them. By hand: mean
// 110, chi^2 = 2, node u = 1 + 10 (110/120)^(1/4) = 10.7848, so node 10
// gets (1 + 0.2152 sqrt 2)/(1 + 0.2152) = 1.07335 and node 11
// (1 + 0.7848 sqrt 2)/(1 + 0.7848) = 1.18214; I = 100 lies at u = 10.5544
// (factor 1.13366), 120 at the top (1.18214). (1 0 0) is absent for I
// centring, so it is left out of the scatter, but still corrected; sigmas of
// 0 and -1 keep their values.
TEST(SigmaNormalisation, StandInGroupByHand) {
  MergeSession m("N\n");
  m.set_cell({10, 10, 12, 90, 90, 90});
  m.s.laue.lattice_class = kTI;
  m.s.laue.lattice_current = 'I';
  m.add_dataset({{1, 2, 3, 100, 10}, {2, -1, 3, 120, 10}, {1, 0, 0, 100, 5}, {0, 0, 2, 50, -1}, {0, 0, 4, 30, 0}});
  m.add_dataset({{1, 2, 3, 100, 10}}, "other");
  m.s.laue.dataset_current = 1;
  signor(m.s);
  const std::vector<float> s = sigmas(m);
  EXPECT_NEAR(s[0], 11.3366, 2e-3);
  EXPECT_NEAR(s[1], 11.8214, 2e-3);
  EXPECT_NEAR(s[2], 5.6683, 1e-3);
  EXPECT_EQ(s[3], -1.0f);
  EXPECT_EQ(s[4], 0.0f);
  EXPECT_EQ(s[5], 10.0f);  // another dataset
  // Mean I/sigma of the three corrected: 12.2047; gap 2.4409, maximum 2.7205.
  EXPECT_NEAR(m.s.laue.absence_isig_gap_min, 2.4409, 1e-3);
  EXPECT_NEAR(m.s.laue.absence_isig_max, 2.7205, 1e-3);
  EXPECT_EQ(m.s.spag.space_group_entry, 0);
  EXPECT_EQ(m.s.symm.symmetry_operator_count, 1);
  EXPECT_NE(m.out().find(" Chi^2 before correction as a function of increasing intensity:\r\n"
                         "  1.000  1.000  1.000  1.000  1.000  1.000  1.000  1.000  1.000  1.073  1.182\n"),
            std::string::npos);
  EXPECT_NE(m.listing().find(" Chi^2 before correction as a function of increasing intensity:\n"
                             "  1.000  1.000  1.000  1.000  1.000  1.000  1.000  1.000  1.000  1.073  1.182\n"),
            std::string::npos);
}

// Singletons have no scatter, so every factor stays 1 and the tolerances
// follow the data's own I/sigma.
TEST(SigmaNormalisation, AbsenceTolerancesFromMeanIOverSigma) {
  struct Case { float i_over_sigma; float gap, maximum; };
  const Case cases[] = {{30, 5, 4.0f}, {2, 1, 2.0f}, {10, 2, 2.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.i_over_sigma);
    MergeSession m;
    m.set_cell(kCubic10);
    m.set_space_group("P-1");
    m.add_dataset({{1, 0, 0, 30 * c.i_over_sigma, 30}, {0, 1, 0, 60 * c.i_over_sigma, 60}});
    const SigmaNormalisation r = store_normalised_sigmas(m.s);
    for (int k = 1; k <= kIntensityNodes; ++k) EXPECT_EQ(r.factor[k], 1.0);
    EXPECT_FLOAT_EQ(m.s.laue.absence_isig_gap_min, c.gap);
    EXPECT_FLOAT_EQ(m.s.laue.absence_isig_max, c.maximum);
    EXPECT_EQ(sigmas(m), (std::vector<float>{30, 60}));
  }
}

TEST(SigmaNormalisation, DialogueModesAndRefusals) {
  struct Case {
    const char* answers;
    int lattice_class;
    std::vector<float> after;  // sigmas 4 and 8 afterwards
    int mode_questions, factor_questions;
    const char* listed;
    const char* shown;
  };
  const Case cases[] = {
      {"scale\n\n", kCP, {4, 8}, 1, 1, " Sigma(I) in current dataset multiplied by  1.0000", ""},
      {"x\nS\n0\n-1\nabc\n2.5\n", kCP, {10, 20}, 2, 4, " Sigma(I) in current dataset multiplied by  2.5000", ""},
      // "no" and "Sn" hold an n: normalisation; singletons keep factor 1.
      {"no\n", kCP, {4, 8}, 1, 0, " Chi^2 before correction", ""},
      {"Sn\n", kCP, {4, 8}, 1, 0, " Chi^2 before correction", ""},
      {"\n", 0, {4, 8}, 1, 0, nullptr, " ** ERROR - Metric symmetry or space group required for normalization **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    MergeSession m(c.answers);
    m.set_cell(kCubic10);
    m.s.laue.lattice_class = c.lattice_class;
    m.add_dataset({{1, 0, 0, 100, 4}, {1, 1, 0, 50, 8}});
    const float gap = m.s.laue.absence_isig_gap_min;
    signor(m.s);
    EXPECT_EQ(sigmas(m), c.after);
    const std::string out = m.out();
    EXPECT_EQ(tarvo_test::occurrences(out, " Normalize (N) or scale (S) sigmas [N]: "), c.mode_questions);
    EXPECT_EQ(tarvo_test::occurrences(out, " Scale factor to multiply sigma(I) [1]: "), c.factor_questions);
    EXPECT_NE(out.find(c.shown), std::string::npos);
    const std::string listing = m.listing();
    if (c.listed != nullptr) {
      EXPECT_NE(listing.find(c.listed), std::string::npos);
    } else {
      EXPECT_EQ(listing, "");
      EXPECT_EQ(m.s.laue.absence_isig_gap_min, gap);
    }
  }
}

// No positive intensity: nothing changes and nothing is written.
TEST(SigmaNormalisation, NoPositiveIntensityChangesNothing) {
  MergeSession m("N\n");
  m.set_cell(kCubic10);
  m.set_space_group("P-1");
  m.add_dataset({{1, 0, 0, -5, 4}, {-1, 0, 0, 0, 8}});
  signor(m.s);
  EXPECT_EQ(sigmas(m), (std::vector<float>{4, 8}));
  EXPECT_EQ(m.listing(), "");
  EXPECT_EQ(m.s.laue.absence_isig_gap_min, 1.0f);
}

}  // namespace
