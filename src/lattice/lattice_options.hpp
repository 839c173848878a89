// The lattice options of the higher-metric-symmetry search: each candidate
// cell becomes an option with a letter, a cell, a matrix from the original
// indices and the R(sym) of the lowest Laue group of its crystal system.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// Letters of the options: the index is the letter's place in the alphabet,
// and Q is never an option because Q at any prompt ends the program.
inline constexpr int kSkippedOptionIndex = 17;
// The index that follows `index` (0 for the first option).
int next_option_index(int index);

// Lattice class code (records.hpp) and Laue group for R(sym) (1..14) of a
// candidate described by its crystal system name and centring letter.
struct OptionKind {
  int lattice_class;
  int laue_group;
};
OptionKind option_kind(const FixedText<12>& crystal_system, char centring);

// Registers the candidate whose axes are the rows at signed positions a, b, c
// of the axis table (lepage.hpp), described by crystal_system_name and
// lattice_current: composes its matrix with cell_transform (the reduced
// cell's), measures R(sym), prefers the original cell's setting where the
// option coincides with it, stores, prints and considers it for the default.
// A C-centred monoclinic cell may add its I-centred setting, and a
// rhombohedral cell on hexagonal axes adds its rhombohedral axes.
// rsym receives the R(sym) found; it is left alone when no option index is
// left (25 registered).
void answer(Session& s, int a, int b, int c, float& rsym, float fom);

}  // namespace tarvo
