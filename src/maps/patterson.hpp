// Patterson sections: the Harker coordinates of a space group, the map of one
// section from the current dataset, and its peak list.
//
// A section is perpendicular to x, y or z of the current cell. Its two plane
// axes, and which reflection index runs along each, follow the axis:
//   X: rows along b (index k), columns along c (l), normal index h
//   Y: rows along c (l), columns along a (h), normal index k
//   Z: rows along a (h), columns along b (k), normal index l
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/keep_alive.hpp"
#include "core/store.hpp"

namespace tarvo {

// 0, 1, 2 for 'X', 'Y', 'Z' (either case); anything else counts as Z.
int section_axis(char letter);

// Index positions (0 = h, 1 = k, 2 = l) of the first plane index, the second
// and the normal index of a section along `axis`.
std::array<int, 3> section_indices(int axis);

// Harker coordinate along each axis: the smallest of 2/12 ... 6/12 among the
// operators' translations along that axis (7/12 and more, and 0, do not
// count), else 0. Vectors between symmetry-equivalent atoms lie there.
std::array<float, 3> harker_coordinates(const Symm& symm);
// Replaces each section coordinate of -0.0001 or less by its Harker default.
void apply_harker_defaults(Patt& patt, const Symm& symm);

// One period of a section with a border of one row and column before it and
// two after, as the contour and peak searches read it: value (r, c) for rows
// -1..n1+1 and columns -1..n2+1, row r at fraction r/n1 of the first plane
// axis, column c at c/n2 of the second.
struct SectionMap {
  int n1 = 0, n2 = 0;
  float* data = nullptr;  // (n1 + 3) rows of (n2 + 3) values

  float& at(int r, int c) const {
    return data[static_cast<std::ptrdiff_t>(r + 1) * (n2 + 3) + (c + 1)];
  }
  // Fills the border from the period.
  void wrap() const;
};

enum class SectionOutcome {
  ok,
  no_data,            // nothing stored, nothing selected, or nothing to sum
  grid_too_coarse,    // no grid that keeps h and -h apart fits the store's capacity
  no_working_space,   // the sort got no memory
};

struct SectionRequest {
  int axis = 2;         // section_axis
  float coordinate = 0;  // x0, along the normal
  float sigma_coordinate = 0.38f;
};

struct PattersonSection {
  PattersonSection() = default;
  // `map` looks into `values`: a copy would look into the original's.
  PattersonSection(const PattersonSection&) = delete;
  PattersonSection& operator=(const PattersonSection&) = delete;
  PattersonSection(PattersonSection&&) = default;
  PattersonSection& operator=(PattersonSection&&) = default;

  SectionOutcome outcome = SectionOutcome::no_data;
  bool factor_lowered = false;  // the grid factor had to be lowered to fit
  float grid_factor = 0;        // the factor the grid was made with: to be kept when lowered
  int n1 = 0, n2 = 0;
  float rms = 0;               // of the section at the sigma coordinate
  std::int32_t selected = 0;   // reflections used
  std::int32_t groups = 0;     // unique reflections that contribute
  std::vector<float> values;   // the section with its border, (n1 + 3) x (n2 + 3)
  SectionMap map;              // over `values`
};

// The section of dataset `dataset` among the first `reflection_count`
// stored records: reflections selected on the frame's cell (equivalents and
// Friedel opposites merged, centring and space-group absences and those
// outside the resolution limits of `settings` left out), mean intensities
// weighted by max(I/sigma, 3)/sigma, optionally sharpened and with the origin
// peak removed (settings), Fourier-summed on a grid of powers of two and
// scaled so that an origin peak would reach 999.5. The grid and the map must
// each fit the store's capacity; when the grid factor of `settings` must be
// lowered for that, the result carries the lowered factor, which the caller
// keeps for good. `cell_volume` is the volume of the frame's cell. `alive`
// ticks as the reflections go by, in the selection, the sort, the merge and
// the Fourier sums.
PattersonSection patterson_section(const Store& st, std::int32_t reflection_count, int dataset,
                                   const CrystalFrame& frame, double cell_volume, const Patt& settings,
                                   const SectionRequest& request, KeepAlive& alive = idle_keep_alive());

struct PattersonPeak {
  float height = 0;
  std::array<float, 3> xyz{};  // fractional coordinates
};

// The highest local maxima of one period (at most `limit`, highest first, of
// equal heights the earlier in scan order first), each placed by a quadratic
// through its neighbours, its coordinates (the section's own included) taken
// into [0, 1). Raises each accepted centre by 0.0001 in the map,
// so that an equal neighbour later in the scan is not taken again.
std::vector<PattersonPeak> section_peaks(const SectionMap& map, int axis, float coordinate, int limit = 100);

}  // namespace tarvo
