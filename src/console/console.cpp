#include "console/console.hpp"

#if defined(_WIN32)
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/stop_signals.hpp"

namespace tarvo {

#if defined(_WIN32)

// Windows has no signals to wake a waiting read and no non-blocking standard
// streams: the read blocks until input comes, and a stop request is seen at
// the next read. The program itself uses the window console there; this one
// serves a run with redirected standard streams.

void StdioConsole::write(std::string_view bytes) {
  while (!bytes.empty() && !output_closed_) {
    const int n = ::_write(1, bytes.data(), static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30)));
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR) {
      output_closed_ = true;
    }
  }
}

bool StdioConsole::fill() {
  in_begin_ = in_end_ = 0;
  for (;;) {
    if (stop_reason() != nullptr) return false;
    const int n = ::_read(0, in_.data(), static_cast<unsigned>(in_.size()));
    if (n > 0) {
      in_end_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) return false;
    if (errno != EINTR) {
      input_failed_ = true;
      return false;
    }
  }
}

#else

void StdioConsole::write(std::string_view bytes) {
  while (!bytes.empty() && !output_closed_) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&out, 1, -1);
    } else if (n < 0 && errno != EINTR) {
      // Nobody reads the output any more (the reader of a pipe has gone, the
      // terminal has hung up): the run goes on to its next question and ends
      // there, as at the end of input.
      output_closed_ = true;
    }
  }
}

bool StdioConsole::fill() {
  in_begin_ = in_end_ = 0;
  for (;;) {
    if (stop_reason() != nullptr) return false;
    const int wake_read = stop_signal_wake_fd();
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_read, POLLIN, 0}};
    if (::poll(fds, wake_read >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      input_failed_ = true;
      return false;
    }
    if (fds[1].revents != 0) continue;  // a stop signal: seen at the top
    const ssize_t n = ::read(STDIN_FILENO, in_.data(), in_.size());
    if (n > 0) {
      in_end_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) return false;
    if (errno != EINTR && errno != EAGAIN) {
      input_failed_ = true;
      return false;
    }
  }
}

#endif

bool StdioConsole::read_line(std::string& line) {
  line.clear();
  if (stop_reason() != nullptr) return false;
  // Only the start of a line is an answer; the rest is read and dropped, but a
  // Ctrl-B anywhere in it still counts, so a huge line cannot fill memory.
  constexpr std::size_t kKept = 8192;
  bool any = false;
  bool ctrl_b_dropped = false;
  for (;;) {
    if (in_begin_ == in_end_ && !fill()) break;
    any = true;
    const char* const start = in_.data() + in_begin_;
    const std::size_t avail = in_end_ - in_begin_;
    const void* const nl = std::memchr(start, '\n', avail);
    const std::size_t length = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : avail;
    const std::size_t kept = std::min(length, kKept - std::min(kKept, line.size()));
    line.append(start, kept);
    if (kept < length && std::memchr(start + kept, '\x02', length - kept) != nullptr) ctrl_b_dropped = true;
    in_begin_ += length;
    if (nl != nullptr) {
      ++in_begin_;
      if (ctrl_b_dropped) line.push_back('\x02');
      return true;
    }
  }
  if (ctrl_b_dropped) line.push_back('\x02');
  // A last line without its line end still counts as a line.
  return any && stop_reason() == nullptr;
}

const char* StdioConsole::stop_reason() const {
  if (const char* why = stop_signal_reason()) return why;
  if (output_closed_) return "console output closed";
  if (input_failed_) return "console input failed";
  return nullptr;
}

void StdioConsole::note(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
}

#if defined(_WIN32)
bool StdioConsole::interactive() const { return ::_isatty(0) != 0; }
#else
bool StdioConsole::interactive() const { return isatty(STDIN_FILENO) != 0; }
#endif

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
