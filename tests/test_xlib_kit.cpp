// The window front end over the Xlib kit on a virtual X server, looked at
// and driven from a second client as the user would.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "console/plot.hpp"
#include "console/stop_signals.hpp"
#include "core/session.hpp"
#include "virtual_display.hpp"
#include "winfront/kit_plot.hpp"
#include "winfront/wcinit.hpp"
#include "winfront/window_console.hpp"
#include "x11/xlib_kit.hpp"

namespace tarvo {
namespace {

using tarvo_test::have_program;
using tarvo_test::wait_until;

constexpr char kConsoleTitle[] = "TARVO Version 2019/1 for Windows";
const std::string ESC(1, '\x1b');

class XlibKitWindows : public testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    alarm(120);
    server = std::make_unique<tarvo_test::VirtualDisplay>();
    ASSERT_TRUE(server->started()) << "Xvfb did not start";
    if (const char* old = std::getenv("DISPLAY")) old_display = old;
    setenv("DISPLAY", server->name().c_str(), 1);
    viewer = std::make_unique<tarvo_test::Viewer>(server->name());
    ASSERT_TRUE(viewer->connected());
    kit = std::make_unique<XlibKit>();
    ASSERT_TRUE(kit->connected());
    con = std::make_unique<WindowConsole>(*kit);
    s = std::make_unique<Session>(*con);
    plot = std::make_unique<KitPlot>(*con);
    s->plot = plot.get();
    wcinit(*s, *con, [] { return std::tm{}; });
    kit->sync();
  }
  void TearDown() override {
    s.reset();
    plot.reset();
    con.reset();
    kit.reset();
    viewer.reset();
    server.reset();
    if (old_display.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", old_display.c_str(), 1);
    }
    alarm(0);
  }

  // How many pixels of the box have the colour 0xRRGGBB.
  int count(Window window, tarvo_test::Box box, unsigned long rgb) {
    int n = 0;
    for (int y = box.y1; y <= box.y2; ++y) {
      for (int x = box.x1; x <= box.x2; ++x) n += viewer->rgb(window, x, y) == rgb ? 1 : 0;
    }
    return n;
  }

  void screenshot(Window window, const std::string& name) {
    for (const char* tool : {"xwd", "xwdtopnm", "pnmtopng"}) {
      if (!have_program(tool)) GTEST_SKIP() << tool << " is missing (x11-apps, netpbm)";
    }
    const std::filesystem::path folder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "artefacts";
    std::filesystem::create_directories(folder);
    const std::string png = (folder / name).string();
    const std::string command = "xwd -silent -display " + server->name() + " -id " + std::to_string(window) +
                                " | xwdtopnm 2>/dev/null | pnmtopng > '" + png + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_GT(std::filesystem::file_size(png), 100u);
  }

  std::unique_ptr<tarvo_test::VirtualDisplay> server;
  std::unique_ptr<tarvo_test::Viewer> viewer;
  std::unique_ptr<XlibKit> kit;
  std::unique_ptr<WindowConsole> con;
  std::unique_ptr<Session> s;
  std::unique_ptr<KitPlot> plot;
  std::string old_display;
  int w = 0, h = 0;
};

TEST_F(XlibKitWindows, ConsoleWindowOpensWithTheStartUpReport) {
  const Window console = viewer->find(kConsoleTitle);
  ASSERT_NE(console, 0u);
  EXPECT_TRUE(viewer->takes_close_requests(console));
  // Xvfb's screen is 1024 x 768: 640 x (768 - 101).
  EXPECT_EQ(viewer->size(console), std::make_pair(640, 667));
  // The title box is drawn in the prompt colour, kit colour 11 (0x55FF55),
  // on rows 1 to 3 of the page.
  const int row = con->char_height() * 667 / 10000;  // pixels
  EXPECT_GT(count(console, {0, row, 639, 4 * row}, 0x55FF55), 100);
  screenshot(console, "kit_console.png");
}

TEST_F(XlibKitWindows, ErrorLineAndPaletteLineHaveTheirColours) {
  const Window console = viewer->find(kConsoleTitle);
  ASSERT_NE(console, 0u);
  putraw(*s, "\r\n" + s->disp.colour_error + " ** ERROR - XXXXXXXX **" + s->disp.colour_text + "\r\n");
  kit->sync();
  // Row 9 of the page holds the error line: light red 0xFF5555 (kit colour 9).
  const int cell = con->char_height() * 667 / 10000;
  EXPECT_GT(count(console, {0, 9 * cell, 639, 10 * cell}, 0xFF5555), 50);

  ASSERT_EQ(winit(*s, PlotKind::statistics, w, h), 0);
  EXPECT_EQ(w, 600);
  EXPECT_EQ(h, 450);
  wclear(*s, 0);
  // Colour 6 of the statistics palette is red, colour 11 olive.
  for (const auto& [colour, y] : {std::pair{6, 100}, std::pair{11, 200}}) {
    wcolor(*s, colour);
    for (int t = 0; t < 4; ++t) wdraw(*s, 50, y + t, 550, y + t);
  }
  wtext(*s, 1, "line 1");
  wtext(*s, -1, "line -1");
  wtext(*s, 999, "line 999");
  wtexy(*s, 300, 300, "centred on (300, 300)");
  wflush(*s, w, h);
  kit->sync();
  const Window window = viewer->find("TARVO Data statistics");
  ASSERT_NE(window, 0u);
  EXPECT_EQ(viewer->rgb(window, 300, 101), 0xFF0000u);
  EXPECT_EQ(viewer->rgb(window, 300, 201), 0xAAAA00u);
  screenshot(window, "kit_plot.png");
}

TEST_F(XlibKitWindows, ResizeAndCloseFromTheUserGiveMinus1AndMinus99) {
  ASSERT_EQ(winit(*s, PlotKind::patterson, w, h), 0);
  kit->sync();
  const Window window = viewer->find("TARVO Patterson section");
  ASSERT_NE(window, 0u);
  wflush(*s, w, h);
  viewer->resize(window, 500, 400);
  int status = 0;
  EXPECT_TRUE(wait_until([&] { return (status = wflush(*s, w, h)) == kPlotResized; }));
  EXPECT_EQ(w, 500);
  EXPECT_EQ(h, 400);
  viewer->request_close(window);
  int key = 0;
  EXPECT_TRUE(wait_until([&] { return (key = wchar(*s, w, h)) == kPlotClosed; }));
}

// The user presses the key only once the waiting thread is seen asleep and
// using no processor time over half a second: a wait that spins is never
// seen so (however busy the machine), and gets its key at the bound.
TEST_F(XlibKitWindows, KeyWaitSleepsUntilTheKeyComes) {
  ASSERT_EQ(winit(*s, PlotKind::layers, w, h), 0);
  kit->sync();
  const Window window = viewer->find("TARVO reciprocal space");
  ASSERT_NE(window, 0u);
  const pid_t waiter = static_cast<pid_t>(::syscall(SYS_gettid));
  std::atomic<bool> seen_asleep{false};
  std::thread user([&] {
    seen_asleep = tarvo_test::wait_idle(waiter, 500);
    viewer->press(window, XK_Up);
  });
  const std::clock_t cpu0 = std::clock();
  int key = 0;
  while (key == 0 || key == kPlotResized || key == kPlotExposed) key = wchar(*s, w, h);
  const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
  user.join();
  EXPECT_EQ(key, kKeyUp);
  EXPECT_TRUE(seen_asleep) << "the thread waiting for the key kept working";
  EXPECT_LT(cpu, 0.2);
}

TEST_F(XlibKitWindows, KeySymbolsBecomeTheKitsKeyCodes) {
  const Window console = viewer->find(kConsoleTitle);
  ASSERT_NE(console, 0u);
  struct Case { KeySym sym; int code; };
  const Case cases[] = {
      {XK_a, 'a'},           {XK_space, ' '},         {XK_Return, kit_key::enter}, {XK_BackSpace, kit_key::backspace},
      {XK_Delete, kit_key::del}, {XK_Escape, kit_key::escape}, {XK_Up, kit_key::up}, {XK_Down, kit_key::down},
      {XK_Right, kit_key::right}, {XK_Left, kit_key::left}, {XK_Prior, kit_key::page_up},
      {XK_Next, kit_key::page_down},
      // Characters beyond ASCII: Latin-1 keysyms and those of Unicode.
      {XK_eacute, kit_key::unicode + 0xE9}, {0x10003B1, kit_key::unicode + 0x3B1},
  };
  // The next key press or close request; exposures may come in between.
  const auto next = [&](KitMessage& m) {
    while (kit->wait_message(m, 5000)) {
      if (m.type == KitMessageType::key_press || m.type == KitMessageType::close_request) return true;
    }
    return false;
  };
  // Keys the virtual keyboard lacks get a key code of their own before the
  // first press: the kit then takes the new mapping with the first key, and
  // a busy server cannot deliver a key ahead of the mapping that names it.
  for (const Case& c : cases) ASSERT_NE(viewer->bind(c.sym), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    viewer->press(console, c.sym);
    KitMessage m;
    ASSERT_TRUE(next(m));
    EXPECT_EQ(m.type, KitMessageType::key_press);
    EXPECT_EQ(m.window, kConsoleWindow);
    EXPECT_EQ(m.key, c.code);
  }
  // A close request from the window manager.
  viewer->request_close(console);
  KitMessage m;
  ASSERT_TRUE(next(m));
  EXPECT_EQ(m.type, KitMessageType::close_request);
  EXPECT_EQ(m.window, kConsoleWindow);
  // Nothing more: a timed wait comes back without a key or close request.
  bool more = false;
  while (kit->wait_message(m, 100)) {
    more = more || m.type == KitMessageType::key_press || m.type == KitMessageType::close_request;
  }
  EXPECT_FALSE(more);
}

TEST_F(XlibKitWindows, AnswerTypedInTheConsoleWindow) {
  const Window console = viewer->find(kConsoleTitle);
  ASSERT_NE(console, 0u);
  // Keys pressed while text is written are lost: the user types after the
  // question.
  prompt(*s, " Question: ");
  for (const KeySym key : {XK_a, XK_b, XK_BackSpace, XK_c, XK_Return}) viewer->press(console, key);
  std::string answer;
  EXPECT_EQ(getstr(*s, 80, answer), 2);
  EXPECT_EQ(answer, "ac");
}

// é and α typed reach the answer as UTF-8; Backspace takes α whole.
TEST_F(XlibKitWindows, CharactersBeyondAsciiReachTheAnswer) {
  const Window console = viewer->find(kConsoleTitle);
  ASSERT_NE(console, 0u);
  prompt(*s, " Question: ");
  for (const KeySym key : {KeySym{XK_a}, KeySym{XK_eacute}, KeySym{0x10003B1}, KeySym{XK_BackSpace}, KeySym{XK_b},
                           KeySym{XK_Return}}) {
    viewer->press(console, key);
  }
  std::string answer;
  EXPECT_EQ(getstr(*s, 80, answer), 4);
  EXPECT_EQ(answer, "a\u00e9b");
}

TEST_F(XlibKitWindows, ClosingTheConsoleEndsTheRun) {
  const Window console = viewer->find(kConsoleTitle);
  ASSERT_NE(console, 0u);
  viewer->request_close(console);
  std::string answer;
  EXPECT_THROW(ask(*s, " Question: ", answer), ProgramEnd);
}

// A stop signal reaches the window console through the handler the terminal
// uses too: it is the console's close request, which ends the run at the
// next question, and a wait for messages is woken at once. In a child
// process (the test run again, with a server of its own), as the handler's
// state is the process's.
TEST_F(XlibKitWindows, StopSignalEndsTheRunAsClosingTheConsoleDoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [&] {
    catch_stop_signals();
    std::raise(SIGINT);
    if (StdioConsole().stop_reason() == nullptr) std::_Exit(1);
    KitMessage message{};
    if (!kit->wait_message(message) || message.type != KitMessageType::close_request) std::_Exit(2);
    std::string answer;
    try {
      ask(*s, " Question: ", answer);
    } catch (const ProgramEnd&) {
      std::_Exit(0);
    }
    std::_Exit(3);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

TEST_F(XlibKitWindows, LostDisplayEndsTheRunInOrder) {
  // The user's own connection would break too.
  viewer.reset();
  server->stop();
  std::string answer;
  EXPECT_THROW(ask(*s, " Question: ", answer), ProgramEnd);
}

// How many pixels of the whole window have the colour 0xRRGGBB, read back
// in one image.
int pixels_of(Display* d, Window w, unsigned long rgb) {
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                            ZPixmap);
  if (image == nullptr) return 0;
  auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask != 0 && ((mask >> shift) & 1ul) == 0) ++shift;
    return mask == 0 ? 0ul : ((pixel & mask) >> shift) * 255ul / (mask >> shift);
  };
  int n = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      n += (channel(p, image->red_mask) << 16 | channel(p, image->green_mask) << 8 |
            channel(p, image->blue_mask)) == rgb;
    }
  }
  XDestroyImage(image);
  return n;
}

// The alert of an error that ends the run: a window of its own above the
// console, its text in the error colour (kit colour 9, 0xFF5555), drawn
// again when uncovered, until the user presses a key in it. Meanwhile the
// messages of the console wait for the program.
TEST_F(XlibKitWindows, AlertStaysUntilAKeyAndLeavesTheConsolesMessages) {
  const Window console = viewer->find(kConsoleTitle);
  ASSERT_NE(console, 0u);
  std::atomic<bool> returned{false};
  std::thread shown([&] {
    kit->alert("TARVO alert", "tarvo: internal error: XXXXXXXXXXXXXXXX\n\nThe listing file x.tvo keeps the run.");
    returned = true;
  });
  Window box = 0;
  EXPECT_TRUE(wait_until([&] { return (box = viewer->find("TARVO alert")) != 0; }));
  if (box != 0) {
    Window owner = 0;
    EXPECT_NE(XGetTransientForHint(viewer->display(), box, &owner), 0);
    EXPECT_EQ(owner, console);
    EXPECT_TRUE(wait_until([&] { return pixels_of(viewer->display(), box, 0xFF5555) > 300; }));
    screenshot(box, "kit_alert.png");
    // Uncovered twice after the console's close request, the alert draws
    // itself again each time: it has taken its events past the request
    // (which reach it in the order they were sent) and still waits.
    viewer->request_close(console);
    for (int uncovered = 1; uncovered <= 2; ++uncovered) {
      SCOPED_TRACE(uncovered);
      viewer->fill_white(box);
      viewer->expose(box);
      EXPECT_TRUE(wait_until([&] { return pixels_of(viewer->display(), box, 0xFF5555) > 300; }));
    }
    EXPECT_FALSE(returned) << "the alert waits for the user";
    viewer->press(box, XK_Return);
  }
  EXPECT_TRUE(wait_until([&] { return returned.load(); }));
  shown.join();
  // Gone once the server has taken the kit's request, which on a busy
  // machine may come after the alert returned.
  EXPECT_TRUE(wait_until([&] { return viewer->find("TARVO alert") == 0; }));
  // Exposures of the console come first, where the alert covered it.
  KitMessage m;
  EXPECT_TRUE(wait_until([&] {
    return kit->peek_message(m) && m.type == KitMessageType::close_request && m.window == kConsoleWindow;
  }));
}

}  // namespace
}  // namespace tarvo
