/*
 * Runs the cell-contents dialogue on a Session: it reads a formula into s.cont, shows the report
 * lines built in contents.cpp, lets the user change Z, formula or radiation, and writes a summary
 * to the listing on exit. Z is stored for the original cell and scaled to the current cell
 * whenever it is shown, so ask_z stores the inverse of what z_current reads back. A formula is
 * always tried from s.cont.formula_text, so the text is put there before take_formula reads it.
 */
#include "setup/contents_menu.hpp"

#include <cctype>
#include <string>
#include <vector>

#include "console/dialogue.hpp"
#include "console/status_panel.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "setup/contents.hpp"
#include "setup/element_table.hpp"
#include "setup/solution_files.hpp"
#include "setup/solution_files_menu.hpp"

namespace tarvo {

namespace {

// Scales stored Z by volume_current/volume_original; with original volume 1000 and current 2000, a
// stored 2 shows as 4.
double z_current(const Session& s) {
  return formula_units_current(s.cont, s.disp.volume_original, s.disp.volume_current);
}

void show_table_and_menu(Session& s) {
  std::string text = s.disp.colour_prompt;
  for (const std::string& line : contents_table(s.cont, z_current(s))) text += line + crlf(s);
  text += std::string(1, s.disp.lf) + " [Z] change Z,  [F] new FORMULA,   [R] change RADIATION," + crlf(s) +
          " [E] EXIT to main menu  or  [Q] QUIT program" + crlf(s);
  putraw(s, text);
}

void show_contents(Session& s) {
  putraw(s, s.disp.colour_prompt + crlf(s) + " " + z_line(s.cont, z_current(s)) + crlf(s) + " " +
                volume_line(s.cont) + crlf(s));
  show_table_and_menu(s);
}

void write_summary(Session& s) {
  Listing& out = s.listing;
  out.line("Determination of unit-cell contents");
  out.line();
  out.line("Formula: " + fmt_a(s.cont.formula_text.view(), kFormulaLength));
  out.line();
  out.line("Formula weight =" + fmt_f(s.cont.formula_weight, 10, 2));
  out.line(" ");
  out.line(z_line(s.cont, z_current(s)));
  out.line(volume_line(s.cont));
  out.line(" ");
  for (const std::string& line : contents_table(s.cont, z_current(s))) out.line(line);
  out.line();
  // F(000) is electrons per formula unit times Z of the current cell, so it follows any change of
  // Z or cell.
  const std::string f000 = "F(000) =" + fmt_f(s.cont.electrons_per_formula * z_current(s), 10, 1);
  if (s.disp.radiation.blank()) {
    out.line(f000 + blanks(8) + "Wavelength =" + fmt_f(s.disp.wavelength, 8, 5) + " Angstroms");
  } else {
    // Mu per formula unit was computed over the original volume, so it is multiplied by the
    // original-cell Z, not by z_current.
    out.line(f000 + blanks(8) + std::string(s.disp.radiation.view()) + "-K(alpha) radiation" + blanks(8) +
             "Mu (mm-1) =" + fmt_f(s.cont.mu_per_formula * s.cont.formula_units, 7, 2));
  }
  out.line();
}

// A "?" under the column where reading stopped; `indent` is the column of the
// formula's first character less one.
void report_bad_formula(Session& s, int position, int indent) {
  // The "?" sits indent+position-1 blanks in; with indent 0 and position 3, two blanks put it
  // under the third typed character.
  putraw(s, s.disp.colour_error + blanks(indent + position - 1) + "?" + crlf(s) + " ** Bad formula **" + crlf(s));
}

// Takes the formula text of the contents as the new contents when it reads;
// otherwise marks where reading stopped, `indent` as for report_bad_formula.
bool take_formula(Session& s, int indent) {
  const ParsedFormula parsed = parse_formula(s.cont.formula_text.view());
  if (parsed.ok) {
    const ContentsCrystal crystal{s.disp.volume_original, s.laue.lattice_original, s.disp.radiation.view(),
                                  current_it_number(s.spag.space_group_entry)};
    // Passes a view of s.cont.formula_text; contents_from_formula copies the text before it
    // overwrites the contents.
    s.cont = contents_from_formula(s.cont, parsed, s.cont.formula_text.view(), crystal);
  } else {
    report_bad_formula(s, parsed.bad_position, indent);
  }
  return parsed.ok;
}

// Asks for a formula until a good one is typed (true) or the answer is empty
// or too long (false). An abandoned prompt leaves the formula text of the
// contents in force, or blank when there are none.
bool ask_formula(Session& s) {
  const FixedText<kFormulaLength> in_force =
      s.cont.element_type_count > 0 ? s.cont.formula_text : FixedText<kFormulaLength>{};
  for (;;) {
    putraw(s, s.disp.colour_prompt + s.disp.lf +
                  " Enter formula; numbers follow elements or brackets, 2nd character of element" + crlf(s) +
                  " name must be lower case, may include: Me, Et, Pp, Bu, Ph, or Cp:" + crlf(s));
    std::string answer;
    if (getstr(s, kFormulaLength, answer) <= 0) {
      // An empty or failed answer puts back the text that was in force, so a bad formula typed
      // earlier does not linger.
      s.cont.formula_text = in_force;
      return false;
    }
    s.cont.formula_text = answer;
    if (take_formula(s, 0)) return true;
  }
}

void ask_z(Session& s) {
  double z = 0;
  for (;;) {
    prompt(s, " Enter new Z: ");
    std::string answer;
    if (getstr(s, 80, answer) > 0 && read_real(answer, z) && z >= kLeastCount) break;
  }
  // Stores Z for the original cell: typed 4 with original volume 1000 and current 2000 stores 2,
  // which z_current turns back into 4.
  const double ratio = s.disp.volume_current > 0 ? s.disp.volume_original / s.disp.volume_current : 1.0;
  s.cont.formula_units = static_cast<float>(z * ratio);
}

void ask_radiation(Session& s) {
  std::string answer;
  // getstr asks again while the answer is longer than two characters.
  prompt(s, " Cu, Ga, Mo, Ag or In K-alpha radiation (<CR> if none of these): ");
  getstr(s, 2, answer);
  // Pads a short or empty answer to two characters and sets the case, so "mo" becomes "Mo" before
  // find_anode looks it up.
  answer.resize(2, ' ');
  answer[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(answer[0])));
  answer[1] = static_cast<char>(std::tolower(static_cast<unsigned char>(answer[1])));
  if (const Anode* anode = find_anode(answer)) {
    s.disp.wavelength = anode->wavelength;
  } else {
    double wavelength = 0;
    for (;;) {
      prompt(s, " Enter wavelength in Angstroms: ");
      std::string text;
      if (getstr(s, 80, text) > 0 && read_real(text, wavelength) && wavelength >= 0.0001 &&
          wavelength <= 9.9999) {
        break;
      }
    }
    s.disp.wavelength = static_cast<float>(wavelength);
  }
  // The answer is stored even when it names no anode; absorption_per_formula then gives 0 and the
  // summary prints the wavelength instead.
  s.disp.radiation = answer;
  s.cont.mu_per_formula = absorption_per_formula(s.cont, s.disp.radiation.view(), s.disp.volume_original);
}

}  // namespace

void celcon(Session& s, char option) {
  // Option F opens the solution files; every other option goes to the contents dialogue.
  if (option == 'F') {
    solution_files(s);
    return;
  }
  cell_contents(s);
}

void cell_contents(Session& s) {
  if (s.cont.element_type_count > 0) {
    show_contents(s);
  } else {
    cls(s);
    bool accepted = false;
    // A formula that came with the instrument file is tried first.
    if (lens(s.cont.formula_text.view().substr(0, 4)) > 0) {
      putraw(s, s.disp.colour_prompt + " Current formula is:" + crlf(s) + " " +
                    std::string(s.cont.formula_text.view()) + crlf(s));
      accepted = take_formula(s, 1);
    }
    // If no formula is accepted, the dialogue ends without a menu or summary.
    if (!accepted && !ask_formula(s)) return;
    show_contents(s);
  }
  for (;;) {
    switch (getopt(s, 'E')) {
      case 'Z':
        ask_z(s);
        disply(s);
        show_table_and_menu(s);
        break;
      case 'F':
        // Abandoning a new formula leaves the dialogue at once, so no summary is written.
        if (!ask_formula(s)) return;
        show_contents(s);
        break;
      case 'R':
        ask_radiation(s);
        disply(s);
        show_table_and_menu(s);
        break;
      // Only this exit writes the summary to the listing.
      case 'E':
        write_summary(s);
        return;
      default:
        warn(s, "Unknown option");
        break;
    }
  }
}

}  // namespace tarvo

