// The X11 plot window on a virtual X server, looked at from a second client:
// what the user would see and do.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/plot.hpp"
#include "core/session.hpp"
#include "virtual_display.hpp"
#include "x11/x11_plot.hpp"

namespace {

using namespace tarvo;
using tarvo_test::Box;
using tarvo_test::have_program;
using tarvo_test::wait_until;

constexpr char kTitle[] = "TARVO Version 2019/1";

// DISPLAY set for one test and put back afterwards.
class DisplayVariable {
 public:
  explicit DisplayVariable(const char* value) {
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    if (value != nullptr) {
      setenv("DISPLAY", value, 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  ~DisplayVariable() {
    if (old_.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", old_.c_str(), 1);
    }
  }

 private:
  std::string old_;
};

// A plot session on its own virtual display, with the user's view of it.
class PlotWindow : public testing::Test {
 protected:
  virtual std::vector<std::string> server_args() const { return {}; }
  virtual std::vector<std::string> fonts() const { return {"9x15", "fixed"}; }

  void SetUp() override {
    if (!have_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    // A wait that never ends fails the test instead of holding up the suite.
    alarm(120);
    server = std::make_unique<tarvo_test::VirtualDisplay>(server_args());
    ASSERT_TRUE(server->started()) << "Xvfb did not start";
    display = std::make_unique<DisplayVariable>(server->name().c_str());
    viewer = std::make_unique<tarvo_test::Viewer>(server->name());
    ASSERT_TRUE(viewer->connected());
    plot = std::make_unique<X11Plot>([this] { ++lost_reports; }, fonts());
    s.plot = plot.get();
  }

  void TearDown() override {
    plot.reset();
    viewer.reset();
    server.reset();
    display.reset();
    alarm(0);
  }

  // Opens the window and waits until the events of its mapping are over.
  Window open(PlotKind kind) {
    EXPECT_EQ(winit(s, kind, w, h), 0);
    const Window window = viewer->find(kTitle);
    EXPECT_NE(window, 0u);
    settle(window);
    return window;
  }

  // winit has seen the window mapped; once the server has answered a request
  // of the viewer's, it has also sent the plot whatever the mapping brought,
  // and the plot takes it all.
  void settle(Window window) {
    viewer->size(window);
    for (int i = 0; i < 100 && wflush(s, w, h) != 0; ++i) {
    }
  }

  // wflush until it reports something.
  int poll_flush() {
    int status = 0;
    wait_until([&] { return (status = wflush(s, w, h)) != 0; });
    return status;
  }

  // The pixel once it has the expected colour, or its colour after a while.
  unsigned long pixel_after_drawing(Window window, int x, int y, unsigned long expected) {
    unsigned long seen = 0;
    wait_until([&] { return (seen = viewer->rgb(window, x, y)) == expected; });
    return seen;
  }

  Box ink_after_drawing(Window window, const Box& expected) {
    Box seen;
    wait_until([&] { return (seen = viewer->ink(window)) == expected; });
    return seen;
  }

  std::unique_ptr<tarvo_test::VirtualDisplay> server;
  std::unique_ptr<DisplayVariable> display;
  std::unique_ptr<tarvo_test::Viewer> viewer;
  std::unique_ptr<X11Plot> plot;
  ScriptedConsole con;
  Session s{con};
  int w = 0, h = 0;
  int lost_reports = 0;
};

TEST_F(PlotWindow, FirstWindowIs640By480WithItsTitle) {
  const Window window = open(PlotKind::statistics);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(viewer->size(window), std::make_pair(640, 480));
  // So that a window manager asks instead of cutting the connection.
  EXPECT_TRUE(viewer->takes_close_requests(window));
  winfin(s);
  EXPECT_TRUE(wait_until([&] { return viewer->find(kTitle) == 0; }));
}

TEST_F(PlotWindow, ResizeIsReportedAndTheNextWindowOpensAtTheNewSize) {
  Window window = open(PlotKind::statistics);
  viewer->resize(window, 800, 600);
  EXPECT_EQ(poll_flush(), kPlotResized);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  winfin(s);

  window = open(PlotKind::patterson);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(viewer->size(window), std::make_pair(800, 600));
  // The bottom text line follows the new height: baseline 600 - 15/2 = 593,
  // the cell of "9x15" from 12 above to 3 below it.
  viewer->fill_white(window);
  wcolor(s, 6);
  wtext(s, 999, "x");
  wflush(s, w, h);
  EXPECT_EQ(ink_after_drawing(window, {3, 581, 11, 595}), (Box{3, 581, 11, 595}));
}

// Colours read back from the screen; expected values are the palette's
// 16-bit components cut to the 8 bits of a 24-bit screen.
TEST_F(PlotWindow, PaletteColoursByKind) {
  struct Case { PlotKind kind; int colour; unsigned long rgb; };
  const Case cases[] = {
      {PlotKind::patterson, 6, 0xFF0000},  {PlotKind::patterson, 0, 0x000000},
      {PlotKind::statistics, 7, 0xAAAAAA}, {PlotKind::powder, 11, 0xAAAA00},
      {PlotKind::powder, 4, 0xFF00FF},     {PlotKind::layers, 2, 0xFF0000},
      {PlotKind::layers, 4, 0x0000AA},     {PlotKind::layers, 8, 0xAAFF55},
      {PlotKind::layers, 5, 0x0055FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " colour " << c.colour);
    const Window window = open(c.kind);
    viewer->fill_white(window);
    wcolor(s, c.colour);
    wdraw(s, 10, 100, 300, 100);
    wflush(s, w, h);
    EXPECT_EQ(pixel_after_drawing(window, 150, 100, c.rgb), c.rgb);
    // wdraw also sets its end point.
    EXPECT_EQ(viewer->rgb(window, 300, 100), c.rgb);
    winfin(s);
  }
}

TEST_F(PlotWindow, LayerColour11IsLeftOverFromTheLastOtherKind) {
  Window window = open(PlotKind::layers);
  viewer->fill_white(window);
  wcolor(s, 11);
  wdraw(s, 10, 100, 300, 100);
  wflush(s, w, h);
  // A fresh run: black.
  EXPECT_EQ(pixel_after_drawing(window, 150, 100, 0x000000), 0x000000u);
  winfin(s);

  open(PlotKind::powder);
  winfin(s);
  window = open(PlotKind::layers);
  viewer->fill_white(window);
  wcolor(s, 11);
  wdraw(s, 10, 100, 300, 100);
  wflush(s, w, h);
  EXPECT_EQ(pixel_after_drawing(window, 150, 100, 0xAAAA00), 0xAAAA00u);
}

// Text is drawn as an image string: the whole character cell of each letter
// gets the background, so the cells show where the text went. Baselines by
// hand from the text-line rules, with a cell 9 wide and 15 high in a window
// of 640 x 480.
TEST_F(PlotWindow, TextLinesAndCentredText) {
  XFontStruct* font = XLoadQueryFont(viewer->display(), "9x15");
  ASSERT_NE(font, nullptr) << "the 9x15 font (xfonts-base) is missing";
  const int ascent = font->ascent, descent = font->descent;
  EXPECT_EQ(font->max_bounds.width, 9);
  EXPECT_EQ(ascent + descent, 15);
  XFreeFont(viewer->display(), font);

  struct Case { const char* what; int line; int x, y; const char* text; int left, baseline; };
  const Case cases[] = {
      {"line 1", 1, 0, 0, "abc", 3, 15},
      {"line 0, right-aligned on the top edge", 0, 0, 0, "abcd", 640 - 36 - 4, 0},
      {"line -2, right-aligned", -2, 0, 0, "ab", 640 - 18 - 4, 30},
      {"line 999, the bottom line", 999, 0, 0, "Cursor", 3, 480 - 7},
      {"line 998, above it", 998, 0, 0, "x", 3, 480 - 7 - 15},
      {"line -999, bottom right", -999, 0, 0, "abc", 640 - 27 - 4, 480 - 7},
      {"centred at (100, 50)", 0, 100, 50, "1234", 82, 57},
      {"centred, odd length", 0, 200, 300, "abc", 200 - 13, 307},
  };
  const Window window = open(PlotKind::patterson);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    viewer->fill_white(window);
    wcolor(s, 6);
    if (c.x == 0) {
      wtext(s, c.line, c.text);
    } else {
      wtexy(s, c.x, c.y, c.text);
    }
    wflush(s, w, h);
    const int n = static_cast<int>(std::string(c.text).size());
    const Box expected{c.left, std::max(0, c.baseline - ascent), c.left + 9 * n - 1, c.baseline + descent - 1};
    EXPECT_EQ(ink_after_drawing(window, expected), expected);
  }
}

TEST_F(PlotWindow, KeysGiveTheirCodes) {
  struct Case { KeySym key; int code; };
  const Case cases[] = {{XK_Return, kKeyEnter}, {XK_Down, kKeyDown}, {XK_Left, kKeyLeft}, {XK_Up, kKeyUp},
                        {XK_Right, kKeyRight},  {XK_Shift_L, 0},     {XK_a, 'a'},        {XK_Escape, 27}};
  const Window window = open(PlotKind::layers);
  for (const Case& c : cases) viewer->press(window, c.key);
  for (const Case& c : cases) {
    SCOPED_TRACE(XKeysymToString(c.key));
    EXPECT_EQ(wchar(s, w, h), c.code);
  }
}

TEST_F(PlotWindow, KeysWaitForWcharWhileWflushReportsTheWindow) {
  const Window window = open(PlotKind::layers);
  viewer->press(window, XK_Up);
  viewer->resize(window, 700, 500);
  EXPECT_EQ(poll_flush(), kPlotResized);
  EXPECT_EQ(w, 700);
  EXPECT_EQ(h, 500);
  EXPECT_EQ(wflush(s, w, h), 0);
  EXPECT_EQ(wchar(s, w, h), kKeyUp);
}

TEST_F(PlotWindow, ExposeAsksForARedraw) {
  for (bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "wchar" : "wflush");
    const Window window = open(PlotKind::powder);
    viewer->expose(window);
    EXPECT_EQ(waiting ? wchar(s, w, h) : poll_flush(), kPlotExposed);
    EXPECT_EQ(w, 640);
    winfin(s);
  }
}

TEST_F(PlotWindow, CloseRequestFromTheWindowManagerGivesMinus99) {
  for (bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "wchar" : "wflush");
    const Window window = open(PlotKind::patterson);
    viewer->request_close(window);
    EXPECT_EQ(waiting ? wchar(s, w, h) : poll_flush(), kPlotClosed);
    // It stays closed until the plot closes the window.
    EXPECT_EQ(wflush(s, w, h), kPlotClosed);
    EXPECT_EQ(wchar(s, w, h), kPlotClosed);
    winfin(s);
    EXPECT_TRUE(wait_until([&] { return viewer->find(kTitle) == 0; }));
    EXPECT_EQ(lost_reports, 0);
  }
}

// The display goes away while a plot is open: the run ends the normal way
// (ProgramEnd, status 0) instead of Xlib ending the process.
TEST_F(PlotWindow, LostDisplayEndsTheRunInOrder) {
  struct Case { const char* what; std::function<void()> act; };
  const Case cases[] = {
      {"drawing", [this] { for (int i = 0; i < 1000000; ++i) wdraw(s, 0, 0, i % 600, 400); }},
      {"wflush", [this] { wdraw(s, 0, 0, 10, 10); wflush(s, w, h); }},
      {"wchar", [this] { wchar(s, w, h); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A server of its own for each case.
    viewer.reset();
    display.reset();
    server = std::make_unique<tarvo_test::VirtualDisplay>();
    ASSERT_TRUE(server->started());
    display = std::make_unique<DisplayVariable>(server->name().c_str());
    viewer = std::make_unique<tarvo_test::Viewer>(server->name());
    lost_reports = 0;
    open(PlotKind::statistics);
    // The user's own connection would break too.
    viewer.reset();
    server->stop();
    EXPECT_THROW(c.act(), ProgramEnd);
    EXPECT_EQ(lost_reports, 1);
    // Nothing is left open.
    EXPECT_EQ(wflush(s, w, h), kPlotClosed);
    winfin(s);
  }
}

// A server without the "9x15" font: the text is drawn in "fixed", placed by
// that font's cell.
class PlotWindowBuiltinFonts : public PlotWindow {
 protected:
  std::vector<std::string> server_args() const override { return {"-fp", "built-ins"}; }
};

TEST_F(PlotWindowBuiltinFonts, TextFallsBackToFixed) {
  ASSERT_EQ(XLoadQueryFont(viewer->display(), "9x15"), nullptr);
  XFontStruct* font = XLoadQueryFont(viewer->display(), "fixed");
  ASSERT_NE(font, nullptr);
  const int width = font->max_bounds.width, ascent = font->ascent, descent = font->descent;
  XFreeFont(viewer->display(), font);

  const Window window = open(PlotKind::statistics);
  viewer->fill_white(window);
  wcolor(s, 6);
  wtexy(s, 100, 50, "1234");
  wflush(s, w, h);
  const int left = 100 - 4 * width / 2, baseline = 50 + (ascent + descent) / 2;
  const Box expected{left, baseline - ascent, left + 4 * width - 1, baseline + descent - 1};
  EXPECT_EQ(ink_after_drawing(window, expected), expected);
}

// None of the named fonts exists: the text is drawn in the server's default
// font, placed by that font's cell.
class PlotWindowUnknownFonts : public PlotWindow {
 protected:
  std::vector<std::string> fonts() const override { return {"no-such-font-a", "no-such-font-b"}; }
};

TEST_F(PlotWindowUnknownFonts, TextIsDrawnInTheDefaultFont) {
  Display* d = viewer->display();
  XFontStruct* font = XQueryFont(d, XGContextFromGC(DefaultGC(d, DefaultScreen(d))));
  ASSERT_NE(font, nullptr);
  const int width = font->max_bounds.width, ascent = font->ascent, descent = font->descent;
  XFreeFontInfo(nullptr, font, 1);

  const Window window = open(PlotKind::statistics);
  viewer->fill_white(window);
  wcolor(s, 6);
  wtexy(s, 100, 50, "1234");
  EXPECT_EQ(wflush(s, w, h), 0);
  const int left = 100 - 4 * width / 2, baseline = 50 + (ascent + descent) / 2;
  const Box expected{left, baseline - ascent, left + 4 * width - 1, baseline + descent - 1};
  EXPECT_EQ(ink_after_drawing(window, expected), expected);
}

TEST(PlotWindowNoDisplay, WinitGivesMinus1AndNothingWaits) {
  // A display number no server listens on.
  int unused = 990;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unused))) ++unused;
  const std::string unreachable = ":" + std::to_string(unused);
  for (const char* value : {static_cast<const char*>(nullptr), unreachable.c_str()}) {
    SCOPED_TRACE(value == nullptr ? "DISPLAY unset" : value);
    DisplayVariable display(value);
    ScriptedConsole con;
    Session s(con);
    X11Plot plot;
    s.plot = &plot;
    int w = 0, h = 0;
    EXPECT_EQ(winit(s, PlotKind::layers, w, h), kPlotNoDisplay);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    wclear(s, 0);
    wcolor(s, 3);
    wdraw(s, 1, 2, 3, 4);
    wtext(s, 1, "text");
    wtexy(s, 10, 10, "text");
    EXPECT_EQ(wflush(s, w, h), kPlotClosed);
    EXPECT_EQ(wchar(s, w, h), kPlotClosed);
    winfin(s);
  }
}

// A picture of every palette colour and text position, kept beside the test
// program as artefacts/plot.png (build/tests/artefacts/plot.png).
TEST_F(PlotWindow, ScreenshotOfATestDrawing) {
  for (const char* tool : {"xwd", "xwdtopnm", "pnmtopng"}) {
    ASSERT_TRUE(have_program(tool)) << tool << " is missing (x11-apps, netpbm)";
  }
  const Window window = open(PlotKind::patterson);
  wclear(s, 0);
  for (int c = 1; c < kPlotColours; ++c) {
    wcolor(s, c);
    for (int t = 0; t < 6; ++t) wdraw(s, 40, 60 + 30 * c + t, 600, 60 + 30 * c + t);
  }
  wcolor(s, 8);
  wtext(s, 1, "TARVO plot window test");
  wtext(s, -1, "right-aligned");
  wtext(s, 999, "bottom line 999");
  wtexy(s, 320, 240, "centred at (320,240)");
  wflush(s, w, h);
  ASSERT_EQ(pixel_after_drawing(window, 100, 60 + 30 * 6, 0xFF0000), 0xFF0000u);

  const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "artefacts";
  std::filesystem::create_directories(folder);
  const std::string png = (folder / "plot.png").string();
  const std::string command = "xwd -silent -display " + server->name() + " -id " + std::to_string(window) +
                              " | xwdtopnm 2>/dev/null | pnmtopng > '" + png + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // A PNG of the window with its 4-pixel border: the signature, then IHDR with
  // width and height.
  std::ifstream in(png, std::ios::binary);
  unsigned char head[24] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(signature, signature + 8, head));
  auto big_endian = [&](int at) { return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]; };
  EXPECT_EQ(big_endian(16), 640 + 8);
  EXPECT_EQ(big_endian(20), 480 + 8);
}

}  // namespace
