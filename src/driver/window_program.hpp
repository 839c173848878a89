// The part of a window program's main that is the same over every GUI kit:
// the console window, the plot windows and the session over the given kit,
// the start-up report, then the run. Ending the run (Q, Ctrl-B, closing the
// console window) closes every window with the kit and the listing file
// with the session.
#pragma once

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/session.hpp"
#include "driver/startup.hpp"
#include "winfront/gui_kit.hpp"
#include "winfront/kit_plot.hpp"
#include "winfront/wcinit.hpp"
#include "winfront/window_console.hpp"

namespace tarvo {

inline int run_window_program(GuiKit& kit, int argc, char** argv) {
  WindowConsole console(kit);
  auto session = std::make_unique<Session>(console);
  KitPlot plot(console);
  session->plot = &plot;
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    wcinit(*session, console);
    run_program(*session, args, /*console_started=*/true);
  } catch (const ProgramEnd& end) {
    return end.status;
  } catch (const std::exception& e) {
    // A window program may have no terminal to say it on; the error stream
    // may still be redirected to a file.
    std::fprintf(stderr, "\n tarvo: internal error: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace tarvo
