// Merohedral twinning tests: synthetic twins of random structures (cctbx
// intensities mixed at known fractions), centred cells, the obverse/reverse
// test, crude detwinning, a measured twin, and the dialogue's ends.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "console/console.hpp"
#include "core/cell_geometry.hpp"
#include "core/space_groups.hpp"
#include "lattice/twinning.hpp"
#include "lattice/twinning_menu.hpp"
#include "scripted_session.hpp"
#include "twin_support.hpp"

namespace tarvo {
namespace {

const std::string kTools = std::string(TARVO_TEST_DATA) + "/../../tools/";

std::string run_python(const std::string& args) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("/usr/bin/python3 " + args + " 2>/dev/null").c_str(), "r"),
                                            pclose);
  if (!pipe) return out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

// One reflection of a synthetic case: its untwinned intensity and that of
// its mate under the twin law.
struct Pair {
  int h, k, l;
  double i, mate;
};
struct Synthetic {
  Cell cell{};
  std::vector<Pair> rows;
};

// Every case of tools/synthetic_twins.py, computed once; empty when cctbx is
// missing.
const std::map<std::string, Synthetic>& synthetic_cases() {
  static const std::map<std::string, Synthetic> cases = [] {
    std::map<std::string, Synthetic> m;
    std::istringstream in(run_python(kTools + "synthetic_twins.py"));
    std::string line;
    Synthetic* current = nullptr;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      if (line.rfind("CASE ", 0) == 0) {
        std::string tag, name;
        words >> tag >> name;
        current = &m[name];
        for (float& v : current->cell) words >> v;
      } else if (current != nullptr) {
        Pair p;
        if (words >> p.h >> p.k >> p.l >> p.i >> p.mate) current->rows.push_back(p);
      }
    }
    return m;
  }();
  return cases;
}

using twin_test::Data;
using twin_test::Refl;

// Noise-free data: sigma proportional to sqrt(I) and I/sigma above 3 for all
// but the weakest (I < 0.09 of a mean of 1000), so that the merge weights
// max(I/sigma, 3)/sigma are equal and the mean of a pair is its plain mean.
float counting_sigma(double i) { return static_cast<float>(0.1 * std::sqrt(std::max(i, 0.01))); }

std::vector<Refl> twinned(const Synthetic& c, double alpha, bool keep_zero = true) {
  std::vector<Refl> out;
  for (const Pair& p : c.rows) {
    const double i = (1 - alpha) * p.i + alpha * p.mate;
    if (!keep_zero && p.i == 0 && p.mate == 0) continue;
    out.push_back({p.h, p.k, p.l, static_cast<float>(i), counting_sigma(i)});
  }
  return out;
}

TwinTest run_trial(Data& d, TwinSystem system, char lattice) {
  TwinTest t = start_twin_test(d.s, lattice);
  const TwinTrial& trial = twin_trial(system);
  EXPECT_EQ(true_group_pass(d.s.store, t, trial), MergeEnd::kMerged);
  int done = 0;
  EXPECT_EQ(comparison_passes(d.s.store, t, trial, done), MergeEnd::kMerged);
  EXPECT_EQ(done, static_cast<int>(trial.comparisons.size()) + 1);
  return t;
}

#define NEED_SYNTHETIC()                                                     \
  if (synthetic_cases().empty()) GTEST_SKIP() << "python3 with cctbx needed"

// Yeates (1997): for acentric data <H> = 1/2 - alpha, so BASF [NC] gives the
// twin fraction back; <|E^2-1|> is 2/e = 0.736 for acentric data (Wilson)
// and falls toward 0.541 for a perfect twin.
TEST(TwinningSynthetic, EveryTwinLawGivesItsFraction) {
  NEED_SYNTHETIC();
  struct Case {
    const char* name;
    TwinSystem system;
    char lattice;
    int pass;  // the comparison whose law twinned the data
  };
  const Case cases[] = {
      {"P4", TwinSystem::kTetragonal, 'P', 2},
      {"P23", TwinSystem::kCubic, 'P', 2},
      {"R3-rhombohedral", TwinSystem::kRhombohedralAxes, 'P', 2},
      {"R3-obverse", TwinSystem::kHexagonalObverse, 'O', 2},
      {"P3-case1", TwinSystem::kHexagonalAll, 'P', 2},
      {"P3-case2", TwinSystem::kHexagonalAll, 'P', 3},
      {"P3-case3", TwinSystem::kHexagonalAll, 'P', 4},
      {"P312-case4", TwinSystem::kHexagonalAll, 'P', 5},
      {"P321-case5", TwinSystem::kHexagonalAll, 'P', 6},
      {"P6-case6", TwinSystem::kHexagonalAll, 'P', 7},
  };
  const double fractions[] = {0, 0.1, 0.3, 0.45};
  for (const Case& c : cases) {
    const Synthetic& data = synthetic_cases().at(c.name);
    float e2_before = 10;
    for (double alpha : fractions) {
      SCOPED_TRACE(testing::Message() << c.name << " alpha " << alpha);
      Data d(data.cell, c.lattice, twinned(data, alpha));
      const TwinTest t = run_trial(d, c.system, c.lattice);
      const TwinPass& pass = t.passes[c.pass];
      EXPECT_NEAR(basf_acentric(pass.mean_h), alpha, 0.05);
      EXPECT_GT(pass.pairs, 300);
      // The intensity statistics of the true-group data.
      const float e2 = t.passes[1].mean_e2_minus_1;
      if (alpha == 0) {
        EXPECT_NEAR(e2, 0.736, 0.06);
      }
      if (alpha == 0.45) {
        EXPECT_NEAR(e2, 0.541, 0.06);
      }
      EXPECT_LT(e2, e2_before);
      e2_before = e2;
    }
  }
}

// Centred cells: the reflections the centring forbids are zero in the data
// and must stay out of every merge and statistic, as if never measured.
TEST(TwinningSynthetic, CentringAbsencesTakeNoPart) {
  NEED_SYNTHETIC();
  const struct {
    const char* name;
    char lattice;
    TwinSystem system;
  } cases[] = {{"I4", 'I', TwinSystem::kTetragonal}, {"F23", 'F', TwinSystem::kCubic}};
  for (const auto& c : cases) {
    for (double alpha : {0.0, 0.3}) {
      SCOPED_TRACE(testing::Message() << c.name << " alpha " << alpha);
      const Synthetic& data = synthetic_cases().at(c.name);
      Data with(data.cell, c.lattice, twinned(data, alpha, true));
      Data without(data.cell, c.lattice, twinned(data, alpha, false));
      ASSERT_GT(with.s.symm.reflection_count, without.s.symm.reflection_count);
      const TwinTest a = run_trial(with, c.system, c.lattice);
      const TwinTest b = run_trial(without, c.system, c.lattice);
      for (int p = 1; p <= 2; ++p) {
        EXPECT_FLOAT_EQ(a.passes[p].rint, b.passes[p].rint);
        EXPECT_EQ(a.passes[p].merged_away, b.passes[p].merged_away);
        EXPECT_FLOAT_EQ(a.passes[p].mean_e2_minus_1, b.passes[p].mean_e2_minus_1);
        EXPECT_FLOAT_EQ(a.passes[p].mean_h, b.passes[p].mean_h);
      }
      if (alpha == 0) {
        EXPECT_NEAR(a.passes[1].mean_e2_minus_1, 0.736, 0.06);
      }
      EXPECT_NEAR(basf_acentric(a.passes[2].mean_h), alpha, 0.05);
    }
  }
}

// The same through the menu: a tI cell keeps its centring in the test and
// gets back its letter and space group afterwards.
TEST(TwinningDialogue, CentredCellKeepsItsCentring) {
  NEED_SYNTHETIC();
  const Synthetic& data = synthetic_cases().at("I4");
  // T at the menu, then <Enter> at the BASF prompt: nothing is detwinned.
  Data d(data.cell, 'I', twinned(data, 0), "T\n\n");
  d.s.spag.space_group_entry = 89;  // I4
  expsym(d.s);
  untwin(d.s);
  EXPECT_EQ(d.s.laue.lattice_current, 'I');
  EXPECT_EQ(d.s.spag.space_group_entry, 89);
  EXPECT_EQ(d.s.symm.symmetry_operator_count, 4);
  EXPECT_EQ(d.s.laue.dataset_count, 1);
  // The untwinned statistics, not those of the absences: 0.736 [NC].
  const std::string out = d.out();
  const std::size_t at = out.find("[1] 4/m / 4/mmm: R(int) 0.000(0)/");
  ASSERT_NE(at, std::string::npos) << out;
  const std::size_t e = out.find("<|E^2-1|> ", at);
  ASSERT_NE(e, std::string::npos);
  EXPECT_NEAR(std::stod(out.substr(e + 10, 5)), 0.736, 0.06) << out.substr(at, 120);
}

// hR data on hexagonal axes with a reverse twin component: the reverse
// domain is the obverse one turned by 180 degrees about c, which takes
// (h, k, l) to (-h, -k, l) and obverse-allowed indices to reverse-allowed ones.
std::vector<Refl> obverse_reverse_twin(const Synthetic& c, double reverse) {
  // Keys are the unique equivalents under -3, so that overlapping reflections
  // of the two domains add up.
  auto unique = [](int h, int k, int l) {
    std::array<int, 3> best{h, k, l};
    int a = h, b = k;
    for (int r = 0; r < 3; ++r) {
      const int na = -a - b, nb = a;  // threefold about c: (h, k) -> (-h-k, h)
      a = na;
      b = nb;
      best = std::max({best, std::array<int, 3>{a, b, l}, std::array<int, 3>{-a, -b, -l}});
    }
    return best;
  };
  std::map<std::array<int, 3>, double> sum;
  for (const Pair& p : c.rows) {
    sum[unique(p.h, p.k, p.l)] += (1 - reverse) * p.i;
    sum[unique(-p.h, -p.k, p.l)] += reverse * p.i;
  }
  std::vector<Refl> out;
  for (const auto& [hkl, i] : sum) out.push_back({hkl[0], hkl[1], hkl[2], static_cast<float>(i), counting_sigma(i)});
  return out;
}

TEST(TwinningObverseReverse, SuggestionAndFraction) {
  NEED_SYNTHETIC();
  const Synthetic& data = synthetic_cases().at("R3-obverse");
  const struct {
    double reverse;
    char suggestion;
    double fraction;  // of the smaller component
    bool swap;
  } cases[] = {{0.0, 'O', 0.0, false}, {0.2, 'T', 0.2, false}, {0.7, 'T', 0.3, true}, {1.0, 'R', 0.0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "reverse " << c.reverse);
    Data d(data.cell, 'P', obverse_reverse_twin(data, c.reverse));
    TwinTest t = start_twin_test(d.s, 'P');
    ASSERT_EQ(merge_pass(d.s.store, t, 1, 0, twin_trial(TwinSystem::kHexagonalAll).true_entry), MergeEnd::kMerged);
    const ObverseReverse o = obverse_reverse_test(t);
    EXPECT_EQ(o.suggestion, c.suggestion);
    EXPECT_EQ(o.mean_neither, 0);
    const ObverseTwinFraction f = obverse_twin_fraction(o);
    ASSERT_TRUE(f.estimable);
    EXPECT_NEAR(f.fraction, c.fraction, 0.03);
    EXPECT_EQ(f.swap, c.swap);
  }
  // No obverse-only or reverse-only intensity: no fraction.
  EXPECT_FALSE(obverse_twin_fraction(ObverseReverse{}).estimable);
}

// Answer T: the dataset for twin refinement holds the stored records only
// (none of the merged ones that lay beyond them), and the crude detwinned
// one leaves out the reverse-only reflections and scales the overlaps.
TEST(TwinningObverseReverse, DatasetsForTwinRefinement) {
  NEED_SYNTHETIC();
  const Synthetic& data = synthetic_cases().at("R3-obverse");
  const std::vector<Refl> refls = obverse_reverse_twin(data, 0.2);
  // H at the menu, T at the obverse/reverse prompt, twin fraction 0.25.
  Data d(data.cell, 'P', refls, "H\nT\n0.25\n");
  d.s.spag.space_group_entry = 146;
  const std::int32_t n = d.s.symm.reflection_count;
  untwin(d.s);
  EXPECT_EQ(d.s.laue.dataset_count, 3);
  EXPECT_EQ(d.s.laue.dataset_current, 3);
  EXPECT_EQ(d.s.laue.dataset_labels[2].text(), "for TWIN refinement");
  EXPECT_EQ(d.s.laue.dataset_labels[3].text(), "crude detwinned data");
  EXPECT_EQ(d.s.laue.lattice_current, 'O');
  EXPECT_EQ(d.s.spag.space_group_entry, 0);
  int both = 0, obverse = 0;
  for (const Refl& r : refls) {
    const bool o = obverse_allowed(r.h, r.k, r.l), v = reverse_allowed(r.h, r.k, r.l);
    both += o && v;
    obverse += o;
  }
  // Every stored record is allowed by one lattice or the other.
  ASSERT_EQ(d.s.symm.reflection_count, n + n + obverse);
  const Store& st = d.s.store;
  for (std::int32_t i = 1; i <= n; ++i) {
    ASSERT_EQ(st.NDS[n + i], 2);
    EXPECT_EQ(st.H[n + i], st.H[i]);
    EXPECT_EQ(st.F[n + i], st.F[i]);
  }
  int scaled = 0;
  for (std::int32_t i = 2 * n + 1, j = 1; i <= d.s.symm.reflection_count; ++i) {
    ASSERT_EQ(st.NDS[i], 3);
    while (st.H[j] != st.H[i] || st.K[j] != st.K[i] || st.L[j] != st.L[i]) ++j;
    const bool overlap = reverse_allowed(st.H[i], st.K[i], st.L[i]);
    EXPECT_FLOAT_EQ(st.F[i], overlap ? st.F[j] * 0.75f : st.F[j]);
    scaled += overlap;
  }
  EXPECT_EQ(scaled, both);
  EXPECT_NE(d.out().find(" Preparing dataset for refinement with BASF"), std::string::npos) << d.out();
}

// Both classes empty (only reflections that either lattice allows): T
// estimates nothing and changes nothing.
TEST(TwinningObverseReverse, NoFractionWithoutObverseOrReverseOnlyReflections) {
  const Cell cell{10, 10, 20, 90, 90, 120};
  Data d(cell, 'P', {{1, 1, 3, 500, 20}, {2, 2, 6, 400, 20}, {0, 0, 3, 900, 20}, {3, 0, 3, 100, 10}}, "H\nT\n\n");
  d.s.spag.space_group_entry = 146;
  expsym(d.s);
  untwin(d.s);
  EXPECT_NE(d.out().find(" ** No twin fraction can be estimated"), std::string::npos) << d.out();
  EXPECT_EQ(d.s.laue.dataset_count, 1);
  EXPECT_EQ(d.s.symm.reflection_count, 4);
  EXPECT_EQ(d.s.laue.cell_transform, kIdentity3);
  EXPECT_EQ(d.s.laue.lattice_current, 'P');
  EXPECT_EQ(d.s.spag.space_group_entry, 146);
}

// Reverse data: R turns the cell into the obverse setting (h and k change
// sign) and clears the space group.
TEST(TwinningObverseReverse, ReverseTurnedIntoObverse) {
  NEED_SYNTHETIC();
  const Synthetic& data = synthetic_cases().at("R3-obverse");
  Data d(data.cell, 'P', obverse_reverse_twin(data, 1.0), "H\n\n\n");
  d.s.spag.space_group_entry = 146;
  untwin(d.s);
  EXPECT_NE(d.out().find("Reverse(R), obv/rev Twin(T), None of these(N) or Exit(E) [R]: "), std::string::npos);
  EXPECT_NE(d.out().find(" REVERSE lattice transformed to OBVERSE"), std::string::npos);
  const Matrix3 expected = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
  EXPECT_EQ(d.s.laue.cell_transform, expected);
  EXPECT_EQ(d.s.laue.lattice_current, 'O');
  EXPECT_EQ(d.s.spag.space_group_entry, 0);
  EXPECT_EQ(d.s.laue.dataset_count, 1);
}

// Crude detwinning undoes a noise-free twin exactly: I1 = (1-a)J1 + aJ2 and
// I2 = aJ1 + (1-a)J2 solved for J1 and J2.
TEST(TwinningDetwin, NoiseFreeTwinComesBack) {
  NEED_SYNTHETIC();
  const Synthetic& data = synthetic_cases().at("P4");
  // Reflections are compared as 4/m orbits: the merged records carry the
  // program's choice of unique indices, the script cctbx's.
  auto orbit = [](int h, int k, int l) {
    std::array<int, 3> best{h, k, l};
    for (int sign : {1, -1}) {
      int a = h, b = k;
      for (int r = 0; r < 4; ++r) {
        const int na = -b, nb = a;  // fourfold about c
        a = na;
        b = nb;
        best = std::max({best, std::array<int, 3>{a, b, sign * l}, std::array<int, 3>{-a, -b, -sign * l}});
      }
    }
    return best;
  };
  std::map<std::array<int, 3>, double> truth;
  for (const Pair& p : data.rows) truth[orbit(p.h, p.k, p.l)] = p.i;
  const struct {
    int true_entry, mode, apparent_entry;
  } groups[] = {{84, 3, 97}, {85, 2, 98}};  // 4/m in 4/mmm, 4 in 422
  for (const auto& g : groups) {
    SCOPED_TRACE(testing::Message() << "true entry " << g.true_entry);
    std::vector<Refl> refls = twinned(data, 0.3);
    for (Refl& r : refls) r.sigma = 0.001f;  // no intensity counts as weak
    Data d(data.cell, 'P', refls);
    TwinTest t = start_twin_test(d.s, 'P');
    ASSERT_EQ(true_group_merge(d.s.store, t, g.true_entry, g.mode), MergeEnd::kMerged);
    const DetwinResult r = detwin_pairs(d.s, t, g.apparent_entry, 0.3f);
    ASSERT_EQ(r.end, DetwinResult::End::kDone);
    EXPECT_EQ(r.records, static_cast<std::int32_t>(refls.size()));
    EXPECT_EQ(d.s.laue.dataset_count, 2);
    EXPECT_EQ(d.s.laue.dataset_labels[2].text(), "crude detwinned data");
    const Store& st = d.s.store;
    for (std::int32_t i = static_cast<std::int32_t>(refls.size()) + 1; i <= d.s.symm.reflection_count; ++i) {
      ASSERT_EQ(st.NDS[i], 2);
      const double expected = truth.at(orbit(st.H[i], st.K[i], st.L[i]));
      ASSERT_NEAR(st.F[i], expected, std::max(0.001 * expected, 0.01)) << st.H[i] << ' ' << st.K[i] << ' ' << st.L[i];
    }
  }
}

// alpha = 0 copies the merged intensities, apart from the sigma/4 rule for
// weak ones; a pair of equal intensities keeps them at any alpha.
TEST(TwinningDetwin, ByHand) {
  struct Case {
    float i_self, s_self, i_mate, s_mate, alpha;
    float intensity, sigma;
  };
  // a = (1 - alpha)/(1 - 2 alpha), b = alpha/(1 - 2 alpha); alpha 0.25: a = 1.5, b = 0.5.
  const Case cases[] = {
      {100, 10, 50, 5, 0, 100, 10},
      {2, 10, 50, 5, 0, 2.5, 10},                                   // below sigma/2: sigma/4
      {80, 4, 80, 4, 0.25f, 80, static_cast<float>(std::sqrt(36.0 + 4.0))},
      {100, 10, 60, 6, 0.25f, 120, static_cast<float>(std::sqrt(225.0 + 9.0))},
      {60, 6, 100, 10, 0.25f, 40, static_cast<float>(std::sqrt(81.0 + 25.0))},
      // 30 - 50 < 0: sigma/4.
      {20, 2, 100, 10, 0.25f, static_cast<float>(std::sqrt(9.0 + 25.0)) / 4, static_cast<float>(std::sqrt(9.0 + 25.0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.i_self << ' ' << c.i_mate << ' ' << c.alpha);
    const DetwinnedValue v = detwinned(c.i_self, c.s_self, c.i_mate, c.s_mate, c.alpha);
    EXPECT_NEAR(v.intensity, c.intensity, 1e-4);
    EXPECT_NEAR(v.sigma, c.sigma, 1e-4);
  }
}

TEST(TwinningDetwin, ZeroFractionCopiesTheMergedData) {
  const Cell cell{10, 10, 15, 90, 90, 90};
  // Two twin pairs and one reflection on the twofold of the law.
  Data d(cell, 'P', {{1, 2, 3, 100, 10}, {2, 1, -3, 60, 6}, {3, 1, 2, 40, 4}, {1, 3, -2, 41, 4}, {1, 1, 4, 1, 10}});
  TwinTest t = start_twin_test(d.s, 'P');
  ASSERT_EQ(true_group_merge(d.s.store, t, 84, 3), MergeEnd::kMerged);
  const DetwinResult r = detwin_pairs(d.s, t, 97, 0);
  ASSERT_EQ(r.end, DetwinResult::End::kDone);
  ASSERT_EQ(r.records, 5);
  std::map<std::tuple<int, int, int>, std::pair<float, float>> got;
  for (std::int32_t i = 6; i <= 10; ++i) got[{d.s.store.H[i], d.s.store.K[i], d.s.store.L[i]}] = {d.s.store.F[i], d.s.store.S[i]};
  // The merged records carry the unique indices of 4/m.
  EXPECT_EQ(got.size(), 5u);
  float total = 0;
  for (const auto& [hkl, v] : got) total += v.first;
  EXPECT_FLOAT_EQ(total, 100 + 60 + 40 + 41 + 2.5f);  // 1 < 10/2: 10/4
}

// Merge weights max(I/sigma, 3)/sigma, sigma of a mean 1/sqrt(sum
// 1/max(sigma, |I - <I>|/2)^2), R(int), the merged-away counts and Yeates' H
// by hand. The law 0 1 0 / 1 0 0 / 0 0 -1 takes (1,2,3) to (2,1,-3), which
// 4/m does not make equivalent.
TEST(TwinningMerge, PassStatisticsByHand) {
  const Cell cell{10, 10, 15, 90, 90, 90};
  const float s60 = static_cast<float>(std::sqrt(60.0));
  Data d(cell, 'P',
         {
             {1, 2, 3, 100, 10}, {2, 1, -3, 60, s60},  // twin mates, both of weight 1: H = 20/80
             // One 4/m group, weights 3 and 2: <I> = 1300/5 = 260, deviations
             // 40 and 60, sigma 1/sqrt(1/20^2 + 1/30^2) = 16.641; its mate
             // has the same intensity: H = 0.
             {1, 4, 5, 300, 10}, {-4, 1, 5, 200, 10}, {4, 1, -5, 260, 16.641f},
             // A weak pair: <I> = 2 is below 1.5/sqrt(2/10^2) = 10.6, so
             // it counts in R(int) only.
             {1, 5, 2, 3, 10}, {5, 1, -2, 1, 10},
         });
  const TwinTest t = run_trial(d, TwinSystem::kTetragonal, 'P');
  const TwinPass& p1 = t.passes[1];
  EXPECT_NEAR(p1.rint, 100.0 / 520.0, 1e-6);
  EXPECT_EQ(p1.merged_away, 1);
  EXPECT_EQ(p1.last - p1.first + 1, 6);
  const TwinPass& p2 = t.passes[2];
  // R(int): (20 + 20 + 0 + 0 + 1 + 1) / (2*80 + 2*260 + 2*2).
  EXPECT_NEAR(p2.rint, 42.0 / 684.0, 1e-5);
  EXPECT_EQ(p2.merged_away, 3);
  EXPECT_EQ(p2.pairs, 2);
  EXPECT_NEAR(p2.mean_h, 0.125, 1e-5);
  EXPECT_NEAR(basf_acentric(p2.mean_h), 0.375, 1e-5);
  EXPECT_NEAR(basf_centric(p2.mean_h), 0.5 - 0.785398 * 0.125, 1e-5);
  // The merged records of each pass carry as dataset number one beyond the
  // stored datasets for each pass.
  EXPECT_EQ(p1.merged.NDS[p1.first], 2);
  EXPECT_EQ(p2.merged.NDS[p2.first], 3);
  EXPECT_EQ(d.s.symm.reflection_count, 7);
}

TEST(TwinningMerge, EmptyCases) {
  const Cell cell{10, 10, 15, 90, 90, 90};
  // No pair at all: <H> = 0 and both BASF print 0.500; too few reflections
  // for the shells 6 to 16 of one pass: <|E^2-1|> = 0.
  Data d(cell, 'P', {{1, 2, 3, 100, 10}, {0, 0, 4, 50, 5}});
  const TwinTest t = run_trial(d, TwinSystem::kTetragonal, 'P');
  EXPECT_EQ(t.passes[2].pairs, 0);
  EXPECT_EQ(t.passes[2].mean_h, 0);
  EXPECT_EQ(t.passes[1].mean_e2_minus_1, 0);
  EXPECT_EQ(twin_comparison_line(1, "4/m$/$4/mmm", t.passes[1], t.passes[2]),
            " [1] 4/m / 4/mmm: R(int) 0.000(0)/0.000(0), <|E^2-1|> 0.000/0.000");
}

// The merged passes are the test's own records: a store with one free record
// runs the whole dialogue without running short of room.
TEST(TwinningMerge, StoreFullButOneRunsTheTests) {
  const Cell cell{10, 10, 15, 90, 90, 90};
  Data d(cell, 'P', {{1, 2, 3, 100, 10}, {0, 0, 4, 50, 5}}, "T\n\n\n");
  d.s.store.capacity = 3;
  d.s.spag.space_group_entry = 75;
  untwin(d.s);
  EXPECT_EQ(d.out().find("Not enough working space"), std::string::npos);
  EXPECT_NE(d.out().find(" [1] "), std::string::npos);
  EXPECT_EQ(d.s.spag.space_group_entry, 75);
  EXPECT_EQ(d.s.symm.symmetry_operator_count, 4);
  EXPECT_EQ(d.s.laue.dataset_count, 1);
}

// The crude detwinned dataset of five merged reflections (two twin pairs and
// one on the law's twofold) is refused only when the store has no room for
// all five, however little room the merge had.
TEST(TwinningDetwin, RefusedOnlyWhenTheNewDatasetDoesNotFit) {
  const Cell cell{10, 10, 15, 90, 90, 90};
  const std::vector<Refl> data = {
      {1, 2, 3, 100, 10}, {2, 1, -3, 60, 6}, {3, 1, 2, 40, 4}, {1, 3, -2, 41, 4}, {1, 1, 4, 1, 10}};
  struct Case {
    std::int32_t room;  // free records after the five stored ones
    bool stored;
  };
  const Case cases[] = {{0, false}, {1, false}, {4, false}, {5, true}, {6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "room " << c.room);
    Data d(cell, 'P', data);
    d.s.store.capacity = 5 + c.room;
    TwinTest t = start_twin_test(d.s, 'P');
    ASSERT_EQ(true_group_merge(d.s.store, t, 84, 3), MergeEnd::kMerged);
    EXPECT_EQ(t.passes[1].merged.count(), 5);
    const DetwinResult r = detwin_pairs(d.s, t, 97, 0);
    EXPECT_EQ(r.end, c.stored ? DetwinResult::End::kDone : DetwinResult::End::kStoreFull);
    EXPECT_EQ(d.s.laue.dataset_count, c.stored ? 2 : 1);
    EXPECT_EQ(d.s.symm.reflection_count, c.stored ? 10 : 5);
  }
}

TEST(TwinningDialogue, ComparisonLineLayout) {
  TwinPass a, b;
  a.rint = 0.0456f;
  a.merged_away = 12345;
  a.mean_e2_minus_1 = 0.7361f;
  b.rint = 0.234f;
  b.merged_away = 678;
  b.mean_e2_minus_1 = -0.5f;
  EXPECT_EQ(twin_comparison_line(4, "-31m$/$6/mmm", a, b),
            " [4] -31m / 6/mmm: R(int) 0.046(12345)/0.234(678), <|E^2-1|> 0.736/-0.500");
}

TEST(TwinningDialogue, DefaultCrystalSystem) {
  struct Case {
    int lattice_class;
    Cell cell;
    char letter;
  };
  const Case cases[] = {
      {kLatticeUnknown, {10, 11, 12, 80, 85, 95}, 'A'},
      {kLatticeUnknown, {10, 11, 12, 90, 95, 90}, 'M'},
      {kLatticeUnknown, {10, 11, 12, 90, 90, 90}, 'O'},
      {kLatticeUnknown, {10, 10, 12, 90, 90, 90}, 'T'},
      {kLatticeUnknown, {10, 10, 10, 90, 90, 90}, 'C'},
      {kLatticeUnknown, {10, 10, 12, 90, 90, 120}, 'H'},
      {kLatticeUnknown, {10, 10, 10, 75, 75, 75}, 'H'},
      {kLatticeUnknown, {10, 11, 12, 90, 90, 120}, 'A'},  // a and b differ
      {kAP, {10, 10, 10, 90, 90, 90}, 'A'},
      {kMC, {10, 10, 10, 90, 90, 90}, 'M'},
      {kOF, {10, 10, 10, 90, 90, 90}, 'O'},
      {kTI, {10, 11, 12, 90, 90, 90}, 'T'},
      {kHR, {10, 11, 12, 90, 90, 90}, 'H'},
      {kCF, {10, 11, 12, 90, 90, 90}, 'C'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lattice_class << ' ' << c.cell[0] << ' ' << c.cell[3]);
    EXPECT_EQ(default_twin_system(c.lattice_class, c.cell, 0.05f), c.letter);
  }
  // Beta and gamma 10 degrees apart exactly: still rhombohedral axes.
  EXPECT_FALSE(on_hexagonal_axes({10, 10, 10, 80, 80, 90}));
  EXPECT_TRUE(on_hexagonal_axes({10, 10, 10, 90, 90, 120}));
}

TEST(TwinningDialogue, PointGroupAnswers) {
  struct Case {
    const PointGroupQuestion* q;
    const char* answer;
    const char* symbol;  // nullptr: asked again
  };
  const PointGroupQuestion& t = true_point_group_question(TwinSystem::kTetragonal, 1);
  const PointGroupQuestion& c = true_point_group_question(TwinSystem::kCubic, 1);
  const PointGroupQuestion& a31m = apparent_point_group_question(TwinSystem::kHexagonalAll, 4, "31m");
  const PointGroupQuestion& a3m1 = apparent_point_group_question(TwinSystem::kHexagonalAll, 5, "3m1");
  const Case cases[] = {
      {&t, "", "4"},       {&t, "-4", "-4"},   {&t, "4/M", "4/m"}, {&t, "4/mm", nullptr}, {&t, " 4", nullptr},
      {&c, "m-3", "m-3"},  {&c, "M-3", nullptr}, {&a31m, "6mM", "6mm"}, {&a31m, "6Mm", nullptr},
      {&a31m, "-62M", "-62m"}, {&a3m1, "6MM", "6mm"}, {&a3m1, "", "-6m2"},
  };
  for (const Case& x : cases) {
    SCOPED_TRACE(testing::Message() << x.q->prompt << '"' << x.answer << '"');
    const PointGroupChoice* got = match_point_group(*x.q, x.answer);
    if (x.symbol == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->symbol, x.symbol);
    }
  }
  // The groups the detwinning merges in, against the space-group table.
  EXPECT_EQ(spgnam(true_point_group_question(TwinSystem::kHexagonalAll, 6).choices[1].entry).substr(0, 4), "P-6 ");
  EXPECT_EQ(apparent_point_group_question(TwinSystem::kCubic, 1, "m-3").choices[0].symbol, "-m3m");
}

// The menu's refusals change nothing.
TEST(TwinningDialogue, RefusalsChangeNothing) {
  const Cell cell{10, 11, 12, 90, 90, 90};
  const struct {
    const char* answers;
    int datasets;
    const char* message;  // nullptr: none
  } cases[] = {
      {"E\n", 1, nullptr},
      {"O\n\n", 1, " ** Merohedral twinning does not occur in this crystal system **"},
      {"M\n\n", 1, " ** Merohedral twinning does not occur in this crystal system **"},
      {"T\n\n\n", 99, "Not enough working space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    Data d(cell, 'C', {{1, 2, 3, 100, 10}}, c.answers);
    d.s.laue.dataset_count = c.datasets;
    d.s.spag.space_group_entry = 21;
    d.s.listing.open((std::filesystem::temp_directory_path() / "tarvo-twin-refusal.tvo").string());
    untwin(d.s);
    d.s.listing.close();
    if (c.message != nullptr) {
      EXPECT_NE(d.out().find(c.message), std::string::npos) << d.out();
    }
    EXPECT_EQ(d.s.spag.space_group_entry, 21);
    EXPECT_EQ(d.s.laue.lattice_current, 'C');
    EXPECT_EQ(d.s.laue.dataset_count, c.datasets);
    std::FILE* f = std::fopen((std::filesystem::temp_directory_path() / "tarvo-twin-refusal.tvo").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
  }
}

// Path B through the menu: BASF, the true group typed with M, the fixed
// apparent group, and the new dataset with its message and listing lines.
TEST(TwinningDialogue, PointGroupDetwinning) {
  NEED_SYNTHETIC();
  const Synthetic& data = synthetic_cases().at("P4");
  tarvo_test::ScriptedSession ss("T\n0.6\n0.3\n4/M\n\n");
  Data d(data.cell, 'P', twinned(data, 0.3));
  ss.s.store = std::move(d.s.store);
  ss.s.symm = d.s.symm;
  ss.s.laue = d.s.laue;
  ss.s.disp.volume_current = d.s.disp.volume_current;
  untwin(ss.s);
  const std::string out = ss.out();
  EXPECT_NE(out.find(" ** Twin factor out of allowed range:  0 < x < 0.49 **"), std::string::npos) << out;
  EXPECT_NE(out.find(" Apparent point group must be 4/mmm"), std::string::npos) << out;
  const std::string count = std::to_string(data.rows.size());
  EXPECT_NE(out.find(count + " data approximately detwinned assuming a twin fraction of 0.300"), std::string::npos)
      << out;
  EXPECT_EQ(ss.s.laue.dataset_count, 2);
  EXPECT_EQ(ss.s.laue.dataset_current, 2);
  const std::string listing = ss.listing();
  EXPECT_NE(listing.find(" Assuming true point group  4/m  and apparent point group  4/mmm\n"
                         " to approximately detwin data for structure solution purposes only\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("\n TWIN  0 1 0  1 0 0  0 0 -1\n   BASF"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" be low for the true Laue group and low/medium for the apparent Laue group.\n"),
            std::string::npos);
}

// A measured twin: B10F12 in I4(1)/a, twinned by 0 1 0 / 1 0 0 / 0 0 -1.
// Our BASF [NC] of 4/m / 4/mmm against Yeates' estimate from a cctbx merge
// of the same file (tools/yeates_h.py).
TEST(TwinningReal, B10F12) {
  const std::string file = std::string(TARVO_TEST_DATA) + "/real/b10f12/hibflq.hkl";
  const std::string yeates =
      run_python(kTools + "yeates_h.py " + file + " '6.4118 6.4118 27.5508 90 90 90' 'I 41/a' '0 1 0 1 0 0 0 0 -1'");
  double expected = 0;
  if (std::sscanf(yeates.c_str(), "%lf", &expected) != 1) GTEST_SKIP() << "python3 with cctbx needed";
  std::vector<Refl> refls;
  std::FILE* f = std::fopen(file.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[200];
  while (std::fgets(line, sizeof line, f)) {
    Refl r;
    if (std::sscanf(line, "%4d%4d%4d%8f%8f", &r.h, &r.k, &r.l, &r.i, &r.sigma) != 5) break;
    if (r.h == 0 && r.k == 0 && r.l == 0) break;
    refls.push_back(r);
  }
  std::fclose(f);
  ASSERT_EQ(refls.size(), 3613u);
  Data d({6.4118f, 6.4118f, 27.5508f, 90, 90, 90}, 'I', refls);
  const TwinTest t = run_trial(d, TwinSystem::kTetragonal, 'I');
  EXPECT_NEAR(basf_acentric(t.passes[2].mean_h), expected, 0.05);
  EXPECT_NEAR(expected, 0.39, 0.03);
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// Path N on hexagonal axes: the case choice picks the comparison whose
// groups are offered; 0 skips, and the entry's centring and space group
// come back either way; O keeps the obverse lattice.
TEST(TwinningDialogue, HexagonalCasesAndObverseChoice) {
  NEED_SYNTHETIC();
  const Synthetic& data = synthetic_cases().at("P321-case5");
  const struct {
    const char* answers;
    int datasets;
    char lattice;
    const char* listing;  // nullptr: no detwinning
  } cases[] = {
      {"H\nN\n0.3\n0\n", 1, 'C', nullptr},
      {"H\nN\n0.3\n9\n5\n3m1\n6MM\n\n", 2, 'C', " Assuming true point group  3m1  and apparent point group  6mm  \n"},
      {"H\nO\n\n", 1, 'O', nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    // An odd centring letter at entry, to see it given back.
    Data d(data.cell, 'C', twinned(data, 0.3), c.answers);
    d.s.spag.space_group_entry = 160;
    const std::string listing_path = (std::filesystem::temp_directory_path() / "tarvo-twin-hex.tvo").string();
    d.s.listing.open(listing_path);
    untwin(d.s);
    d.s.listing.close();
    EXPECT_EQ(d.s.laue.dataset_count, c.datasets);
    EXPECT_EQ(d.s.laue.lattice_current, c.lattice);
    EXPECT_EQ(d.s.spag.space_group_entry, 160);
    const std::string out = d.out();
    const char* last = c.lattice == 'O' ? " [1] -3 / -3m1: R(int)" : " [6] 6/m / 6/mmm: R(int)";
    EXPECT_NE(out.find(last), std::string::npos) << out;
    EXPECT_EQ(out.find(" [2] "), c.lattice == 'O' ? std::string::npos : out.find(" [2] -3 / -3m1: R(int)"));
    std::FILE* f = std::fopen(listing_path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    if (c.listing != nullptr) {
      EXPECT_NE(text.find(c.listing), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace tarvo
