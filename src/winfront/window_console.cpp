#include "winfront/window_console.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/fixed_text.hpp"
#include "core/session.hpp"
#include "core/utf8.hpp"

namespace tarvo {

namespace {

// The kit's text colour and background of each colour digit; a digit
// without an entry leaves the colours as they are.
struct ColourPair {
  int text = -1;
  int background = -1;
};

ColourPair colours_of_digit(int digit) {
  switch (digit) {
    case 1: return {9, 0};    // error
    case 2: return {11, 0};   // prompt
    case 6: return {12, 0};   // text
    case 7: return {15, 5};   // label, and the start
    default: return {};
  }
}

int nint(double x) { return static_cast<int>(std::lround(x)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

WindowConsole::WindowConsole(GuiKit& kit, TickClock clock)
    : kit_(kit), lines_(kMaxLines), row_bound_(kMaxLines, 0), clock_(std::move(clock)) {}

WindowConsole::Line& WindowConsole::append_line() {
  if (count_ == kMaxLines) {
    first_ = (first_ + kDropped) % kMaxLines;
    count_ -= kDropped;
    // What was painted moves up with the lines.
    painted_ = std::max(0, painted_ - kDropped);
  }
  ++count_;
  Line& l = line_at(count_);
  l.row = row_;
  l.column = column_;
  l.colour = colour_;
  l.length = 0;
  l.text.fill(' ');
  const int before = count_ > 1 ? row_bound_[slot(count_ - 1)] : 0;
  row_bound_[slot(count_)] = std::max(before, row_);
  highest_row_ = std::max(highest_row_, row_);
  return l;
}

void WindowConsole::write(std::string_view bytes) {
  const std::string_view text = bytes.substr(0, bytes.find('\0'));
  std::size_t p = 0;
  const std::size_t size = text.size();
  while (p < size) {
    const unsigned char c = static_cast<unsigned char>(text[p]);
    if (c >= 32) {
      std::size_t end = p;
      while (end < size && static_cast<unsigned char>(text[end]) >= 32) ++end;
      const std::string_view run = text.substr(p, end - p);
      if (!stale_rows_.empty()) clear_stale_row();
      Line& l = append_line();
      l.length = static_cast<int>(bytes_of_characters(run, kColumns));
      run.copy(l.text.data(), static_cast<std::size_t>(l.length));
      column_ += static_cast<int>(character_count(run));
      p = end;
      continue;
    }
    if (c == '\r') {
      column_ = 0;
    } else if (c == '\n') {
      // As on a terminal, whose output processing writes CR LF for LF: a
      // line ended by LF alone still starts the next one at column 0.
      ++row_;
      column_ = 0;
    } else if (c == kEsc) {
      // ESC "[" and at least two more characters; anything else, and a
      // sequence of ours cut short, hides the rest of the text.
      if (p + 3 >= size || text[p + 1] != '[') break;
      const std::string_view seq = text.substr(p + 2);
      if (seq.starts_with("1m")) {
        p += 4;
      } else if (seq.starts_with("2J")) {
        count_ = 0;
        painted_ = page_top_ = highest_row_ = row_ = column_ = 0;
        stale_rows_.clear();
        p += 4;
      } else if (is_digit(seq[0]) && seq[1] == 'A') {
        row_ = std::max(0, row_ - (seq[0] - '0'));
        p += 4;
      } else if (seq.starts_with("1;1H")) {
        row_ = page_top_;
        column_ = 0;
        p += 6;
      } else if (seq.size() >= 6 && seq[0] == '3' && is_digit(seq[1]) && seq[5] == 'm') {
        colour_ = seq[1] - '0';
        p += 8;
      } else {
        break;
      }
      continue;
    }
    // Other control characters are skipped.
    ++p;
  }
  // An end of the run asked for now waits for the next question or tick:
  // the dialogue goes on to record what it has just shown.
  keep_messages();
  scroll_to_last_row();
  wcpage();
}

void WindowConsole::keep_message(const KitMessage& m) {
  if (m.type == KitMessageType::close_request) {
    end_asked_ = true;
  } else if (m.type == KitMessageType::key_press && m.window == kConsoleWindow) {
    if (m.key == kit_key::ctrl_b || m.key == kit_key::ctrl_c) {
      end_asked_ = true;
    } else {
      typed_ahead_.push_back(m.key);
    }
  }
  painted_ = 0;
}

bool WindowConsole::keep_messages() {
  bool any = false;
  KitMessage m;
  // Once the end is asked for nothing more is kept; a kit whose display has
  // gone, or that caught a stop signal, reports its close request for ever.
  while (!end_asked_ && kit_.peek_message(m)) {
    keep_message(m);
    any = true;
  }
  return any;
}

void WindowConsole::take_message(const KitMessage& m) {
  keep_message(m);
  if (end_asked_) end_run();
}

bool WindowConsole::take_messages() {
  if (end_asked_) end_run();
  bool any = false;
  KitMessage m;
  while (kit_.peek_message(m)) {
    take_message(m);
    any = true;
  }
  return any;
}

void WindowConsole::next_message(KitMessage& m) {
  if (typed_ahead_.empty()) {
    kit_.wait_message(m);
    return;
  }
  m = {KitMessageType::key_press, kConsoleWindow, typed_ahead_.front()};
  typed_ahead_.pop_front();
}

void WindowConsole::tick() {
  // A helper thread of a parallel loop: the windows are not its to touch.
  if (std::this_thread::get_id() != owner_) return;
  // An end asked for while text was written comes at the first tick after,
  // whenever the messages are next due.
  if (end_asked_) end_run();
  const auto now = clock_();
  if (now < next_tick_) return;
  next_tick_ = now + kTickInterval;
  if (take_messages()) wcpage();
}

void WindowConsole::scroll_to_last_row() {
  const int top = highest_row_ + 1 - rows_per_page();
  if (top > page_top_) {
    page_top_ = top;
    painted_ = 0;
  }
}

void WindowConsole::set_font() {
  const PixelSize size = kit_.window_size();
  // A minimised window reports no height: the last one serves.
  if (size.height > 0) window_height_ = size.height;
  const int height = window_height_ > 0 ? nint(165000.0 / window_height_) : 16;
  style_ = {4, 140, kCharWidth, height, 0, 0, 0, 15, 0};
  kit_.text_style(style_);
  const TextMetrics m = kit_.text_metrics();
  if (m.char_height > 0) char_height_ = m.char_height;
  style_.char_height = char_height_;
  kit_.clear_window(0);
  applied_colour_ = -1;
}

void WindowConsole::apply_colour(int digit) {
  if (digit == applied_colour_) return;
  const ColourPair pair = colours_of_digit(digit);
  if (pair.text >= 0) {
    style_.colour = pair.text;
    style_.background = pair.background;
    kit_.text_style(style_);
  }
  applied_colour_ = digit;
}

void WindowConsole::draw_line(const Line& l) {
  apply_colour(l.colour);
  if (l.length > 0) kit_.draw_text(kCharWidth * l.column, char_height_ * (l.row - page_top_ + 1), l.view());
}

int WindowConsole::first_line_from_row(int row) const {
  int lo = 1, hi = count_ + 1;  // the first line whose bound reaches `row`
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (row_bound_[slot(mid)] >= row) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

void WindowConsole::wcpage() {
  // Text written while a plot is shown goes to the console all the same.
  kit_.select_window(kConsoleWindow);
  if (painted_ == 0) {
    set_font();
  } else {
    // A plot may have changed the kit's text attributes meanwhile.
    kit_.text_style(style_);
  }
  const int last_row = page_top_ + rows_per_page() - 1;
  for (int i = std::max(painted_ + 1, first_line_from_row(page_top_)); i <= count_; ++i) {
    const Line& l = line(i);
    if (l.row >= page_top_ && l.row <= last_row) draw_line(l);
  }
  painted_ = count_;
  if (cursor_ > 0) draw_cursor();
}

void WindowConsole::draw_cursor() {
  if (count_ == 0) return;
  const Line& l = line_at(count_);
  if (l.row < page_top_ || l.row >= page_top_ + rows_per_page()) return;
  // The colours the answer is drawn in, exchanged.
  TextStyle inverted = style_;
  inverted.colour = style_.background;
  inverted.background = style_.colour;
  kit_.text_style(inverted);
  const int place = cursor_ - 1 - scrolled_;  // the cursor's column in the answer line
  const std::string_view shown = l.view();
  const std::size_t from = bytes_of_characters(shown, static_cast<std::size_t>(place));
  const std::size_t to = bytes_of_characters(shown, static_cast<std::size_t>(place) + 1);
  kit_.draw_text(kCharWidth * (l.column + place), char_height_ * (l.row - page_top_ + 1),
                 to > from ? shown.substr(from, to - from) : std::string_view(" "));
  kit_.text_style(style_);
}

int WindowConsole::show_answer(Line& l, std::u32string_view typed, int erase) {
  // The row's last column stays free: the dialogue's error line blanks 79.
  const int room = std::max(1, kColumns - 1 - l.column);
  const std::u32string_view shown =
      typed.substr(std::min(typed.size(), static_cast<std::size_t>(scrolled_)), static_cast<std::size_t>(room));
  std::string bytes = to_utf8(shown);
  const int columns = std::min(room, std::max(erase, static_cast<int>(shown.size()) + (cursor_ > 0 ? 1 : 0)));
  bytes.append(static_cast<std::size_t>(columns) - std::min<std::size_t>(shown.size(), columns), ' ');
  l.length = static_cast<int>(std::min(bytes.size(), l.text.size()));
  bytes.copy(l.text.data(), static_cast<std::size_t>(l.length));
  return columns;
}

bool WindowConsole::read_line(std::string& answer) {
  if (end_asked_) end_run();
  std::u32string typed;  // the answer, a character a place
  std::size_t at = 0;    // the cursor stands before typed[at]
  append_line().length = 1;
  int index = count_;
  int extent = 1;  // the columns of the answer line painted so far
  cursor_ = 1;
  scrolled_ = 0;
  for (;;) {
    wcpage();
    KitMessage m;
    next_message(m);
    // Lines may have been dropped meanwhile only by our own append: the
    // answer stays the last line.
    index = count_;
    if (m.type == KitMessageType::close_request) end_run();
    if (m.type != KitMessageType::key_press) {
      painted_ = 0;
      continue;
    }
    const int key = m.key;
    if (key == kit_key::ctrl_b || key == kit_key::ctrl_c) end_run();
    if (key == kit_key::enter) {
      // The answer stays in the scroll-back from its start.
      cursor_ = 0;
      scrolled_ = 0;
      Line& l = line_at(index);
      show_answer(l, typed, extent);
      ++row_;
      column_ = 0;
      painted_ = index == 1 ? 0 : std::min(painted_, index - 1);
      wcpage();
      l.length = lens(l.view());
      mark_rows_below(l.row, l.colour);
      answer = to_utf8(typed);
      return true;
    }
    if (key == kit_key::page_up || key == kit_key::page_down) {
      const int step = 5000 / char_height_;
      if (key == kit_key::page_up) {
        page_top_ = std::max(0, page_top_ - step);
      } else {
        page_top_ = std::min(page_top_ + step, std::max(0, highest_row_ + 1 - rows_per_page()));
      }
      painted_ = 0;
      continue;
    }
    char32_t typed_character = 0;
    if (key >= 32 && key <= 126) {
      typed_character = static_cast<char32_t>(key);
    } else if (key >= kit_key::unicode + 0xA0 && key <= kit_key::unicode + 0x10FFFF) {
      // Beyond ASCII and its control characters.
      typed_character = static_cast<char32_t>(key - kit_key::unicode);
      if (typed_character >= 0xD800 && typed_character <= 0xDFFF) typed_character = 0;
    }
    if (key == kit_key::backspace && at > 0) {
      typed.erase(--at, 1);
    } else if (key == kit_key::del && at < typed.size()) {
      typed.erase(at, 1);
    } else if (typed_character != 0 && typed.size() < static_cast<std::size_t>(kLongestAnswer)) {
      typed.insert(at++, 1, typed_character);
    } else if (key == kit_key::right && at < typed.size()) {
      ++at;
    } else if (key == kit_key::left && at > 0) {
      --at;
    } else {
      continue;
    }
    cursor_ = static_cast<int>(at) + 1;
    Line& l = line_at(index);
    // The row shows the part of the answer around the cursor.
    const int room = std::max(1, kColumns - 1 - l.column);
    scrolled_ = std::clamp(scrolled_, std::max(0, cursor_ - room), cursor_ - 1);
    extent = show_answer(l, typed, extent);
    painted_ = std::min(painted_, index - 1);
  }
}

void WindowConsole::mark_rows_below(int row, int colour) {
  // Only an error line stands below a question: the dialogue writes it two
  // rows down and goes back up to ask again.
  stale_rows_.clear();
  for (int r = row + 1; r <= std::min(highest_row_, row + rows_per_page()); ++r) stale_rows_.push_back(r);
  stale_colour_ = colour;
}

void WindowConsole::clear_stale_row() {
  const auto it = std::find(stale_rows_.begin(), stale_rows_.end(), row_);
  if (it == stale_rows_.end()) return;
  stale_rows_.erase(it);
  const int keep_column = column_, keep_colour = colour_;
  column_ = 0;
  colour_ = stale_colour_;
  append_line().length = kColumns;
  column_ = keep_column;
  colour_ = keep_colour;
}

void WindowConsole::note(std::string_view text) {
  // A window program has no error stream: the note is a line of the console.
  write("\r\n " + std::string(text) + "\r\n");
}

void WindowConsole::end_run() {
  cursor_ = 0;
  kit_.close_all();
  throw ProgramEnd{0};
}

}  // namespace tarvo
