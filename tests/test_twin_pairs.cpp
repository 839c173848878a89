// Twin pairs made in the test from a seeded generator: Yeates' statistic of
// the comparison passes under several sigma models.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "console/console.hpp"
#include "core/cell_geometry.hpp"
#include "lattice/twinning.hpp"

namespace tarvo {
namespace {

struct Refl {
  int h, k, l;
  float i, sigma;
};

// One dataset on the identity transform, with room for the merged passes.
struct Data {
  Data(const Cell& cell, char lattice, const std::vector<Refl>& refls) : con(""), s(con) {
    s.store.allocate(static_cast<std::int32_t>(refls.size()) * 10 + 20);
    std::int32_t n = 0;
    for (const Refl& r : refls) {
      ++n;
      s.store.H[n] = r.h;
      s.store.K[n] = r.k;
      s.store.L[n] = r.l;
      s.store.F[n] = r.i;
      s.store.S[n] = r.sigma;
      s.store.NDS[n] = 1;
    }
    s.symm.reflection_count = n;
    s.laue.dataset_count = 1;
    s.laue.dataset_current = 1;
    s.laue.cell_transform = kIdentity3;
    s.laue.cell_original = cell;
    s.laue.cell_current = cell;
    s.disp.volume_current = volume(cell);
    s.laue.lattice_current = lattice;
  }
  ScriptedConsole con;
  Session s;
};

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

}  // namespace
}  // namespace tarvo
