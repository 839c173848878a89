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
  // A cell that can exist but lies beyond what the program works with:
  kAxisShort,   // an axis of 0.1 Angstrom or less
  kAxisLong,    // an axis of kLongestAxis or more
  kAngleSmall,  // an angle of 0.1 degrees or less
  kAngleLarge,  // an angle above kLargestAngle
  kFlat,        // a volume that is rounding noise (below 1e-3 abc)
};
struct CellCheck {
  CellFault fault = CellFault::kNone;
  int which = 0;  // the axis or angle at fault, 0..5 as in the cell
  // The cell can exist (it may still lie beyond the program's limits).
  bool possible() const { return fault == CellFault::kNone || fault >= CellFault::kAxisShort; }
  // The program can work with it.
  bool usable() const { return fault == CellFault::kNone; }
};
CellCheck check_cell(const Cell& cell);
// What is wrong, short: "c <= 0", "beta not in (0, 180)", "alpha + beta +
// gamma >= 360", "gamma >= alpha + beta", "volume <= 0", and for the limits
// "a <= 0.1", "b >= 10000", "alpha <= 0.1", "gamma > 179", "volume near 0";
// empty when nothing is.
std::string cell_fault_text(const CellCheck& check);

// Axes this long describe no crystal that diffracts, and the cell fields of
// every table and file hold at most 9999.999 Angstrom.
inline constexpr float kLongestAxis = 10000.0f;
// Above this angle a cell is too flat to index.
inline constexpr float kLargestAngle = 179.0f;

// The one test of a cell the program works with, whatever its source (the
// typed answer, a reflection file's header, an instrument or model file, a
// CIF): a cell that can exist (check_cell) whose axes and angles lie above
// 0.1, whose axes lie below kLongestAxis, whose angles are kLargestAngle or
// less, and whose volume is not lost in rounding.
CellCheck check_usable_cell(const Cell& cell);

// Cell e.s.d.s the program takes, typed or read from a file: each one 0 or
// more and at most half of its cell value.
bool esds_fit_cell(const Cell& esd, const Cell& cell);
// A wavelength the program takes, typed or read from a file: 0.0001 to 999
// Angstrom.
bool usable_wavelength(double wavelength);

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
