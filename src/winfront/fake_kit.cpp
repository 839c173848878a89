/*
 * Records every call of the GUI kit by name instead of drawing, and keeps each window's record in
 * a map by number, where cleared, written and drawn output accumulates for the selected window.
 * Messages come from two queues: `queue_`, filled by `key`, `type`, `resize`, `expose` and
 * `close_request` and read by `peek_message`, and `script_`, read only by `wait_message` once
 * `queue_` is empty. A message whose type is switched off is dropped when read, not when queued.
 * `rows` turns a window's recorded texts back into lines of a page.
 */
#include "winfront/fake_kit.hpp"

#include <algorithm>
#include <cmath>

#include "core/utf8.hpp"

namespace tarvo {

void FakeKit::initialise() {
  log("initialise");
  initialised_ = true;
}

void FakeKit::switch_messages(KitMessageType type, bool on) {
  log("switch_messages");
  const int t = static_cast<int>(type);
  if (t >= 0 && t < static_cast<int>(switched_on_.size())) switched_on_[static_cast<std::size_t>(t)] = on;
}

bool FakeKit::message_type_on(int type) const {
  return type >= 0 && type < static_cast<int>(switched_on_.size()) && switched_on_[static_cast<std::size_t>(type)];
}

PixelSize FakeKit::screen_size() {
  log("screen_size");
  return screen_;
}

PixelSize FakeKit::window_size() {
  log("window_size");
  auto it = windows_.find(selected_);
  return it != windows_.end() && it->second.open ? it->second.size : PixelSize{};
}

int FakeKit::colour_count() {
  log("colour_count");
  return colours_;
}

void FakeKit::open_window(const WindowStyle& style) {
  log("open_window");
  Window w;
  w.style = style;
  // The size is taken straight from the style, with no scaling; the console's earlier record is
  // replaced and the console selected.
  w.size = {style.width, style.height};
  windows_[kConsoleWindow] = w;
  selected_ = kConsoleWindow;
}

int FakeKit::open_child(const WindowStyle& style) {
  log("open_child");
  Window w;
  w.style = style;
  w.size = {style.width, style.height};
  const int number = next_child_++;
  // Unlike `open_window`, this leaves the selection as it was.
  windows_[number] = w;
  return number;
}

void FakeKit::close_child(int window) {
  log("close_child");
  auto it = windows_.find(window);
  // A closed child stays in the map, marked not open, so its texts can still be read by `rows`;
  // the console is never closed here.
  if (it != windows_.end() && window != kConsoleWindow) it->second.open = false;
}

void FakeKit::close_all() {
  log("close_all");
  for (auto& [number, w] : windows_) w.open = false;
  all_closed_ = true;
}

void FakeKit::select_window(int window) {
  log("select_window");
  selected_ = window;
}

FakeKit::Window& FakeKit::current() {
  auto it = windows_.find(selected_);
  // Drawing on a missing or closed window throws rather than being ignored, whereas `window_size`
  // returns an empty size in that case.
  if (it == windows_.end() || !it->second.open) {
    throw std::logic_error("FakeKit: drawing with no open window selected (" + std::to_string(selected_) + ")");
  }
  return it->second;
}

void FakeKit::clear_window(int colour) {
  log("clear_window");
  Window& w = current();
  // The count of clears is kept, while the texts and lines drawn before are dropped.
  ++w.clears;
  w.clear_colour = colour;
  w.texts.clear();
  w.lines.clear();
}

void FakeKit::status_text(int, std::string_view text) {
  log("status_text");
  current().status = std::string(text);
}

void FakeKit::text_style(const TextStyle& style) {
  log("text_style");
  text_style_ = style;
}

TextMetrics FakeKit::text_metrics() {
  log("text_metrics");
  return {text_style_.char_width, text_style_.char_height};
}

void FakeKit::draw_text(int x, int y, std::string_view text) {
  log("draw_text");
  current().texts.push_back({x, y, std::string(text), text_style_});
}

void FakeKit::queue(KitMessage m) { queue_.push_back(m); }

bool FakeKit::peek_message(KitMessage& message) {
  log("peek_message");
  // The hook runs before the queue is read, so it can queue messages for this very call.
  if (on_peek) on_peek();
  while (!queue_.empty()) {
    message = queue_.front();
    queue_.pop_front();
    if (message_type_on(static_cast<int>(message.type))) return true;
  }
  return false;
}

bool FakeKit::wait_message(KitMessage& message, int milliseconds) {
  log("wait_message");
  if (peek_message(message)) return true;
  while (!script_.empty()) {
    message = script_.front();
    script_.pop_front();
    if (message_type_on(static_cast<int>(message.type))) return true;
  }
  // A wait for ever with nothing left would never return, so it throws `NoMessage`; a timed wait
  // is counted and fails.
  if (milliseconds == kForever) throw NoMessage();
  ++timed_waits_;
  return false;
}

void FakeKit::define_colour(int index, int red, int green, int blue) {
  log("define_colour");
  if (index < 0 || index > 255) return;
  palette_[static_cast<std::size_t>(index)] = {red, green, blue};
  defined_[static_cast<std::size_t>(index)] = true;
}

void FakeKit::graphics_colour(int index) {
  log("graphics_colour");
  graphics_colour_ = index;
}

void FakeKit::move_to(double x, double y) {
  log("move_to");
  pen_x_ = x;
  pen_y_ = y;
}

void FakeKit::line_to(double x, double y) {
  log("line_to");
  current().lines.push_back({pen_x_, pen_y_, x, y, graphics_colour_});
  pen_x_ = x;
  pen_y_ = y;
}

void FakeKit::alert(std::string_view title, std::string_view text) {
  log("alert");
  alerts.push_back({std::string(title), std::string(text)});
}

void FakeKit::key(int window, int code) { queue({KitMessageType::key_press, window, code}); }

// Below 128 a character is its own code, otherwise it is offset by `kit_key::unicode`: U+00E9
// gives `kit_key::unicode + 233`.
int FakeKit::key_of(char32_t c) { return c < 128 ? static_cast<int>(c) : kit_key::unicode + static_cast<int>(c); }

void FakeKit::type(int window, std::string_view text) {
  for (const char32_t c : to_characters(text)) key(window, key_of(c));
}

void FakeKit::resize(int window, PixelSize size) {
  auto it = windows_.find(window);
  if (it != windows_.end()) it->second.size = size;
  // The resized message is queued even for a window number that has no record.
  queue({KitMessageType::resized, window, 0});
}

void FakeKit::script_answers(int window, const std::vector<std::string>& answers) {
  for (const std::string& answer : answers) {
    for (const char32_t c : to_characters(answer)) script_key(window, key_of(c));
    // Each answer ends with Enter, as typing it would.
    script_key(window, kit_key::enter);
  }
}

void FakeKit::expose(int window) { queue({KitMessageType::exposed, window, 0}); }

void FakeKit::close_request(int window) { queue({KitMessageType::close_request, window, 0}); }

std::vector<std::string> FakeKit::rows(int window, int cell_width) const {
  // Placed by character, each in a cell of its own.
  std::vector<std::u32string> cells;
  const Window& w = windows_.at(window);
  for (const Text& t : w.texts) {
    if (t.style.char_height <= 0 || t.y <= 0) continue;
    // `y` is the bottom of a text's row: `y` 800 with height 400 gives row 1, the second; `x` 250
    // over a cell width of 125 gives column 2.
    const std::size_t row = static_cast<std::size_t>(std::lround(static_cast<double>(t.y) / t.style.char_height) - 1);
    const std::size_t column = static_cast<std::size_t>(t.x / cell_width);
    const std::u32string text = to_characters(t.text);
    if (cells.size() <= row) cells.resize(row + 1);
    std::u32string& r = cells[row];
    if (r.size() < column + text.size()) r.resize(column + text.size(), U' ');
    // A later text overwrites an earlier one in the cells they share.
    r.replace(column, text.size(), text);
  }
  std::vector<std::string> page;
  for (std::u32string& r : cells) {
    // A row of only spaces becomes empty: `npos` plus one wraps to 0.
    r.erase(std::min(r.size(), r.find_last_not_of(U' ') + 1));
    page.push_back(to_utf8(r));
  }
  return page;
}

}  // namespace tarvo
