// The plot windows of the window front end on the in-memory kit: palette,
// titles, text lines, lines, keys, and the console kept alive meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>
#include <string>

#include "console/plot.hpp"
#include "core/session.hpp"
#include "scaling/statistics_plot_menu.hpp"
#include "winfront/fake_kit.hpp"
#include "winfront/kit_plot.hpp"
#include "winfront/wcinit.hpp"
#include "winfront/window_console.hpp"

namespace tarvo {
namespace {

struct Fixture {
  explicit Fixture(PixelSize screen = {1024, 768}) : kit(screen) {
    s.plot = &plot;
    wcinit(s, con, [] { return std::tm{}; });
  }
  // Opens a plot; its window number.
  int open(PlotKind kind) {
    EXPECT_EQ(winit(s, kind, w, h), 0);
    return plot.window();
  }
  FakeKit kit;
  WindowConsole con{kit};
  Session s{con};
  KitPlot plot{con};
  int w = 0, h = 0;
};

using Rgb = FakeKit::Rgb;

TEST(KitPlot, PaletteAtSixteenNAndTitleByKind) {
  // The palette as the plots know it (0 black ... 10 white), and colour 11,
  // olive, as on X11.
  const std::array<Rgb, 12> layers = {{{0, 0, 0}, {170, 0, 0}, {255, 0, 0}, {0, 255, 255}, {0, 0, 170},
                                       {0, 85, 255}, {0, 170, 255}, {85, 255, 170}, {170, 255, 85},
                                       {255, 255, 0}, {255, 255, 255}, {170, 170, 0}}};
  const std::array<Rgb, 12> others = {{{0, 0, 0}, {170, 0, 0}, {0, 255, 255}, {255, 255, 0}, {255, 0, 255},
                                       {0, 255, 0}, {255, 0, 0}, {170, 170, 170}, {255, 255, 255},
                                       {255, 255, 0}, {255, 255, 255}, {170, 170, 0}}};
  struct Case { PlotKind kind; const char* title; const std::array<Rgb, 12>* palette; };
  const Case cases[] = {
      {PlotKind::layers, "TARVO reciprocal space", &layers},
      {PlotKind::patterson, "TARVO Patterson section", &others},
      {PlotKind::powder, "TARVO Powder simulation", &others},
      {PlotKind::statistics, "TARVO Data statistics", &others},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Fixture f;
    const int window = f.open(c.kind);
    EXPECT_EQ(f.kit.window(window).style.title, c.title);
    EXPECT_EQ(f.kit.window(window).style.flags, 7);
    for (int n = 0; n < 12; ++n) {
      SCOPED_TRACE(n);
      EXPECT_TRUE(f.kit.defined(16 * n));
      EXPECT_EQ(f.kit.palette(16 * n), (*c.palette)[static_cast<std::size_t>(n)]);
    }
    // wcolor(n) draws with entry 16 n; n above 15 is refused.
    wcolor(f.s, 6);
    wdraw(f.s, 0, 0, 10, 10);
    wcolor(f.s, 16);
    wdraw(f.s, 0, 0, 10, 10);
    ASSERT_EQ(f.kit.window(window).lines.size(), 2u);
    EXPECT_EQ(f.kit.window(window).lines[0].colour, 96);
    EXPECT_EQ(f.kit.window(window).lines[1].colour, 96);
  }
  // Any other kind gets the first title.
  EXPECT_EQ(plot_title(static_cast<PlotKind>(7)), "TARVO reciprocal space");
}

TEST(KitPlot, OpensAtTheLastSizeWithinTheScreen) {
  Fixture f({500, 400});
  int window = f.open(PlotKind::statistics);
  // 600 x 450 at first, cut to the screen.
  EXPECT_EQ(f.kit.window(window).style.width, 500);
  EXPECT_EQ(f.kit.window(window).style.height, 400);
  EXPECT_EQ(f.w, 500);
  EXPECT_EQ(f.h, 400);
  f.kit.resize(window, {300, 200});
  EXPECT_EQ(wflush(f.s, f.w, f.h), kPlotResized);
  winfin(f.s);
  EXPECT_FALSE(f.kit.window(window).open);
  window = f.open(PlotKind::powder);
  EXPECT_EQ(f.kit.window(window).style.width, 300);
  EXPECT_EQ(f.kit.window(window).style.height, 200);
}

TEST(KitPlot, TextLinesAndCentredText) {
  // 600 x 450: characters nint(80000 / 600) = 133 by nint(160000 / 450) = 356
  // window units.
  struct Case { int line; std::string text; int x, y; };
  const Case cases[] = {
      {1, "abc", 50, 356},              // x = 30000 / 600
      {3, "abc", 50, 1068},
      {-1, "abc", 9535, 356},           // 10000 - 133 x 3.5 = 9534.5
      {0, "abcdef", 9136, 0},           // 10000 - 133 x 6.5 = 9135.5
      {998, "x", 50, 9466},             // 10000 - 356 x 1.5
      {999, "x", 50, 9822},             // 10000 - 356 x 0.5
      {-999, "abc", 9535, 9822},
      {899, "x", 50, 320044},           // 899 x 356: counts from the top
      {900, "x", 50, 10000 - 356 * 99 - 178},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Fixture f;
    const int window = f.open(PlotKind::patterson);
    wtext(f.s, c.line, c.text);
    const auto& texts = f.kit.window(window).texts;
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, c.text);
    EXPECT_EQ(texts[0].x, c.x);
    EXPECT_EQ(texts[0].y, c.y);
    EXPECT_EQ(texts[0].style.background, -1);
  }
  Fixture f;
  const int window = f.open(PlotKind::patterson);
  // Centred on (300, 225): x = 5000 - 133 x 2, y = 5000 + 178.
  wtexy(f.s, 300, 225, std::string("abcd\0ignored", 12));
  ASSERT_EQ(f.kit.window(window).texts.size(), 1u);
  EXPECT_EQ(f.kit.window(window).texts[0].text, "abcd");
  EXPECT_EQ(f.kit.window(window).texts[0].x, 4734);
  EXPECT_EQ(f.kit.window(window).texts[0].y, 5178);
}

TEST(KitPlot, LinesInGraphicsUnits) {
  struct Case { int x1, y1, x2, y2; double gx1, gy1, gx2, gy2; };
  const Case cases[] = {
      {0, 0, 600, 450, 0, 1, 1, 0},
      {150, 225, 300, 0, 0.25, 0.5, 0.5, 1},
      {60, 45, 60, 405, 0.1, 0.9, 0.1, 0.1},
  };
  for (const Case& c : cases) {
    Fixture f;
    const int window = f.open(PlotKind::statistics);
    wdraw(f.s, c.x1, c.y1, c.x2, c.y2);
    const auto& lines = f.kit.window(window).lines;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_DOUBLE_EQ(lines[0].x1, c.gx1);
    EXPECT_DOUBLE_EQ(lines[0].y1, c.gy1);
    EXPECT_DOUBLE_EQ(lines[0].x2, c.gx2);
    EXPECT_DOUBLE_EQ(lines[0].y2, c.gy2);
  }
}

TEST(KitPlot, KeysAreTranslated) {
  struct Case { int kit_key; int key; };
  const Case cases[] = {
      {kit_key::escape, kKeyEnter}, {kit_key::enter, kKeyEnter}, {kit_key::up, kKeyUp},
      {kit_key::down, kKeyDown},    {kit_key::right, kKeyRight}, {kit_key::left, kKeyLeft},
      {'a', 'a'},                   {kit_key::ctrl_c, 3},        {kit_key::page_up, kit_key::page_up},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kit_key);
    Fixture f;
    const int window = f.open(PlotKind::layers);
    f.kit.key(window, c.kit_key);
    EXPECT_EQ(wchar(f.s, f.w, f.h), c.key);
  }
}

TEST(KitPlot, ResizeExposeAndCloseReports) {
  struct Case {
    const char* what;
    KitMessageType type;
    int flush, key;
  };
  const Case cases[] = {
      {"resize", KitMessageType::resized, kPlotResized, kPlotResized},
      {"expose", KitMessageType::exposed, kPlotResized, kPlotResized},
      {"close", KitMessageType::close_request, kPlotClosed, kPlotClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool by_flush : {true, false}) {
      Fixture f;
      const int window = f.open(PlotKind::patterson);
      if (c.type == KitMessageType::resized) f.kit.resize(window, {700, 500});
      if (c.type == KitMessageType::exposed) f.kit.expose(window);
      if (c.type == KitMessageType::close_request) f.kit.close_request(window);
      const int got = by_flush ? wflush(f.s, f.w, f.h) : wchar(f.s, f.w, f.h);
      EXPECT_EQ(got, by_flush ? c.flush : c.key);
      if (c.type == KitMessageType::resized) {
        EXPECT_EQ(f.w, 700);
        EXPECT_EQ(f.h, 500);
      }
      // A closed window stays closed for the plot's further calls.
      if (c.type == KitMessageType::close_request) {
        EXPECT_EQ(wchar(f.s, f.w, f.h), kPlotClosed);
      }
    }
  }
}

TEST(KitPlot, FlushTakesCtrlCAsCloseAndDropsOtherKeys) {
  Fixture f;
  const int window = f.open(PlotKind::patterson);
  f.kit.key(window, 'x');
  EXPECT_EQ(wflush(f.s, f.w, f.h), 0);
  EXPECT_EQ(f.kit.queued(), 0u);
  f.kit.key(window, kit_key::ctrl_c);
  EXPECT_EQ(wflush(f.s, f.w, f.h), kPlotClosed);
}

TEST(KitPlot, KeyWaitWaitsBrieflyWhenNothingHappened) {
  Fixture f;
  f.open(PlotKind::statistics);
  const int waits = f.kit.timed_waits();
  EXPECT_EQ(wchar(f.s, f.w, f.h), 0);
  EXPECT_EQ(f.kit.timed_waits(), waits + 1);
  // wflush never waits.
  EXPECT_EQ(wflush(f.s, f.w, f.h), 0);
  EXPECT_EQ(f.kit.timed_waits(), waits + 1);
}

TEST(KitPlot, ConsoleIsRepaintedWhileAPlotWaits) {
  Fixture f;
  const int window = f.open(PlotKind::statistics);
  const int clears = f.kit.window(kConsoleWindow).clears;
  f.kit.expose(kConsoleWindow);
  f.kit.key(window, 'k');
  EXPECT_EQ(wchar(f.s, f.w, f.h), 'k');
  EXPECT_EQ(f.kit.window(kConsoleWindow).clears, clears + 1);
  // The console's text is back on its page, and drawing goes on in the plot.
  EXPECT_EQ(f.kit.rows(kConsoleWindow).at(2),
            " +  TARVO - Reciprocal space exploration  - Version 2019/1 for Windows  +");
  EXPECT_EQ(f.kit.selected(), window);
}

TEST(KitPlot, ConsoleTextWrittenDuringAPlotGoesToTheConsole) {
  Fixture f;
  const int window = f.open(PlotKind::statistics);
  wtext(f.s, 1, "label");
  f.con.write("\r\n Enter <CR> to continue");
  wdraw(f.s, 0, 0, 10, 10);
  wtext(f.s, 2, "second");
  const auto& plot_texts = f.kit.window(window).texts;
  ASSERT_EQ(plot_texts.size(), 2u);
  EXPECT_EQ(plot_texts[1].text, "second");
  EXPECT_EQ(f.kit.window(window).lines.size(), 1u);
  EXPECT_EQ(f.kit.rows(kConsoleWindow).back(), " Enter <CR> to continue");
}

TEST(KitPlot, ConsoleClosedDuringAPlotEndsTheRun) {
  Fixture f;
  f.open(PlotKind::statistics);
  f.kit.close_request(kConsoleWindow);
  EXPECT_THROW(wchar(f.s, f.w, f.h), ProgramEnd);
  EXPECT_TRUE(f.kit.all_closed());
}

// Keys typed in the console while a plot is drawn or waits are kept for the
// console's next question; Ctrl-B there ends the run at once.
TEST(KitPlot, KeysTypedInTheConsoleDuringAPlotAreKeptForItsNextQuestion) {
  Fixture f;
  const int window = f.open(PlotKind::statistics);
  f.kit.type(kConsoleWindow, "ab");
  EXPECT_EQ(wflush(f.s, f.w, f.h), 0);
  f.kit.key(kConsoleWindow, kit_key::enter);
  f.kit.key(window, 'k');
  EXPECT_EQ(wchar(f.s, f.w, f.h), 'k');
  winfin(f.s);
  std::string answer;
  ASSERT_TRUE(f.con.read_line(answer));
  EXPECT_EQ(answer, "ab");

  Fixture g;
  g.open(PlotKind::statistics);
  g.kit.key(kConsoleWindow, kit_key::ctrl_b);
  EXPECT_THROW(wflush(g.s, g.w, g.h), ProgramEnd);
  EXPECT_TRUE(g.kit.all_closed());
}

TEST(KitPlot, CloseDuringClearIsReportedByTheNextFlush) {
  Fixture f;
  const int window = f.open(PlotKind::statistics);
  f.kit.close_request(window);
  wclear(f.s, 0);
  EXPECT_EQ(f.kit.window(window).clear_colour, 0);
  EXPECT_EQ(wflush(f.s, f.w, f.h), kPlotClosed);
}

TEST(KitPlot, CloseRequestBeforeTheFirstDrawingIsIgnoredByWinit) {
  // winit takes what is pending without reporting it.
  Fixture f;
  f.kit.close_request(1);  // the number the next plot window gets
  const int window = f.open(PlotKind::statistics);
  ASSERT_EQ(window, 1);
  EXPECT_EQ(wflush(f.s, f.w, f.h), 0);
}

TEST(KitPlot, MinimisedWindowKeepsTheLastSize) {
  Fixture f;
  const int window = f.open(PlotKind::patterson);
  f.kit.resize(window, {0, 0});
  EXPECT_EQ(wflush(f.s, f.w, f.h), kPlotResized);
  EXPECT_EQ(f.w, 600);
  EXPECT_EQ(f.h, 450);
  // Drawing divides by the kept size.
  wdraw(f.s, 300, 225, 600, 450);
  wtext(f.s, 999, "x");
  EXPECT_DOUBLE_EQ(f.kit.window(window).lines.back().x1, 0.5);
  EXPECT_EQ(f.kit.window(window).texts.back().y, 9822);
}

// A whole plot as the dataset menu's statistics table calls it: questions in
// the console, the drawing in the plot window, a key there, the window closed.
TEST(KitPlot, StatisticsPlotThroughTheWindowFrontEnd) {
  Fixture f;
  f.s.store.allocate(100);
  f.s.disp.file_stem = "run";
  // Highest resolution 1, maximum 0.3; Enter in the plot window (number 1);
  // no PostScript copy.
  f.kit.script_answers(kConsoleWindow, {"1", "0.3"});
  f.kit.script_key(1, kit_key::escape);  // Esc is Enter to a plot
  f.kit.script_answers(kConsoleWindow, {""});
  plstat(f.s, 2, std::vector<float>{2.0f, 1.0f}, std::vector<float>{0.1f, 0.2f}, 1.0f, "data");
  EXPECT_EQ(f.kit.scripted(), 0u);
  ASSERT_TRUE(f.kit.has_window(1));
  const FakeKit::Window& plot_window = f.kit.window(1);
  EXPECT_EQ(plot_window.style.title, "TARVO Data statistics");
  EXPECT_FALSE(plot_window.open);
  // The frame's left edge from (50, 30) to (50, 420) of the 600 x 450 window,
  // in graphics units, in colour 6 (palette entry 96).
  const auto& lines = plot_window.lines;
  const auto frame = std::find_if(lines.begin(), lines.end(), [](const FakeKit::Line& l) {
    return std::abs(l.x1 - 50.0 / 600) < 1e-12 && std::abs(l.y1 - (1 - 30.0 / 450)) < 1e-12 &&
           std::abs(l.x2 - 50.0 / 600) < 1e-12 && std::abs(l.y2 - (1 - 420.0 / 450)) < 1e-12;
  });
  ASSERT_NE(frame, lines.end());
  EXPECT_EQ(frame->colour, 96);
  // The curve, in colour 2 (entry 32), is the last thing drawn.
  EXPECT_EQ(lines.back().colour, 32);
  const auto rows = f.kit.rows(kConsoleWindow);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), " Write Postscript file (Y or N) [N]:");
}

TEST(KitPlot, NothingIsDrawnWithoutAWindow) {
  Fixture f;
  int w = 0, h = 0;
  wdraw(f.s, 0, 0, 1, 1);
  wtext(f.s, 1, "x");
  EXPECT_EQ(wflush(f.s, w, h), kPlotClosed);
  EXPECT_EQ(wchar(f.s, w, h), kPlotClosed);
  EXPECT_TRUE(f.kit.window(kConsoleWindow).lines.empty());
}

}  // namespace
}  // namespace tarvo
