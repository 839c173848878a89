// The statistics plot against resolution: the range questions, the drawing in
// the plot window and the PostScript copy.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "console/plot.hpp"
#include "console/plot_pen.hpp"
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

// The caller's limit is clamped first, so an empty answer always yields a resolution that
// resolution_accepted takes.
double ask_resolution(Session& s, float caller_default) {
  const double fallback = usable_resolution_default(caller_default);
  const std::string shown(trimmed_left(fmt_f(fallback, 12, 2)));
  for (;;) {
    putraw(s, s.disp.colour_prompt + " Highest resolution [" + shown + "]: ");
    std::string answer;
    const int n = getstr(s, 80, answer);
    // An unreadable answer, or one outside 0.1 to 9.99, asks again.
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
    // Enforcing at least 0.05 gives an axis even when no value was finite and largest stayed at
    // -9999.
    if (n == 0) return std::max(0.05, largest);
    double v;
    if (n > 0 && read_real(answer, v) && maximum_accepted(v)) return v;
  }
}

// What a plot shows, for the screen and the page.
struct StatisticsPlot {
  // The spans view the caller's arrays without copying them, so a StatisticsPlot must not outlive
  // them.
  int kind;
  std::span<const float> d, v;
  double dres;
  ValueAxis axis;
  std::string title() const { return std::string(statistic_kind(kind).label) + " against resolution"; }
};

// The drawing steps of a statistics plot. The window shows its title and
// frame at once; the page draws its frame and title last, over the grid.
class StatisticsPen : public PlotPen {
 public:
  virtual void opening() = 0;
  virtual std::vector<ValueTick> value_ticks() const = 0;
  virtual void value_tick(const ValueTick& t) = 0;
  virtual std::vector<double> resolution_ticks() const = 0;
  virtual void resolution_tick(double d) = 0;
  virtual void curve_start() = 0;
  // One shell of the curve: joined to the previous shell that had a value.
  virtual void shell(double d, double value) = 0;
  virtual void closing() = 0;
};

// Draws the plot once, in stages; the window may ask for it again after any.
Drawn draw_statistics(const StatisticsPlot& p, StatisticsPen& pen) {
  // After each stage, a flush may report that the window wants a fresh drawing. The caller then
  // starts again from opening. The curve stage has no flush after it.
  pen.opening();
  if (const Drawn d = pen.flush(); d != Drawn::complete) return d;
  for (const ValueTick& t : pen.value_ticks()) pen.value_tick(t);
  if (const Drawn d = pen.flush(); d != Drawn::complete) return d;
  for (double d : pen.resolution_ticks()) pen.resolution_tick(d);
  if (const Drawn d = pen.flush(); d != Drawn::complete) return d;
  pen.curve_start();
  // Both spans are walked only up to the shorter one's length.
  const std::size_t n = std::min(p.d.size(), p.v.size());
  for (std::size_t j = 0; j < n; ++j) pen.shell(p.d[j], p.v[j]);
  pen.closing();
  return Drawn::complete;
}

class StatisticsScreen final : public StatisticsPen {
 public:
  StatisticsScreen(Session& s, const StatisticsPlot& p, int& w, int& h) : s_(s), p_(p), w_(w), h_(h) {}
  // Only a resize or an expose asks for the plot again; a closed window is
  // noticed by the key wait.
  Drawn flush() override {
    const int status = wflush(s_, w_, h_);
    // Statuses above kPlotClosed and up to kPlotResized ask for a redraw; every other status lets
    // the drawing go on.
    return status <= kPlotResized && status > kPlotClosed ? Drawn::again : Drawn::complete;
  }
  void opening() override {
    // w_ and h_ refer to show_plot's variables, passed on to wflush and wchar. The map is rebuilt
    // from whatever size they hold at each opening.
    m_ = ScreenMap{w_, h_, p_.dres, p_.axis};
    wclear(s_, 0);
    wcolor(s_, 8);
    // The title is centred on the window at row 15, above the frame's top edge at 30.
    wtexy(s_, w_ / 2, 15, p_.title() + " (A)");
    wcolor(s_, 6);
    wdraw(s_, 50, 30, 50, h_ - 30);
    wdraw(s_, 50, h_ - 30, w_ - 20, h_ - 30);
    wdraw(s_, w_ - 20, h_ - 30, w_ - 20, 30);
    wdraw(s_, w_ - 20, 30, 50, 30);
  }
  std::vector<ValueTick> value_ticks() const override { return screen_value_ticks(m_); }
  void value_tick(const ValueTick& t) override {
    // No grid line is drawn on the frame's bottom edge, but a tick lying there still gets its
    // label.
    if (t.row < h_ - 30) {
      wcolor(s_, 1);
      wdraw(s_, 50, t.row, w_ - 20, t.row);
    }
    if (t.row > h_ - 30) return;
    wcolor(s_, 3);
    // Correlation labels start at column 30, other labels at 25.
    wtexy(s_, is_correlation_kind(p_.kind) ? 30 : 25, t.row - 2, screen_tick_label(p_.kind, t.t));
  }
  std::vector<double> resolution_ticks() const override { return screen_resolution_ticks(m_); }
  void resolution_tick(double d) override {
    const int x = static_cast<int>(std::lround(m_.column(d)));
    wcolor(s_, 1);
    wdraw(s_, x, 30, x, h_ - 30);
    wcolor(s_, 3);
    // The resolution labels sit 11 rows below the frame's bottom edge.
    wtexy(s_, x, h_ - 19, std::string(trimmed_left(fmt_f(d, 5, 1))));
  }
  void curve_start() override {
    wcolor(s_, 2);
    // Without the reset, a redraw would join its first shell to the last shell of the drawing
    // before.
    previous_.reset();
  }
  void shell(double d, double value) override {
    const auto point = m_.point(d, value);
    if (!point) return;  // a shell without a value is left out
    // A skipped shell leaves no gap: the line runs from the last shell with a value to this one.
    if (previous_) wdraw(s_, (*previous_)[0], (*previous_)[1], (*point)[0], (*point)[1]);
    previous_ = point;
  }
  void closing() override {}

 private:
  Session& s_;
  const StatisticsPlot& p_;
  int& w_;
  int& h_;
  ScreenMap m_;
  std::optional<std::array<int, 2>> previous_;
};

class StatisticsPage final : public StatisticsPen {
 public:
  StatisticsPage(std::ostream& out, const StatisticsPlot& p, std::string_view caption)
      : out_(out), p_(p), caption_(caption), m_{p.dres, p.axis} {}
  void opening() override {}
  std::vector<ValueTick> value_ticks() const override { return page_value_ticks(m_); }
  void value_tick(const ValueTick& t) override {
    // Grid lines are drawn only above the bottom edge at 300, and run 62..558 to stay inside the
    // side edges.
    if (t.y > 301) out_ << "C1 1 W 62" << fmt_f(t.y, 7, 2) << " 558" << fmt_f(t.y, 7, 2) << " L\n";
    if (t.y <= 299) return;
    // Correlation labels of one or two digits sit nearer the axis.
    int x = 38;
    if (is_correlation_kind(p_.kind)) {
      // Example: a tick at 50 is placed at 43, a tick at 0 at 48, and ticks at 100 or -10 at 38.
      if (t.t > -0.5 && t.t < 99.5) x = 43;
      if (std::abs(t.t) < 0.5) x = 48;
    }
    out_ << "C0 (" << page_tick_label(p_.kind, t.t) << ") 20 " << x << ' ' << fmt_f(t.y, 7, 2) << " P\n";
  }
  std::vector<double> resolution_ticks() const override { return page_resolution_ticks(m_); }
  void resolution_tick(double d) override {
    const double x = m_.x(d);
    out_ << "C1 1 W" << fmt_f(x, 7, 2) << " 302" << fmt_f(x, 7, 2) << " 698 L\n";
    // The label sits at 284, below the frame's bottom edge at 300.
    out_ << "C0 (" << trimmed_left(fmt_f(d, 6, 1)) << ") 20" << fmt_f(x, 7, 2) << " 284 P\n";
  }
  void curve_start() override {
    out_ << "\nC2 3 W\n";
    previous_.reset();
  }
  void shell(double d, double value) override {
    const auto point = m_.point(d, value);
    if (!point) return;
    if (previous_) out_ << eps_line((*previous_)[0], (*previous_)[1], (*point)[0], (*point)[1]) << '\n';
    previous_ = point;
  }
  void closing() override {
    out_ << "3 W C0 60 700 560 700 L 560 700 560 300 L\n";
    out_ << "560 300 60 300 L 60 300 60 700 L\n";
    const int size = caption_size(caption_);
    // \305 is the Angstrom sign in the Latin-1 encoding of the page's font.
    out_ << '(' << p_.title() << " (\\305)) 25 310" << fmt_i(size + 718, 4) << " P\n";
    // The caption is trimmed and passed through eps_literal before it goes between PostScript
    // parentheses.
    out_ << '(' << eps_literal(trimmed(caption_)) << ')' << fmt_i(size, 4) << " 310" << fmt_i(size / 2 + 705, 4)
         << " P\n";
    end_eps(out_);
  }

 private:
  std::ostream& out_;
  const StatisticsPlot& p_;
  std::string_view caption_;
  PageMap m_;
  std::optional<std::array<double, 2>> previous_;
};

// Draws, redraws after a resize or expose, and waits for a key or the
// window's closing.
void show_plot(Session& s, const StatisticsPlot& p, int& w, int& h) {
  StatisticsScreen pen(s, p, w, h);
  // Redraws from the start until one whole drawing passes every flush.
  while (draw_statistics(p, pen) != Drawn::complete) {
  }
  for (;;) {
    const int key = wchar(s, w, h);
    // A key of 0 is ignored. A resize or expose redraws. Any other key, or the window's closing,
    // ends the wait.
    if (key == 0) continue;
    if (key <= kPlotResized && key > kPlotClosed) {
      while (draw_statistics(p, pen) != Drawn::complete) {
      }
      continue;
    }
    break;
  }
  winfin(s);
}

void write_body(std::ostream& out, const StatisticsPlot& p, std::string_view caption) {
  StatisticsPage pen(out, p, caption);
  // The page drawing is written once, and the result of draw_statistics is not checked.
  draw_statistics(p, pen);
}

// A Y anywhere in the answer counts as yes.
bool contains_yes(const std::string& answer) { return answer.find_first_of("Yy") != std::string::npos; }

// Offers the PostScript copy until one is written or the user declines.
void offer_postscript(Session& s, const StatisticsPlot& p, std::string_view caption) {
  // The default name joins the session's file stem and the kind's two-letter code, for example
  // "_rm" for Rmerge.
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
      if (n == 0) name = stem;
      // A typed ".eps" is removed, since openw is given "eps" as the extension to add.
      if (name.size() >= 4 && name.ends_with(".eps")) name.resize(name.size() - 4);
      // A name carrying a data-file extension is refused and the name is asked for again.
      if (const std::string_view ext = data_file_extension(name); !ext.empty()) {
        warn(s, "A plot is not written as ." + std::string(ext) + ", a data file - give another name");
        continue;
      }
      OutputFile file;
      const int status = openw(s, file, name, "eps");
      // kOpenKept asks for another file name.
      if (status == kOpenKept) continue;
      if (status != kOpenOk) {
        putraw(s, s.disp.colour_error + crlf(s) + s.disp.lf +
                      cannot_open_text(file, "Cannot open file " + fnam(name, "eps")) + crlf(s) + s.disp.lf);
        // After a failed open, the break goes back to the Y or N question.
        break;
      }
      // If the PostScript header is not written, no body is written after it.
      if (!outpst(s, file, EpsKind::statistics)) return;
      write_body(file.stream(), p, caption);
      // The path is read while the file is still open, for the success message.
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
  // Both series are cut to their common length, so that ask_maximum sees only plotted values.
  const std::size_t n = std::min(x.size(), y.size());
  x = x.first(n);
  y = y.first(n);
  // The resolution and maximum are asked before the window opens, so the axis is fixed for every
  // redraw.
  const double dres = ask_resolution(s, limit);
  const double maximum = ask_maximum(s, kind, y);
  const StatisticsPlot plot{kind, x, y, dres, value_axis(kind, maximum)};

  int w = 0, h = 0;
  // If the graphics cannot start, the function waits for Enter and returns without offering a
  // PostScript copy.
  if (winit(s, PlotKind::statistics, w, h) != 0) {
    putraw(s, s.disp.colour_error + s.disp.lf + s.disp.lf + " ** Graphics initialization error **");
    putraw(s, s.disp.colour_prompt + crlf(s) + s.disp.lf + " Enter <CR> to abort");
    std::string answer;
    getstr(s, 80, answer);
    return;
  }
  show_plot(s, plot, w, h);
  // The PostScript copy is offered only after the window has closed, and the caller's title
  // becomes its caption.
  offer_postscript(s, plot, title);
}

}  // namespace tarvo
