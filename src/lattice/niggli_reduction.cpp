#include "lattice/niggli_reduction.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarvo {

namespace {

// The tolerance stops doubling beyond this (square Angstrom).
constexpr float kLastTolerance = 0.02f;
// A tolerance of zero would never reach the last one; this is far below
// anything a real cell gives.
constexpr float kSmallestTolerance = 1e-7f;

// The quantities of Krivy & Gruber (1976): the square lengths A, B, C and
// twice the cross terms, xi = 2 b.c, eta = 2 a.c, zeta = 2 a.b. The steps are
// written in them so that eps means what it means in the paper.
struct GruberVector {
  double A = 0, B = 0, C = 0, xi = 0, eta = 0, zeta = 0;
};

// The rows and the vector are carried in double. After a step taken on a tie
// (|xi| = B within eps) the next test falls within eps of its own limit, and
// single-precision rounding of a metric element of some hundred square
// Angstrom (several 1e-5) is enough to tip it and undo the step. And rows that
// go round in a circle come back to exactly the values they had (thirds of a
// rhombohedral start included), which is what CircleWatch looks for.
struct NiggliState {
  double g[3][3]{};  // metric of the original cell
  double m[9]{};     // rows: the axes reached, in original indices
  GruberVector v;
  float eps = 0;

  double* row(int r) { return &m[3 * r]; }
  double product(int r, int s) const {
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) sum += m[3 * r + i] * g[i][j] * m[3 * s + j];
    }
    return sum;
  }
  void update() {
    v = {product(0, 0), product(1, 1), product(2, 2), 2 * product(1, 2), 2 * product(0, 2), 2 * product(0, 1)};
  }

  // Every comparison takes the tolerance, as Grosse-Kunstleve, Sauter & Adams
  // (2004) do: x < y only when y exceeds x by more than eps, and equal when
  // neither is less. A step then fires only on a difference larger than the
  // rounding of the cell.
  bool less(double x, double y) const { return x < y - eps; }
  bool greater(double x, double y) const { return less(y, x); }
  bool equal(double x, double y) const { return !less(x, y) && !less(y, x); }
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
  for (double& x : st.m) x = -x;
}

// row[target] -= s * row[source]
void subtract_row(NiggliState& st, int target, int source, double s) {
  for (int i = 0; i < 3; ++i) st.row(target)[i] -= s * st.row(source)[i];
}

double sign_of(double x) { return x >= 0 ? 1.0 : -1.0; }

// A1 and A2: axis r1 (square length x) not longer than axis r2 (square
// length y), and on equal lengths |p| not above |q|; otherwise the two axes
// are exchanged.
bool order_axes(NiggliState& st, double x, double y, double p, double q, int r1, int r2) {
  if (st.greater(x, y) || (st.equal(x, y) && st.greater(std::fabs(p), std::fabs(q)))) {
    swap_rows(st, r1, r2);
    return true;
  }
  return false;
}

// A1: a not longer than b, and on equal lengths |xi| not above |eta|.
bool step_a1(NiggliState& st) { return order_axes(st, st.v.A, st.v.B, st.v.xi, st.v.eta, 0, 1); }

// A2: b not longer than c, and on equal lengths |eta| not above |zeta|.
bool step_a2(NiggliState& st) { return order_axes(st, st.v.B, st.v.C, st.v.eta, st.v.zeta, 1, 2); }

// -1, 0 or +1, with anything within the tolerance of zero counted as zero.
int sign_within(double x, double eps) { return x > eps ? 1 : (x < -eps ? -1 : 0); }

// A3/A4: the three cross terms all positive, or all zero or negative, reached
// by reversing two axes (never one or three, which would change the hand).
// The signs are taken with the tolerance: a right angle that rounding has made
// a little acute must count as a right angle, or a hexagonal cell comes out
// with 60 degrees instead of 120 and the steps below can cycle between the two.
bool step_signs(NiggliState& st) {
  const int d = sign_within(st.v.xi, st.eps), e = sign_within(st.v.eta, st.eps), f = sign_within(st.v.zeta, st.eps);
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

// A5 to A7: |x| (twice a cross term) at most the square length `length`,
// else row `target` loses row `source` once. On the tie x = length the step
// applies when 2p < q, on the tie x = -length when q < 0. These are compared
// within eps like the rest: the sign step takes a q within eps of zero as
// zero, and a step taken on a difference below eps (rounding, not geometry)
// is undone by another, so the reduction would go round in circles.
bool shorten_by_cross_term(NiggliState& st, double x, double length, double p, double q, int target,
                           int source) {
  if (st.greater(std::fabs(x), length) || (st.equal(x, length) && st.less(2 * p, q)) ||
      (st.equal(x, -length) && st.less(q, 0))) {
    subtract_row(st, target, source, sign_of(x));
    return true;
  }
  return false;
}

// A5: |xi| at most B; ties by 2 eta < zeta and zeta < 0.
bool step_a5(NiggliState& st) { return shorten_by_cross_term(st, st.v.xi, st.v.B, st.v.eta, st.v.zeta, 2, 1); }

// A6: |eta| at most A; ties by 2 xi < zeta and zeta < 0.
bool step_a6(NiggliState& st) { return shorten_by_cross_term(st, st.v.eta, st.v.A, st.v.xi, st.v.zeta, 2, 0); }

// A7: |zeta| at most A; ties by 2 xi < eta and eta < 0.
bool step_a7(NiggliState& st) { return shorten_by_cross_term(st, st.v.zeta, st.v.A, st.v.xi, st.v.eta, 1, 0); }

// A8: a + b + c not shorter than c, that is xi + eta + zeta + A + B >= 0; on
// the tie, 2 (A + eta) + zeta must not be positive.
bool step_a8(NiggliState& st) {
  const GruberVector& v = st.v;
  const double t = v.xi + v.eta + v.zeta + v.A + v.B;
  if (st.less(t, 0) || (st.equal(t, 0) && st.greater(2 * (v.A + v.eta) + v.zeta, 0))) {
    for (int i = 0; i < 3; ++i) st.row(2)[i] += st.row(0)[i] + st.row(1)[i];
    return true;
  }
  return false;
}

// Brent's cycle detection (1980) on the rows: the steps depend on nothing but
// the rows and eps, so rows met again at the same eps mean an endless circle.
// One saved state at a time, saved anew after 1, 2, 4 ... steps, finds a
// circle of any length within a few turns.
class CircleWatch {
 public:
  void restart(const double* m) {
    std::copy(m, m + 9, saved_);
    power_ = 1;
    steps_ = 0;
  }
  bool closed(const double* m) {
    if (std::equal(m, m + 9, saved_)) return true;
    if (++steps_ == power_) {
      std::copy(m, m + 9, saved_);
      power_ *= 2;
      steps_ = 0;
    }
    return false;
  }

 private:
  double saved_[9]{};
  long power_ = 1, steps_ = 0;
};

}  // namespace

float niggli_start_tolerance(float volume) { return 0.00001f * std::pow(volume, 0.333333f); }

NiggliResult niggli_reduce(const Metric& original, const Matrix3& start, float tolerance, int pass_limit) {
  NiggliState st;
  const float g[3][3] = {{original.aa, original.ab, original.ac},
                         {original.ab, original.bb, original.bc},
                         {original.ac, original.bc, original.cc}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) st.g[i][j] = g[i][j];
  }
  for (int i = 0; i < 9; ++i) st.m[i] = start[i];
  st.eps = tolerance > kSmallestTolerance ? tolerance : kSmallestTolerance;
  st.update();
  CircleWatch watch;
  watch.restart(st.m);
  NiggliResult result;
  for (;;) {
    if (++result.passes > pass_limit) {
      result.passes = pass_limit;
      break;
    }
    if (step_a1(st) || step_a2(st) || step_signs(st) || step_a5(st) || step_a6(st) || step_a7(st) ||
        step_a8(st)) {
      st.update();
      // Circles remain with every comparison within eps: a metric off the
      // special one by about eps (a cell typed to 4 decimals, after a few
      // doublings) has cross terms on both sides of eps, and the sign step
      // and a tie of A5 to A7 take turns. A wider eps settles them.
      if (!watch.closed(st.m)) continue;
    }
    // Nothing applies, or the steps went round: test again with a wider
    // tolerance, so that a cell within rounding of a special metric takes the
    // special setting.
    st.eps *= 2;
    if (st.eps > kLastTolerance) {
      result.complete = true;
      break;
    }
    watch.restart(st.m);
  }
  // Reversing a row turns its zeros into negative zeros, which would print
  // as "-0.0000" in the matrix.
  for (int i = 0; i < 9; ++i) result.transform[i] = static_cast<float>(st.m[i]) + 0.0f;
  const GruberVector& v = st.v;
  result.metric = {float(v.A), float(v.B), float(v.C), float(v.xi / 2), float(v.eta / 2), float(v.zeta / 2)};
  return result;
}

}  // namespace tarvo
