// Where a Patterson section lands on the screen or the page: the oblique
// frame of its two cell axes, and the texts around it.
#pragma once

#include <array>
#include <string>

#include "core/records.hpp"
#include "maps/contours.hpp"

namespace tarvo {

// One period drawn in its true shape: rows run down along the first plane
// axis (length a1), columns across along the second (a2), at the cell angle
// g between them, scaled to fit a plot of width x height (x across, y down).
struct SectionFrame {
  int n1 = 0, n2 = 0;
  double scale = 0;             // R, plot units per Angstrom
  double dy = 0, dxr = 0;       // one row down and across
  double dx = 0;                // one column across
  double y0 = 0, x0 = 0;        // row 0, column 0

  struct Point {
    double x = 0, y = 0;
  };
  Point at(double r, double c) const { return {x0 + r * dxr + c * dx, y0 + r * dy}; }
  Point at(const MapPoint& p) const { return at(p.r, p.c); }
  Point top_left() const { return at(0, 0); }
  Point top_right() const { return at(0, n2); }
  Point bottom_right() const { return at(n1, n2); }
  Point bottom_left() const { return at(n1, 0); }
};

// Lengths of the first and second plane axes and the angle between them in
// degrees, from the current cell (X: b, c, alpha; Y: c, a, beta; Z: a, b,
// gamma).
std::array<double, 3> plane_axes(const Cell& cell, int axis);
SectionFrame section_frame(const Cell& cell, int axis, int n1, int n2, double width, double height);

// "X", "Y" or "Z".
char axis_letter(int axis);

// " ", " super-sharp ", " origin removed " or " super-sharp origin-removed ".
std::string map_kind_text(const Patt& patt);

// The line that gives the rms of the section at the sigma coordinate.
std::string rms_line(const Patt& patt, int axis, float rms, float sigma_coordinate);
// The heading of the peak list, the column heading, and one row.
std::string peak_title(const Patt& patt, int axis, float coordinate);
inline constexpr const char* kPeakHeading = "     x        y        z      height  height/sigma";
std::string peak_row(const std::array<float, 3>& xyz, float height, float rms);

// The plot's title (with the dataset label, cut to 40 characters) and its
// line of grid size and contour interval.
std::string plot_title(int axis, float coordinate, std::string_view label);
std::string plot_info(const Patt& patt, int axis, int n1, int n2);
// "Super-sharpened", "Origin removed", both, or empty.
std::string treatment_text(const Patt& patt);

}  // namespace tarvo
