// The stereographic picture of the self-rotation function: the frame of the
// window or page, the texts above and below the projection, the contour
// levels and the smoothed contour pieces of the mesh.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "maps/self_rotation.hpp"

namespace tarvo {

// Where the projection lies: centre (xc, yc), circle radius rad, and s
// pixels (or points) per mesh unit. On the screen y grows downwards, on the
// page upwards.
struct ProjectionFrame {
  double w = 0, h = 0;
  double xc = 0, yc = 0, rad = 0, s = 0;
  bool page = false;
  // A point of the mesh in column and row coordinates.
  std::array<double, 2> point(double column, double row) const {
    const double y = row * 1.7320508 * s;
    return {xc + s * column, page ? yc - y : yc + y};
  }
};
ProjectionFrame screen_frame(int width, int height, double R0);
ProjectionFrame page_frame(double R0);

// " Kappa=180 section of self-rotation function. Space group P2(1)2(1)2(1)";
// on the page without the first blank, with the degree sign after kappa and
// the group's brackets escaped.
std::string self_rotation_title(float kappa, std::string_view group, bool page);
// The settings, " E^2>1.6  G>0.10  R=20.0  10.0>d>3.5  GI=3.0  Contours 300/100",
// with the superscript two, Angstrom and degree signs on the page.
std::string self_rotation_settings(const Patt& p, bool page);
inline constexpr std::string_view kProjectionLine =
    " Stereographic projection. Omega=0 at center, 90 at circumference";
// Where the axes lie, by Laue code (beta for 2/m).
std::string self_rotation_legend(int laue_code, float beta);
// The page's legend: the roman record with gaps, then the three bold axis names.
std::vector<std::string> self_rotation_page_legend(int laue_code, float beta);

// The contour levels first, first + step, ... below 999.9 that can cross the
// values between `low` and `high`; at most kMaxSelfRotationLevels of them.
inline constexpr int kMaxSelfRotationLevels = 100000;
std::vector<double> self_rotation_levels(double first, double step, double low, double high);

// One smoothed piece of contour: six points of a cubic B-spline in mesh
// column and row coordinates.
using ProjectionPiece = std::array<std::array<double, 2>, 6>;
// Every piece of one level over the map's mesh (its values and inside
// marks), in the order of the scan.
void projection_contours(const SelfRotationMap& map, double level,
                         const std::function<void(const ProjectionPiece&)>& piece);

// Clips the line from a to b to the circle of radius rad about (xc, yc):
// false when both ends lie on or outside it, else the outer end is moved in.
bool clip_to_circle(std::array<double, 2>& a, std::array<double, 2>& b, double xc, double yc, double rad);

}  // namespace tarvo
