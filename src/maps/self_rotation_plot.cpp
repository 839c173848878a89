/*
 * Builds the device-independent parts of the stereographic self-rotation plot: the frames that
 * place the projection in a window or on a page, the title, settings and legend texts, the list of
 * contour levels, and the contour pieces. For the page, texts use PostScript string escapes and
 * octal character codes. projection_contours scans the map's triangulated mesh for one level and
 * finds the two edge crossings in each triangle. It extends each crossing into the neighbouring
 * triangle and hands the caller a six-point B-spline through the four points. clip_to_circle lets
 * the caller cut the resulting segments at the rim. The functions share no state and read only
 * their arguments.
 */
#include "maps/self_rotation_plot.hpp"

#include <algorithm>
#include <cmath>

#include "core/fixed_text.hpp"
#include "core/format.hpp"

namespace tarvo {

namespace {

std::string without_leading_blanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  // A text of blanks only, or an empty one, gives an empty string.
  return first == std::string::npos ? std::string() : text.substr(first);
}

// A text made safe inside a PostScript string: a bracket or backslash of a
// space-group symbol would otherwise end the string or start an escape.
std::string page_text(std::string_view text) {
  // Each bracket and backslash gets a backslash in front: "P2(1)" becomes "P2\(1\)".
  std::string out;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

ProjectionFrame screen_frame(int width, int height, double R0) {
  ProjectionFrame f;
  f.w = width;
  f.h = height;
  f.xc = f.w / 2;
  f.yc = f.h / 2;
  // The circle takes at most 40% of the width and leaves 60 units above and below, with a 20-unit
  // floor: 800 x 600 gives min(320, max(20, 240)) = 240.
  f.rad = std::min(0.4 * f.w, std::max(20.0, f.h / 2 - 60));
  // s maps the mesh radius R0 onto the circle radius.
  f.s = f.rad / R0;
  return f;
}

ProjectionFrame page_frame(double R0) {
  ProjectionFrame f;
  f.page = true;
  // A fixed page area, with the centre set 11 points right of the middle: rad = min(236, max(20,
  // 320)) = 236.
  f.w = 590;
  f.h = 760;
  f.xc = f.w / 2 + 11;
  f.yc = f.h / 2;
  f.rad = std::min(0.4 * f.w, std::max(20.0, f.h / 2 - 60));
  f.s = f.rad / R0;
  return f;
}

std::string self_rotation_title(float kappa, std::string_view group, bool page) {
  const long k = std::lround(kappa);
  // Kappa is rounded first, so 179.6 prints as 180. The field is three wide from 100 upwards and
  // two wide otherwise.
  const std::string value = fmt_i(k, k >= 100 ? 3 : 2);
  const std::string rest = " section of self-rotation function. Space group ";
  if (!page) return " Kappa=" + value + rest + std::string(trimmed(group));
  // The page form drops the leading blank and adds the octal escape for the degree sign.
  return "Kappa=" + value + "\\260" + rest + page_text(trimmed(group));
}

std::string self_rotation_settings(const Patt& p, bool page) {
  // Each '$' stands for a blank that must survive the compaction below; the page form puts octal
  // escapes for the signs at their places.
  std::string line = (page ? "$E\\262>" : "$E^2>") + fmt_f(p.srf_e2_min, 4, 1) + "$$G>" + fmt_f(p.srf_g_min, 4, 2) +
                     "$$R=" + fmt_f(p.srf_sphere_radius, 6, 1) + (page ? "\\305$$" : "$$") +
                     fmt_f(p.srf_d_max, 7, 1) + ">d>" + fmt_f(p.srf_d_min, 4, 1) + (page ? "\\305$$GI=" : "$$GI=") +
                     fmt_f(p.srf_grid_step, 4, 1) + (page ? "\\260$$Contours$" : "$$Contours$") +
                     fmt_i(std::lround(p.srf_contour_first), 4) + "/" + fmt_i(std::lround(p.srf_contour_step), 4);
  std::string compact;
  // All blanks, including the padding of the numeric fields, are dropped, and each '$' becomes one
  // blank. The items are therefore always separated by exactly two blanks, whatever the field
  // widths.
  for (char c : line) {
    if (c == ' ') continue;
    compact += c == '$' ? ' ' : c;
  }
  return compact;
}

namespace {

struct LegendAxes {
  const char* centre;
  const char* first;
  const char* first_phi;
  const char* second;
  const char* second_phi;  // nullptr: -beta
};

LegendAxes legend_axes(int laue_code) {
  // Laue codes 1, 2 and 6 to 12 have their own axes; every other code shares the last set.
  if (laue_code == 1) return {"c", "b*", "0", "b*^c", "-90"};
  if (laue_code == 2) return {"b", "a", "0", "c", nullptr};
  if (laue_code >= 6 && laue_code <= 12) return {"c", "a", "-90", "b", "30"};
  return {"c", "a", "-90", "b", "0"};
}

// A beta of 105.3 gives "-105.3".
std::string minus_beta(float beta) { return without_leading_blanks(fmt_f(-beta, 8, 1)); }

}  // namespace

std::string self_rotation_legend(int laue_code, float beta) {
  const LegendAxes a = legend_axes(laue_code);
  const std::string second_phi = a.second_phi != nullptr ? a.second_phi : minus_beta(beta);
  return std::string(" ") + a.centre + " (omega=0), " + a.first + " (omega=90, phi=" + a.first_phi + ") and " +
         a.second + " (omega=90, phi=" + second_phi + ")";
}

std::vector<std::string> self_rotation_page_legend(int laue_code, float beta) {
  if (laue_code == 1) {
    // In each set, the first record leaves gaps where the three bold axis names are placed by
    // their own records at separate x positions. \055 is the octal escape of a minus sign.
    return {"(    (omega=0\\260),      (omega=90\\260, phi=0\\260)  and           (omega=90\\260, phi=\\05590\\260)) "
            "18 304 55 P",
            "(c) 18 38 55 B", "(b*) 18 155 55 B", "(b*^c) 18 380 55 B"};
  }
  if (laue_code == 2) {
    return {"(    (omega=0\\260),     (omega=90\\260, phi=0\\260)  and     (omega=90\\260, phi=" + minus_beta(beta) +
                "\\260)) 18 306 55 P",
            "(b) 18 47 55 B", "(a) 18 161 55 B", "(c) 18 372 55 B"};
  }
  if (laue_code >= 6 && laue_code <= 12) {
    return {"(    (omega=0\\260),     (omega=90\\260, phi=\\05590\\260)  and     (omega=90\\260, phi=30\\260)) 18 "
            "306 55 P",
            "(c) 18 56 55 B", "(a) 18 169 55 B", "(b) 18 400 55 B"};
  }
  return {"(    (omega=0\\260),     (omega=90\\260, phi=\\05590\\260)  and     (omega=90\\260, phi=0\\260)) 18 306 "
          "55 P",
          "(c) 18 59 55 B", "(a) 18 172 55 B", "(b) 18 403 55 B"};
}

std::vector<double> self_rotation_levels(double first, double step, double low, double high) {
  std::vector<double> levels;
  // No levels are produced for an increment that is not positive or for non-finite inputs.
  if (!(step > 0) || !std::isfinite(first) || !std::isfinite(low) || !std::isfinite(high)) return levels;
  // A level crosses an edge only strictly between the values at its ends, so
  // levels at or below the lowest value can be skipped without changing the
  // picture; each level is computed from its number, never by adding up.
  double k0 = 0;
  // Starts at the first level above low: first 300, step 100 and low 520 give k0 = floor(220/100)
  // + 1 = 3, so the first level is 600. If first is already above low, k0 is 0.
  if (first <= low) k0 = std::floor((low - first) / step) + 1;
  for (double k = k0; levels.size() < static_cast<std::size_t>(kMaxSelfRotationLevels); k += 1) {
    const double level = first + k * step;
    // The negated tests also stop on NaN. Levels at or above high, or at or above 999.9, can cross
    // no edge.
    if (!(level < 999.9) || !(level < high)) break;
    levels.push_back(level);
  }
  return levels;
}

namespace {

// Reads values and inside marks by mesh position. A negative mark excludes the point, and a
// triangle is traced only if at least one of its vertices is marked 1.
class MeshView {
 public:
  explicit MeshView(const SelfRotationMap& map) : map_(map) {}
  bool holds(int r, int x) const { return map_.mesh.holds(r, x); }
  double value(int r, int x) const { return map_.value[map_.mesh.pos(r, x)]; }
  int inside(int r, int x) const { return map_.inside[map_.mesh.pos(r, x)]; }

 private:
  const SelfRotationMap& map_;
};

struct Vertex {
  int r, x;
  double f;
};

std::array<double, 2> crossing(const Vertex& u, const Vertex& v, double level) {
  // Linear interpolation along the edge. The result is in (column, row) order: u.f = 100, v.f =
  // 300 and level 250 give t = 0.75.
  const double t = (level - u.f) / (v.f - u.f);
  return {u.x + (v.x - u.x) * t, u.r + (v.r - u.r) * t};
}

// The crossing of the neighbouring triangle across edge (u, v), whose third
// vertex is (rm, xm): on (u, m) when the level lies strictly between u and m,
// else on (v, m). A neighbour beyond the mesh leaves the crossing itself.
std::array<double, 2> continuation(const MeshView& mv, const Vertex& u, const Vertex& v, int rm, int xm, double level) {
  if (!mv.holds(rm, xm)) return crossing(u, v, level);
  const Vertex m{rm, xm, mv.value(rm, xm)};
  if ((level - u.f) * (level - m.f) < 0) return crossing(u, m, level);
  return crossing(v, m, level);
}

// The test is strict, so a vertex exactly at the level counts as no crossing.
bool crossed(const Vertex& u, const Vertex& v, double level) { return (level - u.f) * (level - v.f) < 0; }

// The uniform cubic B-spline through four control points at t = 0, 0.2 ... 1.
ProjectionPiece spline(const std::array<double, 2>& p1, const std::array<double, 2>& p2, const std::array<double, 2>& p3,
                    const std::array<double, 2>& p4) {
  ProjectionPiece out{};
  // The weights sum to one. At t = 0 the point is (p1 + 4p2 + p3) / 6 and at t = 1 it is (p2 + 4p3
  // + p4) / 6, so the curve runs near p2 to near p3, bent towards the neighbouring crossings.
  for (int i = 0; i < 6; ++i) {
    const double t = 0.2 * i, t2 = t * t, t3 = t2 * t;
    const double w1 = (1 - t) * (1 - t) * (1 - t) / 6, w2 = (3 * t3 - 6 * t2 + 4) / 6,
                 w3 = (-3 * t3 + 3 * t2 + 3 * t + 1) / 6, w4 = t3 / 6;
    for (int c = 0; c < 2; ++c) out[i][c] = w1 * p1[c] + w2 * p2[c] + w3 * p3[c] + w4 * p4[c];
  }
  return out;
}

}  // namespace

void projection_contours(const SelfRotationMap& map, double level,
                         const std::function<void(const ProjectionPiece&)>& piece) {
  const ProjectionMesh& mesh = map.mesh;
  const MeshView mv(map);
  // Points of a row lie two columns apart, and adjacent rows are shifted by one column. With the
  // sqrt(3) row scale in ProjectionFrame::point, the triangles (r, x), (r, x+2), (r±1, x+1) are
  // equilateral.
  for (int r = -(mesh.m + 2); r <= mesh.m + 2; ++r) {
    for (int x = -(mesh.n + 3); x <= mesh.n + 1; ++x) {
      if (mv.inside(r, x) < 0) continue;
      const Vertex p{r, x, mv.value(r, x)};
      const Vertex p2{r, x + 2, mv.value(r, x + 2)};
      for (int side = -1; side <= 1; side += 2) {  // upper triangle, then lower
        const int rq = r + side;
        const Vertex q{rq, x + 1, mv.value(rq, x + 1)};
        if (mv.inside(r, x) != 1 && mv.inside(r, x + 2) != 1 && mv.inside(rq, x + 1) != 1) continue;
        // The edges with the neighbours across them: (p, p2), (p, q), (q, p2).
        struct Edge {
          const Vertex* u;
          const Vertex* v;
          int rm, xm;
        };
        // Across (p, p2) the neighbour's third vertex lies in the opposite row at x+1. Across (p,
        // q) it lies at (rq, x-1), and across (q, p2) at (rq, x+3).
        const Edge edges[3] = {{&p, &p2, r - side, x + 1}, {&p, &q, rq, x - 1}, {&q, &p2, rq, x + 3}};
        std::array<double, 2> cross[2], next[2];
        int found = 0;
        for (const Edge& e : edges) {
          // A triangle can have at most two strictly crossed edges; found == 2 skips the rest.
          if (found == 2 || !crossed(*e.u, *e.v, level)) continue;
          cross[found] = crossing(*e.u, *e.v, level);
          next[found] = continuation(mv, *e.u, *e.v, e.rm, e.xm, level);
          ++found;
        }
        if (found < 2) continue;
        // The first crossing is P3 (continued to P4), the second P2 (to P1).
        piece(spline(next[1], cross[1], cross[0], next[0]));
      }
    }
  }
}

bool clip_to_circle(std::array<double, 2>& a, std::array<double, 2>& b, double xc, double yc, double rad) {
  const double da = std::hypot(a[0] - xc, a[1] - yc), db = std::hypot(b[0] - xc, b[1] - yc);
  // Only the outer end is moved, by the ratio of the two distances: da = 90, db = 110 and rad =
  // 100 give t = 0.5, so b moves halfway towards a. Two inner ends are left unchanged.
  if (da >= rad && db >= rad) return false;
  if (db > rad) {
    const double t = (rad - da) / (db - da);
    b = {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t};
  } else if (da > rad) {
    const double t = (rad - db) / (da - db);
    a = {b[0] + (a[0] - b[0]) * t, b[1] + (a[1] - b[1]) * t};
  }
  return true;
}

}  // namespace tarvo
