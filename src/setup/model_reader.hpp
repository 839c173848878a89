// Reads an atomic model from a refinement instruction (.ins) or result (.res)
// file: cell and wavelength, lattice, symmetry operators, scattering-factor
// types, free variables and atoms. Instructions that do not change intensities
// are passed over; those the ideal-data generation cannot honour make the file
// bad. The reader prints nothing: it returns the model, or the line that made
// the file bad, and its caller words the messages.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cell_geometry.hpp"
#include "core/fixed_text.hpp"
#include "core/line_reader.hpp"
#include "core/records.hpp"

namespace tarvo {

// A scattering-factor type of the model.
struct ModelType {
  FixedText<2> name{};  // as the SFAC line named it ("C ", "FE"; "D " for deuterium)
  std::array<float, 9> gauss{};  // a1 b1 a2 b2 a3 b3 a4 b4 c
  float fp = 0, fdp = 0;         // f', f''
};

struct ModelAtom {
  int type = 1;  // 1-based index into AtomicModel::types
  float x = 0, y = 0, z = 0;
  float sof = 1;
  bool anisotropic = false;
  // Isotropic: U[0] = Uiso. Anisotropic: U11 U22 U33 U23 U13 U12.
  std::array<float, 6> U{};
};

struct AtomicModel {
  // LATT: > 0 centrosymmetric, < 0 not; |lattice| 1 P, 2 I, 3 R (obverse, on
  // hexagonal axes), 4 F, 5 A, 6 B, 7 C.
  int lattice = 1;
  std::vector<SymOp> operators{kIdentityOp};  // [0] is the identity
  std::vector<ModelType> types;
  std::vector<ModelAtom> atoms;
  // From the CELL instruction.
  float wavelength = -1.0f;
  FixedText<2> radiation{};
  Cell cell{};
  float volume = 0;
  // a*^2, b*^2, c*^2, 2b*c*cos(alpha*), 2a*c*cos(beta*), 2a*b*cos(gamma*).
  std::array<double, 6> metric{};
  // Coefficients of Ueq = U11 e1 + U22 e2 + U33 e3 + U23 e4 + U13 e5 + U12 e6.
  std::array<double, 6> ueq{};
};

struct ModelReading {
  bool good = false;
  AtomicModel model;
  // Why the file is bad: the hydrogen message comes first when hydrogen atoms
  // would need placing; then the line counter and the instruction line (its
  // first line, for a continued instruction) as read.
  bool hydrogen = false;
  long line = 0;
  std::string instruction;
  // TWIN instructions passed over, each worth a note to the user.
  int twin_count = 0;
  // The last CELL line gave a cell that cannot exist (core's check_cell): the
  // reading can still be good, but the model then has no cell, and its
  // caller must give it one (set_model_cell) before any use.
  CellCheck cell_check;
  // The last CELL line's wavelength was not one the program takes (0.0001
  // to 999 Angstrom): that line's number, and the model has no wavelength
  // (-1) and no radiation; 0 when the wavelength was taken.
  long wavelength_line = 0;
};

// The most instructions of one kind the reader takes.
inline constexpr int kMaxModelOperators = 48;
inline constexpr int kMaxModelTypes = 100;
inline constexpr int kMaxFreeVariables = 100000;
// Numbers of one instruction over all its "=" continuation lines: no
// instruction needs more than the free variables can hold.
inline constexpr int kMaxInstructionNumbers = 100000;

// Reads from the first line to END, HKLF or the end of the text; at most
// max_atoms atoms. A CELL line needs seven numbers, a cell that can exist
// (else cell_check tells why and the reading goes on), axes below 1e6
// Angstrom and a volume above 1e-3 abc (else the file is bad).
ModelReading read_atomic_model(LineReader& in, std::int64_t max_atoms);

// Gives the model the cell a b c alpha beta gamma (a cell that can exist)
// with its volume, reciprocal metric and Ueq coefficients; false, with the
// model unchanged, when the volume is not above 1e-3 abc.
bool set_model_cell(AtomicModel& model, const double cell[6]);

// The atom value that a number stands for under the free-variable rule:
// 10 m + p gives p fv(m), -(10 m + p) gives p (fv(m) - 1), numbers between
// -5 and 5 stand for themselves. fv[0] is unused, fv[1] is 1. False when m
// names a free variable that is not there.
bool decode_free_variable(double v, const std::vector<double>& fv, double& value);

// Parses the operator of a SYMM line ("1/2-X, -Y, 1/2+Z"); false when a
// coefficient or translation is given twice, a denominator is below 0.1, or
// |det R| is not 1.
bool parse_symm_operator(std::string_view text, SymOp& op);

// f', f'' column of ScatteringRow::dispersion for a wavelength: Cu above 1.45,
// Ga above 1.0, Mo above 0.64, Ag otherwise (also for an unknown -1).
int dispersion_band(float wavelength);

}  // namespace tarvo
