/*
 * Forwards each main-menu option to the procedure that carries it out, passing the session
 * through; only the dataset menu's end and two returned letters are turned into something else.
 */
#include "driver/menu_actions.hpp"

#include "driver/dataset_menu.hpp"
#include "driver/road.hpp"
#include "lattice/lepage_menu.hpp"
#include "lattice/niggli_menu.hpp"
#include "lattice/space_group_menu.hpp"
#include "lattice/twinning_menu.hpp"
#include "setup/contents.hpp"
#include "setup/contents_menu.hpp"
#include "setup/solution_files.hpp"
#include "setup/solution_files_menu.hpp"

namespace tarvo {

bool run_dataset_menu(Session& s) { return dataset_menu(s) == DatasetMenuEnd::kCellChanged; }

void run_contents(Session& s) { cell_contents(s); }
void run_solution_files(Session& s) { solution_files(s); }

CellChangeEnd run_cell_transformation(Session& s, CellChange mode) { return niggli(s, mode); }

// The letter lepage returns overwrites option_letter; untwin's result below is stored the same
// way.
void run_metric_symmetry_search(Session& s) { s.laue.option_letter = lepage(s); }
void run_space_group_determination(Session& s) { fispag(s); }
void run_twinning_tests(Session& s) { s.laue.option_letter = untwin(s); }
void run_lattice_questions(Session& s) { crystal_data_and_lattice_questions(s); }

}  // namespace tarvo
