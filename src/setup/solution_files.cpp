#include "setup/solution_files.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/record_ticks.hpp"
#include "core/work_list.hpp"
#include "core/space_groups.hpp"
#include "setup/cif_items.hpp"
#include "setup/contents.hpp"
#include "setup/element_table.hpp"

namespace tarvo {

namespace {

constexpr double kEsdKnown = 0.000005;  // smaller summed e.s.d.s mean none were given
constexpr double kLengthEsdSet = 0.0000009;
constexpr double kAngleEsdSet = 0.000009;

// --- instruction file ---------------------------------------------------------

// Holds the cell and its uncertainties to the metric of the lattice class.
void constrain(CellWithEsd& c, int lattice_class) {
  auto& x = c.cell;
  auto& e = c.esd;
  auto right_angles = [&] {
    for (int i = 3; i < 6; ++i) {
      x[i] = 90.0;
      e[i] = 0.0;
    }
  };
  auto equal_a_b = [&] {
    x[0] = x[1] = 0.5 * (x[0] + x[1]);
    e[1] = e[1] > kLengthEsdSet ? 0.5 * std::sqrt(e[0] * e[0] + e[1] * e[1]) : e[0];
    e[0] = e[1];
  };
  switch (lattice_class) {
    case kMP:
    case kMC:
      x[3] = x[5] = 90.0;
      e[3] = e[5] = 0.0;
      break;
    case kOP: case kOA: case kOB: case kOC: case kOI: case kOF:
      right_angles();
      break;
    case kTP:
    case kTI:
    case kHP:
      right_angles();
      equal_a_b();
      if (lattice_class == kHP) x[5] = 120.0;
      break;
    case kCP:
    case kCI:
    case kCF: {
      right_angles();
      equal_a_b();
      x[0] = x[1] = x[2] = (2.0 * x[0] + x[2]) / 3.0;
      const double t = e[0];
      e[0] = e[1] = e[2] = e[2] > kLengthEsdSet ? std::sqrt(4.0 * t * t + e[2] * e[2]) / 3.0 : t;
      break;
    }
    case kHR: {
      const double length = (x[0] + x[1] + x[2]) / 3.0, angle = (x[3] + x[4] + x[5]) / 3.0;
      x[0] = x[1] = x[2] = length;
      x[3] = x[4] = x[5] = angle;
      const double el = e[2] > kLengthEsdSet ? std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]) / 3.0 : e[0];
      const double ea = e[5] > kAngleEsdSet ? std::sqrt(e[3] * e[3] + e[4] * e[4] + e[5] * e[5]) / 3.0 : e[3];
      e[0] = e[1] = e[2] = el;
      e[3] = e[4] = e[5] = ea;
      break;
    }
    default:  // unknown or triclinic: as they are
      break;
  }
}

// A number with its trailing zeros after the point, a bare point and its
// leading blanks removed: 0.50000 gives 0.5, 24.00 gives 24.
std::string trimmed_number(double value, int width, int decimals) {
  std::string text = fmt_f_wide(value, width, decimals);
  text.erase(0, text.find_first_not_of(' '));
  if (text.find('.') != std::string::npos && text.find('*') == std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

// Element symbol in capitals, as SFAC names the scattering factors.
std::string sfac_symbol(int z) {
  std::string symbol(trimmed(std::string_view(kElements[z].IA, 2)));
  for (char& c : symbol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return symbol;
}

// True when the text is one number and nothing else.
bool one_number(std::string_view text) {
  double v[2];
  return read_reals(text, v, 2) == 1;
}

std::string without_blanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

// --- reflection file ----------------------------------------------------------

constexpr double kLargestPlain = 9999.99;  // a larger intensity is written without decimals

bool fits(double value, int decimals) { return fmt_f8_point(value, decimals)[0] != '*'; }

// The index a transformed index stands for, when it is whole within 0.01: the
// integer part of x slightly enlarged, so that a value a little below a whole
// number from rounding in the matrix still counts as that number. The
// enlargement is 1.0001 x up to |x| = 100 and 0.01 beyond: a larger one would
// carry a whole index of 10000 and more past the next whole number.
bool whole_index(double x, std::int32_t& index) {
  if (!(std::fabs(x) < 2147483647.0)) return false;
  const double v = std::trunc(x + std::copysign(std::min(0.0001 * std::fabs(x), 0.01), x));
  if (std::fabs(x - v) > 0.01) return false;
  index = static_cast<std::int32_t>(v);
  return true;
}

bool fits_index_field(std::int32_t v) { return v >= -999 && v <= 9999; }

}  // namespace

CellWithEsd cell_for_instructions(const CrystalFrame& frame, const Cell& cell_esd, int lattice_class) {
  CellWithEsd c;
  const Cell& e = cell_esd;
  const Matrix3& m = frame.transform;
  for (int i = 0; i < 6; ++i) c.cell[i] = frame.cell[i];
  double total = 0;
  for (float v : e) total += std::fabs(v);
  if (total < kEsdKnown) {
    for (int i = 0; i < 3; ++i) {
      c.esd[i] = 0.0002 * c.cell[i];
      c.esd[i + 3] = 0.03;
    }
  } else {
    // M(i, j) with i, j from 1, as the cell transformation is written.
    auto M = [&m](int i, int j) { return static_cast<double>(m[3 * (i - 1) + (j - 1)]); };
    for (int i = 1; i <= 3; ++i) {
      double sum = 0;
      for (int j = 1; j <= 3; ++j) sum += std::pow(M(i, j) * e[j - 1], 2);
      c.esd[i - 1] = std::sqrt(sum);
    }
    const double va = static_cast<double>(e[3]) * e[3], vb = static_cast<double>(e[4]) * e[4],
                 vg = static_cast<double>(e[5]) * e[5];
    c.esd[3] = std::sqrt(va * std::fabs(M(2, 2) * M(3, 3) - M(2, 3) * M(3, 2)) +
                         vb * std::fabs(M(2, 1) * M(3, 3) - M(2, 3) * M(3, 1)) +
                         vg * std::fabs(M(2, 1) * M(3, 2) - M(2, 2) * M(3, 1)));
    c.esd[4] = std::sqrt(va * std::fabs(M(1, 2) * M(3, 3) - M(1, 3) * M(3, 2)) +
                         vb * std::fabs(M(1, 1) * M(3, 3) - M(1, 3) * M(3, 1)) +
                         vg * std::fabs(M(1, 1) * M(3, 2) - M(1, 2) * M(3, 1)));
    c.esd[5] = std::sqrt(va * std::fabs(M(1, 2) * M(2, 3) - M(1, 3) * M(2, 2)) +
                         vb * std::fabs(M(1, 1) * M(2, 3) - M(1, 3) * M(2, 1)) +
                         vg * std::fabs(M(1, 1) * M(2, 2) - M(1, 2) * M(2, 1)));
  }
  constrain(c, lattice_class);
  return c;
}

int latt_number(int entry) {
  int n = 1;
  switch (lattice_letter(entry)) {
    case 'I': n = 2; break;
    case 'O': n = 3; break;
    case 'F': n = 4; break;
    case 'A': n = 5; break;
    case 'B': n = 6; break;
    case 'C': n = 7; break;
    default: n = 1; break;  // P, and R on rhombohedral axes
  }
  return is_centrosymmetric(entry) ? n : -n;
}

std::string symm_line(const SymOp& op) {
  static constexpr char kAxis[3] = {'X', 'Y', 'Z'};
  std::string line = "SYMM ";
  for (int i = 0; i < 3; ++i) {
    if (i > 0) line += ", ";
    std::string row;
    // The translation taken into [0, 1): -1/3 and 2/3 both give 0.66667.
    const double t = op[9 + i];
    const double f = (t + 9.0) - std::trunc(t + 9.01);
    if (f >= 0.01) row = trimmed_number(f, 7, 5);
    for (int j = 0; j < 3; ++j) {
      const float v = op[3 * i + j];
      if (v < -0.1f) {
        row += '-';
        row += kAxis[j];
      } else if (v >= 0.1f) {
        if (!row.empty()) row += '+';
        row += kAxis[j];
      }
    }
    line += row;
  }
  return line;
}

std::string unit_count_text(double atoms) { return trimmed_number(atoms, 20, 2); }

std::array<std::string, 2> cell_lines(double wavelength, double z, const CellWithEsd& c) {
  std::string cell = "CELL", zerr = "ZERR";
  // A value too wide for its field (a Z of 100000, a wavelength typed as
  // 100) is written whole: the lines are read by words.
  append_apart(cell, fmt_f_wide(wavelength, 8, 5));
  append_apart(zerr, fmt_f_wide(z, 8, 2));
  for (std::size_t i = 0; i < 3; ++i) {
    append_apart(cell, fmt_f_wide(c.cell[i], 10, 5));
    append_apart(zerr, fmt_f_wide(c.esd[i], 10, 5));
  }
  for (std::size_t i = 3; i < 6; ++i) {
    append_apart(cell, fmt_f_wide(c.cell[i], 9, 4));
    append_apart(zerr, fmt_f_wide(c.esd[i], 9, 4));
  }
  return {cell, zerr};
}

std::vector<std::string> instruction_lines(const CrystalFrame& frame, const InstructionCrystal& crystal,
                                           std::string_view name, char kind) {
  const int entry = frame.space_group_entry;
  const int latt = latt_number(entry);
  const double z = crystal.formula_units;
  const CellWithEsd& c = crystal.cell;
  std::vector<std::string> lines;

  lines.push_back("TITL " + std::string(name) + " in " + std::string(trimmed(spgnam(entry))));
  const std::array<std::string, 2> cell = cell_lines(crystal.wavelength, z, c);
  lines.insert(lines.end(), cell.begin(), cell.end());
  lines.push_back("LATT" + fmt_i(latt, 3));
  // The identity is implied; inversion and centring are LATT's.
  for (int n = 2; n <= frame.operator_count; ++n) {
    lines.push_back(symm_line(frame.operators[static_cast<std::size_t>(n)]));
  }

  std::string sfac = "SFAC", unit = "UNIT";
  const Cont& contents = crystal.contents;
  for (int t = 1; t <= contents.element_type_count; ++t) {
    sfac += " " + sfac_symbol(contents.element_atomic_number[static_cast<std::size_t>(t)]);
    unit += " " + unit_count_text(contents.element_atoms[static_cast<std::size_t>(t)] * z);
  }
  lines.push_back(sfac);
  lines.push_back(unit);

  const P3& p = crystal.description;
  const std::string_view temperature = p.temperature.view();
  if (temperature.substr(0, 4) != "    " && temperature.substr(0, 4) != "?   ") {
    lines.push_back("TEMP " + std::string(trimmed(temperature)));
  }
  if (one_number(p.crystal_size_min.view()) && one_number(p.crystal_size_mid.view()) &&
      one_number(p.crystal_size_max.view())) {
    lines.push_back("SIZE " + without_blanks(p.crystal_size_min.view()) + " " +
                    without_blanks(p.crystal_size_mid.view()) + " " + without_blanks(p.crystal_size_max.view()));
  }

  if (kind == kDualSpace) {
    // Peaks to find and to keep grow with the atoms in the asymmetric unit,
    // about one per 20 A^3 of the cell shared among the symmetry operators
    // and lattice points.
    double n = 0.05 * crystal.volume_current / std::max(1, frame.operator_count);
    if (latt > 0) n /= 2.0;
    const int points = std::abs(latt);
    n /= points <= 4 ? points : 2;
    auto at_least = [](std::string& line, long floor, double v) {
      append_apart(line, fmt_i_wide(std::max(floor, std::lround(v)), 6));
    };
    std::string find = "FIND", plop = "PLOP";
    at_least(find, 4, 0.75 * n);
    at_least(plop, 4, n);
    at_least(plop, 6, 1.25 * n);
    at_least(plop, 7, 1.4 * n);
    lines.push_back(find);
    lines.push_back(plop);
    lines.push_back("MIND 1.0 -0.1");
    lines.push_back("NTRY 1000");
  } else {
    lines.push_back("TREF     ");
  }
  lines.push_back("HKLF 4");
  lines.push_back("END ");
  return lines;
}

std::string hkl_record(std::int32_t h, std::int32_t k, std::int32_t l, double intensity, double sigma) {
  std::string fi, fs;
  for (int d = intensity > kLargestPlain ? 0 : 2; d >= 0; --d) {
    fi = fmt_f8_point(intensity, d);
    fs = fmt_f8_point(sigma, d);
    if (fi[0] != '*' && fs[0] != '*') break;
  }
  return fmt_i(h, 4) + fmt_i(k, 4) + fmt_i(l, 4) + fi + fs;
}

ReflectionFileSummary write_reflection_file(const Store& st, std::int32_t reflection_count, int dataset,
                                           const CrystalFrame& frame, std::ostream& out, KeepAlive& alive) {
  const Matrix3& m = frame.transform;
  ReflectionFileSummary summary;

  // First pass: the records to write, on the current cell, into the work
  // list, and the extremes of what they hold.
  WorkList w(reflection_count);
  std::int32_t nw = 0;
  double high = 0, low = 0;
  RecordTicks selection_ticks(alive);
  for (std::int32_t i = 1; i <= reflection_count; ++i) {
    selection_ticks.at(i);
    if (st.NDS[i] != dataset) continue;
    const double h[3] = {static_cast<double>(st.H[i]), static_cast<double>(st.K[i]), static_cast<double>(st.L[i])};
    std::int32_t index[3];
    bool take = true;
    for (int r = 0; r < 3 && take; ++r) {
      const double x = m[3 * r] * h[0] + m[3 * r + 1] * h[1] + m[3 * r + 2] * h[2];
      // Non-integral indices of a centred or enlarged cell are left out.
      take = whole_index(x, index[r]);
    }
    const double f = st.F[i], sigma = st.S[i];
    if (!take || !std::isfinite(f) || !std::isfinite(sigma)) continue;
    // 0 0 0 is no reflection: written, it would end the data for the reader,
    // and its value must not set the power of ten of the others.
    if (index[0] == 0 && index[1] == 0 && index[2] == 0) continue;
    // Indices too long for their four columns are not written, and named.
    if (!fits_index_field(index[0]) || !fits_index_field(index[1]) || !fits_index_field(index[2])) {
      summary.refused.refuse(index[0], index[1], index[2]);
      continue;
    }
    ++nw;
    w.record[nw] = i;
    w.h[nw] = index[0];
    w.k[nw] = index[1];
    w.l[nw] = index[2];
    high = std::max({high, f, sigma});
    low = std::min({low, f, sigma});
  }

  // Values that would not fit their columns even without decimals: every
  // written value takes the same power of ten, as the absorption corrections
  // rescale the stored data, so the file keeps one scale.
  int powers = 0;
  while ((!fits(high * summary.factor, 0) || !fits(low * summary.factor, 0)) && powers < 60) {
    ++powers;
    summary.factor = std::pow(10.0, -powers);
  }

  std::string chunk;
  chunk.reserve(1 << 20);
  RecordTicks ticks(alive);
  for (std::int32_t j = 1; j <= nw; ++j) {
    ticks.at(j);
    const std::int32_t i = w.record[j];
    chunk += hkl_record(w.h[j], w.k[j], w.l[j], st.F[i] * summary.factor, st.S[i] * summary.factor);
    chunk += '\n';
    if (chunk.size() > (1 << 20) - 64) {
      out << chunk;
      chunk.clear();
    }
  }
  out << chunk << "   0   0   0    0.00    0.00\n";
  summary.written = nw;
  return summary;
}

}  // namespace tarvo
