#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/recording_plot.hpp"
#include "core/session.hpp"
#include "dialogue_harness.hpp"
#include "small_disk.hpp"
#include "scaling/statistics_plot_menu.hpp"
#include "scaling/statistics_plot.hpp"

namespace {

using namespace tarvo;
using tarvo_test::occurrences;
using tarvo_test::ScratchDir;
using tarvo_test::visible;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A session that draws into a recorder, with the file stem in a scratch folder.
struct PlotSession {
  explicit PlotSession(std::string answers) : con(std::move(answers)), s(con) {
    s.gui.frontend_mode = 1;
    s.plot = &plot;
    s.store.allocate(100);
    s.disp.file_stem = (dir / "run").string();
  }
  std::string out() const { return visible(con.output()); }
  // The log entries that begin with `head`.
  std::vector<std::string> entries(const std::string& head) const {
    std::vector<std::string> found;
    for (const std::string& e : plot.log())
      if (e.rfind(head, 0) == 0) found.push_back(e);
    return found;
  }
  ScratchDir dir;
  ScriptedConsole con;
  Session s;
  RecordingPlot plot;
};

// Ranges and tick steps by hand from the kind's axis rules: R = max(0.1,
// vmax - vmin, least range), the step doubled while 12 s <= R, the first tick
// the first of 0, -s, -2s ... below vmin.
TEST(StatisticsPlotAxis, RangeStepAndFirstTick) {
  struct Case { int kind; double maximum, range, step, first; };
  const Case cases[] = {
      {2, 0.3, 0.3, 0.04, 0},  {1, 0.5, 1.4, 0.5, 0},  {1, 30, 30, 4, 0},     {4, 1, 1.4, 0.2, 0},
      {3, 0.02, 0.1, 0.01, 0}, {8, 105, 120, 10, -20}, {10, 50, 65, 10, -20}, {11, 0.05, 30, 10, -20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << ' ' << c.maximum);
    const ValueAxis a = value_axis(c.kind, c.maximum);
    EXPECT_NEAR(a.range, c.range, 1e-9);
    EXPECT_NEAR(a.step, c.step, 1e-9);
    EXPECT_NEAR(a.first_tick, c.first, 1e-9);
  }
  EXPECT_EQ(caption_size(""), 20);
  EXPECT_EQ(caption_size(std::string(128, ' ')), 20);
  EXPECT_EQ(caption_size("data"), 20);
  EXPECT_EQ(caption_size(std::string(70, 'x')), 16);
}

// The labels drawn at a column, in drawing order.
std::vector<std::string> labels_at(const PlotSession& p, int x) {
  std::vector<std::string> labels;
  for (const std::string& e : p.entries("text_at " + std::to_string(x) + " ")) {
    labels.push_back(e.substr(e.find('\'') + 1, e.rfind('\'') - e.find('\'') - 1));
  }
  return labels;
}

TEST(StatisticsPlot, ValueTicksOfTheEdgeCases) {
  struct Case {
    int kind;
    std::vector<float> v;
    const char* shown_max;
    int label_x;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      // Rmerge up to 0.3 taken as the maximum: steps of 0.04 up to 0.28.
      {2, {0.1f, 0.3f}, "0.30", 25, {"0.00", "0.04", "0.08", "0.12", "0.16", "0.20", "0.24", "0.28"}},
      // No shells: -9999.00 shown, Enter takes 0.05, so R = 0.1 in steps of 0.01.
      {3, {}, "-9999.00", 25, {"0.00", "0.01", "0.02", "0.03", "0.04", "0.05", "0.06", "0.07", "0.08", "0.09", "0.10"}},
      {1, {}, "-9999.00", 25, {"0.0", "0.5", "1.0"}},
      // Correlations: at least 105; -20 lies below the frame and -10 is the lowest label.
      {8, {}, "105.00", 30, {"-10", "0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}},
      {11, {40, 50}, "105.00", 30, {"-10", "0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    PlotSession p("\n\n\n");
    p.plot.add_key(kKeyEnter);
    const std::vector<float> d(c.v.size(), 1.0f);
    plstat(p.s, c.kind, d, c.v, 1.0f, "data");
    EXPECT_NE(p.out().find(" Maximum " + std::string(statistic_kind(c.kind).label) + " [" + c.shown_max + "]: "),
              std::string::npos);
    EXPECT_EQ(labels_at(p, c.label_x), c.labels);
    EXPECT_EQ(p.plot.log().back(), "close");
    // Without two shells there is no curve: nothing after its colour.
    if (c.v.size() < 2) {
      EXPECT_EQ(p.plot.log()[p.plot.log().size() - 3], "colour 2");
    }
  }
}

// Points outside the frame land on its edge; zero, infinite and NaN
// resolutions or values never reach a pixel by themselves.
TEST(StatisticsPlot, CurveClampedToTheFrame) {
  struct Case {
    int kind;
    const char* answers;
    std::vector<float> d, v;
    std::vector<std::string> lines;
  };
  // Columns: x(d) = 620 - 655.5 (1 - dres/d), clamped to 52..618; rows
  // 450 - nint((v - vmin) 415 / R), clamped to 32..448.
  const Case cases[] = {
      // dres 0.8, vmax 100 (R 115): CC -50 below the frame, 200 above it.
      {10, "0.8\n100\n", {2.0f, 1.0f, 0.8f}, {-50, 200, 50}, {"line 227 448 489 32", "line 489 32 618 215"}},
      // dres 1, vmax 0.3: d = 0 and an infinite value go to the right and top
      // edges, NaN points are left out, an infinite d goes to the left edge.
      {2, "1\n0.3\n", {0.0f, 1.0f, kNaN, 2.0f, kInf}, {0.1f, kInf, 0.1f, kNaN, -kInf},
       {"line 618 312 618 32", "line 618 32 52 448"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    PlotSession p(std::string(c.answers) + "\n");
    p.plot.add_key(kKeyEnter);
    plstat(p.s, c.kind, c.d, c.v, 1.0f, "data");
    const auto& log = p.plot.log();
    auto curve = std::find(log.begin(), log.end(), "colour 2");
    ASSERT_NE(curve, log.end());
    std::vector<std::string> lines(curve + 1, log.end() - 2);  // up to the key and the close
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(StatisticsPlot, HighestResolutionRange) {
  struct Case { const char* answer; int questions; const char* first_tick; };
  // The first resolution tick is d = nint(10 dres)/10, at or next to the
  // frame's right edge: x(10.0) = 620 - 655.5 (1 - 0.999) = 619.3.
  const Case cases[] = {
      {"0.05\n0.1\n", 2, "620 461 '0.1'"}, {"10\n9.99\n", 2, "619 461 '10.0'"}, {"x\n\n", 2, "620 461 '0.8'"},
      {"1.5\n", 1, "620 461 '1.5'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    PlotSession p(std::string(c.answer) + "\n\n");
    p.plot.add_key(kKeyEnter);
    plstat(p.s, 2, std::vector<float>{1.0f}, std::vector<float>{0.1f}, 0.8f, "data");
    EXPECT_EQ(occurrences(p.out(), " Highest resolution [0.80]: "), c.questions);
    const auto ticks = p.entries("text_at ");
    const std::string right = "text_at " + std::string(c.first_tick);
    EXPECT_NE(std::find(ticks.begin(), ticks.end(), right), ticks.end()) << right;
  }
}

// A resize during the drawing and an expose during the key wait each draw the
// plot again from the start, at the window's new size.
TEST(StatisticsPlot, RedrawsAfterResizeAndExpose) {
  PlotSession p("\n\n\n");
  p.plot.add_resize(800, 600);
  p.plot.add_key(0);
  p.plot.add_expose();
  p.plot.add_key('q');
  plstat(p.s, 2, std::vector<float>{2.0f, 1.0f}, std::vector<float>{0.1f, 0.2f}, 1.0f, "data");
  EXPECT_EQ(p.entries("clear 0").size(), 3u);
  EXPECT_EQ(p.entries("line 50 30 50 450").size(), 1u);
  EXPECT_EQ(p.entries("line 50 30 50 570").size(), 2u);
  EXPECT_EQ(p.plot.log().back(), "close");
  EXPECT_EQ(p.plot.events_left(), 0u);
}

// The first calls of a drawing by hand, 640 x 480, dres 1, Rmerge up to 0.3
// (R 0.3, steps 0.04): title and frame, a flush, then the value ticks at row
// 450 - nint(415 t / 0.3); the tick at 0 lies on the frame's bottom edge and
// gets its label only.
TEST(StatisticsPlot, WindowDrawingBeginsWithFrameThenValueTicks) {
  PlotSession p("1\n0.3\n\n");
  p.plot.add_key(kKeyEnter);
  plstat(p.s, 2, std::vector<float>{2.0f, 1.0f}, std::vector<float>{0.1f, 0.2f}, 1.0f, "data");
  const std::vector<std::string> expected = {
      "open 4 640 480",
      "clear 0",
      "colour 8",
      "text_at 320 15 'Rmerge against resolution (A)'",
      "colour 6",
      "line 50 30 50 450",
      "line 50 450 620 450",
      "line 620 450 620 30",
      "line 620 30 50 30",
      "flush 0",
      "colour 3",
      "text_at 25 448 '0.00'",
      "colour 1",
      "line 50 395 620 395",
      "colour 3",
      "text_at 25 393 '0.04'",
  };
  const std::vector<std::string>& log = p.plot.log();
  ASSERT_GE(log.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i], expected[i]);
  }
  EXPECT_EQ(log.back(), "close");
}

TEST(StatisticsPlot, NoDisplayAbortsWithoutPostscript) {
  PlotSession p("\n\n\n");
  p.plot.set_no_display();
  plstat(p.s, 2, std::vector<float>{1.0f}, std::vector<float>{0.1f}, 1.0f, "data");
  const std::string out = p.out();
  EXPECT_NE(out.find(" ** Graphics initialization error **"), std::string::npos);
  EXPECT_NE(out.find(" Enter <CR> to abort"), std::string::npos);
  EXPECT_EQ(out.find("Postscript"), std::string::npos);
}

// Which answers write a copy, and under which name.
TEST(StatisticsPlot, PostscriptQuestionAndFileNames) {
  struct Case { std::string answers; const char* written; int name_questions; };
  ScratchDir names;  // only for the absolute paths typed below
  const Case cases[] = {
      {"yes\n\n", "run_rm.eps", 1},   {"any\n@plot.eps\n", "plot.eps", 1}, {"y\n@plot\n", "plot.eps", 1},
      {"N\n", nullptr, 0},            {"\n", nullptr, 0},
      // A data file's name is refused and asked again; the data stay whole.
      {"Y\n@keep.hkl\n@keep.hkl.eps\n@plot\n", "plot.eps", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    PlotSession p("");
    std::string answers = "\n\n";
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      if (c.answers[i] == '@') answers += (p.dir.path() / "").string();
      else answers += c.answers[i];
    }
    p.con.add_answers(answers);
    p.dir.write("keep.hkl", "   1   0   0  100.00    1.00\n");
    p.plot.add_key(kKeyEnter);
    plstat(p.s, 2, std::vector<float>{2.0f, 1.0f}, std::vector<float>{0.1f, 0.2f}, 1.0f, "data");
    const std::string out = p.out();
    EXPECT_EQ(occurrences(out, " Filename [" + p.s.disp.file_stem + "_rm.eps]: "), c.name_questions);
    EXPECT_EQ(p.dir.read("keep.hkl"), "   1   0   0  100.00    1.00\n");
    if (c.written != nullptr) {
      EXPECT_TRUE(p.dir.exists(c.written));
      EXPECT_NE(out.find(" Postscript file " + (p.dir / c.written).string() + " written successfully"),
                std::string::npos);
    } else {
      EXPECT_EQ(out.find("written successfully"), std::string::npos);
    }
    if (c.name_questions == 3) {
      EXPECT_EQ(occurrences(out, "a data file - give another name"), 2);
    }
  }
}

// A name longer than the question's 80 characters is refused with that
// limit, and the name asked again: no file is written under the first 80
// characters of it, or any other name but the one given next.
TEST(StatisticsPlot, NameLongerThanTheFieldIsRefusedAndAskedAgain) {
  PlotSession p("");
  const std::string folder = (p.dir.path() / "").string();
  ASSERT_LT(folder.size(), 70u);
  const std::string too_long = folder + std::string(100 - folder.size(), 'n');
  p.con.add_answers("\n\ny\n" + too_long + "\n" + folder + "plot\n");
  p.plot.add_key(kKeyEnter);
  plstat(p.s, 2, std::vector<float>{2.0f, 1.0f}, std::vector<float>{0.1f, 0.2f}, 1.0f, "data");
  const std::string out = p.out();
  EXPECT_EQ(occurrences(out, " Filename [" + p.s.disp.file_stem + "_rm.eps]: "), 2);
  EXPECT_EQ(occurrences(out, " ** ERROR - Answer longer than 80 characters - give a shorter one **"), 1);
  EXPECT_LT(out.find("ERROR"), out.rfind(" Filename ["));
  EXPECT_EQ(occurrences(out, "written successfully"), 1);
  EXPECT_NE(out.find(" Postscript file " + folder + "plot.eps written successfully"), std::string::npos);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(p.dir.path())) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"plot.eps"});
}

// A copy that cannot be written for want of room says so, on the console
// and in the listing, and claims nothing.
TEST(StatisticsPlot, CopyOnAFullDiskIsNotClaimed) {
  PlotSession p("");
  tarvo_test::SmallDisk disk(p.dir / "full", 16);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  disk.fill();
  p.con.add_answers("\n\ny\n" + (disk.path() / "plot").string() + "\n");
  p.plot.add_key(kKeyEnter);
  plstat(p.s, 2, std::vector<float>{2.0f, 1.0f}, std::vector<float>{0.1f, 0.2f}, 1.0f, "data");
  const std::string said =
      " ** Cannot write file " + (disk.path() / "plot.eps").string() + " - no space left on device **";
  EXPECT_EQ(occurrences(p.out(), said), 1) << p.out();
  EXPECT_EQ(p.out().find("written successfully"), std::string::npos);
  EXPECT_EQ(p.s.listing.take_held(), said + "\n");
  EXPECT_TRUE(disk.files().empty());
}

// The body by hand: dres 1, Rmerge up to 0.3 (R 0.3, steps 0.04), two shells.
TEST(StatisticsPlot, PostscriptBody) {
  PlotSession p("");
  p.con.add_answers("1\n0.3\ny\n" + (p.dir / "b").string() + "\n");
  p.plot.add_key(kKeyEnter);
  plstat(p.s, 2, std::vector<float>{2.0f, 1.0f}, std::vector<float>{0.1f, 0.2f}, 1.0f,
         std::string("a (b)") + std::string(123, ' '));
  const std::string eps = p.dir.read("b.eps");
  const std::vector<std::string> expected = {
      // Y(t) = 300 + t 395 / 0.3: the tick at 0 gets a label only.
      "/XSave save def\nC0 (0.00) 20 38  300.00 P\nC1 1 W 62 352.67 558 352.67 L\nC0 (0.04) 20 38  352.67 P\n",
      "C0 (0.28) 20 38  668.67 P\nC1 1 W 560.00 302 560.00 698 L\nC0 (1.0) 20 560.00 284 P\n",
      // X(d) = 560 - 575 (1 - 1/d): 1.1 at 507.73 is drawn, 1.2 at 464.17 lies
      // within 50 of it and is skipped.
      "C1 1 W 507.73 302 507.73 698 L\nC0 (1.1) 20 507.73 284 P\nC1 1 W 427.31 302 427.31 698 L\n",
      // The curve from (X(2), Y(0.1)) to (X(1), Y(0.2)), X clamped to 558.
      "\nC2 3 W\n 272.50 431.67 558.00 563.33 L\n3 W C0 60 700 560 700 L 560 700 560 300 L\n",
      "(Rmerge against resolution (\\305)) 25 310 738 P\n(a \\(b\\))  20 310 715 P\nshowpage XSave restore\n"
      "%%Trailer\n%%EOF\n",
  };
  for (const std::string& part : expected) EXPECT_NE(eps.find(part), std::string::npos) << part;
}

// One copy through Ghostscript: no error, and the ink inside the header's box.
TEST(StatisticsPlot, GhostscriptRendersTheCopy) {
  if (std::system("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  PlotSession p("");
  p.con.add_answers("0.7\n\ny\n" + (p.dir / "cc").string() + "\n");
  p.plot.add_key(kKeyEnter);
  const std::vector<float> d = {5.0f, 2.0f, 1.2f, 0.9f, 0.7f}, v = {99.5f, 97, 80, -40, 12};
  plstat(p.s, 10, d, v, 0.7f, "first (one) vs second");
  ASSERT_TRUE(p.dir.exists("cc.eps"));
  const tarvo_test::CommandOutput gs =
      tarvo_test::command_output("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=bbox '" + (p.dir / "cc.eps").string() + "' 2>&1");
  EXPECT_EQ(gs.status, 0) << gs.text;
  EXPECT_EQ(gs.text.find("Error"), std::string::npos) << gs.text;
  const auto at = gs.text.find("%%HiResBoundingBox:");
  ASSERT_NE(at, std::string::npos) << gs.text;
  double x1, y1, x2, y2;
  std::istringstream(gs.text.substr(at + 19)) >> x1 >> y1 >> x2 >> y2;
  EXPECT_GE(x1, 10);
  EXPECT_GE(y1, 10);
  EXPECT_LE(x2, 590);
  EXPECT_LE(y2, 780);
}

}  // namespace
