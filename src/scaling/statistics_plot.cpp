/*
 * Works out the geometry of a statistics plot against resolution, shared by the plot window and
 * the PostScript page. value_axis derives the axis bottom, range and tick step from the constant
 * per-kind rows of kKinds and a chosen maximum. ScreenMap turns a resolution and value into window
 * pixels, and PageMap turns them into page points. Both clamp curve points inside the frame. The
 * tick functions walk those maps to list value and resolution ticks, relying on the ValueAxis from
 * value_axis to end their loops. The other helpers format tick labels and size the caption.
 */
#include "scaling/statistics_plot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/fixed_text.hpp"
#include "core/format.hpp"

namespace tarvo {

namespace {

// Rows 1..11: label, file-name code, value-axis minimum, least range, first
// tick step, fixed step.
constexpr StatisticKind kKinds[kStatisticKinds] = {
    {"<I/sig>", "is", 0, 1.4, 0.5, false},         // 1
    {"Rmerge", "rm", 0, 0.1, 0.01, false},          // 2
    {"Rsigma", "re", 0, 0.1, 0.01, false},          // 3
    {"<d\"/sig>", "as", 0, 1.4, 0.2, false},        // 4
    {"Ranom", "ra", 0, 0.1, 0.01, false},           // 5
    {"Rrim", "rr", 0, 0.1, 0.01, false},            // 6
    {"Rpim", "rp", 0, 0.1, 0.01, false},            // 7
    {"Self-CC", "sc", -15, 30, 10, true},           // 8
    {"Self-anom-CC", "sa", -15, 30, 10, true},      // 9
    {"CC", "cc", -15, 30, 10, true},                // 10
    {"Anom-CC", "ac", -15, 30, 10, true},           // 11
};

// Halves away from zero, for values the geometry keeps well inside an int.
int nint(double x) { return static_cast<int>(std::lround(x)); }

// std::clamp without its precondition: a window too small for its frame
// gives bounds the wrong way round, and then the lower one holds.
double clamp_real(double x, double lo, double hi) { return std::max(lo, std::min(x, hi)); }

// Gives an empty view for an all-blank string.
std::string_view trimmed_left(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::string tick_label(int kind, double t, int width) {
  if (is_correlation_kind(kind)) return std::string(trimmed_left(fmt_i(nint(t), width)));
  // For example, 0.5 prints as "0.5" for kinds 1 and 4, and 0.04 prints as "0.04" for Rmerge.
  const int decimals = kind == 1 || kind == 4 ? 1 : 2;
  return std::string(trimmed_left(fmt_f(t, width, decimals)));
}

}  // namespace

const StatisticKind& statistic_kind(int kind) {
  // The table is zero-based and kinds are one-based, hence kind - 1.
  if (kind < 1 || kind > kStatisticKinds) throw std::out_of_range("statistic kind " + std::to_string(kind));
  return kKinds[kind - 1];
}

double largest_value(int kind, std::span<const float> values) {
  // NaN and infinite values are skipped. With none finite, the start value is returned.
  double largest = is_correlation_kind(kind) ? 105.0 : -9999.0;
  for (float v : values) {
    if (std::isfinite(v)) largest = std::max(largest, static_cast<double>(v));
  }
  return largest;
}

ValueAxis value_axis(int kind, double maximum) {
  const StatisticKind& k = statistic_kind(kind);
  ValueAxis a;
  a.min = k.value_min;
  // Example: Rmerge with maximum 0.45 gives range 0.45. The step then doubles from 0.01 to 0.02 to
  // 0.04, and stops because 12 × 0.04 = 0.48 exceeds 0.45.
  a.range = std::max({0.1, maximum - a.min, k.least_range});
  a.step = k.first_step;
  if (!k.fixed_step) {
    while (12 * a.step <= a.range) a.step *= 2;
  }
  // From 0, the tick steps down until it lies below vmin + 1e-6. For vmin 0 it stays 0. For
  // correlations (vmin -15, step 10) it goes 0, -10, -20, ending at -20.
  a.first_tick = 0;
  while (!(a.first_tick < a.min + 0.000001)) a.first_tick -= a.step;
  // Row 31 lies (h - 60.5)/(h - 65) ranges above vmin, at most 6.5 of them
  // for a window that holds its frame; the bound also ends the ticks of one
  // that does not.
  a.last_tick = a.min + 7 * a.range;
  return a;
}

// At d = dres the column is w - 20, the right edge. Example: w = 800, dres = 2 and d = 4 give 780
// - 1.15 × 730 × 0.5 = 360.25.
double ScreenMap::column(double d) const { return (width - 20) - 1.15 * (width - 70) * (1 - dres / d); }

// Rows grow downwards, so t = vmin lands on the bottom edge h - 30. For h = 600 and R = 0.45, t =
// 0.45 lands on row 35.
int ScreenMap::row(double t) const { return height - 30 - nint((t - axis.min) * (height - 65) / axis.range); }

std::optional<std::array<int, 2>> ScreenMap::point(double d, double value) const {
  if (std::isnan(d) || std::isnan(value)) return std::nullopt;
  const double x = column(d);
  if (std::isnan(x)) return std::nullopt;
  const double q = (value - axis.min) * (height - 65) / axis.range;
  // Clamping before rounding keeps the curve two pixels inside the frame's left and right edges.
  const int col = nint(clamp_real(x, 52, width - 22));
  // Rows 32..h-32 are nint(q) of 2..h-62.
  const int r = height - 30 - nint(clamp_real(q, 2, height - 62));
  return std::array<int, 2>{col, r};
}

// At d = dres this gives 560, the frame's right edge.
double PageMap::x(double d) const { return 560 - 575 * (1 - dres / d); }

// t = vmin gives 300 and t = vmin + R gives 695, so a full range stops 5 points short of the top.
double PageMap::y(double t) const { return 300 + (t - axis.min) * 395 / axis.range; }

std::optional<std::array<double, 2>> PageMap::point(double d, double value) const {
  if (std::isnan(d) || std::isnan(value)) return std::nullopt;
  const double px = x(d), py = y(value);
  if (std::isnan(px) || std::isnan(py)) return std::nullopt;
  // Keeps the curve two points inside each edge of the 60..560 by 300..700 frame.
  return std::array<double, 2>{clamp_real(px, 62, 558), clamp_real(py, 302, 698)};
}

std::vector<ValueTick> screen_value_ticks(const ScreenMap& m) {
  std::vector<ValueTick> ticks;
  for (int i = 0;; ++i) {
    const double t = m.axis.first_tick + i * m.axis.step;
    if (t > m.axis.last_tick) break;
    const int row = m.row(t);
    // The frame's top is row 30, so the list stops at the first tick above it.
    if (row < 31) break;
    ticks.push_back({t, row, 0});
  }
  return ticks;
}

std::vector<ValueTick> page_value_ticks(const PageMap& m) {
  std::vector<ValueTick> ticks;
  for (int i = 0;; ++i) {
    const double t = m.axis.first_tick + i * m.axis.step;
    const double y = m.y(t);
    if (y > 698 || t > m.axis.last_tick) break;
    ticks.push_back({t, 0, y});
  }
  return ticks;
}

std::vector<double> screen_resolution_ticks(const ScreenMap& m) {
  std::vector<double> ticks;
  double limit = m.width - 19.9;
  // The limit starts just right of the frame's right edge. The column falls as d grows, so each
  // accepted tick moves the limit a tenth of the frame width ((w - 70)/10, 73 pixels for w = 800)
  // to the left.
  for (int i = nint(10 * m.dres); i <= nint(70 * m.dres); ++i) {
    const double d = i / 10.0;
    if (m.column(d) <= limit) {
      ticks.push_back(d);
      limit -= (m.width - 70) / 10.0;
    }
  }
  return ticks;
}

std::vector<double> page_resolution_ticks(const PageMap& m) {
  std::vector<double> ticks;
  double limit = 560.1;
  for (int i = nint(10 * m.dres); i <= nint(70 * m.dres); ++i) {
    const double d = i / 10.0;
    if (m.x(d) <= limit) {
      ticks.push_back(d);
      // 50 points is a tenth of the page frame's 500-point width.
      limit -= 50;
    }
  }
  return ticks;
}

std::string screen_tick_label(int kind, double t) { return tick_label(kind, t, 6); }
std::string page_tick_label(int kind, double t) { return tick_label(kind, t, 5); }

int caption_size(std::string_view caption) {
  const int length = lens(caption);
  // A zero length would divide by zero. Example: a 40-character caption gives min(20, 28) = 20,
  // and an 80-character one gives 14.
  if (length == 0) return 20;
  return std::min(20, nint(1120.0 / length));
}

double usable_resolution_default(double d) {
  // Without this check, clamp_real would turn NaN into 0.1, because max(0.1, NaN) returns 0.1.
  if (std::isnan(d)) return 9.99;
  return clamp_real(d, 0.1, 9.99);
}

}  // namespace tarvo
