/*
 * Places one Patterson section on a plot and builds the texts shown around it and in its lists.
 * plane_axes picks the two cell edges and their angle for the section axis; section_frame scales
 * that parallelogram to the plot and stores the step of one row and one column, which
 * SectionFrame::at adds up from the corner at (x0, y0). The text builders read the settings by
 * single characters: pat_sharpen[1] == 'n' means super-sharpening is on, and pat_origin_removed[0]
 * == 'y' means the origin is removed.
 */
#include "maps/patterson_plot.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/cell_geometry.hpp"
#include "core/fixed_text.hpp"
#include "core/format.hpp"
#include "core/utf8.hpp"

namespace tarvo {

std::array<double, 3> plane_axes(const Cell& cell, int axis) {
  switch (axis) {
    case 0: return {cell[1], cell[2], cell[3]};
    case 1: return {cell[2], cell[0], cell[4]};
    default: return {cell[0], cell[1], cell[5]};
  }
}

// The scale is the smaller of the two fits, so the frame takes at most 95% of the width and 85% of
// the height. For example, for a Z section with a = b = 10 and gamma = 90 on a 500 x 600 plot:
// across = down = 10, so scale = min(47.5, 51) = 47.5, x0 = (500 - 475) / 2 = 12.5 and y0 = 312 -
// 237.5 = 74.5.
SectionFrame section_frame(const Cell& cell, int axis, int n1, int n2, double width, double height) {
  const auto [a1, a2, gamma] = plane_axes(cell, axis);
  const double g = gamma / static_cast<double>(kDegreesPerRadian);
  // The abs makes an obtuse angle, where the rows lean left, take the same width as an acute one.
  const double across = a2 + std::abs(a1 * std::cos(g));
  const double down = a1 * std::sin(g);
  SectionFrame f;
  f.n1 = n1;
  f.n2 = n2;
  f.scale = std::min(0.95 * width / across, 0.85 * height / down);
  // A degenerate cell can give a non-finite or negative scale; with a scale of 0 every point of
  // the frame falls on (x0, y0).
  if (!std::isfinite(f.scale) || f.scale < 0) f.scale = 0;
  const double R = f.scale;
  f.dy = a1 * std::sin(g) * R / n1;
  f.dxr = a1 * std::cos(g) * R / n1;
  f.dx = a2 * R / n2;
  f.y0 = 0.52 * height - a1 * std::sin(g) * R / 2;
  // The signed cosine centres the parallelogram across in both cases: an acute angle reaches from
  // x0 to x0 + R(a1 cos g + a2), and an obtuse one from x0 + R a1 cos g to x0 + R a2.
  f.x0 = (width - R * (a1 * std::cos(g) + a2)) / 2;
  return f;
}

// Any axis outside 0..2 is shown as X or as Z.
char axis_letter(int axis) { return static_cast<char>('X' + std::clamp(axis, 0, 2)); }

std::string map_kind_text(const Patt& patt) {
  const bool sharp = patt.pat_sharpen[1] == 'n';
  const bool origin = patt.pat_origin_removed[0] == 'y';
  if (sharp && origin) return " super-sharp origin-removed ";
  if (sharp) return " super-sharp ";
  if (origin) return " origin removed ";
  return " ";
}

std::string rms_line(const Patt& patt, int axis, float rms, float sigma_coordinate) {
  return " Rms =" + fmt_f(rms, 6, 2) + "  for" + map_kind_text(patt) + "Patterson layer  " + axis_letter(axis) +
         " =" + fmt_f(sigma_coordinate, 6, 3);
}

std::string peak_title(const Patt& patt, int axis, float coordinate) {
  return " Highest peaks in" + map_kind_text(patt) + "Patterson layer  " + axis_letter(axis) + " =" +
         fmt_f(coordinate, 6, 3);
}

std::string peak_row(const std::array<float, 3>& xyz, float height, float rms) {
  std::string row;
  // A coordinate just below 1 would show as 1.0000, outside the cell the
  // list keeps to; at four decimals it is the origin.
  for (float v : xyz) row += fmt_f(v >= 0.99995f ? 0.0f : v, 9, 4);
  // The last column is height over rms; an rms of zero or less is replaced by 0.000001 before the
  // division.
  return row + fmt_f(height, 9, 2) + fmt_f(height / std::max(rms, 0.000001f), 9, 3);
}

std::string plot_title(int axis, float coordinate, std::string_view label) {
  std::string_view text = trimmed(label);
  // The cut counts characters rather than bytes, so a multibyte UTF-8 label is not split inside a
  // character.
  text = text.substr(0, bytes_of_characters(text, 40));
  std::string shown = text.empty() ? std::string(" ") : std::string(text);
  return "Patterson section  " + std::string(1, axis_letter(axis)) + " =" + fmt_f(coordinate, 7, 4) + "  for " +
         shown;
}

std::string plot_info(const Patt& patt, int axis, int n1, int n2) {
  std::string info = "+X down, +Y across," + fmt_i(n1, 4) + " x" + fmt_i(n2, 4) +
                     " grid,  contour interval =" + fmt_f(patt.pat_contour_step, 5, 1);
  if (patt.pat_contour_units == 'S') info += " sigma";
  // Index 1 is the letter after the first '+' in "+X down" and index 10 is the letter after the
  // second '+' in "+Y across". X sections become "+Y down, +Z across" and Y sections "+Z down, +X
  // across", which matches the edge order of plane_axes.
  if (axis == 0) {
    info[1] = 'Y';
    info[10] = 'Z';
  } else if (axis == 1) {
    info[1] = 'Z';
    info[10] = 'X';
  }
  return info;
}

// Each phrase ends with ",++". The resize drops that ending from the last phrase, and every
// remaining '+' becomes a blank. For example, both settings give "super-sharpened,  origin
// removed", which is then capitalised.
std::string treatment_text(const Patt& patt) {
  std::string s;
  if (patt.pat_sharpen[1] == 'n') s += "super-sharpened,++";
  if (patt.pat_origin_removed[0] == 'y') s += "origin removed,++";
  if (s.empty()) return s;
  s.resize(s.size() - 3);
  std::replace(s.begin(), s.end(), '+', ' ');
  s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace tarvo
