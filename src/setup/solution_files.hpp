// The files a structure-solution program starts from: the instruction file
// name.ins (cell, symmetry, contents and the solution instructions), the
// reflection file name.hkl with the current dataset on the current cell, and
// the CIF items name.tcf (cif_items.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/keep_alive.hpp"
#include "core/records.hpp"
#include "core/store.hpp"
#include "setup/export.hpp"

namespace tarvo {

// The kinds of solution program: direct methods (TREF) or dual space (FIND,
// PLOP, MIND, NTRY).
inline constexpr char kDirectMethods = 'S';
inline constexpr char kDualSpace = 'M';

// The cell and its six standard uncertainties as the CELL and ZERR lines give
// them: the current cell, uncertainties carried from the original cell through
// the cell transformation (or a default when none are known), both held to
// the symmetry of the current lattice class.
struct CellWithEsd {
  std::array<double, 6> cell{};
  std::array<double, 6> esd{};
};
CellWithEsd cell_for_instructions(const CrystalFrame& frame, const Cell& cell_esd, int lattice_class);


// The CELL line (wavelength F8.5, axes F10.5, angles F9.4) and the ZERR line
// (Z F8.2, the uncertainties in the same fields), each number apart from the
// one before it; a value too wide for its field is written whole, wider.
std::array<std::string, 2> cell_lines(double wavelength, double z, const CellWithEsd& c);

// The LATT number of a space-group entry: 1 P and R, 2 I, 3 rhombohedral on
// hexagonal axes, 4 F, 5 A, 6 B, 7 C; positive for a centrosymmetric group.
int latt_number(int entry);

// "SYMM" and the three rows of an operator, translations taken into [0, 1):
// "SYMM -X, 0.5+Y, 0.5-Z".
std::string symm_line(const SymOp& op);

// Atoms per cell as the UNIT line writes them: two decimals, without a final
// zero or a bare point (24, 2.5, 1.25).
std::string unit_count_text(double atoms);

// What the instruction file says of the crystal besides its frame.
struct InstructionCrystal {
  CellWithEsd cell;            // cell_for_instructions
  double wavelength = 0;
  double volume_current = 0;
  double formula_units = 0;    // Z of the current cell
  const Cont& contents;
  const P3& description;       // temperature and crystal size
};

// Every line of the instruction file for the output name and program kind, in
// order; the frame holds the current space group with its operators.
std::vector<std::string> instruction_lines(const CrystalFrame& frame, const InstructionCrystal& crystal,
                                           std::string_view name, char kind);

// Writes the reflections of `dataset` (among store records
// 1..reflection_count) that have whole indices on the frame's cell, and the
// terminator record, as HKLF 4 records. Intensity
// and sigma get two decimals, none when the intensity exceeds 9999.99, and
// fewer wherever a value would not fit its eight columns; when even that is
// not enough every written value is multiplied by the same power of ten.
// `alive` ticks as the records are gone through.
struct ReflectionFileSummary {
  std::int32_t written = 0;
  RefusedRecords refused;  // indices too long for their columns: not written
  double factor = 1.0;  // the power of ten the written values carry
};
ReflectionFileSummary write_reflection_file(const Store& st, std::int32_t reflection_count, int dataset,
                                           const CrystalFrame& frame, std::ostream& out,
                                           KeepAlive& alive = idle_keep_alive());

// One record: h, k, l in 4 columns, then intensity and sigma in 8 columns
// each, both with two decimals, none when the intensity exceeds 9999.99, and
// fewer than two wherever a value would not fit; the point is always written.
// A value too long even without decimals shows as asterisks: the writer
// rescales before that can happen.
std::string hkl_record(std::int32_t h, std::int32_t k, std::int32_t l, double intensity, double sigma);

}  // namespace tarvo
