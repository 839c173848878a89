// R(sym) of a trial Laue group: the weighted means of repeated measurements
// and of symmetry equivalents, the classes of all 14 trial groups, the trial
// cell and centring, and the state the call leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/space_groups.hpp"
#include "lattice/rmerge.hpp"
#include "lattice/rmerge_menu.hpp"

namespace tarvo {
namespace {

struct Refl {
  int h, k, l;
  float i, sigma;
  int dataset = 1;
};

// A session holding the reflections, all on the identity cell.
struct Data {
  explicit Data(const std::vector<Refl>& refls) : s(con) {
    s.store.allocate(static_cast<std::int32_t>(refls.size()) + 1);
    std::int32_t n = 0;
    for (const Refl& r : refls) {
      ++n;
      s.store.H[n] = r.h;
      s.store.K[n] = r.k;
      s.store.L[n] = r.l;
      s.store.F[n] = r.i;
      s.store.S[n] = r.sigma;
      s.store.NDS[n] = r.dataset;
    }
    s.symm.reflection_count = n;
    s.laue.dataset_count = 2;
    s.laue.dataset_current = 1;
    s.laue.cell_transform = kIdentity3;
    s.laue.lattice_current = 'P';
  }
  float rsym(int laue, int& neq, const Matrix3& m = kIdentity3) {
    float r = -1;
    rmerge(s, r, laue, neq, m);
    return r;
  }
  ScriptedConsole con;
  Session s;
};

// Expected values by hand: the weight is max(I/sigma, 3)/sigma, repeats of
// one measurement (same or opposite indices) are averaged into one set, and
// R(sym) = sum |group mean - set mean| / sum set mean.
TEST(Rmerge, WeightedMeansOfSetsAndGroups) {
  struct Case {
    const char* what;
    int laue;
    std::vector<Refl> refls;
    double rsym;
    int neq;
  };
  const Case cases[] = {
      // Two sets: 20 / 220, whatever the weights.
      {"one pair of equivalents in 2/m", 2, {{1, 2, 3, 100, 10}, {-1, 2, -3, 120, 10}}, 20.0 / 220.0, 1},
      // Set (1,2,3): (100*1 + 80*0.8)/1.8 = 91.111; group mean 308/3 = 102.667;
      // (11.556 + 17.333) / (91.111 + 120) = 0.136842.
      {"a repeat is averaged before comparison", 2,
       {{1, 2, 3, 100, 10}, {1, 2, 3, 80, 10}, {-1, 2, -3, 120, 10}}, 0.136842, 1},
      {"a Friedel opposite counts as a repeat", 2,
       {{1, 2, 3, 100, 10}, {-1, -2, -3, 80, 10}, {-1, 2, -3, 120, 10}}, 0.136842, 1},
      // Weights 0.3 (I/sigma 1 raised to 3), 2 and 2.5: group mean 203/4.8 =
      // 42.2917; (32.2917 + 7.7083 + 2.2917) / 100.
      {"weak reflections weigh 3/sigma", 3, {{1, 2, 3, 10, 10}, {-1, 2, 3, 50, 5}, {1, -2, 3, 40, 4}}, 0.4229167, 2},
      {"a group of repeats adds nothing", 2,
       {{1, 2, 3, 100, 10}, {-1, 2, -3, 120, 10}, {0, 0, 5, 500, 10}, {0, 0, -5, 520, 10}}, 20.0 / 220.0, 1},
      {"repeats of one measurement only", 1, {{1, 2, 3, 100, 10}, {-1, -2, -3, 200, 10}, {1, 2, 3, 50, 10}}, 0, 0},
      {"no two reflections equivalent", 1, {{1, 0, 0, 100, 10}, {0, 1, 0, 50, 5}, {0, 0, 1, 70, 7}, {1, 1, 0, 9, 3}}, 0, 0},
      {"other datasets do not take part", 2,
       {{1, 2, 3, 100, 10}, {-1, 2, -3, 120, 10}, {1, -2, 3, 5000, 10, 2}, {-1, 2, -3, 1, 1, 2}}, 20.0 / 220.0, 1},
      // A sigma of zero carries no weight: the measurement is left out
      // rather than making every mean infinite.
      {"no sigma, no weight", 2, {{1, 2, 3, 100, 10}, {-1, 2, -3, 120, 10}, {1, -2, 3, 900, 0}}, 20.0 / 220.0, 1},
      // Large indices take the same sums as small ones, also at the edge
      // -512 / 512 where one of a Friedel pair is large and the other not,
      // and next to groups of small indices.
      {"repeats with large indices", 2,
       {{600, 2, 3, 100, 10}, {600, 2, 3, 80, 10}, {-600, 2, -3, 120, 10}}, 0.136842, 1},
      {"a Friedel repeat at the edge", 2,
       {{512, 2, 3, 100, 10}, {-512, -2, -3, 80, 10}, {-512, 2, -3, 120, 10}}, 0.136842, 1},
      {"a Friedel repeat just inside the edge", 2,
       {{-511, 2, 3, 100, 10}, {511, -2, -3, 80, 10}, {511, 2, -3, 120, 10}}, 0.136842, 1},
      {"large and small indices side by side", 2,
       {{1, 2, 3, 100, 10}, {700, 1, 1, 100, 10}, {-1, 2, -3, 120, 10}, {-700, 1, -1, 120, 10}}, 40.0 / 440.0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Data d(c.refls);
    int neq = -5;
    EXPECT_NEAR(d.rsym(c.laue, neq), c.rsym, 1e-5);
    EXPECT_EQ(neq, c.neq);
  }
}

TEST(Rmerge, NoReflectionsLeavesTheCountAlone) {
  Data d({});
  int neq = 17;
  EXPECT_EQ(d.rsym(3, neq), 0.0f);
  EXPECT_EQ(neq, 17);
}

// Which reflections each trial Laue class makes equivalent to (1, 2, 3):
// the orbits of (1, 2, 3) under P-1, P2/m, Pmmm, P4/m, P4/mmm, R-3 and R-3m
// on rhombohedral axes, P-3, P-31m, P-3m1, P6/m, P6/mmm, Pm-3 and Pm-3m with
// Friedel opposites added, as gemmi 0.5.7 gives them. Each row of flags
// differs, so a wrong group for any class is caught.
TEST(Rmerge, EachLaueClassMergesItsOwnEquivalents) {
  const int probes[10][3] = {{-1, 2, -3}, {-1, 2, 3}, {2, 1, 3}, {-2, 1, 3}, {3, 1, 2},
                             {3, 2, 1},   {-3, 1, 3}, {2, 1, -3}, {1, -3, 3}, {-1, -2, 3}};
  const char* const equivalent[15] = {"",           "0000000000", "1000000000", "1100000001", "0001000001",
                                      "1111000101", "0000100000", "0000001000", "0010110000", "0010001010",
                                      "0000001100", "0000001001", "0010001111", "1100100001", "1111110101"};
  for (int laue = 1; laue <= 14; ++laue) {
    for (int p = 0; p < 10; ++p) {
      SCOPED_TRACE(testing::Message() << "Laue class " << laue << " probe " << probes[p][0] << ' ' << probes[p][1]
                                      << ' ' << probes[p][2]);
      Data d({{1, 2, 3, 100, 10}, {probes[p][0], probes[p][1], probes[p][2], 120, 10}});
      int neq = -1;
      const float r = d.rsym(laue, neq);
      const bool merged = equivalent[laue][p] == '1';
      EXPECT_NEAR(r, merged ? 20.0 / 220.0 : 0.0, 1e-6);
      EXPECT_EQ(neq, merged ? 1 : 0);
    }
  }
}

// The trial cell decides which reflections are equivalent and which are
// absent: a two-fold axis along the original a is the b axis of the cell
// with a and b exchanged, and a C-centred trial cell drops h + k odd.
TEST(Rmerge, TrialCellAndCentring) {
  const Matrix3 swap_ab = {0, 1, 0, 1, 0, 0, 0, 0, -1};
  struct Case {
    const char* what;
    Matrix3 m;
    char centring;
    std::vector<Refl> refls;
    double rsym;
    int neq;
  };
  const Case cases[] = {
      {"two-fold along a is no 2/m equivalent", kIdentity3, 'P', {{1, 2, 3, 100, 10}, {1, -2, -3, 120, 10}}, 0, 0},
      {"it is once a becomes b", swap_ab, 'P', {{1, 2, 3, 100, 10}, {1, -2, -3, 120, 10}}, 20.0 / 220.0, 1},
      {"C centring keeps h + k even", kIdentity3, 'C', {{2, 2, 3, 100, 10}, {-2, 2, -3, 120, 10}}, 20.0 / 220.0, 1},
      {"C centring drops h + k odd", kIdentity3, 'C', {{1, 2, 3, 100, 10}, {-1, 2, -3, 120, 10}}, 0, 0},
      {"half-integral indices are dropped", {0.5f, 0, 0, 0, 1, 0, 0, 0, 1}, 'P',
       {{1, 2, 3, 100, 10}, {-1, 2, -3, 120, 10}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Data d(c.refls);
    d.s.laue.lattice_current = c.centring;
    int neq = -1;
    EXPECT_NEAR(d.rsym(2, neq, c.m), c.rsym, 1e-6);
    EXPECT_EQ(neq, c.neq);
  }
}

TEST(Rmerge, RestoresMatrixAndSpaceGroupAndResetsOperators) {
  Data d({{1, 2, 3, 100, 10}, {-1, 2, -3, 120, 10}});
  const Matrix3 current = {0, 1, 0, 1, 0, 0, 0, 0, -1};
  d.s.laue.cell_transform = current;
  d.s.spag.space_group_entry = 12;  // P2(1)/c
  expsym(d.s);
  ASSERT_EQ(d.s.symm.symmetry_operator_count, 2);
  const Cell cell = {5, 6, 7, 90, 100, 90};
  d.s.laue.cell_current = cell;
  int neq = 0;
  d.rsym(14, neq, kIdentity3);
  EXPECT_EQ(d.s.laue.cell_transform, current);
  EXPECT_EQ(d.s.spag.space_group_entry, 12);
  EXPECT_EQ(d.s.laue.cell_current, cell);
  EXPECT_EQ(d.s.laue.lattice_current, 'P');
  EXPECT_EQ(d.s.symm.symmetry_operator_count, 1);
}

// The pure form takes the centring and the trial cell as arguments and leaves
// every record of the session as it was: the space group, its operators, the
// cell transform and the centring. Values by hand as above: one pair of 2/m
// equivalents, 20 / 220; C centring on the argument drops h + k odd even
// though the session says P.
TEST(TrialRsym, TakesItsArgumentsAndChangesNoRecord) {
  Data d({{1, 2, 3, 100, 10}, {-1, 2, -3, 120, 10}, {2, 2, 3, 300, 10}, {-2, 2, -3, 330, 10}});
  d.s.spag.space_group_entry = 12;  // P2(1)/c
  expsym(d.s);
  const Symm before = d.s.symm;
  const Matrix3 current = {0, 1, 0, 1, 0, 0, 0, 0, -1};
  d.s.laue.cell_transform = current;

  // P: both pairs, set means 100, 120 and 300, 330. The group mean of two sets
  // lies between them whatever the weights, so (20 + 30) / 850.
  const TrialRsym p = trial_rsym(d.s, 2, 'P', kIdentity3);
  EXPECT_NEAR(p.rsym, 50.0 / 850.0, 1e-6);
  EXPECT_EQ(p.equivalents, 2);
  EXPECT_FALSE(p.no_working_space);
  // C: only 2 2 3 and its equivalent: 30 / 630.
  const TrialRsym c = trial_rsym(d.s, 2, 'C', kIdentity3);
  EXPECT_NEAR(c.rsym, 30.0 / 630.0, 1e-6);
  EXPECT_EQ(c.equivalents, 1);

  EXPECT_EQ(d.s.spag.space_group_entry, 12);
  EXPECT_EQ(d.s.symm.symmetry_operator_count, before.symmetry_operator_count);
  EXPECT_EQ(d.s.symm.symmetry_operators, before.symmetry_operators);
  EXPECT_EQ(d.s.laue.cell_transform, current);
  EXPECT_EQ(d.s.laue.lattice_current, 'P');

  // The explicit form reads only what it is given: dataset 2 has no data.
  const TrialRsym other = trial_rsym(d.s.store, d.s.symm.reflection_count, 2, 2, 'P', kIdentity3, d.s.console);
  EXPECT_EQ(other.rsym, 0.0f);
  EXPECT_EQ(other.equivalents, 0);
  EXPECT_THROW(trial_rsym(d.s, 15, 'P', kIdentity3), std::out_of_range);
}

// A work list kept across groups, as the space-group and lattice searches
// keep one, gives each group what a list of its own gives, whether the
// selection before it was larger or smaller. Values by hand as above; P-1
// makes no pair equivalent.
TEST(TrialRsym, OneWorkListServesSeveralGroups) {
  Data d({{1, 2, 3, 100, 10}, {-1, 2, -3, 120, 10}, {2, 2, 3, 300, 10}, {-2, 2, -3, 330, 10}});
  const std::int32_t n = d.s.symm.reflection_count;
  TrialWork work(n);
  struct Case {
    char centring;
    int laue;
    double rsym;
    int neq;
  };
  const Case cases[] = {
      {'P', 2, 50.0 / 850.0, 2}, {'C', 2, 30.0 / 630.0, 1}, {'P', 2, 50.0 / 850.0, 2}, {'P', 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.centring << " Laue class " << c.laue);
    const TrialRsym r = trial_rsym(d.s.store, n, 1, c.laue, c.centring, kIdentity3, work, d.s.console);
    EXPECT_NEAR(r.rsym, c.rsym, 1e-6);
    EXPECT_EQ(r.equivalents, c.neq);
  }
  // A list one entry short is refused rather than written past its end.
  TrialWork short_list(n - 1);
  EXPECT_THROW(trial_rsym(d.s.store, n, 1, 2, 'P', kIdentity3, short_list, d.s.console), std::length_error);
}

}  // namespace
}  // namespace tarvo
