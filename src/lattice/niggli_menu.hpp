// The relation between the original cell (the one the stored indices refer
// to) and the current cell: recomputing the current cell, the Niggli
// reduction and the unit-cell transformation menu.
#pragma once

#include "core/session.hpp"
#include "lattice/cell_transform.hpp"  // read_matrix_answer

namespace tarvo {

// What a change of the current cell does.
enum class CellChange {
  kRecompute,         // Z: cell_current from cell_original and cell_transform; the listing gets a separator
  kRecomputeAndList,  // I: the same, with the transformation written to the listing
  kReduce,            // H: reduce to the Niggli cell and print it; cell_transform maps to it
  kMenu,              // U: the transformation menu
};

// How it ended, as the caller clears the lattice class and space group.
enum class CellChangeEnd {
  kValid,    // I: the current cell is valid (recomputed, or a new matrix or the identity)
  kReduced,  // H: reduced to the Niggli cell
  kExit,     // E: the menu was left without a new matrix
};

// The step of `mode`; the menu returns with the way it was left.
CellChangeEnd niggli(Session& s, CellChange mode);

// The same with the mode as a letter (Z, I, H, U); returns the letter of
// the end (I, H, E). Any other letter is refused with the error line and the
// menu's prompt.
char niggli(Session& s, char mode_letter);

// The reduction of modes H and N, with its console and listing report, and a
// report when the pass limit stops it early.
void reduce_to_niggli_cell(Session& s, int pass_limit);

}  // namespace tarvo
