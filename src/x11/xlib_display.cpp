#include "x11/xlib_display.hpp"

namespace tarvo {

namespace {

int ignore_protocol_error(Display*, XErrorEvent*) { return 0; }

// Xlib calls the connection's exit handler after this one returns.
int note_io_error(Display*) { return 0; }

void mark_lost(Display*, void* lost) { *static_cast<bool*>(lost) = true; }

}  // namespace

Display* open_display(bool& lost) {
  XSetErrorHandler(ignore_protocol_error);
  XSetIOErrorHandler(note_io_error);
  Display* display = XOpenDisplay(nullptr);
  if (display != nullptr) XSetIOErrorExitHandler(display, mark_lost, &lost);
  return display;
}

}  // namespace tarvo
