/*
 * Draws the status panel by writing coloured text through putraw. It reads the session's display,
 * Laue, space-group and contents data. disply writes the blocks from top to bottom and puts an
 * undred rule after each one. The lattice-class block and the space-group block exclude each
 * other, and the contents block appears only once a formula is known. The helpers format single
 * fields or lines; they keep no state of their own.
 */
#include "console/status_panel.hpp"

#include "console/dialogue.hpp"
#include "core/format.hpp"
#include "core/space_groups.hpp"
#include "core/utf8.hpp"

namespace tarvo {

namespace {

// A label in the label colour; what follows is a value, in the prompt colour.
std::string label(const Session& s, std::string_view text) {
  // The label ends by switching to the prompt colour, so a value appended after it needs no colour
  // code of its own.
  return s.disp.colour_label + std::string(text) + s.disp.colour_prompt;
}

const char* crystal_system_of_class(int lattice_class) {
  // Classes 2 and 3 are monoclinic, 4 to 9 orthorhombic, and 10 and 11 tetragonal; 14 and above
  // are all shown as Cubic.
  if (lattice_class == 1) return "Triclinic";
  if (lattice_class <= 3) return "Monoclinic";
  if (lattice_class <= 9) return "Orthorhombic";
  if (lattice_class <= 11) return "Tetragonal";
  if (lattice_class == 12) return "Rhombohedral";
  if (lattice_class == 13) return "Trig./Hex.";
  return "Cubic";
}

const char* centring_of_class(int lattice_class) {
  // For example, class 7 gives "C", and any class without a case, 1 among them, gives "P".
  switch (lattice_class) {
    case 5: return "A";
    case 6: return "B";
    case 3: case 7: return "C";
    case 8: case 11: case 15: return "I";
    case 9: case 16: return "F";
    case 13: return "P or H";
    default: return "P";
  }
}

const char* crystal_system_of_number(int it_number) {
  // These are the International Tables ranges: 1 to 2, 3 to 15, 16 to 74, 75 to 142, 143 to 167,
  // 168 to 194, and 195 upwards.
  if (it_number < 3) return "Triclinic";
  if (it_number < 16) return "Monoclinic";
  if (it_number < 75) return "Orthorhombic";
  if (it_number < 143) return "Tetragonal";
  if (it_number < 168) return "Trigonal";
  if (it_number < 195) return "Hexagonal";
  return "Cubic";
}

void space_group_lines(Session& s, int entry) {
  const Disp& d = s.disp;
  std::string tag = is_centrosymmetric(entry) ? "[cen]" : "[non]";
  // Chirality overrides the centrosymmetric test, so a chiral group is always tagged [chi].
  if (is_chiral(entry)) tag = "[chi]";
  const int number = entry_it_number(entry);
  putraw(s, d.colour_prompt + " " + label(s, "Crystal system:") + " " + fmt_a(crystal_system_of_number(number), 14) +
                label(s, "Space group:") + " " + fmt_a(spgnam(entry), 15) + label(s, "#") + " ");
  putraw(s, fmt_i(number, 3) + " " + fmt_a(tag, 8) + label(s, "Laue:") + fmt_i(laue_number(entry), 2) + d.cr + d.lf);
  undred(s);
}

// A letter not yet set is shown as a blank (a NUL would end the line early).
char shown_char(char c) { return c == '\0' ? ' ' : c; }

// An axis of 1000 Angstrom or more fills its field: a blank keeps it apart
// from the one before.
std::string cell_fields(const Cell& c) {
  std::string fields = fmt_f(c[0], 8, 3);
  // Fields 0 to 2 are axes, written with three decimals, and 3 to 5 are angles, written with two.
  for (int i = 1; i < 6; ++i) append_apart(fields, fmt_f(c[i], 8, i < 3 ? 3 : 2));
  return fields;
}

// A cell and its volume after their labels. A value that fills its field
// keeps a blank before it, as every field of the line does; a volume too
// large for its ten columns (axes of 1000 Angstrom) is shown whole, wider.
std::string cell_line(const Session& s, const std::string& cell_label, const Cell& cell, float volume) {
  std::string line = s.disp.colour_prompt + " " + cell_label;
  append_apart(line, cell_fields(cell));
  line += "   " + label(s, "Vol");
  append_apart(line, fmt_f_wide(volume, 10, 1));
  return line;
}

}  // namespace

void undred(Session& s) {
  putraw(s, s.disp.colour_error + " " + std::string(78, '-') + s.disp.colour_text + s.disp.cr + s.disp.lf);
}

void disply(Session& s) {
  const Disp& d = s.disp;
  const Laue& la = s.laue;
  // Every line of the panel ends with this carriage return and line feed pair.
  const std::string end{d.cr, d.lf};

  cls(s);
  // When no dataset is current (0), the label of dataset 1 is shown.
  const int shown = std::max(la.dataset_current, 1);
  putraw(s, d.colour_prompt + " " + label(s, "Current dataset:") + " " + characters_field(la.dataset_labels[shown].view(), 30) +
                "  " + label(s, "Wavelength:") + fmt_f(d.wavelength, 8, 5) + " " + label(s, "Chiral:") + " " +
                shown_char(la.chiral_flag) + end);
  undred(s);
  putraw(s, cell_line(s, label(s, "Original cell:"), la.cell_original, d.volume_original) + end);
  std::string esds = d.colour_prompt + " " + blanks(9) + label(s, "Esds:");
  append_apart(esds, cell_fields(d.cell_esd));
  putraw(s, esds + blanks(6) + label(s, "Lattice:") + " " + shown_char(la.lattice_original) + end);
  undred(s);
  putraw(s, cell_line(s, label(s, "Current cell:") + " ", la.cell_current, d.volume_current) + end);
  undred(s);
  std::string matrix = d.colour_prompt + " " + label(s, "Matrix:") + fmt_f(la.cell_transform[0], 7, 4);
  // The first matrix element is written F7.4 right after the label; the other eight are written
  // F8.4, so their leading blanks separate them.
  for (int i = 1; i < 9; ++i) matrix += fmt_f(la.cell_transform[i], 8, 4);
  putraw(s, matrix + end);
  undred(s);

  const int entry = s.spag.space_group_entry;
  // The lattice class is shown only while no space group has been chosen. With neither of them
  // set, nothing appears between the matrix and the contents.
  if (entry == 0 && la.lattice_class != 0) {
    putraw(s, d.colour_prompt + " " + label(s, "Crystal system:") + " " + fmt_a(crystal_system_of_class(la.lattice_class), 14) +
                  blanks(10) + label(s, "Lattice:") + " " + fmt_a(centring_of_class(la.lattice_class), 6) + end);
    undred(s);
  }
  if (entry != 0) space_group_lines(s, entry);

  const Cont& c = s.cont;
  // The contents block stays hidden until the formula has at least one element type.
  if (c.element_type_count >= 1) {
    // Z follows the cell volume. For example, with 4 formula units, an original volume of 500 and
    // a current volume of 1000, Z comes out as 8.
    const float z_current = c.formula_units * d.volume_current / d.volume_original;
    putraw(s, d.colour_prompt + " " + label(s, "Formula:") + " " + fmt_a(c.formula_text.view(), 49) +
                  label(s, "Formula wt:") + fmt_f(c.formula_weight, 9, 2) + end);
    putraw(s, d.colour_prompt + " " + label(s, "Z:") + fmt_f(z_current, 6, 2) + "  " + label(s, "Density:") +
                  fmt_f(c.density_per_formula * c.formula_units, 7, 3) + "  " + label(s, "At.vol:"));
    // The per-atom volume is divided by the formula units. F(000) uses the current Z, and mu is
    // multiplied by the formula units.
    putraw(s, fmt_f(c.volume_per_nonh_atom / c.formula_units, 6, 1) + "  " + label(s, "F(000):") +
                  fmt_f(c.electrons_per_formula * z_current, 10, 2) + "  " + label(s, "Mu[mm-1]:") +
                  fmt_f(c.mu_per_formula * c.formula_units, 8, 2) + end);
    undred(s);
  }
}

}  // namespace tarvo
