// Main-menu R: reciprocal-space layers of the current dataset, on screen with
// the cursor keys stepping through layers and axes, or as a PostScript page.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "console/plot.hpp"
#include "console/plot_pen.hpp"
#include "console/postscript.hpp"
#include "console/status_panel.hpp"
#include "core/fixed_text.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/space_groups.hpp"
#include "maps/layer_plot.hpp"
#include "maps/maps_menu.hpp"
#include "core/utf8.hpp"

namespace tarvo {

namespace {

// Axis code of a layer letter: 1 X, 2 Y, 3 Z.
int axis_of(char letter) { return letter - 'X' + 1; }

const char* equivalents_word(char keq) {
  if (keq == 'A') return "all";
  if (keq == 'F') return "Friedel";
  return "no";
}

void show_menu(Session& s) {
  disply(s);
  const std::string lf(1, s.disp.lf), cr(1, s.disp.cr);
  std::string text;
  text += lf + " [X] Plot layers perpendicular to X" + "        [P] Write Postscript file" + cr;
  text += lf + " [Y] Plot layers perpendicular to Y" + "        [S] SHOW " + equivalents_word(s.run.KEQ) +
          " equivalents" + cr;
  text += lf + " [Z] Plot layers perpendicular to Z" + "        [A] Display AREA: " +
          (s.run.KAZ == 'Z' ? "zoom" : "normal") + cr;
  text += lf + " [C] Set resolution of CIRCLES" + "             [I] Set INITIAL layer number" + cr;
  text += lf + " [E] EXIT to main menu          " + "           [Q] QUIT program" + cr;
  text += lf + " The S and A keys toggle possible options" + cr + lf;
  putraw(s, text);
}

// The two circle resolutions; asked until two numbers are typed.
void ask_circles(Session& s) {
  for (;;) {
    const auto& d = s.laue.circle_resolutions;
    putraw(s, s.disp.colour_text + s.disp.lf + " Current circle resolutions are" + fmt_f(d[0], 6, 2) + " and" +
                  fmt_f(d[1], 6, 2) + " Angstroms");
    putraw(s, s.disp.colour_prompt + s.disp.cr + s.disp.lf + s.disp.lf + " Enter two new values: ");
    std::string answer;
    if (getstr(s, 80, answer) <= 0) continue;
    double v[2];
    if (read_reals(answer, v, 2) != 2) continue;
    // Below 0.1 Angstrom a circle would lie far outside any layer drawn.
    for (int i = 0; i < 2; ++i) s.laue.circle_resolutions[i] = static_cast<float>(std::max(v[i], 0.1));
    return;
  }
}

// A layer number typed as an answer; empty gives 0 when the question has
// that default. Asked again until it is a whole number within +-kMaxLayer:
// no index reaches further, and the rows of a layer stay countable.
int ask_layer(Session& s, const std::string& question, bool has_default) {
  for (;;) {
    putraw(s, question);
    std::string answer;
    const int n = getstr(s, 80, answer);
    if (n == 0 && has_default) return 0;
    int layer;
    if (n <= 0 || !read_int(answer, layer)) continue;
    if (layer < -kMaxLayer || layer > kMaxLayer) {
      warn(s, "Layer number must lie between -" + std::to_string(kMaxLayer) + " and " + std::to_string(kMaxLayer));
      continue;
    }
    return layer;
  }
}

// The axis of the PostScript layer: Z unless the answer holds an x or a y
// (y wins over x).
int ask_axis(Session& s) {
  for (;;) {
    putraw(s, s.disp.colour_prompt + s.disp.cr + s.disp.lf + " Layer perpendicular to X, Y or Z [Z]: ");
    std::string answer;
    getstr(s, 80, answer);
    char letter = 'Z';
    if (answer.find_first_of("xX") != std::string::npos) letter = 'X';
    if (answer.find_first_of("yY") != std::string::npos) letter = 'Y';
    return axis_of(letter);
  }
}

// A report that returns to the main menu once Enter is typed.
void report_and_wait(Session& s, const char* line) {
  putraw(s, s.disp.colour_error + s.disp.lf + s.disp.lf + line);
  putraw(s, s.disp.colour_prompt + s.disp.cr + s.disp.lf + s.disp.lf + " Enter <CR> to continue" +
                s.disp.colour_prompt);
  std::string answer;
  getletter(s, answer);
}

// Selects and merges the current dataset; false (after the report) when the
// spots do not fit the store.
bool prepare_spots(Session& s, SpotList& list) {
  putraw(s, s.disp.colour_prompt + s.disp.cr + s.disp.lf + " Sorting reflection data ...");
  list = build_spot_list(s.store, s.symm.reflection_count, s.laue.dataset_current, crystal_frame(s), s.run.KEQ, s.console);
  if (list.no_working_space) badmem(s, -1);
  if (list.store_full) {
    report_and_wait(s, " ** Not enough memory to store data **");
    return false;
  }
  return true;
}

std::string layer_title(int axis, int layer) {
  const LayerLetters k = layer_letters(axis);
  return std::string("Layer ") + k.layer + " =" + fmt_i(layer, 4) + ",  +" + k.down + " down, +" + k.right +
         " to right";
}

// ---------------------------------------------------------------------------
// The window

int pixel(double v) { return std::isnan(v) ? 0 : static_cast<int>(std::clamp(std::trunc(v), -1.0e6, 1.0e6)); }

void draw_line(Session& s, const LayerLine& l) { wdraw(s, pixel(l.x1), pixel(l.y1), pixel(l.x2), pixel(l.y2)); }

// A filled disc of whole-pixel radius r as horizontal spans, by the midpoint
// circle rule; r = 1 gives a plus of five pixels.
void draw_disc(Session& s, int u, int v, int r) {
  int x = 0, y = r, e = 3 - 2 * r;
  auto span = [&](int row, int half) { wdraw(s, u - half, row, u + half, row); };
  if (r == 1) {
    span(v - y, x);
    span(v + y, x);
  }
  for (;;) {
    span(v + x, y);
    if (e > 0) {
      e += 4 * (x - y) + 10;
      --y;
    } else {
      e += 4 * x + 6;
    }
    ++x;
    if (y < x) break;
    span(v - x, y);
    span(v - y, x);
    span(v + y, x);
  }
}

// The drawing steps of a layer: the grid of rows and columns, the two
// resolution circles, then the spots one by one (the window shows each as it
// comes and may ask for the layer again), with the titles around them.
class LayerPen : public PlotPen {
 public:
  virtual void opening() = 0;
  virtual void grid_start() = 0;
  virtual void grid_line(const LayerLine& l) = 0;
  virtual void circle_start(int c) = 0;
  virtual void circle_line(int c, const LayerLine& l) = 0;
  virtual void spot(const LayerSpot& spot) = 0;
  virtual void closing() = 0;
};

Drawn draw_layer_plot(const LayerDrawing& d, LayerPen& pen) {
  pen.opening();
  for (const auto* lines : {&d.rows, &d.columns}) {
    pen.grid_start();
    for (const LayerLine& l : *lines) pen.grid_line(l);
  }
  for (int c = 0; c < 2; ++c) {
    if (!d.circle_drawn[c]) continue;
    pen.circle_start(c);
    for (const LayerLine& l : d.circles[c]) pen.circle_line(c, l);
  }
  for (const LayerSpot& spot : d.spots) {
    if (const Drawn status = pen.flush(); status != Drawn::complete) return status;
    pen.spot(spot);
  }
  pen.closing();
  return Drawn::complete;
}

// Window statuses: below -98 the window was closed; -98 to -1 it wants
// drawing again (resized or uncovered).
bool closed_status(int status) { return status < -98; }
bool redraw_status(int status) { return status <= -1 && status >= -98; }

// The window: a colour is set only when it changes.
class LayerScreen final : public LayerPen {
 public:
  LayerScreen(Session& s, int axis, int layer, int& w, int& h) : s_(s), axis_(axis), layer_(layer), w_(w), h_(h) {}
  Drawn flush() override {
    const int status = wflush(s_, w_, h_);
    if (closed_status(status)) return Drawn::closed;
    return status != 0 ? Drawn::again : Drawn::complete;
  }
  void opening() override { wclear(s_, 0); }
  void grid_start() override {}
  void grid_line(const LayerLine& l) override {
    use(l.through_origin ? 2 : 1);
    draw_line(s_, l);
  }
  void circle_start(int) override {}
  void circle_line(int c, const LayerLine& l) override {
    use(c == 0 ? 3 : 8);
    draw_line(s_, l);
  }
  void spot(const LayerSpot& spot) override {
    use(spot.colour);
    draw_disc(s_, pixel(spot.u), pixel(spot.v), pixel(std::max(spot.radius, 1.01)));
  }
  void closing() override {
    wcolor(s_, 3);
    wtext(s_, 1, layer_title(axis_, layer_));
    const Cell& cell = s_.laue.cell_current;
    const int current = std::clamp(s_.laue.dataset_current, 0, kMaxDatasets);
    std::string dataset = "Dataset: " + std::string(s_.laue.dataset_labels[current].view());
    dataset = std::string(trimmed(dataset.substr(0, bytes_of_characters(dataset, 39))));
    wtext(s_, 2, dataset);
    wtext(s_, -1, "Cell:" + fmt_f(cell[0], 8, 3) + fmt_f(cell[1], 8, 3) + fmt_f(cell[2], 8, 3));
    wtext(s_, -2, "     " + fmt_f(cell[3], 8, 2) + fmt_f(cell[4], 8, 2) + fmt_f(cell[5], 8, 2));
    wtext(s_, 999, "Cursor keys change layers or axes");
  }

 private:
  void use(int c) {
    if (c != colour_) wcolor(s_, c);
    colour_ = c;
  }
  Session& s_;
  int axis_, layer_;
  int& w_;
  int& h_;
  int colour_ = -1;
};

// Draws one layer; false when the window asked for a new drawing on the
// way (or was closed: then `closed`).
bool draw_screen(Session& s, const SpotList& list, int axis, int layer, int& w, int& h, bool& closed) {
  const LayerDrawing d = draw_layer(crystal_frame(s), list,
                                    {axis, layer, double(w), double(h), true, s.run.KEQ, s.run.KAZ,
                                     s.laue.circle_resolutions});
  LayerScreen pen(s, axis, layer, w, h);
  const Drawn status = draw_layer_plot(d, pen);
  closed = status == Drawn::closed;
  return status == Drawn::complete;
}

// Draws layers until the window is closed or a key other than the arrows is
// typed: Up and Down step the layer, Left and Right turn the axes.
void show_layers(Session& s, const SpotList& list, int axis, int layer, int w, int h) {
  for (;;) {
    bool closed = false;
    if (!draw_screen(s, list, axis, layer, w, h, closed)) {
      if (closed) break;
      continue;
    }
    int status = wflush(s, w, h);
    if (closed_status(status)) break;
    if (status != 0) continue;
    int key;
    do {
      key = wchar(s, w, h);
    } while (key == 0);
    if (key == kKeyUp) {
      layer = std::min(layer + 1, kMaxLayer);
    } else if (key == kKeyDown) {
      layer = std::max(layer - 1, -kMaxLayer);
    } else if (key == kKeyLeft) {
      axis = (axis + 1) % 3 + 1;
    } else if (key == kKeyRight) {
      axis = axis % 3 + 1;
    } else if (!redraw_status(key)) {
      break;
    }
  }
  winfin(s);
}

// ---------------------------------------------------------------------------
// The PostScript page

// Window point (u, v) on the page: (u + 70, 650 - v).
std::string page_line(const LayerLine& l) { return eps_line(l.x1 + 70, 650 - l.y1, l.x2 + 70, 650 - l.y2); }

// The page: the titles above the plot, a width with each colour.
class LayerPage final : public LayerPen {
 public:
  LayerPage(const Session& s, std::ostream& out, int axis, int layer) : s_(s), out_(out), axis_(axis), layer_(layer) {}
  void opening() override {
    const auto& d = s_.laue.circle_resolutions;
    out_ << "() 50 750 T\n";
    out_ << "(Space group: " << eps_literal(spgnam(s_.spag.space_group_entry)) << "  Circle resolutions"
         << fmt_f(d[0], 6, 2) << " and" << fmt_f(d[1], 6, 2) << "A) 50 725 T\n";
    out_ << "(Cell:";
    for (float v : s_.laue.cell_current) out_ << fmt_f(v, 8, 3);
    out_ << ") 50 700 T\n";
    out_ << "(" << layer_title(axis_, layer_).insert(6, "  ") << ") 50 675 T\n";
  }
  void grid_start() override { out_ << "C3 0.5 W\n"; }
  void grid_line(const LayerLine& l) override {
    if (l.through_origin) out_ << "C2 1 W\n" << page_line(l) << "\nC3 0.5 W\n";
    else out_ << page_line(l) << '\n';
  }
  void circle_start(int c) override { out_ << (c == 0 ? "C3 1 W\n" : "C4 1 W\n"); }
  void circle_line(int, const LayerLine& l) override { out_ << page_line(l) << '\n'; }
  void spot(const LayerSpot& spot) override {
    out_ << eps_disc(spot.colour - 1, spot.u + 70, 650 - spot.v, spot.radius) << '\n';
  }
  void closing() override { end_eps(out_); }

 private:
  const Session& s_;
  std::ostream& out_;
  int axis_, layer_;
};

// [P]: false when the spots did not fit the store, and the plot goes back
// to the main menu.
bool write_postscript(Session& s) {
  OutputFile file;
  if (!outpst(s, file, EpsKind::layer)) return true;
  const int axis = ask_axis(s);
  const int layer = ask_layer(s, s.disp.colour_prompt + s.disp.lf + " Enter layer number [0]: ", true);
  SpotList list;
  if (!prepare_spots(s, list)) {
    // A page without its drawing is no plot: nothing is left behind.
    file.abandon();
    return false;
  }
  LayerPage pen(s, file.stream(), axis, layer);
  draw_layer_plot(draw_layer(crystal_frame(s), list,
                             {axis, layer, 500, 600, false, s.run.KEQ, s.run.KAZ, s.laue.circle_resolutions}),
                  pen);
  if (!file.close()) say_not_written(s, file);
  return true;
}

}  // namespace

void recisp(Session& s) {
  int layer = 0;
  for (;;) {
    show_menu(s);
    char c;
    for (;;) {
      c = getopt(s, 'E');
      if (std::string_view("EXYZPSACI").find(c) != std::string_view::npos) break;
      warn(s, "Unknown option");
    }
    switch (c) {
      case 'E':
        return;
      case 'S':
        s.run.KEQ = s.run.KEQ == 'N' ? 'A' : s.run.KEQ == 'A' ? 'F' : 'N';
        continue;
      case 'A':
        s.run.KAZ = s.run.KAZ == 'N' ? 'Z' : 'N';
        continue;
      case 'C':
        ask_circles(s);
        continue;
      case 'I':
        layer = ask_layer(s, s.disp.colour_prompt + s.disp.cr + s.disp.lf + " Enter initial layer number: ", false);
        continue;
      case 'P':
        if (!write_postscript(s)) return;
        layer = 0;
        continue;
      default:
        break;
    }
    // X, Y or Z: the screen plot.
    const int axis = axis_of(c);
    SpotList list;
    if (!prepare_spots(s, list)) return;
    int w = 0, h = 0;
    if (winit(s, PlotKind::layers, w, h) != 0) {
      report_and_wait(s, " ** Graphics initialization error **");
      return;
    }
    show_layers(s, list, axis, layer, w, h);
    layer = 0;
  }
}

}  // namespace tarvo
