#include "console/cell_question.hpp"

#include <cmath>
#include <string>

#include "console/dialogue.hpp"
#include "core/free_format.hpp"

namespace tarvo {

namespace {

// Axes longer than this describe no crystal that diffracts, and the cell
// fields of every table and file hold at most 9999.999 Angstrom.
constexpr float kLongestAxis = 10000.0f;

}  // namespace

void say_bad_cell(Session& s) { putraw(s, crlf(s) + s.disp.colour_error + " ** Bad cell **"); }

void say_impossible_cell(Session& s, std::string_view source, const CellCheck& check) {
  putraw(s, crlf(s) + s.disp.colour_error + " ** ERROR - Impossible cell " + std::string(source) + ": " +
                cell_fault_text(check) + " **");
}

bool refuse_impossible_cell(Session& s, std::string_view source, const Cell& cell) {
  const CellCheck check = check_cell(cell);
  if (check.possible()) return false;
  say_impossible_cell(s, source, check);
  return true;
}

bool real_volume(const Cell& cell, float v) {
  const double abc = static_cast<double>(cell[0]) * cell[1] * cell[2];
  for (int i = 0; i < 3; ++i)
    if (!(cell[i] < kLongestAxis)) return false;
  return std::isfinite(v) && v > 0.0f && v >= 1e-3 * abc;
}

bool usable_cell(Session& s, const double values[6], std::string_view source, Cell& cell, float& v) {
  for (int i = 0; i < 6; ++i) cell[i] = static_cast<float>(values[i]);
  if (refuse_impossible_cell(s, source, cell)) return false;
  bool good = true;
  for (int i = 0; i < 6; ++i) {
    if (!(cell[i] > 0.1f)) good = false;
    if (i >= 3 && !(cell[i] <= 179.0f)) good = false;
  }
  v = good ? volume(cell) : 0.0f;
  if (!good || !real_volume(cell, v)) {
    say_bad_cell(s);
    return false;
  }
  return true;
}

Cell ask_cell(Session& s, float& v) {
  for (;;) {
    std::string answer;
    const int n = ask(s, " Enter cell (Angstroms and degrees) corresponding to indices in file (if any):" + crlf(s) + " ",
                      answer, 80);
    if (n <= 0) continue;
    if (answer[0] == 'q' || answer[0] == 'Q') end_run(s);
    double values[6];
    if (read_reals(answer, values, 6) != 6) continue;
    Cell cell;
    if (usable_cell(s, values, "typed", cell, v)) return cell;
  }
}

}  // namespace tarvo
