// tarvo for Windows: the console and the plots are windows drawn through the
// GUI-kit interface over Win32. Closing the console window, or Ctrl-B or
// Ctrl-C in an answer, ends the run like Q: every window closed, the listing
// file kept, exit status 0.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/session.hpp"
#include "driver/startup.hpp"
#include "win32/win32_kit.hpp"
#include "winfront/kit_plot.hpp"
#include "winfront/wcinit.hpp"
#include "winfront/window_console.hpp"

int main(int argc, char** argv) {
  tarvo::reuse_freed_memory();
  tarvo::Win32Kit kit;
  tarvo::WindowConsole console(kit);
  auto session = std::make_unique<tarvo::Session>(console);
  tarvo::KitPlot plot(console);
  session->plot = &plot;
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    tarvo::wcinit(*session, console);
    tarvo::run_program(*session, args, /*console_started=*/true);
  } catch (const tarvo::ProgramEnd& end) {
    return end.status;
  } catch (const std::exception& e) {
    // A window program has no terminal to say it on; the error stream may
    // still be redirected to a file.
    std::fprintf(stderr, "\n tarvo: internal error: %s\n", e.what());
    return 1;
  }
  return 0;
}
