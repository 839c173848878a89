// The statistics plot against resolution: the range questions, the drawing in
// the plot window and the PostScript copy.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "console/plot.hpp"
#include "console/postscript.hpp"
#include "core/fixed_text.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "scaling/statistics_plot_menu.hpp"
#include "scaling/statistics_plot.hpp"

namespace tarvo {

namespace {

std::string_view trimmed_left(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

double ask_resolution(Session& s, float caller_default) {
  const double fallback = usable_resolution_default(caller_default);
  const std::string shown(trimmed_left(fmt_f(fallback, 12, 2)));
  for (;;) {
    putraw(s, s.disp.colour_prompt + " Highest resolution [" + shown + "]: ");
    std::string answer;
    const int n = getstr(s, 80, answer);
    if (n == 0) return fallback;
    double d;
    if (n > 0 && read_real(answer, d) && resolution_accepted(d)) return d;
  }
}

double ask_maximum(Session& s, int kind, std::span<const float> values) {
  for (;;) {
    const double largest = largest_value(kind, values);
    putraw(s, " Maximum " + std::string(statistic_kind(kind).label) + " [" +
                  std::string(trimmed_left(fmt_f(largest, 8, 2))) + "]: ");
    std::string answer;
    const int n = getstr(s, 80, answer);
    if (n == 0) return std::max(0.05, largest);
    double v;
    if (n > 0 && read_real(answer, v) && maximum_accepted(v)) return v;
  }
}

// What a plot shows, for the screen and the page.
struct StatisticsPlot {
  int kind;
  std::span<const float> d, v;
  double dres;
  ValueAxis axis;
  std::string title() const { return std::string(statistic_kind(kind).label) + " against resolution"; }
};

// A flush that asks for the plot to be drawn again.
bool wants_redraw(int status) { return status <= kPlotResized && status > kPlotClosed; }

// Draws the plot once; false when the window asks for it again (resized or
// uncovered) before it is finished.
bool draw_once(Session& s, const StatisticsPlot& p, int& w, int& h) {
  const ScreenMap m{w, h, p.dres, p.axis};
  wclear(s, 0);
  wcolor(s, 8);
  wtexy(s, w / 2, 15, p.title() + " (A)");
  wcolor(s, 6);
  wdraw(s, 50, 30, 50, h - 30);
  wdraw(s, 50, h - 30, w - 20, h - 30);
  wdraw(s, w - 20, h - 30, w - 20, 30);
  wdraw(s, w - 20, 30, 50, 30);
  int status = wflush(s, w, h);
  if (wants_redraw(status)) return false;

  const int label_x = is_correlation_kind(p.kind) ? 30 : 25;
  for (const ValueTick& t : screen_value_ticks(m)) {
    if (t.row < h - 30) {
      wcolor(s, 1);
      wdraw(s, 50, t.row, w - 20, t.row);
    }
    if (t.row > h - 30) continue;
    wcolor(s, 3);
    wtexy(s, label_x, t.row - 2, screen_tick_label(p.kind, t.t));
  }
  status = wflush(s, w, h);
  if (wants_redraw(status)) return false;

  for (double d : screen_resolution_ticks(m)) {
    const int x = static_cast<int>(std::lround(m.column(d)));
    wcolor(s, 1);
    wdraw(s, x, 30, x, h - 30);
    wcolor(s, 3);
    wtexy(s, x, h - 19, std::string(trimmed_left(fmt_f(d, 5, 1))));
  }
  status = wflush(s, w, h);
  if (wants_redraw(status)) return false;

  wcolor(s, 2);
  std::optional<std::array<int, 2>> previous;
  const std::size_t n = std::min(p.d.size(), p.v.size());
  for (std::size_t j = 0; j < n; ++j) {
    const auto point = m.point(p.d[j], p.v[j]);
    if (!point) continue;  // a shell without a value is left out
    if (previous) wdraw(s, (*previous)[0], (*previous)[1], (*point)[0], (*point)[1]);
    previous = point;
  }
  return true;
}

// Draws, redraws after a resize or expose, and waits for a key or the
// window's closing.
void show_plot(Session& s, const StatisticsPlot& p, int& w, int& h) {
  while (!draw_once(s, p, w, h)) {
  }
  for (;;) {
    const int key = wchar(s, w, h);
    if (key == 0) continue;
    if (wants_redraw(key)) {
      while (!draw_once(s, p, w, h)) {
      }
      continue;
    }
    break;
  }
  winfin(s);
}

void write_body(std::ostream& out, const StatisticsPlot& p, std::string_view caption) {
  const PageMap m{p.dres, p.axis};
  for (const ValueTick& t : page_value_ticks(m)) {
    if (t.y > 301) out << "C1 1 W 62" << fmt_f(t.y, 7, 2) << " 558" << fmt_f(t.y, 7, 2) << " L\n";
    if (t.y > 299) {
      // Correlation labels of one or two digits sit nearer the axis.
      int x = 38;
      if (is_correlation_kind(p.kind)) {
        if (t.t > -0.5 && t.t < 99.5) x = 43;
        if (std::abs(t.t) < 0.5) x = 48;
      }
      out << "C0 (" << page_tick_label(p.kind, t.t) << ") 20 " << x << ' ' << fmt_f(t.y, 7, 2) << " P\n";
    }
  }
  for (double d : page_resolution_ticks(m)) {
    const double x = m.x(d);
    out << "C1 1 W" << fmt_f(x, 7, 2) << " 302" << fmt_f(x, 7, 2) << " 698 L\n";
    out << "C0 (" << trimmed_left(fmt_f(d, 6, 1)) << ") 20" << fmt_f(x, 7, 2) << " 284 P\n";
  }
  out << "\nC2 3 W\n";
  std::optional<std::array<double, 2>> previous;
  const std::size_t n = std::min(p.d.size(), p.v.size());
  for (std::size_t j = 0; j < n; ++j) {
    const auto point = m.point(p.d[j], p.v[j]);
    if (!point) continue;
    if (previous) out << eps_line((*previous)[0], (*previous)[1], (*point)[0], (*point)[1]) << '\n';
    previous = point;
  }
  out << "3 W C0 60 700 560 700 L 560 700 560 300 L\n";
  out << "560 300 60 300 L 60 300 60 700 L\n";
  const int size = caption_size(caption);
  // \305 is the Angstrom sign in the Latin-1 encoding of the page's font.
  out << '(' << p.title() << " (\\305)) 25 310" << fmt_i(size + 718, 4) << " P\n";
  out << '(' << eps_literal(trimmed(caption)) << ')' << fmt_i(size, 4) << " 310" << fmt_i(size / 2 + 705, 4)
      << " P\n";
  end_eps(out);
}

bool contains_yes(const std::string& answer) { return answer.find_first_of("Yy") != std::string::npos; }

// Offers the PostScript copy until one is written or the user declines.
void offer_postscript(Session& s, const StatisticsPlot& p, std::string_view caption) {
  const std::string stem = std::string(trimmed(s.disp.file_stem)) + "_" + std::string(statistic_kind(p.kind).code);
  for (;;) {
    putraw(s, s.disp.colour_prompt + " Write Postscript file (Y or N) [N]: ");
    std::string answer;
    getstr(s, 80, answer);
    if (!contains_yes(answer)) return;
    for (;;) {
      putraw(s, s.disp.colour_prompt + s.disp.cr + " Filename [" + stem + ".eps]: ");
      std::string name;
      const int n = getstr(s, 80, name);
      if (n < 0) break;
      if (n == 0) name = stem;
      if (name.size() >= 4 && name.ends_with(".eps")) name.resize(name.size() - 4);
      if (const std::string_view ext = data_file_extension(name); !ext.empty()) {
        warn(s, "A plot is not written as ." + std::string(ext) + ", a data file - give another name");
        continue;
      }
      OutputFile file;
      const int status = openw(s, file, name, "eps");
      if (status == kOpenKept) continue;
      if (status != kOpenOk) {
        putraw(s, s.disp.colour_error + crlf(s) + s.disp.lf +
                      cannot_open_text(file, "Cannot open file " + fnam(name, "eps")) + crlf(s) + s.disp.lf);
        break;
      }
      if (!outpst(s, file, EpsKind::statistics)) return;
      write_body(file.stream(), p, caption);
      const std::string path = file.path();
      if (!file.close()) {
        say_not_written(s, file);
        return;
      }
      putraw(s, s.disp.colour_text + crlf(s) + " Postscript file " + path + " written successfully" + crlf(s));
      return;
    }
  }
}

}  // namespace

void plstat(Session& s, int kind, std::span<const float> x, std::span<const float> y, float limit,
            std::string_view title) {
  const std::size_t n = std::min(x.size(), y.size());
  x = x.first(n);
  y = y.first(n);
  const double dres = ask_resolution(s, limit);
  const double maximum = ask_maximum(s, kind, y);
  const StatisticsPlot plot{kind, x, y, dres, value_axis(kind, maximum)};

  int w = 0, h = 0;
  if (winit(s, PlotKind::statistics, w, h) != 0) {
    putraw(s, s.disp.colour_error + s.disp.lf + s.disp.lf + " ** Graphics initialization error **");
    putraw(s, s.disp.colour_prompt + crlf(s) + s.disp.lf + " Enter <CR> to abort");
    std::string answer;
    getstr(s, 80, answer);
    return;
  }
  show_plot(s, plot, w, h);
  offer_postscript(s, plot, title);
}

}  // namespace tarvo
