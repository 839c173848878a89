// The plot window on an X11 display. Xlib stays inside x11_plot.cpp.
//
// The display is opened with each window (from DISPLAY) and closed with it, so
// a run without a display simply gets no window. The window's size and the
// layer palette's left-over colour 11 outlive the window.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/plot_device.hpp"

namespace tarvo {

class X11Plot final : public PlotDevice {
 public:
  // Called when the connection to the display breaks while a window is open
  // (the server ended, or the window manager cut the connection). It ends the
  // run in order, by throwing ProgramEnd; when it returns, or none is given,
  // ProgramEnd{0} is thrown.
  using LostDisplay = std::function<void()>;

  // `fonts` are tried in order; then the server's default font.
  explicit X11Plot(LostDisplay on_lost = {}, std::vector<std::string> fonts = {"9x15", "fixed"});
  ~X11Plot() override;
  X11Plot(const X11Plot&) = delete;
  X11Plot& operator=(const X11Plot&) = delete;

  bool open(PlotKind kind, PlotSize& size) override;
  void close() override;
  void clear(int colour) override;
  void colour(int colour) override;
  void line(int x1, int y1, int x2, int y2) override;
  void text(int line, std::string_view text) override;
  void text_at(int x, int y, std::string_view text) override;
  int flush(PlotSize& size) override;
  int wait_key(PlotSize& size) override;

 private:
  struct Connection;  // the display connection and its window

  // The window, when one is open and can be drawn in.
  Connection* drawable();
  // Ends the run after the connection broke; never returns.
  [[noreturn]] void display_lost();
  // Throws through display_lost when the last Xlib call found the connection
  // broken.
  void check_connection();
  void release();

  std::unique_ptr<Connection> window_;
  PlotSize size_ = kPlotStartSize;
  // Colour 11 of the layer palette is whatever the last other kind set.
  std::array<unsigned short, 3> colour11_ = {0, 0, 0};
  LostDisplay on_lost_;
  std::vector<std::string> fonts_;
};

}  // namespace tarvo
