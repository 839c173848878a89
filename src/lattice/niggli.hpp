// The relation between the original cell (the one the stored indices refer
// to) and the current cell: recomputing the current cell, the Niggli
// reduction and the unit-cell transformation menu.
#pragma once

#include <string_view>

#include "core/records.hpp"
#include "core/session.hpp"

namespace tarvo {

// The mode is taken from laue.option_letter:
//   Z  recompute cell_current from cell_original and cell_transform; the
//      listing gets a separator; option_letter becomes I.
//   I  the same, with the transformation written to the listing.
//   H  reduce to the Niggli cell, print it; cell_transform maps the original
//      indices to the reduced cell; option_letter stays H.
//   U  the transformation menu; option_letter becomes the letter that ended
//      it: E, H, or I after a new matrix or the identity.
// Any other letter is refused with the error line and the menu's prompt.
// The caller clears the lattice class and space group afterwards as the
// letter left in option_letter demands.
void niggli(Session& s);

// The reduction of modes H and N, with its console and listing report, and a
// report when the pass limit stops it early.
void reduce_to_niggli_cell(Session& s, int pass_limit);

// Nine numbers, row by row, as typed at a matrix prompt: blanks or commas
// between them, a slash ends the list. False when fewer than nine numbers
// are there or a word is not a number.
bool read_matrix_answer(std::string_view answer, Matrix3& m);

}  // namespace tarvo
