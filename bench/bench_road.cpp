// Times the main road of a large unmerged dataset through the program, step
// by step, and the same merge by the peer program `gemmi merge` in the same
// run: 4,000,000 observations of a P2(1)2(1)2(1) crystal (78 x 90 x 110
// Angstrom, 1.6 Angstrom) in an XDS_ASCII file written by
// tools/make_road_data.py into the given folder (kept there for later runs).
//
// tarvo -t -L8 road.HKL is answered question by question; a step's time runs
// from the answer that starts it to the question that ends it:
//   import      reading, scaling, the cell and wavelength questions, the
//               lattice-exceptions table
//   H           reduction and the higher-metric-symmetry search
//   S typed     P2(1)2(1)2(1) typed: absence table and R(sym)
//   S full      the whole determination: E statistics, absences, candidates
//   stats A     the statistics table, all equivalents merged
//   stats P     the table of Rpim, Ranom and the Friedel completeness
//   Y           CC1/2 of the intensities
//   merge A     the merged dataset
// Also reported: the whole run, the peak resident memory, and the ratio of
// import + S typed + merge A to the peer's merge of the same file.
//
// usage: bench_road [path/to/tarvo] [folder for the generated file] [observations]
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace {

using namespace tarvo_bench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Step {
  const char* answer;    // sent when the question before it has been asked
  const char* label;     // the step whose time the wait after it adds to
  const char* expected;  // text of the question that should follow
};

// The program asks a question and then shows this in front-end mode.
constexpr char kAsked[] = " ?\r\n";

const Step kRoad[] = {
    {"", "import", "Cell esds"},
    {"0.01 0.01 0.01 0 0 0", "import", "Radiation type"},
    {"", "import", "Wavelength"},
    {"1.0", "import", "Chiral flag"},
    {"", "import", "Select option [P]"},
    {"", "import", "Select option [H]"},
    {"H", "H", "Select option [A]"},
    {"", "H", "Select option [S]"},
    {"S", "S typed", "Select option [S]"},
    {"I", "S typed", "Enter symbol"},
    {"P2(1)2(1)2(1)", "S typed", "Select option [Y]"},
    {"", "S typed", "Select option [D]"},
    {"S", "S full", "Select option [S]"},
    {"S", "S full", "Select option [O]"},
    {"", "S full", "Select option [P]"},
    {"", "S full", "Select option ["},
    {"", "S full", "Select option [D]"},
    {"D", "menu", "Select option [S]"},
    {"S", "menu", "Select option [A]"},
    {"A", "stats A", "Graphical output"},
    {"", "menu", "Select option ["},
    {"S", "menu", "Select option [A]"},
    {"P", "stats P", "Graphical output"},
    {"", "menu", "Select option ["},
    {"Y", "menu", "CC for Intensities"},
    {"I", "menu", "Treat Friedel opposites"},
    {"", "menu", "Dataset number for CC"},
    {"", "Y", "Highest resolution"},
    {"", "menu", "Maximum"},
    {"", "menu", "Enter <CR>"},
    {"", "menu", "Select option ["},
    {"M", "menu", "Select option [A]"},
    {"A", "merge A", "Enter <CR> to continue"},
    {"", "menu", "Select option ["},
};

// The last line of text before the last question marker.
std::string last_question(const std::string& out) {
  const std::size_t marker = out.rfind(kAsked);
  if (marker == std::string::npos) return {};
  std::string text;
  for (std::size_t i = 0; i < marker; ++i)
    if (out[i] != '\0' && out[i] != '\r') text += out[i];
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const std::size_t start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

struct RoadResult {
  std::map<std::string, double> steps;
  std::vector<std::string> order;
  double whole = 0;
  long peak_kib = 0;
  bool ok = false;
};

RoadResult run_road(const std::string& tarvo, const fs::path& folder) {
  RoadResult r;
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return r;
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(out_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
    if (chdir(folder.c_str()) != 0) _exit(127);
    unsetenv("DISPLAY");  // the CC plot is declined, as on a terminal without X
    execl(tarvo.c_str(), tarvo.c_str(), "-t", "-L8", "road.HKL", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);

  std::string out;
  std::size_t asked = 0;  // question markers seen so far
  auto wait_for_question = [&](std::size_t count) {
    char buffer[1 << 16];
    for (;;) {
      std::size_t n = 0, at = 0;
      while ((at = out.find(kAsked, at)) != std::string::npos) {
        ++n;
        at += sizeof kAsked - 1;
      }
      if (n >= count) return true;
      const ssize_t got = read(out_pipe[0], buffer, sizeof buffer);
      if (got <= 0) return false;
      out.append(buffer, static_cast<std::size_t>(got));
    }
  };

  Clock::time_point t = start;
  std::string label = "import";
  bool ok = wait_for_question(++asked);
  for (const Step& step : kRoad) {
    if (!ok) break;
    r.steps[label] += seconds_since(t);
    if (std::find(r.order.begin(), r.order.end(), label) == r.order.end()) r.order.push_back(label);
    label = step.label;
    const std::string answer = std::string(step.answer) + "\n";
    t = Clock::now();
    if (write(in_pipe[1], answer.data(), answer.size()) < 0) break;
    ok = wait_for_question(++asked);
    if (ok && last_question(out).find(step.expected) == std::string::npos) {
      std::fprintf(stderr, "after answer '%s' expected '%s', got '%s'\n", step.answer, step.expected,
                   last_question(out).c_str());
      ok = false;
    }
  }
  if (ok) {
    r.steps[label] += seconds_since(t);
    r.ok = true;
  }
  const char quit[] = "Q\n";
  if (write(in_pipe[1], quit, sizeof quit - 1) < 0) std::perror("write");
  close(in_pipe[1]);
  char sink[4096];
  while (read(out_pipe[0], sink, sizeof sink) > 0) {
  }
  close(out_pipe[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.whole = seconds_since(start);
  r.peak_kib = usage.ru_maxrss;
  if (!r.ok) {
    std::string tail;
    for (std::size_t i = out.size() > 3000 ? out.size() - 3000 : 0; i < out.size(); ++i)
      if (out[i] != '\0') tail += out[i];
    std::fprintf(stderr, "the road did not run through; the last output:\n%s\n", tail.c_str());
  }
  return r;
}

// The peer's merge of the same file, or a negative time when it is not here.
double run_peer(const fs::path& folder) {
  if (std::system("command -v gemmi >/dev/null 2>&1") != 0) return -1.0;
  const std::string command = "cd '" + folder.string() + "' && gemmi merge road.HKL road-merged.mtz >/dev/null 2>&1";
  const Clock::time_point t = Clock::now();
  const int status = std::system(command.c_str());
  const double s = seconds_since(t);
  fs::remove(folder / "road-merged.mtz");
  return status == 0 ? s : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string tarvo = argc > 1 ? argv[1] : "./tarvo";
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::path("road-data");
  const std::string observations = argc > 3 ? argv[3] : "4000000";
  fs::create_directories(folder);
  if (!fs::exists(folder / "road.HKL")) {
    const std::string make = "/usr/bin/python3 '" TARVO_SOURCE_DIR "/tools/make_road_data.py' '" + folder.string() +
                             "' " + observations;
    std::printf("writing %s/road.HKL ...\n", folder.c_str());
    if (std::system(make.c_str()) != 0) {
      std::fprintf(stderr, "the generator failed\n");
      return 1;
    }
  }
  const RoadResult road = run_road(tarvo, folder);
  if (!road.ok) return 1;
  const double peer = run_peer(folder);
  for (const std::string& label : road.order) {
    if (label == "menu") continue;
    std::printf("%-10s %7.3f s\n", label.c_str(), road.steps.at(label));
  }
  std::printf("whole run  %7.3f s, peak resident memory %ld MiB\n", road.whole, road.peak_kib / 1024);
  const double ours = road.steps.at("import") + road.steps.at("S typed") + road.steps.at("merge A");
  if (peer < 0) {
    std::printf("gemmi is not installed here: no peer time\n");
  } else {
    std::printf("gemmi merge %6.3f s; import + S typed + merge A = %.3f s, %.2f of the peer's time\n", peer, ours,
                ours / peer);
  }
  return 0;
}
