// The plot window as the plots call it: open for a kind of plot, draw lines
// and text in window pixels, flush, wait for a key, close. Each call goes to
// the session's plot device; without one there is no display and nothing is
// drawn.
//
// A plot redraws itself completely when wflush or wchar reports kPlotResized
// or kPlotExposed, with the size they give.
#pragma once

#include <string_view>

#include "console/plot_device.hpp"
#include "core/session.hpp"

namespace tarvo {

// winit's answer when no display can be opened.
inline constexpr int kPlotNoDisplay = -1;

// Opens the window and gives its size: 0, or kPlotNoDisplay, after which the
// caller draws nothing on screen (it may still write its PostScript copy).
int winit(Session& s, PlotKind kind, int& width, int& height);
void winfin(Session& s);
void wclear(Session& s, int colour);
void wcolor(Session& s, int colour);
void wdraw(Session& s, int x1, int y1, int x2, int y2);
// The text ends at its first NUL, so a fixed field can be passed with
// "\0" after the blanks that are to be drawn.
void wtext(Session& s, int line, std::string_view text);
void wtexy(Session& s, int x, int y, std::string_view text);
// 0, or kPlotResized (width and height updated), kPlotExposed or kPlotClosed.
int wflush(Session& s, int& width, int& height);
// A key code (kKeyEnter, kKeyUp ...), kPlotResized (width and height
// updated), kPlotExposed, kPlotClosed, or 0 for any other event.
int wchar(Session& s, int& width, int& height);

}  // namespace tarvo
