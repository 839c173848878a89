#include "x11/x11_plot.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>

#include "core/session.hpp"
#include "x11/xlib_display.hpp"

// A broken display connection.
//
// Xlib's default handlers end the process with status 1 on any protocol error
// and on a broken connection: the end of the listing file would be lost and
// the caller would see a failure. Protocol errors (a font or a colour the
// server refuses) are ignored here: the operations go on with what they have.
//
// A broken connection (the server ended, the window manager killed the
// client) cannot be survived inside Xlib's IO-error handler: if that handler
// returns, Xlib exits; a longjmp out of it would skip the destructors of
// everything between the plot and main and leave Xlib's display half-locked;
// an _exit from it would skip the listing file's close and the terminal
// reset. Instead a per-connection exit handler (libX11 1.7 and later) only
// marks the connection broken and returns; Xlib then turns every further call
// on it into a no-op and returns to us. After each call the device looks at
// the mark and ends the run from ordinary code, through the session's normal
// end (ProgramEnd), so the listing is closed and kept and the status is 0.
//
// Xlib's blocking XNextEvent is the one call that does not come back safely
// from a broken connection (it takes an event from the empty queue), so every
// wait polls the connection's socket and lets XPending read.

namespace tarvo {

namespace {

using Rgb = std::array<unsigned short, 3>;  // 16-bit red, green, blue

// Reciprocal-space layers; colour 11 is left as the last other palette set it.
constexpr Rgb kLayerPalette[kPlotColours - 1] = {
    {0, 0, 0},                 // 0 black
    {0xAAAA, 0, 0},            // 1 dark red
    {0xFFFF, 0, 0},            // 2 red
    {0, 0xFFFF, 0xFFFF},       // 3 cyan
    {0, 0, 0xAAAA},            // 4 dark blue
    {0, 0x5555, 0xFFFF},       // 5 blue
    {0, 0xAAAA, 0xFFFF},       // 6 light blue
    {0x5555, 0xFFFF, 0xAAAA},  // 7 light green
    {0xAAAA, 0xFFFF, 0x5555},  // 8 yellow-green
    {0xFFFF, 0xFFFF, 0},       // 9 yellow
    {0xFFFF, 0xFFFF, 0xFFFF},  // 10 white
};

// Every other kind of plot.
constexpr Rgb kPalette[kPlotColours] = {
    {0, 0, 0},                 // 0 black
    {0xAAAA, 0, 0},            // 1 dark red
    {0, 0xFFFF, 0xFFFF},       // 2 cyan
    {0xFFFF, 0xFFFF, 0},       // 3 yellow
    {0xFFFF, 0, 0xFFFF},       // 4 magenta
    {0, 0xFFFF, 0},            // 5 green
    {0xFFFF, 0, 0},            // 6 red
    {0xAAAA, 0xAAAA, 0xAAAA},  // 7 grey
    {0xFFFF, 0xFFFF, 0xFFFF},  // 8 white
    {0xFFFF, 0xFFFF, 0},       // 9 yellow
    {0xFFFF, 0xFFFF, 0xFFFF},  // 10 white
    {0xAAAA, 0xAAAA, 0},       // 11 olive
};

constexpr char kTitle[] = "TARVO Version 2019/1";
constexpr int kBorder = 4;

// Used when the server gives no font metrics at all: the cell of "9x15".
constexpr int kFallbackCharWidth = 9;
constexpr int kFallbackCharHeight = 15;

// Keys are left in the queue for wait_key; flush takes everything else.
Bool is_window_event(Display*, XEvent* e, XPointer) { return e->type != KeyPress && e->type != KeyRelease; }

int key_code(XKeyEvent& key) {
  char text[8];
  KeySym sym = NoSymbol;
  const int n = XLookupString(&key, text, sizeof text, &sym, nullptr);
  switch (sym) {
    case XK_Left:
      return kKeyLeft;
    case XK_Up:
      return kKeyUp;
    case XK_Right:
      return kKeyRight;
    case XK_Down:
      return kKeyDown;
    default:
      // The first character of the key's text as a signed byte (Enter 13); a
      // key without text, such as Shift, gives 0.
      return n > 0 ? static_cast<signed char>(text[0]) : 0;
  }
}

}  // namespace

struct X11Plot::Connection {
  Display* display = nullptr;
  ::Window id = 0;
  GC gc = nullptr;
  XFontStruct* font = nullptr;  // none: the server's default font of the GC
  Atom wm_protocols = None;
  Atom delete_window = None;
  std::array<unsigned long, kPlotColours> pixel{};
  int char_width = kFallbackCharWidth;
  int char_height = kFallbackCharHeight;  // ascent + descent
  bool lost = false;             // set by Xlib when the connection broke
  bool close_requested = false;  // the window manager asked to close the window

  // Waits for the next event; false when the connection broke.
  bool next_event(XEvent& e) {
    while (!lost) {
      if (XPending(display) > 0) {
        XNextEvent(display, &e);
        return true;
      }
      if (lost) break;
      pollfd p{ConnectionNumber(display), POLLIN, 0};
      poll(&p, 1, -1);
    }
    return false;
  }

  // What a window event reports: kPlotResized (the kept size and `size`
  // updated), kPlotExposed, kPlotClosed, or 0.
  int report(XEvent& e, PlotSize& kept, PlotSize& size) {
    switch (e.type) {
      case ConfigureNotify:
        kept = {e.xconfigure.width, e.xconfigure.height};
        size = kept;
        return kPlotResized;
      case Expose:
        return kPlotExposed;
      case ClientMessage:
        if (e.xclient.message_type == wm_protocols && static_cast<Atom>(e.xclient.data.l[0]) == delete_window) {
          close_requested = true;
          return kPlotClosed;
        }
        return 0;
      case MappingNotify:
        XRefreshKeyboardMapping(&e.xmapping);
        return 0;
      default:
        return 0;
    }
  }

  // The first of the named fonts the server has; else the server's default
  // font, which the GC starts with (a server cannot run without one).
  void load_font(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      font = XLoadQueryFont(display, name.c_str());
      if (font != nullptr) break;
    }
    if (font != nullptr) XSetFont(display, gc, font->fid);
    XFontStruct* metrics = font != nullptr ? font : XQueryFont(display, XGContextFromGC(gc));
    if (metrics != nullptr) {
      int direction = 0, font_ascent = 0, font_descent = 0;
      XCharStruct overall{};
      XTextExtents(metrics, "X", 1, &direction, &font_ascent, &font_descent, &overall);
      if (overall.width > 0 && font_ascent + font_descent > 0) {
        char_width = overall.width;
        char_height = font_ascent + font_descent;
      }
      if (metrics != font) XFreeFontInfo(nullptr, metrics, 1);
    }
  }

  void draw_string(int x, int y, std::string_view text) {
    // One request draws at most 255 characters.
    const int n = static_cast<int>(std::min<std::size_t>(text.size(), 255));
    XDrawImageString(display, id, gc, x, y, text.data(), n);
  }
};

X11Plot::X11Plot(LostDisplay on_lost, std::vector<std::string> fonts)
    : on_lost_(std::move(on_lost)), fonts_(std::move(fonts)) {}

X11Plot::~X11Plot() { release(); }

bool X11Plot::open(PlotKind kind, PlotSize& size) {
  size = size_;
  release();  // one window at a time
  window_ = std::make_unique<Connection>();
  Connection& c = *window_;
  c.display = open_display(c.lost);
  if (c.display == nullptr) {
    window_.reset();
    return false;
  }
  Display* display = c.display;

  const int screen = DefaultScreen(display);
  const ::Window root = RootWindow(display, screen);
  const unsigned long white = WhitePixel(display, screen);
  const unsigned long black = BlackPixel(display, screen);
  const Colormap colours = DefaultColormap(display, screen);
  const bool layers = kind == PlotKind::layers;
  for (int i = 0; i < kPlotColours; ++i) {
    const Rgb& rgb = !layers ? kPalette[i] : i < kPlotColours - 1 ? kLayerPalette[i] : colour11_;
    XColor colour{};
    colour.red = rgb[0];
    colour.green = rgb[1];
    colour.blue = rgb[2];
    colour.flags = DoRed | DoGreen | DoBlue;
    c.pixel[i] = XAllocColor(display, colours, &colour) != 0 ? colour.pixel : i == 0 ? black : white;
  }
  if (!layers) colour11_ = kPalette[kPlotColours - 1];

  c.id = XCreateSimpleWindow(display, root, 0, 0, static_cast<unsigned>(size_.width),
                             static_cast<unsigned>(size_.height), kBorder, white, black);
  XSizeHints hints{};
  hints.flags = PPosition | PSize;
  hints.x = 0;
  hints.y = 0;
  hints.width = size_.width;
  hints.height = size_.height;
  XSetStandardProperties(display, c.id, kTitle, kTitle, None, nullptr, 0, &hints);
  // Closing the window from the window manager is reported as kPlotClosed
  // instead of the manager cutting our connection.
  c.wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  c.delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, c.id, &c.delete_window, 1);
  XSelectInput(display, c.id, KeyPressMask | ExposureMask | StructureNotifyMask);
  XMapRaised(display, c.id);

  c.gc = XCreateGC(display, c.id, 0, nullptr);
  XSetForeground(display, c.gc, white);
  XSetBackground(display, c.gc, black);
  c.load_font(fonts_);

  XEvent e;
  do {
    if (!c.next_event(e)) display_lost();
  } while (e.type != MapNotify || e.xmap.window != c.id);
  while (!c.lost && XPending(display) > 0) XNextEvent(display, &e);
  XFlush(display);
  XRaiseWindow(display, c.id);
  check_connection();
  return true;
}

void X11Plot::release() {
  if (!window_) return;
  Connection& c = *window_;
  // On a broken connection these free Xlib's memory and send nothing.
  if (c.font != nullptr) XFreeFont(c.display, c.font);
  if (c.gc != nullptr) XFreeGC(c.display, c.gc);
  if (c.id != 0) XDestroyWindow(c.display, c.id);
  XCloseDisplay(c.display);
  window_.reset();
}

void X11Plot::close() { release(); }

X11Plot::Connection* X11Plot::drawable() {
  Connection* c = window_.get();
  return c != nullptr && !c->lost ? c : nullptr;
}

void X11Plot::display_lost() {
  release();
  if (on_lost_) on_lost_();
  throw ProgramEnd{0};
}

void X11Plot::check_connection() {
  if (window_ && window_->lost) display_lost();
}

void X11Plot::clear(int colour) {
  Connection* c = drawable();
  if (c == nullptr) return;
  if (colour >= 0 && colour < kPlotColours) XSetBackground(c->display, c->gc, c->pixel[colour]);
  XClearWindow(c->display, c->id);
  XFlush(c->display);
  check_connection();
}

void X11Plot::colour(int colour) {
  Connection* c = drawable();
  if (c == nullptr || colour < 0 || colour >= kPlotColours) return;
  XSetForeground(c->display, c->gc, c->pixel[colour]);
  check_connection();
}

void X11Plot::line(int x1, int y1, int x2, int y2) {
  Connection* c = drawable();
  if (c == nullptr) return;
  XDrawPoint(c->display, c->id, c->gc, x2, y2);
  XDrawLine(c->display, c->id, c->gc, x1, y1, x2, y2);
  check_connection();
}

void X11Plot::text(int line, std::string_view text) {
  Connection* c = drawable();
  if (c == nullptr) return;
  const int n = static_cast<int>(text.size());
  const int x = line >= 1 ? 3 : size_.width - n * c->char_width - 4;
  const int rank = std::abs(line);
  // Lines 900 to 999 count up from the bottom line, 999, whose baseline lies
  // half a character above the lower edge.
  const int y = rank <= 899 ? rank * c->char_height
                            : (rank - 999) * c->char_height + size_.height - c->char_height / 2;
  c->draw_string(x, y, text);
  check_connection();
}

void X11Plot::text_at(int x, int y, std::string_view text) {
  Connection* c = drawable();
  if (c == nullptr) return;
  const int n = static_cast<int>(text.size());
  c->draw_string(x - n * c->char_width / 2, y + c->char_height / 2, text);
  check_connection();
}

int X11Plot::flush(PlotSize& size) {
  Connection* c = window_.get();
  if (c == nullptr || c->close_requested) return kPlotClosed;
  XFlush(c->display);
  // Every window event already here, without waiting; of several, the last
  // one counts, except that a close request ends the look and that the
  // exposure a resize brings (the server exposes the whole resized window)
  // leaves the report at the resize, so that the plot learns of the new size.
  int status = 0;
  XEvent e;
  while (status != kPlotClosed && !c->lost && XCheckIfEvent(c->display, &e, is_window_event, nullptr)) {
    const int report = c->report(e, size_, size);
    if (report == kPlotExposed && status == kPlotResized) continue;
    if (report != 0) status = report;
  }
  check_connection();
  return status;
}

int X11Plot::wait_key(PlotSize& size) {
  Connection* c = window_.get();
  if (c == nullptr || c->close_requested) return kPlotClosed;
  XFlush(c->display);
  XEvent e;
  if (!c->next_event(e)) display_lost();
  if (e.type == KeyPress) return key_code(e.xkey);
  return c->report(e, size_, size);
}

}  // namespace tarvo
