// A virtual X server for the plot-window tests, and a second client on it
// that looks at the plot window as the user's screen would: pixels, size,
// title, and the keys, resizes, exposures and close requests a user causes.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvo_test {

inline bool have_program(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Xvfb on a display number it chooses itself (-displayfd, so parallel tests
// never collide); it reports the number once it accepts clients. Stopped,
// by its process id, when the object goes.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::vector<std::string>& extra_args = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The server goes with the test, also when a time limit kills the test.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(fds[0]);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                       "1024x768x24", "-nolisten", "tcp"};
      args.insert(args.end(), extra_args.begin(), extra_args.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    ::close(fds[1]);
    std::string number;
    // A generous bound: on a busy machine the server takes many seconds to
    // come up, and only one that never does should fail the test.
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 90000) > 0) {
      char buffer[16];
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') != std::string::npos) name_ = ":" + number.substr(0, number.find('\n'));
  }
  ~VirtualDisplay() { stop(); }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool started() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

  // Ends the server: every client loses its connection.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Points DISPLAY at `name` while the object lives, then puts back what was
// there before (an empty or missing value is left unset).
class DisplayVariable {
 public:
  explicit DisplayVariable(const std::string& name) {
    if (const char* old = std::getenv("DISPLAY")) saved_ = old;
    setenv("DISPLAY", name.c_str(), 1);
  }
  ~DisplayVariable() {
    if (saved_.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", saved_.c_str(), 1);
  }
  DisplayVariable(const DisplayVariable&) = delete;
  DisplayVariable& operator=(const DisplayVariable&) = delete;

 private:
  std::string saved_;
};

// Waits until `done` is true, for at most `seconds`: a bound only for a
// state that never comes, generous enough for a machine under heavy load.
inline bool wait_until(const std::function<bool()>& done, double seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The exit status of child `pid` once it has ended (and `pid` is set to -1),
// or -1 after `seconds`.
inline int exit_status_within(pid_t& pid, double seconds) {
  int status = -1;
  if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds)) return -1;
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The processor time process `pid` has used, in clock ticks, and its state
// letter ('S' asleep); -1 when it cannot be read.
inline long cpu_ticks(pid_t pid, char& state) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) return -1;
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  long utime = 0, stime = 0;
  fields >> state;
  for (int i = 4; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Waits (at most 60 s) until process or thread `pid` sits waiting for the
// user: asleep, and no processor time used over `pause_ms`; false when it
// never did. A test waits so that each answer is typed at the question it
// is meant for (keys typed ahead are kept for the next questions).
inline bool wait_idle(pid_t pid, int pause_ms) {
  return wait_until(
      [&] {
        char before = '?', after = '?';
        const long t0 = cpu_ticks(pid, before);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        const long t1 = cpu_ticks(pid, after);
        return t0 >= 0 && t0 == t1 && before == 'S' && after == 'S';
      },
      60);
}

struct Box {
  int x1 = 0, y1 = 0, x2 = -1, y2 = -1;  // inclusive; empty when x2 < x1
  bool operator==(const Box&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << "(" << b.x1 << "," << b.y1 << ")-(" << b.x2 << "," << b.y2 << ")";
}

// The user's side of the screen: a second connection to the same server.
class Viewer {
 public:
  explicit Viewer(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~Viewer() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  bool connected() const { return d_ != nullptr; }
  Display* display() const { return d_; }

  // The top-level window with this title, or 0.
  Window find(const std::string& title) {
    ::Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d_, DefaultRootWindow(d_), &root_return, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      char* name = nullptr;
      if (XFetchName(d_, children[i], &name) != 0 && name != nullptr) {
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  std::pair<int, int> size(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d_, w, &a);
    return {a.width, a.height};
  }

  // Paints the window white, so that whatever the plot draws, black included,
  // shows against it.
  void fill_white(Window w) {
    GC gc = XCreateGC(d_, w, 0, nullptr);
    XSetForeground(d_, gc, WhitePixel(d_, DefaultScreen(d_)));
    auto [width, height] = size(w);
    XFillRectangle(d_, w, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(d_, gc);
    XSync(d_, False);
  }

  // The colour of a pixel as 0xRRGGBB.
  unsigned long rgb(Window w, int x, int y) {
    XImage* image = XGetImage(d_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xDEADBEEF;
    const unsigned long value = to_rgb(image, XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return value;
  }

  // The smallest box around every pixel of the window that is not white.
  Box ink(Window w) {
    auto [width, height] = size(w);
    XImage* image = XGetImage(d_, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                              ZPixmap);
    Box box{width, height, -1, -1};
    if (image == nullptr) return box;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (to_rgb(image, XGetPixel(image, x, y)) == 0xFFFFFF) continue;
        box.x1 = std::min(box.x1, x);
        box.y1 = std::min(box.y1, y);
        box.x2 = std::max(box.x2, x);
        box.y2 = std::max(box.y2, y);
      }
    }
    XDestroyImage(image);
    return box;
  }

  // A key without a place on the server's keyboard (é, α) is first given a
  // free keycode, as a keyboard layout with that key would have it.
  void press(Window w, KeySym sym) {
    XKeyEvent key{};
    key.type = KeyPress;
    key.display = d_;
    key.window = w;
    key.root = DefaultRootWindow(d_);
    key.time = CurrentTime;
    key.same_screen = True;
    key.keycode = bind(sym);
    XEvent e{};
    e.xkey = key;
    XSendEvent(d_, w, True, KeyPressMask, &e);
    XSync(d_, False);
  }

  // The lowest free keycode: wine, for one, drops keys given a symbol at the
  // top of the range.
  KeyCode bind(KeySym sym) {
    if (const KeyCode k = XKeysymToKeycode(d_, sym); k != 0) return k;
    int low = 0, high = 0, per_code = 0;
    XDisplayKeycodes(d_, &low, &high);
    KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(low), high - low + 1, &per_code);
    KeyCode found = 0;
    for (int k = low; k <= high && found == 0 && map != nullptr; ++k) {
      bool free = true;
      for (int i = 0; i < per_code; ++i) free = free && map[(k - low) * per_code + i] == NoSymbol;
      if (free) found = static_cast<KeyCode>(k);
    }
    if (map != nullptr) XFree(map);
    if (found != 0) {
      KeySym symbols[1] = {sym};
      XChangeKeyboardMapping(d_, found, 1, symbols, 1);
      XSync(d_, False);
    }
    return found;
  }

  void resize(Window w, int width, int height) {
    XResizeWindow(d_, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(d_, False);
  }

  // Uncovers the whole window, as when another window moves off it.
  void expose(Window w) {
    XClearArea(d_, w, 0, 0, 0, 0, True);
    XSync(d_, False);
  }

  // What a window manager sends when the user closes the window.
  void request_close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &e);
    XSync(d_, False);
  }

  // Whether the window asks the window manager for close requests.
  bool takes_close_requests(Window w) {
    Atom* protocols = nullptr;
    int count = 0;
    bool found = false;
    if (XGetWMProtocols(d_, w, &protocols, &count) != 0) {
      const Atom wanted = XInternAtom(d_, "WM_DELETE_WINDOW", False);
      for (int i = 0; i < count; ++i) found = found || protocols[i] == wanted;
      XFree(protocols);
    }
    return found;
  }

 private:
  unsigned long to_rgb(XImage* image, unsigned long pixel) const {
    auto channel = [pixel](unsigned long mask) {
      if (mask == 0) return 0ul;
      int shift = 0;
      while (((mask >> shift) & 1ul) == 0) ++shift;
      const unsigned long value = (pixel & mask) >> shift;
      const unsigned long max = mask >> shift;
      return value * 255ul / max;
    };
    return channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
  }

  Display* d_;
};

}  // namespace tarvo_test
