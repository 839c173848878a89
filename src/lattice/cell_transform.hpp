// A cell under a change of axes: its metric, the cell a matrix gives from the
// original cell, and the 3x3 matrix arithmetic the transformations need.
//
// A matrix maps original indices to new ones, row by row (h' = m11 h + m12 k +
// m13 l); its rows are therefore the new axes expressed in the original ones,
// and the new metric is M G M^T. Single precision throughout.
#pragma once

#include <string>

#include "core/records.hpp"

namespace tarvo {

inline constexpr float kDegreesPerRadian = 57.29578f;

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

// Row i of the product is sum over j of a(i,j) times row j of b: the matrix
// that applies b first and then a.
Matrix3 multiply(const Matrix3& a, const Matrix3& b);
float determinant(const Matrix3& m);

// The matrix from the indices of a cell with the given centring letter to a
// primitive cell of the same lattice (O and R: rhombohedral obverse and
// reverse on hexagonal axes; an unknown letter is taken as R).
Matrix3 primitive_start_matrix(char lattice);

// A matrix as the listing and the console show it: per row one F10.4 and two
// F8.4 fields.
std::string matrix_fields(const Matrix3& m);

}  // namespace tarvo
