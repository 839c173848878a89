// The stereographic projection of the self-rotation function on the screen
// and on the PostScript page: title, settings, circle, lines of constant phi
// and omega with their labels, the legend of the axes, and the contours.
#include "maps/self_rotation_plot_menu.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "console/plot.hpp"
#include "console/plot_pen.hpp"
#include "console/postscript.hpp"
#include "core/format.hpp"
#include "core/space_groups.hpp"
#include "maps/self_rotation_plot.hpp"

namespace tarvo {

namespace {

constexpr double kDegree = 0.01745329;
// One degree of turn for the chords of a circle.
constexpr double kChordCos = 0.9998477, kChordSin = 0.017452404;

// Lowest and highest value of the mesh points, the ones outside the circle
// included: contour triangles reach beyond it.
std::array<double, 2> mesh_range(const SelfRotationMap& map) {
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (std::int64_t p = 0; p < map.mesh.positions(); ++p) {
    if (map.inside[p] < 0) continue;
    low = std::min(low, static_cast<double>(map.value[p]));
    high = std::max(high, static_cast<double>(map.value[p]));
  }
  return {low, high};
}

std::string group_name(const Session& s) { return std::string(trimmed(spgnam(s.spag.space_group_entry))); }

bool lines_on(const Patt& p) { return p.srf_draw_lines.view()[0] != 'n'; }

// The points of a circle of 360 one-degree chords about (xc, yc).
template <typename Chord>
void circle(double xc, double yc, double radius, Chord chord) {
  double x = radius, y = 0;
  for (int i = 0; i < 360; ++i) {
    const double nx = x * kChordCos - y * kChordSin, ny = x * kChordSin + y * kChordCos;
    chord(xc + x, yc + y, xc + nx, yc + ny);
    x = nx;
    y = ny;
  }
}

struct Label {
  const char* text;
  double x, y;
};

// The labels of the diameter at 10k degrees from the vertical.
std::vector<Label> screen_labels(int k, double xc, double yc, double dx, double dy) {
  switch (k) {
    case 0: return {{"Phi=90", xc, yc - 14 - dy}, {"-90", xc, yc + 14 + dy}};
    case 3:
      return {{"60", xc + 5 + dx, yc - 15 - dy}, {"-60", xc + 5 + dx, yc + 15 + dy},
              {"120", xc - 10 - dx, yc - 15 - dy}, {"-120", xc - 10 - dx, yc + 15 + dy}};
    case 6:
      return {{"30", xc + 15 + dx, yc - 5 - dy}, {"-30", xc + 15 + dx, yc + 5 + dy},
              {"150", xc - 20 - dx, yc - 5 - dy}, {"-150", xc - 20 - dx, yc + 5 + dy}};
    case 9: return {{"0", xc + 10 + dx, yc - 2}, {"180", xc - 20 - dx, yc - 2}};
    default: return {};
  }
}

std::vector<Label> page_labels(int k, double xc, double yc, double dx, double dy) {
  switch (k) {
    case 0: return {{"Phi=90\\260", xc - 3, yc + 17 + dy}, {"\\05590\\260", xc - 2, yc - 17 - dy}};
    case 3:
      return {{"60\\260", xc + 15 + dx, yc + 13 + dy}, {"\\05560\\260", xc + 14 + dx, yc - 12 - dy},
              {"120\\260", xc - 19 - dx, yc + 15 + dy}, {"\\055120\\260", xc - 21 - dx, yc - 15 - dy}};
    case 6:
      return {{"30\\260", xc + 19 + dx, yc + 6 + dy}, {"\\05530\\260", xc + 18 + dx, yc - 7 - dy},
              {"150\\260", xc - 25 - dx, yc + 5 + dy}, {"\\055150\\260", xc - 27 - dx, yc - 5 - dy}};
    case 9: return {{"0\\260", xc + 18 + dx, yc}, {"180\\260", xc - 25 - dx, yc}};
    default: return {};
  }
}

int px(double v) { return static_cast<int>(std::lround(v)); }

// The pieces of a contour piece that lie inside the circle, in frame
// coordinates.
template <typename Draw>
void draw_piece(const ProjectionFrame& f, const ProjectionPiece& piece, Draw draw) {
  std::array<std::array<double, 2>, 6> pt{};
  for (int i = 0; i < 6; ++i) pt[i] = f.point(piece[i][0], piece[i][1]);
  for (int i = 0; i < 5; ++i) {
    auto a = pt[i], b = pt[i + 1];
    if (clip_to_circle(a, b, f.xc, f.yc, f.rad)) draw(a, b);
  }
}

// The drawing steps of the projection: the titles and the legend, for each
// tenth of the half circle a diameter with its labels and a circle of
// constant omega, then (after the window has shown that much) the contours.
class SelfRotationPen : public PlotPen {
 public:
  // Titles and legend; returns where the projection lies.
  virtual ProjectionFrame opening() = 0;
  // The diameters at 10k degrees from the vertical, half-extents dx and dy.
  virtual void diameters(int k, double dx, double dy) = 0;
  virtual void circle_style(int k) = 0;
  virtual void contour_style() = 0;
  virtual void line(double x1, double y1, double x2, double y2) = 0;
  virtual void closing() = 0;
};

Drawn draw_self_rotation(const Patt& p, const SelfRotationMap& map, SelfRotationPen& pen) {
  const ProjectionFrame f = pen.opening();
  const auto line = [&pen](double x1, double y1, double x2, double y2) { pen.line(x1, y1, x2, y2); };
  for (int k = lines_on(p) ? 0 : 9; k <= 9; ++k) {
    const double theta = 10 * k * kDegree;
    pen.diameters(k, f.rad * std::sin(theta), f.rad * std::cos(theta));
    if (k > 0) {
      pen.circle_style(k);
      circle(f.xc, f.yc, f.rad * std::tan(5 * k * kDegree), line);
    }
  }
  if (const Drawn d = pen.flush(); d != Drawn::complete) return d;
  pen.contour_style();
  const auto [low, high] = mesh_range(map);
  for (double level : self_rotation_levels(p.srf_contour_first, p.srf_contour_step, low, high)) {
    projection_contours(map, level, [&](const ProjectionPiece& piece) {
      draw_piece(f, piece, [&](const std::array<double, 2>& a, const std::array<double, 2>& b) {
        pen.line(a[0], a[1], b[0], b[1]);
      });
    });
  }
  pen.closing();
  return Drawn::complete;
}

// A flush that asks for the drawing to start again (resized or uncovered).
bool wants_redraw(int status) { return status == kPlotResized || status == kPlotExposed; }

// The window; its titles and legend go to the listing as well, each time
// they are drawn.
class SelfRotationScreen final : public SelfRotationPen {
 public:
  SelfRotationScreen(Session& s, const SelfRotationMap& map, int& w, int& h) : s_(s), map_(map), w_(w), h_(h) {}
  Drawn flush() override {
    const int status = wflush(s_, w_, h_);
    if (wants_redraw(status)) return Drawn::again;
    return status < -98 ? Drawn::closed : Drawn::complete;
  }
  ProjectionFrame opening() override {
    const Patt& p = s_.patt;
    const ProjectionFrame f = screen_frame(w_, h_, map_.mesh.R0);
    wclear(s_, 0);
    const std::string title = self_rotation_title(p.srf_kappa, group_name(s_), false);
    const std::string settings = self_rotation_settings(p, false);
    wcolor(s_, 2);
    wtext(s_, 1, title);
    wtext(s_, 2, settings);
    s_.listing.line();
    s_.listing.line(" " + std::string(78, '-'));
    s_.listing.line();
    s_.listing.line();
    s_.listing.line(title);
    s_.listing.line(settings);
    const std::string legend = self_rotation_legend(map_.laue_code, s_.laue.cell_current[4]);
    wtext(s_, 998, kProjectionLine);
    wtext(s_, 999, legend);
    s_.listing.line();
    s_.listing.line(kProjectionLine);
    s_.listing.line(legend);
    // The rim two pixels wide.
    wcolor(s_, 11);
    for (double radius : {f.rad + 0.5, f.rad - 0.5}) {
      circle(f.xc, f.yc, radius, [this](double x1, double y1, double x2, double y2) { line(x1, y1, x2, y2); });
    }
    xc_ = f.xc;
    yc_ = f.yc;
    return f;
  }
  void diameters(int k, double dx, double dy) override {
    wcolor(s_, k % 3 == 0 ? 6 : 1);
    line(xc_ + dx, yc_ + dy, xc_ - dx, yc_ - dy);
    line(xc_ + dx, yc_ - dy, xc_ - dx, yc_ + dy);
    wcolor(s_, 5);
    for (const Label& l : screen_labels(k, xc_, yc_, dx, dy)) wtexy(s_, px(l.x), px(l.y), l.text);
  }
  void circle_style(int k) override { wcolor(s_, k == 9 ? 3 : k % 3 == 0 ? 6 : 1); }
  void contour_style() override { wcolor(s_, 2); }
  void line(double x1, double y1, double x2, double y2) override { wdraw(s_, px(x1), px(y1), px(x2), px(y2)); }
  void closing() override {}

 private:
  Session& s_;
  const SelfRotationMap& map_;
  int& w_;
  int& h_;
  double xc_ = 0, yc_ = 0;
};

Drawn draw_screen(Session& s, const SelfRotationMap& map, int& w, int& h) {
  SelfRotationScreen pen(s, map, w, h);
  return draw_self_rotation(s.patt, map, pen);
}

// Shows the plot until a key (or the window's closing) ends it.
void show_screen(Session& s, const SelfRotationMap& map, int& w, int& h) {
  bool draw = true;
  for (;;) {
    if (draw) {
      const Drawn d = draw_screen(s, map, w, h);
      if (d == Drawn::closed) return;
      if (d == Drawn::again) {
        // wflush has reported the new size; draw again at once.
        continue;
      }
      draw = false;
    }
    const int key = wchar(s, w, h);
    if (key == 0) continue;
    if (wants_redraw(key)) {
      draw = true;
      continue;
    }
    return;
  }
}

std::string line_record(double x1, double y1, double x2, double y2) {
  return fmt_f(x1, 8, 3) + fmt_f(y1, 8, 3) + fmt_f(x2, 8, 3) + fmt_f(y2, 8, 3) + " L";
}

// The page: the major diameters get ticks outside the circle, and the
// diameters are drawn only when the lines are on.
class SelfRotationPage final : public SelfRotationPen {
 public:
  SelfRotationPage(std::ostream& out, const Session& s, const SelfRotationMap& map) : out_(out), s_(s), map_(map) {}
  ProjectionFrame opening() override {
    const Patt& p = s_.patt;
    out_ << " (" << self_rotation_title(p.srf_kappa, group_name(s_), true) << ") 18 306 705 P\n";
    out_ << " (" << self_rotation_settings(p, true).substr(1) << ") 18 306 680 P\n";
    out_ << "(Stereographic projection. Omega=0\\260 at center, 90\\260 at circumference) 18 306 80 P\n";
    for (const std::string& record : self_rotation_page_legend(map_.laue_code, s_.laue.cell_current[4])) {
      out_ << record << '\n';
    }
    const ProjectionFrame f = page_frame(map_.mesh.R0);
    xc_ = f.xc;
    yc_ = f.yc;
    return f;
  }
  void diameters(int k, double dx, double dy) override {
    const bool major = k % 3 == 0;
    out_ << width(k) << '\n';
    if (lines_on(s_.patt)) {
      line(xc_ + dx, yc_ + dy, xc_ - dx, yc_ - dy);
      line(xc_ + dx, yc_ - dy, xc_ - dx, yc_ + dy);
    }
    if (!major) return;
    out_ << "1.5 W C0\n";
    for (const auto& [sx, sy] : std::array<std::array<double, 2>, 4>{{{1, 1}, {-1, -1}, {1, -1}, {-1, 1}}}) {
      line(xc_ + sx * dx, yc_ + sy * dy, xc_ + 1.03 * sx * dx, yc_ + 1.03 * sy * dy);
    }
    for (const Label& l : page_labels(k, xc_, yc_, dx, dy)) {
      out_ << '(' << l.text << ") 15" << fmt_f(l.x, 7, 2) << fmt_f(l.y, 7, 2) << " P\n";
    }
  }
  // After a major diameter's ticks the width is set again; the outermost
  // circle is the widest.
  void circle_style(int k) override {
    if (k % 3 == 0) out_ << (k == 9 ? "2.5 W C0" : width(k)) << '\n';
  }
  void contour_style() override { out_ << "1.5 W C0\n"; }
  void line(double x1, double y1, double x2, double y2) override { out_ << line_record(x1, y1, x2, y2) << '\n'; }
  void closing() override { end_eps(out_); }

 private:
  static const char* width(int k) { return k % 3 == 0 ? "1.5 W C1" : "0.5 W C1"; }
  std::ostream& out_;
  const Session& s_;
  const SelfRotationMap& map_;
  double xc_ = 0, yc_ = 0;
};

}  // namespace

void write_self_rotation_page(std::ostream& out, const Session& s, const SelfRotationMap& map) {
  SelfRotationPage pen(out, s, map);
  draw_self_rotation(s.patt, map, pen);
}

bool plot_self_rotation(Session& s, const SelfRotationMap& map) {
  putraw(s, s.disp.colour_prompt + s.disp.lf + s.disp.lf + " <Enter> to continue");
  std::string answer;
  getstr(s, 80, answer);
  int w = 0, h = 0;
  if (winit(s, PlotKind::patterson, w, h) != 0) {
    putraw(s, s.disp.colour_error + s.disp.lf + s.disp.lf + " ** Graphics initialization error **" + s.disp.cr);
    return false;
  }
  show_screen(s, map, w, h);
  winfin(s);

  putraw(s, s.disp.colour_prompt + s.disp.lf + " Write Postscript file (Y or N)? [N]: ");
  answer.clear();
  getstr(s, 80, answer);
  if (answer.find_first_of("Yy") == std::string::npos) return true;
  OutputFile file;
  if (!outpst(s, file, EpsKind::self_rotation)) return true;
  putraw(s, s.disp.colour_prompt + s.disp.lf + " Title: ");
  std::string title;
  if (getstr(s, 80, title) > 0) file << "(" << eps_literal(title) << ") 25 306 740 P\n";
  write_self_rotation_page(file.stream(), s, map);
  if (!file.close()) say_not_written(s, file);
  return true;
}

}  // namespace tarvo
