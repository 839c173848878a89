// Runs the built tarvo program as a child process for what the answer
// harness (dialogue_harness.hpp) cannot do: keep standard input open while
// the program waits, then send it a signal or stop reading its output (as
// "| head" does) once a text has appeared; or limit the size of the files it
// writes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dialogue_harness.hpp"

namespace tarvo_test {

struct ChildOptions {
  std::string input;            // written at the start; standard input stays open
  std::string trigger;          // text of the console output that sets off the action
  int signal = 0;               // sent at the trigger
  bool close_output = false;    // at the trigger, the output is no longer read
  std::string after;            // written to standard input after the action
  // When set, `after` is written first and the signal follows this many
  // milliseconds later: a signal that arrives while the program works.
  int signal_delay_ms = 0;
  // When set, called with the program's process id at the trigger, once
  // `after` is written, in place of the signal: for a test that acts at
  // moments of the work it has seen come (stopping the program there to
  // look, and sending its signals).
  std::function<void(pid_t)> at_trigger;
  bool end_input = false;       // standard input is closed after `input`
  unsigned long long file_size_limit = 0;  // bytes, 0 for none
  int timeout_seconds = 120;
};

struct ChildResult {
  std::string out, err;
  int status = -1;      // exit status, -1 when killed
  int killed_by = 0;    // the signal that killed the program
  bool triggered = false;
  bool timed_out = false;
};

// Whether `done` becomes true within `seconds`, looked at every millisecond:
// the test acts on a state of the program as soon as it comes.
inline bool comes_within(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The threads of process `pid` with the signal masks /proc shows for each:
// those pending for the thread or the whole process, and those blocked.
struct ThreadSignals {
  unsigned long long pending = 0, blocked = 0;
};
inline std::map<std::string, ThreadSignals> thread_signals(pid_t pid) {
  std::map<std::string, ThreadSignals> threads;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "status");
    ThreadSignals& t = threads[task.path().filename().string()];
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string name;
      unsigned long long mask = 0;
      if (!(fields >> name >> std::hex >> mask)) continue;
      if (name == "SigPnd:" || name == "ShdPnd:") t.pending |= mask;
      if (name == "SigBlk:") t.blocked |= mask;
    }
  }
  return threads;
}

// Sends `signal` to the process and waits (at most `seconds`) until its
// handler has run to its end: the signal no longer pending, and no thread
// blocking it that did not before (a handler blocks its own signal while it
// runs). False when that never came.
inline bool signal_and_wait_handled(pid_t pid, int signal, double seconds = 60) {
  const unsigned long long bit = 1ull << (signal - 1);
  const std::map<std::string, ThreadSignals> before = thread_signals(pid);
  if (kill(pid, signal) != 0) return false;
  return comes_within(
      [&] {
        for (const auto& [tid, t] : thread_signals(pid)) {
          const auto was = before.find(tid);
          const bool blocked_before = was != before.end() && (was->second.blocked & bit) != 0;
          if ((t.pending & bit) != 0 || ((t.blocked & bit) != 0 && !blocked_before)) return false;
        }
        return true;
      },
      seconds);
}

// Stops the process (SIGSTOP) and waits (at most `seconds`) until its main
// thread, the one that runs the dialogue and its work, has stopped: it does
// nothing more until SIGCONT. False when it never stopped.
inline bool stop_process(pid_t pid, double seconds = 60) {
  if (kill(pid, SIGSTOP) != 0) return false;
  return comes_within(
      [&] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t after_name = text.rfind(')');
        return after_name != std::string::npos && after_name + 2 < text.size() && text[after_name + 2] == 'T';
      },
      seconds);
}

inline ChildResult run_child(const std::filesystem::path& dir, const std::vector<std::string>& args,
                             const ChildOptions& o) {
  ChildResult r;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // The program starts as from a shell: every signal at its default, none
    // blocked (the test process ignores SIGPIPE).
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (o.file_size_limit > 0) {
      rlimit limit{o.file_size_limit, o.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::string binary = TARVO_BINARY;
    std::vector<std::string> copy = args;
    std::vector<char*> argv{binary.data()};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  auto send = [&](const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(in[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  };
  send(o.input);
  int in_fd = in[1];
  if (o.end_input) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout_seconds);
  char buf[65536];
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    poll(fds, 2, 50);
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) out_open = false;
      else r.out.append(buf, static_cast<std::size_t>(n));
    }
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = read(err[0], buf, sizeof buf);
      if (n <= 0) err_open = false;
      else r.err.append(buf, static_cast<std::size_t>(n));
    }
    if (!r.triggered && !o.trigger.empty() && visible(r.out).find(o.trigger) != std::string::npos) {
      r.triggered = true;
      if (o.signal_delay_ms > 0 && in_fd >= 0) {
        send(o.after);
        ::usleep(static_cast<useconds_t>(o.signal_delay_ms) * 1000);
        kill(pid, o.signal);
        continue;
      }
      if (o.at_trigger) {
        if (in_fd >= 0) send(o.after);
        o.at_trigger(pid);
        continue;
      }
      if (o.signal != 0) kill(pid, o.signal);
      if (o.close_output) {
        close(out[0]);
        out_open = false;
      }
      if (in_fd >= 0) send(o.after);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_open) close(out[0]);
  close(err[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.killed_by = WTERMSIG(wstatus);
  return r;
}

}  // namespace tarvo_test
