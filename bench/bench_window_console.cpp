// Times 100,000 console lines written through putstr to the window console on
// the in-memory kit: each line a colour sequence, 70 characters of text and a
// line end, so that every line scrolls the page (a full repaint of its 40
// rows) and the 9997-line scroll-back turns over ten times. Aim: under 0.5 s.
#include <cstdio>
#include <ctime>
#include <string>

#include "bench_support.hpp"
#include "console/dialogue.hpp"
#include "core/session.hpp"
#include "winfront/fake_kit.hpp"
#include "winfront/wcinit.hpp"
#include "winfront/window_console.hpp"

int main() {
  using namespace tarvo;
  using namespace tarvo_bench;
  constexpr int kLines = 100000;
  FakeKit kit;
  WindowConsole console(kit);
  Session s(console);
  wcinit(s, console, [] { return std::tm{}; });
  std::string line;
  const double start = wall_seconds();
  for (int i = 0; i < kLines; ++i) {
    line = s.disp.colour_text + "  " + std::to_string(i) + std::string(60, '.') + " value " +
           std::to_string(i % 997) + "\r\n";
    putstr(s, line);
  }
  const double elapsed = wall_seconds() - start;
  std::printf("%d console lines through putstr: %.3f s (%d lines kept, page top %d)\n", kLines, elapsed,
              console.line_count(), console.page_top());
  return elapsed < 0.5 ? 0 : 1;
}
