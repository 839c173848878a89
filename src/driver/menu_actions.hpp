// The procedures the main menu starts. Each option of the menu goes through
// exactly one of these, so that a procedure built later is connected here and
// nowhere else.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// D or A: the dataset menu, entered with option_letter D or A. True when a new
// original cell was given there.
bool run_dataset_menu(Session& s);
// C or F (in option_letter): unit-cell contents or the structure-solution files.
void run_contents_or_files(Session& s);
// The unit-cell transformation in the mode held in option_letter: Z recompute
// the current cell, H reduce it, U the transformation menu. Leaves
// option_letter I when the current cell is valid.
void run_cell_transformation(Session& s);
// H: the higher-metric-symmetry search after the reduction; lists the lattice
// options and presets option_letter with the proposed one.
void run_metric_symmetry_search(Session& s);
// S: space-group determination.
void run_space_group_determination(Session& s);
// M: the merohedral-twinning tests.
void run_twinning_tests(Session& s);
// L: the crystal-data questions (front-end mode), the lattice exceptions and
// the lattice-type question that follow the cell input at start-up.
void run_lattice_questions(Session& s);

}  // namespace tarvo
