#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "console/plot.hpp"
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
  int w = 1, h = 2;
  EXPECT_EQ(wflush(s, w, h), kPlotClosed);
  EXPECT_EQ(wchar(s, w, h), kPlotClosed);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 2);
  winfin(s);
  EXPECT_EQ(con.output(), "");
}

}  // namespace
