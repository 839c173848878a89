// Dataset-menu G: simulated powder diagrams of stored datasets, their peak
// list in the listing file, the stacked traces in the plot window and the
// PostScript copy.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <span>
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
#include "maps/maps_menu.hpp"
#include "maps/powder_simulation.hpp"

namespace tarvo {

namespace {

// std::lround rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
long nint(double v) { return std::lround(v); }

// A text that is empty or all blanks gives an empty string.
std::string without_leading_blanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// Tick labels are the mark rounded to a whole number of degrees, with the field's padding removed.
std::string mark_label(double mark) { return without_leading_blanks(fmt_i(nint(mark), 3)); }

// ---------------------------------------------------------------------------
// The questions

void ask_wavelength(Session& s, PowderSettings& set) {
  // An empty answer takes 1.54178. A negative count, an unreadable answer or a value below 0.0001
  // asks again.
  for (;;) {
    putraw(s, s.disp.colour_prompt + s.disp.lf + " Wavelength in Angstroms [1.54178]:");
    std::string answer;
    const int n = getstr(s, 80, answer);
    if (n == 0) {
      set.lambda = 1.54178;
      return;
    }
    double v;
    if (n > 0 && read_real(answer, v) && v >= 0.0001) {
      set.lambda = v;
      return;
    }
  }
}

// The defaults 0 and 60 stay in v unless a non-empty answer is read, so an empty answer takes
// them. The two numbers may come in either order: "60 10" gives lo 10 and hi 60. A range that
// two_theta_range_accepted refuses asks again.
void ask_range(Session& s, PowderSettings& set) {
  for (;;) {
    putraw(s, std::string(1, s.disp.lf) + " Minimum and maximum 2-theta [0 60]: ");
    std::string answer;
    const int n = getstr(s, 80, answer);
    double v[2] = {0, 60};
    if (n > 0 && read_reals(answer, v, 2) != 2) continue;
    const double lo = std::min(v[0], v[1]), hi = std::max(v[0], v[1]);
    if (!two_theta_range_accepted(lo, hi)) continue;
    set.lo = lo;
    set.hi = hi;
    return;
  }
}

// Only a whole number above zero is taken; an empty answer gives 5.
void ask_mark_step(Session& s, PowderSettings& set) {
  for (;;) {
    putraw(s, std::string(1, s.disp.lf) + " 2-theta interval between marks [5]: ");
    std::string answer;
    const int n = getstr(s, 80, answer);
    if (n == 0) {
      set.mark_step = 5;
      return;
    }
    int m;
    if (n > 0 && read_int(answer, m) && m > 0) {
      set.mark_step = m;
      return;
    }
  }
}

// This must run after ask_range, because the width is checked against set.lo and set.hi. An empty
// answer keeps 0.02 and 0.08, and these go through the same check.
void ask_widths(Session& s, PowderSettings& set) {
  for (;;) {
    putraw(s, std::string(1, s.disp.lf) + " Parameters W and V for full linewidth at half" +
                  " height = sqrt[W+V*tan(theta)]" + s.disp.cr + s.disp.lf + " [0.02 0.08]: ");
    std::string answer;
    const int n = getstr(s, 80, answer);
    double v[2] = {0.02, 0.08};
    if (n > 0 && read_reals(answer, v, 2) != 2) continue;
    if (!line_width_positive(v[0], v[1], set.lo, set.hi)) {
      warn(s, "W+V*tan(theta) must be above zero from 2-theta " + without_leading_blanks(fmt_f(set.lo, 8, 2)) +
                  " to " + without_leading_blanks(fmt_f(set.hi, 8, 2)));
      continue;
    }
    set.W = v[0];
    set.V = v[1];
    return;
  }
}

// With one dataset or none, trace 1 is dataset 1 and nothing is asked. An empty answer parses the
// default list text, so the default passes the same check as a typed list.
void ask_datasets(Session& s, PowderSettings& set) {
  const int count = s.laue.dataset_count;
  if (count <= 1) {
    set.datasets = {1};
    return;
  }
  const std::string fallback = default_dataset_list(count);
  for (;;) {
    putraw(s, std::string(1, s.disp.lf) + " Datasets to be plotted, in order [" + fallback + "]: ");
    std::string answer;
    const int n = getstr(s, 80, answer);
    const DatasetListAnswer list = parse_dataset_list(n == 0 ? fallback : answer, count);
    if (list.unknown) {
      warn(s, "Unknown dataset");
      continue;
    }
    set.datasets = list.datasets;
    return;
  }
}

// -1 means no listing. Since powder lists only when the threshold is at least 0, a negative typed
// number also turns the listing off.
void ask_threshold(Session& s, PowderSettings& set) {
  for (;;) {
    putraw(s, std::string(1, s.disp.lf) + " Minimum percentage contribution to peak for" +
                  " including a reflection in the" + s.disp.cr + s.disp.lf + " analysis in the" +
                  " .tvo file (<Enter> for no listing): ");
    std::string answer;
    const int n = getstr(s, 80, answer);
    if (n == 0) {
      set.threshold = -1;
      return;
    }
    double t;
    if (n > 0 && read_real(answer, t)) {
      set.threshold = t;
      return;
    }
  }
}

// Any answer without an n or N, including an empty one, keeps the simulation of data without the
// Lp correction.
void ask_lp(Session& s, PowderSettings& set) {
  putraw(s, std::string(1, s.disp.lf) + " Simulate data which have not had Lp correction" +
                " applied (Y or N) [Y]: ");
  std::string answer;
  getstr(s, 80, answer);
  set.lp = answer.find_first_of("nN") == std::string::npos;
}

// Waits for a line; what is typed is ignored.
void abort_prompt(Session& s) {
  putraw(s, s.disp.colour_prompt + crlf(s) + s.disp.lf + " Enter <CR> to abort");
  std::string answer;
  getstr(s, 80, answer);
}

// ---------------------------------------------------------------------------
// The peak list

void list_peaks(Session& s, const PowderSettings& set, const PowderReflections& list,
                const std::vector<PowderProfile>& profiles) {
  // Trace i belongs to set.datasets[i], so that list needs at least one entry per profile. The
  // label index is clamped to 0..kMaxDatasets.
  Listing& out = s.listing;
  out.line();
  out.line(" Peak analysis of simulated powder diagram");
  out.line();
  out.line(" Lambda =" + fmt_f(set.lambda, 9, 5) + fmt_f(set.lo, 8, 2) + " < 2-theta <" + fmt_f(set.hi, 6, 2) +
           "   Contributor threshold =" + fmt_f(set.threshold, 6, 2) + " %");
  out.line(" Parameters of Lorentzian with full width at half height = sqrt(W+V*tan(theta))");
  out.line(" are  W =" + fmt_f(set.W, 8, 4) + "  and  V =" + fmt_f(set.V, 8, 4));
  out.line();
  out.line(" The calculated intensities take multiplicities and Lp factors into account,");
  out.line(" I(raw) and its esd do not.");
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const int n = set.datasets[i];
    std::string label(s.laue.dataset_labels[std::clamp(n, 0, kMaxDatasets)].text());
    if (label.empty()) label = " ";
    out.line();
    out.line(" Trace #" + fmt_i(static_cast<long long>(i) + 1, 3) + ",   dataset #" + fmt_i(n, 3) + "   " + label);
    out.line();
    out.line(" Intensity   2-theta      2-theta, hkl, I(raw) and esd[I(raw)]");
    out.line("  of peak    of peak            of major contributors");
    out.line();
    for (const PowderPeak& peak : powder_peaks(list, profiles[i], set)) {
      // A peak with no contributor above the threshold still gets one line with its height and
      // position. Otherwise the first contributor shares that line, and later contributors start
      // with 20 blanks, the 9 + 11 columns of the head.
      if (peak.contributors.empty()) {
        out.line(fmt_f(peak.height, 9, 4) + fmt_f(peak.position, 11, 4));
      }
      bool first = true;
      for (const PowderContributor& c : peak.contributors) {
        const std::string head = first ? fmt_f(peak.height, 9, 4) + fmt_f(peak.position, 11, 4) : blanks(20);
        out.line(head + fmt_f(c.two_theta, 11, 4) + fmt_i(c.h, 5) + fmt_i(c.k, 4) + fmt_i(c.l, 4) +
                 fmt_f(c.share, 10, 4) + fmt_f(c.intensity, 10, 4) + fmt_f(c.sigma, 10, 4));
        first = false;
      }
      out.line();
    }
  }
  out.line(" " + std::string(78, '-'));
  out.line();
}

// ---------------------------------------------------------------------------
// The window

// Samples every trace once per screen column, trace after trace; false when
// the samples of all traces would pass the store's capacity, which bounds
// what a plot keeps.
bool sample_screen(Session& s, const PowderSettings& set, const std::vector<PowderProfile>& profiles, int w,
                   std::int64_t& columns, std::vector<float>& samples) {
  // Samples span 90% of the window width, one per pixel, ends included. For example, w = 800 gives
  // span 720 and 721 columns, and step = (hi - lo) / 720, so the last sample lands on hi. The max
  // keeps a width under two pixels from dividing by zero. Three traces of 721 samples need 2163
  // places in the store.
  const long span = nint(0.9 * w);
  columns = span + 1;
  if (static_cast<std::int64_t>(profiles.size()) * columns > s.store.capacity) return false;
  samples.resize(profiles.size() * static_cast<std::size_t>(columns));
  const double step = (set.hi - set.lo) / std::max(1L, span);
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    sample_profile(profiles[i], set.lo, step, columns, &samples[i * static_cast<std::size_t>(columns)]);
  }
  return true;
}

// The drawing steps of a powder diagram: the traces stacked from the bottom,
// each one a line through its samples, then the frame, the 2-theta marks and
// the titles.
class PowderPen : public PlotPen {
 public:
  virtual void opening() = 0;
  // Chooses the colour and place of trace i of n and gives its samples.
  virtual std::span<const float> trace(std::size_t i, std::size_t n) = 0;
  // The segment from sample q - 1 to sample q of the current trace.
  virtual void segment(std::size_t q, float y0, float y1) = 0;
  virtual void frame() = 0;
  virtual void mark(double mark) = 0;
  virtual void titles() = 0;
};

// Traces are drawn first, then the frame over them, then the marks and the titles. Segment q joins
// samples q - 1 and q, so m samples give m - 1 segments and a single sample draws nothing.
void draw_powder(const PowderSettings& set, std::size_t traces, PowderPen& pen) {
  pen.opening();
  for (std::size_t i = 0; i < traces; ++i) {
    const std::span<const float> y = pen.trace(i, traces);
    for (std::size_t q = 1; q < y.size(); ++q) pen.segment(q, y[q - 1], y[q]);
  }
  pen.frame();
  for (double mark : powder_marks(set.lo, set.hi, set.mark_step)) pen.mark(mark);
  pen.titles();
}

// The window: every trace sampled once per column of the frame.
class PowderScreen final : public PowderPen {
 public:
  PowderScreen(Session& s, const PowderSettings& set, std::int64_t columns, const std::vector<float>& samples, int w,
               int h)
      : s_(s), set_(set), columns_(columns), samples_(samples), w_(w), h_(h) {}
  // Each pass clears the window, so a redraw after an expose or resize does not draw over the old
  // picture.
  void opening() override { wclear(s_, 0); }
  std::span<const float> trace(std::size_t i, std::size_t n) override {
    // Trace 0 sits on the frame bottom and each later trace rises by 0.316h / (n - 1); the
    // division is reached only when n >= 2. For example, h = 600 and n = 3 give a step of
    // nint(94.8) = 95, so the bases are bottom, bottom - 95 and bottom - 190.
    base_ = bottom_ - (i == 0 ? 0 : static_cast<long>(i) * nint(0.316 * h_ / static_cast<double>(n - 1)));
    // The frame is 0.79h tall, so a sample of 1 on a single trace rises 95% of it; with several
    // traces each trace gets 0.6 of that.
    height_ = 0.95 * 0.79 * h_ * (n > 1 ? 0.6 : 1.0);
    // Colours cycle through 2..8 as i grows.
    wcolor(s_, static_cast<int>((i + 1) % 7) + 2);
    const auto columns = static_cast<std::size_t>(columns_);
    return std::span<const float>(samples_).subspan(i * columns, columns);
  }
  void segment(std::size_t q, float y0, float y1) override {
    // Sample q sits q pixels right of the frame's left edge. Screen y grows downward, so the
    // height is subtracted from the base.
    const auto x = x0_ + static_cast<long>(q);
    wdraw(s_, static_cast<int>(x - 1), static_cast<int>(base_ - nint(height_ * y0)), static_cast<int>(x),
          static_cast<int>(base_ - nint(height_ * y1)));
  }
  void frame() override {
    wcolor(s_, 2);
    wdraw(s_, x0_, top_, x1_, top_);
    wdraw(s_, x1_, top_, x1_, bottom_);
    wdraw(s_, x1_, bottom_, x0_, bottom_);
    wdraw(s_, x0_, bottom_, x0_, top_);
  }
  void mark(double mark) override {
    // The mark is mapped linearly onto the 0.9w frame. For example, lo 0, hi 60, w 800 and mark 30
    // give x = 40 + 360 = 400.
    const int x = static_cast<int>(x0_ + nint((mark - set_.lo) * 0.9 * w_ / (set_.hi - set_.lo)));
    wdraw(s_, x, bottom_, x, bottom_ + tick_);
    wtexy(s_, x, bottom_ + 2 * tick_, mark_label(mark));
  }
  void titles() override {
    wtexy(s_, nint(0.5 * w_), top_ - 3 * tick_ / 2, "Simulated powder diffraction diagram");
    wtexy(s_, nint(0.5 * w_), bottom_ + 4 * tick_, "2-theta -->");
  }

 private:
  Session& s_;
  const PowderSettings& set_;
  std::int64_t columns_;
  const std::vector<float>& samples_;
  int w_, h_;
  // These initialisers read w_ and h_, which are declared above them and so are set first; moving
  // the declarations would break that order.
  long x0_ = nint(0.05 * w_), x1_ = x0_ + nint(0.9 * w_);
  // The frame runs from 7% to 86% of the height, and a tick is 2.37% of it.
  long top_ = nint(0.07 * h_), bottom_ = nint(0.86 * h_), tick_ = nint(0.0237 * h_);
  long base_ = 0;
  double height_ = 0;
};

// Draws the traces, redrawing after a resize or expose, until a key is
// typed or the window is closed; false when the samples did not fit.
bool show_traces(Session& s, const PowderSettings& set, const std::vector<PowderProfile>& profiles, int w, int h) {
  // Samples are taken on the first pass and after every resize, and the window is flushed before
  // drawing. A status below -98 ends the display. After drawing, any other non-zero flush status
  // redraws, and it samples again only when the window was resized. While waiting for a key, an
  // expose redraws, a resize samples again, and any other key ends the display.
  std::int64_t columns = 0;
  std::vector<float> samples;
  bool resample = true;
  for (;;) {
    if (resample) {
      if (!sample_screen(s, set, profiles, w, columns, samples)) {
        // The window is closed before the memory message. Returning false makes powder skip the
        // PostScript copy.
        winfin(s);
        badmem(s, 0);
        return false;
      }
      const int status = wflush(s, w, h);
      if (status < -98) break;
      if (status == kPlotResized) continue;
      resample = false;
    }
    PowderScreen pen(s, set, columns, samples, w, h);
    draw_powder(set, profiles.size(), pen);
    int status = wflush(s, w, h);
    if (status < -98) break;
    if (status != 0) {
      resample = status == kPlotResized;
      continue;
    }
    do {
      status = wchar(s, w, h);
    } while (status == 0);
    if (status == kPlotExposed) continue;
    if (status == kPlotResized) {
      resample = true;
      continue;
    }
    break;
  }
  winfin(s);
  return true;
}

// ---------------------------------------------------------------------------
// The PostScript copy

// The page: 2501 samples a trace across a frame 500 points wide.
class PowderPage final : public PowderPen {
 public:
  // 2501 samples, 0.2 points apart, cover the 500-point frame with both ends included, so the step
  // is (hi - lo) / 2500.
  static constexpr std::size_t kSamples = 2501;
  PowderPage(std::ostream& out, const PowderSettings& set, const std::vector<PowderProfile>& profiles)
      : out_(out), set_(set), profiles_(profiles) {}
  void opening() override {}
  std::span<const float> trace(std::size_t i, std::size_t n) override {
    // Every trace is sampled again into the same y_ buffer, so the span it returns is valid only
    // until the next call to trace.
    sample_profile(profiles_[i], set_.lo, (set_.hi - set_.lo) / 2500, static_cast<std::int64_t>(kSamples), y_.data());
    // 400 is the frame bottom, and later traces step up so that the last lies 114 points higher.
    // The amplitude 285 is 95% of the 300-point frame, and 171 is 0.6 of that, as on screen.
    base_ = i == 0 ? 400 : 400 + static_cast<double>(i) * 114 / static_cast<double>(n - 1);
    amp_ = n == 1 ? 285 : 171;
    // The first trace is drawn in C0 and the others cycle through C2..C7.
    out_ << "2 W C" << (i == 0 ? 0 : 2 + static_cast<int>((i + 1) % 6)) << '\n';
    return y_;
  }
  void segment(std::size_t q, float y0, float y1) override {
    const double k = static_cast<double>(q);
    // Sample k lies at x = 45 + 0.2k, so sample 2500 reaches 545, the right edge of the frame.
    out_ << eps_line(45 + 0.2 * (k - 1), base_ + amp_ * y0, 45 + 0.2 * k, base_ + amp_ * y1) << '\n';
  }
  void frame() override {
    out_ << "C0 45 700 545 700 L 545 700 545 400 L\n";
    out_ << "545 400 45 400 L 45 400 45 700 L\n";
  }
  void mark(double mark) override {
    // For example, lo 0, hi 60 and mark 30 give x = 295, the centre the titles are placed on.
    const double x = 45 + 500 * (mark - set_.lo) / (set_.hi - set_.lo);
    out_ << eps_line(x, 400, x, 392) << '\n';
    out_ << "(" << mark_label(mark) << ") 15" << fmt_f(x, 7, 2) << " 383 P\n";
  }
  void titles() override {
    out_ << "(Simulated powder diffraction diagram) 25 295 725 P\n";
    out_ << "(2-theta -->) 20 295 360 P\n";
  }

 private:
  std::ostream& out_;
  const PowderSettings& set_;
  const std::vector<PowderProfile>& profiles_;
  std::vector<float> y_ = std::vector<float>(kSamples);
  double base_ = 0, amp_ = 0;
};

// The capacity check matches the one on screen. The file is abandoned before the message so that
// no file with a header alone is left. A failed close is reported through say_not_written.
void write_postscript(Session& s, const PowderSettings& set, const std::vector<PowderProfile>& profiles) {
  OutputFile file;
  if (!outpst(s, file, EpsKind::powder)) return;
  const auto traces = static_cast<std::int64_t>(profiles.size());
  // The store's capacity bounds the samples of all traces, as it does on screen.
  if (traces * static_cast<std::int64_t>(PowderPage::kSamples) > s.store.capacity) {
    file.abandon();
    badmem(s, 0);
    return;
  }
  PowderPage pen(file.stream(), set, profiles);
  draw_powder(set, profiles.size(), pen);
  end_eps(file.stream());
  if (!file.close()) say_not_written(s, file);
}

}  // namespace

// The questions come in a fixed order, and the line widths must follow the 2-theta range they are
// checked against. After the simulation, an empty dataset or a full store ends the run before
// anything is drawn.
void powder(Session& s) {
  PowderSettings set;
  ask_wavelength(s, set);
  ask_range(s, set);
  ask_mark_step(s, set);
  ask_widths(s, set);
  ask_datasets(s, set);
  ask_threshold(s, set);
  ask_lp(s, set);

  const PowderTraces tr =
      simulate_powder(s.store, s.symm.reflection_count, crystal_frame(s), s.disp.volume_current, set);
  // The missing working space is reported here; the checks below still decide whether to go on.
  if (tr.no_working_space) badmem(s, -1);
  if (tr.empty_dataset != 0) {
    putraw(s, crlf(s) + s.disp.colour_error + " ** No data for dataset #" + fmt_i(tr.empty_dataset, 4) + " **");
    abort_prompt(s);
    return;
  }
  if (tr.store_full) {
    badmem(s, 0);
    return;
  }
  std::vector<PowderProfile> profiles;
  profiles.reserve(tr.ends.size());
  // Each profile takes its trace's part of the reflection list, tr.begin(i) to tr.end(i), with the
  // widths W and V.
  for (std::size_t i = 0; i < tr.ends.size(); ++i) profiles.emplace_back(tr.list, tr.begin(i), tr.end(i), set.W, set.V);

  // The peak list is written only when a threshold of 0 or more was given.
  if (set.threshold >= 0) list_peaks(s, set, tr.list, profiles);

  int w = 0, h = 0;
  if (winit(s, PlotKind::powder, w, h) != 0) {
    putraw(s, s.disp.colour_error + s.disp.lf + s.disp.lf + " ** Graphics initialization error **");
    abort_prompt(s);
    return;
  }
  // The PostScript copy is written only after the window has been shown and closed with every
  // trace's samples fitting the store.
  if (!show_traces(s, set, profiles, w, h)) return;
  write_postscript(s, set, profiles);
}

}  // namespace tarvo
