// The procedures the main menu starts. Each option of the menu goes through
// exactly one of these, so that a procedure built later is connected here and
// nowhere else.
#pragma once

#include "core/session.hpp"
#include "lattice/niggli_menu.hpp"

namespace tarvo {

// D or A: the dataset menu. True when a new original cell was given there.
bool run_dataset_menu(Session& s);
// C: the unit-cell contents.
void run_contents(Session& s);
// F: the structure-solution files.
void run_solution_files(Session& s);
// The unit-cell transformation: recompute the current cell, list it, reduce
// it, or the transformation menu; tells how it ended.
CellChangeEnd run_cell_transformation(Session& s, CellChange mode);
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
