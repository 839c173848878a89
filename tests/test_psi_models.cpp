// The empirical transmission models of the psi-scan correction, its fit
// target and the derivative-free search, against scipy (integrals and
// Powell's method) from tools/psi_model_reference.py and hand calculation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dialogue_harness.hpp"
#include "scaling/conjugate_search.hpp"
#include "scaling/psi_fit.hpp"
#include "scaling/psi_models.hpp"

namespace {

using namespace tarvo;
using tarvo_test::ScratchDir;

bool have_scipy() { return std::system("/usr/bin/python3 -c 'import numpy, scipy' 2>/dev/null") == 0; }

// Runs the reference tool into the scratch folder.
void make_reference(const ScratchDir& dir) {
  const std::string tool = std::string(TARVO_TEST_DATA) + "/../../tools/psi_model_reference.py";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + tool + "' '" + dir.path().string() + "'").c_str()), 0);
}

std::vector<std::vector<double>> numbers(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::vector<double> row;
    for (double v; f >> v;) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// A sphere-like ellipsoid (x1 = x2 = x3 = q, no cross terms) with unit beams
// on a cubic cell has z = 2 q^4 for every reflection, so T depends on z and
// sin^2(theta) only. The reference integrates exp(-mu path) over a sphere of
// mu D = z numerically, beams antiparallel (theta 0) and parallel (theta 90).
TEST(PsiModels, EllipsoidMatchesSphereIntegrals) {
  if (!have_scipy()) GTEST_SKIP() << "numpy or scipy is not installed";
  ScratchDir dir;
  make_reference(dir);
  const auto rows = numbers(dir.read("sphere.txt"));
  ASSERT_EQ(rows.size(), 12u);
  const Cosines beams[] = {{1, 0, 0, 1, 0, 0}, {0.6f, 0, 0.8f, 0, 0, -1}, {0, 0.28f, 0, 0.96f, 1, 0}};
  for (const auto& r : rows) {
    const float z = static_cast<float>(r[0]), s2 = static_cast<float>(r[1]);
    const float q = std::pow(z / 2, 0.25f);
    const PsiParams x = {q, q, q, 0, 0, 0};
    for (const Cosines& u : beams) {
      SCOPED_TRACE(testing::Message() << "z " << z << " s2 " << s2 << " u1 " << u[0]);
      EXPECT_NEAR(xelps(x, u, s2), r[2], 3e-6 + 2e-5 * r[2]);
    }
  }
}

TEST(PsiModels, EllipsoidLimits) {
  struct Case { PsiParams x; Cosines u; float s2; float t; };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 1, 0, 0}, 0.3f, 1.0f},          // z = 0
      {{-1, -1, -1, 0, 0, 0}, {1, 0, 0, 0, 1, 0}, 0.3f, 1.0f},       // form negative for both beams
      {{0.05f, 0.05f, 0.05f, 0, 0, 0}, {1, 0, 0, 1, 0, 0}, 0, 1.0f},  // z = 1.25e-5 < 0.0001
      {{4, 4, 4, 0, 0, 0}, {1, 0, 0, 1, 0, 0}, 0, 0.0001f},         // z = 512: raised to 0.0001
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x[0] << ' ' << c.s2);
    EXPECT_FLOAT_EQ(xelps(c.x, c.u, c.s2), c.t);
  }
  // Between theta 0 and 90 T is linear in sin^2(theta).
  const PsiParams x = {1, 1, 1, 0, 0, 0};
  const Cosines u = {1, 0, 0, 0, 0, 1};
  EXPECT_NEAR(xelps(x, u, 0.25f), 0.75f * xelps(x, u, 0) + 0.25f * xelps(x, u, 1), 1e-6);
}

// An infinite plate against the depth average of scipy.integrate.quad, with
// both beams on one side and with the plate between them.
TEST(PsiModels, LaminaMatchesSlabAverage) {
  if (!have_scipy()) GTEST_SKIP() << "numpy or scipy is not installed";
  ScratchDir dir;
  make_reference(dir);
  const auto rows = numbers(dir.read("slab.txt"));
  ASSERT_EQ(rows.size(), 7u);
  for (const auto& r : rows) {
    const float mut = static_cast<float>(r[0]), ca = static_cast<float>(r[1]), cb = static_cast<float>(r[2]);
    SCOPED_TRACE(testing::Message() << mut << ' ' << ca << ' ' << cb);
    // Plate normal along c*: the third cosine of each beam is its cosine with the normal.
    const PsiParams x = {mut, 0, 0, 0, 0, 1};
    const float sa = std::sqrt(1 - ca * ca), sb = std::sqrt(1 - cb * cb);
    const Cosines u = {sa, 0, 0, sb, ca, cb};
    EXPECT_NEAR(xlam(x, u, 0.2f), r[3], 2e-6 + 2e-5 * r[3]);
    // The additive term fills what the plate leaves: T = R + (0.1 x2 + x3 s2)(1 - R).
    const PsiParams y = {mut, 1.0f, 0.5f, 0, 0, 1};
    EXPECT_NEAR(xlam(y, u, 0.2f), r[3] + 0.2 * (1 - r[3]), 4e-6);
  }
}

TEST(PsiModels, LaminaEdgeCases) {
  // A beam parallel to the plate: R is negligible and T is the additive term.
  const Cosines parallel = {1, 0.6f, 0, 0, 0, 0.8f};
  EXPECT_NEAR(xlam({0.5f, 2, 0.5f, 0, 0, 1}, parallel, 0.4f), 0.1f * 2 + 0.5f * 0.4f, 1e-6);
  EXPECT_FLOAT_EQ(xlam({0.5f, 0, 0, 0, 0, 1}, parallel, 0.4f), 0.0001f);  // held at 0.0001
  EXPECT_FLOAT_EQ(xlam({0.5f, 20, 0, 0, 0, 1}, parallel, 0.4f), 1.0f);    // held at 1
  // A very thin plate: R = 1 - s/2 for |s| < 0.0001.
  const Cosines same_side = {0, 0, 0, 0, 1, 1};
  EXPECT_NEAR(xlam({0.00002f, 0, 0, 0, 0, 1}, same_side, 0), 1 - 0.00002f, 1e-7);
  // Exchanging the beams leaves T as it was.
  const Cosines u = {0.6f, 0.3f, 0, 0.4f, 0.8f, -0.866f};
  const Cosines swapped = {0.3f, 0.6f, 0.4f, 0, -0.866f, 0.8f};
  const PsiParams x = {0.7f, 0.1f, 0.2f, 0, 0, 1};
  EXPECT_NEAR(xlam(x, u, 0.3f), xlam(x, swapped, 0.3f), 1e-6);
}

// Work list of four entries in two groups by hand: a pair (positions 0, 1),
// a single (2, never used) and a pair of which one member is switched off,
// which therefore adds nothing.
TEST(PsiModels, TargetSumsGroupScatter) {
  PsiWorkList w;
  w.resize(5);
  const float ln_i[] = {2.0f, 2.6f, 5.0f, 1.0f, 9.0f};
  for (int e = 0; e < 5; ++e) {
    w.ln_i[e] = ln_i[e];
    w.order[e] = e;
    w.u[0][e] = 1;  // any unit beams: with x = 0 the ellipsoid gives T = 1
    w.u[1][e] = 1;
  }
  const std::int8_t marks[] = {1, -1, 0, 1, -1};
  const std::int8_t use[] = {1, 1, 0, 1, 0};
  for (int p = 0; p < 5; ++p) w.mark[p] = marks[p], w.use[p] = use[p];
  EmpiricalModel m;
  m.param_count = 6;
  m.entry_count = 5;
  m.obs_count = 3;
  m.restraint_target = 1.0f;
  const FitTarget t = xfun({0, 0, 0, 0, 0, 0}, m, w);
  EXPECT_NEAR(t.sum, 2 * 0.3f * 0.3f, 1e-6);  // ln T = 0: deviations +-0.3
  EXPECT_NEAR(t.restraint, 3.0f, 1e-6);        // 3 (0 - 1)^2
  EXPECT_NEAR(w.resid[3], 1.0f, 1e-6);
  m.obs_count = 0;
  EXPECT_EQ(xfun({0, 0, 0, 0, 0, 0}, m, w).restraint, 0.0f);
  m.param_count = 3;  // the lamina has no restraint
  m.obs_count = 3;
  EXPECT_EQ(xfun({0, 0, 0, 0, 0, 1}, m, w).restraint, 0.0f);
}

// The lamina's plate normal from its indices, and the plate suggested by an
// ellipsoid that transmits everything somewhere.
TEST(PsiModels, LaminaStartAndHint) {
  struct Case { Cell cell; double hkl[3]; float x4, x5, x6; };
  const float c45 = std::sqrt(0.5f);
  const Case cases[] = {
      {{5, 7, 9, 90, 90, 90}, {0, 0, 1}, 0, 0, 1},
      {{5, 7, 9, 90, 90, 90}, {0, 0, -2}, 0, 0, -1},
      {{6, 6, 9, 90, 90, 90}, {1, 1, 0}, c45, c45, 0},   // (1 1 0) of a square net: 45 degrees
      {{5, 10, 9, 90, 90, 90}, {1, 2, 0}, c45, c45, 0},  // a* = 2 b*: (1 2 0) is at 45 degrees too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hkl[0] << ' ' << c.hkl[1] << ' ' << c.hkl[2]);
    const PsiParams x = lamina_normal(psi_metric(c.cell, 0.71073f), c.hkl);
    EXPECT_NEAR(x[3], c.x4, 1e-6);
    EXPECT_NEAR(x[4], c.x5, 1e-6);
    EXPECT_NEAR(x[5], c.x6, 1e-6);
  }
  // 1.1 x 0.5 divided by 0.5, 0.6 and 1.0, truncated.
  EXPECT_EQ(lamina_hint({0.5f, 0.6f, 1.0f, 0, 0, 0}), (std::array<int, 3>{1, 0, 0}));
  EXPECT_EQ(lamina_hint({2.0f, 1.0f, 1.05f, 0, 0, 0}), (std::array<int, 3>{0, 1, 1}));
  EXPECT_EQ(lamina_hint({-1.0f, 1.0f, 1.0f, 0, 0, 0}), (std::array<int, 3>{1, 0, 0}));  // floors 0.0001
}

// The ellipsoid's form is an ellipsoid only when positive definite. The
// minors are worked by hand from [[x1, x6/2, x5/2], [x6/2, x2, x4/2],
// [x5/2, x4/2, x3]].
// R(int) before the fit: the group mean weighted by max(I/sigma, 3)/sigma,
// the weight worked in double as merging works it. I/sigma of these members
// is not a float's worth: a weight rounded to single precision moves R(int)
// by about 1e-9.
TEST(PsiFitDoubts, RIntBeforeTakesTheMergeWeight) {
  const double intensities[] = {1000.3, 1523.7, 877.1};
  const float sigmas[] = {13.7f, 41.3f, 9.1f};
  PsiWorkList w;
  w.resize(3);
  double i[3];
  for (int e = 0; e < 3; ++e) {
    w.order[e] = e;
    w.mark[e] = e < 2 ? 1 : -1;
    w.use[e] = 1;
    w.ln_i[e] = static_cast<float>(std::log(intensities[e]));
    w.sigma[e] = sigmas[e];
    i[e] = std::exp(w.ln_i[e]);  // the intensity as the fit holds it
  }
  double sw = 0, swi = 0, sum = 0;
  for (int e = 0; e < 3; ++e) {
    const double weight = std::max(i[e] / sigmas[e], 3.0) / sigmas[e];
    sw += weight;
    swi += weight * i[e];
    sum += i[e];
  }
  const double mean = swi / sw;
  const double expected = (std::fabs(i[0] - mean) + std::fabs(i[1] - mean) + std::fabs(i[2] - mean)) / sum;
  EXPECT_NEAR(r_int_before(w), expected, 1e-13);
}

TEST(PsiFitDoubts, PositiveDefiniteForm) {
  struct Case { PsiParams x; bool definite; const char* why; };
  const Case cases[] = {
      {{1, 1, 1, 0, 0, 0}, true, "a sphere"},
      {{0.9f, 1.1f, 1.0f, 0, -0.17f, 0}, true, "minors 0.9, 0.99, 0.99 - 1.1 x 0.085^2 = 0.982"},
      {{1, 1, 1, 1.9f, 1.9f, 1.9f}, true, "eigenvalues 2.9, 0.05, 0.05"},
      {{1, 1, 1, -1.9f, -1.9f, -1.9f}, false, "same first two minors, eigenvalue 1 - 1.9 < 0"},
      {{1, 1, 1, 2, 0, 0}, false, "determinant 1 - 1 = 0: a flat cylinder"},
      {{1, 1, 1, -5.854f, 0.548f, 8.142f}, false, "second minor 1 - 4.071^2 < 0"},
      {{-1, 1, 1, 0, 0, 0}, false, "x1 < 0"},
      {{0, 0, 0, 0, 0, 0}, false, "nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(positive_definite_form(c.x), c.definite);
  }
}

// Which doubts a fit raises: R(int) not lowered (equal counts), a form that
// is no ellipsoid (the lamina's x4..x6 are its plate normal and never
// count), and more than one in a hundred members at the floor.
TEST(PsiFitDoubts, Rules) {
  const PsiParams good = {1, 1, 1, 0, 0, 0}, bad = {1, 1, 1, 2, 0, 0};
  struct Case { double before, after; PsiParams x; int params; int members, at_floor; bool r, form, floor; };
  const Case cases[] = {
      {0.05, 0.03, good, 6, 1000, 0, false, false, false},
      {0.03, 0.03, good, 6, 1000, 0, true, false, false},
      {0.0344, 0.0645, good, 6, 1000, 0, true, false, false},
      {0.05, 0.03, bad, 6, 1000, 0, false, true, false},
      {0.05, 0.03, bad, 3, 1000, 0, false, false, false},
      {0.05, 0.03, good, 6, 1000, 10, false, false, false},
      {0.05, 0.03, good, 6, 1000, 11, false, false, true},
      {0.05, 0.03, good, 3, 200, 2, false, false, false},
      {0.05, 0.03, good, 3, 200, 3, false, false, true},
      {0.05, 0.03, good, 3, 99, 1, false, false, true},  // 1.01 %
      {0.0, 0.0, good, 6, 0, 0, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after << ", " << c.at_floor << " of " << c.members);
    PsiFitResults res;
    res.r_int = c.after;
    res.members = c.members;
    res.at_floor = c.at_floor;
    const PsiFitDoubts d = judge_fit(c.before, res, c.x, c.params);
    EXPECT_EQ(d.r_int_not_lowered, c.r);
    EXPECT_EQ(d.not_an_ellipsoid, c.form);
    EXPECT_EQ(d.many_at_floor, c.floor);
    EXPECT_EQ(d.any(), c.r || c.form || c.floor);
  }
}

// Powell's method against scipy.optimize.minimize(method='Powell'): quadratics
// of 1, 3 and 6 variables with cross terms, and Rosenbrock's function of 3.
TEST(ConjugateSearch, MatchesScipyPowell) {
  if (!have_scipy()) GTEST_SKIP() << "numpy or scipy is not installed";
  ScratchDir dir;
  make_reference(dir);
  std::istringstream in(dir.read("search.txt"));
  int cases = 0;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1)
      parts.push_back(line.substr(from, bar - from));
    parts.push_back(line.substr(from));
    ASSERT_EQ(parts.size(), 5u) << line;
    std::istringstream head(parts[0]);
    std::string kind;
    int n;
    head >> kind >> n;
    SCOPED_TRACE(kind + " " + std::to_string(n));
    const auto start = numbers(parts[1]).at(0);
    const auto def = numbers(parts[2]);
    const auto xmin = numbers(parts[3]).at(0);
    const double fmin = numbers(parts[4]).at(0).at(0);
    SearchTarget f;
    if (kind == "quadratic") {
      const std::vector<double> a = def.at(0);
      f = [a, n](const SearchPoint& x) {
        double v = a[n * n + n];
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) v += (x[i] - a[n * n + i]) * a[i * n + j] * (x[j] - a[n * n + j]);
        return static_cast<float>(v);
      };
    } else {
      f = [n](const SearchPoint& x) {
        float v = 0;
        for (int i = 0; i + 1 < n; ++i) v += 100 * std::pow(x[i + 1] - x[i] * x[i], 2.0f) + std::pow(1 - x[i], 2.0f);
        return v;
      };
    }
    SearchPoint x{}, d{};
    for (int i = 0; i < n; ++i) x[i] = static_cast<float>(start[i]), d[i] = 0.01f;
    const SearchResult r = xpow(n, x, d, kind == "rosenbrock" ? 2000 : 50, f);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], xmin[i], 0.01) << i;
    EXPECT_NEAR(r.value, fmin, 1e-4);
    EXPECT_FALSE(r.iteration_limit);
    ++cases;
  }
  EXPECT_EQ(cases, 4);
}

TEST(ConjugateSearch, EndingRules) {
  const SearchPoint d = {0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f};
  // A function that does not change at the first trial point: the search
  // ends after that single move, without a table line, at the trial point.
  {
    SearchPoint x = {0.5f};
    const SearchResult r = xpow(1, x, d, 50, [](const SearchPoint&) { return 3.0f; });
    EXPECT_TRUE(r.cycles.empty());
    EXPECT_EQ(r.evaluations, 2);
    EXPECT_FLOAT_EQ(x[0], 0.5f + 2 * 0.5f * 0.01f);  // first offset 2 s along 0.01
    EXPECT_FLOAT_EQ(r.value, 3.0f);
  }
  // One variable: converges with its table lines numbered from 1, and the
  // parameters beyond n keep their values.
  {
    SearchPoint x = {0.0f, 7.0f};
    const SearchResult r = xpow(1, x, d, 50, [](const SearchPoint& p) { return (p[0] - 0.3f) * (p[0] - 0.3f); });
    ASSERT_FALSE(r.cycles.empty());
    EXPECT_EQ(r.cycles.front().iteration, 1);
    EXPECT_NEAR(x[0], 0.3f, 1e-3);
    EXPECT_EQ(x[1], 7.0f);
  }
  // Started at the minimum: converged in the first iteration, one line.
  {
    SearchPoint x = {0.3f, -0.2f};
    const SearchResult r = xpow(2, x, d, 50, [](const SearchPoint& p) {
      return (p[0] - 0.3f) * (p[0] - 0.3f) + 2 * (p[1] + 0.2f) * (p[1] + 0.2f) + 1;
    });
    EXPECT_EQ(r.cycles.size(), 1u);
    EXPECT_FALSE(r.iteration_limit);
  }
  // An iteration limit of 2 on a long valley: two table lines, then the limit.
  {
    SearchPoint x = {-1.2f, 1.0f};
    const SearchResult r = xpow(2, x, d, 2, [](const SearchPoint& p) {
      return 100 * (p[1] - p[0] * p[0]) * (p[1] - p[0] * p[0]) + (1 - p[0]) * (1 - p[0]);
    });
    EXPECT_TRUE(r.iteration_limit);
    EXPECT_EQ(r.cycles.size(), 2u);
  }
}

// Targets that fall towards a level they reach exactly in single precision
// far out (the logistic function reaches 0, a Gaussian bump 0): the
// extension step used to follow the flat stretch for ever. The work is
// counted in evaluations of the target: past a million (far more than fifty
// iterations of line searches take) the target gives up, so that a search
// that never ends fails instead of hanging the suite.
TEST(ConjugateSearch, FlatFarOutEndsInTime) {
  const SearchPoint d = {0.01f, 0.01f, 0.01f};
  struct Case { const char* name; SearchTarget f; int n; };
  const Case cases[] = {
      {"logistic", [](const SearchPoint& x) { return 1.0f / (1.0f + std::exp(-x[0])); }, 1},
      {"bump", [](const SearchPoint& x) { return std::exp(-x[0] * x[0]); }, 1},
      {"bump in 3", [](const SearchPoint& x) { return std::exp(-x[0] * x[0] - x[1] * x[1]) + x[2] * x[2]; }, 3},
      {"tanh", [](const SearchPoint& x) { return std::tanh(x[0]); }, 1},
  };
  constexpr long kLimit = 1000000;
  struct EndlessSearch {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchPoint x = {0.1f, 0.1f, 0.1f};
    long calls = 0;
    const SearchTarget counted = [&](const SearchPoint& p) {
      if (++calls > kLimit) throw EndlessSearch{};
      return c.f(p);
    };
    SearchResult r;
    ASSERT_NO_THROW(r = xpow(c.n, x, d, 50, counted)) << "more than " << kLimit << " evaluations";
    EXPECT_EQ(r.evaluations, calls);
    EXPECT_TRUE(std::isfinite(r.value));
  }
}

}  // namespace
