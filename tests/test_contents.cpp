// Unit-cell contents: the element table, the formula reader, the sums and the
// Z estimate, and the Z/F/R/E dialogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/session.hpp"
#include "dialogue_harness.hpp"
#include "setup/contents.hpp"
#include "setup/contents_menu.hpp"
#include "setup/element_table.hpp"

namespace tarvo {
namespace {

int atomic_number_of(const char* symbol) {
  const std::string padded = std::string(symbol) + (symbol[1] == '\0' ? " " : "");
  for (int z = 1; z <= kElementCount; ++z) {
    if (std::string(kElements[z].IA, 2) == padded) return z;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Element table

TEST(ElementTable, HandFixedRowsStandAsGiven) {
  // mass; Cu, Ga, Mo, Ag K-alpha cross-sections in barns. kComputed marks a
  // hand value more than 2 % from the physical one, which the table replaces
  // (the comparison with xraylib below covers those).
  constexpr float kComputed = -1.0f;
  struct Row { const char* symbol; float am, au, ga, ao, ag; };
  const Row rows[] = {
      {"H", 1.0079f, 0.655f, kComputed, 0.624f, 0.614f},
      {"C", 12.0107f, 89.9f, kComputed, 11.5f, 7.45f},
      {"N", 14.0067f, 173.0f, kComputed, 19.6f, 11.7f},
      {"O", 15.9994f, 304.0f, kComputed, 32.5f, 18.2f},
      {"Cl", 35.4527f, 6240.0f, 4162.2f, 678.0f, 341.0f},
      {"Co", 58.9332f, 31400.0f, 22109.5f, 4010.0f, 2070.0f},
      {"Ni", 58.6934f, 4760.0f, 25038.0f, 4570.0f, 2380.0f},
      {"Cu", 63.546f, 5470.0f, kComputed, 5180.0f, 2710.0f},
      {"Zn", 65.39f, 6290.0f, kComputed, 5860.0f, 3070.0f},
      {"Y", 88.9059f, 18300.0f, 12343.5f, 14300.0f, 7800.0f},
      {"Zr", 91.224f, 20300.0f, 13676.4f, 2470.0f, 8470.0f},
      {"Tc", 98.0f, 27000.0f, kComputed, 3320.0f, 10700.0f},
      {"Ru", 101.07f, 29500.0f, 20068.6f, 3640.0f, 1920.0f},
      {"Rh", 102.9055f, 32300.0f, 21950.7f, 3990.0f, 2100.0f},
      {"Pd", 106.42f, 35200.0f, 23961.5f, 4360.0f, 2300.0f},
      {"U", 238.0289f, kComputed, 84399.8f, 40300.0f, 35000.0f},
      {"Cf", 251.0f, 150000.0f, kComputed, kComputed, kComputed},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.symbol);
    const int z = atomic_number_of(r.symbol);
    ASSERT_GT(z, 0);
    const ElementRow& e = kElements[z];
    EXPECT_EQ(e.AM, r.am);
    const float table[] = {e.AU, e.GA, e.AO, e.AG};
    const float hand[] = {r.au, r.ga, r.ao, r.ag};
    for (int k = 0; k < 4; ++k) {
      if (hand[k] != kComputed) {
        EXPECT_EQ(table[k], hand[k]) << "column " << k;
      }
    }
  }
}

TEST(ElementTable, SymbolsInAtomicNumberOrder) {
  struct Case { int z; const char* symbol; };
  const Case cases[] = {{1, "H "}, {2, "He"}, {6, "C "}, {26, "Fe"}, {50, "Sn"}, {74, "W "}, {92, "U "}, {98, "Cf"}};
  for (const Case& c : cases) EXPECT_EQ(std::string(kElements[c.z].IA, 2), c.symbol) << c.z;
  for (int z = 1; z <= kElementCount; ++z) {
    const char* ia = kElements[z].IA;
    EXPECT_TRUE(ia[0] >= 'A' && ia[0] <= 'Z') << z;
    EXPECT_TRUE(ia[1] == ' ' || (ia[1] >= 'a' && ia[1] <= 'z')) << z;
    EXPECT_GT(kElements[z].AM, 0.99f * z) << z;  // heavier than z protons
  }
  // Elements without a stable isotope carry a mass number.
  struct Mass { const char* symbol; float am; };
  const Mass numbers[] = {{"Tc", 98}, {"Pm", 145}, {"Po", 209}, {"At", 210}, {"Rn", 222}};
  for (const Mass& m : numbers) EXPECT_EQ(kElements[atomic_number_of(m.symbol)].AM, m.am) << m.symbol;
}

// Just past the K edge of an anode's own radiation an element absorbs five to
// seven times less than the element before it.
TEST(ElementTable, EachColumnDropsAtItsKEdge) {
  struct Case { const char* anode; const char* last_before_edge; };
  const Case cases[] = {{"Cu", "Co"}, {"Ga", "Cu"}, {"Mo", "Y"}, {"Ag", "Tc"}, {"In", "Rh"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anode);
    const Anode* anode = find_anode(c.anode);
    ASSERT_NE(anode, nullptr);
    int worst = 1;
    double worst_ratio = 0;
    for (int z = 1; z < kElementCount; ++z) {
      const double ratio = kElements[z].*(anode->cross_section) / kElements[z + 1].*(anode->cross_section);
      if (ratio > worst_ratio) {
        worst_ratio = ratio;
        worst = z;
      }
    }
    EXPECT_EQ(worst, atomic_number_of(c.last_before_edge));
    EXPECT_GT(worst_ratio, 5.0);
    EXPECT_LT(worst_ratio, 7.0);
  }
}

// In K-alpha (24.1 keV) lies just above Ag K-alpha (22.1 keV): away from the
// edges between them an atom absorbs a little less (photoabsorption falls
// roughly as the cube of the wavelength ratio, 0.77; light atoms scatter about
// as much), and Ru and Rh, whose K edges lie between the two, absorb several
// times more.
TEST(ElementTable, InColumnFollowsAgColumn) {
  for (int z = 1; z <= kElementCount; ++z) {
    SCOPED_TRACE(kElements[z].IA);
    const double ratio = kElements[z].GI / kElements[z].AG;
    if (z == 44 || z == 45) {
      EXPECT_GT(ratio, 3.0);
    } else if (z <= 90) {
      EXPECT_GT(ratio, 0.6);
      EXPECT_LT(ratio, 1.01);
    }
  }
}

// Every row against python3-xraylib and python3-periodictable, when they are
// installed: the total attenuation cross-section at the anode's K-alpha energy
// times the element's weight over Avogadro's number.
TEST(ElementTable, EveryRowMatchesIndependentLibraries) {
  const char* script =
      "/usr/bin/python3 -c '\n"
      "import xraylib, periodictable\n"
      "for z in range(1, 99):\n"
      "    w = xraylib.AtomicWeight(z)\n"
      "    cs = [xraylib.CS_Total(z, 12.398419843320026 / l) * w / 0.602214076\n"
      "          for l in (1.54178, 1.34139, 0.71073, 0.56086, 0.51359)]\n"
      "    print(z, periodictable.elements[z].symbol, periodictable.elements[z].mass, *cs)\n"
      "' 2>/dev/null";
  const tarvo_test::CommandOutput python = tarvo_test::command_output(script);
  const std::string& text = python.text;
  if (python.status != 0 || text.empty()) GTEST_SKIP() << "python3-xraylib or python3-periodictable not installed";

  // Rows whose Cu, Ga, Mo and Ag values were fixed by hand.
  const std::vector<std::string> fixed = {"H",  "C",  "N",  "O",  "Cl", "Co", "Ni", "Cu", "Zn",
                                          "Y",  "Zr", "Tc", "Ru", "Rh", "Pd", "U",  "Cf"};
  std::istringstream in(text);
  int rows = 0;
  for (int z; in >> z;) {
    std::string symbol;
    double mass, cs[5];
    in >> symbol >> mass >> cs[0] >> cs[1] >> cs[2] >> cs[3] >> cs[4];
    SCOPED_TRACE(symbol);
    const ElementRow& e = kElements[z];
    EXPECT_EQ(std::string(e.IA, 2), symbol.size() == 1 ? symbol + " " : symbol);
    EXPECT_NEAR(e.AM, mass, 1e-3 * mass);
    const float table[5] = {e.AU, e.GA, e.AO, e.AG, e.GI};
    const bool hand_fixed = std::find(fixed.begin(), fixed.end(), symbol) != fixed.end();
    // A hand-fixed value may differ by 2 %, no more: further off, mu of a
    // compound of that element would be as far off.
    for (int k = 0; k < 5; ++k) {
      const double tolerance = hand_fixed && k < 4 ? 0.02 : 1e-3;
      EXPECT_NEAR(table[k], cs[k], tolerance * cs[k]) << "column " << k;
    }
    ++rows;
  }
  EXPECT_EQ(rows, kElementCount);
}

// ---------------------------------------------------------------------------
// Formula reader

struct Atoms {
  const char* symbol;
  double count;
};

std::string describe(const ParsedFormula& p) {
  std::ostringstream out;
  for (int t = 1; t <= p.type_count; ++t) out << kElements[p.atomic_number[t]].IA << p.atoms[t] << ' ';
  return out.str();
}

TEST(FormulaReader, TypesAndCountsInStoredOrder) {
  struct Case { const char* formula; std::vector<Atoms> atoms; };
  const Case cases[] = {
      {"C6H6", {{"C", 6}, {"H", 6}}},
      {"H2O", {{"O", 1}, {"H", 2}}},
      {"Fe(CO)5", {{"C", 5}, {"O", 5}, {"Fe", 1}}},
      {"[Co(NH3)6]Cl3", {{"N", 6}, {"H", 18}, {"Cl", 3}, {"Co", 1}}},
      {"{Pt[N(CH3)3]2}Cl2", {{"C", 6}, {"H", 18}, {"N", 2}, {"Cl", 2}, {"Pt", 1}}},
      {"CH3.5", {{"C", 1}, {"H", 3.5}}},
      {"NaCl.5", {{"Na", 1}, {"Cl", 0.5}}},
      {"CO", {{"C", 1}, {"O", 1}}},
      {"Co", {{"Co", 1}}},
      {"K2PtCl6", {{"Cl", 6}, {"K", 2}, {"Pt", 1}}},
      {"CuSO4(H2O)5", {{"O", 9}, {"H", 10}, {"S", 1}, {"Cu", 1}}},
      {"C0H2O", {{"O", 1}, {"H", 2}}},
      {"C6H5-Cl, (H2O)2", {{"C", 6}, {"H", 9}, {"O", 2}, {"Cl", 1}}},
      {"  C6H6", {{"C", 6}, {"H", 6}}},
      {"C1234567890123456789", {{"C", 1234567890123456789.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    const ParsedFormula p = parse_formula(c.formula);
    ASSERT_TRUE(p.ok) << "stopped at " << p.bad_position;
    ASSERT_EQ(p.type_count, static_cast<int>(c.atoms.size())) << describe(p);
    for (int t = 1; t <= p.type_count; ++t) {
      EXPECT_EQ(p.atomic_number[t], atomic_number_of(c.atoms[t - 1].symbol)) << describe(p);
      EXPECT_DOUBLE_EQ(p.atoms[t], c.atoms[t - 1].count) << describe(p);
    }
  }
}

// Me, Et, Pp, Bu, Cp and Ph stand for the whole group, its hydrogen included.
TEST(FormulaReader, GroupAbbreviationsCarryTheirHydrogen) {
  struct Case { const char* formula; double carbon, hydrogen; const char* other; double other_count; };
  const Case cases[] = {
      {"Me3SnH", 3, 10, "Sn", 1},       // trimethyltin hydride, C3H10Sn
      {"Et3N", 6, 15, "N", 1},          // triethylamine
      {"Pp2O", 6, 14, "O", 1},          // dipropyl ether
      {"Bu4NBr", 16, 36, "N", 1},       // tetrabutylammonium bromide: N listed before Br
      {"Cp2Fe", 10, 10, "Fe", 1},       // ferrocene
      {"Ph3P", 18, 15, "P", 1},         // triphenylphosphine
      {"C2H4(NMe2)2", 6, 16, "N", 2},   // tetramethylethylenediamine
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    const ParsedFormula p = parse_formula(c.formula);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.atomic_number[1], 6);
    EXPECT_DOUBLE_EQ(p.atoms[1], c.carbon);
    EXPECT_EQ(p.atomic_number[2], 1);
    EXPECT_DOUBLE_EQ(p.atoms[2], c.hydrogen);
    EXPECT_EQ(p.atomic_number[3], atomic_number_of(c.other));
    EXPECT_DOUBLE_EQ(p.atoms[3], c.other_count);
  }
}

TEST(FormulaReader, BadFormulasAndWhereReadingStopped) {
  struct Case { const char* formula; int position; };
  const Case cases[] = {
      {"2C", 1},                     // a count before the first symbol
      {"C6H6)", 1},                  // a closing bracket never opened
      {"(C6H6", 1},                  // an opening bracket never closed
      {"C(2H)", 2},                  // a count right after an opening bracket
      {"Xx", 1},                     // no such element
      {"CJ", 2},                     // no such element, one letter
      {"cl", 2},                     // lower-case letter after a lower-case letter
      {"l2", 1},                     // lower-case letter as the first character
      {"C6 l", 4},                   // lower-case letter after a blank
      {"H2", 1},                     // nothing but hydrogen
      {"C0.001H4", 1},               // fewer than 0.01 non-hydrogen atoms
      {"C1.2.3", 1},                 // two decimal points
      {"NaCl.", 3},                  // a point alone is no number
      {"C12345678901234567890", 2},  // a 20-digit count
      {"", 1},                       // nothing at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    const ParsedFormula p = parse_formula(c.formula);
    EXPECT_FALSE(p.ok) << describe(p);
    EXPECT_EQ(p.bad_position, c.position);
  }
}

// ---------------------------------------------------------------------------
// Z estimate

TEST(ZEstimate, RoundsToCountsThatSpaceGroupsFavour) {
  // The cell holds n formula units of atomic volume 100 per lattice point.
  struct Case { double n; char lattice; int it_number; float z; };
  const Case cases[] = {
      {0.4, 'P', 2, 1},   {1.0, 'P', 2, 1},  {2.0, 'P', 14, 2},   {2.5, 'P', 14, 4},  {3.0, 'P', 141, 4},
      {3.0, 'P', 142, 3}, {3.0, 'I', 141, 8}, {3.0, 'O', 148, 9}, {4.0, 'C', 15, 8},  {5.0, 'P', 14, 4},
      {6.0, 'P', 14, 6},  {7.0, 'P', 14, 8}, {9.0, 'P', 14, 8},   {10.0, 'P', 14, 8}, {11.0, 'P', 14, 12},
      {12.0, 'P', 14, 12}, {13.0, 'P', 14, 12}, {14.0, 'P', 14, 14}, {2.0, 'F', 225, 8}, {1.0, 'R', 148, 3},
      {1.0, 'A', 36, 2},  {1.0, 'B', 36, 2},  {1.0, 'X', 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << ' ' << c.lattice << ' ' << c.it_number);
    const double volume = c.n * lattice_multiplicity(c.lattice) * 100.0;
    EXPECT_EQ(estimate_formula_units(volume, c.lattice, 100.0, c.it_number), c.z);
  }
}

TEST(ZEstimate, AtomicVolumes) {
  struct Case { int z; double volume; };
  const Case cases[] = {{1, 2.0}, {2, 16.0}, {6, 16.0}, {8, 16.0}, {9, 10.0}, {10, 26.0}, {26, 29.2}, {98, 43.6}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(atomic_volume(c.z), c.volume) << c.z;
}

// ---------------------------------------------------------------------------
// Sums for real compounds (formulas and cells of the test datasets).
//
// Expected values: cell volumes from gemmi.UnitCell; formula weights from
// python3-periodictable; electrons counted by hand; the estimate of Z by hand
// from the atomic volumes; density 1.66054 x weight x Z / V; mu from
// xraylib.CS_Total_CP of the formula at the K-alpha energy times that density.

TEST(Contents, RealCompounds) {
  struct Case {
    const char* name;
    const char* formula;
    double volume;
    char lattice;
    int it_number;
    const char* radiation;
    float z_estimate;
    float z_true;
    double weight;
    double electrons;
    double density;  // at z_true
    double mu;       // mm^-1 at z_true
  };
  const Case cases[] = {
      {"ylid", "C11H10O2S", 987.203, 'P', 19, "Mo", 4, 4, 206.261, 108, 1.3878, 0.2955},
      {"B10F12", "B10F12", 1132.646, 'I', 88, "Mo", 4, 4, 336.091, 158, 1.9709, 0.2416},
      // n = 302.5 / 102 = 2.97 -> 3, which becomes 4 below number 142
      {"Me3SnH", "Me3SnH", 302.522, 'P', 2, "Mo", 4, 2, 164.821, 78, 1.8094, 4.0670},
      {"Fe perchlorate", "Fe(ClO4)3(H2O)9", 2552.894, 'O', 167, "Mo", 6, 6, 516.334, 263, 2.0151, 1.4605},
      {"OZ167", "C28H43NO3PPdSi", 1451.551, 'P', 2, "Mo", 2, 2, 607.125, 317, 1.3891, 0.7633},
      // n = 2640.9 / (2 x 422) = 3.13 -> 3 -> 4, times 2 lattice points
      {"CCDC 677069", "C12O10P2N", 2640.924, 'C', 12, "Cu", 8, 10, 380.077, 189, 2.3898, 4.5659},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole con;
    Session s(con);
    s.disp.volume_original = s.disp.volume_current = static_cast<float>(c.volume);
    s.laue.lattice_original = c.lattice;
    s.disp.radiation = c.radiation;
    const ParsedFormula p = parse_formula(c.formula);
    ASSERT_TRUE(p.ok);
    s.cont = contents_from_formula(s.cont, p, c.formula,
                                   ContentsCrystal{s.disp.volume_original, s.laue.lattice_original,
                                                   s.disp.radiation.view(), c.it_number});
    EXPECT_NEAR(s.cont.formula_weight, c.weight, 0.01);
    EXPECT_FLOAT_EQ(s.cont.electrons_per_formula, c.electrons);
    EXPECT_EQ(s.cont.formula_units, c.z_estimate);
    EXPECT_EQ(s.cont.formula_text.str(), c.formula);
    s.cont.formula_units = c.z_true;
    EXPECT_NEAR(s.cont.density_per_formula * c.z_true, c.density, 0.0005);
    EXPECT_NEAR(s.cont.mu_per_formula * c.z_true, c.mu, 0.01 * c.mu);
    EXPECT_NEAR(s.cont.electrons_per_formula *
                    formula_units_current(s.cont, s.disp.volume_original, s.disp.volume_current),
                c.electrons * c.z_true, 1e-3);
  }
}

// ---------------------------------------------------------------------------
// The dialogue

using tarvo_test::occurrences;

class ContentsDialogue : public testing::Test {
 protected:
  // A 10 A cube in P-1 with Mo radiation; the listing goes to a scratch file.
  void start(const std::string& answers) {
    con_ = std::make_unique<ScriptedConsole>(answers);
    s_ = std::make_unique<Session>(*con_);
    s_->disp.volume_original = s_->disp.volume_current = 1000.0f;
    s_->laue.lattice_original = 'P';
    s_->laue.option_letter = 'C';
    s_->spag.space_group_entry = 1;
    ASSERT_TRUE(s_->listing.open((dir_ / "x.tvo").string()));
  }
  void TearDown() override {
    if (s_) s_->listing.close();
  }
  Session& s() { return *s_; }
  const std::string& screen() const { return con_->output(); }
  std::string listing() {
    s_->listing.close();
    return dir_.read("x.tvo");
  }

 private:
  tarvo_test::ScratchDir dir_;
  std::unique_ptr<ScriptedConsole> con_;
  std::unique_ptr<Session> s_;
};

// Benzene in a 1000 A^3 cell: atomic volume 6 x 16 + 6 x 2 = 108, n = 9.26,
// rounded 9, taken as 8. Weight 6 x 12.0107 + 6 x 1.0079 = 78.1116; density
// 1.66054 x 78.1116 x 8 / 1000 = 1.0377; 42 electrons x 8 = 336; mu =
// 0.1 x 8 x (6 x 11.5 + 6 x 0.624) / 1000 = 0.058; C 92.26 %, H 7.74 %.
TEST_F(ContentsDialogue, FormulaThenExitWritesTheSummary) {
  start("C6H6\nE\n");
  cell_contents(s());
  EXPECT_EQ(s().cont.element_type_count, 2);
  EXPECT_EQ(s().cont.formula_units, 8.0f);
  EXPECT_NE(screen().find(" Enter formula; numbers follow elements or brackets, 2nd character of element"),
            std::string::npos);
  EXPECT_NE(screen().find(" Tentative Z (number of formula units/cell) =   8.0  giving rho = 1.038,"),
            std::string::npos);
  EXPECT_NE(screen().find(" [Z] change Z,  [F] new FORMULA,   [R] change RADIATION,"), std::string::npos);
  const std::string table = " C      48.00    92.26 %              H      48.00     7.74 %\r\n";
  EXPECT_NE(screen().find(table), std::string::npos);
  const std::string expected =
      "Determination of unit-cell contents\n"
      "\n"
      "Formula: C6H6" + std::string(46, ' ') + "\n"
      "\n"
      "Formula weight =     78.11\n"
      " \n"
      "Tentative Z (number of formula units/cell) =   8.0  giving rho = 1.038,\n"
      "non-H atomic volume =  20.8  and following cell contents and analysis:\n"
      " \n"
      " C      48.00    92.26 %              H      48.00     7.74 %\n"
      "\n"
      "F(000) =     336.0        Mo-K(alpha) radiation        Mu (mm-1) =   0.06\n"
      "\n";
  EXPECT_EQ(listing(), expected);
}

// Benzene (atomic volume 108) in a cell of 3 x 108 A^3 per lattice point gives
// n = 3, which stays 3 only from space-group number 142 on. Entry 96 is
// I4(1)/a (No. 88), entry 155 R-3 on hexagonal axes (No. 148).
TEST_F(ContentsDialogue, ZEstimateLooksAtTheSpaceGroupNumber) {
  struct Case { int entry; char lattice; float volume; float z; };
  const Case cases[] = {{1, 'P', 324, 4}, {96, 'I', 648, 8}, {155, 'O', 972, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    start("C6H6\nE\n");
    s().spag.space_group_entry = c.entry;
    s().laue.lattice_original = c.lattice;
    s().disp.volume_original = s().disp.volume_current = c.volume;
    cell_contents(s());
    EXPECT_EQ(s().cont.formula_units, c.z);
  }
}

TEST_F(ContentsDialogue, BadFormulaIsMarkedAndAskedAgain) {
  start("C6H6Xx2\nC6H6\nE\n");
  cell_contents(s());
  // "?" under the X at column 5, then the message, then the prompt again.
  const std::size_t mark = screen().find("    ?\r\n ** Bad formula **\r\n");
  ASSERT_NE(mark, std::string::npos);
  EXPECT_NE(screen().find(" Enter formula;", mark), std::string::npos);
  EXPECT_EQ(s().cont.formula_text.str(), "C6H6");
  EXPECT_EQ(s().cont.element_type_count, 2);
}

// An overlong formula is refused with its limit and asked for again; the
// empty answer then leaves the contents.
TEST_F(ContentsDialogue, EmptyOrOverlongAnswerLeavesContentsAsTheyWere) {
  const std::string too_long(51, 'C');
  for (const std::string& answer : {std::string(""), too_long}) {
    SCOPED_TRACE(answer);
    start("C6H6\nF\n" + answer + "\n" + (answer.empty() ? "" : "\n"));
    cell_contents(s());
    EXPECT_EQ(tarvo_test::occurrences(screen(), " ** ERROR - Answer longer than 50 characters - give a shorter one **"),
              answer.empty() ? 0 : 1);
    EXPECT_EQ(s().cont.element_type_count, 2);
    EXPECT_EQ(s().cont.formula_units, 8.0f);
    EXPECT_EQ(s().cont.formula_weight, static_cast<float>(6 * 12.0107 + 6 * 1.0079));
    // The formula shown with the contents stays the one they came from.
    EXPECT_EQ(s().cont.formula_text.str(), "C6H6");
    EXPECT_EQ(listing(), "");  // no summary: only E writes one
  }
}

TEST_F(ContentsDialogue, EmptyAnswerWithoutContentsReturnsAtOnce) {
  start("\n");
  cell_contents(s());
  EXPECT_EQ(s().cont.element_type_count, 0);
  EXPECT_TRUE(s().cont.formula_text.blank());
}

// Z is typed for the current cell, here half the original one: Z' = 2 means 4
// formula units in the original cell; density 1.66054 x 78.1116 x 4 / 1000 =
// 0.519; F(000) = 42 x 2 = 84.
TEST_F(ContentsDialogue, NewZIsAskedUntilUsable) {
  start("C6H6\nZ\n\nabc\n0\n2\nE\n");
  s().disp.volume_current = 500.0f;
  cell_contents(s());
  EXPECT_EQ(s().cont.formula_units, 4.0f);
  EXPECT_EQ(occurrences(screen(), " Enter new Z: "), 4);
  const std::string text = listing();
  EXPECT_NE(text.find("Tentative Z (number of formula units/cell) =   2.0  giving rho = 0.519,\n"), std::string::npos);
  EXPECT_NE(text.find("F(000) =      84.0"), std::string::npos);
}

// Benzene, Z = 8 in 1000 A^3; mu = 0.1 x 8 x (6 x cross-section(C) + 6 x
// cross-section(H)) / 1000 from the table's hand-fixed rows.
TEST_F(ContentsDialogue, RadiationAndWavelength) {
  struct Case {
    const char* answers;
    const char* radiation;
    float wavelength;
    const char* listing_line;
  };
  const Case cases[] = {
      {"mo\n", "Mo", 0.71073f, "F(000) =     336.0        Mo-K(alpha) radiation        Mu (mm-1) =   0.06\n"},
      // 0.8 x (6 x 89.9 + 6 x 0.655) / 1000 = 0.435
      {"cu\n", "Cu", 1.54178f, "F(000) =     336.0        Cu-K(alpha) radiation        Mu (mm-1) =   0.43\n"},
      {"CuK\ncU\n", "Cu", 1.54178f, "Cu-K(alpha) radiation"},
      {"gA\n", "Ga", 1.34139f, "Ga-K(alpha) radiation"},
      {"AG\n", "Ag", 0.56086f, "Ag-K(alpha) radiation"},
      {"in\n", "In", 0.51359f, "In-K(alpha) radiation"},
      {"Fe\n0\n10\nx\n1.9373\n", "Fe", 1.9373f,
       "F(000) =     336.0        Fe-K(alpha) radiation        Mu (mm-1) =   0.00\n"},
      {"\n1\n", "", 1.0f, "F(000) =     336.0        Wavelength = 1.00000 Angstroms\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    start(std::string("C6H6\nR\n") + c.answers + "E\n");
    cell_contents(s());
    EXPECT_EQ(s().disp.radiation.str(), c.radiation);
    EXPECT_FLOAT_EQ(s().disp.wavelength, c.wavelength);
    EXPECT_NE(listing().find(c.listing_line), std::string::npos);
  }
}

TEST_F(ContentsDialogue, InCrossSectionsGiveMu) {
  start("C6H6\nR\nIn\nE\n");
  cell_contents(s());
  const double expected = 0.1 * 8 * (6 * kElements[6].GI + 6 * kElements[1].GI) / 1000.0;
  EXPECT_NEAR(s().cont.mu_per_formula * s().cont.formula_units, expected, 1e-6);
  // In K-alpha is only a little harder than Ag K-alpha: carbon absorbs at
  // least 60 % as much.
  EXPECT_GT(kElements[6].GI, 0.6f * kElements[6].AG);
}

TEST_F(ContentsDialogue, UnknownOptionAndQuit) {
  start("C6H6\nX\nQ\n");
  EXPECT_THROW(cell_contents(s()), ProgramEnd);
  EXPECT_NE(screen().find("Unknown option"), std::string::npos);
}

// Iron pentacarbonyl: atomic volume 5 x 16 + 5 x 16 + 29.2 = 189.2, n = 5.29,
// taken as 4. Weight 60.0535 + 79.997 + 55.845 = 195.8955: C 30.66 %,
// O 40.84 %, Fe 28.51 %.
TEST_F(ContentsDialogue, FormulaFromTheInstrumentFileIsUsedAtOnce) {
  start("E\n");
  s().cont.formula_text = "Fe(CO)5";
  cell_contents(s());
  EXPECT_NE(screen().find(" Current formula is:\r\n Fe(CO)5"), std::string::npos);
  EXPECT_EQ(screen().find("Enter formula"), std::string::npos);
  EXPECT_NE(screen().find(" C      20.00    30.66 %              O      20.00    40.84 %\r\n"
                          " Fe      4.00    28.51 %\r\n"),
            std::string::npos);
}

TEST_F(ContentsDialogue, BadFormulaFromTheInstrumentFileIsMarkedUnderIt) {
  start("H2O\nE\n");
  s().cont.formula_text = "C6H6)";
  cell_contents(s());
  // The formula stands one column in, after its blank.
  EXPECT_NE(screen().find(" C6H6)" + std::string(45, ' ') + "\r\n ?\r\n ** Bad formula **\r\n"), std::string::npos);
  EXPECT_EQ(s().cont.formula_text.str(), "H2O");
}

TEST_F(ContentsDialogue, EstablishedContentsAreShownOnEntry) {
  start("C6H6\nE\nE\n");
  cell_contents(s());
  cell_contents(s());
  EXPECT_EQ(occurrences(screen(), "Enter formula"), 1);
  EXPECT_EQ(s().cont.element_type_count, 2);
}

}  // namespace
}  // namespace tarvo
