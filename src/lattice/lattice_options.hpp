// The lattice options of the higher-metric-symmetry search: each candidate
// cell becomes an option with a letter, a cell, a matrix from the original
// indices and the R(sym) of the lowest Laue group of its crystal system.
#pragma once

#include <array>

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

// One lattice option: a candidate cell with its letter, figures and matrix.
struct LatticeOption {
  int index = 0;  // 1..25; the letter is 'A' - 1 + index
  FixedText<12> crystal_system{};  // CUBIC ... TRICLINIC
  char centring = 'P';             // P A B C I F, O obverse rhombohedral on hexagonal axes
  int lattice_class = kLatticeUnknown;
  float fom = 0;  // degrees
  float rsym = 0;
  int neq = 0;
  Cell cell{};
  Matrix3 matrix{};  // from the original indices
};

// The options one candidate gives: its own, and after a C-centred monoclinic
// cell its I-centred setting when that has beta nearer 90 degrees, or after
// an obverse cell on hexagonal axes its rhombohedral axes, each when an index
// is left for it. R(sym) is measured once, in `rsym_laue` on `rsym_matrix`,
// and is the same for both.
struct CandidateOptions {
  int count = 0;
  std::array<LatticeOption, 2> options{};
  int rsym_laue = 1;
  Matrix3 rsym_matrix{};  // the candidate's own axes, before a preferred setting is chosen
};

// The candidate whose axes are the rows at signed positions a, b, c of the
// axis table (lepage.hpp) with the given system and centring, registered as
// option `index` (and the index after it): its matrix composes the rows with
// `reduced` (the reduced cell's matrix), and an option that coincides with the
// original cell takes the original cell's setting. rsym and neq are left 0.
CandidateOptions candidate_options(const Gabe& g, const Matrix3& reduced, const FixedText<12>& crystal_system,
                                   char centring, int a, int b, int c, float fom, int index);

// An option qualifies as the proposed one with FOM at most 0.1 and R(sym)
// below the limit; the first that qualifies is proposed.
bool qualifies_for_proposal(const LatticeOption& o, float rint_max);

}  // namespace tarvo
