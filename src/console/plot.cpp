/*
 * Forwards each plot call to the session's plot device, or to one shared no-display device when
 * the session holds none. Sizes go in and come back through PlotSize, so a resize the device
 * reports reaches the caller; text is cut at its first NUL before it is drawn.
 */
#include "console/plot.hpp"

namespace tarvo {

namespace {

PlotDevice& device(Session& s) {
  // Stateless, so one instance serves every session that has no display.
  static NoDisplayPlot no_display;
  return s.plot != nullptr ? *s.plot : no_display;
}

// Without a NUL, find gives npos and the whole text is kept; "ab\0cd" gives "ab".
std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

int winit(Session& s, PlotKind kind, int& width, int& height) {
  PlotSize size;
  const bool opened = device(s).open(kind, size);
  width = size.width;
  height = size.height;
  // The size is copied back even when the open fails: NoDisplayPlot gives 640 by 480 and false, so
  // kPlotNoDisplay.
  return opened ? 0 : kPlotNoDisplay;
}

void winfin(Session& s) { device(s).close(); }

void wclear(Session& s, int colour) { device(s).clear(colour); }

void wcolor(Session& s, int colour) { device(s).colour(colour); }

void wdraw(Session& s, int x1, int y1, int x2, int y2) { device(s).line(x1, y1, x2, y2); }

void wtext(Session& s, int line, std::string_view text) { device(s).text(line, up_to_nul(text)); }

void wtexy(Session& s, int x, int y, std::string_view text) {
  device(s).text_at(x, y, up_to_nul(text));
}

int wflush(Session& s, int& width, int& height) {
  // The caller's size goes in, so a device that leaves it unchanged hands the same values back.
  PlotSize size{width, height};
  const int status = device(s).flush(size);
  width = size.width;
  height = size.height;
  return status;
}

int wchar(Session& s, int& width, int& height) {
  PlotSize size{width, height};
  const int status = device(s).wait_key(size);
  width = size.width;
  height = size.height;
  return status;
}

}  // namespace tarvo
