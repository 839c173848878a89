// The Patterson menu (main-menu P): settings, sections on screen or as an EPS
// file, the rms line and peak list on the console and in the listing, and the
// contour plot.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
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
#include "maps/contours.hpp"
#include "maps/maps_menu.hpp"
#include "maps/patterson.hpp"
#include "maps/patterson_plot.hpp"

namespace tarvo {

namespace {

// What the contour plot draws with: the plot window or the EPS body.
class SectionPen : public PlotPen {
 public:
  // Before the pair of grid lines k = 1..9.
  virtual void grid_style(int k) = 0;
  virtual void level_style(int colour) = 0;
  virtual void frame_style() = 0;
  virtual void line(SectionFrame::Point a, SectionFrame::Point b) = 0;
};

// What a flush or a wait reports to the drawing.
Drawn after_flush(int status) {
  if (status <= kPlotClosed) return Drawn::closed;
  return status != 0 ? Drawn::again : Drawn::complete;
}

// Pixels are cut to whole numbers toward zero; a point far off the window
// (a degenerate cell) is held to a range the window system accepts.
int pixel(double v) { return static_cast<int>(std::clamp(v, -30000.0, 30000.0)); }

class ScreenPen final : public SectionPen {
 public:
  ScreenPen(Session& s, int& w, int& h) : s_(s), w_(w), h_(h) {}
  Drawn flush() override { return after_flush(wflush(s_, w_, h_)); }
  void grid_style(int k) override { wcolor(s_, k == 5 ? 5 : 1); }
  void level_style(int colour) override { wcolor(s_, colour); }
  void frame_style() override { wcolor(s_, 8); }
  void line(SectionFrame::Point a, SectionFrame::Point b) override {
    wdraw(s_, pixel(a.x), pixel(a.y), pixel(b.x), pixel(b.y));
  }

 private:
  Session& s_;
  int& w_;
  int& h_;
};

// The page is 500 x 600 points of the plot, moved to (70, 650) and turned
// upwards.
SectionFrame::Point on_page(SectionFrame::Point p) { return {p.x + 70, 650 - p.y}; }
inline constexpr double kPageWidth = 500, kPageHeight = 600;

class PagePen final : public SectionPen {
 public:
  explicit PagePen(std::ostream& out) : out_(out) {}
  void grid_style(int k) override {
    if (k == 1 || k == 6) out_ << "0.5 W C1\n";
    if (k == 5) out_ << "1 W C6\n";
  }
  void level_style(int colour) override { out_ << "1 W C" << fmt_i(colour, 1) << '\n'; }
  void frame_style() override { out_ << "2 W C0\n"; }
  void line(SectionFrame::Point a, SectionFrame::Point b) override {
    const auto p = on_page(a), q = on_page(b);
    out_ << eps_line(p.x, p.y, q.x, q.y) << '\n';
  }

 private:
  std::ostream& out_;
};

// One finished section and what the plot needs to show it.
struct SectionPlot {
  int axis;
  float coordinate;
  SectionMap map;
  float rms;
};

// Grid lines, contour levels and frame; each stage ends with the pen's flush,
// whose report can stop the drawing.
Drawn draw_map(const Session& s, const SectionPlot& p, const SectionFrame& f, SectionPen& pen) {
  if (!(s.patt.pat_grid_lines == "off")) {
    for (int k = 1; k <= 9; ++k) {
      pen.grid_style(k);
      const double r = k * p.map.n1 / 10.0, c = k * p.map.n2 / 10.0;
      pen.line(f.at(r, 0), f.at(r, p.map.n2));
      pen.line(f.at(0, c), f.at(p.map.n1, c));
    }
    if (const Drawn d = pen.flush(); d != Drawn::complete) return d;
  }
  const ContourLevels levels = contour_levels(s.patt.pat_contour_step, s.patt.pat_contour_units, p.rms);
  if (levels.usable()) {
    std::vector<ContourPiece> pieces;
    for (int k = 1; k <= ContourLevels::kMaxLevels; ++k) {
      pen.level_style(ContourLevels::colour(k));
      const bool any = contour_level(p.map, levels.level(k), pieces);
      for (const ContourPiece& piece : pieces) {
        for (int t = 0; t < 4; ++t) pen.line(f.at(piece[t]), f.at(piece[t + 1]));
      }
      if (const Drawn d = pen.flush(); d != Drawn::complete) return d;
      if (!any) break;
    }
  }
  pen.frame_style();
  pen.line(f.top_left(), f.top_right());
  pen.line(f.top_right(), f.bottom_right());
  pen.line(f.bottom_right(), f.bottom_left());
  pen.line(f.bottom_left(), f.top_left());
  return Drawn::complete;
}

std::string dataset_label(const Session& s) {
  const int d = s.laue.dataset_current;
  return d >= 1 && d <= kMaxDatasets ? s.laue.dataset_labels[d].str() : std::string();
}

// The plot window until a key is pressed or the window is closed, redrawn
// whenever it is resized or uncovered.
void show_on_screen(Session& s, const SectionPlot& p, int w, int h) {
  ScreenPen pen(s, w, h);
  const std::string title = plot_title(p.axis, p.coordinate, dataset_label(s));
  const std::string info = plot_info(s.patt, p.axis, p.map.n1, p.map.n2);
  for (bool first = true;; first = false) {
    if (!first) wclear(s, 0);
    const SectionFrame f = section_frame(s.laue.cell_current, p.axis, p.map.n1, p.map.n2, w, h);
    wcolor(s, 2);
    wtext(s, 1, title);
    wtext(s, 999, info);
    const Drawn d = draw_map(s, p, f, pen);
    if (d == Drawn::closed) break;
    if (d == Drawn::again) continue;
    int key = 0;
    while ((key = wchar(s, w, h)) == 0) {
    }
    if (key > kPlotClosed && key < 0) continue;
    break;
  }
  winfin(s);
}

std::string page_point(SectionFrame::Point p) { return fmt_f(p.x, 7, 2) + fmt_f(p.y, 7, 2); }

void write_page(Session& s, std::ostream& out, const SectionPlot& p) {
  const int entry = s.spag.space_group_entry;
  const std::string symbol = entry >= 1 && entry <= kSpaceGroupEntries ? spgnam(entry) : std::string("?");
  out << '(' << eps_literal(plot_title(p.axis, p.coordinate, dataset_label(s))) << ") 50 750 T\n";
  out << "(Space group: " << fmt_a(symbol, 16) << ") 50 725 T\n";
  out << "(Cell:";
  for (float v : s.laue.cell_current) out << fmt_f(v, 8, 3);
  out << ") 50 700 T\n";
  out << '(' << plot_info(s.patt, p.axis, p.map.n1, p.map.n2) << ") 50 675 T\n";
  if (const std::string t = treatment_text(s.patt); !t.empty()) out << '(' << t << ") 50 650 T\n";

  const SectionFrame f = section_frame(s.laue.cell_current, p.axis, p.map.n1, p.map.n2, kPageWidth, kPageHeight);
  PagePen pen(out);
  draw_map(s, p, f, pen);

  const auto tl = on_page(f.top_left()), tr = on_page(f.top_right()), bl = on_page(f.bottom_left());
  auto label = [&out](const char* text, double x, double y, const char* op) {
    out << '(' << text << ") 20" << page_point({x, y}) << op << '\n';
  };
  label("0.0", tl.x - 18, tl.y + 15, " P");
  label("0.5", (tl.x + bl.x) / 2 - 18, (tl.y + bl.y) / 2, " P");
  label("1.0", bl.x - 18, bl.y, " P");
  label("0.5", (tl.x + tr.x) / 2, tl.y + 15, " P");
  label("1.0", tr.x, tl.y + 15, " P");
  static constexpr const char* kNames[3][2] = {{"b", "c"}, {"c", "a"}, {"a", "b"}};
  label(kNames[p.axis][0], 0.3 * tl.x + 0.7 * bl.x - 18, 0.3 * tl.y + 0.7 * bl.y, " B");
  label(kNames[p.axis][1], 0.3 * tl.x + 0.7 * tr.x, tl.y + (p.axis == 2 ? 15 : 17), " B");
  out << "1.0 10" << page_point({0.27 * tl.x + 0.73 * bl.x - 18, 0.27 * tl.y + 0.73 * bl.y})
      << page_point({0.1 * tl.x + 0.9 * bl.x - 18, 0.1 * tl.y + 0.9 * bl.y}) << " A\n";
  out << "1.0 10" << page_point({0.27 * tl.x + 0.73 * tr.x, tl.y + 15})
      << page_point({0.1 * tl.x + 0.9 * tr.x, tl.y + 15}) << " A\n";
  end_eps(out);
}

void console_line(Session& s, const std::string& text) { putraw(s, s.disp.lf + text + s.disp.cr); }

// The rms line and the peak list, on the console and in the listing.
void report_section(Session& s, const SectionPlot& p, float sigma_coordinate) {
  const std::string rms = rms_line(s.patt, p.axis, p.rms, sigma_coordinate);
  putraw(s, s.disp.colour_text);
  console_line(s, rms);
  s.listing.line(" ");
  s.listing.line(rms);

  const std::string title = peak_title(s.patt, p.axis, p.coordinate);
  console_line(s, title);
  s.listing.line(" ");
  s.listing.line(title);
  console_line(s, kPeakHeading);
  s.listing.line(" ");
  s.listing.line(kPeakHeading);
  s.listing.line(" ");
  for (const PattersonPeak& peak : section_peaks(p.map, p.axis, p.coordinate)) {
    const std::string row = peak_row(peak.xyz, peak.height, p.rms);
    console_line(s, row);
    s.listing.line(row);
  }
  s.listing.line();
  s.listing.line(" " + std::string(78, '-'));
  s.listing.line();
  flush_listing(s);
  wait_for_enter(s, " <CR> to continue");
}

void say_and_wait(Session& s, const std::string& message, const char* wait) {
  putraw(s, s.disp.lf + s.disp.colour_error + message);
  putraw(s, s.disp.colour_prompt + crlf(s) + s.disp.lf + wait);
  std::string answer;
  getstr(s, 80, answer);
}

// A number typed for a single-precision setting; false for a word or a
// number beyond the range of float.
bool read_setting(std::string_view answer, float& value) {
  double v;
  if (!read_real(answer, v) || !(std::abs(v) <= std::numeric_limits<float>::max())) return false;
  value = static_cast<float>(v);
  return true;
}

// A coordinate question: empty keeps the value, an unreadable answer asks again.
float ask_coordinate(Session& s, const std::string& question, float value) {
  for (;;) {
    std::string answer;
    const int n = ask(s, question + "[" + fmt_f(value, 8, 5) + "]: ", answer);
    if (n == 0) return value;
    float v;
    if (n > 0 && read_setting(answer, v)) return v;
  }
}

// The section of the current dataset. The lattice letter follows the space
// group, and a grid factor that had to be lowered is kept for good.
PattersonSection compute_section(Session& s, const SectionRequest& request) {
  const int entry = s.spag.space_group_entry;
  if (entry >= 1 && entry <= kSpaceGroupEntries) s.laue.lattice_current = lattice_letter(entry);
  PattersonSection sec = patterson_section(s.store, s.symm.reflection_count, s.laue.dataset_current, crystal_frame(s),
                                           s.disp.volume_current, s.patt, request, s.console);
  if (sec.factor_lowered) s.patt.pat_grid_factor = sec.grid_factor;
  return sec;
}

// One section: its coordinates, the map, the list and the plot. False when
// the Patterson menu is to return to the main menu.
bool run_section(Session& s, int axis, OutputFile* page) {
  const std::string a(1, axis_letter(axis));
  float& coordinate = s.patt.pat_section_coord[axis];
  coordinate = ask_coordinate(s, " Enter " + a + " coordinate ", coordinate);
  const float sigma_coordinate = ask_coordinate(s, " Enter " + a + " coordinate for sigma estimation ", 0.38f);

  const PattersonSection sec = compute_section(s, {axis, coordinate, sigma_coordinate});
  if (sec.factor_lowered) {
    putraw(s, s.disp.lf + s.disp.colour_error + " ** Resolution factor decreased to fit Fourier into memory **" +
                  s.disp.colour_prompt);
  }
  switch (sec.outcome) {
    case SectionOutcome::ok:
      break;
    case SectionOutcome::no_working_space:
      if (page != nullptr) page->abandon();
      badmem(s, -1);
      return false;
    case SectionOutcome::no_data:
      // The EPS file begun for this section would stay without a body.
      if (page != nullptr) page->abandon();
      say_and_wait(s, " ** No data for Patterson **", " Enter <CR> to abort");
      return false;
    case SectionOutcome::grid_too_coarse:
      if (page != nullptr) page->abandon();
      say_and_wait(s, " ** Too little memory for the Fourier grid - section not computed **",
                   " Enter <CR> to continue");
      return true;
  }

  const SectionPlot plot{axis, coordinate, sec.map, sec.rms};
  report_section(s, plot, sigma_coordinate);
  if (page != nullptr) {
    write_page(s, page->stream(), plot);
    if (!page->close()) {
      say_not_written(s, *page);
      wait_for_enter(s);
    }
    return true;
  }
  int w = 0, h = 0;
  if (winit(s, PlotKind::patterson, w, h) != 0) {
    say_and_wait(s, s.disp.lf + std::string(" ** Graphics initialization error **"), " Enter <CR> to abort");
    return false;
  }
  show_on_screen(s, plot, w, h);
  return true;
}

void ask_contours(Session& s) {
  for (;;) {
    std::string answer;
    const int n = ask(s, " Sigma units (S) or relative to origin at 999 (R) [S]: ", answer);
    if (n == 0) {
      s.patt.pat_contour_units = 'S';
      break;
    }
    if (answer.find_first_of("Rr") != std::string::npos) {
      s.patt.pat_contour_units = 'R';
      break;
    }
    if (answer.find_first_of("Ss") != std::string::npos) {
      s.patt.pat_contour_units = 'S';
      break;
    }
  }
  for (;;) {
    std::string answer;
    const int n = ask(s, " Enter contour interval [" + fmt_f(s.patt.pat_contour_step, 6, 2) + "]: ", answer);
    if (n == 0) return;
    float v;
    if (!read_setting(answer, v)) continue;
    // The levels are multiples of the interval: one of zero or less would
    // never climb above the map.
    if (!(v > 0)) {
      warn(s, "The contour interval must be positive");
      continue;
    }
    s.patt.pat_contour_step = v;
    return;
  }
}

void ask_resolution(Session& s) {
  for (;;) {
    const std::string limits = fmt_f(s.patt.pat_d_max, 8, 2) + fmt_f(s.patt.pat_d_min, 8, 2);
    std::string answer;
    const int n = ask(s, " Enter resolution limits in Angstroms [" + std::string(trimmed(limits)) + " ]: ", answer);
    if (n <= 0) return;
    double v[2];
    if (read_reals(answer, v, 2) != 2) continue;
    const float most = std::numeric_limits<float>::max();
    if (!(std::abs(v[0]) <= most && std::abs(v[1]) <= most)) continue;
    s.patt.pat_d_max = static_cast<float>(std::max(v[0], v[1]));
    s.patt.pat_d_min = static_cast<float>(std::min(v[0], v[1]));
    return;
  }
}

int ask_layer(Session& s) {
  for (;;) {
    std::string answer;
    ask(s, " Layer perpendicular to X, Y or Z [Z]: ", answer);
    if (answer.find_first_of("Yy") != std::string::npos) return 1;
    if (answer.find_first_of("Xx") != std::string::npos) return 0;
    return 2;
  }
}

void draw_menu(Session& s) {
  disply(s);
  const Patt& p = s.patt;
  const std::string left[6] = {" [X] Do section perpendicular to X",
                               " [Y] Do section perpendicular to Y",
                               " [Z] Do section perpendicular to Z",
                               " [S] Super-sharpening (now " + std::string(p.pat_sharpen.view()),
                               " [C] Set CONTOUR interval",
                               " [Q] QUIT program"};
  const std::string right[6] = {"[P] Write Postscript file",
                                "[R] Set resolution limits",
                                "[G] Draw GRID lines (now " + p.pat_grid_lines.str() + ")",
                                "[O] Origin removed (now " + std::string(p.pat_origin_removed.view()),
                                "[E] EXIT to main menu",
                                ""};
  std::string text = s.disp.colour_prompt;
  for (int i = 0; i < 6; ++i) {
    std::string line = fmt_a(left[i], 42) + right[i];
    line.resize(static_cast<std::size_t>(lens(line)));
    text += s.disp.lf + line + s.disp.cr;
  }
  putraw(s, text);
}

// An EPS file begun for a section that never gets its body is dropped, also
// when the run ends on the way (Ctrl-B in an answer): a file of a header
// alone would pass for a plot.
struct UnfinishedPage {
  explicit UnfinishedPage(OutputFile& f) : file(f) {}
  OutputFile& file;
  UnfinishedPage(const UnfinishedPage&) = delete;
  UnfinishedPage& operator=(const UnfinishedPage&) = delete;
  ~UnfinishedPage() {
    if (file.is_open()) file.abandon();
  }
};

bool known_option(char c) { return std::string_view("XYZPRGSOCE").find(c) != std::string_view::npos; }

}  // namespace

void harker(Session& s) {
  const int entry = s.spag.space_group_entry;
  // The operators of the group: a refused symbol can leave only the identity.
  if (entry >= 1 && entry <= kSpaceGroupEntries) expsym(s);
  apply_harker_defaults(s.patt, s.symm);
  for (;;) {
    draw_menu(s);
    char c = getopt(s, 'E');
    while (!known_option(c)) {
      warn(s, "Unknown option");
      c = getopt(s, 'E');
    }
    switch (c) {
      case 'E':
        return;
      case 'G':
        s.patt.pat_grid_lines = s.patt.pat_grid_lines == "off" ? "on " : "off";
        break;
      case 'S':
        s.patt.pat_sharpen = s.patt.pat_sharpen[1] == 'n' ? "off)" : "on) ";
        break;
      case 'O':
        s.patt.pat_origin_removed = s.patt.pat_origin_removed[0] == 'y' ? "no) " : "yes)";
        break;
      case 'C':
        ask_contours(s);
        break;
      case 'R':
        ask_resolution(s);
        break;
      case 'P': {
        OutputFile file;
        if (!outpst(s, file, EpsKind::patterson)) break;
        const UnfinishedPage guard{file};
        if (!run_section(s, ask_layer(s), &file)) return;
        break;
      }
      default:
        if (!run_section(s, section_axis(c), nullptr)) return;
        break;
    }
  }
}

}  // namespace tarvo
