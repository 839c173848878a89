// The search for higher metric symmetry and its lattice options: every
// Bravais lattice found from a skewed primitive setting, exactly and
// strained; the option list with its letters, defaults and early ends; the
// settings preferred for options that coincide with the original cell; the
// added I-centred and rhombohedral-axes options; and the centring a choice
// leaves.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/dataset_store.hpp"
#include "driver/main_menu.hpp"
#include "lattice/cell_transform.hpp"
#include "lattice/lattice_options.hpp"
#include "lattice/lepage.hpp"
#include "lattice/lepage_menu.hpp"
#include "lattice/niggli_menu.hpp"

namespace tarvo {
namespace {

// ---------------------------------------------------------------------------
// The Bravais lattices of tests/data/lepage/bravais_lattices.txt
// (tools/make_lepage_fixture.py, from spglib).

using Rotation = std::array<int, 9>;

struct LatticeCell {
  Cell cell{};
  double conventional_volume = 0;
};

struct BravaisCase {
  std::string type;  // aP, mP, ..., cF
  int lattice_class = 0;
  char centring = '?';
  LatticeCell exact, strained;
  std::vector<Rotation> rotations;  // on the given axes, acting on coordinates
};

std::vector<BravaisCase> load_bravais_cases() {
  std::ifstream in(std::string(TARVO_TEST_DATA) + "/lepage/bravais_lattices.txt");
  std::vector<BravaisCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string word;
    f >> word;
    if (word == "lattice") {
      cases.emplace_back();
      f >> cases.back().type >> cases.back().lattice_class >> cases.back().centring;
    } else if (word == "exact" || word == "strained") {
      LatticeCell& c = word == "exact" ? cases.back().exact : cases.back().strained;
      for (float& v : c.cell) f >> v;
      f >> c.conventional_volume;
    } else if (word == "rotations") {
      int n = 0;
      f >> n;
      for (int r = 0; r < n && std::getline(in, line); ++r) {
        std::istringstream rf(line);
        Rotation rot{};
        for (int& v : rot) rf >> v;
        cases.back().rotations.push_back(rot);
      }
    }
  }
  return cases;
}

std::uint64_t mix(std::uint64_t x) {  // splitmix64
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

double unit_hash(int h, int k, int l, std::uint64_t salt) {
  const std::uint64_t key = (std::uint64_t(h + 512) << 40) ^ (std::uint64_t(k + 512) << 20) ^ std::uint64_t(l + 512);
  return double(mix(key ^ mix(salt)) >> 11) / 9007199254740992.0;
}

// Every reflection of a box of indices, with an intensity that depends only
// on its orbit under the lattice's point group (indices transform with the
// transposed rotations) and 2 % noise of its own, as the one dataset.
void store_symmetric_data(Session& s, const std::vector<Rotation>& rotations, int n) {
  s.store.allocate((2 * n + 1) * (2 * n + 1) * (2 * n + 1));
  DatasetAppender app(s);
  for (int h = -n; h <= n; ++h) {
    for (int k = -n; k <= n; ++k) {
      for (int l = -n; l <= n; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        std::array<int, 3> best = {h, k, l};
        for (const Rotation& r : rotations) {
          const std::array<int, 3> image = {r[0] * h + r[3] * k + r[6] * l, r[1] * h + r[4] * k + r[7] * l,
                                            r[2] * h + r[5] * k + r[8] * l};
          if (image > best) best = image;
        }
        const double mean = 50 + 950 * unit_hash(best[0], best[1], best[2], 1);
        const float intensity = static_cast<float>(mean * (1 + 0.04 * (unit_hash(h, k, l, 2) - 0.5)));
        app.add(h, k, l, intensity, 0.02f * intensity + 1);
      }
    }
  }
  app.commit("symmetric");
}

struct SearchRun {
  explicit SearchRun(std::string answers = {}) : con(std::move(answers)), s(con) {}
  // Option H on the original cell: the Niggli reduction, then the search.
  void option_h(const Cell& original) {
    s.laue.cell_original = original;
    s.laue.cell_transform = kIdentity3;
    s.laue.lattice_original = 'P';
    s.laue.lattice_current = 'P';
    s.disp.volume_original = volume(original);
    s.run.saved_matrix = kIdentity3;
    s.laue.option_letter = niggli(s, 'H');
    s.laue.option_letter = lepage(s);
  }
  // The search on a cell taken as reduced, with the identity matrix.
  void search(const Cell& reduced) {
    s.laue.cell_original = reduced;
    s.laue.cell_current = reduced;
    s.laue.cell_transform = kIdentity3;
    s.laue.option_letter = lepage(s);
  }
  Cell option_cell(int k) const { return transformed_cell(s.laue.cell_original, s.laue.lattice_option_matrices[k]); }
  std::string out() const { return con.output(); }
  // The first console line that starts with `start`, or "".
  std::string line_starting(const std::string& start) const {
    std::istringstream in(con.output());
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind(start, 0) == 0) return line;
    }
    return "";
  }
  ScriptedConsole con;
  Session s;
};

// The metric a cell of each lattice class has on its conventional axes.
void expect_metric_of_class(const Cell& c, int lattice_class, double length_tol, double angle_tol) {
  auto same_length = [&](double x, double y) { EXPECT_NEAR(x / y, 1.0, length_tol) << x << " vs " << y; };
  switch (lattice_class) {
    case kCP: case kCI: case kCF:
      same_length(c[0], c[1]);
      same_length(c[0], c[2]);
      [[fallthrough]];
    case kOP: case kOA: case kOB: case kOC: case kOI: case kOF:
      for (int i = 3; i < 6; ++i) EXPECT_NEAR(c[i], 90, angle_tol);
      break;
    case kTP: case kTI:
      same_length(c[0], c[1]);
      for (int i = 3; i < 6; ++i) EXPECT_NEAR(c[i], 90, angle_tol);
      break;
    case kHP:
      same_length(c[0], c[1]);
      EXPECT_NEAR(c[3], 90, angle_tol);
      EXPECT_NEAR(c[4], 90, angle_tol);
      EXPECT_NEAR(c[5], 120, angle_tol);
      break;
    case kHR:
      same_length(c[0], c[1]);
      same_length(c[0], c[2]);
      EXPECT_NEAR(c[3], c[4], angle_tol);
      EXPECT_NEAR(c[3], c[5], angle_tol);
      break;
    case kMP: case kMC:
      EXPECT_NEAR(c[3], 90, angle_tol);
      EXPECT_NEAR(c[5], 90, angle_tol);
      EXPECT_GE(c[4], 90 - angle_tol);  // the obtuse beta of the usual setting
      if (lattice_class == kMP) {
        EXPECT_LE(c[0], c[2] * (1 + length_tol));  // a the shorter of a and c
      }
      break;
    default:
      break;
  }
}

// A centred cell is right when every lattice vector of the primitive original
// cell, read as indices, becomes whole indices on the option's axes that its
// centring allows (O: -h + k + l a multiple of 3, the obverse setting).
void expect_centring_fits(const Matrix3& m, char centring) {
  for (int h = -3; h <= 3; ++h) {
    for (int k = -3; k <= 3; ++k) {
      for (int l = -3; l <= 3; ++l) {
        double x[3];
        long n[3];
        for (int i = 0; i < 3; ++i) {
          x[i] = m[3 * i] * h + m[3 * i + 1] * k + m[3 * i + 2] * l;
          n[i] = std::lround(x[i]);
          ASSERT_NEAR(x[i], n[i], 1e-3) << h << ' ' << k << ' ' << l;
        }
        bool allowed = true;
        switch (centring) {
          case 'C': allowed = (n[0] + n[1]) % 2 == 0; break;
          case 'I': allowed = (n[0] + n[1] + n[2]) % 2 == 0; break;
          case 'F': allowed = (n[0] + n[1]) % 2 == 0 && (n[1] + n[2]) % 2 == 0; break;
          case 'O': allowed = (-n[0] + n[1] + n[2]) % 3 == 0; break;
          default: break;
        }
        ASSERT_TRUE(allowed) << centring << ": " << h << ' ' << k << ' ' << l << " -> " << n[0] << ' ' << n[1]
                             << ' ' << n[2];
      }
    }
  }
}

void expect_every_option_fits(const Laue& la) {
  const int last = la.lattice_option_count - 1;  // the last index keeps the cell
  for (int k = 1; k <= last; ++k) {
    if (k == kSkippedOptionIndex) continue;
    SCOPED_TRACE(testing::Message() << "option " << k);
    expect_centring_fits(la.lattice_option_matrices[k], la.lattice_option_centrings[k]);
    EXPECT_GT(determinant(la.lattice_option_matrices[k]), 0);
  }
}

TEST(BravaisFixture, HoldsAllFourteenLattices) {
  const std::vector<BravaisCase> cases = load_bravais_cases();
  ASSERT_EQ(cases.size(), 14u);
  for (const BravaisCase& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_GE(c.rotations.size(), 2u);
    EXPECT_GT(c.exact.conventional_volume, 0);
  }
}

// Each lattice, given as a skewed primitive cell with data that obey its
// symmetry, comes out as the first (highest) option, with the conventional
// cell of that lattice; choosing it makes its class and centring current.
TEST(MetricSymmetrySearch, FindsEveryBravaisLatticeExactAndStrained) {
  for (const BravaisCase& c : load_bravais_cases()) {
    for (const bool strained : {false, true}) {
      SCOPED_TRACE(c.type + (strained ? " strained" : " exact"));
      const LatticeCell& lc = strained ? c.strained : c.exact;
      SearchRun r("A\n");
      store_symmetric_data(r.s, c.rotations, 6);
      r.option_h(lc.cell);
      const Laue& la = r.s.laue;
      ASSERT_GE(la.lattice_option_count, 2);
      EXPECT_EQ(la.lattice_option_classes[1], c.lattice_class);
      EXPECT_EQ(la.lattice_option_centrings[1], c.centring);

      const Cell cell = r.option_cell(1);
      EXPECT_NEAR(volume(cell) / lc.conventional_volume, 1.0, 1e-3);
      expect_metric_of_class(cell, c.lattice_class, strained ? 0.01 : 2e-4, strained ? 1.0 : 0.02);
      if (c.centring == 'O') {
        // Followed by the same lattice on rhombohedral axes.
        EXPECT_EQ(la.lattice_option_classes[2], kHR);
        EXPECT_EQ(la.lattice_option_centrings[2], 'P');
        const Cell rhombohedral = r.option_cell(2);
        EXPECT_NEAR(volume(rhombohedral) * 3 / lc.conventional_volume, 1.0, 1e-3);
        expect_metric_of_class(rhombohedral, kHR, strained ? 0.01 : 2e-4, strained ? 1.0 : 0.02);
      }

      expect_every_option_fits(la);

      // The data obey the lattice's symmetry, so R(sym) is small.
      const std::string line = r.line_starting(" Option A: FOM =");
      ASSERT_NE(line.find("R(sym) ="), std::string::npos) << line;
      EXPECT_LT(std::stod(line.substr(line.find("R(sym) =") + 8)), 0.05) << line;
      if (!strained) {
        EXPECT_EQ(la.option_letter, 'A');
      }

      lattice_option_choice(r.s);
      EXPECT_EQ(la.lattice_class, c.lattice_class);
      EXPECT_EQ(la.lattice_current, c.centring);
    }
  }
}

// Rhombohedral lattices of many shapes, given on rhombohedral axes (acute
// and obtuse, away from the angles 60, 90 and 109.47 degrees at which they
// would be cubic): the first option is always the obverse hexagonal cell,
// whichever way round the search first meets it.
TEST(MetricSymmetrySearch, RhombohedralCellsComeOutObverse) {
  for (const float alpha : {35.0f, 45.0f, 52.0f, 75.0f, 82.0f, 98.0f, 103.0f, 115.0f}) {
    SCOPED_TRACE(alpha);
    SearchRun r;
    r.option_h({6.1f, 6.1f, 6.1f, alpha, alpha, alpha});
    const Laue& la = r.s.laue;
    ASSERT_GE(la.lattice_option_count, 3);
    EXPECT_EQ(la.lattice_option_classes[1], kHP);
    EXPECT_EQ(la.lattice_option_centrings[1], 'O');
    EXPECT_EQ(la.lattice_option_classes[2], kHR);
    expect_every_option_fits(la);
    // On rhombohedral axes the lattice has one cell up to its symmetry (the
    // three-fold permutes the axes cyclically, a two-fold exchanges two and
    // reverses all three), so the option shows the cell given, on its axes.
    const Cell rhombohedral = r.option_cell(2);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rhombohedral[i], 6.1, 1e-3);
    for (int i = 3; i < 6; ++i) EXPECT_NEAR(rhombohedral[i], alpha, 1e-2);
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(la.lattice_option_matrices[2][e], kIdentity3[e], 1e-4) << e;
  }
}

// ---------------------------------------------------------------------------
// The option list

TEST(MetricSymmetrySearch, TriclinicCellGivesOneOptionAndTheKeepLine) {
  SearchRun r;
  r.search({5.13f, 6.37f, 7.91f, 78.3f, 83.6f, 71.2f});
  EXPECT_EQ(r.s.laue.lattice_option_count, 2);
  EXPECT_EQ(r.s.laue.option_letter, 'A');
  // Volume 239.31 from the cell formula; the reduced axes themselves.
  EXPECT_EQ(r.line_starting(" Option A"),
            " Option A: FOM = 0.000 deg.   TRICLINIC    P-lattice   R(sym) = 0.000 [      0]");
  EXPECT_EQ(r.line_starting(" Cell:"), " Cell:    5.130   6.370   7.910   78.30   83.60   71.20    Volume:       239.31");
  EXPECT_EQ(r.line_starting(" Matrix:"),
            " Matrix: 1.0000  0.0000  0.0000  0.0000  1.0000  0.0000  0.0000  0.0000  1.0000");
  EXPECT_NE(r.out().find(" Option B retains original cell"), std::string::npos);
}

// The triclinic option reverses two axes of a cell with mixed angles so that
// all three are acute or all obtuse; by hand, reversing one axis of a pair
// turns the angle between them into 180 minus it.
TEST(MetricSymmetrySearch, TriclinicOptionHasNoMixedAngles) {
  struct Case { Cell angles; Matrix3 matrix; Cell expected; };
  const Matrix3 rev12 = {-1, 0, 0, 0, -1, 0, 0, 0, 1}, rev13 = {-1, 0, 0, 0, 1, 0, 0, 0, -1},
                rev23 = {1, 0, 0, 0, -1, 0, 0, 0, -1};
  const Case cases[] = {
      {{0, 0, 0, 80, 85, 75}, kIdentity3, {0, 0, 0, 80, 85, 75}},
      {{0, 0, 0, 80, 80, 100}, rev12, {0, 0, 0, 100, 100, 100}},
      {{0, 0, 0, 80, 100, 80}, rev13, {0, 0, 0, 100, 100, 100}},
      {{0, 0, 0, 80, 95, 100}, rev23, {0, 0, 0, 80, 85, 80}},
      {{0, 0, 0, 100, 95, 80}, rev12, {0, 0, 0, 80, 85, 80}},
      {{0, 0, 0, 100, 80, 80}, rev23, {0, 0, 0, 100, 100, 100}},
      {{0, 0, 0, 100, 80, 95}, rev13, {0, 0, 0, 80, 80, 85}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.angles[3] << ' ' << c.angles[4] << ' ' << c.angles[5]);
    SearchRun r;
    r.search({5.13f, 6.37f, 7.91f, c.angles[3], c.angles[4], c.angles[5]});
    ASSERT_EQ(r.s.laue.lattice_option_count, 2);
    EXPECT_EQ(r.s.laue.lattice_option_matrices[1], c.matrix);
    const Cell cell = r.option_cell(1);
    for (int i = 3; i < 6; ++i) EXPECT_NEAR(cell[i], c.expected[i], 1e-3) << i;
  }
}

TEST(MetricSymmetrySearch, ExactCubicCellEndsTheListAtOnce) {
  SearchRun r;
  r.search({5.52f, 5.52f, 5.52f, 90, 90, 90});
  EXPECT_EQ(r.s.laue.lattice_option_count, 2);
  EXPECT_EQ(r.s.laue.lattice_option_classes[1], kCP);
  EXPECT_EQ(r.line_starting(" Option A"), " Option A: FOM = 0.000 deg.   CUBIC        P-lattice   R(sym) = 0.000 [      0]");
  // Shown on the original axes.
  EXPECT_EQ(r.s.laue.lattice_option_matrices[1], kIdentity3);
  EXPECT_NE(r.out().find(" Option B retains original cell"), std::string::npos);
}

// With no R(sym) below the limit nothing ends the search early and a cubic
// cell gets many options: their letters run on without Q, and the
// keep-the-cell option takes the letter after the last one listed.
TEST(MetricSymmetrySearch, KeepLineFollowsTheLastOptionWithoutQ) {
  SearchRun r;
  r.s.laue.cell_rint_max = 0;
  r.search({5.52f, 5.52f, 5.52f, 90, 90, 90});
  EXPECT_EQ(r.s.laue.option_letter, '?');
  char last = 0;
  for (char letter = 'A'; letter <= 'Y'; ++letter) {
    if (!r.line_starting(std::string(" Option ") + letter + ":").empty()) last = letter;
  }
  ASSERT_GE(last, 'P');  // the list or its keep line reaches past Q
  EXPECT_TRUE(r.line_starting(" Option Q:").empty());
  for (char letter = 'A'; letter <= last; ++letter) {
    SCOPED_TRACE(letter);
    EXPECT_EQ(r.line_starting(std::string(" Option ") + letter + ":").empty(), letter == 'Q');
  }
  const char keep = static_cast<char>('A' - 1 + next_option_index(last - 'A' + 1));
  EXPECT_EQ(r.s.laue.lattice_option_count, keep - 'A' + 1);
  EXPECT_NE(r.out().find(std::string(" Option ") + keep + " retains original cell"), std::string::npos);
}

// The search itself returns its options and prints nothing; the option
// records and the proposal are the dialogue's to set. Cells by hand: the
// triclinic cell is its own reduced cell; the cubic one keeps its axes.
TEST(MetricSymmetrySearch, ReturnsTheOptionsWithoutPrintingOrStoringThem) {
  struct Case { Cell cell; const char* system; int lattice_class; };
  const Case cases[] = {{{5.13f, 6.37f, 7.91f, 78.3f, 83.6f, 71.2f}, "TRICLINIC", kAP},
                        {{5.52f, 5.52f, 5.52f, 90, 90, 90}, "CUBIC", kCP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    SearchRun r;
    r.s.laue.cell_original = r.s.laue.cell_current = c.cell;
    r.s.laue.cell_transform = kIdentity3;
    r.s.laue.lattice_current = 'C';
    r.s.laue.option_letter = 'x';
    const LatticeSearch found = search_lattice_options(r.s.store, lattice_search_input(r.s), r.s.console);
    ASSERT_EQ(found.options.size(), 1u);
    const LatticeOption& o = found.options[0];
    EXPECT_EQ(o.index, 1);
    EXPECT_EQ(o.crystal_system.view().substr(0, 5), std::string(c.system).substr(0, 5));
    EXPECT_EQ(o.centring, 'P');
    EXPECT_EQ(o.lattice_class, c.lattice_class);
    EXPECT_NEAR(o.fom, 0.0f, 1e-5);
    EXPECT_EQ(o.rsym, 0.0f);  // no data
    EXPECT_EQ(o.matrix, kIdentity3);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(o.cell[i], c.cell[i], i < 3 ? 1e-4 : 1e-3) << i;
    EXPECT_EQ(found.keep_index, 2);
    EXPECT_EQ(found.proposed, 'A');
    EXPECT_FALSE(found.no_working_space);
    EXPECT_TRUE(r.out().empty());
    EXPECT_EQ(r.s.laue.option_letter, 'x');
    EXPECT_EQ(r.s.laue.lattice_option_count, 0);
    EXPECT_EQ(r.s.laue.lattice_current, 'C');
  }
}

TEST(OptionIndices, SkipQ) {
  const int expected[][2] = {{0, 1}, {15, 16}, {16, 18}, {17, 18}, {24, 25}};
  for (const auto& e : expected) EXPECT_EQ(next_option_index(e[0]), e[1]) << e[0];
}

// ---------------------------------------------------------------------------
// Registering single options

struct Registration : SearchRun {
  explicit Registration(const Cell& reduced, std::string answers = {}) : SearchRun(std::move(answers)) {
    s.laue.cell_original = reduced;
    s.laue.cell_current = reduced;
    s.laue.cell_transform = kIdentity3;
    const AxisTable table = build_axis_table(s.laue.cell_current, s.gabe);
    s.gabe = table.gabe;
    s.laue.twofold_axis_count = table.twofold_axis_count;
    s.laue.option_letter = '?';
    s.laue.lattice_option_count = 0;
  }
  int row(int u, int v, int w) const {
    int sign = 1;
    int p = axis_position(s.gabe, u, v, w);
    if (p == 0) {
      p = axis_position(s.gabe, -u, -v, -w);
      sign = -1;
    }
    EXPECT_NE(p, 0) << u << ' ' << v << ' ' << w;
    return sign * p;
  }
  float add(const char* system, char centring, std::array<int, 3> a, std::array<int, 3> b, std::array<int, 3> c,
            float fom = 0) {
    s.laue.crystal_system_name = system;
    s.laue.lattice_current = centring;
    float rsym = -1;
    s.laue.option_letter =
        answer(s, row(a[0], a[1], a[2]), row(b[0], b[1], b[2]), row(c[0], c[1], c[2]), rsym, fom, s.laue.option_letter);
    return rsym;
  }
};

// An option that coincides with the original cell up to the choice of axes
// is shown on the original axes where its symmetry allows it.
TEST(LatticeOption, PrefersTheOriginalSetting) {
  struct Case {
    const char* what;
    Cell cell;
    const char* system;
    char centring;
    std::array<int, 3> a, b, c;
    Matrix3 expected;
  };
  const Cell ortho = {4.93f, 6.41f, 8.22f, 90, 90, 90};
  const Cell mono = {5.31f, 7.12f, 8.94f, 90, 104.3f, 90};
  const Cell tetra = {6.22f, 6.22f, 9.13f, 90, 90, 90};
  const Cell hexa = {6.71f, 6.71f, 5.12f, 90, 90, 120};
  const Cell rhombo = {7.43f, 7.43f, 18.31f, 90, 90, 120};
  const Case cases[] = {
      {"orthorhombic (-a, b, -c)", ortho, "ORTHORHOMBIC", 'P', {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, kIdentity3},
      {"orthorhombic (-a, -b, c)", ortho, "ORTHORHOMBIC", 'P', {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, kIdentity3},
      {"orthorhombic (a, -b, -c)", ortho, "ORTHORHOMBIC", 'P', {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, kIdentity3},
      {"monoclinic (-a, b, -c)", mono, "MONOCLINIC", 'P', {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, kIdentity3},
      {"monoclinic (-a, -b, c) keeps its obtuse beta", mono, "MONOCLINIC", 'P', {-1, 0, 0}, {0, -1, 0}, {0, 0, 1},
       {-1, 0, 0, 0, -1, 0, 0, 0, 1}},
      {"triclinic is left alone", mono, "TRICLINIC", 'P', {-1, 0, 0}, {0, 1, 0}, {0, 0, -1},
       {-1, 0, 0, 0, 1, 0, 0, 0, -1}},
      {"tetragonal turned by 90 degrees", tetra, "TETRAGONAL", 'P', {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, kIdentity3},
      {"tetragonal with c reversed", tetra, "TETRAGONAL", 'P', {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, kIdentity3},
      {"hexagonal turned by 60 degrees", hexa, "HEXAGONAL", 'P', {1, 1, 0}, {-1, 0, 0}, {0, 0, 1}, kIdentity3},
      {"rhombohedral turned by 120 degrees", rhombo, "RHOMBOHEDRAL", 'O', {-1, -1, 0}, {1, 0, 0}, {0, 0, 1},
       kIdentity3},
      // 60 degrees away from an obverse cell lies a reverse one: the option
      // stays in its own setting rather than take axes its centring misfits.
      {"rhombohedral never turned into the reverse setting", rhombo, "RHOMBOHEDRAL", 'O', {0, -1, 0}, {1, 1, 0},
       {0, 0, 1}, {0, -1, 0, 1, 1, 0, 0, 0, 1}},
      {"cubic with a permutation and signs", {5.52f, 5.52f, 5.52f, 90, 90, 90}, "CUBIC", 'P', {0, 0, -1}, {0, -1, 0},
       {-1, 0, 0}, kIdentity3},
      {"cubic cyclic permutation", {5.52f, 5.52f, 5.52f, 90, 90, 90}, "CUBIC", 'P', {0, 1, 0}, {0, 0, 1}, {1, 0, 0},
       kIdentity3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Registration r(c.cell);
    r.add(c.system, c.centring, c.a, c.b, c.c);
    ASSERT_GE(r.s.laue.lattice_option_count, 1);
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(r.s.laue.lattice_option_matrices[1][e], c.expected[e], 1e-5) << e;
    // The printed cell is the cell of the stored matrix.
    const Cell shown = r.option_cell(1);
    std::istringstream cell_line(r.line_starting(" Cell:").substr(6));
    for (int i = 0; i < 6; ++i) {
      double v = 0;
      cell_line >> v;
      EXPECT_NEAR(v, shown[i], i < 3 ? 0.0015 : 0.015) << i;
    }
  }
}

// A C-centred monoclinic cell is followed by its I-centred setting when that
// has beta nearer 90 degrees. Expected cells by hand: with a = 9.73, c = 7.36,
// beta = 118, |a + c| = 9.0334 and the angle between c and a + c is 71.996,
// so the I cell is (-c, b, a + c) with beta 108.004.
TEST(LatticeOption, MonoclinicCAddsTheISettingWhenBetaIsNearer90) {
  Registration r({9.73f, 5.92f, 7.36f, 90, 118, 90});
  r.add("MONOCLINIC", 'C', {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.25f);
  ASSERT_EQ(r.s.laue.lattice_option_count, 2);
  EXPECT_EQ(r.s.laue.lattice_option_classes[2], kMC);
  EXPECT_EQ(r.s.laue.lattice_option_centrings[2], 'I');
  const Matrix3 expected = {0, 0, -1, 0, 1, 0, 1, 0, 1};
  EXPECT_EQ(r.s.laue.lattice_option_matrices[2], expected);
  const Cell cell = r.option_cell(2);
  const Cell by_hand = {7.36f, 5.92f, 9.0334f, 90, 108.004f, 90};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(cell[i], by_hand[i], i < 3 ? 1e-3 : 1e-2) << i;
  // Same figure of merit, R(sym) and count as the C option.
  EXPECT_EQ(r.line_starting(" Option B"), " Option B: FOM = 0.250 deg.   MONOCLINIC   I-lattice   R(sym) = 0.000 [      0]");

  Registration near90({9.73f, 5.92f, 7.36f, 90, 100, 90});
  near90.add("MONOCLINIC", 'C', {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  EXPECT_EQ(near90.s.laue.lattice_option_count, 1);
}

// An obverse rhombohedral cell on hexagonal axes is followed by its
// rhombohedral axes: a_R = sqrt(a^2/3 + c^2/9) = 7.4600 and alpha_R = 59.734
// (numpy, from the hexagonal cell 7.43, 18.31).
TEST(LatticeOption, RhombohedralAddsRhombohedralAxes) {
  Registration r({7.43f, 7.43f, 18.31f, 90, 90, 120});
  r.add("RHOMBOHEDRAL", 'O', {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  ASSERT_EQ(r.s.laue.lattice_option_count, 2);
  EXPECT_EQ(r.s.laue.lattice_option_classes[1], kHP);
  EXPECT_NE(r.line_starting(" Option A").find("RHOMBOHEDRAL Obv. hex.   R(sym)"), std::string::npos);
  EXPECT_EQ(r.s.laue.lattice_option_classes[2], kHR);
  EXPECT_NE(r.line_starting(" Option B").find("RHOMBOHEDRAL P-lattice   R(sym)"), std::string::npos);
  const Matrix3 m = r.s.laue.lattice_option_matrices[2];
  const double third = 1.0 / 3;
  const double expected[9] = {2 * third, third, third, -third, third, third, -third, -2 * third, third};
  for (int e = 0; e < 9; ++e) EXPECT_NEAR(m[e], expected[e], 1e-6) << e;
  const Cell cell = r.option_cell(2);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(cell[i], 7.4600, 1e-3);
  for (int i = 3; i < 6; ++i) EXPECT_NEAR(cell[i], 59.734, 1e-2);
}

// The default is the first option with FOM at most 0.1 and R(sym) below the
// limit (R(sym) is 0 here: no data).
TEST(LatticeOption, DefaultNeedsSmallFomAndRsymBelowTheLimit) {
  struct Case { float fom; float rint_max; char expected; };
  const Case cases[] = {{0.1f, 0.12f, 'A'}, {0.1001f, 0.12f, '?'}, {0.0f, 0.0f, '?'}, {0.05f, 0.001f, 'A'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fom << ' ' << c.rint_max);
    Registration r({4.93f, 6.41f, 8.22f, 90, 90, 90});
    r.s.laue.cell_rint_max = c.rint_max;
    r.add("ORTHORHOMBIC", 'P', {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, c.fom);
    EXPECT_EQ(r.s.laue.option_letter, c.expected);
    r.add("ORTHORHOMBIC", 'P', {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0);
    EXPECT_EQ(r.s.laue.option_letter, c.expected == '?' && c.rint_max > 0 ? 'B' : c.expected);
  }
}

// Options A to Y without Q: 24 of them; the 25th candidate and later ones
// are neither stored nor printed.
TEST(LatticeOption, TwentyFourOptionsAtMost) {
  Registration r({4.93f, 6.41f, 8.22f, 90, 90, 90});
  for (int n = 1; n <= 30; ++n) r.add("ORTHORHOMBIC", 'P', {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.5f);
  EXPECT_EQ(r.s.laue.lattice_option_count, 25);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    SCOPED_TRACE(letter);
    EXPECT_EQ(r.line_starting(std::string(" Option ") + letter + ":").empty(), letter == 'Q' || letter == 'Z');
  }
}

TEST(LatticeOption, NothingBeyondTheLastIndex) {
  Registration r({4.93f, 6.41f, 8.22f, 90, 90, 90});
  r.s.laue.lattice_option_count = 25;
  float rsym = -7;
  r.s.laue.crystal_system_name = "ORTHORHOMBIC";
  r.s.laue.lattice_current = 'P';
  EXPECT_EQ(answer(r.s, 1, 2, 3, rsym, 0, '?'), '?');
  EXPECT_EQ(rsym, -7);
  EXPECT_EQ(r.s.laue.lattice_option_count, 25);
  EXPECT_TRUE(r.out().empty());
}

// ---------------------------------------------------------------------------
// The choice after the search

// The centring after a choice is the chosen option's; keeping the cell keeps
// the matrix and centring of before the search, whatever candidate the search
// looked at last.
TEST(LatticeOptionChoice, SetsTheCentringOfTheChosenCell) {
  const Matrix3 before = {0, 1, 0, 1, 0, 0, 0, 0, -1};
  struct Case { const char* answer; char centring; Matrix3 matrix; };
  const Case cases[] = {{"A\n", 'F', {}}, {"B\n", 'C', before}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    SearchRun r(c.answer);
    // A face-centred cubic cell of a = 8.34 on its primitive axes.
    const float a = 8.34f / std::sqrt(2.0f);
    r.s.laue.lattice_current = 'C';
    r.s.run.saved_matrix = before;
    r.search({a, a, a, 60, 60, 60});
    ASSERT_EQ(r.s.laue.lattice_option_classes[1], kCF);
    EXPECT_EQ(r.s.laue.lattice_option_count, 2);
    EXPECT_EQ(r.s.laue.lattice_current, 'C');  // as it was before the search
    lattice_option_choice(r.s);
    EXPECT_EQ(r.s.laue.lattice_current, c.centring);
    if (c.centring == 'C') {
      EXPECT_EQ(r.s.laue.cell_transform, before);
    }
  }
}

}  // namespace
}  // namespace tarvo
