// tarvo with a console window of its own: the console and the plots are
// windows drawn through the GUI-kit interface, here over Xlib.
#include <csignal>
#include <cstdio>

#include "core/session.hpp"
#include "driver/window_program.hpp"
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
  return tarvo::run_window_program(kit, argc, argv);
}
