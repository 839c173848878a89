// The self-rotation menu and plot: settings and their checks, the texts of
// the picture, the contours, the window's redrawing and the PostScript copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "console/recording_plot.hpp"
#include "maps/maps_menu.hpp"
#include "maps/self_rotation.hpp"
#include "maps/self_rotation_plot.hpp"
#include "driver/road.hpp"
#include "self_rotation_support.hpp"

namespace {

using namespace tarvo;
using namespace tarvo_test;

TEST(SelfRotationPlot, ContourLevelsEnd) {
  struct Case { double first, step, low, high; std::size_t count; double first_level, last_level; };
  const Case cases[] = {
      {300, 100, -50, 999, 7, 300, 900},
      {300, 100, 350, 620, 3, 400, 600},   // levels at or below the lowest value cross nothing
      {999.95, 100, 0, 999, 0, 0, 0},       // the first level is not below 999.9
      {2000, 100, 0, 999, 0, 0, 0},         // above the maximum: no contour
      {-1e9, 0.1, 0, 50, 499, 0.1, 49.9},   // far below, small gap: still ends
      {-1e7, 0.1, -1e7, 999, static_cast<std::size_t>(kMaxSelfRotationLevels), -1e7 + 0.1, -1e7 + 1e4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " " << c.step << " " << c.low << " " << c.high);
    const auto levels = self_rotation_levels(c.first, c.step, c.low, c.high);
    ASSERT_EQ(levels.size(), c.count);
    if (c.count == 0) continue;
    EXPECT_NEAR(levels.front(), c.first_level, 1e-6 * std::max(1.0, std::fabs(c.first_level)));
    EXPECT_NEAR(levels.back(), c.last_level, 1e-6 * std::max(1.0, std::fabs(c.last_level)));
    for (std::size_t i = 1; i < levels.size(); ++i) ASSERT_GT(levels[i], levels[i - 1]);
  }
}

TEST(SelfRotationPlot, ClipToCircle) {
  struct Case { double ax, ay, bx, by; bool kept; double cx, cy, dx, dy; };
  // Circle of radius 10 about (100, 100).
  const Case cases[] = {
      {100, 100, 105, 100, true, 100, 100, 105, 100},   // inside
      {100, 100, 120, 100, true, 100, 100, 110, 100},   // cut at the circle
      // The cut lies where the distance, taken as linear along the line,
      // reaches the radius: 20 -> 5 reaches 10 at 2/3 of the way.
      {120, 100, 95, 100, true, 103.33333333333333, 100, 95, 100},
      {111, 100, 120, 100, false, 0, 0, 0, 0},          // outside
      {110, 100, 100, 110, false, 0, 0, 0, 0},          // both ends on the circle
      {100, 95, 100, 125, true, 100, 95, 100, 102.5},   // 5 -> 25 reaches 10 at 1/4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ax << " " << c.ay << " " << c.bx << " " << c.by);
    std::array<double, 2> a = {c.ax, c.ay}, b = {c.bx, c.by};
    ASSERT_EQ(clip_to_circle(a, b, 100, 100, 10), c.kept);
    if (!c.kept) continue;
    EXPECT_NEAR(a[0], c.cx, 1e-9);
    EXPECT_NEAR(a[1], c.cy, 1e-9);
    EXPECT_NEAR(b[0], c.dx, 1e-9);
    EXPECT_NEAR(b[1], c.dy, 1e-9);
  }
}

// A mesh holding 900 - rho^2 (rho the distance from the centre in mesh
// units): the level 500 is the circle rho = 20, and the smoothed pieces run
// all round it close to that circle.
TEST(SelfRotationPlot, ContoursOfARadialFunction) {
  SelfRotationMap map;
  map.mesh = projection_mesh(6.0f);  // R0 = 30
  const ProjectionMesh& mesh = map.mesh;
  for (std::int64_t p = 0; p < mesh.positions(); ++p) {
    const int r = mesh.row_of(p), x = mesh.column_of(p);
    const double rho2 = x * x + 3.0 * r * r;
    map.inside.push_back((r + x) % 2 != 0 ? -1 : rho2 < std::pow(mesh.R0 + 0.01, 2) ? 1 : 0);
    map.value.push_back(static_cast<float>(900 - rho2));
  }
  int pieces = 0;
  std::vector<bool> sector(36, false);
  projection_contours(map, 500, [&](const ProjectionPiece& piece) {
    ++pieces;
    for (const auto& pt : piece) {
      const double X = pt[0], Y = -std::sqrt(3.0) * pt[1];
      EXPECT_NEAR(std::hypot(X, Y), 20, 0.3);
      const double angle = std::atan2(Y, X) * 180 / kPi + 180;
      sector[std::min(35, static_cast<int>(angle / 10))] = true;
    }
  });
  EXPECT_GT(pieces, 30);
  EXPECT_EQ(std::count(sector.begin(), sector.end(), true), 36);
  // A level above every value gives nothing.
  int none = 0;
  projection_contours(map, 950, [&](const ProjectionPiece&) { ++none; });
  EXPECT_EQ(none, 0);
}

TEST(SelfRotationPlot, TitlesSettingsAndLegends) {
  Patt p;
  EXPECT_EQ(self_rotation_settings(p, false), " E^2>1.6  G>0.10  R=20.0  10.0>d>3.5  GI=3.0  Contours 300/100");
  EXPECT_EQ(self_rotation_settings(p, true),
            " E\\262>1.6  G>0.10  R=20.0\\305  10.0>d>3.5\\305  GI=3.0\\260  Contours 300/100");
  struct TitleCase { float kappa; const char* group; bool page; const char* title; };
  const TitleCase titles[] = {
      {180, "P2(1)2(1)2(1)", false, " Kappa=180 section of self-rotation function. Space group P2(1)2(1)2(1)"},
      {90, "P222", false, " Kappa=90 section of self-rotation function. Space group P222"},
      {179.6f, "P2(1)2(1)2(1)", true,
       "Kappa=180\\260 section of self-rotation function. Space group P2\\(1\\)2\\(1\\)2\\(1\\)"},
      {90, "I2(1)2(1)2(1)", true,
       "Kappa=90\\260 section of self-rotation function. Space group I2\\(1\\)2\\(1\\)2\\(1\\)"},
      {5, "P1", false, " Kappa= 5 section of self-rotation function. Space group P1"},
  };
  for (const TitleCase& c : titles) EXPECT_EQ(self_rotation_title(c.kappa, c.group, c.page), c.title);
  struct LegendCase { int code; float beta; const char* legend; };
  const LegendCase legends[] = {
      {1, 90, " c (omega=0), b* (omega=90, phi=0) and b*^c (omega=90, phi=-90)"},
      {2, 105.3f, " b (omega=0), a (omega=90, phi=0) and c (omega=90, phi=-105.3)"},
      {3, 90, " c (omega=0), a (omega=90, phi=-90) and b (omega=90, phi=0)"},
      {14, 90, " c (omega=0), a (omega=90, phi=-90) and b (omega=90, phi=0)"},
      {12, 90, " c (omega=0), a (omega=90, phi=-90) and b (omega=90, phi=30)"},
      {7, 90, " c (omega=0), a (omega=90, phi=-90) and b (omega=90, phi=30)"},
  };
  for (const LegendCase& c : legends) EXPECT_EQ(self_rotation_legend(c.code, c.beta), c.legend);
  const auto page = self_rotation_page_legend(2, 105.3f);
  ASSERT_EQ(page.size(), 4u);
  EXPECT_EQ(page[0],
            "(    (omega=0\\260),     (omega=90\\260, phi=0\\260)  and     (omega=90\\260, phi=-105.3\\260)) 18 306 55 P");
  EXPECT_EQ(page[3], "(c) 18 372 55 B");
}

// A P2(1)2(1)2(1) crystal of point atoms, small enough for a quick run.
std::vector<Measurement> p212121_data(const Cell& cell) {
  return point_atom_data(cell, symmetric_atoms(closure({kScrewZ, kScrewX}), 6, 17), 10, 3.5);
}
const Cell kOrthoCell = {24, 28, 32, 90, 90, 90};

struct PlotRun : SelfRotationSession {
  explicit PlotRun(const std::string& answers) : SelfRotationSession(kOrthoCell, "P2(1)2(1)2(1)", p212121_data(kOrthoCell), answers) {
    s.plot = &plot;
    s.patt.srf_grid_step = 10;
  }
  std::vector<std::string> entries(const std::string& head) const {
    std::vector<std::string> found;
    for (const std::string& e : plot.log())
      if (e.rfind(head, 0) == 0) found.push_back(e);
    return found;
  }
  RecordingPlot plot{2000000};
};

// Menu F, the plot window with a resize while drawing and an expose while
// waiting, no PostScript copy, then E.
TEST(SelfRotationPlot, ScreenDrawingAndRedraws) {
  PlotRun t("F\n\nN\nE\n");
  t.plot.add_resize(800, 600);
  t.plot.add_key(0);
  t.plot.add_expose();
  t.plot.add_key(kKeyEnter);
  selfrf(t.s);
  const std::string out = t.out();
  EXPECT_EQ(occurrences(out, " Select option [F]: "), 1);
  EXPECT_EQ(occurrences(out, " Select option [E]: "), 1);
  EXPECT_NE(out.find(" unique reflections employed"), std::string::npos);
  EXPECT_NE(out.find(" G-function integration box:   3 x  3 x  3  reciprocal lattice points"), std::string::npos);
  EXPECT_NE(out.find(" This calculation may take several minutes - please be patient!"), std::string::npos);
  EXPECT_NE(out.find(" Write Postscript file (Y or N)? [N]: "), std::string::npos);
  EXPECT_EQ(t.entries("open 2").size(), 1u);
  EXPECT_EQ(t.entries("clear 0").size(), 3u);
  const std::string title = "text 1 ' Kappa=180 section of self-rotation function. Space group P2(1)2(1)2(1)'";
  EXPECT_EQ(t.entries(title).size(), 3u);
  EXPECT_EQ(t.entries("text 2 ' E^2>1.6  G>0.10  R=20.0  10.0>d>3.5  GI=10.0  Contours 300/100'").size(), 3u);
  EXPECT_EQ(t.entries("text 998 ' Stereographic projection. Omega=0 at center, 90 at circumference'").size(), 3u);
  EXPECT_EQ(t.entries("text 999 ' c (omega=0), a (omega=90, phi=-90) and b (omega=90, phi=0)'").size(), 3u);
  // At 640 x 480 the circle has radius min(256, 180) about (320, 240); the
  // vertical diameter and the label above it; at 800 x 600, radius 240.
  EXPECT_EQ(t.entries("line 320 420 320 60").size(), 1u);  // k = 0: the vertical diameter, first drawing only
  EXPECT_EQ(t.entries("text_at 320 46 'Phi=90'").size(), 1u);
  EXPECT_EQ(t.entries("text_at 400 46 'Phi=90'").size(), 2u);
  EXPECT_EQ(t.plot.log().back(), "close");
  EXPECT_EQ(t.plot.events_left(), 0u);
  const std::string listing = t.listing();
  EXPECT_EQ(occurrences(listing, " Kappa=180 section of self-rotation function. Space group P2(1)2(1)2(1)\n"), 3);
  EXPECT_EQ(occurrences(listing, "\n " + std::string(78, '-') + "\n"), 3);
  EXPECT_NE(listing.find(" Minimum, mean and maximum function values are:"), std::string::npos);
  EXPECT_NE(listing.find(" Peak  Omega  Phi  Angles to other peaks\n"), std::string::npos);
}

// P2(1)2(1)2(1) at kappa 180: the three axes hold 999, and they are peaks
// at omega 0, and at omega 90 with phi 0 and -90 (the same axis also at 90),
// 90 degrees apart.
TEST(SelfRotationPlot, PeakListOfTheCrystalAxes) {
  PlotRun t("F\n\nN\nE\n");
  t.s.patt.srf_e2_min = 1.0f;
  t.plot.add_key(kKeyEnter);
  selfrf(t.s);
  const std::vector<std::string> rows = lines_of(t.listing());
  const auto head = std::find(rows.begin(), rows.end(), " Peak  Omega  Phi  Angles to other peaks");
  ASSERT_NE(head, rows.end());
  int axes = 0;
  for (auto row = head + 1; row != rows.end() && row->size() >= 18 && row->substr(0, 2) != " *"; ++row) {
    const std::vector<double> v = fields(*row, {6, 6, 6});
    if (v[0] < 998.5) continue;
    EXPECT_LT(v[0], 1010) << *row;  // refined on a parabola through its neighbours
    const bool centre = v[1] < 1, equator = std::fabs(v[1] - 90) < 1;
    EXPECT_TRUE(centre || equator) << *row;
    if (equator) {
      EXPECT_TRUE(std::fabs(v[2]) < 1 || std::fabs(std::fabs(v[2]) - 90) < 1 || std::fabs(std::fabs(v[2]) - 180) < 1) << *row;
    }
    // Every listed angle between two axes is 90 or 180 (one axis seen at
    // both ends of a diameter).
    for (std::size_t c = 18; c + 4 <= row->size(); c += 4) {
      const int angle = std::stoi(row->substr(c, 4));
      EXPECT_TRUE(angle == 0 || angle == 90 || angle == 180) << *row;
    }
    ++axes;
  }
  EXPECT_GE(axes, 3);
}

// Answers to the questions: refused values leave the setting as it was, and
// the menu shows the accepted ones.
TEST(SelfRotationMenu, ParameterAnswers) {
  struct Case { std::string answers; const char* shown; bool refused; };
  const std::string long_answer(81, '5');
  const Case cases[] = {
      {"K\n0.05\n", "[K] Kappa angle [180.0]", true},
      {"K\n0.1\n", "[K] Kappa angle [0.1]", false},
      {"K\n359.9\n", "[K] Kappa angle [359.9]", false},
      {"K\n360\n", "[K] Kappa angle [180.0]", true},
      {"K\n\n", "[K] Kappa angle [180.0]", false},
      // Refused with its limit and asked again; the empty answer keeps the angle.
      {"K\n" + long_answer + "\n\n", "[K] Kappa angle [180.0]", false},
      {"K\nabc\n", "[K] Kappa angle [180.0]", true},
      {"R\n5 5\n", "[R] Resolution range [10.00 to 3.50]", true},
      {"R\n3.5 10\n", "[R] Resolution range [10.00 to 3.50]", false},
      {"R\n8,2.5\n", "[R] Resolution range [8.00 to 2.50]", false},
      {"R\n4\n", "[R] Resolution range [10.00 to 3.50]", true},
      {"S\n0.5\n", "[S] Sphere radius [20.0]", true},
      {"S\n25\n", "[S] Sphere radius [25.0]", false},
      {"C\n200 0.05\n", "[C] Initial contour level [300.00] and gap [100.00]", true},
      {"C\n250 50\n", "[C] Initial contour level [250.00] and gap [50.00]", false},
      {"T\n-2\n", "[T] E-squared Threshold [-2.0]", false},
      {"G\n0.9\n", "[G] G-function threshold [0.90]", false},
      {"I\n0.005\n", "[I] Grid Interval in degrees [10.0]", true},
      {"I\n0\n", "[I] Grid Interval in degrees [10.0]", true},
      {"I\n2.5\n", "[I] Grid Interval in degrees [2.5]", false},
      {"O\n", "[O] Remove Origin (no)", false},
      {"L\nL\n", "[L] Draw Lines of constant omega and phi (yes)", false},
      {"X\n", "[K] Kappa angle [180.0]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    PlotRun t(c.answers + "E\n");
    selfrf(t.s);
    const std::string out = t.out();
    // The last menu drawn shows the setting.
    const std::size_t last_menu = out.rfind(" Current dataset: points");
    ASSERT_NE(last_menu, std::string::npos);
    EXPECT_NE(out.find(c.shown, last_menu), std::string::npos);
    EXPECT_EQ(out.find(" ** ERROR - Bad parameter value **") != std::string::npos, c.refused);
    EXPECT_EQ(out.find(" ** ERROR - Unknown option **") != std::string::npos, c.answers == "X\n");
    EXPECT_EQ(out.find(" ** ERROR - Answer longer than 80 characters - give a shorter one **") != std::string::npos,
              c.answers.find(long_answer) != std::string::npos);
  }
}

// The menu screen as the user sees it first.
TEST(SelfRotationMenu, MenuScreen) {
  PlotRun t("E\n");
  selfrf(t.s);
  const std::string expected =
      " Current dataset: points\r\n\r\n"
      " To fine-tune the self-rotation function it may be necessary to adjust some\r\n"
      " of the following parameters. Kappa should be 180 to search for 2-fold axes,\r\n"
      " 120 for three-fold, etc. The sphere radius should be about 80% of molecular\r\n"
      " diameter. Decreasing the E-squared or G-function thresholds or grid interval\r\n"
      " will take much longer but should improve the quality slightly. The first\r\n"
      " contour level has a large cosmetic effect.\r\n\r\n"
      " [F} Plot self-rotation function\r\n"
      " [K] Kappa angle [180.0]\r\n"
      " [R] Resolution range [10.00 to 3.50]\r\n"
      " [S] Sphere radius [20.0]\r\n"
      " [C] Initial contour level [300.00] and gap [100.00]\r\n"
      " [T] E-squared Threshold [1.6]\r\n"
      " [G] G-function threshold [0.10]\r\n"
      " [I] Grid Interval in degrees [10.0]\r\n"
      " [O] Remove Origin (yes)\r\n"
      " [L] Draw Lines of constant omega and phi (yes)\r\n"
      " [E] EXIT to main menu\r\n"
      " [Q] QUIT program\r\n"
      " Select option [F]: ";
  EXPECT_NE(t.out().find(expected), std::string::npos) << t.out();
}

TEST(SelfRotationMenu, NoDataNoDisplayAndFullStore) {
  {
    // Outside the data's resolution range: the message, then the menu again.
    PlotRun t("R\n40 30\nF\n\nE\n");
    selfrf(t.s);
    const std::string out = t.out();
    EXPECT_NE(out.find(" ** No data for Self-rotation Function; Enter <CR> to continue **"), std::string::npos);
    EXPECT_EQ(occurrences(out, " Current dataset: points"), 3);
  }
  {
    // No display: the error, and back to the main menu without the menu.
    PlotRun t("F\n\n");
    t.plot.set_no_display();
    selfrf(t.s);
    const std::string out = t.out();
    const std::size_t error = out.find(" ** Graphics initialization error **");
    ASSERT_NE(error, std::string::npos);
    EXPECT_EQ(out.find("Select option", error), std::string::npos);
    EXPECT_EQ(out.find("Postscript", error), std::string::npos);
  }
  {
    // A 0.05 degree grid needs a mesh of 7207 x 4167 positions.
    PlotRun t("I\n0.05\nF\n\n\nE\n");
    selfrf(t.s);
    const std::string out = t.out();
    EXPECT_NE(out.find("Not enough working space to store reflection data"), std::string::npos);
    EXPECT_EQ(out.find("Minimum, mean and maximum"), std::string::npos);
    EXPECT_EQ(occurrences(out, " Select option [E]: "), 1);
  }
}

bool have_ghostscript() { return std::system("command -v gs >/dev/null 2>&1") == 0; }

// The PostScript copy of P2(1)2(1)2(1) with a title holding brackets and a
// backslash: Ghostscript renders it without error inside the bounding box,
// and its text device gives the title and the group's name back as typed.
TEST(SelfRotationPlot, PostscriptCopy) {
  struct Case { bool lines; };
  for (const Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.lines);
    PlotRun t("");
    const std::string file = (t.dir / "srf").string();
    t.con.add_answers(std::string(c.lines ? "" : "L\n") + "F\n\nyes\n" + file + "\nA (b) c\\d\nE\n");
    t.plot.add_key(kKeyEnter);
    selfrf(t.s);
    ASSERT_TRUE(t.dir.exists("srf.eps")) << t.out();
    const std::string eps = t.dir.read("srf.eps");
    EXPECT_NE(eps.find("%%Title: Self-rotation function"), std::string::npos);
    EXPECT_NE(eps.find("\n(A \\(b\\) c\\\\d) 25 306 740 P\n"), std::string::npos);
    EXPECT_NE(eps.find("\n (Kappa=180\\260 section of self-rotation function. Space group P2\\(1\\)2\\(1\\)2\\(1\\)) 18 306 705 P\n"),
              std::string::npos);
    EXPECT_NE(eps.find("\n (E\\262>1.6  G>0.10  R=20.0\\305  10.0>d>3.5\\305  GI=10.0\\260  Contours 300/100) 18 306 680 P\n"),
              std::string::npos);
    EXPECT_NE(eps.find("(c) 18 59 55 B\n(a) 18 172 55 B\n(b) 18 403 55 B\n"), std::string::npos);
    // Lines: six thin ones (k = 1, 2, 4, 5, 7, 8) when on; with them off
    // only k = 9, whose circle is drawn 2.5 wide. The k = 9 ticks reach
    // 1.03 times the radius 236 from (306, 380), the "0" label 18 beyond it.
    EXPECT_EQ(occurrences(eps, "\n0.5 W C1\n"), c.lines ? 6 : 0);
    EXPECT_EQ(occurrences(eps, "\n2.5 W C0\n"), 1);
    EXPECT_NE(eps.find(" 542.000 380.000 549.080 380.000 L\n"), std::string::npos);
    EXPECT_NE(eps.find("(0\\260) 15 560.00 380.00 P\n"), std::string::npos);
    EXPECT_EQ(eps.find(" 542.000 380.000  70.000 380.000 L\n") != std::string::npos, c.lines);
    EXPECT_NE(eps.find("showpage XSave restore\n%%Trailer\n%%EOF\n"), std::string::npos);

    if (!have_ghostscript()) continue;
    const std::string path = (t.dir / "srf.eps").string();
    const CommandOutput box = command_output("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=bbox '" + path + "' 2>&1");
    EXPECT_EQ(box.status, 0) << box.text;
    EXPECT_EQ(box.text.find("Error"), std::string::npos) << box.text;
    const CommandOutput text = command_output("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=txtwrite -sOutputFile=- '" + path + "' 2>&1");
    EXPECT_EQ(text.status, 0) << text.text;
    EXPECT_NE(text.text.find("A (b) c\\d"), std::string::npos) << text.text;
    EXPECT_NE(text.text.find("Space group P2(1)2(1)2(1)"), std::string::npos) << text.text;
  }
}

}  // namespace

namespace {

// From the main menu: O, the calculation, and without a display the error
// and back to the main menu, which then ends with Q.
TEST(SelfRotationMenu, FromTheMainMenu) {
  PlotRun t("O\nF\n\nq\n");
  t.s.laue.lattice_class = kOP;  // a determined lattice keeps the space group
  t.plot.set_no_display();
  EXPECT_THROW(main_menu(t.s), ProgramEnd);
  const std::string out = t.out();
  const std::size_t calculated = out.find(" unique reflections employed");
  ASSERT_NE(calculated, std::string::npos);
  const std::size_t error = out.find(" ** Graphics initialization error **", calculated);
  ASSERT_NE(error, std::string::npos);
  EXPECT_NE(out.find("[O] Self-rotation function", error), std::string::npos);
  EXPECT_EQ(t.s.laue.lattice_current, 'P');
  const std::string listing = t.listing();
  EXPECT_NE(listing.find(" Peak  Omega  Phi  Angles to other peaks"), std::string::npos);
}

}  // namespace

namespace {

// The whole program on a real dataset (ylid, P2(1)2(1)2(1)): the space group
// determined, then O twice; without a display the plot reports its error and
// the main menu follows. The three two-folds of the group give peaks of 999
// at kappa 180, at omega 0 or 90.
TEST(SelfRotationRoad, YlidFromTheMainMenu) {
  ScratchDir dir;
  dir.copy_in(std::string(TARVO_TEST_DATA) + "/real/ylid/ylid.hkl", "ylid.hkl");
  const std::string answers =
      "5.9541 9.0263 18.3688 90 90 90\n"  // the cell
      "P\n"                               // lattice type
      "H\nA\n"                            // higher metric symmetry, first option
      "S\nS\nO\nP\nA\n"                   // space-group determination, the proposed answers
      "O\nT\n1\nF\n\n"                    // self-rotation, E^2 above 1, calculate; no display
      "O\nE\n"                            // again: the menu offers F, and E leaves it
      "Q\n";
  const RunResult run = run_tarvo(dir.path(), {"ylid"}, answers);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0);
  const std::string out = visible(run.out);
  EXPECT_EQ(occurrences(out, " Select option [F]: "), 3) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  EXPECT_EQ(occurrences(out, " Select option [E]: "), 0);
  EXPECT_NE(out.find(" ** Graphics initialization error **"), std::string::npos);
  const std::vector<std::string> rows = lines_of(dir.read("ylid.tvo"));
  const auto head = std::find(rows.begin(), rows.end(), " Peak  Omega  Phi  Angles to other peaks");
  ASSERT_NE(head, rows.end());
  ASSERT_NE(head + 1, rows.end());
  const std::vector<double> top = fields(*(head + 1), {6, 6, 6});
  EXPECT_GT(top[0], 998.5);
  EXPECT_TRUE(top[1] < 0.1 || std::fabs(top[1] - 90) < 0.1) << *(head + 1);
  EXPECT_NE(std::find_if(rows.begin(), head, [](const std::string& r) { return r.find(" unique reflections employed") != std::string::npos; }),
            head);
}

}  // namespace

namespace {

// The peak list: at most 50 rows, each with the angles to at most 15 earlier
// peaks (I4 each after the three F6.1 columns), highest first. A first
// contour level above the maximum leaves no peak and no contour.
TEST(SelfRotationMenu, PeakRowsAndNoPeaks) {
  const Cell cell = {21, 23, 26, 80, 95, 105};
  const auto data = point_atom_data(cell, symmetric_atoms(closure({}), 14, 23), 10, 3.0);
  {
    SelfRotationSession t(cell, "P1", data, "C\n-1000 100\nF\n\nN\nE\n");
    RecordingPlot plot(2000000);
    plot.add_key(kKeyEnter);
    t.s.plot = &plot;
    t.s.patt.srf_grid_step = 6;
    t.s.patt.srf_kappa = 90;
    selfrf(t.s);
    const std::vector<std::string> rows = lines_of(t.listing());
    const auto head = std::find(rows.begin(), rows.end(), " Peak  Omega  Phi  Angles to other peaks");
    ASSERT_NE(head, rows.end());
    std::size_t i = 0;
    double previous = 1e9;
    for (auto row = head + 1; row != rows.end() && !row->empty(); ++row, ++i) {
      SCOPED_TRACE(*row);
      EXPECT_EQ(row->size(), 18 + 4 * std::min<std::size_t>(i, 15));
      const double height = std::stod(row->substr(0, 6));
      EXPECT_LE(height, previous);
      previous = height;
    }
    EXPECT_EQ(i, 50u);
  }
  {
    SelfRotationSession t(cell, "P1", data, "C\n1200 100\nF\n\nN\nE\n");
    RecordingPlot plot(2000000);
    plot.add_key(kKeyEnter);
    t.s.plot = &plot;
    t.s.patt.srf_grid_step = 10;
    selfrf(t.s);
    EXPECT_NE(t.out().find("\n ** No peaks found **"), std::string::npos);
    const std::string listing = t.listing();
    EXPECT_NE(listing.find(" Peak  Omega  Phi  Angles to other peaks\n\n ** No peaks found **\n\n"), std::string::npos);
    // Colour 2 is chosen for the texts and again for the contours, which draw nothing.
    const auto& log = plot.log();
    const auto last_colour = std::find(log.rbegin(), log.rend(), "colour 2");
    ASSERT_NE(last_colour, log.rend());
    EXPECT_EQ(std::count_if(log.rbegin(), last_colour, [](const std::string& e) { return e.rfind("line", 0) == 0; }), 0);
  }
}

}  // namespace

namespace {

// Lines off: the screen keeps the horizontal diameter (phi 0 to 180, twice),
// its labels and the omega = 90 circle in colour 3; no other diameter.
TEST(SelfRotationPlot, LinesOffOnScreen) {
  PlotRun t("L\nF\n\nN\nE\n");
  t.plot.add_key(kKeyEnter);
  selfrf(t.s);
  EXPECT_EQ(t.entries("line 500 240 140 240").size(), 2u);
  EXPECT_EQ(t.entries("line 320 420 320 60").size(), 0u);
  EXPECT_EQ(t.entries("text_at 510 238 '0'").size(), 1u);
  EXPECT_EQ(t.entries("text_at 120 238 '180'").size(), 1u);
  EXPECT_EQ(t.entries("text_at 320 46 'Phi=90'").size(), 0u);
  EXPECT_EQ(t.entries("colour 3").size(), 1u);
}

}  // namespace
