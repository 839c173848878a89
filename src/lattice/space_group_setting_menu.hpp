// The space-group menu's own questions: a symbol typed by the user, and the
// check of the data against the systematic absences of the group that is set.
#pragma once

#include "core/session.hpp"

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

}  // namespace tarvo
