// Twin pairs made in the test from a seeded generator: Yeates' statistic of
// the comparison passes under several sigma models, and crude detwinning of
// every true/apparent choice the menu offers, each reflection against its
// own twin mate.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "core/cell_geometry.hpp"
#include "lattice/twinning.hpp"
#include "lattice/twinning_menu.hpp"
#include "twin_support.hpp"

namespace tarvo {
namespace {

using twin_test::Data;
using twin_test::Refl;

// Uniform deviates in (0, 1) straight from the 32-bit Mersenne twister,
// whose output sequence the standard fixes, so the data are the same with any
// library.
struct Deviates {
  explicit Deviates(unsigned seed) : engine(seed) {}
  double uniform() { return (static_cast<double>(engine()) + 0.5) / 4294967296.0; }
  // Acentric Wilson statistics: intensities exponential about their mean.
  double wilson(double mean) { return -mean * std::log(uniform()); }
  // Box and Muller (1958).
  double normal() { return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * std::numbers::pi * uniform()); }
  std::mt19937 engine;
};

// ---------------------------------------------------------------------------
// Yeates' statistic of twin pairs

enum class SigmaModel { kThreePercent, kTenPercent, kConstant };

double sigma_of(SigmaModel m, double i) {
  const double root = std::sqrt(std::max(i, 0.0));
  switch (m) {
    case SigmaModel::kThreePercent: return 0.03 * std::fabs(i) + root;
    case SigmaModel::kTenPercent: return 0.10 * std::fabs(i) + root;
    case SigmaModel::kConstant: return 2;
  }
  return 1;
}

// Tetragonal data in 4/m, twinned by 0 1 0 / 1 0 0 / 0 0 -1, which takes the
// 4/m set of (h, k, l) to that of (k, h, l): for h > k > 0 the two are never
// equivalent in 4/m, so every such pair is a general twin pair. Each member
// is written once, at one of its 4/m equivalents, with Gaussian noise of its
// sigma. `swapped` gives each pair's two measurements to the other member's
// indices.
std::vector<Refl> tetragonal_twin_pairs(double alpha, SigmaModel model, bool swapped, unsigned seed) {
  Deviates d(seed);
  std::vector<Refl> out;
  auto measured = [&](int h, int k, int l, double i) {
    // A random quarter turn about c and a random sign of l.
    for (int turn = static_cast<int>(d.uniform() * 4); turn > 0; --turn) {
      const int h2 = -k;
      k = h;
      h = h2;
    }
    if (d.uniform() < 0.5) l = -l;
    const double sigma = sigma_of(model, i);
    out.push_back({h, k, l, static_cast<float>(i + sigma * d.normal()), static_cast<float>(sigma)});
  };
  for (int h = 2; h <= 16; ++h) {
    for (int k = 1; k < h; ++k) {
      for (int l = 0; l <= 7; ++l) {
        const double j1 = d.wilson(1000), j2 = d.wilson(1000);
        const int a = swapped ? k : h, b = swapped ? h : k;
        measured(a, b, l, (1 - alpha) * j1 + alpha * j2);
        measured(b, a, l, alpha * j1 + (1 - alpha) * j2);
      }
    }
  }
  return out;
}

// Yeates (1997): H = |I1 - I2|/(I1 + I2) over acentric twin pairs has the
// mean 1/2 - alpha, whatever the sigmas, and is the same whichever member
// of a pair comes first; BASF [NC] = 1/2 - <H> gives alpha back.
TEST(TwinPairStatistic, FractionDoesNotDependOnSigmasOrOrder) {
  const Cell cell{10, 10, 14, 90, 90, 90};
  const struct {
    const char* name;
    SigmaModel model;
    double alpha;
  } cases[] = {
      {"0.03 I + sqrt(I)", SigmaModel::kThreePercent, 0},
      {"0.10 I + sqrt(I)", SigmaModel::kTenPercent, 0},
      {"constant 2", SigmaModel::kConstant, 0},
      {"0.03 I + sqrt(I)", SigmaModel::kThreePercent, 0.3},
      {"0.10 I + sqrt(I)", SigmaModel::kTenPercent, 0.3},
      {"constant 2", SigmaModel::kConstant, 0.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "sigma " << c.name << ", alpha " << c.alpha);
    float mean_h[2];
    for (int order = 0; order < 2; ++order) {
      Data d(cell, 'P', tetragonal_twin_pairs(c.alpha, c.model, order == 1, 32));
      TwinTest t = start_twin_test(d.s, 'P');
      const TwinTrial& trial = twin_trial(TwinSystem::kTetragonal);
      ASSERT_EQ(true_group_pass(d.s.store, t, trial), MergeEnd::kMerged);
      int done = 0;
      ASSERT_EQ(comparison_passes(d.s.store, t, trial, done), MergeEnd::kMerged);
      const TwinPass& pass = t.passes[2];
      // All 960 pairs are far above the 1.5 sigma cut but for a few weak ones.
      EXPECT_GT(pass.pairs, 900);
      EXPECT_NEAR(basf_acentric(pass.mean_h), c.alpha, 0.05);
      mean_h[order] = pass.mean_h;
    }
    EXPECT_NEAR(mean_h[0], mean_h[1], 1e-6);
  }
}

// ---------------------------------------------------------------------------
// Crude detwinning against the twin mate

// Point-group operations on indices written by hand, h' = M h with M given
// row by row.
using Op = std::array<int, 9>;
using Hkl = std::array<int, 3>;

Hkl act(const Op& m, const Hkl& h) {
  return {m[0] * h[0] + m[1] * h[1] + m[2] * h[2], m[3] * h[0] + m[4] * h[1] + m[5] * h[2],
          m[6] * h[0] + m[7] * h[1] + m[8] * h[2]};
}

// The set of equivalents of h under the group the generators make.
std::set<Hkl> orbit(const std::vector<Op>& generators, const Hkl& h) {
  std::set<Hkl> seen{h};
  std::vector<Hkl> todo{h};
  while (!todo.empty()) {
    const Hkl x = todo.back();
    todo.pop_back();
    for (const Op& g : generators)
      if (seen.insert(act(g, x)).second) todo.push_back(act(g, x));
  }
  return seen;
}

constexpr Op kInversion = {-1, 0, 0, 0, -1, 0, 0, 0, -1};
// Tetragonal: fourfold about c, its rotoinversion, and the twofolds and
// mirrors along and between the axes.
constexpr Op k4z = {0, -1, 0, 1, 0, 0, 0, 0, 1};           // (-k, h, l)
constexpr Op kBar4z = {0, 1, 0, -1, 0, 0, 0, 0, -1};       // (k, -h, -l)
constexpr Op k2Diagonal = {0, 1, 0, 1, 0, 0, 0, 0, -1};    // (k, h, -l)
constexpr Op kMDiagonal = {0, 1, 0, 1, 0, 0, 0, 0, 1};     // (k, h, l)
constexpr Op k2x = {1, 0, 0, 0, -1, 0, 0, 0, -1};          // (h, -k, -l)
constexpr Op kMx = {-1, 0, 0, 0, 1, 0, 0, 0, 1};           // (-h, k, l)
// Cubic and rhombohedral axes: the threefold along the body diagonal.
constexpr Op k3Body = {0, 0, 1, 1, 0, 0, 0, 1, 0};         // (l, h, k)
constexpr Op k2z = {-1, 0, 0, 0, -1, 0, 0, 0, 1};          // (-h, -k, l)
constexpr Op k2Rhombohedral = {0, -1, 0, -1, 0, 0, 0, 0, -1};  // (-k, -h, -l)
// Hexagonal axes: the threefold about c cycles h, k and i = -h - k.
constexpr Op k3Hex = {0, 1, 0, -1, -1, 0, 0, 0, 1};        // (k, -h-k, l)
constexpr Op k2Of312 = {0, -1, 0, -1, 0, 0, 0, 0, -1};     // (-k, -h, -l)
constexpr Op k2Of321 = {0, 1, 0, 1, 0, 0, 0, 0, -1};       // (k, h, -l)
constexpr Op kMOf31m = {0, 1, 0, 1, 0, 0, 0, 0, 1};        // (k, h, l)
constexpr Op kMOf3m1 = {0, -1, 0, -1, 0, 0, 0, 0, 1};      // (-k, -h, l)
constexpr Op kMz = {1, 0, 0, 0, 1, 0, 0, 0, -1};           // (h, k, -l)

// A true point group by its generators and a twin law that takes it to the
// apparent one (any operation of the apparent group outside the true one).
struct TwinCase {
  TwinSystem system;
  int case_number;
  const char* true_symbol;
  const char* apparent_symbol;
  std::vector<Op> generators;
  Op law;
};

std::vector<TwinCase> hand_cases() {
  using S = TwinSystem;
  const Op i = kInversion;
  std::vector<TwinCase> c = {
      {S::kTetragonal, 1, "4", "422", {k4z}, k2Diagonal},
      {S::kTetragonal, 1, "4", "4mm", {k4z}, kMDiagonal},
      {S::kTetragonal, 1, "-4", "-42m", {kBar4z}, k2x},
      {S::kTetragonal, 1, "-4", "-4m2", {kBar4z}, kMx},
      {S::kTetragonal, 1, "4/m", "4/mmm", {k4z, i}, k2Diagonal},
      {S::kCubic, 1, "23", "432", {k3Body, k2z}, k2Diagonal},
      {S::kCubic, 1, "23", "-43m", {k3Body, k2z}, kMDiagonal},
      {S::kCubic, 1, "m-3", "-m3m", {k3Body, k2z, i}, kMDiagonal},
      {S::kRhombohedralAxes, 1, "3", "32", {k3Body}, k2Rhombohedral},
      {S::kRhombohedralAxes, 1, "3", "3m", {k3Body}, kMDiagonal},
      {S::kRhombohedralAxes, 1, "-3", "-3m", {k3Body, i}, kMDiagonal},
      {S::kHexagonalObverse, 1, "3", "321", {k3Hex}, k2Of321},
      {S::kHexagonalObverse, 1, "3", "3m1", {k3Hex}, kMOf3m1},
      {S::kHexagonalObverse, 1, "-3", "-3m1", {k3Hex, i}, k2Of321},
      {S::kHexagonalAll, 1, "3", "312", {k3Hex}, k2Of312},
      {S::kHexagonalAll, 1, "3", "31m", {k3Hex}, kMOf31m},
      {S::kHexagonalAll, 1, "-3", "-31m", {k3Hex, i}, k2Of312},
      {S::kHexagonalAll, 2, "3", "321", {k3Hex}, k2Of321},
      {S::kHexagonalAll, 2, "3", "3m1", {k3Hex}, kMOf3m1},
      {S::kHexagonalAll, 2, "-3", "-3m1", {k3Hex, i}, k2Of321},
      {S::kHexagonalAll, 3, "3", "6", {k3Hex}, k2z},
      {S::kHexagonalAll, 3, "3", "-6", {k3Hex}, kMz},
      {S::kHexagonalAll, 3, "-3", "6/m", {k3Hex, i}, k2z},
      {S::kHexagonalAll, 4, "312", "622", {k3Hex, k2Of312}, k2z},
      {S::kHexagonalAll, 4, "312", "-6m2", {k3Hex, k2Of312}, kMz},
      {S::kHexagonalAll, 4, "31m", "-62m", {k3Hex, kMOf31m}, kMz},
      {S::kHexagonalAll, 4, "31m", "6mm", {k3Hex, kMOf31m}, k2z},
      {S::kHexagonalAll, 4, "-31m", "6/mmm", {k3Hex, k2Of312, i}, k2z},
      {S::kHexagonalAll, 5, "321", "622", {k3Hex, k2Of321}, k2z},
      {S::kHexagonalAll, 5, "321", "-62m", {k3Hex, k2Of321}, kMz},
      {S::kHexagonalAll, 5, "3m1", "-6m2", {k3Hex, kMOf3m1}, kMz},
      {S::kHexagonalAll, 5, "3m1", "6mm", {k3Hex, kMOf3m1}, k2z},
      {S::kHexagonalAll, 5, "-3m1", "6/mmm", {k3Hex, k2Of321, i}, k2z},
      {S::kHexagonalAll, 6, "6", "622", {k3Hex, k2z}, k2Diagonal},
      {S::kHexagonalAll, 6, "6", "6mm", {k3Hex, k2z}, kMDiagonal},
      {S::kHexagonalAll, 6, "-6", "-62m", {k3Hex, kMz}, k2Of321},
      {S::kHexagonalAll, 6, "-6", "-6m2", {k3Hex, kMz}, k2Of312},
      {S::kHexagonalAll, 6, "6/m", "6/mmm", {k3Hex, k2z, i}, k2Diagonal},
  };
  return c;
}

Cell cell_of(TwinSystem system) {
  switch (system) {
    case TwinSystem::kTetragonal: return {10, 10, 14, 90, 90, 90};
    case TwinSystem::kCubic: return {12, 12, 12, 90, 90, 90};
    case TwinSystem::kRhombohedralAxes: return {9, 9, 9, 75, 75, 75};
    default: return {10, 10, 14, 90, 90, 120};
  }
}

// A noise-free twin of fraction alpha: each set of equivalents in the true
// group gets its own intensity J, and every member of it is measured as
// (1 - alpha) J + alpha J(mate). Where the true group has no centre, Friedel
// opposites share J (Friedel's law), are drawn apart (anomalous differences),
// or share J and only one set of each Friedel pair is measured.
enum class Friedel { kLaw, kAnomalous, kOneHalf };

struct SyntheticTwin {
  std::vector<Op> same_j;  // the generators of the sets that share J
  std::map<Hkl, double> untwinned, twinned;
  std::vector<Refl> refls;
};

SyntheticTwin synthetic_twin(const TwinCase& c, bool obverse, Friedel friedel, double alpha, unsigned seed) {
  Deviates d(seed);
  SyntheticTwin t;
  t.same_j = c.generators;
  if (friedel != Friedel::kAnomalous) t.same_j.push_back(kInversion);
  for (int h = -4; h <= 4; ++h) {
    for (int k = -4; k <= 4; ++k) {
      for (int l = -4; l <= 4; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        if (obverse && (-h + k + l) % 3 != 0) continue;
        const Hkl x{h, k, l};
        if (t.untwinned.count(x)) continue;
        // Away from weak intensities, so that the sigma/4 rule never acts.
        const double j1 = 100 + d.uniform() * 900;
        for (const Hkl& y : orbit(t.same_j, x)) t.untwinned[y] = j1;
        const Hkl mate = act(c.law, x);
        if (!t.untwinned.count(mate)) {
          const double j2 = 100 + d.uniform() * 900;
          for (const Hkl& y : orbit(t.same_j, mate)) t.untwinned[y] = j2;
        }
      }
    }
  }
  std::set<Hkl> left_out;
  for (const auto& [x, j] : t.untwinned) {
    const double i = (1 - alpha) * j + alpha * t.untwinned.at(act(c.law, x));
    t.twinned[x] = i;
    if (friedel == Friedel::kOneHalf && !left_out.count(x)) {
      const std::set<Hkl> opposite = orbit(c.generators, {-x[0], -x[1], -x[2]});
      if (!opposite.count(x)) left_out.insert(opposite.begin(), opposite.end());
    }
    if (!left_out.count(x)) t.refls.push_back({x[0], x[1], x[2], static_cast<float>(i), 1});
  }
  return t;
}

// Every true/apparent choice the menu offers, with the twin written by hand
// for it.
struct Offer {
  TwinSystem system;
  const PointGroupChoice* true_group;
  const PointGroupChoice* apparent;
  const TwinCase* twin;  // nullptr when none is written for it
};

std::vector<Offer> offered_choices(const std::vector<TwinCase>& cases) {
  using S = TwinSystem;
  const std::pair<S, int> questions[] = {{S::kTetragonal, 1},   {S::kCubic, 1},        {S::kRhombohedralAxes, 1},
                                         {S::kHexagonalObverse, 1}, {S::kHexagonalAll, 1}, {S::kHexagonalAll, 2},
                                         {S::kHexagonalAll, 3}, {S::kHexagonalAll, 4}, {S::kHexagonalAll, 5},
                                         {S::kHexagonalAll, 6}};
  std::vector<Offer> out;
  for (const auto& [system, case_number] : questions) {
    const PointGroupQuestion& tq = true_point_group_question(system, case_number);
    for (int ti = 0; ti < tq.count; ++ti) {
      const PointGroupChoice& t = tq.choices[ti];
      const PointGroupQuestion& aq = apparent_point_group_question(system, case_number, t.symbol);
      for (int ai = 0; ai < aq.count; ++ai) {
        const PointGroupChoice& a = aq.choices[ai];
        Offer o{system, &t, &a, nullptr};
        for (const TwinCase& c : cases)
          if (c.system == system && c.case_number == case_number && t.symbol == c.true_symbol &&
              a.symbol == c.apparent_symbol)
            o.twin = &c;
        out.push_back(o);
      }
    }
  }
  return out;
}

// Every choice the menu offers, acentric and centric true groups: each
// reflection of the detwinned data is ((1 - a) I1 - a I2)/(1 - 2a) of its
// measured intensity I1 and that of its twin mate I2, which for a noise-free
// twin is its untwinned intensity. A reflection that the law leaves among its
// equivalents keeps its intensity, which the formula gives too (I1 = I2).
TEST(TwinDetwinning, EveryOfferedChoicePairsTwinMates) {
  const std::vector<TwinCase> cases = hand_cases();
  const std::vector<Offer> offers = offered_choices(cases);
  EXPECT_EQ(offers.size(), cases.size());
  const double alpha = 0.2;
  unsigned seed = 7;
  for (const Offer& o : offers) {
    ASSERT_NE(o.twin, nullptr) << "no twin written for " << o.true_group->symbol << " in " << o.apparent->symbol;
    const TwinCase& c = *o.twin;
    for (Friedel friedel : {Friedel::kLaw, Friedel::kAnomalous, Friedel::kOneHalf}) {
      SCOPED_TRACE(testing::Message() << "system " << static_cast<int>(o.system) << " case " << c.case_number << ": "
                                      << c.true_symbol << " in " << c.apparent_symbol << ", Friedel variant "
                                      << static_cast<int>(friedel));
      const bool obverse = o.system == TwinSystem::kHexagonalObverse;
      const char lattice = obverse ? 'O' : 'P';
      const SyntheticTwin twin = synthetic_twin(c, obverse, friedel, alpha, ++seed);
      Data d(cell_of(o.system), lattice, twin.refls);
      TwinTest t = start_twin_test(d.s, lattice);
      ASSERT_EQ(true_group_merge(d.s.store, t, o.true_group->entry, o.true_group->mode), MergeEnd::kMerged);
      const std::int32_t sets = t.passes[1].last - t.passes[1].first + 1;
      const DetwinResult r = detwin_pairs(d.s, t, o.apparent->entry, static_cast<float>(alpha));
      ASSERT_EQ(r.end, DetwinResult::End::kDone);
      EXPECT_EQ(r.records, sets);
      EXPECT_EQ(r.without_mate, 0);
      const Store& st = d.s.store;
      int general = 0;
      for (std::int32_t i = d.s.symm.reflection_count - r.records + 1; i <= d.s.symm.reflection_count; ++i) {
        const Hkl x{st.H[i], st.K[i], st.L[i]};
        ASSERT_EQ(twin.twinned.count(x), 1u) << x[0] << ' ' << x[1] << ' ' << x[2];
        const double i1 = twin.twinned.at(x), i2 = twin.twinned.at(act(c.law, x));
        const double expected = ((1 - alpha) * i1 - alpha * i2) / (1 - 2 * alpha);
        ASSERT_NEAR(st.F[i], expected, 1e-4 * expected)
            << x[0] << ' ' << x[1] << ' ' << x[2] << " I1 " << i1 << " I2 " << i2;
        EXPECT_NEAR(expected, twin.untwinned.at(x), 1e-6 * expected);
        general += !orbit(twin.same_j, x).count(act(c.law, x));
      }
      EXPECT_GT(general, r.records / 4);
    }
  }
}

// The acentric true group 4 in 422, law (k, h, -l), by hand. A reflection
// is never paired with its own Friedel opposite; when its mate was not
// measured but the mate's Friedel opposite was, that stands in; when neither
// was, it keeps its intensity and is counted.
// a = (1 - 0.25)/(1 - 0.5) = 1.5, b = 0.25/0.5 = 0.5.
TEST(TwinDetwinning, MissingMateKeepsItsIntensity) {
  const Cell cell{10, 10, 14, 90, 90, 90};
  Data d(cell, 'P',
         {
             {1, 2, 3, 100, 2},    // its mate follows: 1.5 * 100 - 0.5 * 60 = 120
             {2, 1, -3, 60, 2},    // 1.5 * 60 - 0.5 * 100 = 40
             {-1, -2, -3, 90, 2},  // mate (-2, -1, 3) missing, its opposite (2, 1, -3) measured
             {3, 1, 2, 80, 2},     // mate (1, 3, -2) and its opposite missing
             {1, 1, 0, 50, 2},     // its own mate
         });
  TwinTest t = start_twin_test(d.s, 'P');
  ASSERT_EQ(true_group_merge(d.s.store, t, 85, 2), MergeEnd::kMerged);  // P4, Friedel opposites apart
  const DetwinResult r = detwin_pairs(d.s, t, 98, 0.25f);                // P422
  ASSERT_EQ(r.end, DetwinResult::End::kDone);
  EXPECT_EQ(r.records, 5);
  EXPECT_EQ(r.without_mate, 1);
  // The merged records carry some equivalent under 4: compared as the set of
  // equivalents, named by its greatest member.
  auto name = [](int h, int k, int l) {
    const std::set<Hkl> o = orbit({k4z}, {h, k, l});
    return *o.rbegin();
  };
  const std::map<Hkl, std::array<double, 2>> expected = {
      {name(1, 2, 3), {1.5 * 100 - 0.5 * 60, std::sqrt(9.0 + 1.0)}},
      {name(2, 1, -3), {1.5 * 60 - 0.5 * 100, std::sqrt(9.0 + 1.0)}},
      {name(-1, -2, -3), {1.5 * 90 - 0.5 * 60, std::sqrt(9.0 + 1.0)}},
      {name(3, 1, 2), {80, 2}},
      {name(1, 1, 0), {50, 2}},
  };
  std::map<Hkl, std::array<double, 2>> got;
  const Store& st = d.s.store;
  for (std::int32_t i = 6; i <= d.s.symm.reflection_count; ++i)
    got[name(st.H[i], st.K[i], st.L[i])] = {st.F[i], st.S[i]};
  ASSERT_EQ(got.size(), expected.size());
  for (const auto& [x, v] : expected) {
    SCOPED_TRACE(testing::Message() << x[0] << ' ' << x[1] << ' ' << x[2]);
    ASSERT_EQ(got.count(x), 1u);
    EXPECT_NEAR(got[x][0], v[0], 1e-4);
    EXPECT_NEAR(got[x][1], v[1], 1e-5);
  }
}

}  // namespace
}  // namespace tarvo
