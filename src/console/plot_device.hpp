// What a plot window supplies: the X11 window, the Windows child window and the
// recorder the tests draw into differ only here. The plots themselves are
// written against the free functions of plot.hpp, which call the device the
// session holds.
//
// Coordinates are window pixels, origin at the top left, y downwards. Only one
// window is open at a time; it keeps its size from one plot to the next.
#pragma once

#include <string_view>

namespace tarvo {

// The kind of plot a window is opened for; it chooses the palette (layers
// have their own) and, on Windows, the window title.
enum class PlotKind {
  layers = 1,      // reciprocal-space layers
  patterson = 2,   // Patterson sections and the self-rotation function
  powder = 3,      // simulated powder diagrams
  statistics = 4,  // data statistics against resolution
};

// Palette colours are numbered 0 (black, the background) to 11.
inline constexpr int kPlotColours = 12;

// What flush and wait_key report besides a key.
inline constexpr int kPlotResized = -1;  // the window has a new size: draw again
inline constexpr int kPlotExposed = -2;  // uncovered: draw again
inline constexpr int kPlotClosed = -99;  // the user closed the window

// The keys the plots act on; any other key gives the code of its character.
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyUp = 328;
inline constexpr int kKeyLeft = 331;
inline constexpr int kKeyRight = 333;
inline constexpr int kKeyDown = 336;

struct PlotSize {
  int width = 0;
  int height = 0;
  bool operator==(const PlotSize&) const = default;
};

// The size of the first window of a run.
inline constexpr PlotSize kPlotStartSize = {640, 480};

class PlotDevice {
 public:
  virtual ~PlotDevice() = default;
  // Opens the window; false when no display can be opened, and then nothing
  // may be drawn. Either way `size` is the window's size.
  virtual bool open(PlotKind kind, PlotSize& size) = 0;
  virtual void close() = 0;
  // Clears the whole window to the background.
  virtual void clear(int colour) = 0;
  // The drawing colour for what follows.
  virtual void colour(int colour) = 0;
  virtual void line(int x1, int y1, int x2, int y2) = 0;
  // Text on a numbered text line: from the left for line >= 1, right-aligned
  // for line <= 0; |line| from 900 up counts from the bottom (999 is the
  // bottom line).
  virtual void text(int line, std::string_view text) = 0;
  // Text centred on a pixel.
  virtual void text_at(int x, int y, std::string_view text) = 0;
  // Shows what was drawn without waiting. 0, or kPlotResized (with the new
  // size), kPlotExposed or kPlotClosed; keys stay queued for wait_key.
  virtual int flush(PlotSize& size) = 0;
  // The next event: a key code, kPlotResized (with the new size),
  // kPlotExposed, kPlotClosed, or 0 for anything else. A window that cannot
  // wait (Windows) gives 0 when nothing happened; callers ask again.
  virtual int wait_key(PlotSize& size) = 0;
};

// No display: nothing opens and nothing is drawn. Flush and wait_key report
// the window closed, so that a caller's drawing and key loops end.
class NoDisplayPlot final : public PlotDevice {
 public:
  bool open(PlotKind, PlotSize& size) override {
    size = kPlotStartSize;
    return false;
  }
  void close() override {}
  void clear(int) override {}
  void colour(int) override {}
  void line(int, int, int, int) override {}
  void text(int, std::string_view) override {}
  void text_at(int, int, std::string_view) override {}
  int flush(PlotSize&) override { return kPlotClosed; }
  int wait_key(PlotSize&) override { return kPlotClosed; }
};

}  // namespace tarvo
