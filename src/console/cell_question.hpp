// The cell question and the refusal of a cell, wherever the cell comes from
// (an instrument file, the answer to the question, a model file, a CIF or
// another reflection file): the start-up's cell and the ideal-data
// generation, whose model cell may be refused, share them.
#pragma once

#include <string_view>

#include "core/cell_geometry.hpp"
#include "core/session.hpp"

namespace tarvo {

// The error line of a cell that cannot exist (core's check_cell), on a line
// of its own in the error colour: " ** ERROR - Impossible cell SOURCE: WHAT
// **", where `source` names where the cell came from ("typed", "in
// instrument file name.zwp") and WHAT is cell_fault_text.
void say_impossible_cell(Session& s, std::string_view source, const CellCheck& check);

// True, after the error line, when `cell` cannot exist.
bool refuse_impossible_cell(Session& s, std::string_view source, const Cell& cell);

// " ** Bad cell **" in the error colour on a line of its own: a cell that can
// exist but lies beyond the program's limits.
void say_bad_cell(Session& s);

// A volume that describes a real cell: positive, finite, and not zero within
// rounding (1e-3 a b c: angles such as 120 120 120 put the axes in one plane
// and leave only rounding noise), with every axis below 10000 Angstrom, the
// most the cell fields of every table and file hold.
bool real_volume(const Cell& cell, float v);

// Six numbers as a cell the program works with: one that can exist and lies
// within the program's limits (axes and angles above 0.1, angles at most 179
// degrees, a real volume). Otherwise the reason is said on the console (the
// impossible-cell line naming `source`, or " ** Bad cell **" for a cell
// beyond the limits) and false returned.
bool usable_cell(Session& s, const double values[6], std::string_view source, Cell& cell, float& volume);

// " Enter cell (Angstroms and degrees) corresponding to indices in file (if
// any):", the answer on the next line, until six numbers give a usable cell;
// an answer beginning with q ends the run.
Cell ask_cell(Session& s, float& volume);

}  // namespace tarvo
