// Space-group determination, option S: the crystal system and lattice, the
// candidates and their ranking, setting the group with its change of axes,
// typed symbols and the absence check, on synthetic data whose structure
// factors are summed here from gemmi's operators (random_structures.txt,
// written by tools/make_sg_determination_fixture.py) and on real datasets
// whose published group is read from their model files.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/dataset_store.hpp"
#include "core/format.hpp"
#include "core/reflection_records.hpp"
#include "core/space_groups.hpp"
#include "dialogue_harness.hpp"
#include "lattice/space_group_candidates.hpp"
#include "lattice/space_group_candidates_menu.hpp"
#include "lattice/space_group_menu.hpp"
#include "lattice/space_group_setting.hpp"
#include "lattice/space_group_setting_menu.hpp"

namespace tarvo {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Reflection {
  int h, k, l;
  float i, sigma;
};

// A session with a store, a listing file and a cell, answering from a script.
struct Trial {
  explicit Trial(std::string answers = {}) : con(std::move(answers)), s(con) {
    s.store.allocate(300000);
    s.listing.open((dir / "t.tvo").string());
    s.laue.cell_transform = kIdentity3;
    s.laue.lattice_original = s.laue.lattice_current = 'P';
  }
  void set_cell(const Cell& c) {
    s.laue.cell_original = s.laue.cell_current = c;
    s.disp.volume_original = s.disp.volume_current = volume(c);
  }
  void add_dataset(const std::vector<Reflection>& refl) {
    DatasetAppender app(s);
    for (const Reflection& r : refl) app.add(r.h, r.k, r.l, r.i, r.sigma);
    app.commit("test");
  }
  // The tolerances that reading a file with this mean I/sigma sets.
  void tolerances_from_data(float mean_i_over_sigma) {
    s.laue.absence_isig_gap_min = std::max(1.0f, std::min(5.0f, 0.2f * mean_i_over_sigma));
    s.laue.absence_isig_max = 0.5f * s.laue.absence_isig_gap_min + 1.5f;
  }
  // Runs the space-group menu until it returns to the main menu.
  void fispag_to_end() { fispag(s); }
  std::string listing() {
    s.listing.close();
    return dir.read("t.tvo");
  }
  tarvo_test::ScratchDir dir;
  ScriptedConsole con;
  Session s;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
using tarvo_test::occurrences;

// ---------------------------------------------------------------------------
// Crystal system, lattice class and the lattice judgement.

TEST(CrystalSystem, DefaultFromCell) {
  struct Case { Cell cell; char expected; };
  const Case cases[] = {
      {{10, 10, 10, 90, 90, 90}, 'C'},
      {{10, 10, 12, 90, 90, 90}, 'T'},
      {{10, 11, 12, 90, 90, 90}, 'O'},
      {{10, 11, 12, 90, 100, 90}, 'M'},
      {{10, 10, 12, 90, 90, 120}, 'H'},
      {{10, 10, 10, 75, 75, 75}, 'H'},    // rhombohedral axes
      {{10, 11, 12, 90, 90, 120}, 'A'},   // gamma 120 but a and b differ
      {{10, 11, 12, 80, 95, 105}, 'A'},
      {{10, 10, 10.02, 90, 90, 90}, 'T'},  // c differs by more than 0.05 deg x a / 57.3
      {{10, 10, 10, 90, 90.04, 90}, 'C'},  // within the angle threshold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cell[0] << ' ' << c.cell[1] << ' ' << c.cell[2] << ' ' << c.cell[3]
                                    << ' ' << c.cell[4] << ' ' << c.cell[5]);
    Laue la;
    la.cell_current = c.cell;
    EXPECT_EQ(default_crystal_system(la, 0.05f), c.expected);
  }
  Laue la;
  la.cell_current = {10, 11, 12, 80, 95, 105};
  la.lattice_class = kTI;  // a class once set wins over the cell
  EXPECT_EQ(default_crystal_system(la, 0.05f), 'T');
}

TEST(CrystalSystem, LatticeClassOrRefusal) {
  const Cell hexagonal = {10, 10, 12, 90, 90, 120}, rhombohedral = {10, 10, 10, 75, 75, 75};
  const Cell other = {10, 11, 12, 90, 90, 90};
  struct Case { char system, lattice; const Cell* cell; int expected; };
  const Case cases[] = {
      {'A', 'P', &other, kAP}, {'A', 'C', &other, 0},
      {'M', 'P', &other, kMP}, {'M', 'C', &other, kMC}, {'M', 'I', &other, kMC},
      {'M', 'A', &other, 0},   {'M', 'B', &other, 0},   {'M', 'F', &other, 0},
      {'O', 'P', &other, kOP}, {'O', 'A', &other, kOA}, {'O', 'B', &other, kOB},
      {'O', 'C', &other, kOC}, {'O', 'I', &other, kOI}, {'O', 'F', &other, kOF}, {'O', 'O', &other, 0},
      {'T', 'P', &other, kTP}, {'T', 'I', &other, kTI}, {'T', 'F', &other, 0}, {'T', 'C', &other, 0},
      {'H', 'P', &hexagonal, kHP}, {'H', 'O', &hexagonal, kHP}, {'H', 'I', &hexagonal, 0},
      {'H', 'P', &rhombohedral, kHR}, {'H', 'O', &rhombohedral, 0},
      {'C', 'P', &other, kCP}, {'C', 'I', &other, kCI}, {'C', 'F', &other, kCF},
      {'C', 'A', &other, 0},   {'C', 'B', &other, 0},   {'C', 'C', &other, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.system << ' ' << c.lattice);
    EXPECT_EQ(lattice_class_for(c.system, c.lattice, *c.cell), c.expected);
  }
}

TEST(CrystalSystem, LatticeJudgement) {
  // Mean I/sigma of the columns P A B C I F Obv Rev All.
  struct Case { std::array<float, 10> mean; float a; char suggestion; bool judged; char superlattice; };
  const Case cases[] = {
      // Strong primitive data: nothing weak.
      {{0, 0, 20, 20, 20, 20, 20, 20, 20, 20}, 2.5f, 'P', true, '\0'},
      // Too weak to judge: no suggestion, no warning however weak a column is.
      {{0, 0, 1, 0.2f, 1, 1, 1, 1, 1, 2}, 2.5f, 'P', false, '\0'},
      // C-centred: only C weak.
      {{0, 0, 20, 20, 0.3f, 20, 15, 20, 20, 15}, 2.5f, 'C', true, '\0'},
      // C weakest and F weak too: F.
      {{0, 0, 0.5f, 0.5f, 0.3f, 20, 0.4f, 20, 20, 15}, 2.5f, 'F', true, 'F'},
      // I-centred with every h odd weak too: an A-type sublattice makes the
      // E-statistics unreliable.
      {{0, 0, 3, 20, 20, 0.3f, 20, 20, 20, 20}, 2.5f, 'I', true, 'A'},
      // B and C tie at the minimum: the later column.
      {{0, 0, 20, 1, 1, 20, 20, 20, 20, 20}, 2.5f, 'C', true, 'B'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.suggestion << ' ' << c.judged);
    Sabs sabs;
    for (int k = 1; k <= 9; ++k) sabs.absence_class_mean_i_over_sigma[k] = c.mean[k];
    const LatticeJudgement j = judge_lattice(sabs, c.a);
    EXPECT_EQ(j.suggestion, c.suggestion);
    EXPECT_EQ(j.judged, c.judged);
    EXPECT_EQ(j.superlattice, c.superlattice);
  }
}

// ---------------------------------------------------------------------------
// Candidates: labels, the cap, the figure of merit.

TEST(Candidates, LabelsSkipQAndStopBeforeQuestionMark) {
  std::string labels;
  for (int i = 1; i <= kMaxOptionIndex; ++i)
    if (option_label(i) != '\0') labels += option_label(i);
  EXPECT_EQ(labels, "ABCDEFGHIJKLMNOPRSTUVWXYZ0123456789");
  EXPECT_EQ(static_cast<int>(labels.size()), kMaxCandidateOptions);
  for (char c : labels) EXPECT_EQ(option_label(option_index(c)), c);
  // Nothing else selects an option: not Q (which ends the run), not "?", and
  // not the punctuation whose codes would land on a letter's index.
  for (char c : std::string("Q?!%/@[{:;`"))
    EXPECT_EQ(option_index(c), 0) << c;
}

// Monoclinic P with every absence class too small to count: all settings pass
// and the ranking rests on the frequency and the E-statistic alone.
TEST(Candidates, FigureOfMeritAndTieGoesToLaterOption) {
  ScriptedConsole con;
  Session s(con);
  s.symm.reflection_count = 5000;
  s.laue.lattice_class = kMP;
  s.laue.lattice_current = 'P';
  s.laue.absence_min_count = 1000;
  LaueAgreement a;
  a.rsym[2] = 0.05f;
  a.neq[2] = 1000;
  set_agreement_limit(a, kMP, 'P', 0.3f);
  EXPECT_FLOAT_EQ(a.m, 1000 * (0.05f - 0.1f));
  EXPECT_FLOAT_EQ(a.limit, 999.0f);

  const CandidateList list = rank_candidates(s.sabs, candidate_rules(s), a, 20.0f, 0.9f);
  ASSERT_EQ(list.options.size(), 14u);
  // P2(1)/c (twice, axes 1 and 4) and P2(1)/n share the largest frequency
  // and so the lowest CFOM; the last of them is proposed.
  EXPECT_EQ(list.default_label, 'N');
  const Candidate& last = list.options.back();
  EXPECT_EQ(setting_entry(last.setting), 13);
  // By hand: 0 + 10/20 + 100/19411 + 100 (0.968 - 0.9)^2 = 0.9676.
  EXPECT_NEAR(last.cfom, 0.5f + 100.0f / 19411.0f + 100.0f * 0.068f * 0.068f, 1e-4);
  EXPECT_EQ(candidate_line(last, a, false),
            " [N] P2(1)/n        # 14  centro   1 19410  0.050   1000  0.0 / 20.0   0.97");
  EXPECT_EQ(candidate_line(last, a, true),
            "[N] P2(1)/n        # 14  centro   1 19410  0.050   1000  0.0 / 20.0   0.97");

  // The chiral flag leaves only the groups of proper rotations.
  s.laue.chiral_flag = 'Y';
  const CandidateList chiral = rank_candidates(s.sabs, candidate_rules(s), a, 20.0f, 0.9f);
  std::set<int> entries;
  for (const Candidate& c : chiral.options) entries.insert(setting_entry(c.setting));
  EXPECT_EQ(entries, (std::set<int>{3, 6}));  // P2, P2(1)
}

// The R(sym) term of the figure of merit is per reflection of the dataset the
// agreement was measured on: an unrelated dataset stored before it must not
// dilute it.
TEST(Candidates, AgreementCountsTheCurrentDatasetOnly) {
  Trial r;
  r.set_cell({10, 10, 10, 90, 90, 90});
  std::vector<Reflection> unrelated, current;
  for (int h = 1; h <= 40; ++h) unrelated.push_back({h, 1, 2, 100.0f, 1.0f});
  for (int h = 1; h <= 7; ++h) current.push_back({h, 2, 3, 50.0f, 1.0f});
  r.add_dataset(unrelated);
  r.add_dataset(current);
  ASSERT_EQ(r.s.laue.dataset_current, 2);
  r.s.laue.lattice_class = kMP;
  EXPECT_EQ(laue_agreement(r.s, 2).reflections, 7);
}

TEST(Candidates, RsymLimitFromTheBestLaueClass) {
  LaueAgreement a;
  a.rsym = {0, 0, 0, 0, 0, 0, 0, 0.05f, 0, 0.40f, 0.30f, 0.5f, 0.6f};
  a.neq = {0, 0, 0, 0, 0, 0, 0, 900, 0, 300, 1000, 400, 800};
  // Hexagonal P: the best of the five classes plus the gap.
  set_agreement_limit(a, kHP, 'P', 0.3f);
  EXPECT_FLOAT_EQ(a.limit, 0.05f + 0.3f);
  EXPECT_FLOAT_EQ(a.m, std::min({900 * (0.05f - 0.1f), 300 * (0.4f - 0.1f), 1000 * (0.3f - 0.1f),
                                 400 * (0.5f - 0.1f), 800 * (0.6f - 0.1f)}));
  // On hexagonal axes with a rhombohedral lattice only -3 and -3m1 count.
  a.rsym[7] = 0.45f;
  set_agreement_limit(a, kHP, 'O', 0.3f);
  EXPECT_FLOAT_EQ(a.limit, 0.30f + 0.3f);
  EXPECT_FLOAT_EQ(a.m, 1000 * (0.3f - 0.1f));
}

// ---------------------------------------------------------------------------
// Setting the group: axes, symbols.

TEST(Setting, AxesCodesRearrangeTheMatrixRows) {
  const Matrix3 m = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case { int code; Matrix3 expected; };
  const Case cases[] = {
      {1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},   {2, {4, 5, 6, 1, 2, 3, -7, -8, -9}},
      {3, {4, 5, 6, 7, 8, 9, 1, 2, 3}},   {4, {7, 8, 9, -4, -5, -6, 1, 2, 3}},
      {5, {7, 8, 9, 1, 2, 3, 4, 5, 6}},   {6, {1, 2, 3, -7, -8, -9, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(change_axes(m, c.code), c.expected);
  }
}

// The setting of `entry` in `lattice_class` with this axes code.
int find_setting(int lattice_class, int entry, int axes) {
  for (int i = 1; i <= kSpaceGroupSettings; ++i)
    if (setting_lattice_group(i) == lattice_class && setting_entry(i) == entry && setting_axes_code(i) == axes)
      return i;
  return 0;
}

TEST(Setting, ChosenOptionTurnsCellAndMatrix) {
  // P2(1)/c with axes code 4 on a = 10, c = 12, beta = 100: a and c exchange,
  // beta stays, and the matrix has rows 1 and 3 exchanged and row 2 negated.
  Trial r;
  r.set_cell({10, 11, 12, 90, 100, 90});
  r.s.laue.lattice_class = kMP;
  Candidate c;
  c.setting = find_setting(kMP, 12, 4);
  ASSERT_NE(c.setting, 0);
  c.label = 'K';
  apply_candidate(r.s, c);
  EXPECT_EQ(r.s.spag.space_group_entry, 12);
  EXPECT_EQ(r.s.laue.cell_transform, (Matrix3{0, 0, 1, 0, -1, 0, 1, 0, 0}));
  const Cell& cell = r.s.laue.cell_current;
  const Cell expected = {12, 11, 10, 90, 100, 90};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(cell[i], expected[i], 1e-3) << i;
  EXPECT_EQ(r.s.symm.symmetry_operator_count, 2);
  // The listing has the matrix in force before the choice.
  const std::string listing = r.listing();
  EXPECT_TRUE(contains(listing, "\nOption [K] chosen; matrix to transform original cell:\n"
                                "    1.0000  0.0000  0.0000    0.0000  1.0000  0.0000    0.0000  0.0000  1.0000\n"));
}

TEST(Setting, CellAlwaysFollowsTheMatrix) {
  // Axes code 6 takes (a, b, c) to (a, -c, b): by hand the new angles are
  // 180 - alpha, gamma and 180 - beta.
  Trial r;
  r.set_cell({10, 11, 12, 80, 95, 105});
  Candidate c;
  c.setting = find_setting(kOP, 42, 6);  // Pmc2(1), one of the groups listed with axes code 6
  ASSERT_NE(c.setting, 0);
  apply_candidate(r.s, c);
  const Cell expected = {10, 12, 11, 100, 105, 85};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.s.laue.cell_current[i], expected[i], 1e-3) << i;
}

TEST(Setting, CentringFollowsTheNewAxes) {
  // C222(1) found on a B-centred cell (axes code 5): on the standard axes the
  // cell is C-centred.
  Trial r;
  r.set_cell({11, 12, 13, 90, 90, 90});
  r.s.laue.lattice_current = 'B';
  r.s.laue.lattice_class = kOB;
  Candidate c;
  c.setting = find_setting(kOB, 30, 5);
  ASSERT_NE(c.setting, 0);
  apply_candidate(r.s, c);
  EXPECT_EQ(r.s.laue.lattice_current, 'C');
  EXPECT_EQ(r.s.laue.lattice_class, kOC);
  const Cell expected = {13, 11, 12, 90, 90, 90};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.s.laue.cell_current[i], expected[i], 1e-3) << i;
}

TEST(Setting, TypedSymbols) {
  const Cell hexagonal = {10, 10, 12, 90, 90, 120}, rhombohedral = {10, 10, 10, 75, 75, 75};
  const Cell monoclinic = {10, 11, 12, 90, 100, 90};
  struct Case { std::string answer; const Cell* cell; int entry; };
  const Case cases[] = {
      {"p21/c", &monoclinic, 0},  // the parentheses belong to the symbol
      {"p2(1)/c", &monoclinic, 12},
      {"P 2(1)/c", &monoclinic, 12},
      {"P2(1)/C", &monoclinic, 12},
      {"P2(1)/c1", &monoclinic, 0},  // the symbol must end where the entry's does
      {"P2(1)", &monoclinic, 6},
      {"R-3", &hexagonal, 155},
      {"R-3", &rhombohedral, 156},
      {"r 3 2", &rhombohedral, 169},
      {"P-3", &rhombohedral, 0},  // hexagonal axes only
      {"Pmm2", &monoclinic, 25},
      {"P2mm", &monoclinic, 246},
      {"Icab", &monoclinic, 413},
      {"Fd-3m", &monoclinic, 244},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(find_symbol_entry(normalised_symbol(c.answer), *c.cell), c.entry);
  }
}

TEST(Setting, LatticeClassOfEveryStandardSetting) {
  // Every setting on the entry's own axes belongs to the lattice class that
  // the entry's Laue class and centring give.
  for (int i = 1; i <= kSpaceGroupSettings; ++i) {
    if (setting_axes_code(i) != 1) continue;
    SCOPED_TRACE(spgnam(setting_entry(i)));
    EXPECT_EQ(lattice_class_of_entry(setting_entry(i)), setting_lattice_group(i));
  }
}

// ---------------------------------------------------------------------------
// Dialogue.

// Random intensities on a cell, for dialogue tests that need some data.
std::vector<Reflection> random_data(int hmax, unsigned seed) {
  std::mt19937 rng(seed);
  std::exponential_distribution<float> wilson(1.0f / 1000.0f);
  std::vector<Reflection> out;
  for (int h = -hmax; h <= hmax; ++h)
    for (int k = -hmax; k <= hmax; ++k)
      for (int l = -hmax; l <= hmax; ++l)
        if (h != 0 || k != 0 || l != 0) out.push_back({h, k, l, wilson(rng) + 20.0f, 10.0f});
  return out;
}

TEST(Dialogue, MenuRefusalsWithoutData) {
  Trial r("S\nA\nX\nE\n");
  r.fispag_to_end();
  const std::string out = tarvo_test::visible(r.con.output());
  // Without reflections the proposed option is I, and S is refused.
  EXPECT_TRUE(contains(out, " Select option [I]: "));
  EXPECT_TRUE(contains(out, " ** ERROR - Reflection data required to find systematic absences **"));
  EXPECT_TRUE(contains(out, " ** ERROR - Space group required to find systematic absences **"));
  EXPECT_TRUE(contains(out, " ** ERROR - Unknown option **"));
  EXPECT_FALSE(contains(out, "[A] systematic ABSENCES"));  // no group set
  EXPECT_EQ(occurrences(out, " [S] Determine SPACE GROUP"), 1);
}

TEST(Dialogue, ChiralFlag) {
  Trial r("C\nN\nC\nE\n");
  r.fispag_to_end();
  EXPECT_EQ(r.s.laue.chiral_flag, 'Y');
  EXPECT_EQ(occurrences(tarvo_test::visible(r.con.output()), " [S] Determine SPACE GROUP"), 4);
}

TEST(Dialogue, ForbiddenCombinationGoesBackToTheCrystalSystem) {
  // Monoclinic with an A lattice is refused; the question comes back with E
  // proposed, and E leaves with the lattice class unset.
  Trial r("S\nM\nA\nE\nE\n");
  r.set_cell({10, 11, 12, 90, 100, 90});
  r.add_dataset(random_data(3, 1));
  r.fispag_to_end();
  const std::string out = tarvo_test::visible(r.con.output());
  EXPECT_TRUE(contains(out, "\a" + r.s.disp.colour_error));
  EXPECT_EQ(occurrences(out, " ** Forbidden combination of crystal system and lattice **"), 1);
  EXPECT_EQ(r.s.laue.lattice_class, 0);
  EXPECT_EQ(occurrences(out, " [H] Trigonal/Hexagonal,  [C] Cubic  or  [E] EXIT"), 2);
  EXPECT_TRUE(contains(out, "[E] EXIT\r\n\n Select option [E]: "));
}

TEST(Dialogue, ReverseSettingIsTurnedOnlyOnce) {
  // R refused with a monoclinic system, then accepted with a hexagonal one:
  // h and k change sign once, not back again.
  Trial r("S\nM\nR\nH\nR\n?\nE\n");
  r.set_cell({10, 10, 20, 90, 90, 120});
  r.add_dataset(random_data(3, 2));
  r.fispag_to_end();
  const std::string out = tarvo_test::visible(r.con.output());
  EXPECT_EQ(occurrences(out, " REVERSE lattice transformed to OBVERSE"), 2);
  EXPECT_EQ(r.s.laue.cell_transform, (Matrix3{-1, 0, 0, 0, -1, 0, 0, 0, 1}));
  EXPECT_EQ(r.s.laue.lattice_current, 'O');
  EXPECT_EQ(r.s.laue.lattice_class, kHP);
  const Cell expected = {10, 10, 20, 90, 90, 120};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.s.laue.cell_current[i], expected[i], 1e-3) << i;
  EXPECT_EQ(r.s.spag.space_group_entry, 0);
  EXPECT_TRUE(contains(r.listing(), "Crystal system H and Lattice type O selected"));
}

TEST(Dialogue, ChiralFlagWithCentrosymmetricDataFindsNothing) {
  // P2(1)/c data (0k0 with k odd and h0l with l odd absent) with the chiral
  // flag set: P2(1) would need the h0l zone present.
  std::vector<Reflection> data;
  std::mt19937 rng(3);
  std::exponential_distribution<float> wilson(1.0f / 1000.0f);
  for (int h = -5; h <= 5; ++h)
    for (int k = -5; k <= 5; ++k)
      for (int l = -5; l <= 5; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        const bool absent = (k == 0 && l % 2 != 0) || (h == 0 && l == 0 && k % 2 != 0);
        data.push_back({h, k, l, absent ? 1.0f : 50.0f + wilson(rng), 10.0f});
      }
  Trial r("C\nS\n\n\n\nE\n");
  r.set_cell({10, 11, 12, 90, 100, 90});
  r.add_dataset(data);
  r.fispag_to_end();
  const std::string out = tarvo_test::visible(r.con.output());
  EXPECT_TRUE(contains(out, "\r\n No acceptable space group -  change tolerances or unset chiral flag\r\n"
                            " or possibly change input lattice type, then recheck cell using H-option\r\n"));
  EXPECT_TRUE(contains(out, " Select option [?]: "));
  EXPECT_EQ(r.s.spag.space_group_entry, 0);
  const std::string listing = r.listing();
  EXPECT_TRUE(contains(listing, "No acceptable space group -  change tolerances or unset chiral flag\n"
                                "or possibly change input lattice type, then recheck cell using H-option\n\n"));
  EXPECT_TRUE(contains(listing, "Chiral flag set"));

  // Without the flag the same data give P2(1)/c.
  Trial r2("S\n\n\n\n");
  r2.set_cell({10, 11, 12, 90, 100, 90});
  r2.add_dataset(data);
  r2.fispag_to_end();
  EXPECT_EQ(r2.s.spag.space_group_entry, 12);
}

TEST(Dialogue, ManyCandidatesAreCappedAndOnlyLabelsSelect) {
  // Orthorhombic P with every absence class below [N]: all 120 settings
  // pass. Only 35 are offered, with 35 distinct labels, and the rest is
  // counted. A character that is not a label selects nothing.
  Trial r("S\n\n\n!\n{\n9\n");
  r.set_cell({10, 11, 12, 90, 90, 90});
  r.add_dataset(random_data(4, 4));
  r.s.laue.absence_min_count = 1000000;
  r.fispag_to_end();
  const std::string out = tarvo_test::visible(r.con.output());
  EXPECT_TRUE(contains(out, " (85 further acceptable settings with a higher CFOM are not listed)"));
  EXPECT_EQ(occurrences(out, " ** ERROR - Option not in list **"), 2);
  std::string labels;
  std::string last_line;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 5 && line.compare(0, 2, " [") == 0 && line[3] == ']' && contains(line, " #")) {
      labels += line[2];
      last_line = line;
    }
  }
  EXPECT_EQ(labels, "ABCDEFGHIJKLMNOPRSTUVWXYZ0123456789");
  // 9 is the last option listed.
  ASSERT_NE(r.s.spag.space_group_entry, 0);
  EXPECT_TRUE(contains(last_line, fmt_a(spgnam(r.s.spag.space_group_entry), 14)));
}

TEST(Dialogue, TypedSymbolRefusedRestoresTheLattice) {
  Trial r("I\np21/c\nP 2(1)/c\nN\n\n");
  r.set_cell({10, 11, 12, 90, 100, 90});
  r.s.spag.space_group_entry = 17;
  r.s.laue.lattice_current = 'C';
  r.s.laue.lattice_class = kMC;
  r.fispag_to_end();
  const std::string out = tarvo_test::visible(r.con.output());
  EXPECT_TRUE(contains(out, " Enter symbol (eg. P2(1)/c, I4(1)/amd or Pa-3; <CR> to exit): "));
  EXPECT_TRUE(contains(out, " ** ERROR - Unknown space group **"));
  EXPECT_TRUE(contains(out, "\r\n Number  14     centrosymmetric       CSD frequency 19410\r\n\r\n"
                            " [Y] if acceptable,  [N] to try again\r\n"));
  EXPECT_FALSE(contains(out, "WARNING - NON-standard"));
  EXPECT_EQ(r.s.spag.space_group_entry, 17);
  EXPECT_EQ(r.s.laue.lattice_current, 'C');
  EXPECT_EQ(r.s.laue.lattice_class, kMC);
  EXPECT_FALSE(contains(r.listing(), "Input space group symbol"));
}

TEST(Dialogue, TypedSymbolAccepted) {
  struct Case { std::string answer; Cell cell; int entry; char lattice; int lattice_class; int operators;
                bool warning; std::string listing; };
  const Case cases[] = {
      {"p2(1)/c", {10, 11, 12, 90, 100, 90}, 12, 'P', kMP, 2, false,
       "Input space group symbol: P2(1)/c             Number:  14    centrosymmetric     \n\nCSD frequency: 19410\n"},
      {"R-3", {10, 10, 10, 75, 75, 75}, 156, 'P', kHR, 3, false, "Number: 148    centrosymmetric"},
      {"R3", {10, 10, 12, 90, 90, 120}, 157, 'O', kHP, 3, false, "Number: 146    non-centro & chiral"},
      {"P2mm", {10, 11, 12, 90, 90, 90}, 246, 'P', kOP, 4, true, "Number:  25    non-centrosymmetric"},
      {"I2/a", {10, 11, 12, 90, 100, 90}, 22, 'I', kMC, 2, false, "Number:  15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Trial r("I\n" + c.answer + "\nY\n");
    r.set_cell(c.cell);
    r.fispag_to_end();
    EXPECT_EQ(r.s.spag.space_group_entry, c.entry);
    EXPECT_EQ(r.s.laue.lattice_current, c.lattice);
    EXPECT_EQ(r.s.laue.lattice_class, c.lattice_class);
    EXPECT_EQ(r.s.symm.symmetry_operator_count, c.operators);
    EXPECT_EQ(contains(tarvo_test::visible(r.con.output()), " WARNING - NON-standard setting: see "), c.warning);
    EXPECT_TRUE(contains(r.listing(), c.listing));
  }
}

TEST(Dialogue, TypedSymbolWithDataShowsTheAbsences) {
  Trial r("I\nI2/a\nY\n");
  r.set_cell({10, 11, 12, 90, 100, 90});
  r.add_dataset(random_data(3, 5));
  r.fispag_to_end();
  const std::string out = tarvo_test::visible(r.con.output());
  EXPECT_TRUE(contains(out, " Systematic absence exceptions:"));
  EXPECT_TRUE(contains(out, "\r\n         -a- \r\n"));
  EXPECT_TRUE(contains(out, " reflections merged"));
  const std::string listing = r.listing();
  EXPECT_TRUE(contains(listing, "\nR(sym) ="));
  EXPECT_TRUE(contains(listing, "\nSystematic absence exceptions:\n"));
}

TEST(Dialogue, LargestAbsenceViolations) {
  // Pbca: 0k0 with k odd is absent by the 2(1) axis along b and by the b
  // glide, and must be listed once; h0l with l odd (c glide) and hk0 with h
  // odd (a glide) are absent too. Listed strongest first, down to the
  // threshold.
  const std::vector<Reflection> data = {
      {0, 3, 0, 500, 10},  // I/sigma 50
      {1, 0, 1, 300, 10},  // 30
      {3, 1, 0, 40, 10},   // 4
      {0, 5, 0, 10, 10},   // 1
      {2, 0, 2, 900, 10},  // allowed
      {1, 1, 1, 800, 10},  // allowed
      {0, 2, 1, 700, 10},  // 0kl with k even: allowed
  };
  for (const std::string& threshold : {std::string("0"), std::string("")}) {
    SCOPED_TRACE(threshold);
    Trial r("A\n" + threshold + "\n\n");
    r.set_cell({10, 11, 12, 90, 90, 90});
    r.add_dataset(data);
    r.s.spag.space_group_entry = 79;
    r.fispag_to_end();
    const std::string out = tarvo_test::visible(r.con.output());
    std::string rows = "   0   3   0    50.00\r\n   1   0   1    30.00\r\n   3   1   0     4.00\r\n";
    if (threshold == "0") rows += "   0   5   0     1.00\r\n";
    EXPECT_TRUE(contains(out, " Largest systematic absence violations\r\n   h   k   l   I/sigma\r\n" + rows + "\r\n"));
    EXPECT_TRUE(contains(out, " <Enter> to continue"));
    EXPECT_TRUE(contains(r.listing(), " Largest systematic absence violations\n\n   h   k   l   I/sigma\n\n"));
  }
}

TEST(Dialogue, AbsenceCheckNeedsDataInTheCurrentDataset) {
  Trial r("A\n\nE\n");
  r.s.spag.space_group_entry = 12;
  r.fispag_to_end();
  const std::string out = tarvo_test::visible(r.con.output());
  EXPECT_TRUE(contains(out, " ** ERROR - Reflection data required to find systematic absences **"));
  EXPECT_TRUE(contains(out, " Select option [E]: "));
}

// ---------------------------------------------------------------------------
// Synthetic data from random structures.

struct RandomStructure {
  std::string name;
  int entry = 0, it = 0, lattice_class = 0;
  char lattice = 'P';
  Cell cell{}, data_cell{};
  double dmin = 0;
  std::array<int, 9> perm{};
  std::vector<std::array<double, 12>> ops;  // rotation row by row, translation
  std::vector<std::array<double, 3>> atoms;
};

std::vector<RandomStructure> load_structures() {
  std::ifstream in(std::string(TARVO_TEST_DATA) + "/space_group_determination/random_structures.txt");
  EXPECT_TRUE(in.good());
  std::vector<RandomStructure> out;
  RandomStructure cur;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    std::string key;
    w >> key;
    if (key == "case") {
      cur = RandomStructure();
      std::string word;
      w >> cur.name >> word >> cur.entry >> word >> cur.it >> word >> cur.lattice_class >> word >> cur.lattice;
    } else if (key == "cell" || key == "data_cell") {
      Cell& c = key == "cell" ? cur.cell : cur.data_cell;
      for (float& v : c) w >> v;
    } else if (key == "dmin") {
      w >> cur.dmin;
    } else if (key == "perm") {
      for (int& v : cur.perm) w >> v;
    } else if (key == "op") {
      std::array<double, 12> op{};
      for (double& v : op) w >> v;
      for (int i = 9; i < 12; ++i) op[i] /= 24.0;
      cur.ops.push_back(op);
    } else if (key == "atom") {
      std::array<double, 3> x{};
      w >> x[0] >> x[1] >> x[2];
      cur.atoms.push_back(x);
    } else if (key == "end") {
      out.push_back(cur);
    }
  }
  return out;
}

// Inverse of a 3x3 matrix, row by row.
std::array<double, 9> inverse3(const std::array<double, 9>& m) {
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  return {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
          (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
          (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

// Every reflection of the sphere out to dmin, intensities |F|^2 of equal
// point atoms with a Wilson fall-off, written on the data axes, with
// counting noise.
std::vector<Reflection> synthetic_data(const RandomStructure& rs, unsigned seed) {
  const Cell& c = rs.cell;
  const double ca = std::cos(c[3] * kPi / 180), cb = std::cos(c[4] * kPi / 180), cg = std::cos(c[5] * kPi / 180);
  const std::array<double, 9> g = {c[0] * c[0],      c[0] * c[1] * cg, c[0] * c[2] * cb,
                                   c[0] * c[1] * cg, c[1] * c[1],      c[1] * c[2] * ca,
                                   c[0] * c[2] * cb, c[1] * c[2] * ca, c[2] * c[2]};
  const std::array<double, 9> gs = inverse3(g);
  std::vector<std::array<double, 3>> positions;
  for (const auto& x : rs.atoms)
    for (const auto& op : rs.ops)
      positions.push_back({op[0] * x[0] + op[1] * x[1] + op[2] * x[2] + op[9],
                           op[3] * x[0] + op[4] * x[1] + op[5] * x[2] + op[10],
                           op[6] * x[0] + op[7] * x[1] + op[8] * x[2] + op[11]});
  const double s2_max = 1.0 / (rs.dmin * rs.dmin);
  const int hmax = static_cast<int>(c[0] / rs.dmin), kmax = static_cast<int>(c[1] / rs.dmin),
            lmax = static_cast<int>(c[2] / rs.dmin);
  struct Raw { int h, k, l; double i; };
  std::vector<Raw> raw;
  double sum = 0;
  for (int h = -hmax; h <= hmax; ++h)
    for (int k = -kmax; k <= kmax; ++k)
      for (int l = -lmax; l <= lmax; ++l) {
        const double s2 = gs[0] * h * h + gs[4] * k * k + gs[8] * l * l + 2 * gs[1] * h * k + 2 * gs[2] * h * l +
                          2 * gs[5] * k * l;
        if ((h == 0 && k == 0 && l == 0) || s2 > s2_max) continue;
        std::complex<double> f = 0;
        for (const auto& p : positions) f += std::polar(1.0, 2 * kPi * (h * p[0] + k * p[1] + l * p[2]));
        const double intensity = std::norm(f) * std::exp(-2.0 * 2.5 * s2 / 4.0);
        raw.push_back({h, k, l, intensity});
        sum += intensity;
      }
  const double sigma0 = 0.01 * sum / static_cast<double>(raw.size());
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<Reflection> out;
  const auto& p = rs.perm;
  for (const Raw& x : raw) {
    const double sigma = std::sqrt(sigma0 * sigma0 + 0.0009 * x.i * x.i);
    out.push_back({p[0] * x.h + p[1] * x.k + p[2] * x.l, p[3] * x.h + p[4] * x.k + p[5] * x.l,
                   p[6] * x.h + p[7] * x.k + p[8] * x.l, static_cast<float>(x.i + sigma * noise(rng)),
                   static_cast<float>(sigma)});
  }
  return out;
}

float mean_i_over_sigma(const std::vector<Reflection>& data) {
  double sum = 0;
  for (const Reflection& r : data) sum += r.i / r.sigma;
  return static_cast<float>(sum / static_cast<double>(data.size()));
}

std::string type_column(int setting) {
  if (setting_chiral_bit(setting) == 1) return "chiral ";
  return is_centrosymmetric(setting_entry(setting)) ? "centro " : "non-cen";
}

TEST(RandomStructures, TrueGroupRankedFirstOrLevelWithItsAbsences) {
  const std::vector<RandomStructure> structures = load_structures();
  ASSERT_GE(structures.size(), 90u);
  unsigned seed = 1;
  for (const RandomStructure& rs : structures) {
    SCOPED_TRACE(testing::Message() << rs.name << " (entry " << rs.entry << ")");
    ASSERT_EQ(entry_it_number(rs.entry), rs.it);  // the fixture names the entry's group
    const std::vector<Reflection> data = synthetic_data(rs, seed++);
    Trial r("S\n\n\n\n");
    r.set_cell(rs.data_cell);
    r.add_dataset(data);
    r.tolerances_from_data(mean_i_over_sigma(data));
    r.fispag_to_end();
    const std::string out = tarvo_test::visible(r.con.output());
    const std::string listing = r.listing();
    EXPECT_TRUE(contains(listing, std::string("Lattice type ") + rs.lattice + " selected"));

    // The setting that takes the data axes back to the standard ones: the
    // inverse of the permutation, which for a signed permutation is its
    // transpose.
    const auto& p = rs.perm;
    const Matrix3 back = {float(p[0]), float(p[3]), float(p[6]), float(p[1]), float(p[4]),
                          float(p[7]), float(p[2]), float(p[5]), float(p[8])};
    int true_setting = 0;
    for (int axes = 1; axes <= 6 && true_setting == 0; ++axes)
      if (change_axes(kIdentity3, axes) == back) true_setting = find_setting(rs.lattice_class, rs.entry, axes);
    ASSERT_NE(true_setting, 0) << "the table has no such setting";
    // The true group is among the candidates.
    EXPECT_TRUE(contains(out, "] " + fmt_a(spgnam(rs.entry), 14) + " #" + fmt_i(rs.it, 3) + "  " +
                                  type_column(true_setting) + fmt_i(setting_axes_code(true_setting), 3)));

    const int chosen_entry = r.s.spag.space_group_entry;
    ASSERT_NE(chosen_entry, 0);
    int chosen_setting = 0;
    for (int axes = 1; axes <= 6 && chosen_setting == 0; ++axes)
      if (change_axes(kIdentity3, axes) == r.s.laue.cell_transform)
        chosen_setting = find_setting(rs.lattice_class, chosen_entry, axes);
    ASSERT_NE(chosen_setting, 0);
    // Groups with the same absences can only be told apart by R(sym), the
    // E-statistics and how common they are, and the ranking may put any of
    // them first.
    if (chosen_setting != true_setting) {
      EXPECT_EQ(setting_absence_mask(chosen_setting), setting_absence_mask(true_setting))
          << "proposed " << spgnam(chosen_entry) << " axes " << setting_axes_code(chosen_setting);
    }
    // Data on other axes are turned back to the standard ones, with the
    // centring of the standard cell.
    if (rs.perm != std::array<int, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}) {
      EXPECT_EQ(setting_axes_code(chosen_setting), setting_axes_code(true_setting));
    }
    if (setting_axes_code(chosen_setting) == setting_axes_code(true_setting)) {
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.s.laue.cell_current[i], rs.cell[i], 2e-3) << i;
    }
    const char letter = lattice_letter(chosen_entry);
    EXPECT_EQ(r.s.laue.lattice_current, letter == 'R' ? 'P' : letter);
  }
}

// ---------------------------------------------------------------------------
// Real datasets: the published group, read from the model file, is proposed.

struct IntOp {
  std::array<int, 9> r{};
  std::array<int, 3> t{};  // in 1/24, in [0, 24)
  auto operator<=>(const IntOp&) const = default;
};

IntOp reduced(std::array<int, 9> r, std::array<double, 3> t) {
  IntOp op;
  op.r = r;
  for (int i = 0; i < 3; ++i) {
    const long v = std::lround(t[i] * 24.0);
    op.t[i] = static_cast<int>(((v % 24) + 24) % 24);
  }
  return op;
}

// One component of a SYMM card, such as "0.5-X", "-x+y" or "-Z+ 0.50000".
bool parse_component(std::string text, std::array<int, 3>& row, double& t) {
  std::string s;
  for (char c : text)
    if (c != ' ') s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  row = {0, 0, 0};
  t = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    int sign = 1;
    if (s[i] == '+' || s[i] == '-') sign = s[i++] == '-' ? -1 : 1;
    if (i >= s.size()) return false;
    if (s[i] == 'X' || s[i] == 'Y' || s[i] == 'Z') {
      row[s[i] - 'X'] += sign;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.' || s[j] == '/')) ++j;
    const std::string number = s.substr(i, j - i);
    const std::size_t slash = number.find('/');
    t += sign * (slash == std::string::npos ? std::stod(number)
                                            : std::stod(number.substr(0, slash)) / std::stod(number.substr(slash + 1)));
    i = j;
  }
  return true;
}

struct Model {
  Cell cell{};
  int latt = 1;
  std::set<IntOp> ops;  // every operator modulo whole translations
};

std::set<IntOp> close_with(const std::vector<IntOp>& base, const std::vector<std::array<double, 3>>& centring,
                           bool inversion) {
  std::set<IntOp> out;
  for (const IntOp& op : base)
    for (const auto& c : centring)
      for (int sign : {1, -1}) {
        if (sign < 0 && !inversion) continue;
        std::array<int, 9> r;
        for (int i = 0; i < 9; ++i) r[i] = sign * op.r[i];
        std::array<double, 3> t;
        for (int i = 0; i < 3; ++i) t[i] = sign * op.t[i] / 24.0 + c[i];
        out.insert(reduced(r, t));
      }
  return out;
}

Model read_model(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  Model m;
  std::vector<IntOp> base = {reduced({1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0})};
  for (std::string line; std::getline(in, line);) {
    std::string key = line.substr(0, 4);
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (key == "CELL") {
      std::istringstream w(line.substr(4));
      float wavelength;
      w >> wavelength;
      for (float& v : m.cell) w >> v;
    } else if (key == "LATT") {
      std::istringstream(line.substr(4)) >> m.latt;
    } else if (key == "SYMM") {
      std::istringstream w(line.substr(4));
      std::array<int, 9> r{};
      std::array<double, 3> t{};
      std::string part;
      for (int i = 0; i < 3; ++i) {
        std::getline(w, part, ',');
        std::array<int, 3> row;
        EXPECT_TRUE(parse_component(part, row, t[i])) << line;
        for (int j = 0; j < 3; ++j) r[3 * i + j] = row[j];
      }
      base.push_back(reduced(r, t));
    }
  }
  // LATT: 1 P, 2 I, 3 R (obverse), 4 F, 5 A, 6 B, 7 C; negative without the
  // inversion centre.
  static const std::map<int, std::vector<std::array<double, 3>>> kCentring = {
      {1, {{0, 0, 0}}},
      {2, {{0, 0, 0}, {0.5, 0.5, 0.5}}},
      {3, {{0, 0, 0}, {2.0 / 3, 1.0 / 3, 1.0 / 3}, {1.0 / 3, 2.0 / 3, 2.0 / 3}}},
      {4, {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}}},
      {5, {{0, 0, 0}, {0, 0.5, 0.5}}},
      {6, {{0, 0, 0}, {0.5, 0, 0.5}}},
      {7, {{0, 0, 0}, {0.5, 0.5, 0}}},
  };
  m.ops = close_with(base, kCentring.at(std::abs(m.latt)), m.latt > 0);
  return m;
}

std::set<IntOp> operators_of_entry(int entry) {
  std::array<SymOp, Symm::kMaxOperators + 1> ops{};
  ops[1] = kIdentityOp;
  const int n = expsym(entry, ops);
  std::vector<IntOp> base;
  for (int i = 1; i <= n; ++i) {
    std::array<int, 9> r;
    for (int j = 0; j < 9; ++j) r[j] = static_cast<int>(std::lround(ops[i][j]));
    base.push_back(reduced(r, {ops[i][9], ops[i][10], ops[i][11]}));
  }
  std::vector<std::array<double, 3>> centring;
  for (const auto& c : centring_translations(lattice_letter(entry))) centring.push_back({c[0], c[1], c[2]});
  return close_with(base, centring, is_centrosymmetric(entry));
}

// The entry whose operators are the model's, 0 when none is.
int entry_of_model(const Model& model) {
  for (int entry = 1; entry <= kStandardSpaceGroupEntries; ++entry)
    if (operators_of_entry(entry) == model.ops) return entry;
  return 0;
}

// A TAMBRO HKLF 4 file of tests/data/real, read by columns up to its
// terminator record.
std::vector<Reflection> read_real_hklf(const std::string& path) {
  std::vector<Reflection> data;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  for (std::string line; std::getline(in, line);) {
    for (char& ch : line)
      if (static_cast<unsigned char>(ch) < 32) ch = ' ';
    ReflectionRecord rec;
    const RecordStatus status = parse_hklf_record(line, rec);
    if (status == RecordStatus::kEnd) break;
    if (status == RecordStatus::kReflection) data.push_back({rec.h, rec.k, rec.l, rec.f, std::max(rec.sigma, 0.0001f)});
  }
  return data;
}

TEST(RealData, PublishedGroupIsProposed) {
  // `exact`: the data single the published group out. Otherwise it must be
  // among the candidates, and the proposal must share its absences:
  // - CCDC677069: the model is a charge-flipping start (C2/m) for an
  //   enantiopure compound; the E-statistics and the frequencies favour C2.
  // - me3snh, oz167: one heavy atom (Sn, Pd) narrows the intensity
  //   distribution of a centrosymmetric structure towards the acentric value.
  // - 2240189: merged data from which the systematic absences were removed,
  //   so the c glide of R-3c leaves nothing to see.
  struct Case { std::string hkl, model; bool exact; };
  const Case cases[] = {
      {"ylid/ylid.hkl", "ylid/ylid.ins", true},
      {"ga_al_pftb/p21c.hkl", "ga_al_pftb/p21c.res", true},
      {"c22h16f6o3s/p21n_cf3.hkl", "c22h16f6o3s/p21n_cf3.res", true},
      {"b10f12/hibflq.hkl", "b10f12/hibflq.ins", true},
      {"ccdc677069/CCDC677069.hkl", "ccdc677069/CCDC677069.ins", false},
      {"me3snh/me3snh.hkl", "me3snh/me3snh.ins", false},
      {"oz167/oz167.hkl", "oz167/oz167.ins", false},
      {"fe_perchlorate_2240189/2240189.hkl", "fe_perchlorate_2240189/2240189.res", false},
  };
  const std::string root = std::string(TARVO_TEST_DATA) + "/real/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hkl);
    const Model model = read_model(root + c.model);
    const int published = entry_of_model(model);
    ASSERT_NE(published, 0) << "the model's group is not in the table";
    const std::vector<Reflection> data = read_real_hklf(root + c.hkl);
    ASSERT_GT(data.size(), 100u);
    Trial r("S\n\n\n\n");
    r.set_cell(model.cell);
    static const char kLetters[] = "?PIOFABC";
    r.s.laue.lattice_original = r.s.laue.lattice_current = kLetters[std::abs(model.latt)];
    r.add_dataset(data);
    r.tolerances_from_data(mean_i_over_sigma(data));
    r.fispag_to_end();
    const int entry = r.s.spag.space_group_entry;
    ASSERT_NE(entry, 0);
    EXPECT_EQ(r.s.laue.cell_transform, kIdentity3) << "proposed " << spgnam(entry);
    if (c.exact) {
      EXPECT_EQ(entry, published) << "proposed " << spgnam(entry) << ", published " << spgnam(published);
      continue;
    }
    const std::string out = tarvo_test::visible(r.con.output());
    EXPECT_TRUE(contains(out, "] " + fmt_a(spgnam(published), 14) + " #" + fmt_i(entry_it_number(published), 3)));
    const int lattice_class = r.s.laue.lattice_class;
    const int published_setting = find_setting(lattice_class, published, 1);
    const int chosen_setting = find_setting(lattice_class, entry, 1);
    ASSERT_NE(published_setting, 0);
    ASSERT_NE(chosen_setting, 0);
    // Classes with fewer than [N] reflections say nothing either way.
    int seen = 0;
    for (int k = 1; k <= 12; ++k)
      if (r.s.sabs.absence_class_count[k] >= r.s.laue.absence_min_count) seen |= 1 << (k - 1);
    EXPECT_EQ(setting_absence_mask(chosen_setting) & seen, setting_absence_mask(published_setting) & seen)
        << "proposed " << spgnam(entry) << ", published " << spgnam(published);
  }
}

// Where the proposal differs from the model's group, the figures of merit of
// the competing groups, each worked out by hand from inputs computed apart
// from tarvo (tools/real_data_ranking_inputs.py, numpy and gemmi: mean
// |E^2 - 1| with its sigma/4 rule, the mean I/sigma of all reflections,
// R(sym) and N(eq) of the one Laue class) and the frequencies of the table:
//   CFOM = 0 (a single Laue class) + 10 / low + 100 / (CSD + 1) + 100 (E0 - E)^2.
// me3snh: E = 0.64038, low = 34.512; P-1 would need E above 0.849 to win.
//   P-1: 0.2898 + 100/8647 + 100 x 0.32762^2 = 11.035;
//   P1:  0.2898 + 100/701 + 100 x 0.09562^2 = 1.347.
// oz167: E = 0.72285, low = 20.336.
//   P-1: 0.4917 + 0.0116 + 6.0098 = 6.513;  P1: 0.4917 + 0.1427 + 0.0173 = 0.652.
// CCDC677069 (lattice C; its one class " -c- " with 1798 reflections at
// I/sigma 25.2 is absent in none of the three): E = 0.73478, low = 20.321.
//   C2: 0.4921 + 100/553 + 0.0001 = 0.673;  C2/m: 0.4921 + 100/286 + 5.4392 = 6.281;
//   Cm: 0.4921 + 100/21 + 0.0001 = 5.254.
// 2240189 (merged, lattice O, N(eq) 0 in -3 and -3m1, the c-glide zone
// empty): E = 0.96001, low = 103.695.
//   R-3: 0.0964 + 100/233 + 0.0064 = 0.532;  R-3c: 0.0964 + 100/91 + 0.0064 = 1.202.
TEST(RealData, FiguresOfMeritOfTheCompetingGroups) {
  struct Group { int entry; float cfom; };
  struct Case {
    std::string hkl;
    Cell cell;
    char lattice;
    std::vector<Group> groups;
    int proposed;
  };
  const Case cases[] = {
      {"me3snh/me3snh.hkl", {6.2620f, 6.8220f, 8.6400f, 67.410f, 80.920f, 62.620f}, 'P',
       {{1, 11.035f}, {2, 1.347f}}, 2},
      {"oz167/oz167.hkl", {7.28550f, 12.39540f, 16.47080f, 98.32998f, 90.80698f, 99.24500f}, 'P',
       {{1, 6.513f}, {2, 0.652f}}, 2},
      {"ccdc677069/CCDC677069.hkl", {19.0547f, 5.9001f, 23.5604f, 90.0f, 94.4109f, 90.0f}, 'C',
       {{14, 0.673f}, {15, 6.281f}, {16, 5.254f}}, 14},
      {"fe_perchlorate_2240189/2240189.hkl", {16.193f, 16.193f, 11.2421f, 90.0f, 90.0f, 120.0f}, 'O',
       {{155, 0.532f}, {174, 1.202f}}, 155},
  };
  const std::string root = std::string(TARVO_TEST_DATA) + "/real/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hkl);
    const std::vector<Reflection> data = read_real_hklf(root + c.hkl);
    Trial r("S\n\n\n\n");
    r.set_cell(c.cell);
    r.s.laue.lattice_original = r.s.laue.lattice_current = c.lattice;
    r.add_dataset(data);
    r.tolerances_from_data(mean_i_over_sigma(data));
    r.fispag_to_end();
    EXPECT_EQ(r.s.spag.space_group_entry, c.proposed) << "proposed " << spgnam(r.s.spag.space_group_entry);
    const std::string out = tarvo_test::visible(r.con.output());
    for (const Group& g : c.groups) {
      SCOPED_TRACE(spgnam(g.entry));
      const std::string key = "] " + fmt_a(spgnam(g.entry), 14) + " #" + fmt_i(entry_it_number(g.entry), 3);
      const std::size_t at = out.find(key);
      ASSERT_NE(at, std::string::npos);
      const std::size_t end = out.find('\r', at);
      ASSERT_NE(end, std::string::npos);
      // The last field of the line, F7.2: within its rounding of the hand value.
      EXPECT_NEAR(std::stof(out.substr(end - 7, 7)), g.cfom, 0.0055);
    }
  }
}

}  // namespace
}  // namespace tarvo
