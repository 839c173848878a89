// The systematic-absence classes of each lattice class: the zones and rows
// whose reflections a glide plane or a screw axis would extinguish, their
// statistics for the current dataset and the table that shows them.
//
// Classes are numbered 1..12 within a lattice class, as the absence masks of
// the space-group table number them (bit k-1 for class k).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/session.hpp"

namespace tarvo {

inline constexpr int kMaxAbsenceClasses = 12;

// Number of absence classes of a lattice class (0 for aP and an unknown class).
int absence_class_count(int lattice_class);

// The 5-character heading of class k; the one class of mC reads " -a- "
// instead of " -c- " when the cell is I-centred.
std::string_view absence_class_heading(int lattice_class, int k, char lattice_current);

// The classes that current-cell indices h, k, l meet, as a bit mask (bit k-1
// for class k). The cubic classes are tested on the three cyclic
// arrangements of the indices, and `repeats` receives for each class how many
// arrangements met it (1 for the other lattice classes).
std::uint32_t absence_classes_met(int lattice_class, std::int32_t h, std::int32_t k, std::int32_t l,
                                  std::array<int, kMaxAbsenceClasses + 1>& repeats);

// The absence classes 1..12 of lattice_class met by `dataset` among store
// records 1..reflection_count on the frame's cell (reflections with integral
// indices that the frame's centring allows), their sums turned into means;
// the rest of the result (index_matrix) is left empty.
Sabs accumulate_absence_classes(const Store& store, std::int32_t reflection_count, int dataset,
                                const CrystalFrame& frame, int lattice_class);

// The table of the absence classes of `sabs` as the console shows it, or as
// the listing file has it: headings, counts, strong counts, mean I and mean
// I/sigma, with the blank lines between them as empty strings. For aP the
// one line that says no table is needed.
std::vector<std::string> absence_table_lines(const Sabs& sabs, int lattice_class, char lattice_current,
                                             bool listing);

// The corrected means c_k = mean I/sigma - 10 / (count + 2), with each
// screw-axis row then taking the smallest c of itself and of the glide zones
// that imply its absences. [1..12].
std::array<float, kMaxAbsenceClasses + 1> corrected_absence_means(const Sabs& sabs, int lattice_class);

}  // namespace tarvo
