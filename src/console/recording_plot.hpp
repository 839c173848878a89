// A plot window for tests: it writes every call as a line of a log ("open 4
// 640 480", "colour 6", "line 10 20 30 40", "text 3 'abc'") and plays back a
// script of what the user does (keys, resizing, uncovering, closing).
//
// The script is a time line. flush takes the resizes, exposes and closes
// before the next key; wait_key takes the next event of any sort. A wait with
// nothing left in the script, a call beyond the call limit, a colour outside
// the palette, a second open or drawing without an open window throw
// PlotScriptError, so that a faulty plot fails its test instead of hanging it.
#pragma once

#include <cstddef>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/plot_device.hpp"

namespace tarvo {

struct PlotScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class RecordingPlot final : public PlotDevice {
 public:
  explicit RecordingPlot(std::size_t call_limit = 200000) : call_limit_(call_limit) {}

  // The script.
  void add_key(int code) { script_.push_back({Event::key, code, {}}); }
  void add_resize(int width, int height) { script_.push_back({Event::resize, 0, {width, height}}); }
  void add_expose() { script_.push_back({Event::expose, 0, {}}); }
  void add_close() { script_.push_back({Event::close, 0, {}}); }
  // Every open fails, as without a display.
  void set_no_display() { display_ = false; }

  const std::vector<std::string>& log() const { return log_; }
  // The log, one call a line.
  std::string log_text() const;
  // The window's size: kept when it is closed, as the next one opens so.
  PlotSize size() const { return size_; }
  bool is_open() const { return open_; }
  std::size_t events_left() const { return script_.size(); }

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
  struct Event {
    enum Type { key, resize, expose, close } type;
    int code;
    PlotSize size;
  };

  // Counts the call and checks that a window is open for it.
  void call(std::string_view what, bool needs_window = true);
  [[noreturn]] void fail(const std::string& why) const;
  // What an event reports to flush or wait_key.
  int take(const Event& e, PlotSize& size);

  std::size_t call_limit_;
  std::size_t calls_ = 0;
  bool display_ = true;
  bool open_ = false;
  PlotSize size_ = kPlotStartSize;
  std::deque<Event> script_;
  std::vector<std::string> log_;
};

}  // namespace tarvo
