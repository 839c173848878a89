#include "lattice/lattice_options.hpp"

#include <cmath>
#include <string>
#include <string_view>

#include "lattice/lepage.hpp"

namespace tarvo {

namespace {

using Rows = std::array<Vec3, 3>;
using Change = std::array<Vec3, 3>;  // new axis i = sum over j of change[i][j] times axis j

// An option being registered: its axes in the Cartesian frame of the reduced
// cell and the rows of its matrix from the original indices. Every change of
// axes is applied to both, so that cell and matrix always agree.
struct OptionCell {
  Rows axes;
  Rows matrix;

  void apply(const Change& t) {
    Rows new_axes{}, new_matrix{};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        for (int e = 0; e < 3; ++e) {
          new_axes[i][e] += t[i][j] * axes[j][e];
          new_matrix[i][e] += t[i][j] * matrix[j][e];
        }
      }
    }
    axes = new_axes;
    matrix = new_matrix;
  }

  Cell cell() const {
    auto length = [](const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    return {static_cast<float>(length(axes[0])), static_cast<float>(length(axes[1])),
            static_cast<float>(length(axes[2])), static_cast<float>(angle_between(axes[1], axes[2])),
            static_cast<float>(angle_between(axes[0], axes[2])), static_cast<float>(angle_between(axes[0], axes[1]))};
  }

  Matrix3 stored_matrix() const {
    Matrix3 m;
    // Adding zero turns a negative zero, which would print as "-0.0000", into zero.
    for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(matrix[i / 3][i % 3]) + 0.0f;
    return m;
  }

  double m(int i, int j) const { return matrix[i - 1][j - 1]; }  // 1-based as the crystallographer writes it
};

// Changes of axes, written as the new axes in terms of a, b, c.
constexpr Change kMinusA_C_B = {{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}};   // (-a, c, b)
constexpr Change kC_MinusB_A = {{{0, 0, 1}, {0, -1, 0}, {1, 0, 0}}};   // (c, -b, a)
constexpr Change kB_A_MinusC = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};   // (b, a, -c)
constexpr Change kCyclic = {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}};        // (b, c, a)
constexpr Change kTurn90 = {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};       // (-b, a, c)
constexpr Change kTurn60 = {{{0, -1, 0}, {1, 1, 0}, {0, 0, 1}}};       // (-b, a + b, c)
constexpr Change kTurn120 = {{{-1, -1, 0}, {1, 0, 0}, {0, 0, 1}}};     // (-a - b, a, c)
constexpr Change kToISetting = {{{1, 0, 1}, {0, 1, 0}, {0, 0, 1}}};    // (a + c, b, c)
constexpr Change kToISettingObtuse = {{{0, 0, -1}, {0, 1, 0}, {1, 0, 1}}};  // (-c, b, a + c)
constexpr Change kMinusA_MinusC_MinusB = {{{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}}};
// Obverse rhombohedral cell on hexagonal axes to its rhombohedral axes.
constexpr Change kToRhombohedralAxes = {{{2.0 / 3, 1.0 / 3, 1.0 / 3}, {-1.0 / 3, 1.0 / 3, 1.0 / 3},
                                         {-1.0 / 3, -2.0 / 3, 1.0 / 3}}};

Change diagonal(double x, double y, double z) { return {{{x, 0, 0}, {0, y, 0}, {0, 0, z}}}; }

// Comparisons of matrix elements allow for the rounding of fractional rows.
bool near(double x, double v) { return std::fabs(x - v) <= 0.01; }

bool unit_diagonal(const OptionCell& o) { return near(o.m(1, 1), 1) && near(o.m(2, 2), 1) && near(o.m(3, 3), 1); }

// The axes permuted cyclically until the matrix diagonal is (1, 1, 1);
// unchanged when no order gives it.
void cycle_to_unit_diagonal(OptionCell& o) {
  const OptionCell start = o;
  for (int turn = 0; turn < 3; ++turn) {
    if (unit_diagonal(o)) return;
    o.apply(kCyclic);
  }
  o = start;
}

// A cubic option whose rows are signed unit vectors of the original cell is
// shown with the original axes.
void prefer_cubic_setting(OptionCell& o) {
  int row = 0;
  for (int guard = 0; row < 3 && guard < 12; ++guard) {
    const Vec3& r = o.matrix[row];
    const double sum = r[0] + r[1] + r[2], squares = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    if (std::fabs(std::fabs(sum) - 1) + std::fabs(squares - 1) > 0.01) return;
    if (sum < 0) {
      if (row == 0) {
        o.apply(kMinusA_C_B);
      } else if (row == 1) {
        o.apply(kC_MinusB_A);
        row = 0;
        continue;
      } else {
        o.apply(kB_A_MinusC);
      }
    }
    ++row;
  }
  if (row == 3) cycle_to_unit_diagonal(o);
}

// Options whose c axis is the original c and whose a and b lie in the
// original ab plane are shown as close to the original axes as their
// symmetry allows.
void prefer_original_setting(OptionCell& o, std::string_view system) {
  if (std::fabs(o.m(1, 3)) + std::fabs(o.m(2, 3)) + std::fabs(o.m(3, 1)) + std::fabs(o.m(3, 2)) > 0.01) return;
  if (system == "MON" || system == "ORT") {
    if (std::fabs(o.m(1, 2)) + std::fabs(o.m(2, 1)) > 0.01) return;
    const double d1 = o.m(1, 1), d2 = o.m(2, 2), d3 = o.m(3, 3);
    if (!near(std::fabs(d1), 1) || !near(std::fabs(d2), 1) || !near(std::fabs(d3), 1)) return;
    const bool minus1 = d1 < 0, minus2 = d2 < 0, minus3 = d3 < 0;
    // Reversing a and c keeps the monoclinic angle; the orthorhombic cell
    // allows any two axes to be reversed.
    const bool allowed = (minus1 && !minus2 && minus3) ||
                         (system == "ORT" && ((minus1 && minus2 && !minus3) || (!minus1 && minus2 && minus3)));
    if (allowed) o.apply(diagonal(minus1 ? -1 : 1, minus2 ? -1 : 1, minus3 ? -1 : 1));
    return;
  }
  if (system != "TET" && system != "HEX" && system != "RHO") return;
  if (near(o.m(3, 3), -1)) {
    o.apply(kB_A_MinusC);
  } else if (!near(o.m(3, 3), 1)) {
    return;
  }
  // Turns about c by the cell's own rotation. A rhombohedral cell on
  // hexagonal axes turns by 120 degrees only: a 60 degree turn would make
  // its obverse setting a reverse one, which its centring no longer fits.
  const Change& turn = system == "TET" ? kTurn90 : system == "HEX" ? kTurn60 : kTurn120;
  const int turns = system == "TET" ? 4 : system == "HEX" ? 6 : 3;
  const OptionCell start = o;
  for (int t = 0; t < turns; ++t) {
    if (near(o.m(1, 1), 1) && near(o.m(2, 2), 1) && near(o.m(1, 2), 0) && near(o.m(2, 1), 0)) return;
    o.apply(turn);
  }
  o = start;
}

LatticeOption option_of(const OptionCell& o, int index, const FixedText<12>& crystal_system, char centring,
                        int lattice_class, float fom) {
  LatticeOption option;
  option.index = index;
  option.crystal_system = crystal_system;
  option.centring = centring;
  option.lattice_class = lattice_class;
  option.fom = fom;
  option.cell = o.cell();
  option.matrix = o.stored_matrix();
  return option;
}

}  // namespace

int next_option_index(int index) {
  const int k = index + 1;
  return k == kSkippedOptionIndex ? k + 1 : k;
}

OptionKind option_kind(const FixedText<12>& crystal_system, char centring) {
  const std::string_view w = crystal_system.view().substr(0, 3);
  if (w == "MON") return {centring == 'C' ? kMC : kMP, 2};
  if (w == "ORT") {
    switch (centring) {
      case 'A': return {kOA, 3};
      case 'B': return {kOB, 3};
      case 'C': return {kOC, 3};
      case 'I': return {kOI, 3};
      case 'F': return {kOF, 3};
      default: return {kOP, 3};
    }
  }
  if (w == "TET") return {centring == 'I' ? kTI : kTP, 4};
  if (w == "HEX" || w == "RHO") return {kHP, 7};
  if (w == "CUB") return {centring == 'I' ? kCI : centring == 'F' ? kCF : kCP, 13};
  return {kAP, 1};
}

CandidateOptions candidate_options(const Gabe& g, const Matrix3& reduced, const FixedText<12>& crystal_system,
                                   char centring, int a, int b, int c, float fom, int index) {
  const OptionKind kind = option_kind(crystal_system, centring);
  const std::string_view system = crystal_system.view().substr(0, 3);

  // The rows are directions in the reduced cell; through the reduced cell's
  // matrix they refer to the original indices.
  OptionCell o;
  const int positions[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    o.axes[i] = axis_vector(g, positions[i]);
    const std::array<int, 3> r = axis_row(g, positions[i]);
    for (int e = 0; e < 3; ++e) {
      o.matrix[i][e] = r[0] * double(reduced[e]) + r[1] * double(reduced[3 + e]) + r[2] * double(reduced[6 + e]);
    }
  }
  CandidateOptions out;
  out.rsym_laue = kind.laue_group;
  out.rsym_matrix = o.stored_matrix();

  if (system == "CUB") prefer_cubic_setting(o);
  else if (system != "TRI") prefer_original_setting(o, system);
  out.options[out.count++] = option_of(o, index, crystal_system, centring, kind.lattice_class, fom);

  const int index2 = next_option_index(index);
  if (system == "MON" && centring == 'C') {
    // The I-centred setting (a + c, b, c), when its beta is nearer 90 degrees.
    const Cell cell = o.cell();
    const Vec3 ac = {o.axes[0][0] + o.axes[2][0], o.axes[0][1] + o.axes[2][1], o.axes[0][2] + o.axes[2][2]};
    const double beta_i = angle_between(o.axes[2], ac);
    if (std::fabs(cell[4] - 90.0) > std::fabs(beta_i - 90) && index2 <= kMaxLatticeOptions) {
      OptionCell i_cell = o;
      i_cell.apply(beta_i >= 90 ? kToISetting : kToISettingObtuse);
      out.options[out.count++] = option_of(i_cell, index2, crystal_system, 'I', kMC, fom);
    }
  } else if (centring == 'O') {
    if (index2 <= kMaxLatticeOptions) {
      OptionCell r_cell = o;
      r_cell.apply(kToRhombohedralAxes);
      double sum = 0;
      for (const Vec3& row : r_cell.matrix) sum += row[0] + row[1] + row[2];
      if (sum < 0) r_cell.apply(kMinusA_MinusC_MinusB);
      cycle_to_unit_diagonal(r_cell);
      out.options[out.count++] = option_of(r_cell, index2, crystal_system, 'P', kHR, fom);
    }
  }
  return out;
}

bool qualifies_for_proposal(const LatticeOption& o, float rint_max) { return o.fom <= 0.1f && o.rsym < rint_max; }

}  // namespace tarvo
