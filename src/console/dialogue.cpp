#include "console/dialogue.hpp"

#if defined(_WIN32)
#include <chrono>
#include <thread>
#else
#include <sys/select.h>
#endif

#include <algorithm>

#include "console/console.hpp"
#include "core/dataset_store.hpp"
#include "core/format.hpp"
#include "core/utf8.hpp"

namespace tarvo {

namespace {

constexpr int kAnswerBuffer = 4095;
// The longest answer a prompt looks at as a whole.
constexpr int kAnswerLine = 80;

// Front-end mode: blank out escape sequences with NULs, keeping the length, so
// that a driving program sees only text.
void hide_escapes(std::string& text) {
  const std::size_t a = text.size();
  for (std::size_t p = text.find(kEsc); p != std::string::npos; p = text.find(kEsc, p)) {
    std::size_t len;
    if (p + 7 < a && text[p + 4] == ';' && text[p + 7] == 'm') {
      len = 8;  // ESC [ n n ; n n m
    } else if (p + 5 < a && text.compare(p + 1, 5, "[1;1H") == 0) {
      len = 6;
    } else {
      len = std::min<std::size_t>(4, a - p);  // ESC [0m, [2J, [2A, [1A
    }
    std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(p), len, '\0');
    p += len;
  }
}

// A front end that is not a window of our own shows the escape sequences as
// text: they are blanked out, and each answer is asked for on a line of its own.
bool plain_front_end(const Session& s) { return s.gui.frontend_mode != 0 && !s.console.own_window(); }

// Writes the text and keeps what now stands after the last line end: the
// question, should its answer be refused.
void write_out(Session& s, std::string out) {
  std::string& line = s.gui.current_line;
  if (const std::size_t end = out.find_last_of("\r\n"); end != std::string::npos) {
    line.assign(out, end + 1);
  } else if (line.size() < static_cast<std::size_t>(kAnswerBuffer)) {
    line += out;
  }
  if (plain_front_end(s)) hide_escapes(out);
  s.console.write(out);
}

// What read_one_answer gives besides a length: the answer was refused.
constexpr int kTooLong = -1;
constexpr int kControlCharacter = -2;
constexpr int kNotUtf8 = -3;

// A control character (ESC, BEL, any code below 32 but TAB, DEL, or one of
// the C1 controls U+0080 to U+009F) would reach file names and the listing as
// it stands, and move the cursor on the screen. Bytes that are no UTF-8 (a
// lone continuation byte, an overlong form, a surrogate) would make the
// listing and the file names text of no encoding. Returns kControlCharacter,
// kNotUtf8 or 0 for an answer the program takes.
int refusal_of(std::string_view line) {
  int refusal = 0;
  for (std::size_t pos = 0; pos < line.size();) {
    const std::size_t start = pos;
    const char32_t c = next_character(line, pos);
    if ((c < 32 && c != '\t') || (c >= 0x7F && c <= 0x9F)) return kControlCharacter;
    // A replacement character typed as such takes its three bytes; one that
    // stands for a byte of no sequence takes that byte alone.
    if (c == kReplacementCharacter && pos - start == 1) refusal = kNotUtf8;
  }
  return refusal;
}

// One answer line read: its meaningful length in bytes, or (and no answer)
// kTooLong when it is longer than `field` characters, kControlCharacter when
// it holds a control character, kNotUtf8 when it holds bytes that are no
// UTF-8.
int read_one_answer(Session& s, int field, std::string& answer) {
  answer.clear();
  // What the run has listed reaches the file before it waits, so that a run
  // cut short keeps its listing.
  flush_listing(s);
  if (plain_front_end(s)) {
    putraw(s, crlf(s) + " ?" + crlf(s));
  }
  std::string line;
  while (!s.console.read_line(line)) {
    if (const char* why = s.console.stop_reason()) {
      s.console.note(std::string("tarvo: ") + why + " - run ended");
      final(s);
    }
    // At a terminal an end-of-input key only makes us read again; input from a
    // file or a pipe that has run out can bring nothing more, so the run ends.
    if (!s.console.interactive()) {
      s.console.note("tarvo: end of input - run ended");
      final(s);
    }
    sleepqq(100);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Ctrl-B anywhere in the line ends the run, however long the line is.
  if (line.find('\x02') != std::string::npos) {
    if (s.gui.frontend_mode == 0) putraw(s, std::string("\x1b[0m") + s.disp.cr + s.disp.lf);
    throw ProgramEnd{0};
  }
  if (const int refusal = refusal_of(line); refusal != 0) return refusal;
  // Judged whole: an answer is never cut to what fits. The limit counts
  // characters, as the question's "characters" says, not the bytes of UTF-8.
  const int n = lens(line);
  if (character_count(std::string_view(line).substr(0, static_cast<std::size_t>(n))) >
      static_cast<std::size_t>(std::min(field, kAnswerBuffer))) {
    return kTooLong;
  }
  if (n <= 0) return 0;
  answer.assign(line, 0, static_cast<std::size_t>(n));
  return n;
}

}  // namespace

void putstr(Session& s, std::string_view text) {
  write_out(s, std::string(text.substr(0, static_cast<std::size_t>(lens(text)))));
}

void putraw(Session& s, std::string_view text) { write_out(s, std::string(text.substr(0, text.find('\0')))); }

void flush_listing(Session& s) {
  s.listing.flush();
  if (!s.listing.failure_to_report()) return;
  putraw(s, crlf(s) + s.disp.colour_error + " ** Cannot write listing file " + s.listing.path() +
                " - results are missing from it **" + s.disp.colour_prompt + crlf(s));
}

namespace {

// The error line for a refused answer, and the question written again.
void ask_again(Session& s, int refusal, int field, const std::string& question) {
  warn(s, refusal == kControlCharacter ? control_character_in_answer()
          : refusal == kNotUtf8        ? not_utf8_answer()
                                       : answer_too_long(field));
  putraw(s, s.disp.lf + question);
}

}  // namespace

int getstr(Session& s, int field, std::string& answer) {
  const std::string question = s.gui.current_line;
  for (;;) {
    const int n = read_one_answer(s, field, answer);
    if (n >= 0) return n;
    ask_again(s, n, field, question);
  }
}

std::string answer_too_long(int field) {
  const int limit = std::min(field, kAnswerBuffer);
  return "Answer longer than " + std::to_string(limit) + (limit == 1 ? " character" : " characters") +
         " - give a shorter one";
}

std::string control_character_in_answer() { return "Answer holds a control character - give it again"; }

std::string not_utf8_answer() { return "Answer holds bytes that are not UTF-8 text - give it again"; }

void prompt(Session& s, std::string_view question) { putraw(s, s.disp.colour_prompt + s.disp.lf + std::string(question)); }

void report_problem(Session& s, std::string_view line) {
  putraw(s, crlf(s) + s.disp.colour_error + std::string(line) + crlf(s));
}

int ask(Session& s, std::string_view question, std::string& answer, int field) {
  prompt(s, question);
  return getstr(s, field, answer);
}

void warn(Session& s, std::string_view message) {
  const char cr = s.disp.cr, lf = s.disp.lf;
  putraw(s, std::string(1, lf) + blanks(79) + cr);
  // At most 80 characters, never part of one.
  std::string text(trimmed(message.substr(0, bytes_of_characters(message, 80))));
  putraw(s, s.disp.colour_error + " ** ERROR - " + text + " **" + s.disp.colour_prompt + cr);
  putraw(s, "\x1b[2A" + blanks(79) + cr);
  putraw(s, "\x1b[1A");
}

int getletter(Session& s, std::string& answer) {
  // However long, a word is judged as such: a one-letter question takes its
  // default or asks again, as its caller says. A control character is no
  // choice at all: it is refused, and the question asked again.
  const std::string question = s.gui.current_line;
  int n;
  while ((n = read_one_answer(s, kAnswerLine, answer)) == kControlCharacter || n == kNotUtf8) {
    ask_again(s, n, kAnswerLine, question);
  }
  return n > 1 || n == kTooLong ? -1 : n;
}

char getopt(Session& s, char default_letter) {
  putraw(s, s.disp.colour_prompt + s.disp.lf + " Select option [" + default_letter + "]: ");
  std::string answer;
  char c = default_letter;
  // Only a single character chooses; a word (a file name typed at the wrong
  // question, say) takes the default shown in the brackets, never a letter
  // out of the word.
  if (getletter(s, answer) == 1) c = answer[0];
  if (static_cast<unsigned char>(c) > 'Z') c = static_cast<char>(c - 32);
  if (c == 'Q') quit_from_menu(s);
  return c;
}

void quit_from_menu(Session& s) {
  putraw(s, "\x1b[39;49m");
  s.listing.close();
  final(s);
}

void cls(Session& s) {
  putraw(s, std::string{s.disp.lf, s.disp.cr, s.disp.lf, s.disp.cr} + "\x1b[2J\x1b[1;1H");
}

void final(Session& s) {
  flush_listing(s);
  if (s.gui.frontend_mode == 0 && !s.console.own_window()) putraw(s, std::string("\x1b[0m") + s.disp.cr + s.disp.lf);
  throw ProgramEnd{0};
}

void end_run(Session& s) {
  flush_listing(s);
  putraw(s, std::string{s.disp.cr, s.disp.lf, s.disp.lf} + s.disp.colour_text);
  throw ProgramEnd{0};
}

void sleepqq(int milliseconds) {
  if (milliseconds < 0) return;
#if defined(_WIN32)
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
#else
  timeval tv{};
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  select(0, nullptr, nullptr, nullptr, &tv);
#endif
}

void wait_for_enter(Session& s, std::string_view question) {
  prompt(s, question);
  std::string answer;
  getstr(s, 80, answer);
}

void say_not_regular_file(Session& s, std::string_view path) {
  putraw(s, crlf(s) + s.disp.colour_error + " ** " + std::string(path) + " is not a regular file **");
}

void say_refused_text(Session& s, FileOpenStatus status, std::string_view path) {
  if (status == FileOpenStatus::kUtf16) {
    putraw(s, crlf(s) + s.disp.colour_error + " ** " + std::string(path) +
                  " is saved as UTF-16 - save it as plain text **");
  } else if (status == FileOpenStatus::kNotText) {
    putraw(s, crlf(s) + s.disp.colour_error + " ** " + std::string(path) + " is not a plain text file **");
  }
}

void badmem(Session& s, int n) {
  const std::string eol = crlf(s);
  putraw(s, s.disp.colour_error + eol);
  if (n >= 1) {
    std::string number(trimmed(fmt_i(n, 4)));
    number.erase(0, number.find_first_not_of(' '));
    putraw(s, " Not enough memory available.  Close other memory-intensive programs before" + eol +
                  " starting tarvo, increase the size of the swap file, buy more RAM or run tarvo" + eol +
                  " with -Ln on the command line and n < " + number + "." + eol);
    final(s);
  }
  if (n < 0) {
    putraw(s, " Not enough working space to store reflection data.  Rerun tarvo with -Ln on" + eol +
                  " the command line to assign space for 1000000n reflections." + eol);
    final(s);
  }
  putraw(s, " Not enough working space to store reflection data.  Delete or merge stored" + eol +
                " datasets or rerun tarvo with -Ln on the command line to allocate space for" + eol +
                " 1000000n reflections (default n=4)." + eol);
  wait_for_enter(s);
}

void no_memory_to_read(Session& s, std::string_view name) {
  const std::string eol = crlf(s);
  putraw(s, s.disp.colour_error + eol + " ** Not enough memory to read file " + std::string(name) + " **" + eol +
                " The program's own memory ran out while it read the file; the reflection store" + eol +
                " was not full and is as it was.  Close other memory-intensive programs and read" + eol +
                " the file again." + eol);
  wait_for_enter(s, " Type <CR> to continue");
}

bool room_for_dataset(Session& s) {
  if (store_has_room_for_dataset(s)) return true;
  warn(s, "More than 99 datasets stored - delete one first");
  return false;
}

}  // namespace tarvo
