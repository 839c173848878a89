#include "console/console.hpp"

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "console/files.hpp"

namespace tarvo {

namespace {

// What a signal handler may touch: the signal that asked the run to stop,
// which kinds have come, and the pipe whose byte wakes a read that waits for
// input. They are process-wide, as the signals are.
volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t interrupt_came = 0, terminate_came = 0, hang_up_came = 0;
#if !defined(_WIN32)
int wake_read = -1, wake_write = -1;
#endif

volatile std::sig_atomic_t* came_flag(int signal) {
  switch (signal) {
    case SIGINT: return &interrupt_came;
    case SIGTERM: return &terminate_came;
#if defined(SIGHUP)
    case SIGHUP: return &hang_up_came;
#endif
    default: return nullptr;
  }
}

extern "C" void on_stop_signal(int signal) {
  const int saved = errno;
  volatile std::sig_atomic_t* const came = came_flag(signal);
  if (came != nullptr && *came != 0) {
    // A second signal of the kind ends the process at once, for a run that is
    // slow to reach its next question; the files it was writing go first.
    // The signal is raised again at its default, so that whoever sent it sees
    // the process end by it.
    remove_temporary_files();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    errno = saved;
    return;
  }
  if (came != nullptr) *came = 1;
#if defined(_WIN32)
  // Windows sets the signal back to its default before calling the handler.
  std::signal(signal, on_stop_signal);
#endif
  stop_signal = signal;
#if !defined(_WIN32)
  if (wake_write >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_write, &byte, 1);
  }
#endif
  errno = saved;
}

}  // namespace

#if defined(_WIN32)

// Windows has no signals to wake a waiting read and no non-blocking standard
// streams: the read blocks until input comes, and a stop request is seen at
// the next read. The program itself uses the window console there; this one
// serves a run with redirected standard streams.
void StdioConsole::catch_stop_signals() {
  for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, on_stop_signal);
}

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

void StdioConsole::catch_stop_signals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read = fds[0];
    wake_write = fds[1];
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal ignored from the start (nohup, a background job) stays so.
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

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
  switch (stop_signal) {
    case SIGINT: return "interrupted";
    case SIGTERM: return "terminated";
#if defined(SIGHUP)
    case SIGHUP: return "hung up";
#endif
    default: break;
  }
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
