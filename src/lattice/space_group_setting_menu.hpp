// The space-group menu's own questions: a symbol typed by the user, and the
// check of the data against the systematic absences of the group that is set.
#pragma once

#include <string>
#include <vector>

#include "core/session.hpp"
#include "lattice/space_group_candidates.hpp"

namespace tarvo {

// The typed-symbol dialogue. True when fispag is to return to the main menu
// (a group was accepted, or the answer was empty); false when the space-group
// menu is to be shown again.
bool input_space_group(Session& s);

// The systematic-absence check of the group that is set: asks the I/sigma
// threshold and lists, strongest first, the reflections of the current
// dataset that the group makes absent but that are not weak. False, with
// nothing listed, when the current dataset has no reflection.
bool largest_absence_violations(Session& s);

// Sets the space group of a chosen candidate: the listing gets the matrix in
// force before the choice, the axes are changed as the setting says, the
// current cell follows from the original cell and the new matrix, and the
// operators are expanded.
void apply_candidate(Session& s, const Candidate& c);

// The absence classes of the current dataset on the current cell
// (absence_classes.hpp), stored in sabs classes 1..12.
void store_absence_classes(Session& s);
// Their table for the console or the listing file.
std::vector<std::string> absence_table_lines(const Session& s, bool listing);

}  // namespace tarvo
