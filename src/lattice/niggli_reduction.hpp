// Reduction of a cell to its Niggli cell by the steps of Krivy & Gruber (1976)
// with a tolerance in every comparison (Grosse-Kunstleve, Sauter & Adams
// 2004), a tolerance that widens for near-special cells.
#pragma once

#include "core/records.hpp"
#include "lattice/cell_transform.hpp"

namespace tarvo {

// Far more passes than any real cell needs: every pass but the last few
// shortens an axis or fixes signs, so only a setting with matrix elements in
// the thousands comes near it. Reaching it is reported, never silent.
inline constexpr int kNiggliPassLimit = 10000;

struct NiggliResult {
  Matrix3 transform{};  // original indices to the reduced cell
  Metric metric;        // of the reduced cell: the Niggli form
  int passes = 0;       // steps applied and tolerance doublings
  bool complete = false;  // false: stopped at the pass limit
};

// The starting tolerance in square Angstrom for a cell of this volume.
float niggli_start_tolerance(float volume);

// Reduces the cell `start` gives from the original cell whose metric is
// `original`. Every step changes the rows of the matrix and recomputes the
// metric from the original one, so the result always maps original indices to
// the cell reached. When no step applies, or the steps come back to rows they
// had, the tolerance is doubled until it exceeds 0.02.
NiggliResult niggli_reduce(const Metric& original, const Matrix3& start, float tolerance,
                           int pass_limit = kNiggliPassLimit);

}  // namespace tarvo
