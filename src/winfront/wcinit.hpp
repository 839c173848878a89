// Start-up of the window console: the kit, the console window, the colour
// sequences, the start date and time, the title box and a report of the
// screen, window and font sizes. It takes the place of the terminal's
// start-up duties and runs before any other console output.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "core/session.hpp"
#include "winfront/window_console.hpp"

namespace tarvo {

// The local time of day and date; tests give a fixed one.
using LocalClock = std::function<std::tm()>;
std::tm system_local_time();

// "05-Dec-2019" and "hh:mm:ss", each in an 11-character field.
std::string start_date_text(const std::tm& t);
std::string start_time_text(const std::tm& t);

// The console window's place and size on a screen of this size.
WindowStyle console_window_style(PixelSize screen);

// `console` is the session's console. A close request while it runs ends
// the run (ProgramEnd).
void wcinit(Session& s, WindowConsole& console, const LocalClock& clock = system_local_time);

}  // namespace tarvo
