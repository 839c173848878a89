// Simulated powder diagrams (dataset-menu G): the dialogue, the merged and
// weighted reflections, the peak list in the listing file, the traces on
// screen and in the PostScript copy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/recording_plot.hpp"
#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/space_groups.hpp"
#include "dialogue_harness.hpp"
#include "eps_check.hpp"
#include "small_disk.hpp"
#include "maps/maps_menu.hpp"
#include "maps/powder_simulation.hpp"

namespace {

using namespace tarvo;
using tarvo_test::occurrences;
using tarvo_test::ScratchDir;
using tarvo_test::visible;

constexpr double kPi = 3.14159265358979323846;
constexpr double kLambda = 1.54178;

int entry_of(int it_number) {
  for (int e = 1; e <= kSpaceGroupEntries; ++e) {
    if (entry_it_number(e) == it_number) return e;
  }
  return 0;
}

struct Reflection {
  int h, k, l;
  float i, sigma;
};

// A session with a cubic cell, drawing into a recorder; the listing file in
// a scratch folder.
struct PowderRun {
  explicit PowderRun(std::string answers, int it_number = 1, float a = 4.0f) : con(std::move(answers)), s(con) {
    s.gui.frontend_mode = 1;
    s.plot = &plot;
    s.store.allocate(200000);
    s.listing.open((dir / "x.tvo").string());
    s.laue.cell_original = {a, a, a, 90, 90, 90};
    s.laue.cell_current = s.laue.cell_original;
    s.laue.cell_transform = kIdentity3;
    s.disp.volume_current = volume(s.laue.cell_current);
    s.laue.lattice_current = 'P';
    s.spag.space_group_entry = entry_of(it_number);
    expsym(s);
  }
  void add(const std::vector<Reflection>& refs, const std::string& label = "data") {
    DatasetAppender out(s);
    for (const Reflection& r : refs) out.add(r.h, r.k, r.l, r.i, r.sigma);
    out.commit(label);
  }
  // Runs the dialogue; a run that reads past its answers fails the test.
  void go() {
    try {
      powder(s);
    } catch (const ProgramEnd&) {
      ADD_FAILURE() << "the dialogue wanted more answers:\n" << out();
    }
  }
  std::string out() const { return visible(con.output()); }
  std::string listing() {
    s.listing.close();
    return dir.read("x.tvo");
  }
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

// Every reflection with 0 < h^2 + k^2 + l^2 <= n2, intensity 1000.
std::vector<Reflection> sphere(int n2, float intensity = 1000.0f, float sigma = 10.0f) {
  std::vector<Reflection> refs;
  for (int h = -4; h <= 4; ++h)
    for (int k = -4; k <= 4; ++k)
      for (int l = -4; l <= 4; ++l)
        if (int q = h * h + k * k + l * l; q > 0 && q <= n2) refs.push_back({h, k, l, intensity, sigma});
  return refs;
}

// The peak list as read back from the listing: each peak line starts with
// its height (F9.4) and 2-theta (F11.4); contributors follow from column 21,
// on the peak's line or on lines that start with 20 blanks.
struct ListedContributor {
  double two_theta;
  int h, k, l;
  double share, intensity, sigma;
};
struct ListedPeak {
  double height, position;
  std::vector<ListedContributor> contributors;
};
std::vector<ListedPeak> listed_peaks(const std::string& listing) {
  std::vector<ListedPeak> peaks;
  std::istringstream in(listing);
  bool in_table = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  of peak", 0) == 0) {
      in_table = true;
      continue;
    }
    if (line.rfind(" ---", 0) == 0 || line.rfind(" Trace #", 0) == 0) in_table = false;
    if (!in_table || line.size() < 20) continue;
    if (line.substr(0, 20).find_first_not_of(' ') != std::string::npos) {
      peaks.push_back({std::stod(line.substr(0, 9)), std::stod(line.substr(9, 11)), {}});
    }
    if (line.size() >= 74 && !peaks.empty()) {
      peaks.back().contributors.push_back({std::stod(line.substr(20, 11)), std::stoi(line.substr(31, 5)),
                                           std::stoi(line.substr(36, 4)), std::stoi(line.substr(40, 4)),
                                           std::stod(line.substr(44, 10)), std::stod(line.substr(54, 10)),
                                           std::stod(line.substr(64, 10))});
    }
  }
  return peaks;
}

// The answers up to the datasets: wavelength, range, marks, W and V.
std::string first_answers(const std::string& range = "10 45", const std::string& widths = "") {
  return "\n" + range + "\n\n" + widths + "\n";
}

// The copy on a full disk: the failure with its cause on the console and in
// the listing, and no file left.
TEST(Powder, CopyOnAFullDiskSaysWhy) {
  PowderRun r(first_answers("20 25", "0.05 0.1") + "\nN\n", 1);
  tarvo_test::SmallDisk disk(r.dir / "full", 16);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  disk.fill();
  r.add({{1, 0, 0, 500, 5}});
  r.plot.add_key(kKeyEnter);
  r.con.add_answers((disk.path() / "one").string() + "\n");
  r.go();
  const std::string said =
      " ** Cannot write file " + (disk.path() / "one.eps").string() + " - no space left on device **";
  EXPECT_EQ(tarvo_test::occurrences(r.out(), said), 1) << r.out();
  EXPECT_NE(r.listing().find(said + "\n"), std::string::npos);
  EXPECT_TRUE(disk.files().empty());
}

// Bragg's law: 2-theta of a cubic reflection, a = 4 Angstrom.
double bragg(int n2, double a = 4.0) { return 2 * std::asin(kLambda * std::sqrt(n2) / (2 * a)) * 180 / kPi; }

// Peak positions by Bragg's law; heights in the ratio of the powder
// multiplicities of 100, 110, 111 in m-3m: 6 : 12 : 8.
TEST(Powder, CubicPeaksFollowBraggAndMultiplicity) {
  PowderRun r(first_answers("10 50") + "0\nN\n", 221);
  r.add(sphere(4));
  r.plot.add_key(kKeyEnter);
  r.con.add_answers("\n");  // no PostScript
  r.go();
  const std::vector<ListedPeak> peaks = listed_peaks(r.listing());
  ASSERT_EQ(peaks.size(), 4u);  // 100, 110, 111, 200 below 50 degrees
  const int n2[] = {1, 2, 3, 4};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(peaks[i].position, bragg(n2[i]), 0.005) << i;
  // 110 is the highest: 99 at its highest sample, a little more between
  // samples (the parabola through three samples 0.01 degree apart).
  EXPECT_NEAR(peaks[1].height, 99.15, 0.15);
  EXPECT_NEAR(peaks[0].height / peaks[1].height, 6.0 / 12.0, 0.02 * 0.5);
  EXPECT_NEAR(peaks[2].height / peaks[1].height, 8.0 / 12.0, 0.02 * 8.0 / 12.0);
}

// Lp on: the heights of 100 and 111 (P1, equal intensities) in the ratio of
// (1 + cos^2 2theta) / (sin^2 theta cos theta).
TEST(Powder, LorentzPolarisationRatio) {
  PowderRun r(first_answers("10 45") + "0\n\n", 1);
  r.add({{1, 0, 0, 500, 5}, {1, 1, 1, 500, 5}});
  r.plot.add_key(kKeyEnter);
  r.con.add_answers("\n");
  r.go();
  const std::vector<ListedPeak> peaks = listed_peaks(r.listing());
  ASSERT_EQ(peaks.size(), 2u);
  auto lp = [](int n2) {
    const double st = kLambda * std::sqrt(n2) / 8, ct = std::sqrt(1 - st * st), c2 = 1 - 2 * st * st;
    return (1 + c2 * c2) / (st * st * ct);
  };
  EXPECT_NEAR(peaks[0].height, 99.15, 0.15);
  EXPECT_NEAR(peaks[1].height / peaks[0].height, lp(3) / lp(1), 0.01 * lp(3) / lp(1));
}

TEST(Powder, StabiliserCounts) {
  struct Case { int it; int h, k, l, m; };
  // By hand: in 432 the fourfold axis along 100 and the four twofold axes
  // normal to it; the twofold axis along 110 with those along 1-10 and 001;
  // the threefold along 111 with the three twofold axes normal to it.
  const Case cases[] = {{1, 1, 0, 0, 1}, {1, 2, 3, 4, 1}, {221, 1, 0, 0, 8}, {221, 1, 1, 0, 4},
                        {221, 1, 1, 1, 6}, {221, 1, 2, 3, 1}, {2, 1, 2, 3, 1}, {3, 0, 1, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.it << ": " << c.h << c.k << c.l);
    PowderRun r("", c.it);
    EXPECT_EQ(stabiliser_count(r.s.symm, c.h, c.k, c.l), c.m);
  }
}

// Parse the EPS traces: the Y of the samples of trace `trace` (from 0).
std::vector<double> eps_trace(const std::string& eps, int trace) {
  std::vector<double> y;
  std::istringstream in(eps);
  int seen = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("2 W C", 0) == 0) {
      ++seen;
      continue;
    }
    if (seen != trace || line.size() != 30 || line.substr(28) != " L") continue;
    if (y.empty()) y.push_back(std::stod(line.substr(7, 7)));
    y.push_back(std::stod(line.substr(21, 7)));
    if (y.size() == 2501) break;
  }
  return y;
}

// One reflection: the PostScript trace falls to half its height at
// 2-theta +- sqrt(W + V tan(theta))/2.
TEST(Powder, OneLineIsHalfHeightAtHalfTheWidth) {
  const double lo = 20, hi = 25, W = 0.05, V = 0.1;
  PowderRun r(first_answers("20 25", "0.05 0.1") + "\nN\n", 1);
  r.add({{1, 0, 0, 500, 5}});
  r.plot.add_key(kKeyEnter);
  r.con.add_answers((r.dir / "one").string() + "\n");
  r.go();
  tarvo_test::expect_renders_in_box((r.dir / "one.eps").string());
  const std::string eps = r.dir.read("one.eps");
  const std::vector<double> y = eps_trace(eps, 0);
  ASSERT_EQ(y.size(), 2501u) << eps.substr(0, 2000);
  const double step = (hi - lo) / 2500;
  const double centre = bragg(1);
  const double half_width = std::sqrt(W + V * std::tan(centre / 2 * kPi / 180)) / 2;
  // Page Y = 400 + 285 x sample; the highest sample is 1.
  double top = 0;
  for (double v : y) top = std::max(top, v);
  EXPECT_NEAR(top, 685.0, 0.006);
  for (int side : {-1, +1}) {
    const double expected = centre + side * half_width;
    // The sample where the trace crosses half height.
    int k = static_cast<int>(std::lround((centre - lo) / step));
    while (k > 0 && k < 2500 && y[k] - 400 > 285 * 0.5) k += side;
    const double crossing = lo + step * k;
    EXPECT_NEAR(crossing, expected, step * 1.01) << side;
  }
  EXPECT_NE(eps.find("2 W C0\n"), std::string::npos);
  EXPECT_NE(eps.find("(Simulated powder diffraction diagram) 25 295 725 P\n(2-theta -->) 20 295 360 P\n"
                     "showpage XSave restore\n%%Trailer\n%%EOF\n"),
            std::string::npos);
  // Marks at 20 and 25 (the range is not wider than three steps).
  EXPECT_NE(eps.find("  45.00 400.00  45.00 392.00 L\n(20) 15  45.00 383 P\n"), std::string::npos);
  EXPECT_NE(eps.find(" 545.00 400.00 545.00 392.00 L\n(25) 15 545.00 383 P\n"), std::string::npos);
}

TEST(Powder, Marks) {
  struct Case { double lo, hi; int m; std::vector<double> marks; };
  const Case cases[] = {
      {7, 60, 5, {10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60}},
      {7, 15, 5, {7, 12}},
      {0, 60, 5, {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60}},
      {10, 11, 100, {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi << " step " << c.m);
    EXPECT_EQ(powder_marks(c.lo, c.hi, c.m), c.marks);
  }
}

// The dialogue's answers as the screen shows them: traces (one colour each),
// the mark labels and the questions asked again.
TEST(Powder, DialogueCases) {
  struct Case {
    const char* what;
    std::string answers;  // up to and including the Lp answer
    std::vector<int> trace_colours;
    std::vector<std::string> labels;  // mark labels drawn
    int range_questions, dataset_questions, width_questions;
  };
  const std::vector<std::string> every_five = {"10", "15", "20", "25", "30", "35", "40", "45", "50", "55", "60"};
  std::vector<std::string> every_five_from_0 = every_five;
  every_five_from_0.insert(every_five_from_0.begin(), {"0", "5"});
  const Case cases[] = {
      {"3 1 3", "\n\n\n\n3 1 3\n\n\n", {3, 4, 5}, every_five_from_0, 1, 1, 1},
      {"2 0 3", "\n\n\n\n2 0 3\n\n\n", {3}, every_five_from_0, 1, 1, 1},
      {"0", "\n\n\n\n0\n\n\n", {}, every_five_from_0, 1, 1, 1},
      {"7..60", "\n7 60\n5\n\n\n\n\n", {3, 4, 5}, every_five, 1, 1, 1},
      {"7..15", "\n15 7\n5\n\n\n\n\n", {3, 4, 5}, {"7", "12"}, 1, 1, 1},
      {"60 10", "\n60 10\n10\n\n1\n\n\n", {3}, {"10", "20", "30", "40", "50", "60"}, 1, 1, 1},
      {"10 10.5 refused", "\n10 10.5\n10\n10 20\n\n\n1\n\n\n", {3}, {"10", "15", "20"}, 3, 1, 1},
      {"one number refused", "\n10\n10 20\n\n\n1\n\n\n", {3}, {"10", "15", "20"}, 2, 1, 1},
      {"beyond 180", "\n0 180.01\n0 180\n10 20\n\n\n1\n\n\n", {3}, {"10", "15", "20"}, 3, 1, 1},
      {"W V 0 0 and -1 0", "\n10 20\n\n0 0\n-1 0\n\n1\n\n\n", {3}, {"10", "15", "20"}, 1, 1, 3},
      {"30 digits", "\n10 20\n\n\n" + std::string(30, '9') + "\n1 2\n\n\n", {3, 4}, {"10", "15", "20"}, 1, 2, 1},
      {"4 of 3", "\n10 20\n\n\n4\n2\n\n\n", {3}, {"10", "15", "20"}, 1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // a = 10: 100 at 8.8, 110 at 12.5, 211 at 21.7 degrees.
    PowderRun r(c.answers, 1, 10.0f);
    for (int d = 0; d < 3; ++d) r.add({{1, 0, 0, 500, 5}, {1, 1, 0, 300, 5}, {2, 1, 1, 100, 5}});
    r.plot.add_key(kKeyEnter);
    r.con.add_answers("\n");
    r.go();
    const std::string out = r.out();
    EXPECT_EQ(occurrences(out, " Minimum and maximum 2-theta [0 60]: "), c.range_questions);
    EXPECT_EQ(occurrences(out, " Datasets to be plotted, in order [1 2 3]: "), c.dataset_questions);
    EXPECT_EQ(occurrences(out, " [0.02 0.08]: "), c.width_questions);
    if (c.dataset_questions > 1) {
      EXPECT_NE(out.find(" ** ERROR - Unknown dataset **"), std::string::npos);
    }
    if (c.width_questions > 1) {
      EXPECT_NE(out.find(" ** ERROR - W+V*tan(theta) must be above zero"), std::string::npos);
    }
    // The trace colours, in drawing order, before the frame's colour 2.
    std::vector<int> colours;
    for (const std::string& e : r.entries("colour ")) {
      const int colour = std::stoi(e.substr(7));
      if (colour == 2) break;
      colours.push_back(colour);
    }
    EXPECT_EQ(colours, c.trace_colours);
    std::vector<std::string> labels;
    for (const std::string& e : r.entries("text_at ")) {
      const std::string text = e.substr(e.find('\'') + 1, e.rfind('\'') - e.find('\'') - 1);
      if (text.find_first_not_of("0123456789") == std::string::npos) labels.push_back(text);
    }
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(r.plot.log().back(), "close");
  }
}

// The peak list: heading, one block per trace, contributors above the
// threshold in order of 2-theta, the closing rule.
TEST(Powder, PeakListLayout) {
  PowderRun r("\n10 35\n\n\n2 1\n0\nn\n", 1);
  r.add({{1, 0, 0, 500, 5}}, "first");
  r.add({{1, 0, 0, 500, 5}, {0, 1, 0, 250, 5}, {1, 1, 0, 100, 10}, {1, 1, 0, 300, 10}}, "second");
  r.plot.add_key(kKeyEnter);
  r.con.add_answers("\n");
  r.go();
  const std::string tvo = r.listing();
  std::ostringstream expected;
  expected << "\n Peak analysis of simulated powder diagram\n\n";
  expected << " Lambda =  1.54178   10.00 < 2-theta < 35.00   Contributor threshold =  0.00 %\n";
  expected << " Parameters of Lorentzian with full width at half height = sqrt(W+V*tan(theta))\n";
  expected << " are  W =  0.0200  and  V =  0.0800\n\n";
  expected << " The calculated intensities take multiplicities and Lp factors into account,\n";
  expected << " I(raw) and its esd do not.\n";
  expected << "\n Trace #  1,   dataset #  2   second\n\n";
  expected << " Intensity   2-theta      2-theta, hkl, I(raw) and esd[I(raw)]\n";
  expected << "  of peak    of peak            of major contributors\n\n";
  EXPECT_NE(tvo.find(expected.str()), std::string::npos) << tvo;
  const std::vector<ListedPeak> peaks = listed_peaks(tvo);
  // Trace 1: 100 with 010 (one 2-theta), 110; trace 2: 100.
  ASSERT_EQ(peaks.size(), 3u) << tvo;
  // In P1 100 and 010 are apart; listed in the order of the list (by l, k,
  // h: 100 before 010), each contributing its own Lorentzian.
  ASSERT_EQ(peaks[0].contributors.size(), 2u);
  EXPECT_EQ(peaks[0].contributors[0].k, 0);
  EXPECT_EQ(peaks[0].contributors[1].k, 1);
  EXPECT_NEAR(peaks[0].contributors[0].two_theta, bragg(1), 1e-4);
  EXPECT_NEAR(peaks[0].contributors[0].share + peaks[0].contributors[1].share, peaks[0].height, 0.05);
  EXPECT_NEAR(peaks[0].contributors[1].intensity, 250.0, 1e-4);
  // The 110 mean: weights max(I/s, 3)/s = 1 and 3: (100 + 900)/4 = 250,
  // sigma 1/sqrt(2/100).
  ASSERT_EQ(peaks[1].contributors.size(), 1u);
  const ListedContributor& c = peaks[1].contributors[0];
  EXPECT_EQ(c.h * 100 + c.k * 10 + c.l, 110);
  EXPECT_NEAR(c.two_theta, bragg(2), 1e-4);
  EXPECT_NEAR(c.intensity, 250.0, 1e-4);
  EXPECT_NEAR(c.sigma, 1 / std::sqrt(0.02), 1e-4);
  EXPECT_NE(tvo.find("\n Trace #  2,   dataset #  1   first\n"), std::string::npos);
  EXPECT_NE(tvo.find("\n " + std::string(78, '-') + "\n\n"), std::string::npos);
  EXPECT_EQ(tvo.find("nan"), std::string::npos);
}

// Threshold 100: a reflection is listed only when it alone reaches the
// interpolated height; the peak of two equal reflections then has none and
// gets the two-number line. No answer: nothing of the analysis at all.
TEST(Powder, ThresholdsAndNoAnalysis) {
  {
    PowderRun r("\n10 30\n\n\n100\nn\n", 1);
    r.add({{1, 0, 0, 500, 5}, {0, 1, 0, 500, 5}});
    r.plot.add_key(kKeyEnter);
    r.con.add_answers("\n");
    r.go();
    const std::vector<ListedPeak> peaks = listed_peaks(r.listing());
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_TRUE(peaks[0].contributors.empty());
    EXPECT_NEAR(peaks[0].height, 99.15, 0.15);
    EXPECT_NEAR(peaks[0].position, bragg(1), 0.005);
  }
  {
    PowderRun r("\n10 30\n\n\n\nn\n", 1);
    r.add({{1, 0, 0, 500, 5}});
    r.plot.add_key(kKeyEnter);
    r.con.add_answers("\n");
    r.go();
    EXPECT_EQ(r.listing().find("Peak analysis"), std::string::npos);
  }
  {
    // No dataset chosen: the heading and the closing rule only.
    PowderRun r("\n10 30\n\n\n0\n0\nn\n", 1);
    r.add({{1, 0, 0, 500, 5}});
    r.add({{1, 0, 0, 500, 5}});
    r.plot.add_key(kKeyEnter);
    r.con.add_answers("\n");
    r.go();
    const std::string tvo = r.listing();
    EXPECT_NE(tvo.find(" I(raw) and its esd do not.\n " + std::string(78, '-') + "\n\n"), std::string::npos) << tvo;
    EXPECT_EQ(tvo.find("Trace #"), std::string::npos);
  }
}

// Faults: every group dropped (intensities below zero) gives a flat trace and
// no peaks; sigmas of zero or below never make a weight or a mean infinite.
TEST(Powder, DroppedGroupsAndSigmasOfZero) {
  struct Case {
    const char* what;
    std::vector<Reflection> refs;
    std::size_t peaks;
  };
  const Case cases[] = {
      {"all negative", {{1, 0, 0, -50, 5}, {1, 1, 0, -20, 5}}, 0},
      {"sigma 0", {{1, 0, 0, 500, 0}, {1, 1, 0, 300, 0}}, 2},
      {"sigma -1 and 0 beside a good one", {{1, 0, 0, 500, -1}, {1, 0, 0, 400, 4}, {1, 1, 0, 300, 0}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PowderRun r("\n10 45\n\n\n0\nn\n", 1);
    r.add(c.refs);
    r.plot.add_key(kKeyEnter);
    r.con.add_answers((r.dir / "p").string() + "\n");
    r.go();
    const std::string tvo = r.listing();
    EXPECT_EQ(listed_peaks(tvo).size(), c.peaks) << tvo;
    EXPECT_EQ(tvo.find("nan"), std::string::npos) << tvo;
    EXPECT_EQ(tvo.find("inf"), std::string::npos) << tvo;
    tarvo_test::expect_renders_in_box((r.dir / "p.eps").string());
    const std::string eps = r.dir.read("p.eps");
    EXPECT_EQ(eps.find("nan"), std::string::npos);
    EXPECT_EQ(eps.find('*'), std::string::npos);
    if (c.peaks == 0) {
      const std::vector<double> y = eps_trace(eps, 0);
      ASSERT_EQ(y.size(), 2501u);
      for (double v : y) ASSERT_EQ(v, 400.0);
    }
  }
}

TEST(Powder, NoDataNoWindowAndFullStore) {
  {
    // 100 lies below 25 degrees: nothing of dataset 1 in the range.
    PowderRun r("\n25 45\n\n\n0\n\n\n", 1);
    r.add({{1, 0, 0, 500, 5}});
    r.go();
    EXPECT_NE(r.out().find(" ** No data for dataset #   1 **\r\n\n Enter <CR> to abort"), std::string::npos);
    EXPECT_TRUE(r.plot.log().empty());
    EXPECT_EQ(r.listing().find("Peak analysis"), std::string::npos);
  }
  {
    PowderRun r("\n\n\n\n\n\n\n", 1);
    r.add({{1, 0, 0, 500, 5}});
    r.plot.set_no_display();
    r.go();
    EXPECT_NE(r.out().find(" ** Graphics initialization error **\r\n\n Enter <CR> to abort"), std::string::npos);
    EXPECT_EQ(r.out().find("Postscript"), std::string::npos);
  }
  {
    // A store with room for the data but not for the simulated list.
    PowderRun r("\n\n\n\n\n\n\n", 1);
    Session& s = r.s;
    s.store.allocate(3);
    r.add({{1, 0, 0, 500, 5}, {1, 1, 0, 500, 5}, {1, 1, 1, 500, 5}});
    r.go();
    EXPECT_NE(r.out().find("Not enough working space to store reflection data."), std::string::npos);
    EXPECT_TRUE(r.plot.log().empty());
  }
}

// Resize during the key wait: the traces are sampled again for the new width.
TEST(Powder, ResizeResamples) {
  PowderRun r("\n\n\n\n\n\n\n", 1);
  r.add({{1, 0, 0, 500, 5}});
  r.plot.add_key(0);
  r.plot.add_resize(800, 600);
  r.plot.add_expose();
  r.plot.add_key('x');
  r.con.add_answers("\n");
  r.go();
  // Frame at 640 x 480: x0 = 32, x1 = 32 + 576; at 800 x 600: x0 = 40, x1 = 760.
  EXPECT_EQ(r.entries("line 32 34 608 34").size(), 1u);
  EXPECT_EQ(r.entries("line 40 42 760 42").size(), 1u);
  EXPECT_EQ(r.entries("clear 0").size(), 2u);
  EXPECT_EQ(r.plot.log().back(), "close");
}

// The copy through Ghostscript: no error, ink inside the header's box.
TEST(Powder, GhostscriptRendersTheCopy) {
  if (!tarvo_test::have_ghostscript()) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  PowderRun r("\n5 50\n\n\n1 2 3\n\n\n", 221);
  for (int d = 0; d < 3; ++d) r.add(sphere(6, 1000.0f + 300.0f * d));
  r.plot.add_key(kKeyEnter);
  r.con.add_answers((r.dir / "three").string() + "\n");
  r.go();
  ASSERT_TRUE(r.dir.exists("three.eps"));
  tarvo_test::expect_renders_in_box((r.dir / "three.eps").string());
  // Traces 1, 2, 3 in C0, C4, C5.
  const std::string eps = r.dir.read("three.eps");
  EXPECT_EQ(occurrences(eps, "2 W C0\n") + occurrences(eps, "2 W C4\n") + occurrences(eps, "2 W C5\n"), 3);
}

// The fast profile against the plain sum of Lorentzians.
TEST(Powder, ProfileAgreesWithThePlainSum) {
  PowderReflections list;
  const int n = 5000;
  std::srand(7);
  for (int j = 1; j <= n; ++j) {
    list.two_theta.push_back(static_cast<float>(5 + 70.0 * std::rand() / RAND_MAX));
    list.weight.push_back(static_cast<float>(1 + 1000.0 * std::rand() / RAND_MAX));
  }
  const PowderProfile profile(list, 0, n, 0.02, 0.08);
  double largest = 0, worst = 0;
  for (double x = 0; x <= 80; x += 0.0137) largest = std::max(largest, profile.plain_sum(x));
  for (double x = 0; x <= 80; x += 0.0137) worst = std::max(worst, std::abs(profile.at(x) - profile.plain_sum(x)));
  EXPECT_LT(worst / largest, 1e-9);
}

}  // namespace
