// Unit-cell contents from the chemical formula of one formula unit: element
// types and counts, formula weight, electrons for F(000), the absorption
// coefficient for the chosen radiation, the calculated density and an estimate
// of Z from atomic volumes.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"

namespace tarvo {

inline constexpr int kFormulaLength = 50;
inline constexpr double kLeastCount = 0.0001;  // smaller counts are taken as absent

// A formula read into element types and atoms per formula unit, in the order
// they are stored: carbon first and hydrogen second when present, the rest by
// ascending atomic number (without carbon, the lightest other element first).
struct ParsedFormula {
  bool ok = false;
  int bad_position = 0;  // 1-based column where reading stopped, when not ok
  int type_count = 0;
  std::array<int, Cont::kMaxElements + 1> atomic_number{};  // [1..type_count]
  std::array<double, Cont::kMaxElements + 1> atoms{};       // [1..type_count]
};

// Reads a formula (its first 50 characters) from the last character to the
// first. Counts follow symbols and closing brackets; brackets nest with (),
// [] and {}; two-letter symbols have their second letter in lower case; Me,
// Et, Pp, Bu, Cp and Ph stand for their groups with hydrogen.
ParsedFormula parse_formula(std::string_view formula);

// Lattice points per cell for a lattice letter (A, B, C, I 2; O, R 3; F 4).
int lattice_multiplicity(char lattice);

// Volume one atom of this atomic number takes in a crystal, in A^3, for the
// estimate of Z.
double atomic_volume(int atomic_number);

// Formula units per original cell from the cell volume and the atomic volume of
// one formula unit, rounded to a count that space groups favour.
float estimate_formula_units(double volume_original, char lattice_original, double atomic_volume_sum,
                             int it_number);

// Absorption coefficient per formula unit (mm^-1) of the stored contents for a
// radiation symbol; 0 when the radiation is none of the five anodes.
float absorption_per_formula(const Cont& cont, std::string_view radiation, double volume_original);

// What the sums of the contents read besides the formula: the original
// cell's volume and lattice letter, the radiation symbol, and the
// International Tables number of the current space group.
struct ContentsCrystal {
  double volume_original = 0;
  char lattice_original = 'P';
  std::string_view radiation;
  int it_number = 0;
};

// The contents a good formula gives, to be stored in place of `current`:
// sums, the Z estimate and the formula text; the fields a formula does not
// set are kept from `current`. `text` may be a view of current.formula_text.
Cont contents_from_formula(const Cont& current, const ParsedFormula& formula, std::string_view text,
                           const ContentsCrystal& crystal);

// Z of the current cell from the stored Z of the original cell.
double formula_units_current(const Cont& c, double volume_original, double volume_current);

// International Tables number of a space-group entry, 0 when none.
int current_it_number(int space_group_entry);

// The lines of the contents report: the table, two element types per line
// without trailing blanks; the tentative Z with the density; the non-H
// atomic volume. z_current is Z of the current cell.
std::vector<std::string> contents_table(const Cont& c, double z_current);
std::string z_line(const Cont& c, double z_current);
std::string volume_line(const Cont& c);

}  // namespace tarvo
