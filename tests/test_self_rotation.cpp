// The self-rotation function: the G series, the reflection preparation, the
// function at the crystal's own axes, the mesh and its symmetry copies, and
// the peaks of non-crystallographic axes in P1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "maps/self_rotation.hpp"
#include "self_rotation_support.hpp"

namespace {

using namespace tarvo;
using namespace tarvo_test;

constexpr double kDeg = kPi / 180;

// The closed form of the sphere's interference function.
double g_closed(double x) { return 3 * (std::sin(x) - x * std::cos(x)) / (x * x * x); }

TEST(SelfRotationG, SeriesFollowsTheSphereFunctionUpToTwo) {
  for (double x = 0.05; x <= 2.0 + 1e-9; x += 0.05) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(g_series(x * x), g_closed(x), 2e-4);
  }
}

// t_max by hand: G(2) = 1 - 0.4 + 16/280 - 64/15120 = 0.6529 lies above 0.1
// and 0.5, so the search ends at x = 2; G(1.018) = 0.9 (closed form); above
// 1 no step passes and the first one (x = 0.001) is taken. The half-widths
// are nint(sqrt(t_max) a / (2 pi R_s)).
TEST(SelfRotationG, IntegrationBox) {
  struct Case { float g_min, radius; double t_max; int wh, wk, wl; };
  const Case cases[] = {
      {0.1f, 20.0f, 4.0, 2, 2, 2},      // r = 2/(40 pi) = 0.0159: 1.59, 1.91, 2.39
      {0.5f, 20.0f, 4.0, 2, 2, 2},
      {0.1f, 5.0f, 4.0, 6, 8, 10},      // r = 0.0637: 6.37, 7.64, 9.55
      {0.9f, 20.0f, 1.036, 1, 1, 1},    // x = 1.018: r = 0.0081: 0.81, 0.97, 1.22
      {1.0f, 20.0f, 1e-6, 1, 1, 1},
      {5.0f, 20.0f, 1e-6, 1, 1, 1},
  };
  const Cell cell = {100, 120, 150, 90, 90, 90};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.g_min << " " << c.radius);
    const GFunctionBox b = g_function_box(c.g_min, c.radius, cell);
    EXPECT_NEAR(b.t_max, c.t_max, 0.002);
    EXPECT_NEAR(b.c_s, std::pow(2 * kPi * c.radius, 2), 1e-3 * b.c_s);
    EXPECT_EQ(b.wh, c.wh);
    EXPECT_EQ(b.wk, c.wk);
    EXPECT_EQ(b.wl, c.wl);
    EXPECT_GT(g_closed(std::sqrt(b.t_max)), std::min(c.g_min, 1.0f) - 1e-3);
  }
}

// Epsilon from the point groups: a reflection on a two-fold axis of P2 is
// left unchanged by it; in P2/m the two-fold also turns h0l into its
// opposite; in P222 h00 lies on one axis; in 6/mmm (order 24) 00l has an
// orbit of 2 and h00 one of 6, so 12 and 4 operations keep them.
TEST(SelfRotationPreparation, Epsilon) {
  struct Case { const char* group; int h, k, l, eps; };
  const Case cases[] = {
      {"P2", 0, 3, 0, 2},  {"P2", 1, 3, 0, 1},    {"P2", 2, 0, 1, 1},    {"P2/m", 2, 0, 1, 2},
      {"P2/m", 0, 3, 0, 2}, {"P2/m", 1, 1, 1, 1}, {"P222", 3, 0, 0, 2},  {"P222", 1, 2, 3, 1},
      {"P6/mmm", 0, 0, 4, 12}, {"P6/mmm", 1, 0, 0, 4}, {"P1", 0, 0, 1, 1}, {"P-1", 1, 2, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.group << " " << c.h << " " << c.k << " " << c.l);
    Symm symm;
    const int e = entry_named(c.group);
    symm.symmetry_operator_count = expsym(e, symm.symmetry_operators);
    EXPECT_EQ(reflection_epsilon(symm, is_centrosymmetric(e), c.h, c.k, c.l), c.eps);
  }
}

// P1 holds each kept reflection once and its opposite in the box; the box
// is the smallest one around them and the skip links lead from filled
// element to filled element.
TEST(SelfRotationPreparation, TriclinicBoxAndSkipLinks) {
  const Cell cell = {20, 22, 24, 90, 90, 90};
  const auto atoms = symmetric_atoms(closure({}), 12, 7);
  SelfRotationSession t(cell, "P1", point_atom_data(cell, atoms, 10, 3.5));
  const SelfRotationData d = prepare(t.s);
  ASSERT_EQ(d.stop, SelfRotationStop::none);
  EXPECT_EQ(d.count(), d.kept);  // nothing to expand in P1
  int mh = 0, mk = 0, ml = 0;
  for (int e = 0; e < d.count(); ++e) {
    const bool upper = d.l[e] > 0 || (d.l[e] == 0 && (d.k[e] > 0 || (d.k[e] == 0 && d.h[e] >= 0)));
    EXPECT_TRUE(upper) << d.h[e] << " " << d.k[e] << " " << d.l[e];
    mh = std::max(mh, std::abs(d.h[e]));
    mk = std::max(mk, std::abs(d.k[e]));
    ml = std::max(ml, d.l[e]);
    EXPECT_EQ(d.box_values[d.box.at(d.h[e], d.k[e], d.l[e])], d.f[e]);
    EXPECT_EQ(d.box_values[d.box.at(-d.h[e], -d.k[e], -d.l[e])], d.f[e]);
  }
  EXPECT_EQ(d.box.mh, mh);
  EXPECT_EQ(d.box.mk, mk);
  EXPECT_EQ(d.box.ml, ml);
  EXPECT_EQ(d.box.size, (2 * mh + 1) * (2 * mk + 1) * (2 * ml + 1));
  ASSERT_EQ(static_cast<std::int64_t>(d.box_values.size()), d.box.size);
  ASSERT_EQ(static_cast<std::int64_t>(d.links.size()), d.box.size);
  int filled = 0;
  for (std::int64_t e = 0; e < d.box.size; ++e) filled += d.box_values[e] >= kBoxEmptyBelow;
  EXPECT_EQ(filled, 2 * d.kept);
  // Walk every row with the links and count the filled elements met.
  int walked = 0;
  for (std::int64_t row = 0; row < d.box.size; row += d.box.nh) {
    for (std::int64_t e = row; e < row + d.box.nh; e += std::abs(d.links[e])) {
      if (d.links[e] >= 0) {
        ASSERT_GE(d.box_values[e], kBoxEmptyBelow);
        ++walked;
      } else {
        ASSERT_LT(d.box_values[e], kBoxEmptyBelow);
      }
    }
  }
  EXPECT_EQ(walked, filled);
}

// Kept counts with the threshold: everything (T far below), nothing (T far
// above: the box is one empty element), and records of I = 0 with T = 0
// (E^2 of 0 says nothing, and origin removal would divide by it).
TEST(SelfRotationPreparation, ThresholdEdges) {
  const Cell cell = {20, 22, 24, 90, 90, 90};
  std::vector<Measurement> data = point_atom_data(cell, symmetric_atoms(closure({}), 12, 3), 10, 3.5);
  std::vector<Measurement> zeros = data;
  for (auto& m : zeros) m.f = 0;
  struct Case { const std::vector<Measurement>* data; float t; bool all, none; };
  const Case cases[] = {{&data, -1e9f, true, false}, {&data, 1e9f, false, true}, {&zeros, 0.0f, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    SelfRotationSession t(cell, "P1", *c.data);
    t.s.patt.srf_e2_min = c.t;
    const SelfRotationData d = prepare(t.s);
    ASSERT_EQ(d.stop, SelfRotationStop::none);
    if (c.none) {
      EXPECT_EQ(d.kept, 0);
      EXPECT_EQ(d.box.size, 1);
      ASSERT_EQ(d.box_values.size(), 1u);
      EXPECT_LT(d.box_values[0], kBoxEmptyBelow);
      const GFunctionBox g = g_function_box(0.1f, 20, cell);
      SelfRotationEvaluator ev(d, g);
      EXPECT_EQ(ev.identity_sum(), 0.0);
    }
    for (int e = 0; e < d.count(); ++e) EXPECT_TRUE(std::isfinite(d.f[e]));
    if (c.all) {
      EXPECT_GT(d.kept, 100);
    }
  }
}

// Measurements without a positive sigma carry no weight: the merged value
// stays finite and is the mean of the weighted ones.
TEST(SelfRotationPreparation, ZeroSigmaIsNoWeight) {
  const Cell cell = {9, 9, 9, 90, 90, 90};
  const std::vector<Measurement> data = {{1, 0, 0, 100, 0},  {1, 0, 0, 50, 5},  {-1, 0, 0, 50, 5},
                                         {0, 1, 0, 80, -1},  {0, 1, 0, 90, 0},  {0, 0, 2, 10, 1}};
  SelfRotationSession t(cell, "P1", data);
  t.s.patt.srf_e2_min = -1e9f;
  t.s.patt.srf_remove_origin = "no ";
  const SelfRotationData d = prepare(t.s);
  ASSERT_EQ(d.stop, SelfRotationStop::none);
  ASSERT_EQ(d.kept, 3);
  for (int e = 0; e < d.count(); ++e) {
    SCOPED_TRACE(testing::Message() << d.h[e] << d.k[e] << d.l[e]);
    ASSERT_TRUE(std::isfinite(d.f[e]));
    const float expected = d.h[e] == 1 ? 50.0f   // the two with sigma 5
                           : d.k[e] == 1 ? 85.0f  // none weighted: their plain mean
                                         : 10.0f;
    EXPECT_FLOAT_EQ(d.f[e], expected);
  }
}

TEST(SelfRotationPreparation, NoDataAndFullStore) {
  const Cell cell = {20, 22, 24, 90, 90, 90};
  const auto data = point_atom_data(cell, symmetric_atoms(closure({}), 12, 5), 10, 3.5);
  {
    SelfRotationSession t(cell, "P1", data);
    t.s.patt.srf_d_max = 30;
    t.s.patt.srf_d_min = 12;  // nothing lies there
    EXPECT_EQ(prepare(t.s).stop, SelfRotationStop::no_data);
  }
  {
    // Room for the stored reflections and a few more: the merged list overflows.
    SelfRotationSession t(cell, "P1", data, "", static_cast<int>(data.size()) + 5);
    EXPECT_EQ(prepare(t.s).stop, SelfRotationStop::store_full);
  }
}

// The value at a rotation axis of the crystal, by kappa, where the legend
// puts the axis: the rotated lattice falls on itself, so the function equals
// the identity, 999.
TEST(SelfRotationFunction, CrystalAxesGive999) {
  struct Axis { double kappa, omega, phi; bool axis; };
  struct Case { const char* group; Cell cell; std::vector<FracOp> generators; std::vector<Axis> axes; };
  const Case cases[] = {
      {"P2", {30, 35, 40, 90, 100, 90}, {kTwofoldY},
       {{180, 0, 0, true}, {180, 90, 0, false}, {180, 40, 70, false}}},
      {"P222", {30, 36, 42, 90, 90, 90}, {kTwofoldZ, kTwofoldX},
       {{180, 0, 0, true}, {180, 90, -90, true}, {180, 90, 0, true}, {180, 45, 45, false}, {90, 0, 0, false}}},
      {"P6/mmm", {30, 30, 40, 90, 90, 120}, {kSixfoldZ, kTwofoldXX, kInversion},
       {{60, 0, 0, true}, {120, 0, 0, true}, {180, 0, 0, true}, {180, 90, -90, true}, {180, 90, 30, true},
        {180, 90, 0, true}, {180, 60, 20, false}, {90, 0, 0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    const auto atoms = symmetric_atoms(closure(c.generators), 6, 11);
    SelfRotationSession t(c.cell, c.group, point_atom_data(c.cell, atoms, 10, 3.0));
    t.s.patt.srf_e2_min = 1.0f;
    const SelfRotationData d = prepare(t.s);
    ASSERT_EQ(d.stop, SelfRotationStop::none);
    ASSERT_GT(d.kept, 20);
    const GFunctionBox g = g_function_box(0.1f, 15, c.cell);
    SelfRotationEvaluator ev(d, g);
    ev.set_scale(999 / ev.identity_sum());
    const int laue = laue_number(t.s.spag.space_group_entry);
    const auto frame = cartesian_frame(laue, c.cell);
    for (const Axis& a : c.axes) {
      SCOPED_TRACE(testing::Message() << "kappa " << a.kappa << " omega " << a.omega << " phi " << a.phi);
      const double v = ev.value(a.omega * kDeg, a.phi * kDeg, a.kappa * kDeg, frame);
      if (a.axis) {
        EXPECT_NEAR(v, 999, 0.5);
      } else {
        EXPECT_LT(v, 900);
      }
    }
  }
}

// The overlap sums against a plain sum over every filled element of the box,
// for axes in all directions (targets also at and beyond the box's edges),
// a general triclinic cell and a small sphere radius that widens the window.
TEST(SelfRotationFunction, OverlapSumsMatchAPlainSum) {
  struct Case { Cell cell; float radius; };
  const Case cases[] = {{{11, 13, 15, 90, 90, 90}, 20}, {{11, 13, 15, 75, 100, 110}, 20}, {{11, 13, 15, 75, 100, 110}, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    SelfRotationSession t(c.cell, "P1", point_atom_data(c.cell, symmetric_atoms(closure({}), 7, 5), 10, 2.0));
    t.s.patt.srf_e2_min = 0.8f;
    const SelfRotationData d = prepare(t.s);
    ASSERT_EQ(d.stop, SelfRotationStop::none);
    const GFunctionBox g = g_function_box(0.1f, c.radius, c.cell);
    SelfRotationEvaluator ev(d, g);
    const auto& q = d.metric;
    const auto frame = cartesian_frame(1, c.cell);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    for (int trial = 0; trial < 6; ++trial) {
      const double omega = std::acos(u(rng)), phi = 2 * kPi * u(rng), kappa = 2 * kPi * u(rng);
      const auto rot = index_rotation(frame, axis_direction(omega, phi), kappa);
      double plain = 0;
      long long terms = 0;
      for (int e = 0; e < d.count(); ++e) {
        const double th = d.h[e] * rot[0] + d.k[e] * rot[3] + d.l[e] * rot[6];
        const double tk = d.h[e] * rot[1] + d.k[e] * rot[4] + d.l[e] * rot[7];
        const double tl = d.h[e] * rot[2] + d.k[e] * rot[5] + d.l[e] * rot[8];
        double sum = 0;
        for (int l = -d.box.ml; l <= d.box.ml; ++l)
          for (int k = -d.box.mk; k <= d.box.mk; ++k)
            for (int h = -d.box.mh; h <= d.box.mh; ++h) {
              const float v = d.box_values[d.box.at(h, k, l)];
              if (v < kBoxEmptyBelow) continue;
              const double dh = h - th, dk = k - tk, dl = l - tl;
              const double qq = dh * (q[0] * dh + q[5] * dk + q[4] * dl) + dk * (q[1] * dk + q[3] * dl) + q[2] * dl * dl;
              if (qq > g.q_max) continue;
              sum += v * g_closed(std::sqrt(qq * g.c_s));
              ++terms;
            }
        plain += d.f[e] * sum;
      }
      const long long before = ev.g_evaluations;
      const double value = ev.value(omega, phi, kappa, frame);
      EXPECT_NEAR(value, plain, 1e-3 * std::fabs(plain) + 1e-9) << trial;
      EXPECT_EQ(ev.g_evaluations - before, terms) << trial;
    }
  }
}

// With copies and interpolation off every point is computed; each of its
// symmetry images then holds the value computed there directly. With copies
// on (interpolation off) every stored value is the one computed at its own
// point, also for a grid interval that does not divide 180, where images of
// the outer ring fall beyond the mesh. G is cut off at 0.65 at the edge of
// its sphere, so a lattice point lying at the very edge may count for one
// image and not for the other by rounding: a few images may differ, by a
// single term.
TEST(SelfRotationFunction, SymmetryCopiesAreTheFunctionsOwnImages) {
  struct Case { const char* group; Cell cell; std::vector<FracOp> generators; float grid; int code; };
  const Case cases[] = {
      {"P2", {30, 35, 40, 90, 100, 90}, {kTwofoldY}, 10.0f, 2},
      {"P222", {30, 36, 42, 90, 90, 90}, {kTwofoldZ, kTwofoldX}, 10.0f, 3},
      {"P6/mmm", {30, 30, 40, 90, 90, 120}, {kSixfoldZ, kTwofoldXX, kInversion}, 10.0f, 12},
      {"P6/mmm", {30, 30, 40, 90, 90, 120}, {kSixfoldZ, kTwofoldXX, kInversion}, 7.0f, 12},
      {"P6", {30, 30, 40, 90, 90, 120}, {kSixfoldZ}, 7.0f, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.group << " grid " << c.grid);
    const auto atoms = symmetric_atoms(closure(c.generators), 5, 13);
    SelfRotationSession t(c.cell, c.group, point_atom_data(c.cell, atoms, 10, 3.5));
    t.s.patt.srf_kappa = 180;
    t.s.patt.srf_e2_min = 1.2f;
    t.s.patt.srf_grid_step = c.grid;
    const SelfRotationData d = prepare(t.s);
    ASSERT_EQ(d.stop, SelfRotationStop::none);
    const GFunctionBox g = g_function_box(0.1f, 15, c.cell);
    SelfRotationEvaluator ev(d, g);
    ev.set_scale(999 / ev.identity_sum());
    const ProjectionMesh mesh = projection_mesh(c.grid);
    ASSERT_TRUE(mesh_fits(mesh, t.s.store.capacity));
    const int laue = laue_number(t.s.spag.space_group_entry);
    ASSERT_EQ(plot_symmetry_code(laue), c.code);
    const auto frame = cartesian_frame(laue, c.cell);
    auto direct = [&](int r, int x) {
      const double X = x, Y = -std::sqrt(3.0) * r;
      const double phi = (x == 0 && r == 0) ? 0 : std::atan2(Y, X);
      return ev.value(2 * std::atan2(std::hypot(X, Y), mesh.R0), phi, 180 * kDeg, frame);
    };

    const SelfRotationMap every =
        evaluate_self_rotation(t.s.patt, t.s.laue.cell_current, ev, mesh, laue, t.s.console, {false, false});
    ASSERT_EQ(static_cast<std::int64_t>(every.value.size()), mesh.positions());
    int compared = 0, differing = 0;
    for (int r = -(mesh.m + 3); r <= mesh.m + 3; ++r) {
      for (int x = -(mesh.n + 3); x <= mesh.n + 3; ++x) {
        const std::int64_t p = mesh.pos(r, x);
        if (every.inside[p] != 1) continue;
        for (const auto& [ri, xi] : symmetry_images(c.code, r, x)) {
          if (!mesh.holds(ri, xi) || every.inside[mesh.pos(ri, xi)] != 1) continue;
          ++compared;
          const double diff = std::fabs(every.value[mesh.pos(ri, xi)] - every.value[p]);
          differing += diff > 0.5;
          EXPECT_LT(diff, 30) << r << " " << x << " -> " << ri << " " << xi;
        }
      }
    }
    EXPECT_GT(compared, 10);
    EXPECT_LE(differing, std::max(2, compared / 100));

    // A copied value that differs counts once for all its images.
    const SelfRotationMap copied =
        evaluate_self_rotation(t.s.patt, t.s.laue.cell_current, ev, mesh, laue, t.s.console, {true, false});
    int checked = 0;
    std::vector<float> differing_values;
    for (int r = -(mesh.m + 3); r <= mesh.m + 3; ++r) {
      for (int x = -(mesh.n + 3); x <= mesh.n + 3; ++x) {
        const std::int64_t p = mesh.pos(r, x);
        if (copied.inside[p] < 0 || copied.state[p] != 2) continue;
        ++checked;
        const double diff = std::fabs(copied.value[p] - direct(r, x));
        if (diff > 0.5 &&
            std::find(differing_values.begin(), differing_values.end(), copied.value[p]) == differing_values.end()) {
          differing_values.push_back(copied.value[p]);
        }
        EXPECT_LT(diff, 30) << r << " " << x;
      }
    }
    EXPECT_GT(checked, 50);
    EXPECT_LE(differing_values.size(), 3u);
  }
}

TEST(SelfRotationMesh, DimensionsAndImages) {
  struct Case { float grid; double R0; int n, m, cols, rows; };
  const Case cases[] = {{3.0f, 60, 60, 34, 127, 75}, {2.5f, 72, 72, 41, 151, 89}, {7.0f, 25.714, 25, 14, 57, 35},
                        {10.0f, 18, 18, 10, 43, 27}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grid);
    const ProjectionMesh m = projection_mesh(c.grid);
    EXPECT_NEAR(m.R0, c.R0, 1e-3);
    EXPECT_EQ(m.n, c.n);
    EXPECT_EQ(m.m, c.m);
    EXPECT_EQ(m.cols, c.cols);
    EXPECT_EQ(m.rows, c.rows);
    EXPECT_EQ(m.pc, static_cast<std::int64_t>(c.m + 3) * c.cols + c.n + 3);
  }
  // Images of (r, x) = (-1, 5), the general point X = 5, Y = sqrt(3) at
  // phi = 19.1 degrees: 2/m adds one image, mmm three, the three-fold two,
  // with mirrors or two-folds five, 6/mmm eleven.
  struct ImageCase { int code; std::size_t count; };
  const ImageCase images[] = {{1, 0}, {2, 1}, {3, 3}, {7, 2}, {9, 5}, {10, 5}, {11, 5}, {12, 11}};
  for (const ImageCase& c : images) {
    SCOPED_TRACE(c.code);
    const auto im = symmetry_images(c.code, -1, 5);
    EXPECT_EQ(im.size(), c.count);
    // Every image lies at the same distance from the centre, and they are
    // all different points.
    for (std::size_t i = 0; i < im.size(); ++i) {
      EXPECT_NEAR(im[i][1] * im[i][1] + 3.0 * im[i][0] * im[i][0], 28.0, 1e-9);
      EXPECT_FALSE(im[i][0] == -1 && im[i][1] == 5);
      for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(im[i] == im[j]);
    }
  }
  // The three-fold turns by -120 degrees: 19.1 -> -100.9 -> 139.1.
  const double start = std::atan2(std::sqrt(3.0), 5.0) / kDeg;
  const auto turn = symmetry_images(7, -1, 5);
  ASSERT_EQ(turn.size(), 2u);
  EXPECT_NEAR(std::atan2(-std::sqrt(3.0) * turn[0][0], turn[0][1]) / kDeg, start - 120, 1e-9);
  EXPECT_NEAR(std::atan2(-std::sqrt(3.0) * turn[1][0], turn[1][1]) / kDeg, start + 120, 1e-9);
}

// Every copy lands on a true image of its point: for grid intervals that
// do not divide 180 some images of the outer ring lie a column beyond the
// mesh, and a copy there would wrap into the next row.
TEST(SelfRotationMesh, CopiesStayOnTheirImages) {
  for (float grid : {7.0f, 3.7f, 4.1f, 13.0f, 3.0f}) {
    const ProjectionMesh mesh = projection_mesh(grid);
    for (int code : {2, 3, 7, 9, 10, 11, 12}) {
      SCOPED_TRACE(testing::Message() << "grid " << grid << " code " << code);
      int dropped = 0;
      for (int r = -(mesh.m + 3); r <= mesh.m + 3; ++r) {
        for (int x = -(mesh.n + 3); x <= mesh.n + 3; ++x) {
          if ((r + x) % 2 != 0 || x * x + 3.0 * r * r > std::pow(mesh.R0 + 3.5, 2)) continue;
          const auto images = symmetry_images(code, r, x);
          const auto copies = copy_positions(mesh, code, r, x);
          dropped += static_cast<int>(images.size() - copies.size());
          for (std::int64_t p : copies) {
            ASSERT_GE(p, 0);
            ASSERT_LT(p, mesh.positions());
            const std::array<int, 2> at = {mesh.row_of(p), mesh.column_of(p)};
            ASSERT_NE(std::find(images.begin(), images.end(), at), images.end()) << r << " " << x;
          }
        }
      }
      // (-15, +-13) on grid 7 (R0 = 25.7, n = 25) turns to (+-1, +-29).
      if (grid == 7.0f && code >= 7) {
        EXPECT_GT(dropped, 0);
      }
    }
  }
}

TEST(SelfRotationPeaks, AnglesAndCombSort) {
  struct Case { double o1, p1, o2, p2; int angle; };
  const Case cases[] = {{0, 0, 90, 0, 90}, {90, 0, 90, 180, 180}, {90, -90, 90, 30, 120},
                        {54.7356, 45, 54.7356, -135, 109}, {30, 10, 30, 10, 0}};
  for (const Case& c : cases) {
    SelfRotationPeak a{1, static_cast<float>(c.o1 * kDeg), static_cast<float>(c.p1 * kDeg)};
    SelfRotationPeak b{1, static_cast<float>(c.o2 * kDeg), static_cast<float>(c.p2 * kDeg)};
    EXPECT_EQ(peak_angle(a, b), c.angle) << c.o1 << " " << c.p1 << " " << c.o2 << " " << c.p2;
  }
  std::vector<SelfRotationPeak> peaks;
  std::mt19937 rng(3);
  for (int i = 0; i < 500; ++i) peaks.push_back({static_cast<float>(rng() % 1000), static_cast<float>(i), 0});
  comb_sort_peaks(peaks);
  EXPECT_TRUE(std::is_sorted(peaks.begin(), peaks.end(),
                             [](const SelfRotationPeak& a, const SelfRotationPeak& b) { return a.height > b.height; }));
}

// A function of zeros (nothing kept) with the first level at 0: every point
// is flat, so no curvature; the peaks that are found stay finite.
TEST(SelfRotationPeaks, FlatFunctionGivesFinitePeaks) {
  const Cell cell = {20, 22, 24, 90, 90, 90};
  SelfRotationSession t(cell, "P1", point_atom_data(cell, symmetric_atoms(closure({}), 8, 9), 10, 3.5));
  t.s.patt.srf_e2_min = 1e9f;
  t.s.patt.srf_contour_first = 0;
  t.s.patt.srf_grid_step = 10;
  const SelfRotationData d = prepare(t.s);
  ASSERT_EQ(d.kept, 0);
  SelfRotationEvaluator ev(d, g_function_box(0.1f, 20, cell));
  ev.set_scale(999 / std::max(ev.identity_sum(), 0.0001));
  const SelfRotationMap map =
      evaluate_self_rotation(t.s.patt, t.s.laue.cell_current, ev, projection_mesh(10), 1, t.s.console);
  EXPECT_EQ(map.maximum, 0);
  EXPECT_EQ(map.minimum, 0);
  ASSERT_FALSE(map.peaks.empty());
  for (const SelfRotationPeak& p : map.peaks) {
    EXPECT_TRUE(std::isfinite(p.height) && std::isfinite(p.omega) && std::isfinite(p.phi));
  }
}

// Non-crystallographic symmetry in P1: copies of a random molecule related by
// rotations about chosen axes. The frame of a P1 cell with right angles is
// x along b, y along c, z along a; an axis (omega, phi) points along
// (sin omega cos phi, cos omega, -sin omega sin phi).
struct Vec { double x, y, z; };
Vec axis_at(double omega, double phi) {
  return {std::sin(omega * kDeg) * std::cos(phi * kDeg), std::cos(omega * kDeg), -std::sin(omega * kDeg) * std::sin(phi * kDeg)};
}
Vec rotate(const Vec& v, const Vec& u, double angle) {  // Rodrigues
  const double c = std::cos(angle), s = std::sin(angle), d = u.x * v.x + u.y * v.y + u.z * v.z;
  const Vec cr = {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  return {v.x * c + cr.x * s + u.x * d * (1 - c), v.y * c + cr.y * s + u.y * d * (1 - c), v.z * c + cr.z * s + u.z * d * (1 - c)};
}
// Smallest angle between two axes (a direction and its opposite are one axis).
double axis_angle(const Vec& a, const Vec& b) {
  const double c = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z) /
                   std::sqrt((a.x * a.x + a.y * a.y + a.z * a.z) * (b.x * b.x + b.y * b.y + b.z * b.z));
  return std::acos(std::min(1.0, c)) / kDeg;
}

struct NcsCase {
  const char* name;
  std::vector<std::vector<std::pair<Vec, double>>> copies;  // each copy: rotations applied to the molecule
  float kappa;
  std::vector<Vec> axes;
};

TEST(SelfRotationFunction, NonCrystallographicAxesInP1) {
  const Vec u = axis_at(50, 40), t3 = axis_at(30, -70);
  const double r3 = 1 / std::sqrt(3.0), r2 = 1 / std::sqrt(2.0), r6 = 1 / std::sqrt(6.0);
  // Three perpendicular two-folds, each at omega = 54.7 degrees.
  const Vec a1 = {r2, r3, r6}, a2 = {-r2, r3, r6}, a3 = {0, r3, -2 * r6};
  const NcsCase cases[] = {
      {"dimer", {{}, {{u, kPi}}}, 180, {u}},
      {"trimer", {{}, {{t3, 2 * kPi / 3}}, {{t3, 4 * kPi / 3}}}, 120, {t3}},
      {"222 tetramer", {{}, {{a1, kPi}}, {{a2, kPi}}, {{a3, kPi}}}, 180, {a1, a2, a3}},
  };
  const Cell cell = {62, 58, 66, 90, 90, 90};
  const float grid = 6.0f;
  for (const NcsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> u1(-1, 1);
    std::vector<Vec> molecule;
    while (molecule.size() < 30) {
      const Vec v = {u1(rng) * 6, u1(rng) * 6, u1(rng) * 6};
      if (v.x * v.x + v.y * v.y + v.z * v.z > 36) continue;
      molecule.push_back({v.x + 9, v.y + 4, v.z - 5});  // off every axis through the centre
    }
    std::vector<std::array<double, 3>> atoms;
    for (const auto& copy : c.copies) {
      for (Vec v : molecule) {
        for (const auto& [axis, angle] : copy) v = rotate(v, axis, angle);
        // Cartesian x, y, z along b, c, a; the assembly centred in the cell.
        atoms.push_back({0.5 + v.z / cell[0], 0.5 + v.x / cell[1], 0.5 + v.y / cell[2]});
      }
    }
    SelfRotationSession t(cell, "P1", point_atom_data(cell, atoms, 10, 3.5));
    t.s.patt.srf_kappa = c.kappa;
    t.s.patt.srf_grid_step = grid;
    t.s.patt.srf_sphere_radius = 15;
    const SelfRotationData d = prepare(t.s);
    ASSERT_EQ(d.stop, SelfRotationStop::none);
    SelfRotationEvaluator ev(d, g_function_box(t.s.patt.srf_g_min, 15, cell));
    ev.set_scale(999 / ev.identity_sum());
    const SelfRotationMap map =
        evaluate_self_rotation(t.s.patt, t.s.laue.cell_current, ev, projection_mesh(grid), 1, t.s.console);
    ASSERT_GE(map.peaks.size(), c.axes.size());
    // The highest peaks lie at the chosen axes, within a grid step.
    for (std::size_t i = 0; i < c.axes.size(); ++i) {
      const SelfRotationPeak& p = map.peaks[i];
      const Vec found = axis_at(p.omega / kDeg, p.phi / kDeg);
      double nearest = 180;
      for (const Vec& a : c.axes) nearest = std::min(nearest, axis_angle(found, a));
      EXPECT_LT(nearest, grid) << "peak " << i + 1 << " omega " << p.omega / kDeg << " phi " << p.phi / kDeg;
      // The listed angles between the peaks are those between the axes.
      for (std::size_t j = 0; j < i; ++j) {
        const int listed = peak_angle(p, map.peaks[j]);
        EXPECT_NEAR(std::min(listed, 180 - listed), 90, grid) << i + 1 << " to " << j + 1;
      }
    }
    if (c.axes.size() == 1 && map.peaks.size() > 1) {
      EXPECT_LT(map.peaks[1].height, map.peaks[0].height);
    }
  }
}

}  // namespace
