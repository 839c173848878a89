#include "console/console.hpp"

#include <unistd.h>

#include <cstdio>

namespace tarvo {

void StdioConsole::write(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

bool StdioConsole::read_line(std::string& line) {
  line.clear();
  int c;
  bool any = false;
  // Only the start of a line is an answer; the rest is read and dropped, but a
  // Ctrl-B anywhere in it still counts, so a huge line cannot fill memory.
  constexpr std::size_t kKept = 8192;
  bool ctrl_b_dropped = false;
  while ((c = std::getc(stdin)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < kKept) {
      line.push_back(static_cast<char>(c));
    } else if (c == '\x02') {
      ctrl_b_dropped = true;
    }
  }
  if (ctrl_b_dropped) line.push_back('\x02');
  if (c == '\n') return true;
  // A last line without its line end still counts as a line.
  if (any) return true;
  std::clearerr(stdin);
  return false;
}

void StdioConsole::note(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
}

bool StdioConsole::interactive() const { return isatty(STDIN_FILENO) != 0; }

bool ScriptedConsole::read_line(std::string& line) {
  line.clear();
  if (pos_ >= input_.size()) return false;
  std::size_t end = input_.find('\n', pos_);
  if (end == std::string::npos) end = input_.size();
  line.assign(input_, pos_, end - pos_);
  pos_ = end + 1;
  return true;
}

}  // namespace tarvo
