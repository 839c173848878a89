#include "console/stop_signals.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console/files.hpp"
#endif

namespace tarvo {

#if defined(_WIN32)

// The Windows program is a window program without a console of the system's:
// no Ctrl-C, SIGTERM or SIGHUP comes to it. Its window's close and the end of
// the Windows session end the run there (win_main.cpp); no stop is asked by
// a signal.
const char* stop_signal_reason() { return nullptr; }

int stop_signal_wake_fd() { return -1; }

#else

namespace {

// What the handler may touch: the signal that asked the run to stop, which
// kinds have come, and the pipe whose byte wakes a wait.
volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t interrupt_came = 0, terminate_came = 0, hang_up_came = 0;
int wake_read = -1, wake_write = -1;

volatile std::sig_atomic_t* came_flag(int signal) {
  switch (signal) {
    case SIGINT: return &interrupt_came;
    case SIGTERM: return &terminate_came;
    case SIGHUP: return &hang_up_came;
    default: return nullptr;
  }
}

extern "C" void on_stop_signal(int signal) {
  const int saved = errno;
  volatile std::sig_atomic_t* const came = came_flag(signal);
  if (came != nullptr && *came != 0) {
    // A second signal of the kind ends the process at once, for a run that is
    // slow to reach its next question or its messages; the files it was
    // writing go first. The signal is raised again at its default, so that
    // the process ends by it.
    remove_temporary_files();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    errno = saved;
    return;
  }
  if (came != nullptr) *came = 1;
  stop_signal = signal;
  if (wake_write >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_write, &byte, 1);
  }
  errno = saved;
}

}  // namespace

void catch_stop_signals() {
  // One pipe for the process: a second call must not leave the first pipe
  // open, nor a handler writing to one that nobody polls.
  int fds[2];
  if (wake_read < 0 && ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read = fds[0];
    wake_write = fds[1];
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

int stop_signal_wake_fd() { return wake_read; }

const char* stop_signal_reason() {
  switch (stop_signal) {
    case SIGINT: return "interrupted";
    case SIGTERM: return "terminated";
    case SIGHUP: return "hung up";
    default: return nullptr;
  }
}

#endif

}  // namespace tarvo
