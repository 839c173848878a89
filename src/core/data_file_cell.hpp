// The cell that a reflection file carries, as text: the import shows it and
// the start-up reads the six values from it when the user accepts it.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tarvo {

// The part of a cell text that is shown after " Cell:": from its first
// character up to the last digit or point before the first other non-blank
// character, so that a space-group name after the six values is left out.
std::string_view shown_cell_text(std::string_view cell_text);

// The line that shows a file's cell as it is read: " Cell:" and the shown
// cell text, a blank between them when the text starts with a digit (an
// axis of 1000 Angstrom fills its field).
std::string cell_echo(std::string_view cell_text);

// A CIF's six cell values as cell text: the axes in F9.4, the angles in
// F8.3, a blank before a field that its value fills, then two blanks.
std::string cif_cell_text(const std::array<double, 6>& cell);

}  // namespace tarvo
