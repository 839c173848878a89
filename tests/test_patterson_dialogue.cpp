// The Patterson menu as the user meets it: menu text and switches, the
// settings dialogues, a section on screen (drawn into a recorder) and as an
// EPS file checked with Ghostscript, and the stops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console/recording_plot.hpp"
#include "core/format.hpp"
#include "dialogue_harness.hpp"
#include "maps/maps_menu.hpp"
#include "patterson_fixture.hpp"

namespace {

using namespace tarvo;
using tarvo_test::PointAtom;
using tarvo_test::Hkl;
using tarvo_test::occurrences;
using tarvo_test::visible;

const std::vector<PointAtom> kAtoms = {{0.1, 0.2, 0.3, 10}, {0.4, 0.15, 0.7, 6}, {0.8, 0.6, 0.05, 3}};
const Cell kCell = {7, 8, 9, 90, 90, 90};

// A P1 dataset of three point atoms to 1.6 A, the Harker defaults asked
// afresh, a recorder for the window and a listing in a scratch folder.
struct MenuRun {
  explicit MenuRun(std::string answers, const std::string& symbol = "P1", std::size_t call_limit = 200000,
                   const std::string& label = "test data")
      : p(kCell, symbol, 400000, std::move(answers)), plot(call_limit) {
    p.s.plot = &plot;
    p.s.patt.pat_section_coord = {-1.0f, -1.0f, -1.0f};
    p.s.listing.open((dir / "x.tvo").string());
    p.add_dataset(tarvo_test::sphere(kCell, 1.6, 6),
                  [](const Hkl& h) { return tarvo_test::point_intensity(kAtoms, h); }, label);
  }
  std::string out() const { return visible(p.con.output()); }
  std::string listing() {
    p.s.listing.close();
    return dir.read("x.tvo");
  }
  const std::vector<std::string>& log() const { return plot.log(); }
  bool logged(const std::string& entry) const {
    return std::find(log().begin(), log().end(), entry) != log().end();
  }
  int count(const std::string& entry) const { return static_cast<int>(std::count(log().begin(), log().end(), entry)); }

  tarvo_test::ScratchDir dir;
  tarvo_test::PattersonSession p;
  RecordingPlot plot;
};

std::string menu_line(const std::string& left, const std::string& right) { return fmt_a(left, 42) + right; }

TEST(PattersonMenu, SwitchesAndHarkerDefaults) {
  // The switches are held as the menu shows them: four characters for
  // sharpening and origin removal, three for the grid lines.
  const Patt start;
  EXPECT_EQ(start.pat_sharpen.view(), "off)");
  EXPECT_EQ(start.pat_grid_lines.view(), "on ");
  EXPECT_EQ(start.pat_origin_removed.view(), "no) ");
  EXPECT_EQ(start.pat_contour_units, 'S');
  MenuRun r("S\nG\nO\nE\n", "P2(1)/c");
  harker(r.p.s);
  const std::string out = r.out();
  // As started: sharpening off, grid lines on, origin kept.
  EXPECT_NE(out.find(menu_line(" [X] Do section perpendicular to X", "[P] Write Postscript file")), std::string::npos);
  EXPECT_NE(out.find(menu_line(" [Z] Do section perpendicular to Z", "[G] Draw GRID lines (now on)")), std::string::npos);
  EXPECT_NE(out.find(menu_line(" [S] Super-sharpening (now off)", "[O] Origin removed (now no)")), std::string::npos);
  EXPECT_NE(out.find(menu_line(" [C] Set CONTOUR interval", "[E] EXIT to main menu") + "\r\n [Q] QUIT program\r"),
            std::string::npos);
  // After S, G and O.
  EXPECT_NE(out.find(menu_line(" [S] Super-sharpening (now on) ", "[O] Origin removed (now yes)")), std::string::npos);
  EXPECT_NE(out.find("[G] Draw GRID lines (now off)"), std::string::npos);
  EXPECT_EQ(r.p.s.patt.pat_sharpen.view(), "on) ");
  EXPECT_EQ(r.p.s.patt.pat_grid_lines.view(), "off");
  EXPECT_EQ(r.p.s.patt.pat_origin_removed.view(), "yes)");
  EXPECT_NE(out.find(" Select option [E]: "), std::string::npos);
  // P2(1)/c: the Harker sections x = 0, y = 1/2, z = 1/2.
  EXPECT_EQ(r.p.s.patt.pat_section_coord[0], 0.0f);
  EXPECT_EQ(r.p.s.patt.pat_section_coord[1], 0.5f);
  EXPECT_EQ(r.p.s.patt.pat_section_coord[2], 0.5f);
}

TEST(PattersonMenu, UnknownOptionAsksAgainWithoutRedrawing) {
  MenuRun r("W\n\n");
  harker(r.p.s);
  const std::string out = r.out();
  EXPECT_NE(out.find(" ** ERROR - Unknown option **"), std::string::npos);
  EXPECT_EQ(occurrences(out, "[E] EXIT to main menu"), 1);
  EXPECT_EQ(occurrences(out, " Select option [E]: "), 2);
}

TEST(PattersonMenu, ContourAndResolutionDialogues) {
  // Units: neither letter asks again, then R; intervals 0 and -1 are
  // refused, a word and a number beyond single precision ask again, Enter
  // keeps 1.0. Then Enter gives S and 2.5 is taken. Resolution: one number,
  // or one beyond single precision, asks again; "1 3" sets 3 and 1.
  MenuRun r("C\nx\nR\n0\n-1\nabc\n1e300\n\nC\n\n2.5\nR\n3\n1 1e300\n1 3\nR\n\nE\n");
  harker(r.p.s);
  const std::string out = r.out();
  EXPECT_EQ(occurrences(out, " Sigma units (S) or relative to origin at 999 (R) [S]: "), 3);
  EXPECT_EQ(occurrences(out, " Enter contour interval [  1.00]: "), 6);
  EXPECT_EQ(occurrences(out, " ** ERROR - The contour interval must be positive **"), 2);
  EXPECT_NE(out.find(" Enter contour interval [  1.00]: "), std::string::npos);
  EXPECT_EQ(r.p.s.patt.pat_contour_units, 'S');
  EXPECT_FLOAT_EQ(r.p.s.patt.pat_contour_step, 2.5f);
  EXPECT_EQ(occurrences(out, " Enter resolution limits in Angstroms [  999.00    0.00 ]: "), 3);
  EXPECT_NE(out.find(" Enter resolution limits in Angstroms [    3.00    1.00 ]: "), std::string::npos);
  EXPECT_FLOAT_EQ(r.p.s.patt.pat_d_max, 3.0f);
  EXPECT_FLOAT_EQ(r.p.s.patt.pat_d_min, 1.0f);
}

// The frame's corners by hand for a 7 x 8 A rectangle in a w x h window:
// R = min(0.95 w / 8, 0.85 h / 7), top left at ((w - 8R)/2, 0.52 h - 7R/2).
std::vector<std::string> frame_lines(double w, double h) {
  const double R = std::min(0.95 * w / 8, 0.85 * h / 7);
  const int left = int((w - 8 * R) / 2), right = int((w - 8 * R) / 2 + 8 * R);
  const int top = int(0.52 * h - 3.5 * R), bottom = int(0.52 * h + 3.5 * R);
  auto line = [](int a, int b, int c, int d) {
    return "line " + std::to_string(a) + ' ' + std::to_string(b) + ' ' + std::to_string(c) + ' ' + std::to_string(d);
  };
  return {line(left, top, right, top), line(right, top, right, bottom), line(right, bottom, left, bottom),
          line(left, bottom, left, top)};
}

TEST(PattersonSectionOnScreen, ListPlotAndRedraws) {
  MenuRun r("Z\n\n\n\nE\n");
  // Resized while the grid is drawn; after the frame an event that is no
  // key (code 0), an expose, then a key.
  r.plot.add_resize(800, 600);
  r.plot.add_key(0);
  r.plot.add_expose();
  r.plot.add_key('x');
  harker(r.p.s);
  const std::string out = r.out();
  EXPECT_NE(out.find(" Enter Z coordinate [ 0.00000]: "), std::string::npos);
  EXPECT_NE(out.find(" Enter Z coordinate for sigma estimation [ 0.38000]: "), std::string::npos);
  EXPECT_NE(out.find("\n Rms ="), std::string::npos);
  EXPECT_NE(out.find("  for Patterson layer  Z = 0.380\r"), std::string::npos);
  EXPECT_NE(out.find("\n Highest peaks in Patterson layer  Z = 0.000\r"), std::string::npos);
  EXPECT_NE(out.find("\n     x        y        z      height  height/sigma\r"), std::string::npos);
  // The origin peak first: height 999.5 by construction.
  EXPECT_NE(out.find("\n   0.0000   0.0000   0.0000   999.50"), std::string::npos);
  EXPECT_NE(out.find(" <CR> to continue"), std::string::npos);
  const std::string listing = r.listing();
  EXPECT_NE(listing.find(" \n Highest peaks in Patterson layer  Z = 0.000\n \n     x        y        z      height  "
                         "height/sigma\n \n   0.0000   0.0000   0.0000   999.50"),
            std::string::npos);
  EXPECT_NE(listing.find("\n\n " + std::string(78, '-') + "\n\n"), std::string::npos);

  ASSERT_FALSE(r.log().empty());
  EXPECT_EQ(r.log().front(), "open 2 640 480");
  EXPECT_EQ(r.count("text 1 'Patterson section  Z = 0.0000  for test data'"), 3);
  EXPECT_TRUE(r.logged("text 999 '+X down, +Y across,  32 x  64 grid,  contour interval =  1.0 sigma'"));
  // The first drawing is cut short after its grid; two full redraws follow.
  EXPECT_EQ(r.count("clear 0"), 2);
  EXPECT_TRUE(r.logged("flush -1 800 600"));
  for (const std::string& side : frame_lines(800, 600)) EXPECT_EQ(r.count(side), 2) << side;
  for (const std::string& side : frame_lines(640, 480)) EXPECT_EQ(r.count(side), 0) << side;
  EXPECT_EQ(r.log().back(), "close");
  // Title, info line, then nine pairs of grid lines, the middle pair in
  // colour 5, the others in colour 1.
  ASSERT_GT(r.log().size(), 31u);
  EXPECT_EQ(r.log()[1], "colour 2");
  for (int k = 1; k <= 9; ++k) {
    EXPECT_EQ(r.log()[static_cast<std::size_t>(4 + 3 * (k - 1))], k == 5 ? "colour 5" : "colour 1") << k;
  }
  EXPECT_EQ(r.log()[31], "flush -1 800 600");
}

TEST(PattersonSectionOnScreen, ContourLoopAlwaysEnds) {
  struct Case { float step; char units; bool levels; };
  // A tiny interval is bounded; one of zero or less (held from before)
  // draws no contour.
  const Case cases[] = {{1e-6f, 'R', true}, {0.0f, 'R', false}, {-1.0f, 'S', false}, {50.0f, 'R', true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    MenuRun r("Z\n\n\n\nE\n", "P1", 20000000);
    r.p.s.patt.pat_contour_step = c.step;
    r.p.s.patt.pat_contour_units = c.units;
    r.plot.add_key(13);
    harker(r.p.s);
    const int flushes = static_cast<int>(std::count_if(r.log().begin(), r.log().end(),
                                                       [](const std::string& e) { return e.rfind("flush", 0) == 0; }));
    // One flush after the grid, one per level.
    if (c.levels) {
      EXPECT_GT(flushes, 2);
      EXPECT_LE(flushes, 1 + 1000);
    } else {
      EXPECT_EQ(flushes, 1);
    }
    EXPECT_EQ(r.log().back(), "close");
  }
}

TEST(PattersonSectionOnScreen, NoDisplayReturnsToTheMainMenu) {
  MenuRun r("Z\n\n\n\n\nE\n");
  r.plot.set_no_display();
  harker(r.p.s);
  const std::string out = r.out();
  EXPECT_NE(out.find("\n\n ** Graphics initialization error **"), std::string::npos);
  EXPECT_NE(out.find(" Enter <CR> to abort"), std::string::npos);
  EXPECT_EQ(occurrences(out, " Select option [E]: "), 1);
}

bool have_ghostscript() { return std::system("command -v gs >/dev/null 2>&1") == 0; }

TEST(PattersonSectionAsEps, BodyPassesGhostscriptAndGivesTheLabelBack) {
  const std::string label = "a(b)c\\d";
  MenuRun probe("");
  const std::string name = (probe.dir / "section").string();
  MenuRun r("P\n" + name + "\ny\n0.25\n\n\nE\n", "P1", 200000, label);
  harker(r.p.s);
  const std::string file = (r.dir / "unused").string();
  const std::string eps = probe.dir.read("section.eps");
  ASSERT_FALSE(eps.empty()) << r.out();
  EXPECT_EQ(eps.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
  EXPECT_NE(eps.find("\n(Patterson section  Y = 0.2500  for a\\(b\\)c\\\\d) 50 750 T\n"), std::string::npos);
  EXPECT_NE(eps.find("\n(Space group: P1              ) 50 725 T\n"), std::string::npos);
  EXPECT_NE(eps.find("\n(Cell:   7.000   8.000   9.000  90.000  90.000  90.000) 50 700 T\n"), std::string::npos);
  EXPECT_NE(eps.find("\n(+Z down, +X across,  64 x  32 grid,  contour interval =  1.0 sigma) 50 675 T\n"),
            std::string::npos);
  EXPECT_NE(eps.find("\n0.5 W C1\n"), std::string::npos);
  EXPECT_NE(eps.find("\n1 W C6\n"), std::string::npos);
  EXPECT_NE(eps.find("\n1 W C2\n"), std::string::npos);
  EXPECT_NE(eps.find("\n2 W C0\n"), std::string::npos);
  EXPECT_NE(eps.find(") 20"), std::string::npos);
  EXPECT_NE(eps.find("\n(c) 20"), std::string::npos);
  EXPECT_NE(eps.find("\n(a) 20"), std::string::npos);
  EXPECT_EQ(occurrences(eps, "\n1.0 10"), 2);
  EXPECT_TRUE(eps.ends_with("showpage XSave restore\n%%Trailer\n%%EOF\n"));
  EXPECT_TRUE(r.plot.log().empty());  // the copy never uses the window
  // Y section on the 500 x 600 page: c (9 A) down, a (7 A) across,
  // R = min(475/7, 510/9); the top left corner at (70 + (500 - 7R)/2,
  // 650 - (312 - 4.5R)).
  const double R = std::min(475.0 / 7, 510.0 / 9);
  const double left = 70 + (500 - 7 * R) / 2, top = 650 - (312 - 4.5 * R);
  EXPECT_NE(eps.find("\n2 W C0\n" + fmt_f(left, 7, 2) + fmt_f(top, 7, 2) + fmt_f(left + 7 * R, 7, 2) +
                     fmt_f(top, 7, 2) + " L\n"),
            std::string::npos);
  EXPECT_NE(eps.find("\n(0.0) 20" + fmt_f(left - 18, 7, 2) + fmt_f(top + 15, 7, 2) + " P\n"), std::string::npos);

  if (!have_ghostscript()) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  const auto text = tarvo_test::command_output("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=txtwrite -o - '" +
                                               name + ".eps' 2>&1");
  EXPECT_EQ(text.status, 0) << text.text;
  EXPECT_NE(text.text.find("Patterson section  Y = 0.2500  for " + label), std::string::npos) << text.text;
  EXPECT_EQ(text.text.find("Error"), std::string::npos) << text.text;
}

TEST(PattersonSectionAsEps, NoDataStopLeavesNoFile) {
  MenuRun probe("");
  const std::string name = (probe.dir / "empty").string();
  // Every intensity negative: no reflection has a mean to contribute.
  tarvo_test::PattersonSession p(kCell, "P1", 1000, "P\n" + name + "\nz\n\n\n\nE\n");
  p.add_dataset(tarvo_test::sphere(kCell, 3.0, 3), [](const Hkl&) { return -5.0; });
  harker(p.s);
  const std::string out = visible(p.con.output());
  EXPECT_NE(out.find("\n ** No data for Patterson **"), std::string::npos);
  EXPECT_NE(out.find(" Enter <CR> to abort"), std::string::npos);
  EXPECT_EQ(occurrences(out, " Select option [E]: "), 1);  // back to the main menu
  for (const auto& entry : std::filesystem::directory_iterator(probe.dir.path())) {
    if (entry.path().filename() != "x.tvo") ADD_FAILURE() << entry.path();
  }
}

TEST(PattersonSectionOnScreen, ResolutionFactorLoweredOnceForTheRun) {
  // 2 x 32 x 64 complex grid reals do not fit 3000; 6.4 points per index do.
  tarvo_test::PattersonSession p(kCell, "P1", 3000, "Z\n\n\n\nZ\n\n\n\nE\n");
  RecordingPlot plot;
  p.s.plot = &plot;
  plot.add_key(13);
  plot.add_key(13);
  p.add_dataset(tarvo_test::sphere(kCell, 1.6, 6), [](const Hkl& h) { return tarvo_test::point_intensity(kAtoms, h); });
  harker(p.s);
  const std::string out = visible(p.con.output());
  EXPECT_EQ(occurrences(out, "\n ** Resolution factor decreased to fit Fourier into memory **"), 1);
  EXPECT_FLOAT_EQ(p.s.patt.pat_grid_factor, 8.0f * 0.8f);
  EXPECT_EQ(occurrences(out, "+X down") + static_cast<int>(std::count(plot.log().begin(), plot.log().end(),
                                                                       "text 999 '+X down, +Y across,  32 x  32 grid,  contour interval =  1.0 sigma'")),
            2);
}

TEST(PattersonSectionOnScreen, GridTooCoarseIsRefusedAndTheMenuGoesOn) {
  // One index of 200 on a 400 A axis: no grid that keeps h from -h fits a
  // store of 1000.
  tarvo_test::PattersonSession p({400, 10, 10, 90, 90, 90}, "P1", 1000, "Z\n\n\n\nE\n");
  RecordingPlot plot;
  p.s.plot = &plot;
  p.add_dataset({{0, 0, 1}, {1, 0, 0}, {200, 0, 0}, {2, 1, 0}}, [](const Hkl&) { return 100.0; });
  harker(p.s);
  const std::string out = visible(p.con.output());
  EXPECT_NE(out.find(" ** Too little memory for the Fourier grid - section not computed **"),
            std::string::npos);
  EXPECT_EQ(out.find("Resolution factor decreased"), std::string::npos);
  EXPECT_EQ(occurrences(out, " Select option [E]: "), 2);  // back in the Patterson menu
  EXPECT_TRUE(plot.log().empty());
  EXPECT_FLOAT_EQ(p.s.patt.pat_grid_factor, 8.0f);
}

TEST(PattersonSectionAsEps, RunEndedBeforeTheBodyLeavesNoFile) {
  MenuRun probe("");
  const std::string name = (probe.dir / "cut").string();
  // Ctrl-B at the coordinate question ends the run.
  MenuRun r("P\n" + name + "\nz\n\x02\n");
  EXPECT_THROW(harker(r.p.s), ProgramEnd);
  EXPECT_FALSE(probe.dir.exists("cut.eps"));
  for (const auto& entry : std::filesystem::directory_iterator(probe.dir.path())) {
    if (entry.path().filename() != "x.tvo") ADD_FAILURE() << entry.path();
  }
}

TEST(PattersonMenu, TypedCoordinateUsedThenHarkerDefaultAtTheNextEntry) {
  // -1 typed for z is used for that section (the same as z = 0) and kept;
  // the next entry puts the Harker default 1/2 in its place. Sharpening
  // switched on stays on.
  MenuRun r("S\nZ\n-1\n\n\nE\n", "P2(1)/c");
  r.plot.add_key(13);
  harker(r.p.s);
  EXPECT_NE(r.out().find(" Highest peaks in super-sharp Patterson layer  Z =-1.000\r"), std::string::npos);
  EXPECT_EQ(r.p.s.patt.pat_section_coord[2], -1.0f);
  r.p.con.add_answers("E\n");
  harker(r.p.s);
  EXPECT_EQ(r.p.s.patt.pat_section_coord[2], 0.5f);
  EXPECT_EQ(r.p.s.patt.pat_sharpen.view(), "on) ");
  EXPECT_NE(r.out().rfind(" [S] Super-sharpening (now on) "), std::string::npos);
}

}  // namespace
