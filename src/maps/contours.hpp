// Contour lines of a periodic map by marching squares, each segment smoothed
// as a piece of a uniform cubic B-spline through the crossings of the
// neighbouring cells.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "maps/patterson.hpp"

namespace tarvo {

// A point of the map in grid units: row position r (0..n1) and column
// position c (0..n2).
struct MapPoint {
  double r = 0, c = 0;
};

// One smoothed segment: the B-spline C(t) at t = 0, 1/4, 1/2, 3/4 and 1,
// drawn as four straight pieces.
using ContourPiece = std::array<MapPoint, 5>;

// The segments of level L in one period, cell by cell (rows, then columns).
// `pieces` is cleared first; the return value tells whether any cell gave a
// segment.
bool contour_level(const SectionMap& map, double level, std::vector<ContourPiece>& pieces);

// Contour levels: the interval Delta (the step in sigma units times the rms,
// or the step itself), level k (1, 2, ...) at (k + 1) Delta.
struct ContourLevels {
  double delta = 0;
  // Levels drawn at most: the map's own units reach about 999 at the origin,
  // so an interval of 1 in them needs nearly a thousand.
  static constexpr int kMaxLevels = 1000;

  // False when no level can be drawn: an interval that is not positive and
  // finite (a zero rms in sigma units among others).
  bool usable() const { return delta > 0 && std::isfinite(delta); }
  double level(int k) const { return (k + 1) * delta; }
  // Palette colour of level k: 2, 3, 4, 5, 6, 7, 2, ...
  static int colour(int k) { return 2 + (k - 1) % 6; }
};
ContourLevels contour_levels(float step, char units, float rms);

}  // namespace tarvo
