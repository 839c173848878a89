// tarvo with a console window of its own: the console and the plots are
// windows drawn through the GUI-kit interface, here over Xlib.
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/session.hpp"
#include "driver/startup.hpp"
#include "winfront/kit_plot.hpp"
#include "winfront/wcinit.hpp"
#include "winfront/window_console.hpp"
#include "x11/xlib_kit.hpp"

int main(int argc, char** argv) {
  tarvo::reuse_freed_memory();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  tarvo::XlibKit kit;
  if (!kit.connected()) {
    std::fprintf(stderr, "tarvo: cannot open the X display (is DISPLAY set?)\n");
    return 1;
  }
  tarvo::WindowConsole console(kit);
  auto session = std::make_unique<tarvo::Session>(console);
  tarvo::KitPlot plot(console);
  session->plot = &plot;
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    tarvo::wcinit(*session, console);
    tarvo::run_program(*session, args, /*console_started=*/true);
  } catch (const tarvo::ProgramEnd& end) {
    // Every window closes with the kit; the listing file with the session.
    return end.status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "\n tarvo: internal error: %s\n", e.what());
    return 1;
  }
  return 0;
}
