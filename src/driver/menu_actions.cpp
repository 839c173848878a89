#include "driver/menu_actions.hpp"

#include "core/dataset_store.hpp"
#include "lattice/niggli.hpp"
#include "setup/contents.hpp"

namespace tarvo {

// Until the dataset menu exists, D and A return at once.
void run_dataset_menu(Session&) {}

void run_contents_or_files(Session& s) { celcon(s); }

void run_cell_transformation(Session& s) { niggli(s); }

void run_metric_symmetry_search(Session&) {}
void run_space_group_determination(Session&) {}
void run_twinning_tests(Session&) {}
void run_lattice_questions(Session&) {}

}  // namespace tarvo
