// Reading the space-group table: the fields of an entry and of a searchable
// setting, the expansion of an entry's generators into symmetry operators
// (`expsym`) and its printed symbol (`spgnam`).
//
// Entries are numbered 1..413 and settings 1..407 (space_group_table.hpp); a
// number outside those ranges throws std::out_of_range.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "core/space_group_table.hpp"

namespace tarvo {

struct Session;

// Fields of an entry.
std::string_view entry_record(int entry);
int entry_it_number(int entry);
int entry_csd_frequency(int entry);
char laue_letter(int entry);  // as stored: lower case for a group of proper rotations only
int laue_number(int entry);   // 1..14: -1, 2/m, mmm, 4/m, 4/mmm, -3 (R), -3, -3m (R), -31m, -3m1, 6/m, 6/mmm, m-3, m-3m
char lattice_letter(int entry);  // upper case: P A B C I F, O (obverse on hexagonal axes), R
bool is_centrosymmetric(int entry);  // the inversion at the origin belongs to the group
bool is_chiral(int entry);           // proper rotations only
std::string_view symbol_code(int entry);     // 4 characters, blank-padded
std::string_view generator_code(int entry);  // 12 characters, blank-padded

// Fields of a searchable setting.
int setting_lattice_group(int setting);  // lattice class code 1..16
int setting_axes_code(int setting);      // 1..6
int setting_chiral_bit(int setting);
int setting_absence_mask(int setting);
int setting_entry(int setting);

// The operator that three generator characters code, one per row: A-D +x,
// E-H +y, I-L +z with translations 0, 1/4, 1/2, 3/4; M, N +z with 1/3, 2/3;
// O x-y; lower case the same rows negated.
SymOp decode_generator(std::string_view code);

// The centring translations of a lattice letter (either case), the zero
// translation first: 1 for P and R, 2 for A B C I, 3 for O, 4 for F.
std::span<const std::array<float, 3>> centring_translations(char lattice);

// Expands the generators of `entry` into ops[2..] (ops[1] must hold the
// identity) and returns the operator count. The list holds the group modulo
// the centring translations and without the inversion of a centrosymmetric
// group; translations are signed sums of the generators' and are not reduced
// modulo 1.
int expsym(int entry, std::array<SymOp, Symm::kMaxOperators + 1>& ops);
// The same for the current space group, into s.symm.
void expsym(Session& s);

// The printed symbol of an entry, such as "P2(1)/c": every character written,
// the blanks of unused symbol positions included, so its size is the length
// the callers use ("P2/m" followed by two blanks has 6).
std::string spgnam(int entry);
// The same into a caller's field: blanks it, writes the symbol from its first
// character (cut at the field's end) and returns the length of the symbol.
int spgnam(int entry, std::span<char> text);

}  // namespace tarvo
