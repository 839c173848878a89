/*
 * Turns six numbers into a cell the program accepts, or writes the error line that refuses it.
 * Each error line goes through putraw on a new line in the error colour. usable_cell fills the
 * cell, tests it with check_usable_cell and sets the volume only when it passes. ask_cell repeats
 * its question through usable_cell until a cell is usable, and ends the run on q.
 */
#include "console/cell_question.hpp"

#include <cmath>
#include <string>

#include "console/dialogue.hpp"
#include "core/free_format.hpp"

namespace tarvo {

void say_bad_cell(Session& s) { putraw(s, crlf(s) + s.disp.colour_error + " ** Bad cell **"); }

void say_impossible_cell(Session& s, std::string_view source, const CellCheck& check) {
  // A cell that can exist but fails the usable test is a bad cell; one that cannot exist is an
  // impossible cell.
  const std::string what = check.possible() ? " ** ERROR - Bad cell " : " ** ERROR - Impossible cell ";
  putraw(s, crlf(s) + s.disp.colour_error + what + std::string(source) + ": " + cell_fault_text(check) + " **");
}

void say_unreadable_cell(Session& s, std::string_view source) {
  putraw(s, crlf(s) + s.disp.colour_error + " ** ERROR - cannot read the cell " + std::string(source) + " **");
}

void say_refused_line(Session& s, std::string_view what, std::string_view file, long line) {
  putraw(s, crlf(s) + s.disp.colour_error + " ** ERROR - " + std::string(what) + " in " + std::string(file) +
                " at line " + std::to_string(line) + " **");
}

bool refuse_impossible_cell(Session& s, std::string_view source, const Cell& cell) {
  const CellCheck check = check_cell(cell);
  if (check.possible()) return false;
  say_impossible_cell(s, source, check);
  return true;
}

bool usable_cell(Session& s, const double values[6], std::string_view source, Cell& cell, float& v) {
  for (int i = 0; i < 6; ++i) cell[i] = static_cast<float>(values[i]);
  const CellCheck check = check_usable_cell(cell);
  if (!check.usable()) {
    // A typed cell beyond the limits gets the short line it always had; a
    // cell from a file names the file and what is wrong.
    if (check.possible() && source == kTypedCell) say_bad_cell(s);
    else say_impossible_cell(s, source, check);
    return false;
  }
  // On refusal `v` is left as the caller gave it.
  v = volume(cell);
  return true;
}

Cell ask_cell(Session& s, float& v) {
  for (;;) {
    std::string answer;
    const int n = ask(s, " Enter cell (Angstroms and degrees) corresponding to indices in file (if any):" + crlf(s) + " ",
                      answer, 80);
    // An empty or blank answer gives 0, and the question is asked again with no error line.
    if (n <= 0) continue;
    if (answer[0] == 'q' || answer[0] == 'Q') end_run(s);
    double values[6];
    // Fewer than six numbers are also asked again silently.
    if (read_reals(answer, values, 6) != 6) continue;
    Cell cell;
    if (usable_cell(s, values, kTypedCell, cell, v)) return cell;
  }
}

}  // namespace tarvo
