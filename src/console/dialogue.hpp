// The console dialogue on top of a front end: writing text, reading answers,
// the error line, the one-letter option prompt, clearing the screen, ending
// the run.
#pragma once

#include <string>
#include <string_view>

#include "core/line_reader.hpp"
#include "core/session.hpp"

namespace tarvo {

// Writes the text up to its last non-blank character; a NUL ends it early, so
// a caller keeps trailing blanks by ending the text with "\0". In front-end
// mode every escape sequence is replaced by NULs of the same length.
void putstr(Session& s, std::string_view text);
// Writes the whole text, trailing blanks included (putstr of text + NUL).
void putraw(Session& s, std::string_view text);

// Reads one answer line. Returns the length in bytes of its meaningful text
// (0 for an empty or blank answer) and the answer up to it, leading blanks
// kept. An answer longer than `field` characters (UTF-8 characters, not
// bytes) is refused: the error line gives the
// limit (answer_too_long), the question written since the last line end is
// written again, and the answer is read anew; so the result is never -1, and
// no answer is ever cut to fit. An answer with a control character, or with
// bytes that are no UTF-8, is refused in the same way. Ctrl-B in the answer
// ends the program; so does end of input that is not a terminal's.
int getstr(Session& s, int field, std::string& answer);

// The error for an answer longer than a question's field of `field`
// characters (characters, not bytes): "Answer longer than 30 characters -
// give a shorter one".
std::string answer_too_long(int field);
// The error for an answer that holds a control character (ESC, BEL, any code
// below 32 but TAB, DEL, the C1 controls U+0080 to U+009F), which getstr and
// getletter refuse as they refuse an over-long one.
std::string control_character_in_answer();
// The error for an answer that holds bytes of no UTF-8 sequence (a Latin-1
// letter, an overlong form, a surrogate), refused in the same way.
std::string not_utf8_answer();

// The error line " ** ERROR - message **" two lines below the question, with
// the cursor moved back so that the question is asked again.
void warn(Session& s, std::string_view message);

// The answer to a one-letter question: 1 with the letter in answer, 0 for
// an empty answer, -1 for more than one character, in every front end alike
// (a word is never taken for one of its letters).
int getletter(Session& s, std::string& answer);

// " Select option [d]: " and the answer folded to upper case; Q ends the run.
// An empty answer, or more than one character, takes the default d.
char getopt(Session& s, char default_letter);

// Q (or q) as the answer to an option prompt: quit with the listing file kept.
[[noreturn]] void quit_from_menu(Session& s);

void cls(Session& s);

// Hands the listing to the file; a write to it that failed is reported once,
// " ** Cannot write listing file name.tvo - results are missing from it **".
void flush_listing(Session& s);

// Resets the terminal (console mode) and ends the program.
[[noreturn]] void final(Session& s);

void sleepqq(int milliseconds);

// Memory or reflection space has run out: n >= 1 the store of n million
// reflections could not be allocated; n < 0 no working space (both end the
// program); n = 0 the store is full, the report waits for Enter and returns.
void badmem(Session& s, int n);

// The program's own memory ran out while it read the file `name` (a
// reader's buffers, not the reflection store, whose size -Ln sets): says so
// and waits for Enter; the caller keeps the store as it was.
void no_memory_to_read(Session& s, std::string_view name);

// A question in the prompt colour on a new line, its last blank kept; the
// caller reads the answer.
void prompt(Session& s, std::string_view question);

// A problem reported on a line of its own, between line ends, in the error
// colour (" ** Bad matrix **"); the dialogue goes on.
void report_problem(Session& s, std::string_view line);

// The usual question: prompt colour, a new line, the question (its last blank
// kept), then the answer read into a field of `field` characters (getstr).
int ask(Session& s, std::string_view question, std::string& answer, int field = 80);

// Carriage return and line feed, the end of a console line.
inline std::string crlf(const Session& s) { return {s.disp.cr, s.disp.lf}; }

// Ends the run where a dialogue cannot go on (q at a start-up question, an
// unsuitable first file): an empty line in the text colour, the listing kept.
[[noreturn]] void end_run(Session& s);

// False, after the error line "More than 99 datasets stored - delete one
// first", when the store holds as many datasets as it can: a step that would
// add one then goes back to its menu.
bool room_for_dataset(Session& s);

// Common pieces of prompts and reports.
void wait_for_enter(Session& s, std::string_view prompt = " Enter <CR> to continue");

// A name that reaches a device, a pipe or a folder, which the readers refuse:
// " ** name is not a regular file **" in the error colour.
void say_not_regular_file(Session& s, std::string_view path);
// The error line for a file that no reader of text takes, by its open
// status: " ** name is saved as UTF-16 - save it as plain text **" for
// kUtf16, " ** name is not a plain text file **" for kNotText; nothing for
// any other status.
void say_refused_text(Session& s, FileOpenStatus status, std::string_view path);

}  // namespace tarvo
