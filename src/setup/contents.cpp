#include "setup/contents.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/space_groups.hpp"
#include "setup/element_table.hpp"

namespace tarvo {

namespace {

constexpr std::size_t kMaxNumberLength = 19;
constexpr int kMaxBracketDepth = 59;
constexpr double kDensityOfOneUPerA3 = 1.66054;  // g cm^-3: 1 u is 1.66054e-24 g, 1 A^3 is 1e-24 cm^3

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// The digits and points gathered in front of a symbol or bracket, read as a
// count; no digits at all is a count of 1. A text such as "1.2.3" or "." is
// not a number.
bool read_count(const std::string& digits, double& value) {
  if (digits.empty()) {
    value = 1.0;
    return true;
  }
  if (digits.find_first_of("0123456789") == std::string::npos) return false;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value, std::chars_format::fixed);
  return ec == std::errc() && ptr == end;
}

// Atomic number 1..98 of an element symbol, 99..104 of a group abbreviation,
// 0 when unknown. Case matters: "Co" is cobalt, while "CO" is read as two
// one-letter symbols before it could get here.
int find_symbol(char first, char second) {
  for (int z = 1; z <= kElementCount; ++z) {
    if (kElements[z].IA[0] == first && kElements[z].IA[1] == second) return z;
  }
  for (int g = 0; g < static_cast<int>(kGroups.size()); ++g) {
    if (kGroups[g].IA[0] == first && kGroups[g].IA[1] == second) return kElementCount + 1 + g;
  }
  return 0;
}

float cross_section(int z, std::string_view radiation) {
  const Anode* anode = find_anode(radiation);
  return anode == nullptr ? 0.0f : kElements[z].*(anode->cross_section);
}


}  // namespace

// --- formula ----------------------------------------------------------------

namespace {

struct ElementAtoms {
  int z;
  double atoms;
};

// The atoms a formula names, gathered as it is read: carbon and hydrogen
// apart (the groups add to both), the other elements by ascending atomic
// number.
struct FormulaAtoms {
  double carbon = 0, hydrogen = 0;
  bool have_carbon = false, have_hydrogen = false;
  std::vector<ElementAtoms> others;

  int type_count() const { return static_cast<int>(others.size()) + have_carbon + have_hydrogen; }

  // Adds `count` atoms of atomic number z, or of a group for z above the
  // elements.
  void add(int z, double count) {
    if (z > kElementCount) {
      const GroupRow& g = kGroups[z - kElementCount - 1];
      carbon += g.carbon * count;
      hydrogen += g.hydrogen * count;
      have_carbon = have_hydrogen = true;
    } else if (z == 6) {
      carbon += count;
      have_carbon = true;
    } else if (z == 1) {
      hydrogen += count;
      have_hydrogen = true;
    } else {
      auto at = others.begin();
      while (at != others.end() && at->z < z) ++at;
      if (at != others.end() && at->z == z) {
        at->atoms += count;
      } else {
        others.insert(at, ElementAtoms{z, count});
      }
    }
  }
};

// Reads the formula from its last character to its first into `atoms`: counts
// follow symbols and closing brackets, and a bracket's count multiplies all
// inside it. The 1-based column where reading stopped, 0 when all was read.
int read_formula_atoms(std::string_view formula, FormulaAtoms& atoms) {
  std::string digits;
  std::array<double, kMaxBracketDepth> multiplier{};
  int depth = 1;
  multiplier[0] = 1.0;

  for (int i = static_cast<int>(formula.size()); i >= 1; --i) {
    const char c = formula[i - 1];
    if ((c >= '0' && c <= '9') || c == '.') {
      if (digits.size() >= kMaxNumberLength) return i;
      digits.insert(digits.begin(), c);
      continue;
    }
    if (c == ')' || c == ']' || c == '}') {
      double n = 0;
      if (!read_count(digits, n) || depth >= kMaxBracketDepth) return i;
      digits.clear();
      multiplier[depth] = n * multiplier[depth - 1];
      ++depth;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      if (!digits.empty() || depth == 1) return i;
      --depth;
      continue;
    }
    char first, second;
    if (is_upper(c)) {
      first = c;
      second = ' ';
    } else if (is_lower(c)) {
      if (i == 1 || !is_upper(formula[i - 2])) return i;
      --i;
      first = formula[i - 1];
      second = c;
    } else {
      continue;  // blanks, commas, hyphens, dots of adducts ...
    }
    const int z = find_symbol(first, second);
    double n = 0;
    if (z == 0 || !read_count(digits, n)) return i;
    digits.clear();
    atoms.add(z, n * multiplier[depth - 1]);
    if (atoms.type_count() > Cont::kMaxElements) return i;
  }
  if (!digits.empty() || depth > 1) return 1;
  return 0;
}

// The element types in the order they are stored, those with fewer than
// kLeastCount atoms left out: carbon leads when present, hydrogen follows;
// without carbon the lightest other element takes the lead.
std::vector<ElementAtoms> stored_order(const FormulaAtoms& atoms) {
  std::vector<ElementAtoms> order;
  for (const ElementAtoms& t : atoms.others) {
    if (t.atoms >= kLeastCount) order.push_back(t);
  }
  const bool keep_h = atoms.hydrogen >= kLeastCount;
  if (atoms.carbon >= kLeastCount) {
    if (keep_h) order.insert(order.begin(), ElementAtoms{1, atoms.hydrogen});
    order.insert(order.begin(), ElementAtoms{6, atoms.carbon});
  } else if (keep_h) {
    order.insert(order.begin() + (order.empty() ? 0 : 1), ElementAtoms{1, atoms.hydrogen});
  }
  return order;
}

}  // namespace

ParsedFormula parse_formula(std::string_view formula) {
  formula = formula.substr(0, kFormulaLength);
  ParsedFormula result;
  auto bad = [&result](int position) {
    result.ok = false;
    result.bad_position = position;
    return result;
  };

  FormulaAtoms atoms;
  if (const int stop = read_formula_atoms(formula, atoms); stop > 0) return bad(stop);
  const std::vector<ElementAtoms> order = stored_order(atoms);

  double non_h = 0;
  for (const ElementAtoms& t : order) {
    if (t.z != 1) non_h += t.atoms;
  }
  if (non_h < 0.01) return bad(1);

  result.ok = true;
  result.type_count = static_cast<int>(order.size());
  for (int t = 1; t <= result.type_count; ++t) {
    result.atomic_number[t] = order[t - 1].z;
    result.atoms[t] = order[t - 1].atoms;
  }
  return result;
}

// --- sums -------------------------------------------------------------------

int lattice_multiplicity(char lattice) {
  switch (lattice) {
    case 'A': case 'B': case 'C': case 'I': return 2;
    case 'O': case 'R': return 3;
    case 'F': return 4;
    default: return 1;
  }
}

double atomic_volume(int z) {
  if (z == 1) return 2.0;
  if (z == 9) return 10.0;
  if (z <= 8) return 16.0;
  return 24.0 + 0.2 * z;
}

float estimate_formula_units(double volume_original, char lattice_original, double atomic_volume_sum,
                             int it_number) {
  const int m = lattice_multiplicity(lattice_original);
  const double ratio = atomic_volume_sum > 0 ? volume_original / (m * atomic_volume_sum) : 0.0;
  long n = std::isfinite(ratio) && ratio < 1e6 ? std::lround(ratio) : 1;
  // Counts that space groups rarely give are moved to a common neighbour.
  if (n == 11 || n == 13) n = 12;
  if (n == 7 || n == 9 || n == 10) n = 8;
  if (n == 5) n = 4;
  if (n == 3 && it_number < 142) n = 4;
  return std::max(static_cast<float>(m * n), 1.0f);
}

float absorption_per_formula(const Cont& cont, std::string_view radiation, double volume_original) {
  if (volume_original <= 0) return 0.0f;
  double sum = 0;
  for (int t = 1; t <= cont.element_type_count; ++t) {
    sum += cont.element_atoms[t] * cross_section(cont.element_atomic_number[t], radiation);
  }
  // barns per A^3 are 1e-24 cm^2 per 1e-24 cm^3: cm^-1, and a tenth of that mm^-1
  return static_cast<float>(0.1 * sum / volume_original);
}

Cont contents_from_formula(const Cont& current, const ParsedFormula& formula, std::string_view text,
                           const ContentsCrystal& crystal) {
  Cont c = current;
  const FixedText<kFormulaLength> formula_text(text);  // text may be a view of current.formula_text
  const double volume = crystal.volume_original;
  double electrons = 0, weight = 0, non_h = 0, volume_sum = 0;
  c.element_type_count = formula.type_count;
  for (int t = 1; t <= formula.type_count; ++t) {
    const int z = formula.atomic_number[t];
    const double n = formula.atoms[t];
    c.element_atomic_number[t] = z;
    c.element_atoms[t] = static_cast<float>(n);
    electrons += n * z;
    weight += n * kElements[z].AM;
    if (z != 1) non_h += n;
    volume_sum += n * atomic_volume(z);
  }
  for (int t = formula.type_count + 1; t <= Cont::kMaxElements; ++t) {
    c.element_atomic_number[t] = 0;
    c.element_atoms[t] = 0;
  }
  c.electrons_per_formula = static_cast<float>(electrons);
  c.formula_weight = static_cast<float>(weight);
  c.volume_per_nonh_atom = static_cast<float>(volume / non_h);
  c.density_per_formula = volume > 0 ? static_cast<float>(kDensityOfOneUPerA3 * weight / volume) : 0.0f;
  c.mu_per_formula = absorption_per_formula(c, crystal.radiation, volume);
  c.formula_units = estimate_formula_units(volume, crystal.lattice_original, volume_sum, crystal.it_number);
  c.formula_text = formula_text;
  return c;
}

double formula_units_current(const Cont& c, double volume_original, double volume_current) {
  if (volume_original <= 0) return c.formula_units;
  return static_cast<double>(c.formula_units) * volume_current / volume_original;
}

int current_it_number(int space_group_entry) {
  const int entry = space_group_entry;
  return entry >= 1 && entry <= kSpaceGroupEntries ? entry_it_number(entry) : 0;
}

// --- lines of the report -----------------------------------------------------
// The table of contents, two element types per line, each line without its
// trailing blanks.
std::vector<std::string> contents_table(const Cont& c, double z_current) {
  std::vector<std::string> lines;
  std::string line = " ";
  for (int t = 1; t <= c.element_type_count; ++t) {
    const ElementRow& e = kElements[c.element_atomic_number[t]];
    const double atoms = c.element_atoms[t];
    const double percent = c.formula_weight > 0 ? 100.0 * atoms * e.AM / c.formula_weight : 0.0;
    line += std::string(e.IA, 2) + fmt_f(atoms * z_current, 10, 2) + fmt_f(percent, 9, 2) + " %" + blanks(14);
    if (t % 2 == 0 || t == c.element_type_count) {
      lines.emplace_back(trimmed(line));
      line = " ";
    }
  }
  return lines;
}

std::string z_line(const Cont& c, double z_current) {
  return "Tentative Z (number of formula units/cell) =" + fmt_f(z_current, 6, 1) +
         "  giving rho =" + fmt_f(c.density_per_formula * c.formula_units, 6, 3) + ",";
}

std::string volume_line(const Cont& c) {
  const double per_atom = c.formula_units > 0 ? c.volume_per_nonh_atom / c.formula_units : 0.0;
  return "non-H atomic volume =" + fmt_f(per_atom, 6, 1) + "  and following cell contents and analysis:";
}

}  // namespace tarvo
