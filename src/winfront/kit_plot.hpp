// The plot window as a window of a GUI kit beside the window console.
//
// The kit never blocks a plot: flush and wait_key take what messages are
// pending and return. While a plot is shown they also keep the console
// alive: a message for the console window repaints it, and its close request
// ends the run. Palette colour n is the kit's palette entry 16 n. Console
// text written between two drawing calls goes to the console window: each
// drawing call selects the plot window again.
#pragma once

#include <string_view>

#include "console/plot_device.hpp"
#include "winfront/gui_kit.hpp"
#include "winfront/window_console.hpp"

namespace tarvo {

// The kit's window titles by kind of plot.
std::string_view plot_title(PlotKind kind);

class KitPlot final : public PlotDevice {
 public:
  // The size of the first plot window of a run.
  static constexpr PlotSize kStartSize = {600, 450};
  // How long wait_key waits for a message when none is pending, so that a
  // caller asking again and again for a key does not keep the processor busy.
  static constexpr int kKeyWaitMilliseconds = 50;

  explicit KitPlot(WindowConsole& console) : console_(console), kit_(console.kit()) {}

  bool open(PlotKind kind, PlotSize& size) override;
  void close() override;
  void clear(int colour) override;
  void colour(int colour) override;
  void line(int x1, int y1, int x2, int y2) override;
  void text(int line, std::string_view text) override;
  void text_at(int x, int y, std::string_view text) override;
  int flush(PlotSize& size) override;
  int wait_key(PlotSize& size) override;

  // The kit's number of the open window, 0 when none is open.
  int window() const { return window_; }
  PlotSize size() const { return size_; }

 private:
  // What a message means to a plot operation.
  enum class Event { none, console, key, resized, closed };
  Event take(const KitMessage& m);
  // Reads the plot window's size again; a window without width or height
  // (minimised) keeps the last one.
  void read_size();
  // The plot text record with the given colours, applied.
  void apply_text_style(int colour, int background);
  void take_pending_quietly();

  WindowConsole& console_;
  GuiKit& kit_;
  int window_ = 0;
  PlotSize size_ = kStartSize;
  bool close_requested_ = false;
};

}  // namespace tarvo
