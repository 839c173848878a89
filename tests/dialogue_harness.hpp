// Runs the built tarvo program in a scratch folder with answers on standard
// input and a time limit, and gives back what it wrote.
#pragma once

// The Windows build's unit tests use the scratch folders alone; running the
// program is for the Linux side.
#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvo_test {

struct RunResult {
  std::string out;   // console text, NULs kept
  std::string err;
  int status = -1;   // exit status; -1 when killed by a signal or the time limit
  bool timed_out = false;
};

// A fresh scratch folder, removed when the test ends.
class ScratchDir {
 public:
  ScratchDir() {
#if defined(_WIN32)
    std::random_device random;
    for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
      const std::filesystem::path p =
          std::filesystem::temp_directory_path() / ("tarvo-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(p)) path_ = p;
    }
#else
    std::string templ = (std::filesystem::temp_directory_path() / "tarvo-test-XXXXXX").string();
    path_ = mkdtemp(templ.data());
#endif
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }
  void copy_in(const std::filesystem::path& from, const std::string& name) const {
    std::filesystem::copy_file(from, path_ / name, std::filesystem::copy_options::overwrite_existing);
  }

 private:
  std::filesystem::path path_;
};

#if !defined(_WIN32)
// address_space_limit (bytes, 0 for none) caps the program's memory, to make
// a large store fail to allocate.
inline RunResult run_tarvo(const std::filesystem::path& dir, const std::vector<std::string>& args,
                           const std::string& input, int timeout_seconds = 120,
                           unsigned long long address_space_limit = 0) {
  RunResult r;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (address_space_limit > 0) {
      rlimit limit{address_space_limit, address_space_limit};
      setrlimit(RLIMIT_AS, &limit);
    }
    // A whole-program run never draws on the tester's screen: without a
    // display its plots are skipped and it never waits for a key there.
    unsetenv("DISPLAY");
    std::vector<char*> argv;
    std::string binary = TARVO_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  signal(SIGPIPE, SIG_IGN);
  // Feed the answers in the background of the poll loop.
  std::size_t written = 0;
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  bool in_open = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    if (in_open && written < input.size()) {
      ssize_t n = ::write(in_pipe[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN) written = input.size();
    }
    if (in_open && written >= input.size()) {
      close(in_pipe[1]);
      in_open = false;
    }
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    poll(fds, 2, 50);
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) {
      ssize_t n = read(out_pipe[0], buf, sizeof buf);
      if (n <= 0) out_open = false; else r.out.append(buf, static_cast<std::size_t>(n));
    }
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) {
      ssize_t n = read(err_pipe[0], buf, sizeof buf);
      if (n <= 0) err_open = false; else r.err.append(buf, static_cast<std::size_t>(n));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
  }
  if (in_open) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return r;
}
#endif

// How often `part` stands in `text` (overlapping places counted).
inline int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// What a shell command writes on standard output, and its exit status.
struct CommandOutput {
  std::string text;
  int status = -1;
};
#if !defined(_WIN32)
inline CommandOutput command_output(const std::string& command) {
  CommandOutput r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.text.append(buffer, n);
  r.status = ::pclose(pipe);
  return r;
}
#else
// The independent references are Linux programs: under Windows none runs.
inline CommandOutput command_output(const std::string&) { return {}; }
#endif

// The console text with the NULs of front-end mode taken out, for searching.
inline std::string visible(const std::string& out) {
  std::string v;
  v.reserve(out.size());
  for (char c : out) if (c != '\0') v.push_back(c);
  return v;
}

// The listing without its heading line, which carries the time of the run.
inline std::string without_start_time(const std::string& listing) {
  std::string kept;
  std::size_t from = 0;
  while (from < listing.size()) {
    std::size_t to = listing.find('\n', from);
    to = to == std::string::npos ? listing.size() : to + 1;
    const std::string line = listing.substr(from, to - from);
    if (line.find(" started at ") == std::string::npos) kept += line;
    from = to;
  }
  return kept;
}

#if !defined(_WIN32)
// One run of the program in front-end mode in a scratch folder of its own,
// with what it showed on the console (without the NULs of front-end mode).
struct ProgramRun {
  ScratchDir dir;
  RunResult result;
  std::string out;
  int seconds = 120;  // the time limit of one run, against a hang

  void go(const std::vector<std::string>& args, const std::string& answers) {
    result = run_tarvo(dir.path(), args, answers, seconds);
    out = visible(result.out);
    ASSERT_FALSE(result.timed_out) << out;
    EXPECT_EQ(result.status, 0) << out;
  }
  bool shows(const std::string& text) const { return out.find(text) != std::string::npos; }
  int count(const std::string& text) const { return occurrences(out, text); }
  std::size_t at(const std::string& text) const { return out.find(text); }
  std::string listing(const std::string& name) const { return dir.read(name); }
};
#endif

}  // namespace tarvo_test
