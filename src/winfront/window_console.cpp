#include "winfront/window_console.hpp"

#include <algorithm>
#include <cmath>

#include "core/fixed_text.hpp"
#include "core/session.hpp"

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

WindowConsole::WindowConsole(GuiKit& kit) : kit_(kit), lines_(kMaxLines), row_bound_(kMaxLines, 0) {}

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
      const std::size_t n = end - p;
      Line& l = append_line();
      l.length = static_cast<int>(std::min<std::size_t>(n, kColumns));
      text.copy(l.text.data(), static_cast<std::size_t>(l.length), p);
      column_ += static_cast<int>(n);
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
  take_messages();
  scroll_to_last_row();
  wcpage();
}

bool WindowConsole::take_messages() {
  bool any = false;
  KitMessage m;
  while (kit_.peek_message(m)) {
    if (m.type == KitMessageType::close_request) end_run();
    painted_ = 0;
    any = true;
  }
  return any;
}

void WindowConsole::tick() {
  // A helper thread of a parallel loop: the windows are not its to touch.
  if (std::this_thread::get_id() != owner_) return;
  const auto now = std::chrono::steady_clock::now();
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
  const std::size_t at = static_cast<std::size_t>(cursor_ - 1);
  kit_.draw_text(kCharWidth * (l.column + cursor_ - 1), char_height_ * (l.row - page_top_ + 1),
                 std::string_view(l.text.data() + at, 1));
  kit_.text_style(style_);
}

bool WindowConsole::read_answer(std::string& answer, int width) {
  const int w = std::clamp(width, 1, kColumns);
  std::string field(static_cast<std::size_t>(w), ' ');
  append_line().length = 1;
  int index = count_;
  int n = 0;
  cursor_ = 1;
  for (;;) {
    wcpage();
    KitMessage m;
    kit_.wait_message(m);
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
      n = lens(field);
      ++row_;
      column_ = 0;
      cursor_ = 0;
      painted_ = index == 1 ? 0 : std::min(painted_, index - 1);
      wcpage();
      line_at(index).length = lens(line_at(index).view());
      answer.assign(field, 0, static_cast<std::size_t>(n));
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
    const auto at = [&field](int position) -> char& { return field[static_cast<std::size_t>(position - 1)]; };
    if (key == kit_key::backspace) {
      if (cursor_ > 1) {
        for (int i = cursor_; i <= n; ++i) at(i - 1) = at(i);
        --cursor_;
      }
      if (n > 0) at(n) = ' ';
    } else if (key == kit_key::del) {
      if (cursor_ > n) continue;
      for (int i = cursor_; i < n; ++i) at(i) = at(i + 1);
      at(n) = ' ';
      cursor_ = std::max(1, cursor_ - 1);
    } else if (key >= 32 && key <= 126) {
      at(cursor_) = static_cast<char>(key);
      if (cursor_ >= n) cursor_ = std::min(cursor_ + 1, w);
    } else if (key == kit_key::right) {
      cursor_ = std::min(cursor_ + 1, std::min(n + 1, w));
    } else if (key == kit_key::left) {
      cursor_ = std::max(cursor_ - 1, 1);
    } else {
      continue;
    }
    const int before = n;
    n = std::max(cursor_ - 1, lens(field));
    Line& l = line_at(index);
    field.copy(l.text.data(), static_cast<std::size_t>(w));
    // Over the old extent as well, so that erased characters are painted
    // as blanks.
    l.length = std::min(kColumns, std::max({before, n, cursor_ - 1}) + 1);
    painted_ = std::min(painted_, index - 1);
  }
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
