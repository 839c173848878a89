// The console as a window of a GUI kit: the program draws its own text there.
//
// What is written is kept as a scroll-back of text lines (row, column, colour
// digit, up to 80 characters), with the escape sequences the dialogue writes
// taking effect: the colour sequences ESC "[3dnn;nnm" choose one of four
// colour pairs by their digit d, "2J" clears, "1;1H" goes to the top of the
// page, "dA" moves up d rows, "1m" does nothing; a line feed starts the next
// row at column 0, as a terminal shows it. The visible page follows the
// last written row; PgUp and PgDn scroll it while an answer is awaited.
// Text is UTF-8, placed and cut by character. Answers are typed into a small
// line editor in the window: a typed character goes in at the cursor, never
// over another; Backspace and Delete remove a whole character. The answer
// may be longer than the question takes, or than the row shows (the row then
// shows the part around the cursor): the dialogue judges its length.
//
// The window closed, Ctrl-B or Ctrl-C in an answer end the run: every window
// is closed and ProgramEnd thrown, so the listing file is kept.
//
// Keys typed while no answer is awaited are kept, in order, and given to the
// next questions as if typed there, as a terminal keeps what is typed ahead.
// Ctrl-B or Ctrl-C typed meanwhile, or a close request, ends the run at the
// next moment the run may end: a tick of long work, a plot's look at the
// messages, or the next question; never while text is being written, so
// that what the dialogue goes on to record once it has shown a result is
// recorded.
//
// Long work that writes nothing lets the console tick (keep_alive.hpp): the
// messages are then taken as when text is written, at most every
// kTickInterval by the console's tick clock, and what they spoilt is painted
// again; a close request ends the run there. The tick clock is the steady
// clock, or one a test drives, so that a test counts the work between two
// looks at the messages instead of timing it.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/console.hpp"
#include "winfront/gui_kit.hpp"

namespace tarvo {

class WindowConsole final : public Console {
 public:
  // At most this many lines are kept; when full, the oldest `kDropped` go at
  // once, so that the cost of dropping is paid once per 20 lines.
  static constexpr int kMaxLines = 9997;
  static constexpr int kDropped = 20;
  static constexpr int kColumns = 80;
  // A character is 1/80 of the window's width, in window units.
  static constexpr int kCharWidth = 125;
  // The longest answer the editor takes, in characters: longer than any
  // question's field, so that what is typed beyond it is refused anyway.
  static constexpr int kLongestAnswer = 4096;
  // Windows takes a window that has taken no message for 5 s as hung; a
  // repaint after a twentieth of a second is quick enough for the eye.
  static constexpr std::chrono::milliseconds kTickInterval{50};

  struct Line {
    int row = 0;     // console row, counted from 0 since the last clear
    int column = 0;  // first column, from 0
    int colour = 7;  // colour digit
    int length = 0;  // bytes to draw: at most 80 characters of UTF-8
    std::array<char, 4 * kColumns> text{};

    std::string_view view() const { return {text.data(), static_cast<std::size_t>(length)}; }
  };

  // What the ticks read to pace themselves.
  using TickClock = std::function<std::chrono::steady_clock::time_point()>;

  explicit WindowConsole(GuiKit& kit, TickClock clock = std::chrono::steady_clock::now);

  // Console: text with its escape sequences; an answer edited in the window.
  void write(std::string_view bytes) override;
  bool read_line(std::string& line) override;
  bool interactive() const override { return true; }
  bool own_window() const override { return true; }
  // A line of the console: there is no error stream to write it to.
  void note(std::string_view text) override;
  // KeepAlive: on the thread that made the console only.
  void tick() override;

  // Repaints the page: only what is new, or all of it after a clear, a
  // scroll or a message that may have spoilt the window.
  void wcpage();
  // Makes the next wcpage repaint the whole page.
  void spoil() { painted_ = 0; }
  // Closes every window and ends the run.
  [[noreturn]] void end_run();
  // Takes every pending message as take_message does. False when there was
  // none.
  bool take_messages();
  // Takes one message while no answer is awaited: a key for the console is
  // kept for the next question; the run ends on a close request, Ctrl-B or
  // Ctrl-C; any other message spoils the page.
  void take_message(const KitMessage& m);
  // Keys typed ahead, not yet given to a question.
  std::size_t typed_ahead() const { return typed_ahead_.size(); }

  GuiKit& kit() { return kit_; }

  // The state, for the start-up's report and for tests.
  int line_count() const { return count_; }
  // Lines 1 to line_count(), oldest first.
  const Line& line(int i) const { return lines_[slot(i)]; }
  int current_row() const { return row_; }
  int current_column() const { return column_; }
  int current_colour() const { return colour_; }
  int highest_row() const { return highest_row_; }
  int page_top() const { return page_top_; }
  int painted() const { return painted_; }
  int char_height() const { return char_height_; }
  int rows_per_page() const { return 10000 / char_height_; }
  // 0 while no answer is edited, else the editor's cursor: the place in the
  // answer, from 1.
  int cursor() const { return cursor_; }
  // The characters of the answer scrolled out of the row to the left.
  int scrolled() const { return scrolled_; }

 private:
  std::size_t slot(int i) const { return (first_ + static_cast<std::size_t>(i) - 1) % kMaxLines; }
  Line& line_at(int i) { return lines_[slot(i)]; }
  // Takes one message as take_message does, but only notes an end of the
  // run that it asks for.
  void keep_message(const KitMessage& m);
  // Takes every pending message so; false when there was none.
  bool keep_messages();
  // The next message of an answer: a key typed ahead, or one waited for.
  void next_message(KitMessage& m);
  // A new last line at the current row, column and colour digit.
  Line& append_line();
  void apply_colour(int digit);
  void set_font();
  void scroll_to_last_row();
  void draw_line(const Line& l);
  void draw_cursor();
  // The answer line: the part of the answer the row shows, over `erase`
  // columns at least, so that what stood there before is painted blank.
  // Gives the columns painted.
  int show_answer(Line& l, std::u32string_view typed, int erase);
  // The rows below an answered question, as far as text was written, are
  // cleared, in the answer's colours, before the next text lands on them:
  // the error line that made the dialogue ask again has been answered, and
  // its tail would show through the dialogue's next lines there. Until then
  // it stays in view, as on a terminal.
  void mark_rows_below(int row, int colour);
  void clear_stale_row();
  // The start of the scroll-back from which a line may lie on the page.
  int first_line_from_row(int row) const;

  GuiKit& kit_;
  std::vector<Line> lines_;
  // For each line, the highest row of it and every line before it (rows only
  // grow except through "dA" and "1;1H"): a full repaint skips the lines
  // above the page by a binary search.
  std::vector<int> row_bound_;
  std::size_t first_ = 0;  // slot of line 1
  int count_ = 0;
  int row_ = 0, column_ = 0, colour_ = 7;
  int highest_row_ = 0;
  int page_top_ = 0;
  int painted_ = 0;
  int applied_colour_ = -1;  // -1: none applied since the font was set
  TextStyle style_;           // the console's text attributes as last applied
  int cursor_ = 0;
  int scrolled_ = 0;
  std::deque<int> typed_ahead_;  // key codes, oldest first
  std::vector<int> stale_rows_;  // to be cleared before text lands there
  int stale_colour_ = 7;
  bool end_asked_ = false;       // by a message taken while text was written
  int char_height_ = 16;
  int window_height_ = 0;  // the last non-zero height, in pixels
  // The kit's messages belong to the thread that opened the windows.
  std::thread::id owner_ = std::this_thread::get_id();
  TickClock clock_;
  std::chrono::steady_clock::time_point next_tick_{};
};

}  // namespace tarvo
