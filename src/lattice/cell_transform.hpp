// The matrices of the cell transformations: the start to a primitive cell,
// the printed form and the typed form. The geometry itself is in core/cell_geometry.hpp.
#pragma once

#include <string>
#include <string_view>

#include "core/cell_geometry.hpp"
#include "core/records.hpp"

namespace tarvo {

// The matrix from the indices of a cell with the given centring letter to a
// primitive cell of the same lattice (O and R: rhombohedral obverse and
// reverse on hexagonal axes; an unknown letter is taken as R).
Matrix3 primitive_start_matrix(char lattice);

// A matrix as the listing and the console show it: per row one F10.4 and two
// F8.4 fields.
std::string matrix_fields(const Matrix3& m);

// Nine numbers, row by row, as typed at a matrix prompt: blanks or commas
// between them, a slash ends the list. False when fewer than nine numbers
// are there or a word is not a number.
bool read_matrix_answer(std::string_view answer, Matrix3& m);

}  // namespace tarvo
