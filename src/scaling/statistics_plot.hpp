// The geometry of a statistics plot against resolution: the value axis of each
// kind of statistic, the tick values, and where a shell lands on the screen
// and on the PostScript page.
//
// The resolution axis is linear in 1/d, so the highest resolution dres lies on
// the right edge of the frame and 1/d = 0.1304/dres on its left edge.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

namespace tarvo {

inline constexpr int kStatisticKinds = 11;

// Kinds 1 to 7 come from the statistics table, 8 to 11 (correlation
// coefficients in percent) from the correlation table.
struct StatisticKind {
  std::string_view label;  // as printed, without trailing blanks
  std::string_view code;   // two letters of the default file name
  double value_min;        // bottom of the value axis
  double least_range;      // the value axis spans at least this much
  double first_step;       // tick step before doubling
  bool fixed_step;         // correlations: always ten percent
};

// Kind 1..11; std::out_of_range otherwise.
const StatisticKind& statistic_kind(int kind);
inline bool is_correlation_kind(int kind) { return kind >= 8; }

// The largest finite value, starting from -9999 for kinds 1 to 7 and from 105
// for the correlations, so that their axis reaches past 100.
double largest_value(int kind, std::span<const float> values);

// The value axis for a chosen maximum.
struct ValueAxis {
  double min = 0;         // vmin
  double range = 0;       // R
  double step = 0;        // s
  double first_tick = 0;  // t0: the first multiple of -s below vmin + 1e-6
  // The ticks are first_tick + i * step; beyond this one none can lie inside
  // the frame, whatever the window's height.
  double last_tick = 0;
};
ValueAxis value_axis(int kind, double maximum);

// Screen pixels for a window of w x h. The frame runs from (50, 30) to
// (w - 20, h - 30).
struct ScreenMap {
  int width = 0, height = 0;
  double dres = 0;
  ValueAxis axis;

  // x(d), unrounded: infinite for d = 0.
  double column(double d) const;
  // nint((t - vmin)(h - 65) / R) above the frame's bottom edge, as a row.
  int row(double t) const;
  // A shell of the curve: column clamped to 52..w-22, row to 32..h-32, both
  // as reals before rounding; nothing for a NaN resolution or value.
  std::optional<std::array<int, 2>> point(double d, double value) const;
};

// The same plot on the PostScript page: the frame runs from (60, 300) to
// (560, 700), y upwards.
struct PageMap {
  double dres = 0;
  ValueAxis axis;

  double x(double d) const;      // X(d) = 560 - 575 (1 - dres/d)
  double y(double t) const;      // Y(t) = 300 + (t - vmin) 395 / R
  // A shell of the curve, clamped to 62..558 and 302..698; nothing for NaN.
  std::optional<std::array<double, 2>> point(double d, double value) const;
};

// A value tick and where it lies.
struct ValueTick {
  double t;
  int row;     // screen
  double y;    // page
};
// The value ticks of the screen, up to the first above row 31; the caller
// draws a grid line below the frame's bottom edge and a label on it.
std::vector<ValueTick> screen_value_ticks(const ScreenMap& m);
// The value ticks of the page, up to the first above 698.
std::vector<ValueTick> page_value_ticks(const PageMap& m);

// The resolutions d = i/10, i = nint(10 dres) .. nint(70 dres), that get a
// tick: a tick is skipped while it lies within a tenth of the frame's width
// of the previous one.
std::vector<double> screen_resolution_ticks(const ScreenMap& m);
std::vector<double> page_resolution_ticks(const PageMap& m);

// A tick value as the kind prints it, leading blanks removed: F6.1 (kinds 1
// and 4), F6.2 (other kinds up to 7), I6 of the rounded value (correlations);
// on the page one column narrower.
std::string screen_tick_label(int kind, double t);
std::string page_tick_label(int kind, double t);

// Size of the caption under the PostScript title: min(20, nint(1120 / length)),
// and 20 for a blank caption.
int caption_size(std::string_view caption);

// The highest resolution the question takes with an empty answer: the
// caller's default, clamped into the accepted 0.1 to 9.99; not-a-number
// gives 9.99.
double usable_resolution_default(double d);
inline bool resolution_accepted(double d) { return d >= 0.1 && d <= 9.99; }
inline bool maximum_accepted(double v) { return v >= 0.01 && v <= 9999; }

}  // namespace tarvo
