// The stages of a run after the start-up has found the first file name: the
// reflection import, the cell and lattice questions, and the main menu.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// Reads the reflection file named by disp.file_stem and disp.data_file_type
// (and the instrument file named on the command line).
void import_reflections(Session& s);

// The cell, the crystal data and the lattice type at start-up, ending in the
// cell-change step.
void startup_cell_and_lattice(Session& s);

// The main menu; returns only by ending the program.
void main_menu(Session& s);

}  // namespace tarvo
