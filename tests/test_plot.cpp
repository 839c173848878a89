/*
 * Checks the drawing calls winit, wclear, wcolor, wdraw, wtext, wtexy, wflush, wchar and winfin,
 * first on a session with no plot attached and then through a RecordingPlot that logs each call
 * and replays scripted events. The calls go through the Session, which reaches the recorder by its
 * plot pointer. A window must be opened by winit before drawing and closed by winfin afterwards.
 * wchar and wflush take the events queued with add_key, add_resize, add_expose and add_close, in
 * the order they were added. Any break in that order, and any call past the limit, throws
 * PlotScriptError.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "console/plot.hpp"
#include "console/recording_plot.hpp"
#include "core/session.hpp"

namespace {

using namespace tarvo;

// A session without a display: a plot gets kind -1 with the first window's
// size and its key and flush loops end at once.
TEST(NoDisplay, OpensNothingAndEndsTheWaits) {
  ScriptedConsole con;
  Session s(con);
  for (PlotKind kind : {PlotKind::layers, PlotKind::patterson, PlotKind::powder, PlotKind::statistics}) {
    int w = 0, h = 0;
    EXPECT_EQ(winit(s, kind, w, h), kPlotNoDisplay);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
  }
  wclear(s, 0);
  wcolor(s, 6);
  wdraw(s, 10, 20, 30, 40);
  wtext(s, 1, "title");
  wtexy(s, 100, 50, "1.5");
  // The sizes start at 1 and 2 so that any write by the flush or the wait would show in the checks
  // below.
  int w = 1, h = 2;
  EXPECT_EQ(wflush(s, w, h), kPlotClosed);
  EXPECT_EQ(wchar(s, w, h), kPlotClosed);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 2);
  winfin(s);
  // Nothing printed to the console: the missing display is reported only by the return codes.
  EXPECT_EQ(con.output(), "");
}

}  // namespace

namespace {

using namespace tarvo;

// A session that draws into a recorder.
struct RecordedSession {
  // The plot member is assigned after construction so that every call made through s is logged by
  // the recorder.
  explicit RecordedSession(std::size_t call_limit = 200000) : s(con), plot(call_limit) { s.plot = &plot; }
  // con must stay declared before s, because s is built from it and members are built in
  // declaration order.
  ScriptedConsole con;
  Session s;
  RecordingPlot plot;
  int w = 0, h = 0;
};

TEST(RecordingPlot, LogShowsEachCallWithItsArguments) {
  RecordedSession r;
  ASSERT_EQ(winit(r.s, PlotKind::statistics, r.w, r.h), 0);
  wclear(r.s, 0);
  wcolor(r.s, 6);
  wdraw(r.s, 50, 30, 50, 450);
  wtext(r.s, 1, "Rmerge");
  // A fixed field: the blanks before the NUL are drawn, nothing after it.
  wtext(r.s, 999, std::string("ab  \0xyz", 8));
  wtexy(r.s, 25, 100, "0.1");
  EXPECT_EQ(wflush(r.s, r.w, r.h), 0);
  r.plot.add_key(kKeyEnter);
  EXPECT_EQ(wchar(r.s, r.w, r.h), kKeyEnter);
  winfin(r.s);
  EXPECT_EQ(r.plot.log_text(),
            "open 4 640 480\n"
            "clear 0\n"
            "colour 6\n"
            "line 50 30 50 450\n"
            "text 1 'Rmerge'\n"
            "text 999 'ab  '\n"
            "text_at 25 100 '0.1'\n"
            "flush 0\n"
            "key 13\n"
            "close\n");
  EXPECT_FALSE(r.plot.is_open());
}

TEST(RecordingPlot, ScriptedEventsComeBackInOrder) {
  struct Case { char event; int code; int width, height; int expected; };
  // k key, r resize, e expose, c close. Sizes are those reported after the event.
  const Case cases[] = {
      {'k', 13, 640, 480, kKeyEnter},   {'k', 336, 640, 480, kKeyDown},  {'k', 'a', 640, 480, 'a'},
      {'k', 0, 640, 480, 0},            {'e', 0, 640, 480, kPlotExposed}, {'r', 0, 800, 600, kPlotResized},
      {'k', 328, 800, 600, kKeyUp},     {'k', 331, 800, 600, kKeyLeft},   {'k', 333, 800, 600, kKeyRight},
      {'c', 0, 800, 600, kPlotClosed},
  };
  RecordedSession r;
  ASSERT_EQ(winit(r.s, PlotKind::layers, r.w, r.h), 0);
  // Every event is queued before any is read, so the loop below also checks that they come back
  // first in, first out.
  for (const Case& c : cases) {
    switch (c.event) {
      case 'k': r.plot.add_key(c.code); break;
      case 'r': r.plot.add_resize(c.width, c.height); break;
      case 'e': r.plot.add_expose(); break;
      case 'c': r.plot.add_close(); break;
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.event << ' ' << c.code);
    EXPECT_EQ(wchar(r.s, r.w, r.h), c.expected);
    // A resize changes the size reported, and every later event reports that size until the next
    // resize.
    EXPECT_EQ(r.w, c.width);
    EXPECT_EQ(r.h, c.height);
  }
  EXPECT_EQ(r.plot.events_left(), 0u);
}

TEST(RecordingPlot, FlushTakesWindowEventsAndLeavesKeysForTheWait) {
  RecordedSession r;
  ASSERT_EQ(winit(r.s, PlotKind::patterson, r.w, r.h), 0);
  r.plot.add_expose();
  r.plot.add_resize(700, 500);
  r.plot.add_key(kKeyEnter);
  r.plot.add_expose();
  // Of several window events the last decides.
  EXPECT_EQ(wflush(r.s, r.w, r.h), kPlotResized);
  EXPECT_EQ(PlotSize(r.w, r.h), PlotSize(700, 500));
  // The key left at the front of the queue stops this flush at once, so it returns 0 and the key
  // is left for wchar.
  EXPECT_EQ(wflush(r.s, r.w, r.h), 0);
  EXPECT_EQ(wchar(r.s, r.w, r.h), kKeyEnter);
  // Only the expose queued after the key is left, so it alone decides this flush.
  EXPECT_EQ(wflush(r.s, r.w, r.h), kPlotExposed);
  EXPECT_EQ(wflush(r.s, r.w, r.h), 0);

  // A close ends the flush; what follows waits for the next call.
  r.plot.add_resize(800, 600);
  r.plot.add_close();
  r.plot.add_expose();
  EXPECT_EQ(wflush(r.s, r.w, r.h), kPlotClosed);
  // The resize ahead of the close is still applied, while the expose after it stays queued.
  EXPECT_EQ(PlotSize(r.w, r.h), PlotSize(800, 600));
  EXPECT_EQ(r.plot.events_left(), 1u);
}

// The first window is 640 x 480; after a resize the next window opens at the
// new size.
TEST(RecordingPlot, ResizeChangesTheSizeReportedAndIsKept) {
  RecordedSession r;
  ASSERT_EQ(winit(r.s, PlotKind::powder, r.w, r.h), 0);
  EXPECT_EQ(PlotSize(r.w, r.h), kPlotStartSize);
  r.plot.add_resize(800, 600);
  EXPECT_EQ(wflush(r.s, r.w, r.h), kPlotResized);
  EXPECT_EQ(PlotSize(r.w, r.h), PlotSize(800, 600));
  winfin(r.s);
  int w = 0, h = 0;
  // The second window opens at the size of the last resize, not at 640 x 480.
  ASSERT_EQ(winit(r.s, PlotKind::statistics, w, h), 0);
  EXPECT_EQ(PlotSize(w, h), PlotSize(800, 600));
  // In this log the open line shows 4 for statistics, as in the first recording test.
  EXPECT_EQ(r.plot.log().back(), "open 4 800 600");
}

TEST(RecordingPlot, CallLimitStopsAPlotThatNeverEnds) {
  RecordedSession r(50);
  ASSERT_EQ(winit(r.s, PlotKind::statistics, r.w, r.h), 0);
  int drawn = 0;
  EXPECT_THROW(
      for (int i = 0; i < 1000; ++i) {
        // With a limit of 50, the open is call 1 and draws 2 to 50 pass. The 51st call throws,
        // after 49 draws.
        wdraw(r.s, 0, 0, i, i);
        ++drawn;
      },
      PlotScriptError);
  // The open was the first of the 50 calls allowed.
  EXPECT_EQ(drawn, 49);
}

TEST(RecordingPlot, FaultsOfAPlotThrow) {
  struct Case { const char* fault; void (*run)(RecordedSession&); };
  const Case cases[] = {
      {"draws before the window is open", [](RecordedSession& r) { wdraw(r.s, 1, 2, 3, 4); }},
      {"closes a window never opened", [](RecordedSession& r) { winfin(r.s); }},
      {"colour beyond the palette",
       [](RecordedSession& r) {
         winit(r.s, PlotKind::layers, r.w, r.h);
         wcolor(r.s, 12);
       }},
      {"negative colour",
       [](RecordedSession& r) {
         winit(r.s, PlotKind::layers, r.w, r.h);
         wcolor(r.s, -1);
       }},
      {"opens a second window",
       [](RecordedSession& r) {
         winit(r.s, PlotKind::layers, r.w, r.h);
         winit(r.s, PlotKind::powder, r.w, r.h);
       }},
      {"waits with nothing left in the script",
       [](RecordedSession& r) {
         winit(r.s, PlotKind::layers, r.w, r.h);
         wchar(r.s, r.w, r.h);
       }},
      {"draws after the window was closed",
       [](RecordedSession& r) {
         winit(r.s, PlotKind::layers, r.w, r.h);
         winfin(r.s);
         wtext(r.s, 1, "x");
       }},
      {"draws although no display could be opened",
       [](RecordedSession& r) {
         r.plot.set_no_display();
         winit(r.s, PlotKind::layers, r.w, r.h);
         wclear(r.s, 0);
       }},
  };
  // Each case gets a new session, so no window, event or fault carries over from one case to the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    RecordedSession r;
    EXPECT_THROW(c.run(r), PlotScriptError);
  }
}

TEST(RecordingPlot, WithoutDisplayTheOpenFailsWithTheWindowSize) {
  RecordedSession r;
  r.plot.set_no_display();
  // Even when the open fails, the window size is still reported, so callers that go on without a
  // display keep using 640 x 480.
  EXPECT_EQ(winit(r.s, PlotKind::powder, r.w, r.h), kPlotNoDisplay);
  EXPECT_EQ(PlotSize(r.w, r.h), kPlotStartSize);
  EXPECT_EQ(r.plot.log_text(), "open 3 no display\n");
}

}  // namespace
