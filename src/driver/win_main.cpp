// tarvo for Windows: the console and the plots are windows drawn through the
// GUI-kit interface over Win32. Closing the console window, or Ctrl-B or
// Ctrl-C in an answer, ends the run like Q: every window closed, the listing
// file kept, exit status 0. So does the end of the Windows session (logging
// off, shutting down), which leaves no way back to main: the files being
// written are dropped and what the listing holds is handed to the system
// before the process ends.
#include <cstdio>

#include "console/files.hpp"
#include "core/session.hpp"
#include "driver/window_program.hpp"
#include "win32/win32_kit.hpp"

int main(int argc, char** argv) {
  tarvo::reuse_freed_memory();
  tarvo::Win32Kit kit;
  kit.on_session_end([] {
    tarvo::remove_temporary_files();
    std::fflush(nullptr);
  });
  return tarvo::run_window_program(kit, argc, argv);
}
