// Small helpers the benchmarks share: clocks, space-group entries looked up
// by number or symbol, a reproducible pseudo-random number, and a timed run
// of the program on a file.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/fixed_text.hpp"
#include "core/space_groups.hpp"
#include "core/store.hpp"

namespace tarvo_bench {

// The benchmarks keep freed memory for reuse as the program does.
inline const bool kReusesFreedMemory = (tarvo::reuse_freed_memory(), true);

inline double clock_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Processor time of the process: on a shared machine less disturbed by other
// work than the wall clock.
inline double cpu_seconds() { return clock_seconds(CLOCK_PROCESS_CPUTIME_ID); }
inline double wall_seconds() { return clock_seconds(CLOCK_MONOTONIC); }

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first table entry of International Tables number `it_number`; 0 when
// there is none.
inline int entry_of(int it_number) {
  for (int e = 1; e <= tarvo::kSpaceGroupEntries; ++e) {
    if (tarvo::entry_it_number(e) == it_number) return e;
  }
  return 0;
}

// The table entry printed as `symbol`; 0 when there is none.
inline int entry_named(std::string_view symbol) {
  for (int e = 1; e <= tarvo::kSpaceGroupEntries; ++e) {
    if (tarvo::trimmed(tarvo::spgnam(e)) == symbol) return e;
  }
  return 0;
}

// A reproducible pseudo-random number in [0, 1) from three integers.
inline double hash01(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t x = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full ^ c * 0x165667B19E3779F9ull;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  return static_cast<double>(x >> 11) * (1.0 / 9007199254740992.0);
}

struct ImportRun {
  double import_seconds = -1;  // until the import's mean I/sigma line appears
  double total_seconds = -1;
  long peak_kb = 0;
  int status = -1;
};

// tarvo -t -L8 `name` in `folder`, with `answers` on standard input and
// standard error thrown away.
inline ImportRun run_import(const std::filesystem::path& tarvo, const std::filesystem::path& folder, const char* name,
                            const std::string& answers) {
  using Clock = std::chrono::steady_clock;
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) std::exit(1);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], null}) close(fd);
    if (chdir(folder.c_str()) != 0) _exit(127);
    execl(tarvo.c_str(), tarvo.c_str(), "-t", "-L8", name, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (write(in_pipe[1], answers.data(), answers.size()) < 0) std::perror("write");
  close(in_pipe[1]);

  ImportRun t;
  std::string seen;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    if (t.import_seconds < 0 && seen.find("Mean (I/sigma)") != std::string::npos) {
      t.import_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    if (seen.size() > (1 << 20)) seen.erase(0, seen.size() - 1024);
  }
  close(out_pipe[0]);
  int wstatus = 0;
  rusage usage{};
  wait4(pid, &wstatus, 0, &usage);
  t.total_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  t.peak_kb = usage.ru_maxrss;
  t.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return t;
}

}  // namespace tarvo_bench
