// tarvo for Windows: the console and the plots are windows drawn through the
// GUI-kit interface over Win32. Closing the console window, or Ctrl-B or
// Ctrl-C in an answer, ends the run like Q: every window closed, the listing
// file kept, exit status 0.
#include "core/session.hpp"
#include "driver/window_program.hpp"
#include "win32/win32_kit.hpp"

int main(int argc, char** argv) {
  tarvo::reuse_freed_memory();
  tarvo::Win32Kit kit;
  return tarvo::run_window_program(kit, argc, argv);
}
