// A display connection that cannot end the process.
#pragma once

#include <X11/Xlib.h>

namespace tarvo {

// Opens the display named by DISPLAY; nullptr when there is none. Xlib's
// default handlers would end the process on any protocol error and on a
// broken connection, and the listing with it. Here protocol errors (a font or
// a colour the server refuses) are ignored, and a broken connection only sets
// `lost`, which must live as long as the connection: Xlib then makes every
// further call on it a no-op, and the caller ends the run in order.
Display* open_display(bool& lost);

}  // namespace tarvo
