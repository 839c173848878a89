// The self-rotation plot in a real X11 window on a virtual display: the
// projection circle where the window's size puts it, drawn again after the
// user resizes the window, and a key that ends the plot.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "maps/maps_menu.hpp"
#include "self_rotation_support.hpp"
#include "virtual_display.hpp"
#include "x11/x11_plot.hpp"

namespace {

using namespace tarvo;
using namespace tarvo_test;

constexpr char kTitle[] = "TARVO Version 2019/1";
// Colour 11 of the Patterson palette (olive) and 3 (yellow), as a 24-bit
// screen shows them.
constexpr unsigned long kOlive = 0xAAAA00, kYellow = 0xFFFF00;

TEST(SelfRotationWindow, CircleRedrawnAfterResizeAndKeyEndsThePlot) {
  if (!have_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  alarm(120);
  VirtualDisplay server;
  ASSERT_TRUE(server.started());
  setenv("DISPLAY", server.name().c_str(), 1);

  const Cell cell = {24, 28, 32, 90, 90, 90};
  SelfRotationSession t(cell, "P2(1)2(1)2(1)",
                        point_atom_data(cell, symmetric_atoms(closure({kScrewZ, kScrewX}), 6, 17), 10, 3.5),
                        "F\n\nN\nE\n");
  t.s.patt.srf_grid_step = 10;
  X11Plot plot;
  t.s.plot = &plot;

  // The user: looks at the window, makes it larger, looks again, presses Enter.
  std::atomic<unsigned long> first_outer{0}, first_circle{0}, second_outer{0}, second_circle{0};
  std::atomic<bool> found{false};
  std::thread user([&] {
    Viewer viewer(server.name());
    if (!viewer.connected()) return;
    Window window = 0;
    if (!wait_until([&] { return (window = viewer.find(kTitle)) != 0; })) return;
    found = true;
    // 640 x 480: radius min(256, 180) about (320, 240). The outer circle of
    // colour 11 has radius 180.5 (pixels at 501), the omega = 90 circle of
    // colour 3 radius 180.
    // The outer circle is drawn before the inner one: wait for both.
    wait_until([&] { return viewer.rgb(window, 501, 240) == kOlive && viewer.rgb(window, 500, 240) == kYellow; });
    first_outer = viewer.rgb(window, 501, 240);
    first_circle = viewer.rgb(window, 500, 240);
    viewer.resize(window, 800, 600);
    // 800 x 600: radius min(320, 240) about (400, 300).
    wait_until([&] { return viewer.rgb(window, 641, 300) == kOlive && viewer.rgb(window, 640, 300) == kYellow; });
    second_outer = viewer.rgb(window, 641, 300);
    second_circle = viewer.rgb(window, 640, 300);
    viewer.press(window, XK_Return);
  });
  selfrf(t.s);
  user.join();
  alarm(0);
  EXPECT_TRUE(found);
  EXPECT_EQ(first_outer.load(), kOlive);
  EXPECT_EQ(first_circle.load(), kYellow);
  EXPECT_EQ(second_outer.load(), kOlive);
  EXPECT_EQ(second_circle.load(), kYellow);
  const std::string out = t.out();
  EXPECT_NE(out.find(" Write Postscript file (Y or N)? [N]: "), std::string::npos);
  EXPECT_EQ(out.find("Graphics initialization error"), std::string::npos);
  EXPECT_GE(occurrences(t.listing(), " Kappa=180 section of self-rotation function. Space group P2(1)2(1)2(1)\n"), 2);
}

}  // namespace
