/*
 * A test double for PlotDevice. Each call is first counted and checked by call(), then logged as
 * one text line. Events the test queued with the add_* methods are consumed from the front by
 * flush and wait_key through take(). Any misuse goes to fail(), which throws PlotScriptError
 * carrying the last logged calls. size_ carries resizes from the script across close and reopen.
 */
#include "console/recording_plot.hpp"

#include <algorithm>

namespace tarvo {

namespace {

std::string number(int n) { return std::to_string(n); }

// Quotes inside the text are not escaped.
std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// A report of flush or wait_key, with the new size after a resize.
std::string with_size(std::string entry, int status, const PlotSize& size) {
  // For example, a resize to 800 by 600 gives "flush <status> 800 600", and other statuses log no
  // size.
  if (status == kPlotResized) entry += ' ' + number(size.width) + ' ' + number(size.height);
  return entry;
}

}  // namespace

std::string RecordingPlot::log_text() const {
  std::string all;
  for (const std::string& entry : log_) all += entry + '\n';
  return all;
}

void RecordingPlot::fail(const std::string& why) const {
  // The last calls show where the plot went wrong.
  std::string message = "plot: " + why;
  // At most the five latest entries are shown; because shown never exceeds the log's size, the
  // loop start cannot wrap.
  const std::size_t shown = std::min<std::size_t>(log_.size(), 5);
  if (shown > 0) message += "; last calls:";
  for (std::size_t i = log_.size() - shown; i < log_.size(); ++i) message += "\n  " + log_[i];
  throw PlotScriptError(message);
}

void RecordingPlot::call(std::string_view what, bool needs_window) {
  // The count is raised before the test, so with the default limit of 200000 the 200001st call
  // throws, whichever call it is.
  if (++calls_ > call_limit_) {
    fail("more than " + std::to_string(call_limit_) + " calls, the plot does not end");
  }
  if (needs_window && !open_) fail(std::string(what) + " without an open window");
}

bool RecordingPlot::open(PlotKind kind, PlotSize& size) {
  call("open", false);
  // open is checked for an open window itself, because call() was told it needs none.
  if (open_) fail("open while a window is open");
  // The size is reported even when there is no display.
  size = size_;
  const std::string head = "open " + number(static_cast<int>(kind));
  if (!display_) {
    log_.push_back(head + " no display");
    return false;
  }
  open_ = true;
  log_.push_back(head + ' ' + number(size.width) + ' ' + number(size.height));
  return true;
}

void RecordingPlot::close() {
  call("close");
  open_ = false;
  log_.push_back("close");
}

void RecordingPlot::clear(int colour) {
  call("clear");
  // Valid colours run from 0 to kPlotColours - 1.
  if (colour < 0 || colour >= kPlotColours) fail("clear with colour " + number(colour));
  log_.push_back("clear " + number(colour));
}

void RecordingPlot::colour(int colour) {
  call("colour");
  if (colour < 0 || colour >= kPlotColours) fail("colour " + number(colour) + " is not in the palette");
  log_.push_back("colour " + number(colour));
}

void RecordingPlot::line(int x1, int y1, int x2, int y2) {
  call("line");
  log_.push_back("line " + number(x1) + ' ' + number(y1) + ' ' + number(x2) + ' ' + number(y2));
}

void RecordingPlot::text(int line, std::string_view text) {
  call("text");
  log_.push_back("text " + number(line) + ' ' + quoted(text));
}

void RecordingPlot::text_at(int x, int y, std::string_view text) {
  call("text_at");
  log_.push_back("text_at " + number(x) + ' ' + number(y) + ' ' + quoted(text));
}

int RecordingPlot::take(const Event& e, PlotSize& size) {
  switch (e.type) {
    case Event::key:
      return e.code;
    case Event::resize:
      // The stored size changes too, so a later open starts at the resized size.
      size_ = e.size;
      size = e.size;
      return kPlotResized;
    case Event::expose:
      return kPlotExposed;
    case Event::close:
      return kPlotClosed;
  }
  return 0;
}

int RecordingPlot::flush(PlotSize& size) {
  call("flush");
  // Keys wait for wait_key; of the window events before them the last one
  // counts, except that a close ends the flush.
  int status = 0;
  // For example, with the script "resize 800 600, expose, key 13", flush takes the resize and the
  // expose and returns kPlotExposed with the size 800 by 600. The key is left for wait_key. An
  // empty script returns 0.
  while (!script_.empty() && script_.front().type != Event::key && status != kPlotClosed) {
    status = take(script_.front(), size);
    script_.pop_front();
  }
  log_.push_back(with_size("flush " + number(status), status, size));
  return status;
}

int RecordingPlot::wait_key(PlotSize& size) {
  call("wait_key");
  // A real window would wait here for ever.
  if (script_.empty()) fail("waits for a key, and the script has none left");
  // Any event is taken here, not just keys, so a resize or close reaches the plot as wait_key's
  // status.
  const int status = take(script_.front(), size);
  script_.pop_front();
  log_.push_back(with_size("key " + number(status), status, size));
  return status;
}

}  // namespace tarvo
