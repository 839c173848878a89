// The main menu, its default letters and refusals, the tolerances menu and
// the status panel.
#include <gtest/gtest.h>

#include <cmath>

#include "console/console.hpp"
#include "console/status_panel.hpp"
#include "core/data_file_cell.hpp"
#include "core/space_groups.hpp"
#include "dialogue_harness.hpp"
#include "scripted_session.hpp"
#include "driver/main_menu.hpp"
#include "driver/road.hpp"
#include "driver/startup.hpp"

namespace tarvo {
namespace {

struct MenuRun : tarvo_test::ScriptedSession {
  explicit MenuRun(std::string answers) : ScriptedSession(std::move(answers)) {
    s.laue.cell_original = {10, 11, 12, 90, 90, 90};
  }
  // Runs the main menu until the answers run out (which ends the run).
  void main_menu_until_end() { EXPECT_THROW(main_menu(s), ProgramEnd); }
};

// Each step of the usual road sets one session field and moves the default on: H until the
// higher-symmetry search is marked done, then S until a space-group entry is set, D until the
// dataset menu's default is E, C until element types are counted, F until output files are marked
// 'Y', and Q after that.
TEST(MainMenuDefault, LeadsAlongTheUsualRoad) {
  ScriptedConsole con;
  Session s(con);
  EXPECT_EQ(main_menu_default(s), 'H');
  s.run.higher_symmetry_searched = 1;
  EXPECT_EQ(main_menu_default(s), 'S');
  s.spag.space_group_entry = 14;
  EXPECT_EQ(main_menu_default(s), 'D');
  s.run.dataset_menu_default = 'E';
  EXPECT_EQ(main_menu_default(s), 'C');
  s.cont.element_type_count = 3;
  EXPECT_EQ(main_menu_default(s), 'F');
  s.run.output_files_written = 'Y';
  EXPECT_EQ(main_menu_default(s), 'Q');
}

// Each refused letter prints its own error and asks again on the same screen; the lowercase "c" is
// refused just as "C" would be, so letters are taken in either case.
TEST(MainMenu, RefusalsKeepTheScreen) {
  struct Case { std::string answer; std::string error; };
  const Case cases[] = {
      {"c", "Space-group must be established first"},
      {"P", "Space-group must be established first"},
      {"O", "Space-group must be established first"},
      {"F", "Unit-cell contents must be established first"},
      {"R", "Reciprocal space plots require reflection data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Only the refused letter is scripted, so the next prompt finds no answers and the run ends
    // with ProgramEnd.
    MenuRun r(c.answer + "\n");
    r.main_menu_until_end();
    const std::string out = r.out();
    EXPECT_NE(out.find(" ** ERROR - " + c.error + " **"), std::string::npos);
    // Drawn once: a refusal asks again without redrawing.
    EXPECT_EQ(out.find("[D] Read, modify", out.find("[D] Read, modify") + 1), std::string::npos);
  }
}

TEST(MainMenu, ScreenAndQuit) {
  MenuRun r("q\n");
  // Written before the menu runs, this line must still be in the listing after Q, so quitting does
  // not clear it.
  r.s.listing.line("+  TARVO");
  r.main_menu_until_end();
  const std::string out = r.out();
  // Screen lines end in CR LF, while the blank line around the option block is a bare LF; the two
  // options of each row share one 80-column line.
  EXPECT_NE(out.find("\r\n\n [D] Read, modify or merge DATASETS          [C] Define unit-cell CONTENTS\r"
                     "\n [P] Contour PATTERSON sections              [F] Set up gorvent FILES\r"),
            std::string::npos);
  // A fresh session offers H as its default, as main_menu_default gives before any search.
  EXPECT_NE(out.find("\n [L] Reset LATTICE type of original cell     [Q] QUIT program\r\n\n Select option [H]: "),
            std::string::npos);
  EXPECT_NE(r.listing().find("+  TARVO"), std::string::npos) << "listing kept";
}

// E is no main-menu letter, so the menu is drawn a second time; entering the menu also fills the
// current volume from the 10 x 11 x 12 right-angled cell, 10 x 11 x 12 = 1320.
TEST(MainMenu, FreshCellIsComputedAndUnknownLettersRedraw) {
  MenuRun r("E\nq\n");
  r.main_menu_until_end();
  EXPECT_FLOAT_EQ(r.s.disp.volume_current, 1320.0f);
  const std::string out = r.out();
  const std::size_t first = out.find("[D] Read, modify");
  EXPECT_NE(out.find("[D] Read, modify", first + 1), std::string::npos);
}

// After S, every Patterson section coordinate is set to -1 and a rule of 79 dashes goes into the
// listing.
TEST(MainMenu, PattersonCoordinatesResetAfterS) {
  MenuRun r("S\nE\nq\n");  // E leaves the space-group menu at once
  r.main_menu_until_end();
  for (float v : r.s.patt.pat_section_coord) EXPECT_EQ(v, -1.0f);
  EXPECT_NE(r.listing().find("\n" + std::string(79, '-') + "\n"), std::string::npos);
}

TEST(Tolerances, ChangeRefuseAndList) {
  // An empty answer, a word and a number too large are refused; 2 sets D;
  // 7 sets N; E lists.
  MenuRun r("T\nD\n\nabc\n1e40\n2\nN\n7\nZ\nE\nq\n");
  r.main_menu_until_end();
  EXPECT_FLOAT_EQ(r.s.gabe.twofold_dev_max, 2.0f);
  EXPECT_EQ(r.s.laue.absence_min_count, 7);
  const std::string out = r.out();
  // Three separate finds, each starting after the last, count the three refused answers to D.
  std::size_t first = out.find(" ** ERROR - Numeric input expected **");
  ASSERT_NE(first, std::string::npos);
  const std::size_t second = out.find(" ** ERROR - Numeric input expected **", first + 1);
  ASSERT_NE(second, std::string::npos);
  // 1e40 does not fit a single-precision tolerance.
  EXPECT_NE(out.find(" ** ERROR - Numeric input expected **", second + 1), std::string::npos);
  EXPECT_NE(out.find(" ** ERROR - Unknown option **"), std::string::npos);
  // Values show in brackets in fixed fields: degrees with two decimals in five columns, the count
  // in three, the R(int) gap with three decimals.
  EXPECT_NE(out.find("\n [D] Maximum DEVIATION in degrees in higher symmetry cell search [ 2.00 ]\r"),
            std::string::npos);
  EXPECT_NE(out.find("\n [N] Minimum NUMBER of data in group for systematic absence test [  7 ]\r"),
            std::string::npos);
  EXPECT_NE(out.find("\n [S] Maximum R(int) gap for SPACE group determination [ 0.300 ]\r"), std::string::npos);
  // The listing block holds all seven tolerances, the unchanged ones at their defaults, in the
  // order shown, closed by a 79-dash rule.
  const std::string lp = r.listing();
  EXPECT_NE(lp.find("TOLERANCES CHANGED\n\n"
                    "Maximum deviation (deg.) in higher symmetry cell search =  2.000\n"
                    "Threshold (deg.) for terminating search =  0.050\n"
                    "R(int) maximum for terminating cell search =  0.120\n"
                    "R(int) maximum for space group determination =  0.300\n"
                    "Minimum number of data in group for syst. absence test =   7\n"
                    "Maximum mean I/sigma(I) for systematic absences =  2.500\n"
                    "Minimum I/sigma gap between absences and rest =  1.000\n\n" +
                    std::string(79, '-') + "\n"),
            std::string::npos);
}

TEST(Tolerances, ValuesAreTakenWithoutARangeCheck) {
  // The tolerances are the user's to set: a negative threshold or an R(int)
  // above 1 is taken as typed, as is an integer given with a sign.
  MenuRun r("T\nT\n-5\nR\n1.5\nN\n+3\nE\nq\n");
  r.main_menu_until_end();
  EXPECT_FLOAT_EQ(r.s.gabe.cell_search_threshold, -5.0f);
  EXPECT_FLOAT_EQ(r.s.laue.cell_rint_max, 1.5f);
  EXPECT_EQ(r.s.laue.absence_min_count, 3);
  // The negative value fits the same five-column field as the positive ones.
  EXPECT_NE(r.out().find("\n [T] THRESHOLD in degrees for terminating cell search [-5.00 ]\r"), std::string::npos);
}

TEST(Tolerances, EListsEvenWhenNothingChanged) {
  // An empty answer in the tolerances menu leaves it as E does, and the block is still listed.
  MenuRun r("T\n\nq\n");
  r.main_menu_until_end();
  EXPECT_NE(r.listing().find("TOLERANCES CHANGED"), std::string::npos);
}

TEST(LatticeOptionChoice, LastOptionKeepsTheCellAndOthersApply) {
  // Three options, with option A's matrix (a and b swapped, c reversed) and class at index 1; the
  // saved matrix is the identity, and the cell transform starts as a different matrix so any
  // change to it can be seen.
  auto setup = [](MenuRun& r) {
    r.s.laue.lattice_option_count = 3;
    r.s.laue.lattice_option_matrices[1] = {0, 1, 0, 1, 0, 0, 0, 0, -1};
    r.s.laue.lattice_option_classes[1] = kOP;
    r.s.laue.option_letter = 'A';
    r.s.run.saved_matrix = kIdentity3;
    r.s.laue.cell_transform = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
  };
  {
    // D is outside the offered letters and is refused; C, the last option, puts the saved matrix
    // back as the cell transform and logs that the cell is unchanged.
    MenuRun r("D\nC\n");
    setup(r);
    lattice_option_choice(r.s);
    EXPECT_NE(r.out().find(" ** ERROR - Option not in list **"), std::string::npos);
    EXPECT_EQ(r.s.laue.cell_transform, kIdentity3);
    EXPECT_NE(r.listing().find("\nCurrent cell not changed\n"), std::string::npos);
  }
  {
    // An empty answer takes the default A, which applies its matrix and lattice class, clears the
    // space group to entry 0 and marks the higher-symmetry search as done.
    MenuRun r("\n");
    setup(r);
    r.s.spag.space_group_entry = 5;
    lattice_option_choice(r.s);
    EXPECT_EQ(r.s.laue.cell_transform, (Matrix3{0, 1, 0, 1, 0, 0, 0, 0, -1}));
    EXPECT_EQ(r.s.laue.lattice_class, kOP);
    EXPECT_EQ(r.s.spag.space_group_entry, 0);
    EXPECT_EQ(r.s.run.higher_symmetry_searched, 1);
    EXPECT_NE(r.out().find(" Select option [A]: "), std::string::npos);
    EXPECT_NE(r.listing().find("\nOption A selected\n"), std::string::npos);
  }
}

// Lattice-class numbers map to a system word and lattice letters; the lattice field is padded with
// blanks to six columns, so every line ends at the same column.
TEST(StatusPanel, LatticeClassLines) {
  struct Case { int lattice_class; std::string line; };
  const Case cases[] = {
      {13, " Crystal system: Trig./Hex.              Lattice: P or H\r\n"},
      {12, " Crystal system: Rhombohedral            Lattice: P     \r\n"},
      {7, " Crystal system: Orthorhombic            Lattice: C     \r\n"},
      {15, " Crystal system: Cubic                   Lattice: I     \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lattice_class);
    MenuRun r("");
    r.s.laue.lattice_class = c.lattice_class;
    disply(r.s);
    EXPECT_NE(r.out().find(c.line), std::string::npos) << r.out();
  }
}

TEST(StatusPanel, WithoutDataAndWithContents) {
  MenuRun r("");
  // The label in slot 1 is what the panel shows as the current dataset, beside the wavelength and
  // chirality fields.
  r.s.laue.dataset_labels[1] = "NONE";
  r.s.laue.cell_current = {10, 11, 12, 90, 90, 90};
  r.s.disp.volume_original = 1000.0f;
  r.s.disp.volume_current = 2000.0f;  // a doubled cell: Z doubles
  r.s.cont.element_type_count = 2;
  r.s.cont.formula_units = 2.0f;
  r.s.cont.formula_text = "C6 H6";
  r.s.cont.formula_weight = 78.11f;
  r.s.cont.electrons_per_formula = 42.0f;
  r.s.cont.density_per_formula = 0.5f;
  r.s.cont.volume_per_nonh_atom = 40.0f;
  r.s.cont.mu_per_formula = 0.05f;
  disply(r.s);
  const std::string out = r.out();
  EXPECT_NE(out.find(" Current dataset: NONE                            Wavelength: 0.71073 Chiral: ?\r\n"),
            std::string::npos);
  // Z' = 2 * 2000/1000 = 4; F(000) = 42 * 4; density and mu use Z of the original cell.
  EXPECT_NE(out.find(" Z:  4.00  Density:  1.000  At.vol:  20.0  F(000):    168.00  Mu[mm-1]:    0.10\r\n"),
            std::string::npos);
  // The formula text is padded with blanks so that "Formula wt:" always starts in the same column.
  EXPECT_NE(out.find(" Formula: C6 H6" + std::string(44, ' ') + "Formula wt:    78.11\r\n"), std::string::npos);
}

TEST(StatusPanel, SpaceGroupLine) {
  MenuRun r("");
  int entry = 0;
  // Entry numbers are not IT numbers, so the table is scanned for the first entry whose IT number
  // is 19.
  for (int e = 1; e <= kSpaceGroupEntries && entry == 0; ++e)
    if (entry_it_number(e) == 19) entry = e;
  ASSERT_NE(entry, 0);
  r.s.spag.space_group_entry = entry;
  r.s.laue.lattice_class = kOP;
  disply(r.s);
  // 80 columns: the crystal-system word fills 14, the symbol 15.
  EXPECT_NE(r.out().find(" Crystal system: Orthorhombic  Space group: P2(1)2(1)2(1)  #  19 [chi]   Laue: 3\r\n"),
            std::string::npos)
      << r.out();
  // The two positions are equal when neither text appears, or when the first "Lattice: P" found is
  // followed by a blank.
  EXPECT_EQ(r.out().find("Lattice: P"), r.out().find("Lattice: P ")) << "no lattice-class line with a space group";
}

// A volume too large for its ten columns is shown whole, wider, a blank
// before it (it showed as asterisks once).
TEST(StatusPanel, HugeVolumeShownWhole) {
  MenuRun r("");
  r.s.disp.volume_original = 1.0e8f;
  disply(r.s);
  // 1e8 with one decimal needs eleven characters, one more than the field, so the field widens
  // instead of filling with asterisks.
  EXPECT_NE(r.out().find("Vol 100000000.0\r\n"), std::string::npos) << r.out();
}

// Cells of every size on the status panel and in the echo of a file's cell:
// a number that fills its field keeps a blank before it, after its label
// and after the field before it; the usual cell keeps its columns.
TEST(StatusPanel, CellsOfEverySizeKeepTheirFieldsApart) {
  struct Case {
    Cell cell;
    const char* original;  // the lines of the panel, up to their ends
    const char* esds;
    const char* current;
    const char* echo;
  };
  const Case cases[] = {
      // 10 x 11 x 12 x sin(100.5 degrees) = 1297.90
      {{10, 11, 12, 90, 100.5f, 90},
       " Original cell:  10.000  11.000  12.000   90.00  100.50   90.00   Vol    1297.9\r\n",
       "          Esds:  10.000  11.000  12.000   90.00  100.50   90.00      Lattice:",
       " Current cell:   10.000  11.000  12.000   90.00  100.50   90.00   Vol    1297.9\r\n",
       " Cell:  10.0000  11.0000  12.0000  90.000 100.500  90.000"},
      // 1234.5677 x 100 x 146.3 = 18061725.5 (18061726.5 from the values in
      // single precision), whose nearest float is 18061726
      {{1234.5677f, 100, 146.3f, 90, 90, 90},
       " Original cell: 1234.568 100.000 146.300   90.00   90.00   90.00   Vol 18061726.0\r\n",
       "          Esds: 1234.568 100.000 146.300   90.00   90.00   90.00      Lattice:",
       " Current cell: 1234.568 100.000 146.300   90.00   90.00   90.00   Vol 18061726.0\r\n",
       " Cell: 1234.5677 100.0000 146.3000  90.000  90.000  90.000"},
      // 4000^3 = 64000000000, too large for F10.1
      {{4000, 4000, 4000, 90, 90, 90},
       " Original cell: 4000.000 4000.000 4000.000   90.00   90.00   90.00   Vol 64000000000.0\r\n",
       "          Esds: 4000.000 4000.000 4000.000   90.00   90.00   90.00      Lattice:",
       " Current cell: 4000.000 4000.000 4000.000   90.00   90.00   90.00   Vol 64000000000.0\r\n",
       " Cell: 4000.0000 4000.0000 4000.0000  90.000  90.000  90.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.echo);
    MenuRun r("");
    r.s.laue.cell_original = c.cell;
    r.s.laue.cell_current = c.cell;
    // E.s.d.s equal to the cell values fill their fields exactly as the cell does.
    r.s.disp.cell_esd = c.cell;  // e.s.d.s as large fill their fields alike
    // a·b·c·sin(beta) is the volume for these cells, since only beta differs from 90 degrees in
    // any case.
    const double volume = static_cast<double>(c.cell[0]) * c.cell[1] * c.cell[2] *
                          std::sin(static_cast<double>(c.cell[4]) * 3.14159265358979 / 180.0);
    r.s.disp.volume_original = r.s.disp.volume_current = static_cast<float>(volume);
    disply(r.s);
    const std::string out = r.out();
    EXPECT_NE(out.find(c.original), std::string::npos) << out;
    EXPECT_NE(out.find(c.esds), std::string::npos) << out;
    EXPECT_NE(out.find(c.current), std::string::npos) << out;
    // The echo prints the edges with four decimals and the angles with three, from the cell taken
    // back out of its CIF text.
    EXPECT_EQ(cell_echo(cif_cell_text({c.cell[0], c.cell[1], c.cell[2], c.cell[3], c.cell[4], c.cell[5]})),
              c.echo);
  }
}

}  // namespace
}  // namespace tarvo
