#include "lattice/niggli_menu.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "console/dialogue.hpp"
#include "console/status_panel.hpp"
#include "core/format.hpp"
#include "lattice/cell_transform.hpp"
#include "lattice/niggli_reduction.hpp"

namespace tarvo {

namespace {

constexpr int kMatrixAnswerField = 79;
// A matrix whose determinant is this small would collapse the cell.
constexpr float kSmallestDeterminant = 0.001f;

// Lengths are written with three decimals in fields of 9, angles with two decimals in fields of 8.
std::string cell_fields(const Cell& c) {
  std::string text;
  for (int i = 0; i < 3; ++i) text += fmt_f(c[i], 9, 3);
  for (int i = 3; i < 6; ++i) text += fmt_f(c[i], 8, 2);
  return text;
}

std::string niggli_form_first(const Metric& g) {
  return "a.a =" + fmt_f(g.aa, 10, 2) + "      b.b =" + fmt_f(g.bb, 10, 2) + "      c.c =" + fmt_f(g.cc, 10, 2);
}

std::string niggli_form_second(const Metric& g) {
  return blanks(17) + "b.c =" + fmt_f(g.bc, 10, 2) + "      a.c =" + fmt_f(g.ac, 10, 2) + "      a.b =" +
         fmt_f(g.ab, 10, 2);
}

void recompute_current_cell(Session& s) {
  s.laue.cell_current = transformed_cell(s.laue.cell_original, s.laue.cell_transform);
}

void listing_transformation(Session& s) {
  s.listing.line("Transformation from original cell (HKLF-matrix): ");
  s.listing.line(matrix_fields(s.laue.cell_transform));
  s.listing.line();
  s.listing.line("Unitcell:   " + cell_fields(s.laue.cell_current));
  s.listing.line();
}

// Takes a new matrix: the cell, its lattice class and the listing follow it.
void adopt_transform(Session& s, const Matrix3& m) {
  s.laue.cell_transform = m;
  // Marked unknown because the old class belonged to the previous cell.
  s.laue.lattice_class = kLatticeUnknown;
  recompute_current_cell(s);
  listing_transformation(s);
}

// The volume that sets the reduction's tolerance; computed from the cell when
// the run has not stored it yet (the determinant of the metric is V^2).
float volume_for_tolerance(const Session& s) {
  if (s.disp.volume_original > 0) return s.disp.volume_original;
  const Metric g = metric_of_cell(s.laue.cell_original);
  // The metric is symmetric, so its nine entries are built from six values; fabs keeps a
  // determinant that rounding left slightly negative from giving a NaN square root.
  return std::sqrt(std::fabs(determinant({g.aa, g.ab, g.ac, g.ab, g.bb, g.bc, g.ac, g.bc, g.cc})));
}

// A new matrix typed at O or C: asked until one keeps the hand of the axes
// and has a determinant clear of zero.
void matrix_question(Session& s, bool of_current_cell) {
  const std::string question =
      of_current_cell ? " Matrix to transform CURRENT cell:" : " Matrix to transform ORIGINAL cell:";
  for (;;) {
    prompt(s, question + crlf(s) + " ");
    std::string answer;
    Matrix3 typed{};
    // An empty or unreadable answer repeats the question with no error line.
    if (getstr(s, kMatrixAnswerField, answer) <= 0 || !read_matrix_answer(answer, typed)) continue;
    // For C, the product of the typed matrix and the stored one becomes the new transform, so it
    // still starts from the original indices.
    const Matrix3 candidate = of_current_cell ? multiply(typed, s.laue.cell_transform) : typed;
    const float det = determinant(candidate);
    // Worked numbers: a determinant of 2 is accepted, -1 is refused as a change of hand, and
    // 0.0005 is refused as zero.
    if (det > kSmallestDeterminant) {
      // Only the C case lists the typed matrix on its own; adopt_transform then lists the combined
      // matrix in both cases.
      if (of_current_cell) {
        s.listing.line("Matrix input to transform current cell: ");
        s.listing.line(matrix_fields(typed));
        s.listing.line();
      }
      adopt_transform(s, candidate);
      return;
    }
    const char* why = det < -kSmallestDeterminant ? " ** Matrix ignored because hand of axes changed **"
                                                  : " ** Matrix ignored because determinant zero **";
    putraw(s, s.disp.colour_error + crlf(s) + why + s.disp.colour_prompt + s.disp.cr);
  }
}

void draw_menu(Session& s) {
  static const char* const kLines[] = {
      " [N] Find NIGGLI reduced cell",
      " [O] Input matrix to transform ORIGINAL cell",
      " [C] Input matrix to transform CURRENT cell",
      " [I] Reset IDENTITY matrix and original cell",
      " [E] EXIT to main menu  or  [Q] QUIT program",
  };
  disply(s);
  std::string text = crlf(s);
  for (const char* line : kLines) text += std::string(1, s.disp.lf) + line + s.disp.cr;
  text += s.disp.lf;
  putraw(s, text);
}

// The transformation menu; returns with the way it was left. `draw` false
// starts at the prompt, below an error line.
CellChangeEnd transformation_menu(Session& s, bool draw) {
  for (;;) {
    if (draw) draw_menu(s);
    draw = true;
    const char choice = getopt(s, 'E');
    switch (choice) {
      case 'N':
        reduce_to_niggli_cell(s, kNiggliPassLimit);
        // After N, the current cell is the reduced one, so its lattice class becomes kAP; the menu
        // is drawn again once Enter is pressed.
        s.laue.lattice_class = kAP;
        putraw(s, crlf(s));
        wait_for_enter(s, " Enter <CR> to return to menu");
        break;
      case 'O':
      case 'C':
        matrix_question(s, choice == 'C');
        return CellChangeEnd::kValid;
      case 'I':
        adopt_transform(s, kIdentity3);
        return CellChangeEnd::kValid;
      case 'E':
        return CellChangeEnd::kExit;
      // H is not on the drawn menu but is accepted here; unlike N, it reduces and then leaves the
      // menu at once.
      case 'H':
        reduce_to_niggli_cell(s, kNiggliPassLimit);
        return CellChangeEnd::kReduced;
      default:
        warn(s, "Unknown option");
        // Keeps the warning visible, because the next pass goes straight to the prompt without
        // redrawing.
        draw = false;
        break;
    }
  }
}

}  // namespace

void reduce_to_niggli_cell(Session& s, int pass_limit) {
  // The reduction always starts from the original cell, with a start matrix chosen by the original
  // lattice letter, so repeating it never builds on an earlier transform.
  const Matrix3 start = primitive_start_matrix(s.laue.lattice_original);
  const NiggliResult r = niggli_reduce(metric_of_cell(s.laue.cell_original), start,
                                       niggli_start_tolerance(volume_for_tolerance(s)), pass_limit);
  s.laue.cell_transform = r.transform;
  s.laue.cell_current = cell_from_metric(r.metric);

  const std::string nl = crlf(s);
  std::string text = nl + " Determination of reduced (Niggli) cell" + nl + nl +
                     " Transformation from original cell (HKLF-matrix):" + nl +
                     matrix_fields(s.laue.cell_transform) + nl + nl + " Unitcell:   " +
                     cell_fields(s.laue.cell_current) + nl + nl + " Niggli form:    " +
                     niggli_form_first(r.metric) + nl + niggli_form_second(r.metric) + nl;
  putraw(s, text);

  s.listing.line("DETERMINATION OF REDUCED (NIGGLI) CELL");
  s.listing.line();
  listing_transformation(s);
  s.listing.line("Niggli form:     " + niggli_form_first(r.metric));
  s.listing.line(niggli_form_second(r.metric));
  if (!r.complete) {
    // The cell reached is still a valid cell of the lattice, but possibly not
    // the reduced one: the user must know before relying on it.
    const std::string why =
        "Reduction stopped after " + std::to_string(r.passes) + " passes: the cell may not be reduced";
    putraw(s, s.disp.colour_error + nl + " ** " + why + " **" + s.disp.colour_prompt + nl);
    s.listing.line();
    s.listing.line(why);
  }
  s.listing.rule();
}

CellChangeEnd niggli(Session& s, CellChange mode) {
  switch (mode) {
    case CellChange::kRecompute:
      recompute_current_cell(s);
      s.listing.rule();
      return CellChangeEnd::kValid;
    case CellChange::kRecomputeAndList:
      recompute_current_cell(s);
      listing_transformation(s);
      return CellChangeEnd::kValid;
    case CellChange::kReduce:
      reduce_to_niggli_cell(s, kNiggliPassLimit);
      return CellChangeEnd::kReduced;
    case CellChange::kMenu:
      return transformation_menu(s, true);
  }
  // Reached only for a value outside the four enumerators, such as one produced by a cast.
  throw std::invalid_argument("cell change mode " + std::to_string(static_cast<int>(mode)));
}

char niggli(Session& s, char mode_letter) {
  CellChangeEnd end;
  switch (mode_letter) {
    case 'Z': end = niggli(s, CellChange::kRecompute); break;
    case 'I': end = niggli(s, CellChange::kRecomputeAndList); break;
    case 'H': end = niggli(s, CellChange::kReduce); break;
    case 'U': end = niggli(s, CellChange::kMenu); break;
    default:
      warn(s, "Unknown option");
      // An unknown letter is warned about, and the menu then opens at its prompt, below the
      // warning, without being drawn.
      end = transformation_menu(s, false);
      break;
  }
  // kValid maps to I, kReduced to H and kExit to E.
  return end == CellChangeEnd::kValid ? 'I' : end == CellChangeEnd::kReduced ? 'H' : 'E';
}

}  // namespace tarvo
