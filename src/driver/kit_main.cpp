// tarvo with a console window of its own: the console and the plots are
// windows drawn through the GUI-kit interface, here over Xlib.
#include <csignal>
#include <cstdio>

#include "console/stop_signals.hpp"
#include "core/session.hpp"
#include "driver/window_program.hpp"
#include "x11/xlib_kit.hpp"

int main(int argc, char** argv) {
  tarvo::reuse_freed_memory();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Ctrl-C in the terminal that started it, kill's SIGTERM or the terminal's
  // hang-up end the run as closing the console window does.
  tarvo::catch_stop_signals();
  tarvo::XlibKit kit;
  if (!kit.connected()) {
    std::fprintf(stderr, "tarvo: cannot open the X display (is DISPLAY set?)\n");
    return 1;
  }
  const int status = tarvo::run_window_program(kit, argc, argv);
  if (const char* why = tarvo::stop_signal_reason()) std::fprintf(stderr, "tarvo: %s - run ended\n", why);
  return status;
}
