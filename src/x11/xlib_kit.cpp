/*
 * Implements the GUI kit on an X11 display. The program sees numbered windows: the console at
 * kConsoleWindow and children from 1 up. It can draw text in 16 text colours, lines in a 256-entry
 * palette and modal alert windows, and it receives kit messages translated from X events. All
 * methods share one Connection, which holds the display, the GC, the font metrics, the window map,
 * the selected window, the pen and the message types switched on. The constructor opens the
 * display. initialise then makes the atoms, text pixels, GC and font that the window and drawing
 * calls use. Text positions are in 1/10000 of the selected window and line positions are 0-to-1
 * fractions, both scaled by the window's last known pixel size.
 */
#include "x11/xlib_kit.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "console/stop_signals.hpp"
#include "core/utf8.hpp"
#include "x11/xlib_display.hpp"

// A broken connection (the server ended) is handled as in the X11 plot
// window: Xlib's exit handler only marks it, every later call is a no-op,
// and the kit reports a close request of the console, which ends the run in
// order. Waits poll the connection's socket instead of blocking in Xlib.

namespace tarvo {

namespace {

// The X window and its last known pixel size, which scales every coordinate drawn there; translate
// updates it on a ConfigureNotify.
struct KitWindow {
  ::Window id = 0;
  PixelSize size;
};

// Gives 0 for a key the program is not told of, and translate then drops the press.
int key_code(XKeyEvent& key) {
  char text[8];
  KeySym sym = NoSymbol;
  const int n = XLookupString(&key, text, sizeof text, &sym, nullptr);
  switch (sym) {
    case XK_BackSpace: return kit_key::backspace;
    case XK_Return:
    case XK_KP_Enter: return kit_key::enter;
    case XK_Escape: return kit_key::escape;
    case XK_Delete:
    case XK_KP_Delete: return kit_key::del;
    case XK_Up:
    case XK_KP_Up: return kit_key::up;
    case XK_Down:
    case XK_KP_Down: return kit_key::down;
    case XK_Right:
    case XK_KP_Right: return kit_key::right;
    case XK_Left:
    case XK_KP_Left: return kit_key::left;
    case XK_Prior:
    case XK_KP_Prior: return kit_key::page_up;
    case XK_Next:
    case XK_KP_Next: return kit_key::page_down;
    default:
      break;
  }
  // A key of a character beyond Latin-1 has the character's code point in
  // its keysym; Latin-1 keysyms are their code points.
  if (sym >= 0x1000100 && sym <= 0x110FFFF) return kit_key::unicode + static_cast<int>(sym - 0x1000000);
  // Latin-1 keysyms equal their code points, so é (keysym 0xE9) gives unicode + 0xE9.
  if (sym >= 0xA0 && sym <= 0xFF) return kit_key::unicode + static_cast<int>(sym);
  // The character of the key (Ctrl-B gives 2); a key without one, such as
  // Shift, gives nothing.
  const int c = n > 0 ? static_cast<unsigned char>(text[0]) : 0;
  // The text is read as unsigned, so a byte from 128 up that the keysym checks did not map gives 0
  // and the key is dropped.
  return c < 128 ? c : 0;
}

// The text as the two-byte characters of the X protocol: a font in ISO
// 10646 shows every character of the basic plane, a Latin-1 font the first
// 256 (the rest as its default character).
std::vector<XChar2b> x_characters(std::string_view text) {
  // Each code point is split into its high and low byte: U+20AC becomes {0x20, 0xAC}.
  std::vector<XChar2b> out;
  for (char32_t c : to_characters(text)) {
    // An XChar2b holds only 16 bits, so characters beyond the basic plane are replaced.
    if (c > 0xFFFF) c = kReplacementCharacter;
    out.push_back({static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c & 0xFF)});
  }
  return out;
}

}  // namespace

struct XlibKit::Connection {
  Display* display = nullptr;
  bool lost = false;
  std::vector<std::string> fonts;
  XFontStruct* font = nullptr;
  // Used until load_font finds metrics from the server.
  int font_width = 8, font_height = 16, font_descent = 4;
  GC gc = nullptr;
  Atom wm_protocols = None, delete_window = None;
  // Keyed by the kit's number; drawing looks the selected number up here.
  std::map<int, KitWindow> windows;
  int next_child = 1;
  // May name a window that is closed or never opened: find then fails and drawing does nothing.
  int selected = kConsoleWindow;
  // Indexed by KitMessageType; translate drops every type left off, and switch_messages ignores a
  // type beyond 16.
  std::array<bool, 16> switched_on{};
  std::array<unsigned long, 16> text_pixel{};
  // The graphics colours; each is black until define_colour allocates it.
  std::array<unsigned long, 256> palette_pixel{};
  TextStyle text;
  unsigned long graphics_pixel = 0;
  // In fractions of the window, with y counted up from the bottom edge.
  double pen_x = 0, pen_y = 0;

  int screen() const { return DefaultScreen(display); }

  // Widens 0xRRGGBB to 16-bit channels by ×257 (0xFF → 0xFFFF, 0x80 → 0x8080); when the colormap
  // refuses, 0 gives black and any other colour white.
  unsigned long alloc(unsigned long rgb) {
    XColor colour{};
    colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
    colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
    colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(display, DefaultColormap(display, screen()), &colour) != 0) return colour.pixel;
    return rgb == 0 ? BlackPixel(display, screen()) : WhitePixel(display, screen());
  }

  // The pointer stays valid only until the map is changed.
  KitWindow* find(int number) {
    auto it = windows.find(number);
    return it != windows.end() ? &it->second : nullptr;
  }

  ::Window drawable() {
    // A missing window or a lost connection gives 0, which every drawing call takes as "draw
    // nothing".
    KitWindow* w = find(selected);
    return w != nullptr && !lost ? w->id : 0;
  }

  // Our number of an X window, or -1.
  int number_of(::Window id) const {
    // A linear search; it is run once per translated event.
    for (const auto& [number, w] : windows) {
      if (w.id == id) return number;
    }
    return -1;
  }

  // The widest character's width is taken as the cell width, and ascent plus descent as the row
  // height.
  void load_font() {
    for (const std::string& name : fonts) {
      font = XLoadQueryFont(display, name.c_str());
      if (font != nullptr) break;
    }
    if (font != nullptr) XSetFont(display, gc, font->fid);
    XFontStruct* metrics = font != nullptr ? font : XQueryFont(display, XGContextFromGC(gc));
    if (metrics != nullptr) {
      if (metrics->max_bounds.width > 0) font_width = metrics->max_bounds.width;
      if (metrics->ascent + metrics->descent > 0) {
        font_height = metrics->ascent + metrics->descent;
        font_descent = metrics->descent;
      }
      // Only the metrics from XQueryFont are freed here; a loaded font is kept until the
      // destructor.
      if (metrics != font) XFreeFontInfo(nullptr, metrics, 1);
    }
  }

  ::Window create(const WindowStyle& style, ::Window owner) {
    // X refuses a window of zero width or height, so both are at least 1.
    const ::Window root = RootWindow(display, screen());
    const unsigned width = static_cast<unsigned>(std::max(1, style.width));
    const unsigned height = static_cast<unsigned>(std::max(1, style.height));
    const ::Window id = XCreateSimpleWindow(display, root, style.x, style.y, width, height, 0,
                                            WhitePixel(display, screen()), BlackPixel(display, screen()));
    XSizeHints hints{};
    hints.flags = PPosition | PSize;
    hints.x = style.x;
    hints.y = style.y;
    hints.width = static_cast<int>(width);
    hints.height = static_cast<int>(height);
    XSetStandardProperties(display, id, style.title.c_str(), style.title.c_str(), None, nullptr, 0, &hints);
    // A close from the window manager comes as a ClientMessage that translate reports, rather than
    // a cut connection.
    XSetWMProtocols(display, id, &delete_window, 1);
    // Child and alert windows are marked transient for the console, so the window manager keeps
    // them with it.
    if (owner != 0) XSetTransientForHint(display, id, owner);
    XSelectInput(display, id, KeyPressMask | ExposureMask | StructureNotifyMask);
    XMapRaised(display, id);
    // Drawing starts once the window is on the screen; the events that come
    // meanwhile stay queued.
    XEvent e;
    // Waits at most 5 s for the map, in 20 ms polls that flush the requests; after that the id is
    // returned unmapped.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Takes only this window's MapNotify; all other events stay queued in order.
    while (!lost && !XCheckTypedWindowEvent(display, id, MapNotify, &e)) {
      if (std::chrono::steady_clock::now() > end) break;
      XFlush(display);
      pollfd p{ConnectionNumber(display), POLLIN, 0};
      poll(&p, 1, 20);
    }
    return id;
  }

  // The kit's message for an X event; false for one the program is not told of.
  bool translate(XEvent& e, KitMessage& m) {
    // Keeps XLookupString in key_code in step with a changed keyboard map.
    if (e.type == MappingNotify) {
      XRefreshKeyboardMapping(&e.xmapping);
      return false;
    }
    const int number = number_of(e.xany.window);
    // Events of windows not in the map, such as an alert's or those of a closed child, are
    // dropped.
    if (number < 0) return false;
    m = {};
    m.window = number;
    switch (e.type) {
      case KeyPress:
        m.type = KitMessageType::key_press;
        m.key = key_code(e.xkey);
        if (m.key == 0) return false;
        break;
      case ConfigureNotify: {
        KitWindow& w = windows[number];
        const PixelSize size{e.xconfigure.width, e.xconfigure.height};
        // A move reports the same size and is not passed on; the stored size changes even while
        // resize messages are switched off.
        if (size == w.size) return false;  // moved only
        w.size = size;
        m.type = KitMessageType::resized;
        break;
      }
      case Expose:
        // Only the last rectangle of an exposure makes a message, so one repaint answers it.
        if (e.xexpose.count != 0) return false;  // more of the same exposure follows
        m.type = KitMessageType::exposed;
        break;
      case ClientMessage:
        // Only WM_DELETE_WINDOW counts; any other client message is dropped.
        if (e.xclient.message_type != wm_protocols || static_cast<Atom>(e.xclient.data.l[0]) != delete_window) {
          return false;
        }
        m.type = KitMessageType::close_request;
        break;
      default:
        return false;
    }
    // A translated message is still dropped unless its type is switched on.
    return switched_on[static_cast<std::size_t>(m.type)];
  }
};

// The display may be null here; connected() tells the caller, and nothing else is made until
// initialise.
XlibKit::XlibKit(std::vector<std::string> fonts) : c_(std::make_unique<Connection>()) {
  c_->fonts = std::move(fonts);
  c_->display = open_display(c_->lost);
}

XlibKit::~XlibKit() {
  // Without a display nothing else was made.
  if (c_->display == nullptr) return;
  close_all();
  if (c_->font != nullptr) XFreeFont(c_->display, c_->font);
  if (c_->gc != nullptr) XFreeGC(c_->display, c_->gc);
  XCloseDisplay(c_->display);
}

bool XlibKit::connected() const { return c_->display != nullptr; }

void XlibKit::sync() {
  // Waits until the server has handled every request sent; skipped once the connection is lost.
  if (!c_->lost) XSync(c_->display, False);
}

unsigned long XlibKit::x_window(int window) const {
  auto it = c_->windows.find(window);
  return it != c_->windows.end() ? it->second.id : 0;
}

void XlibKit::initialise() {
  Connection& c = *c_;
  c.wm_protocols = XInternAtom(c.display, "WM_PROTOCOLS", False);
  c.delete_window = XInternAtom(c.display, "WM_DELETE_WINDOW", False);
  for (std::size_t i = 0; i < c.text_pixel.size(); ++i) c.text_pixel[i] = c.alloc(kTextColours[i]);
  c.palette_pixel.fill(BlackPixel(c.display, c.screen()));
  // The GC is made on the root window, so it serves every window on the default screen.
  c.gc = XCreateGC(c.display, RootWindow(c.display, c.screen()), 0, nullptr);
  c.load_font();
}

void XlibKit::switch_messages(KitMessageType type, bool on) {
  const auto t = static_cast<std::size_t>(type);
  if (t < c_->switched_on.size()) c_->switched_on[t] = on;
}

PixelSize XlibKit::screen_size() {
  return {DisplayWidth(c_->display, c_->screen()), DisplayHeight(c_->display, c_->screen())};
}

PixelSize XlibKit::window_size() {
  KitWindow* w = c_->find(c_->selected);
  return w != nullptr ? w->size : PixelSize{};
}

int XlibKit::colour_count() {
  const int depth = DefaultDepth(c_->display, c_->screen());
  // The colour count is 2 to the power of the depth (24 gives 16777216); from 31 up it is capped,
  // because 1 << 31 overflows an int.
  return depth >= 31 ? 0x7FFFFFFF : 1 << depth;
}

void XlibKit::open_window(const WindowStyle& style) {
  Connection& c = *c_;
  // Reopening the console destroys its old X window before the map entry is replaced.
  if (KitWindow* old = c.find(kConsoleWindow)) XDestroyWindow(c.display, old->id);
  // The size stored is the one asked for, until a ConfigureNotify reports what the server made.
  c.windows[kConsoleWindow] = {c.create(style, 0), {std::max(1, style.width), std::max(1, style.height)}};
  c.selected = kConsoleWindow;
}

int XlibKit::open_child(const WindowStyle& style) {
  Connection& c = *c_;
  KitWindow* console = c.find(kConsoleWindow);
  // Child numbers only grow, so a closed child's number is never reused.
  const int number = c.next_child++;
  c.windows[number] = {c.create(style, console != nullptr ? console->id : 0),
                       {std::max(1, style.width), std::max(1, style.height)}};
  return number;
}

void XlibKit::close_child(int window) {
  Connection& c = *c_;
  KitWindow* w = c.find(window);
  // Unknown numbers are ignored, and the console is only closed through close_all.
  if (w == nullptr || window == kConsoleWindow) return;
  XDestroyWindow(c.display, w->id);
  c.windows.erase(window);
  XFlush(c.display);
}

void XlibKit::close_all() {
  Connection& c = *c_;
  // Destroys the console too; the map is emptied even when the requests go nowhere.
  for (const auto& [number, w] : c.windows) XDestroyWindow(c.display, w.id);
  c.windows.clear();
  if (!c.lost) XFlush(c.display);
}

void XlibKit::select_window(int window) { c_->selected = window; }

void XlibKit::clear_window(int colour) {
  Connection& c = *c_;
  const ::Window id = c.drawable();
  if (id == 0) return;
  // The colour is clamped to 0–15; setting it as the window background makes later exposures clear
  // to it too.
  XSetWindowBackground(c.display, id, c.text_pixel[static_cast<std::size_t>(std::clamp(colour, 0, 15))]);
  XClearWindow(c.display, id);
  XFlush(c.display);
}

void XlibKit::status_text(int, std::string_view text) {
  // No status bar: the text becomes the console window's icon name.
  Connection& c = *c_;
  const ::Window id = c.drawable();
  if (id != 0) XSetIconName(c.display, id, std::string(text).c_str());
}

void XlibKit::text_style(const TextStyle& style) { c_->text = style; }

TextMetrics XlibKit::text_metrics() {
  Connection& c = *c_;
  KitWindow* w = c.find(c.selected);
  // With no sized window the style's own metrics are returned unchanged.
  if (w == nullptr || w->size.width <= 0 || w->size.height <= 0) return {c.text.char_width, c.text.char_height};
  // Metrics in 1/10000 of the window: an 8-pixel cell in an 800-pixel-wide window gives 100, and a
  // 16-pixel row in 600 pixels gives 267.
  return {static_cast<int>(std::lround(c.font_width * 10000.0 / w->size.width)),
          static_cast<int>(std::lround(c.font_height * 10000.0 / w->size.height))};
}

void XlibKit::draw_text(int x, int y, std::string_view text) {
  Connection& c = *c_;
  const ::Window id = c.drawable();
  if (id == 0 || text.empty()) return;
  // Not null: drawable found this window.
  const PixelSize size = c.find(c.selected)->size;
  // x = 5000 in an 800-pixel-wide window gives pixel 400; y is the text's bottom, and the baseline
  // lies the font's descent above it.
  const int px = static_cast<int>(std::lround(x * size.width / 10000.0));
  const int bottom = static_cast<int>(std::lround(y * size.height / 10000.0));
  XSetForeground(c.display, c.gc, c.text_pixel[static_cast<std::size_t>(std::clamp(c.text.colour, 0, 15))]);
  const std::vector<XChar2b> characters = x_characters(text);
  // One X text request carries at most 255 characters; the rest are not drawn.
  const int n = static_cast<int>(std::min<std::size_t>(characters.size(), 255));
  // A negative background draws only the glyphs; otherwise the character cells are filled with the
  // background colour.
  if (c.text.background >= 0) {
    XSetBackground(c.display, c.gc, c.text_pixel[static_cast<std::size_t>(std::clamp(c.text.background, 0, 15))]);
    XDrawImageString16(c.display, id, c.gc, px, bottom - c.font_descent, characters.data(), n);
  } else {
    XDrawString16(c.display, id, c.gc, px, bottom - c.font_descent, characters.data(), n);
  }
  XFlush(c.display);
}

bool XlibKit::peek_message(KitMessage& message) {
  Connection& c = *c_;
  // Nothing is consumed, so each later call returns the same close request while the condition
  // holds.
  if (c.lost || stop_signal_reason() != nullptr) {
    // The display has gone, or a stop signal came: the console's close
    // request ends the run.
    message = {KitMessageType::close_request, kConsoleWindow, 0};
    return true;
  }
  XFlush(c.display);
  XEvent e;
  // Events that translate drops are lost; the loop stops at the first one the program is told of.
  while (!c.lost && XPending(c.display) > 0) {
    XNextEvent(c.display, &e);
    if (c.translate(e, message)) return true;
  }
  // The connection broke while reading; the second call finds lost set and returns the close
  // request.
  if (c.lost) return peek_message(message);
  return false;
}

bool XlibKit::wait_message(KitMessage& message, int milliseconds) {
  // A negative wait counts as 0; with 0, a single peek is made and then false is returned.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, milliseconds));
  for (;;) {
    if (peek_message(message)) return true;
    int timeout = -1;
    if (milliseconds != kForever) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<int>(left.count());
    }
    // A stop signal's byte wakes the wait; the signal is seen at the top.
    const int wake_read = stop_signal_wake_fd();
    pollfd p[2] = {{ConnectionNumber(c_->display), POLLIN, 0}, {wake_read, POLLIN, 0}};
    // Wakes on X data or on a stop signal's byte; the wake descriptor is polled only when there is
    // one, and p[1].revents then stays 0.
    poll(p, wake_read >= 0 ? 2 : 1, timeout);
    if (p[1].revents != 0) {
      char bytes[16];
      // The bytes are read out so that the same bytes do not wake the next poll; the loop's next
      // peek sees the signal.
      while (::read(wake_read, bytes, sizeof bytes) > 0) {
      }
    }
  }
}

void XlibKit::define_colour(int index, int red, int green, int blue) {
  if (index < 0 || index > 255) return;
  const auto channel = [](int v) { return static_cast<unsigned long>(std::clamp(v, 0, 255)); };
  // Each channel is clamped to 0–255 and packed: (300, -5, 128) gives 0xFF0080.
  c_->palette_pixel[static_cast<std::size_t>(index)] =
      c_->alloc(channel(red) << 16 | channel(green) << 8 | channel(blue));
}

void XlibKit::graphics_colour(int index) {
  // The pixel is copied now, so a later define_colour of the same index takes effect only at the
  // next call.
  if (index >= 0 && index <= 255) c_->graphics_pixel = c_->palette_pixel[static_cast<std::size_t>(index)];
}

void XlibKit::move_to(double x, double y) {
  c_->pen_x = x;
  c_->pen_y = y;
}

void XlibKit::line_to(double x, double y) {
  Connection& c = *c_;
  const ::Window id = c.drawable();
  if (id != 0) {
    const PixelSize size = c.find(c.selected)->size;
    const auto px = [&](double u) { return static_cast<int>(std::lround(u * size.width)); };
    // y is flipped: v = 0.25 in a 400-pixel-high window gives pixel 300.
    const auto py = [&](double v) { return static_cast<int>(std::lround((1.0 - v) * size.height)); };
    XSetForeground(c.display, c.gc, c.graphics_pixel);
    XDrawLine(c.display, id, c.gc, px(c.pen_x), py(c.pen_y), px(x), py(y));
    // The end point is set as well as the line itself.
    XDrawPoint(c.display, id, c.gc, px(x), py(y));
  }
  // The pen moves even when nothing was drawn.
  c.pen_x = x;
  c.pen_y = y;
}

void XlibKit::alert(std::string_view title, std::string_view text) {
  Connection& c = *c_;
  // Before initialise there is no font to write with, after a lost display
  // nowhere to show it.
  if (c.lost || c.gc == nullptr) return;
  std::vector<std::string> lines;
  // Splits at line feeds: "a\n" gives "a" and an empty line, and empty text gives one empty line.
  for (std::size_t from = 0; from <= text.size();) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    lines.emplace_back(text.substr(from, end - from));
    from = end + 1;
  }
  lines.emplace_back();
  lines.emplace_back(kAlertFoot);
  std::size_t columns = 0;
  for (const std::string& l : lines) columns = std::max(columns, l.size());
  const int screen_width = DisplayWidth(c.display, c.screen()), screen_height = DisplayHeight(c.display, c.screen());
  WindowStyle style;
  style.title = std::string(title);
  // Two cells of margin on each side and one blank row above and below the text; the window is
  // clamped to the screen and centred. Columns are counted in bytes.
  style.width = std::min(screen_width, static_cast<int>(columns + 4) * c.font_width);
  style.height = std::min(screen_height, static_cast<int>(lines.size() + 2) * c.font_height);
  style.x = (screen_width - style.width) / 2;
  style.y = (screen_height - style.height) / 2;
  const KitWindow* console = c.find(kConsoleWindow);
  const ::Window id = c.create(style, console != nullptr ? console->id : 0);
  constexpr long kMask = KeyPressMask | ButtonPressMask | ExposureMask | StructureNotifyMask;
  // Adds button presses to what create selected, so a click also closes the alert.
  XSelectInput(c.display, id, kMask);
  auto draw = [&] {
    XSetWindowBackground(c.display, id, c.text_pixel[0]);
    XClearWindow(c.display, id);
    XSetForeground(c.display, c.gc, c.text_pixel[9]);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const int n = static_cast<int>(std::min<std::size_t>(lines[i].size(), 255));
      // Line i's baseline lies at the bottom of cell row i + 2, which leaves the first row blank.
      XDrawString(c.display, id, c.gc, 2 * c.font_width, static_cast<int>(i + 2) * c.font_height - c.font_descent,
                  lines[i].data(), n);
    }
    XFlush(c.display);
  };
  draw();
  // Only the alert's own events are taken: those of the other windows stay
  // queued for the program.
  for (bool done = false; !done && !c.lost;) {
    XEvent e;
    // Takes only the alert's events that match the mask; a ClientMessage cannot be selected by a
    // mask, so it is looked for separately.
    if (XCheckWindowEvent(c.display, id, kMask, &e)) {
      if (e.type == Expose && e.xexpose.count == 0) draw();
      // Any key, a click or the window's destruction ends the alert.
      done = e.type == KeyPress || e.type == ButtonPress || e.type == DestroyNotify;
    } else if (XCheckTypedWindowEvent(c.display, id, ClientMessage, &e)) {
      done = e.xclient.message_type == c.wm_protocols &&
             static_cast<Atom>(e.xclient.data.l[0]) == c.delete_window;
    } else {
      pollfd p{ConnectionNumber(c.display), POLLIN, 0};
      // Waits up to 100 ms and lets XPending read into the queue; XPending also notices a broken
      // connection, which ends the loop through lost.
      poll(&p, 1, 100);
      XPending(c.display);
    }
  }
  if (!c.lost) {
    XDestroyWindow(c.display, id);
    XFlush(c.display);
  }
}

}  // namespace tarvo
