// Setting the space group of the current cell: a candidate chosen from the
// ranked list (with the change of axes that brings the cell to the group's
// standard setting), the lookup of a typed symbol, and the reflections that
// violate the systematic absences of the group that is set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/session.hpp"
#include "lattice/space_group_candidates.hpp"

namespace tarvo {

// The rows of a cell matrix rearranged so that they give the standard axes of
// a setting with this axes code (1..6): 1 a b c, 2 b a -c, 3 b c a,
// 4 c -b a, 5 c a b, 6 a -c b.
Matrix3 change_axes(const Matrix3& m, int axes_code);

// A typed symbol as it is looked up: blanks and control characters dropped,
// letters in lower case except a leading letter in upper case.
std::string normalised_symbol(std::string_view answer);

// The first entry whose printed symbol is the normalised symbol, 0 when none.
// The cell decides between rhombohedral and hexagonal axes: groups on
// rhombohedral axes are passed over when |beta - gamma| exceeds 15 degrees,
// groups of the -3, -31m and -3m1 classes on hexagonal axes when it is below.
int find_symbol_entry(std::string_view normalised, const Cell& cell_current);

// The lattice class that an entry's Laue class and lattice letter give.
int lattice_class_of_entry(int entry);

// The centring and lattice class that the group of `entry` sets on its own
// axes.
void take_lattice_of_entry(Laue& la, int entry);

// A reflection of the current dataset that the group that is set makes
// systematically absent but that is not weak.
struct AbsenceViolation {
  std::int32_t h, k, l;  // current indices
  float ratio;           // I/sigma
};

// The violations in `dataset` among store records 1..reflection_count with
// I/sigma at least `threshold`, strongest first, on the frame's cell and by
// its group's operators.
std::vector<AbsenceViolation> absence_violations(const Store& store, std::int32_t reflection_count, int dataset,
                                                 const CrystalFrame& frame, double threshold);

}  // namespace tarvo
