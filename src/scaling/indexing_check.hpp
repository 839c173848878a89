// Checking that datasets are indexed alike: when the Laue group is lower than
// the lattice's symmetry (or the cell is accidentally more symmetric), one
// crystal can be indexed in several ways that are not equivalent. Each
// alternative is tried on a compared dataset and correlated with a
// reference dataset.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/store.hpp"
#include "core/record_sink.hpp"

namespace tarvo {

inline constexpr int kReorientations = 8;
inline constexpr int kIdentityReorientation = 8;

// A reorientation acts on indices of the current cell as rows:
// new h = R[0] h + R[1] k + R[2] l, and so on.
using IndexMatrix = std::array<int, 9>;
// Matrix 1..8; the last is the identity.
const IndexMatrix& reorientation(int r);

// The matrices a space-group entry and the current cell allow, [1..8]; the
// identity always. Entry 0 (no space group) allows the identity only.
std::array<bool, kReorientations + 1> allowed_reorientations(int space_group_entry, const Cell& cell);

// The indices of a stored reflection after reorientation: taken to the
// current cell (unrounded), reoriented and rounded, taken back to the
// original cell with `index_matrix` and rounded again, halves away from zero.
// The frame gives the cell transform, `to_original` the way back.
std::array<std::int32_t, 3> reoriented_indices(const CrystalFrame& frame, const ToOriginalCell& to_original,
                                               const IndexMatrix& r, std::int32_t h, std::int32_t k, std::int32_t l);

// One element of a merged list: the unique indices of a group of
// equivalents, the plain mean of its intensities and the sum of its
// 1/sigma^2.
struct MergedReflection {
  std::int32_t h = 0, k = 0, l = 0;
  float mean = 0;
  float weight = 0;
};

struct MergedList {
  std::vector<MergedReflection> reflections;
  bool store_full = false;        // the list would pass the room left after the stored records
  bool no_working_space = false;  // the sort found no memory
};

// Merges the reflections of `dataset` (records 1..reflection_count of the
// store in use), reoriented by matrix r, into one element per group of
// equivalents (symmetry equivalents and Friedel opposites together) in the
// frame's group, ordered by l, then k, then h of the unique indices.
// Reflections without a positive, finite sigma or a finite intensity have no
// weight and are left out.
MergedList build_merged_list(const Store& store, std::int32_t reflection_count, const CrystalFrame& frame,
                             const ToOriginalCell& to_original, int dataset, int r);

// The correlation coefficient in percent between the means of the reference
// and the compared list, over the indices both hold, each pair weighted by
// the sum of its two weights; 0 without pairs.
double list_correlation(const MergedList& reference, const MergedList& compared);

}  // namespace tarvo
