// Reciprocal-space layers (main-menu R): the menu, the spot list, the layer
// drawn true to the reciprocal metric on screen and in PostScript, and the
// keys that step through layers and axes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "console/recording_plot.hpp"
#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/space_groups.hpp"
#include "dialogue_harness.hpp"
#include "eps_check.hpp"
#include "maps/layer_plot.hpp"
#include "maps/maps_menu.hpp"

namespace {

using namespace tarvo;
using tarvo_test::occurrences;
using tarvo_test::ScratchDir;
using tarvo_test::visible;

constexpr double kPi = 3.14159265358979323846;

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

struct LayerRun {
  LayerRun(std::string answers, const Cell& cell, int it_number, int capacity = 100000)
      : con(std::move(answers)), s(con) {
    s.gui.frontend_mode = 1;
    s.plot = &plot;
    s.store.allocate(capacity);
    s.laue.cell_original = cell;
    s.laue.cell_current = cell;
    s.laue.cell_transform = kIdentity3;
    s.disp.volume_current = volume(cell);
    s.laue.lattice_current = 'P';
    s.spag.space_group_entry = entry_of(it_number);
    expsym(s);
  }
  void add(const std::vector<Reflection>& refs, const std::string& label = "layer data") {
    DatasetAppender out(s);
    for (const Reflection& r : refs) out.add(r.h, r.k, r.l, r.i, r.sigma);
    out.commit(label);
  }
  void go() {
    try {
      recisp(s);
    } catch (const ProgramEnd&) {
      ADD_FAILURE() << "the dialogue wanted more answers:\n" << out();
    }
  }
  std::string out() const { return visible(con.output()); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // The spots of the current dataset, as the menu makes them.
  SpotList spots(char keq) const {
    return build_spot_list(s.store, s.symm.reflection_count, s.laue.dataset_current, crystal_frame(s), keq);
  }
  // The text drawn on line `line`, in drawing order.
  std::vector<std::string> texts(int line) const {
    std::vector<std::string> found;
    const std::string head = "text " + std::to_string(line) + " '";
    for (const std::string& e : plot.log())
      if (e.rfind(head, 0) == 0) found.push_back(e.substr(head.size(), e.size() - head.size() - 1));
    return found;
  }
  ScratchDir dir;
  ScriptedConsole con;
  Session s;
  RecordingPlot plot;
};

// What a layer's PostScript body holds, read back from the file.
struct PageLine {
  double x1, y1, x2, y2;
  bool origin;
};
struct PageSpot {
  int colour;
  double x, y, r;
};
struct Page {
  std::vector<std::string> titles;
  std::vector<PageLine> rows, columns;
  std::vector<PageLine> circles[2];
  std::vector<PageSpot> spots;
  bool circle_begun[2] = {false, false};
  bool ended = false;
};

Page read_page(const std::string& eps) {
  Page p;
  std::istringstream in(eps.substr(eps.find("/XSave save def\n") + 16));
  int section = 0;  // 0 grid, 1 first circle, 2 second circle
  bool origin_next = false;
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 4 && line.substr(line.size() - 2) == " T") p.titles.push_back(line);
    else if (line == "C2 1 W") origin_next = true;
    else if (line == "C3 1 W") section = 1, p.circle_begun[0] = true;
    else if (line == "C4 1 W") section = 2, p.circle_begun[1] = true;
    else if (line == "showpage XSave restore") p.ended = true;
    else if (line.size() == 30 && line.substr(28) == " L") {
      PageLine l{std::stod(line.substr(0, 7)), std::stod(line.substr(7, 7)), std::stod(line.substr(14, 7)),
                 std::stod(line.substr(21, 7)), origin_next};
      origin_next = false;
      if (section > 0) p.circles[section - 1].push_back(l);
      else if (l.y1 == l.y2) p.rows.push_back(l);
      else p.columns.push_back(l);
    } else if (line.size() == 25 && line[0] == 'C' && line.substr(23) == " F") {
      p.spots.push_back({line[1] - '0', std::stod(line.substr(2, 7)), std::stod(line.substr(9, 7)),
                         std::stod(line.substr(16, 7))});
    }
  }
  return p;
}

// The lattice a page shows: the origin, the row spacing (down the page) and
// the step from one column to the next along a row.
struct PageLattice {
  double x0, y0, row, column, slant;  // slant: x shift per row, down the page
};
PageLattice lattice_of(const Page& p) {
  PageLattice g{};
  const PageLine* row0 = nullptr;
  const PageLine* col0 = nullptr;
  for (const PageLine& l : p.rows)
    if (l.origin) row0 = &l;
  for (const PageLine& l : p.columns)
    if (l.origin) col0 = &l;
  EXPECT_TRUE(row0 != nullptr && col0 != nullptr);
  if (row0 == nullptr || col0 == nullptr) return g;
  g.y0 = row0->y1;
  // The origin column where it crosses the origin row.
  const double t = (g.y0 - col0->y1) / (col0->y2 - col0->y1);
  g.x0 = col0->x1 + t * (col0->x2 - col0->x1);
  g.slant = (col0->x2 - col0->x1) / (col0->y1 - col0->y2);  // per unit down the page
  double row = 1e9, column = 1e9;
  for (const PageLine& l : p.rows)
    if (!l.origin && std::abs(l.y1 - g.y0) > 0.5) row = std::min(row, std::abs(l.y1 - g.y0));
  for (const PageLine& l : p.columns) {
    if (l.origin) continue;
    const double tt = (g.y0 - l.y1) / (l.y2 - l.y1);
    const double x = l.x1 + tt * (l.x2 - l.x1);
    if (std::abs(x - g.x0) > 0.5) column = std::min(column, std::abs(x - g.x0));
  }
  g.row = row;
  g.column = column;
  return g;
}

// The (down, right) indices of every spot, and how far the worst one lies
// from a lattice point (in page points).
std::set<std::pair<int, int>> spot_indices(const Page& p, const PageLattice& g, double& worst) {
  std::set<std::pair<int, int>> found;
  worst = 0;
  for (const PageSpot& s : p.spots) {
    const double down = (g.y0 - s.y) / g.row;
    const double right = (s.x - g.x0 - down * g.row * g.slant) / g.column;
    const long d = std::lround(down), r = std::lround(right);
    worst = std::max({worst, std::abs(down - d) * g.row, std::abs(right - r) * g.column});
    found.insert({static_cast<int>(d), static_cast<int>(r)});
  }
  return found;
}

std::vector<Reflection> plane(int l, int hmax, int kmax) {
  std::vector<Reflection> refs;
  for (int h = -hmax; h <= hmax; ++h)
    for (int k = -kmax; k <= kmax; ++k)
      if (h != 0 || k != 0) refs.push_back({h, k, l, 100.0f + 10.0f * h * h, 5.0f});
  return refs;
}

// Layer 0 of an orthogonal cell: spots on the lattice of the rows and
// columns, spaced in the ratio a* : b* = b : a; the first circle of
// resolution d has radius 1/d, in row spacings 1/(d a* sin(gamma*)).
TEST(LayerPage, OrthogonalAndHexagonalLattices) {
  struct Case {
    const char* what;
    Cell cell;
    int it;
    double row_over_column;  // a* sin(gamma*) / b*
    double slant;            // cot(gamma*): x shift per row spacing
    double circle_in_rows;   // 1 / (d a* sin(gamma*)), d = 1
  };
  const double hex_a_star = 1 / (5 * std::sin(120 * kPi / 180));
  const Case cases[] = {
      {"orthogonal", {5, 8, 10, 90, 90, 90}, 1, (1 / 5.0) / (1 / 8.0), 0, 1 / (1 / 5.0)},
      // gamma 120: gamma* = 60, a* = b* = 1/(a sin 120).
      {"hexagonal", {5, 5, 8, 90, 90, 120}, 168, std::sin(60 * kPi / 180), 1 / std::tan(60 * kPi / 180),
       1 / (hex_a_star * std::sin(60 * kPi / 180))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayerRun r("", c.cell, c.it);
    r.con.add_answers("P\n" + r.path("layer") + "\n\n\nE\n");
    r.add(plane(0, 7, 9));
    r.go();
    tarvo_test::expect_renders_in_box(r.path("layer.eps"));
    const Page p = read_page(r.dir.read("layer.eps"));
    ASSERT_TRUE(p.ended);
    const PageLattice g = lattice_of(p);
    EXPECT_NEAR(g.row / g.column, c.row_over_column, 2e-3);
    EXPECT_NEAR(g.slant, c.slant, 2e-3);
    double worst;
    const auto found = spot_indices(p, g, worst);
    EXPECT_LT(worst, 0.06);  // coordinates written to 0.01
    EXPECT_EQ(found.size(), 15u * 19u - 1u);
    EXPECT_EQ(p.spots.size(), 15u * 19u - 1u);
    // The first circle about the origin: every chord end at 1/d.
    ASSERT_FALSE(p.circles[0].empty());
    for (const PageLine& l : p.circles[0]) {
      EXPECT_NEAR(std::hypot(l.x1 - g.x0, l.y1 - g.y0) / g.row, c.circle_in_rows, 2e-3);
    }
    // Rows and columns at gamma*: the angle of the origin column with the rows.
    const PageLine* col0 = nullptr;
    for (const PageLine& l : p.columns)
      if (l.origin) col0 = &l;
    ASSERT_NE(col0, nullptr);
    const double angle = std::atan2(std::abs(col0->y2 - col0->y1), std::abs(col0->x2 - col0->x1)) * 180 / kPi;
    EXPECT_NEAR(angle, c.it == 168 ? 60.0 : 90.0, 0.05);
  }
}

// With every equivalent shown, a layer holds the spots of gemmi's expansion
// of the space group with Friedel opposites (tools/layer_spot_reference.py).
TEST(LayerPage, AllEquivalentsAsGemmiExpandsThem) {
  using Spots = std::vector<std::pair<int, int>>;
  struct Layer {
    int l;
    Spots hk;
  };
  struct Case {
    int it;
    Cell cell;
    std::vector<Reflection> refs;
    std::vector<Layer> layers;
  };
  const Case cases[] = {
      {75,
       {6, 6, 9, 90, 90, 90},
       {{1, 2, 0, 100, 2}, {3, 1, 0, 100, 2}, {2, 0, 0, 100, 2}, {1, 1, 1, 100, 2}, {2, 1, -1, 100, 2},
        {3, 0, 2, 100, 2}},
       {{0, {{-3, -1}, {-2, 0}, {-2, 1}, {-1, -2}, {-1, 3}, {0, -2}, {0, 2}, {1, -3}, {1, 2}, {2, -1}, {2, 0}, {3, 1}}},
        {1, {{-2, -1}, {-1, -1}, {-1, 1}, {-1, 2}, {1, -2}, {1, -1}, {1, 1}, {2, 1}}},
        {-1, {{-2, -1}, {-1, -1}, {-1, 1}, {-1, 2}, {1, -2}, {1, -1}, {1, 1}, {2, 1}}},
        {2, {{-3, 0}, {0, -3}, {0, 3}, {3, 0}}}}},
      {168,
       {5, 5, 8, 90, 90, 120},
       {{1, 0, 0, 100, 2}, {2, 1, 0, 100, 2}, {1, 1, 1, 100, 2}, {3, -1, 1, 100, 2}},
       {{0, {{-3, 2}, {-2, -1}, {-1, 0}, {-1, 1}, {-1, 3}, {0, -1}, {0, 1}, {1, -3}, {1, -1}, {1, 0}, {2, 1}, {3, -2}}},
        {1, {{-3, 1}, {-2, 1}, {-2, 3}, {-1, -2}, {-1, -1}, {-1, 2}, {1, -2}, {1, 1}, {1, 2}, {2, -3}, {2, -1}, {3, -1}}}}},
      {19,
       {5, 7, 9, 90, 90, 90},
       {{1, 2, 3, 100, 2}, {2, 0, 1, 100, 2}, {0, 3, 0, 100, 2}, {1, 1, 0, 100, 2}},
       {{0, {{-1, -1}, {-1, 1}, {0, -3}, {0, 3}, {1, -1}, {1, 1}}},
        {1, {{-2, 0}, {2, 0}}},
        {3, {{-1, -2}, {-1, 2}, {1, -2}, {1, 2}}}}},
  };
  for (const Case& c : cases) {
    for (const Layer& layer : c.layers) {
      SCOPED_TRACE(testing::Message() << "IT " << c.it << " layer " << layer.l);
      LayerRun r("", c.cell, c.it);
      r.s.run.KEQ = 'A';
      r.con.add_answers("P\n" + r.path("all") + "\nz\n" + std::to_string(layer.l) + "\nE\n");
      r.add(c.refs);
      r.go();
      tarvo_test::expect_renders_in_box(r.path("all.eps"));
    const Page p = read_page(r.dir.read("all.eps"));
      const PageLattice g = lattice_of(p);
      double worst;
      const auto found = spot_indices(p, g, worst);
      EXPECT_LT(worst, 0.06);  // coordinates written to 0.01
      EXPECT_EQ(Spots(found.begin(), found.end()), layer.hk);
    }
  }
}

// The spot list: merged means by the weights max(I/s, 3)/s, the sigma the
// larger of 1/sqrt(sum 1/s^2) and the scatter, size and colour from them.
TEST(LayerSpots, MergingSizeAndColour) {
  struct Case {
    const char* what;
    std::vector<Reflection> refs;
    double mean, sigma;
    float colour;
  };
  const Case cases[] = {
      // Weights 1 and 2: (100 + 400)/3; scatter (66.67 + 33.33)/(2 sqrt 1) = 50
      // beats 1/sqrt(2/100) = 7.07; I/sigma = 3.33.
      {"two measurements", {{1, 2, 3, 100, 10}, {1, 2, 3, 200, 10}}, 500.0 / 3, 50, 7.1f},
      {"strong", {{1, 2, 3, 1000, 10}}, 1000, 10, 10.1f},
      {"weak", {{1, 2, 3, 20, 10}}, 20, 10, 6.1f},
      {"below zero", {{1, 2, 3, -20, 10}}, -20, 10, 4.1001f},
      // Without sigmas the plain mean, and the scatter (100 + 100)/2 as its sigma.
      {"sigmas of zero", {{1, 2, 3, 100, 0}, {1, 2, 3, 300, 0}}, 200, 100, 6.1f},
      {"one sigma of zero", {{1, 2, 3, 100, 0}}, 100, 0, 10.1f},
      // Only the measurement with a sigma counts: 50 = 10 sigma is not above it.
      {"zero and negative sigma beside a good one", {{1, 2, 3, 100, 0}, {1, 2, 3, 300, -1}, {1, 2, 3, 50, 5}}, 50, 5,
       9.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayerRun r("", {10, 10, 10, 90, 90, 90}, 1);
    r.add(c.refs);
    const SpotList list = r.spots('N');
    ASSERT_EQ(list.count, 1);
    ASSERT_EQ(list.size.size(), 1u);
    EXPECT_EQ(list.h[0] * 100 + list.k[0] * 10 + list.l[0], 123);
    EXPECT_NEAR(list.size[0], std::pow(std::max(c.mean, 0.0), 0.25), 1e-4);
    EXPECT_NEAR(list.colour[0], c.colour, 1e-4);
    EXPECT_TRUE(std::isfinite(list.size[0]) && std::isfinite(list.colour[0]));
    (void)c.sigma;
  }
}

// Which measurements become one spot, by the equivalents shown.
TEST(LayerSpots, EquivalentsMerged) {
  struct Case {
    char keq;
    int spots;
  };
  // P4: 120, -2 1 0 (its fourfold image) and -1 -2 0 (Friedel opposite).
  const Case cases[] = {{'N', 3}, {'F', 2}, {'A', 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keq);
    LayerRun r("", {6, 6, 9, 90, 90, 90}, 75);
    r.add({{1, 2, 0, 100, 2}, {-2, 1, 0, 100, 2}, {-1, -2, 0, 100, 2}});
    EXPECT_EQ(r.spots(c.keq).count, c.spots);
  }
}

// The layer and the axes drawn as the keys go, from the labels.
TEST(LayerWindow, KeySequences) {
  enum Event { up, down, left, right, resize, expose, close, enter, nothing };
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::vector<std::string> titles;
  };
  const std::string l0 = "Layer l =   0,  +h down, +k to right", l1 = "Layer l =   1,  +h down, +k to right";
  const std::string k0 = "Layer k =   0,  +l down, +h to right", h0 = "Layer h =   0,  +k down, +l to right";
  const std::string km1 = "Layer k =  -1,  +l down, +h to right";
  const Case cases[] = {
      // The resize comes while the spots are drawn: that drawing is left
      // unlabelled and begun again at the new size.
      {"up, down, left three times, resize, close",
       {up, down, left, left, left, resize, nothing, close},
       {l0, l1, l0, k0, h0, l0}},
      {"right twice, down, enter", {right, right, down, enter}, {l0, h0, k0, km1}},
      {"uncovered while waiting for a key", {nothing, expose, enter}, {l0, l0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayerRun r("Z\nE\n", {5, 6, 7, 90, 90, 90}, 1);
    std::vector<Reflection> refs = plane(0, 2, 2), more = plane(1, 2, 2), side = plane(-1, 1, 1);
    refs.insert(refs.end(), more.begin(), more.end());
    refs.insert(refs.end(), side.begin(), side.end());
    for (int k = -2; k <= 2; ++k) refs.push_back({0, k, 0, 50, 5});
    r.add(refs);
    for (Event e : c.events) {
      switch (e) {
        case up: r.plot.add_key(kKeyUp); break;
        case down: r.plot.add_key(kKeyDown); break;
        case left: r.plot.add_key(kKeyLeft); break;
        case right: r.plot.add_key(kKeyRight); break;
        case resize: r.plot.add_resize(800, 600); break;
        case expose: r.plot.add_expose(); break;
        case close: r.plot.add_close(); break;
        case enter: r.plot.add_key(kKeyEnter); break;
        case nothing: r.plot.add_key(0); break;
      }
    }
    r.go();
    EXPECT_EQ(r.texts(1), c.titles);
    EXPECT_EQ(r.plot.log().back(), "close");
    EXPECT_EQ(r.plot.events_left(), 0u);
    EXPECT_EQ(r.texts(999).size(), c.titles.size());
    EXPECT_EQ(r.texts(2).front(), "Dataset: layer data");
    EXPECT_EQ(r.texts(-1).front(), "Cell:   5.000   6.000   7.000");
    EXPECT_EQ(r.texts(-2).front(), "        90.00   90.00   90.00");
  }
}

// The menu's switches and questions.
TEST(LayerMenu, SettingsAndQuestions) {
  struct Case {
    const char* what;
    std::string answers;
    std::vector<std::string> shown;
    int keys_wanted;  // Enter keys the window needs
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"S three times", "S\nS\nS\nE\n",
       {"[S] SHOW no equivalents", "[S] SHOW all equivalents", "[S] SHOW Friedel equivalents"}, 0, {}},
      {"A twice", "A\nA\nE\n", {"        [A] Display AREA: normal\r", "        [A] Display AREA: zoom\r"}, 0, {}},
      {"circles 0 and 2, one number first", "C\n3\nx y\n0 2\nC\n\n1 1\nE\n",
       {" Current circle resolutions are  1.00 and  1.50 Angstroms",
        " Current circle resolutions are  0.10 and  2.00 Angstroms"},
       0, {}},
      {"initial layer 3, then 0", "I\n3\nZ\nZ\nE\n", {" Enter initial layer number: "}, 2,
       {"Layer l =   3,  +h down, +k to right", "Layer l =   0,  +h down, +k to right"}},
      {"layer numbers beyond 999 refused", "I\n1000\n-2000\nx\n\n999\nZ\nE\n",
       {" ** ERROR - Layer number must lie between -999 and 999 **"}, 1, {"Layer l = 999,  +h down, +k to right"}},
      {"unknown option", "K\nE\n", {" ** ERROR - Unknown option **"}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayerRun r(c.answers, {5, 6, 7, 90, 90, 90}, 1);
    r.add(plane(0, 2, 2));
    for (int i = 0; i < c.keys_wanted; ++i) r.plot.add_key(kKeyEnter);
    r.go();
    const std::string out = r.out();
    std::size_t at = 0;
    for (const std::string& text : c.shown) {
      at = out.find(text, at);
      EXPECT_NE(at, std::string::npos) << text;
    }
    EXPECT_EQ(r.texts(1), c.titles);
  }
  LayerRun r("C\n0 2\nE\n", {5, 6, 7, 90, 90, 90}, 1);
  r.go();
  EXPECT_EQ(r.s.laue.circle_resolutions[0], 0.1f);
  EXPECT_EQ(r.s.laue.circle_resolutions[1], 2.0f);
}

// Up at layer 999 stays there.
TEST(LayerWindow, LayerStaysWithinRange) {
  LayerRun r("I\n999\nZ\nE\n", {5, 6, 7, 90, 90, 90}, 1);
  r.add(plane(0, 1, 1));
  r.plot.add_key(kKeyUp);
  r.plot.add_key(kKeyEnter);
  r.go();
  const std::string top = "Layer l = 999,  +h down, +k to right";
  EXPECT_EQ(r.texts(1), (std::vector<std::string>{top, top}));
}

// The PostScript axis answer and the titles of the page.
TEST(LayerPage, AxisAnswersAndTitles) {
  struct Case {
    const char* axis;
    const char* title;
  };
  const Case cases[] = {{"xy", "(Layer   k =   2,  +l down, +h to right) 50 675 T"},
                        {"X", "(Layer   h =   2,  +k down, +l to right) 50 675 T"},
                        {"q", "(Layer   l =   2,  +h down, +k to right) 50 675 T"},
                        {"", "(Layer   l =   2,  +h down, +k to right) 50 675 T"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.axis);
    LayerRun r("", {5, 6, 7, 90, 90, 90}, 19);
    r.con.add_answers("P\n" + r.path("t") + "\n" + c.axis + "\n2\nE\n");
    r.add(plane(2, 2, 2));
    r.go();
    tarvo_test::expect_renders_in_box(r.path("t.eps"));
    const Page p = read_page(r.dir.read("t.eps"));
    ASSERT_EQ(p.titles.size(), 4u);
    EXPECT_EQ(p.titles[0], "() 50 750 T");
    // The symbol in its field of 14 characters, its last one blank.
    EXPECT_EQ(p.titles[1], "(Space group: P2\\(1\\)2\\(1\\)2\\(1\\)   Circle resolutions  1.00 and  1.50A) 50 725 T");
    EXPECT_EQ(p.titles[2], "(Cell:   5.000   6.000   7.000  90.000  90.000  90.000) 50 700 T");
    EXPECT_EQ(p.titles[3], c.title);
  }
}

// A layer without spots still shows grid and circles; a spot of mean zero
// or below is a circle of radius 0 on the page and a plus on screen.
TEST(LayerPage, EmptyLayerAndZeroSpot) {
  LayerRun r("", {5, 6, 7, 90, 90, 90}, 1);
  r.con.add_answers("P\n" + r.path("e") + "\n\n4\nZ\nE\n");
  r.add({{1, 1, 0, -5, 2}});
  r.plot.add_key(kKeyEnter);
  r.go();
  // Layer 4 (0.57 A^-1 out) is empty; both spheres (1.0 and 0.67 A^-1)
  // reach it, in circles of radius 0.82 and 0.34 A^-1. The box reaches
  // 1.5 a* = 0.3 and 1.5 b* = 0.25 A^-1 from the origin: the first circle
  // lies wholly outside, the second crosses it.
  tarvo_test::expect_renders_in_box(r.path("e.eps"));
    const Page p = read_page(r.dir.read("e.eps"));
  EXPECT_TRUE(p.spots.empty());
  EXPECT_EQ(p.rows.size(), 3u);  // p = -1, 0, 1 inside the box's 1.5 rows
  EXPECT_FALSE(p.columns.empty());
  EXPECT_TRUE(p.circle_begun[0]);
  EXPECT_TRUE(p.circles[0].empty());
  EXPECT_TRUE(p.circle_begun[1]);
  EXPECT_FALSE(p.circles[1].empty());
  // On screen, layer 0: the spot 110 and its place as a plus of five pixels.
  const auto& log = r.plot.log();
  std::vector<std::string> spans;
  auto colour = std::find(log.begin(), log.end(), "colour 4");
  ASSERT_NE(colour, log.end());
  for (auto it = colour + 1; it != log.end() && it->rfind("line ", 0) == 0; ++it) spans.push_back(*it);
  ASSERT_EQ(spans.size(), 3u);
  int x1, y1, x2, y2, a1, b1, a2, b2, c1, d1, c2, d2;
  std::sscanf(spans[0].c_str(), "line %d %d %d %d", &x1, &y1, &x2, &y2);
  std::sscanf(spans[1].c_str(), "line %d %d %d %d", &a1, &b1, &a2, &b2);
  std::sscanf(spans[2].c_str(), "line %d %d %d %d", &c1, &d1, &c2, &d2);
  EXPECT_EQ(x1, x2);
  EXPECT_EQ(y2 - y1, 0);
  EXPECT_EQ(b1, y1 + 2);  // the rows above and below, then the middle
  EXPECT_EQ(d1, y1 + 1);
  EXPECT_EQ(c2 - c1, 2);
}

// Out of space for the spots: the report, back to the main menu, and no
// unfinished PostScript file left behind.
TEST(LayerPage, OutOfSpaceRemovesTheFile) {
  const std::vector<Reflection> refs = plane(0, 1, 1);
  LayerRun r("", {5, 6, 7, 90, 90, 90}, 1, static_cast<int>(refs.size()));
  r.con.add_answers("P\n" + r.path("full") + "\n\n\n\n");
  r.add(refs);
  r.go();
  EXPECT_NE(r.out().find(" ** Not enough memory to store data **\r\n\n Enter <CR> to continue"), std::string::npos);
  EXPECT_FALSE(r.dir.exists("full.eps"));
  EXPECT_EQ(occurrences(r.out(), " Select option [E]: "), 1);
}

TEST(LayerWindow, NoDisplay) {
  LayerRun r("X\n\n", {5, 6, 7, 90, 90, 90}, 1);
  r.add(plane(0, 1, 1));
  r.plot.set_no_display();
  r.go();
  EXPECT_NE(r.out().find(" ** Graphics initialization error **\r\n\n Enter <CR> to continue"), std::string::npos);
  EXPECT_EQ(occurrences(r.out(), " Select option [E]: "), 1);
}

// Every page through Ghostscript: no error, ink inside the header's box.
TEST(LayerPage, GhostscriptRendersThePages) {
  if (!tarvo_test::have_ghostscript()) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  struct Case {
    Cell cell;
    int it;
    char keq, kaz;
    const char* axis;
    int layer;
  };
  const Case cases[] = {{{5, 8, 10, 90, 90, 90}, 1, 'N', 'N', "z", 0},
                        {{5, 5, 8, 90, 90, 120}, 168, 'A', 'Z', "z", 1},
                        {{6, 7, 8, 80, 100, 110}, 2, 'F', 'N', "y", -1},
                        {{6, 7, 8, 80, 100, 110}, 2, 'A', 'Z', "x", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.it << ' ' << c.keq << c.kaz << ' ' << c.axis << c.layer);
    LayerRun r("", c.cell, c.it);
    r.s.run.KEQ = c.keq;
    r.s.run.KAZ = c.kaz;
    r.con.add_answers("P\n" + r.path("g") + "\n" + c.axis + "\n" + std::to_string(c.layer) + "\nE\n");
    std::vector<Reflection> refs;
    for (int l = -3; l <= 3; ++l) {
      const auto p = plane(l, 6, 6);
      refs.insert(refs.end(), p.begin(), p.end());
    }
    r.add(refs);
    r.go();
    const std::string eps = r.dir.read("g.eps");
    EXPECT_EQ(eps.find('*'), std::string::npos);
    tarvo_test::expect_renders_in_box(r.path("g.eps"));
  }
}

// An orthogonal cell: every column on screen stands upright, also through
// the origin, where a rounding residue of cos(90) would slant it by a pixel.
TEST(LayerWindow, OrthogonalColumnsStandUpright) {
  LayerRun r("Z\nE\n", {5, 6, 7, 90, 90, 90}, 1);
  r.add(plane(0, 2, 2));
  r.plot.add_key(kKeyEnter);
  r.go();
  int columns = 0;
  for (const std::string& e : r.plot.log()) {
    int x1, y1, x2, y2;
    if (std::sscanf(e.c_str(), "line %d %d %d %d", &x1, &y1, &x2, &y2) != 4 || y1 == y2 || y2 - y1 < 100) continue;
    ++columns;
    EXPECT_EQ(x1, x2) << e;
  }
  EXPECT_EQ(columns, 7);
}

}  // namespace

namespace {

// How the page frames a layer: zoom leaves the origin 1.5 row spacings
// inside the box when every spot lies on one side; normal area takes each
// spot with its mirror image, so the box is centred on the origin. The box
// edges are where the columns end.
TEST(LayerPage, ZoomAndNormalArea) {
  struct Case {
    char kaz;
    double above, below;  // rows from the origin row to the box's top and bottom edge
  };
  // Spots h = 1..3 lie below the origin row (h runs down the page).
  const Case cases[] = {{'Z', 1.5, 4.5}, {'N', 4.5, 4.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kaz);
    LayerRun r("", {5, 6, 7, 90, 90, 90}, 1);
    r.s.run.KAZ = c.kaz;
    r.con.add_answers("P\n" + r.path("z") + "\n\n\nE\n");
    r.add({{1, 1, 0, 100, 5}, {2, 2, 0, 100, 5}, {3, 1, 0, 100, 5}});
    r.go();
    const Page p = read_page(r.dir.read("z.eps"));
    const PageLattice g = lattice_of(p);
    ASSERT_FALSE(p.columns.empty());
    EXPECT_NEAR((p.columns[0].y1 - g.y0) / g.row, c.above, 0.01);
    EXPECT_NEAR((g.y0 - p.columns[0].y2) / g.row, c.below, 0.01);
  }
}

// All equivalents in P2 (b unique): the twofold takes h0l to its Friedel
// opposite and so draws it once: 101 on layer k = 0 is drawn three times
// (itself, its opposite, and the twofold's image), not four. A layer beyond
// both spheres has no circles.
TEST(LayerPage, FriedelImageDrawnOnceAndCirclesOutOfReach) {
  struct Case {
    const char* axis;
    int layer;
    std::size_t spots;
    bool circles;
  };
  // b = 6: layer k = 7 lies 1.17 A^-1 out, beyond 1/1.0 and 1/1.5.
  const Case cases[] = {{"y", 0, 3, true}, {"y", 7, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer);
    LayerRun r("", {5, 6, 7, 90, 100, 90}, 3);
    r.s.run.KEQ = 'A';
    r.con.add_answers("P\n" + r.path("f") + "\n" + c.axis + "\n" + std::to_string(c.layer) + "\nE\n");
    r.add({{1, 0, 1, 100, 5}});
    r.go();
    const Page p = read_page(r.dir.read("f.eps"));
    EXPECT_EQ(p.spots.size(), c.spots);
    EXPECT_EQ(p.circle_begun[0], c.circles);
    EXPECT_EQ(p.circle_begun[1], c.circles);
  }
}

}  // namespace

namespace {

// The layer of the PostScript page is held to +-999 like the screen's.
TEST(LayerPage, LayerNumberBeyondRangeAskedAgain) {
  LayerRun r("", {5, 6, 7, 90, 90, 90}, 1);
  r.con.add_answers("P\n" + r.path("n") + "\n\n1000\n2.5\n-999\nE\n");
  r.add(plane(0, 1, 1));
  r.go();
  EXPECT_EQ(occurrences(r.out(), " Enter layer number [0]: "), 3);
  EXPECT_EQ(occurrences(r.out(), " ** ERROR - Layer number must lie between -999 and 999 **"), 1);
  const Page p = read_page(r.dir.read("n.eps"));
  ASSERT_EQ(p.titles.size(), 4u);
  EXPECT_EQ(p.titles[3], "(Layer   l =-999,  +h down, +k to right) 50 675 T");
  EXPECT_TRUE(p.ended);
}

}  // namespace
