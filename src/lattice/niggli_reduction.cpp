#include "lattice/niggli_reduction.hpp"

#include <cmath>
#include <utility>

namespace tarvo {

namespace {

// The tolerance stops doubling beyond this (square Angstrom).
constexpr float kLastTolerance = 0.02f;
// A tolerance of zero would never reach the last one; this is far below
// anything a real cell gives.
constexpr float kSmallestTolerance = 1e-7f;

struct NiggliState {
  Metric original;
  Matrix3 m{};
  Metric g;  // of the cell m gives
  float eps = 0;

  float* row(int r) { return &m[3 * r]; }
  void update() { g = transformed_metric(original, m); }
};

void negate_rows(NiggliState& st, int r1, int r2) {
  for (int r : {r1, r2}) {
    for (int i = 0; i < 3; ++i) st.row(r)[i] = -st.row(r)[i];
  }
}

// Rows (-r2, -r1, -r3) or (-r1, -r3, -r2): exchange two axes and reverse all
// three, so the hand of the axes is kept.
void swap_rows(NiggliState& st, int r1, int r2) {
  for (int i = 0; i < 3; ++i) std::swap(st.row(r1)[i], st.row(r2)[i]);
  for (float& v : st.m) v = -v;
}

// row[target] -= s * row[source]
void subtract_row(NiggliState& st, int target, int source, float s) {
  for (int i = 0; i < 3; ++i) st.row(target)[i] -= s * st.row(source)[i];
}

float sign_of(float x) { return x >= 0 ? 1.0f : -1.0f; }

// A1 and A2: axis r1 (square length x) not longer than axis r2 (square
// length y), and on equal lengths |p| not above |q|; otherwise the two axes
// are exchanged.
bool order_axes(NiggliState& st, float x, float y, float p, float q, int r1, int r2) {
  if (x > y + st.eps || (std::fabs(x - y) < st.eps && std::fabs(p) > std::fabs(q) + st.eps)) {
    swap_rows(st, r1, r2);
    return true;
  }
  return false;
}

// A1: a shorter than b, and on equal lengths |b.c| not above |a.c|.
bool step_a1(NiggliState& st) { return order_axes(st, st.g.aa, st.g.bb, st.g.bc, st.g.ac, 0, 1); }

// A2: b shorter than c, and on equal lengths |a.c| not above |a.b|.
bool step_a2(NiggliState& st) { return order_axes(st, st.g.bb, st.g.cc, st.g.ac, st.g.ab, 1, 2); }

// -1, 0 or +1, with anything within the tolerance of zero counted as zero.
int sign_within(float x, float eps) { return x > eps ? 1 : (x < -eps ? -1 : 0); }

// A3/A4: the three cross terms all positive, or all zero or negative, reached
// by reversing two axes (never one or three, which would change the hand).
// The signs are taken with the tolerance: a right angle that rounding has made
// a little acute must count as a right angle, or a hexagonal cell comes out
// with 60 degrees instead of 120 and the steps below can cycle between the two.
bool step_signs(NiggliState& st) {
  const int d = sign_within(st.g.bc, st.eps), e = sign_within(st.g.ac, st.eps), f = sign_within(st.g.ab, st.eps);
  if (d * e * f > 0) {
    if (d >= 0 && e >= 0) return false;
    if (d >= 0) {
      negate_rows(st, 1, 2);
    } else if (e >= 0) {
      negate_rows(st, 0, 2);
    } else {
      negate_rows(st, 0, 1);
    }
    return true;
  }
  if (d > 0) {
    if (e > f) {
      negate_rows(st, 0, 1);
    } else {
      negate_rows(st, 0, 2);
    }
  } else if (f > 0) {
    if (e > d) {
      negate_rows(st, 1, 2);
    } else {
      negate_rows(st, 0, 2);
    }
  } else if (e <= 0) {
    return false;
  } else if (f <= d) {
    negate_rows(st, 0, 1);
  } else {
    negate_rows(st, 1, 2);
  }
  return true;
}

// A5 to A7: the cross term x at most half the square length `length`, else
// row `target` loses row `source` once. On a tie the other cross terms p and
// q are compared exactly, as Krivy & Gruber do; only the tie itself is taken
// within eps.
bool shorten_by_cross_term(NiggliState& st, float x, float length, float p, float q, int target, int source) {
  if (2 * std::fabs(x) - length > st.eps || (std::fabs(2 * x - length) < st.eps && p > 2 * q) ||
      (std::fabs(2 * x + length) < st.eps && p < 0)) {
    subtract_row(st, target, source, sign_of(x));
    return true;
  }
  return false;
}

// A5: |b.c| at most b.b / 2.
bool step_a5(NiggliState& st) { return shorten_by_cross_term(st, st.g.bc, st.g.bb, st.g.ab, st.g.ac, 2, 1); }

// A6: |a.c| at most a.a / 2.
bool step_a6(NiggliState& st) { return shorten_by_cross_term(st, st.g.ac, st.g.aa, st.g.ab, st.g.bc, 2, 0); }

// A7: |a.b| at most a.a / 2.
bool step_a7(NiggliState& st) { return shorten_by_cross_term(st, st.g.ab, st.g.aa, st.g.ac, st.g.bc, 1, 0); }

// A8: a + b + c not shorter than c.
bool step_a8(NiggliState& st) {
  const Metric& g = st.g;
  const float t = 2 * (g.bc + g.ac + g.ab) + g.aa + g.bb;
  if (t < -st.eps || (std::fabs(t) < st.eps && g.aa + 2 * g.ac + g.ab > st.eps)) {
    for (int i = 0; i < 3; ++i) st.row(2)[i] += st.row(0)[i] + st.row(1)[i];
    return true;
  }
  return false;
}

}  // namespace

float niggli_start_tolerance(float volume) { return 0.00001f * std::pow(volume, 0.333333f); }

NiggliResult niggli_reduce(const Metric& original, const Matrix3& start, float tolerance, int pass_limit) {
  NiggliState st;
  st.original = original;
  st.m = start;
  st.eps = tolerance > kSmallestTolerance ? tolerance : kSmallestTolerance;
  st.update();
  NiggliResult result;
  for (;;) {
    if (++result.passes > pass_limit) {
      result.passes = pass_limit;
      break;
    }
    if (step_a1(st) || step_a2(st) || step_signs(st) || step_a5(st) || step_a6(st) || step_a7(st) ||
        step_a8(st)) {
      st.update();
      continue;
    }
    // Nothing applies: test again with a wider tolerance, so that a cell
    // within rounding of a special metric takes the special setting.
    st.eps *= 2;
    if (st.eps > kLastTolerance) {
      result.complete = true;
      break;
    }
  }
  // Reversing a row turns its zeros into negative zeros, which would print
  // as "-0.0000" in the matrix.
  for (int i = 0; i < 9; ++i) result.transform[i] = st.m[i] + 0.0f;
  result.metric = st.g;
  return result;
}

}  // namespace tarvo
