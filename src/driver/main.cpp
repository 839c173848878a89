// tarvo: preparation of single-crystal diffraction data for structure solution.
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "console/stop_signals.hpp"
#include "core/session.hpp"
#include "driver/startup.hpp"
#include "x11/x11_plot.hpp"

int main(int argc, char** argv) {
  tarvo::reuse_freed_memory();
  // A write to a pipe nobody reads, or beyond the file-size limit, fails with
  // an error the program handles instead of killing it with the listing lost.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  tarvo::catch_stop_signals();
  tarvo::StdioConsole console;
  auto session = std::make_unique<tarvo::Session>(console);
  // Plots go to the X display named by DISPLAY, opened with each window; a
  // run without one draws nothing on screen. A display lost while a plot is
  // open ends the run like every other end: terminal reset, listing file
  // kept, status 0.
  tarvo::X11Plot plot([&session] {
    session->console.note("tarvo: the plot display was lost - run ended");
    tarvo::final(*session);
  });
  session->plot = &plot;
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    tarvo::run_program(*session, args);
  } catch (const tarvo::ProgramEnd& end) {
    return end.status;
  } catch (const std::exception& e) {
    // Not expected; the session's destructor still keeps the listing file.
    std::fprintf(stderr, "\n tarvo: internal error: %s\n", e.what());
    return 1;
  }
  return 0;
}
