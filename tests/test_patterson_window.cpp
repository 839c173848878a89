// A Patterson section drawn in the real X11 window on a virtual display,
// looked at from a second client: the frame where the cell puts it, redrawn
// after the user resizes the window, closed by a key.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "maps/maps_menu.hpp"
#include "patterson_fixture.hpp"
#include "virtual_display.hpp"
#include "x11/x11_plot.hpp"

namespace {

using namespace tarvo;
using tarvo_test::Hkl;

constexpr unsigned long kWhite = 0xFFFFFF, kBlack = 0x000000;

TEST(PattersonWindow, FrameRedrawnAfterResizeAndClosedByAKey) {
  if (!tarvo_test::have_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  alarm(120);  // a wait that never ends fails the test
  tarvo_test::VirtualDisplay server;
  ASSERT_TRUE(server.started());
  const tarvo_test::DisplayVariable display(server.name());
  tarvo_test::Viewer viewer(server.name());
  ASSERT_TRUE(viewer.connected());

  const Cell cell = {7, 8, 9, 90, 90, 90};
  tarvo_test::PattersonSession p(cell, "P1", 400000, "Z\n\n\n\nE\n");
  const std::vector<tarvo_test::PointAtom> atoms = {{0.1, 0.2, 0.3, 10}, {0.4, 0.15, 0.7, 6}};
  p.add_dataset(tarvo_test::sphere(cell, 1.6, 6), [&](const Hkl& h) { return tarvo_test::point_intensity(atoms, h); });
  X11Plot plot;
  p.s.plot = &plot;

  std::atomic<bool> done = false;
  std::thread dialogue([&] {
    harker(p.s);
    done = true;
  });
  Window window = 0;
  tarvo_test::wait_until([&] { return (window = viewer.find("TARVO Version 2019/1")) != 0; });
  ASSERT_NE(window, 0u);
  // 640 x 480: a (7 A) down, b (8 A) across, R = min(0.95 640 / 8,
  // 0.85 480 / 7); the frame's top edge at 0.52 480 - 3.5 R = 45.6 from
  // x = (640 - 8R)/2 = 86.9 to 553.1.
  EXPECT_TRUE(tarvo_test::wait_until([&] { return viewer.rgb(window, 300, 45) == kWhite; }));
  EXPECT_TRUE(tarvo_test::wait_until([&] { return viewer.rgb(window, 86, 200) == kWhite; }));   // left edge
  EXPECT_TRUE(tarvo_test::wait_until([&] { return viewer.rgb(window, 553, 200) == kWhite; }));  // right edge

  // 800 x 600: R = min(95, 72.86); top edge at 312 - 3.5 R = 57, left edge
  // at (800 - 8R)/2 = 108.6.
  viewer.resize(window, 800, 600);
  EXPECT_TRUE(tarvo_test::wait_until([&] { return viewer.rgb(window, 400, 57) == kWhite; }));
  EXPECT_TRUE(tarvo_test::wait_until([&] { return viewer.rgb(window, 300, 45) == kBlack; }));
  EXPECT_TRUE(tarvo_test::wait_until([&] { return viewer.rgb(window, 108, 300) == kWhite; }));
  EXPECT_FALSE(done);

  viewer.press(window, XK_space);
  EXPECT_TRUE(tarvo_test::wait_until([&] { return done.load(); }));
  if (!done) viewer.press(window, XK_Return);
  dialogue.join();
  EXPECT_EQ(viewer.find("TARVO Version 2019/1"), 0u);
  alarm(0);
}

}  // namespace
