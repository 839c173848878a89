// Patterson sections, the reciprocal-space layer display, the self-rotation
// function and simulated powder diagrams. Each runs its own dialogue on the
// console, draws in the plot window and returns to the menu that started it.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// Patterson sections of the current dataset (main-menu option P; a space
// group is set).
void harker(Session& s);
// Reciprocal-space layers (option R; reflections stored and a space group
// set). Changes the display settings KEQ and KAZ kept in s.run.
void recisp(Session& s);
// Self-rotation function (option O; a space group is set).
void selfrf(Session& s);
// Powder diagrams of stored datasets (dataset menu).
void powder(Session& s);

}  // namespace tarvo
