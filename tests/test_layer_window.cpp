// A reciprocal-space layer in a real X11 window on a virtual display, seen
// and steered from a second client as the user would: the spots and the
// origin's grid lines on the screen, Up to the next layer, a key to end.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/console.hpp"
#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/space_groups.hpp"
#include "maps/maps_menu.hpp"
#include "virtual_display.hpp"
#include "x11/x11_plot.hpp"

namespace {

using namespace tarvo;
using tarvo_test::have_program;
using tarvo_test::wait_until;

constexpr char kTitle[] = "TARVO Version 2019/1";

TEST(LayerWindow, SpotsOnScreenAndUpToTheNextLayer) {
  if (!have_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  alarm(120);  // a wait that never ends fails the test
  tarvo_test::VirtualDisplay server;
  ASSERT_TRUE(server.started());
  const tarvo_test::DisplayVariable display(server.name());
  tarvo_test::Viewer viewer(server.name());
  ASSERT_TRUE(viewer.connected());

  ScriptedConsole con("Z\nE\n");
  Session s(con);
  X11Plot plot;
  s.plot = &plot;
  s.store.allocate(1000);
  const Cell cell = {5, 6, 7, 90, 90, 90};
  s.laue.cell_original = cell;
  s.laue.cell_current = cell;
  s.laue.cell_transform = kIdentity3;
  s.disp.volume_current = volume(cell);
  s.laue.lattice_current = 'P';
  s.spag.space_group_entry = 1;
  expsym(s);
  DatasetAppender out(s);
  for (int h = -2; h <= 2; ++h)
    for (int k = -2; k <= 2; ++k)
      if (h != 0 || k != 0) out.add(h, k, 0, 1000.0f, 10.0f);
  out.commit("plane");

  std::atomic<bool> done = false;
  std::thread dialogue([&] {
    recisp(s);
    done = true;
  });
  Window window = 0;
  ASSERT_TRUE(wait_until([&] { return (window = viewer.find(kTitle)) != 0; }));
  // By hand for 640 x 480, normal area: s = 0.9 x 480 / (7 a*) = 308.57
  // pixels per A^-1, the origin at (320, 249.6). Spot 010 at u = 320 + s b* =
  // 371.4 is white (I > 10 sigma) with radius trunc(1000^(1/4) x 0.4 b* s /
  // 1000^(1/4)) = 20; the origin row (colour 2, red) runs through v = 249.
  EXPECT_TRUE(wait_until([&] { return viewer.rgb(window, 360, 249) == 0xFFFFFF; }));
  EXPECT_TRUE(wait_until([&] { return viewer.rgb(window, 371 + 19, 249) == 0xFFFFFFu; }));
  EXPECT_TRUE(wait_until([&] { return viewer.rgb(window, 371 + 24, 249) == 0xFF0000u; }));  // the row beyond the spot
  EXPECT_TRUE(wait_until([&] { return viewer.rgb(window, 320, 249 + 10) == 0xFF0000u; }));  // the origin column
  // Layer 1 holds no spot: the row shows where 010 was.
  viewer.press(window, XK_Up);
  EXPECT_TRUE(wait_until([&] { return viewer.rgb(window, 360, 249) == 0xFF0000; }));
  viewer.press(window, XK_q);
  EXPECT_TRUE(wait_until([&] { return done.load(); }));
  dialogue.join();
  EXPECT_TRUE(wait_until([&] { return viewer.find(kTitle) == 0; }));
  alarm(0);
}

}  // namespace
