// The geometry of a cell and its 3x3 matrices: volume, metric, reciprocal
// metric, the cell under a change of axes, products, determinants, inverses.
//
// A matrix maps original indices to new ones, row by row (h' = m11 h + m12 k +
// m13 l); its rows are therefore the new axes expressed in the original ones,
// and the new metric is M G M^T.
#pragma once

#include <array>
#include <string>

#include "core/records.hpp"

namespace tarvo {

inline constexpr float kDegreesPerRadian = 57.29578f;

// Cell volume in cubic Angstrom (a, b, c, alpha, beta, gamma in degrees). An
// impossible set of angles gives a meaningless volume, not an error.
float volume(const Cell& cell);

// Whether a cell can exist. It can when its axes are positive, its angles
// lie strictly between 0 and 180 degrees, add up to less than 360 and each is
// less than the other two together, and its volume is positive (which the
// angle conditions give, but for rounding at their edges). Every source of a
// cell (instrument file, typed answer, model file, CIF) is checked with this
// one test. A value that is not a number fails it.
enum class CellFault {
  kNone,
  kAxis,           // an axis is not positive
  kAngleRange,     // an angle is not between 0 and 180 degrees
  kAngleSum,       // alpha + beta + gamma >= 360
  kAngleTriangle,  // an angle is not less than the sum of the other two
  kVolume,         // the volume is not positive
};
struct CellCheck {
  CellFault fault = CellFault::kNone;
  int which = 0;  // the axis or angle at fault, 0..5 as in the cell
  bool possible() const { return fault == CellFault::kNone; }
};
CellCheck check_cell(const Cell& cell);
// What is wrong, short: "c <= 0", "beta not in (0, 180)", "alpha + beta +
// gamma >= 360", "gamma >= alpha + beta", "volume <= 0"; empty when nothing is.
std::string cell_fault_text(const CellCheck& check);

// The six scalar products of a cell's axes in square Angstrom: a.a, b.b, c.c,
// b.c, a.c, a.b. The cross terms are plain products, not doubled.
struct Metric {
  float aa = 0, bb = 0, cc = 0, bc = 0, ac = 0, ab = 0;
};

Metric metric_of_cell(const Cell& cell);
// The metric of the cell whose axes are the rows of `m` in the cell of `g`.
Metric transformed_metric(const Metric& g, const Matrix3& m);
// a, b, c and alpha, beta, gamma in degrees. A cosine that rounding has pushed
// beyond +-1 is taken as +-1, and an axis of zero length gives 90 degrees, so
// that no angle is ever NaN.
Cell cell_from_metric(const Metric& g);
// The cell that `m` gives from `original`.
Cell transformed_cell(const Cell& original, const Matrix3& m);

// The resolution metric: 1/d^2 of indices h, k, l is
// X[0]h^2 + X[1]k^2 + X[2]l^2 + X[3]kl + X[4]hl + X[5]hk, with X = a*^2, b*^2,
// c*^2, 2b*c*cos(alpha*), 2a*c*cos(beta*), 2a*b*cos(gamma*). Computed in
// double from the cell and its volume; all zero when the volume or an axis is
// not positive.
std::array<double, 6> reciprocal_metric(const Cell& cell, double volume);

// Row i of the product is sum over j of a(i,j) times row j of b: the matrix
// that applies b first and then a.
Matrix3 multiply(const Matrix3& a, const Matrix3& b);
float determinant(const Matrix3& m);
// Inverse of a matrix stored row by row; singular matrices are never handed in.
Matrix3 matinv(const Matrix3& m);

}  // namespace tarvo
