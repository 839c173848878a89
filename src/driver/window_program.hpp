// The part of a window program's main that is the same over every GUI kit:
// the console window, the plot windows and the session over the given kit,
// the start-up report, then the run. Ending the run (Q, Ctrl-B, closing the
// console window, also during long work) closes every window with the kit
// and the listing file with the session.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/dialogue.hpp"
#include "core/session.hpp"
#include "driver/startup.hpp"
#include "winfront/gui_kit.hpp"
#include "winfront/kit_plot.hpp"
#include "winfront/wcinit.hpp"
#include "winfront/window_console.hpp"

namespace tarvo {

// An error nobody expected, shown where the user of a window program looks:
// a window program has no error stream. The text goes to the end of the
// listing, into the console window and into the kit's alert, which waits for
// the user while the console still shows the run; then every window closes.
// The error may have come from the kit or the listing file itself, so each
// step is taken whether the one before worked or not.
inline void show_internal_error(Session& s, WindowConsole& console, std::string_view what) {
  const std::string text = "tarvo: internal error: " + std::string(what);
  s.listing.line();
  s.listing.line(text);
  s.listing.flush();
  try {
    putraw(s, s.disp.colour_error + crlf(s) + s.disp.lf + " ** " + text + " **" + s.disp.colour_text + crlf(s));
  } catch (const ProgramEnd&) {
    // The console window was closed meanwhile: the listing and the alert
    // remain.
  } catch (const std::exception&) {
  }
  std::string box = text;
  if (s.listing.is_open()) box += "\n\nThe listing file " + s.listing.path() + " keeps the run up to here.";
  try {
    console.kit().alert("TARVO", box);
    console.kit().close_all();
  } catch (const std::exception&) {
  }
}

// The console's ticks are paced by `clock`: the steady clock, or one a test
// drives.
inline int run_window_program(GuiKit& kit, int argc, char** argv,
                              WindowConsole::TickClock clock = std::chrono::steady_clock::now) {
  WindowConsole console(kit, std::move(clock));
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
    show_internal_error(*session, console, e.what());
    return 1;
  }
  return 0;
}

}  // namespace tarvo
