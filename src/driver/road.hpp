// The stages of a run after the start-up has found the first file name: the
// reflection import, the cell and lattice questions, and the main menu.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// How a reflection import ended; the caller goes on accordingly.
enum class ImportEnd {
  kRead,         // a new dataset with records (start-up: on to the cell)
  kNoData,       // no file to read: the name was NONE, or E at the start-up file-type menu
  kMainMenu,     // E at the file-type menu after the start-up
  kDatasetMenu,  // after the start-up: back to the dataset menu (read, refused or no name)
  kGenerated,    // after the start-up: ideal data generated; on to the cell questions with the model's cell
};

// Reads the reflection file named by disp.file_stem and cont.data_file_type
// into a new dataset; a file that gives no record is refused and the file
// name asked again. During start-up (import_count 0) the listing lines wait
// for startup_cell_and_lattice; afterwards they are written at once, the new
// records are reindexed by sabs.index_matrix, and failures return to the
// dataset menu instead of ending the run.
ImportEnd import_reflections(Session& s);

// The cell (from the reflection file, the instrument file or the prompt), then
// crystal_data_and_lattice_questions. Does not run the cell-change step.
void startup_cell_and_lattice(Session& s);

// What follows the cell input: the crystal-data questions (front-end mode
// only), the lattice-exceptions table and the lattice-type question, and the
// listing lines of the cell and the chosen lattice. Main-menu option L runs it
// again.
void crystal_data_and_lattice_questions(Session& s);

// The main menu; returns only by ending the program.
void main_menu(Session& s);

}  // namespace tarvo
