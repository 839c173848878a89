// The cell question and the refusal of a cell, wherever the cell comes from
// (an instrument file, the answer to the question, a model file, a CIF or
// another reflection file): the start-up's cell and the ideal-data
// generation, whose model cell may be refused, share them.
#pragma once

#include <string_view>

#include "core/cell_geometry.hpp"
#include "core/session.hpp"

namespace tarvo {

// What names a cell typed at the cell question in its error lines.
inline constexpr std::string_view kTypedCell = "typed";

// The error line of a cell that the program refuses, on a line of its own in
// the error colour: " ** ERROR - Impossible cell SOURCE: WHAT **" for one
// that cannot exist (core's check_cell), " ** ERROR - Bad cell SOURCE: WHAT
// **" for one beyond the program's limits (check_usable_cell), where
// `source` names where the cell came from ("typed", "in instrument file
// name.zwp") and WHAT is cell_fault_text.
void say_impossible_cell(Session& s, std::string_view source, const CellCheck& check);

// " ** ERROR - cannot read the cell SOURCE **" in the error colour: the cell
// line of a file that does not hold six numbers (`source` as above).
void say_unreadable_cell(Session& s, std::string_view source);

// " ** ERROR - WHAT in FILE at line N **" in the error colour: a line of a
// file whose values the program refuses ("Bad cell esds", "Bad wavelength",
// "cannot read the cell esds") and passes over.
void say_refused_line(Session& s, std::string_view what, std::string_view file, long line);

// True, after the error line, when `cell` cannot exist.
bool refuse_impossible_cell(Session& s, std::string_view source, const Cell& cell);

// " ** Bad cell **" in the error colour on a line of its own: a typed cell
// that can exist but lies beyond the program's limits.
void say_bad_cell(Session& s);

// Six numbers as a cell the program works with (core's check_usable_cell,
// the same test for every source). Otherwise the reason is said on the
// console (the error line naming `source`; for a typed cell beyond the
// limits, " ** Bad cell **") and false returned.
bool usable_cell(Session& s, const double values[6], std::string_view source, Cell& cell, float& volume);

// " Enter cell (Angstroms and degrees) corresponding to indices in file (if
// any):", the answer on the next line, until six numbers give a usable cell;
// an answer beginning with q ends the run.
Cell ask_cell(Session& s, float& volume);

}  // namespace tarvo
