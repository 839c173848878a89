// The constant space-group table: 413 coded entries and 407 searchable
// settings. The values are generated (space_group_table.cpp, written by
// tools/make_space_group_table.py); the operations on them are in
// space_groups.hpp.
//
// An entry record has 18 characters:
//   1     Laue letter A..N (Laue classes -1 ... m-3m); lower case when the
//         group has proper rotations only (a Sohncke group, "chiral")
//   2     lattice letter P A B C I F, O (rhombohedral, hexagonal axes, obverse)
//         or R (rhombohedral axes); upper case when the inversion at the origin
//         belongs to the group, which is then not among the generators
//   3-6   symbol code, one character per position of the Hermann-Mauguin
//         symbol after the lattice letter, blank-padded
//   7-18  up to four generators, one character per row of the operator
//
// A setting ties an entry to a lattice class and an orientation of the
// current axes: setting_code = lattice_group x 16 + axes_code x 2 + chiral_bit;
// bit k-1 of the absence mask says that absence class k of the lattice class
// is systematically absent in the entry's group.
//
// Indexing: entries 1..413 and settings 1..407; slot 0 of each array is
// unused.
#pragma once

#include <array>
#include <string_view>

namespace tarvo {

inline constexpr int kSpaceGroupEntries = 413;
inline constexpr int kSpaceGroupSettings = 407;
// Entries 1..245 are the standard settings; the rest are non-standard
// orthorhombic settings that only a typed symbol reaches.
inline constexpr int kStandardSpaceGroupEntries = 245;

struct SpaceGroupEntry {
  std::string_view entry_record;  // 18 characters
  int entry_it_number;            // International Tables number 1..230
  int entry_csd_frequency;        // structures in the Cambridge Structural Database
};

struct SpaceGroupSetting {
  int setting_code;
  int setting_absence_mask;
  int setting_entry;  // 1..245
};

extern const std::array<SpaceGroupEntry, kSpaceGroupEntries + 1> kSpaceGroupEntry;
extern const std::array<SpaceGroupSetting, kSpaceGroupSettings + 1> kSpaceGroupSetting;

}  // namespace tarvo
