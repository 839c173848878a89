// A GUI kit in memory, for tests and benchmarks: each window keeps its style,
// size and what was drawn in it since it was last cleared; the palette and
// every setting are kept as given. Tests queue the user's keys, resizes,
// exposures and close requests; a wait with nothing queued would never end,
// so it throws instead.
//
// Queued messages are pending at once, so the console takes keys queued
// before it waits for an answer as a user's keys typed ahead, and keeps them
// for its next questions. A key script is what the user types when asked:
// its keys come one by one, and only to a program that waits for a message.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "winfront/gui_kit.hpp"

namespace tarvo {

class FakeKit final : public GuiKit {
 public:
  // A wait for a message with none queued.
  struct NoMessage : std::logic_error {
    NoMessage() : std::logic_error("FakeKit: wait for a message with none queued") {}
  };

  struct Text {
    int x = 0, y = 0;  // window units, bottom-left corner of the first cell
    std::string text;
    TextStyle style;   // in effect when it was drawn
  };
  struct Line {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // graphics units
    int colour = 0;                         // palette entry
  };
  struct Window {
    WindowStyle style;
    PixelSize size;
    bool open = true;
    int clears = 0;
    int clear_colour = -1;
    std::vector<Text> texts;  // since the last clear
    std::vector<Line> lines;  // since the last clear
    std::string status;
  };
  using Rgb = std::array<int, 3>;

  explicit FakeKit(PixelSize screen = {1024, 768}, int colours = 256) : screen_(screen), colours_(colours) {}

  // GuiKit.
  void initialise() override;
  void switch_messages(KitMessageType type, bool on) override;
  PixelSize screen_size() override;
  PixelSize window_size() override;
  int colour_count() override;
  void open_window(const WindowStyle& style) override;
  int open_child(const WindowStyle& style) override;
  void close_child(int window) override;
  void close_all() override;
  void select_window(int window) override;
  void clear_window(int colour) override;
  void status_text(int field, std::string_view text) override;
  void text_style(const TextStyle& style) override;
  TextMetrics text_metrics() override;
  void draw_text(int x, int y, std::string_view text) override;
  bool peek_message(KitMessage& message) override;
  bool wait_message(KitMessage& message, int milliseconds = kForever) override;
  void define_colour(int index, int red, int green, int blue) override;
  void graphics_colour(int index) override;
  void move_to(double x, double y) override;
  void line_to(double x, double y) override;
  // Kept in `alerts`; the user takes note at once.
  void alert(std::string_view title, std::string_view text) override;

  // The user's side.
  void key(int window, int code);
  // Each character of the UTF-8 text as a key press, as the kit codes it.
  void type(int window, std::string_view text);
  static int key_of(char32_t c);
  void resize(int window, PixelSize size);
  void expose(int window);
  void close_request(int window);
  std::size_t queued() const { return queue_.size(); }
  // The key script: each character, then Enter, for every answer.
  void script_answers(int window, const std::vector<std::string>& answers);
  void script_key(int window, int code) { script_.push_back({KitMessageType::key_press, window, code}); }
  std::size_t scripted() const { return script_.size(); }
  // Called first in every peek_message (a wait peeks first): a test watches
  // the program take its messages, and acts then as a user meanwhile would.
  std::function<void()> on_peek;

  // What the program made of it.
  bool has_window(int window) const { return windows_.count(window) != 0; }
  const Window& window(int number) const { return windows_.at(number); }
  Window& window(int number) { return windows_.at(number); }
  int selected() const { return selected_; }
  const Rgb& palette(int index) const { return palette_.at(static_cast<std::size_t>(index)); }
  bool defined(int index) const { return defined_.at(static_cast<std::size_t>(index)); }
  const TextStyle& current_text_style() const { return text_style_; }
  bool initialised() const { return initialised_; }
  bool message_type_on(int type) const;
  bool all_closed() const { return all_closed_; }
  int timed_waits() const { return timed_waits_; }
  struct Alert {
    std::string title, text;
  };
  std::vector<Alert> alerts;
  // The console page as rows of text: each character of a text placed in
  // its cell (x in steps of `cell_width`, y in steps of its style's
  // character height).
  std::vector<std::string> rows(int window, int cell_width = 125) const;
  // Every operation's name in order, when `log_calls` is on.
  bool log_calls = false;
  std::vector<std::string> calls;

 private:
  Window& current();
  void log(const char* name) {
    if (log_calls) calls.emplace_back(name);
  }
  void queue(KitMessage m);

  PixelSize screen_;
  int colours_;
  bool initialised_ = false;
  bool all_closed_ = false;
  std::map<int, Window> windows_;
  int next_child_ = 1;
  int selected_ = kConsoleWindow;
  std::array<Rgb, 256> palette_{};
  std::array<bool, 256> defined_{};
  std::array<bool, 16> switched_on_{};
  TextStyle text_style_;
  int graphics_colour_ = 0;
  double pen_x_ = 0, pen_y_ = 0;
  std::deque<KitMessage> queue_;
  std::deque<KitMessage> script_;
  int timed_waits_ = 0;
};

}  // namespace tarvo
