// The intensity statistics tables: totals of real datasets against figures
// formed independently, theoretical reflection counts against python3-gemmi,
// shells at dividers and automatic shells, and the table's edge cases.
#include <gtest/gtest.h>

#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>

#include "driver/dataset_menu.hpp"
#include "scaling/correlation_menu.hpp"
#include "scaling/intensity_statistics.hpp"
#include "scaling/merging_menu.hpp"
#include "test_merging_support.hpp"

namespace tarvo_test {
namespace {

// The statistics of the session's current dataset in its current frame.
StatisticsResult statistics_of(const Session& s, MergeMode mode) {
  return intensity_statistics(s.store, s.symm.reflection_count, valid_current_dataset(s), crystal_frame(s), mode,
                              s.disp.wavelength, s.run.resolution_dividers, s.console);
}

void run_statistics(MergeSession& m) {
  merge_or_statistics(m.s, 'S');
}

// The table rows of the listing: shells, then (after the rule) the
// high-resolution row and the totals row.
struct ListedTable {
  std::vector<std::string> shells;
  std::string high, total, rule;
};

ListedTable listed_table(const std::string& listing) {
  ListedTable t;
  const auto lines = lines_of(listing);
  std::size_t i = 0;
  while (i < lines.size() && lines[i].rfind(" Resolution   #Data #Theory ", 0) != 0) ++i;
  i += 2;
  for (; i < lines.size() && lines[i].rfind(" ---", 0) != 0; ++i) t.shells.push_back(lines[i]);
  if (i + 2 < lines.size()) {
    t.rule = lines[i];
    t.high = lines[i + 1];
    t.total = lines[i + 2];
  }
  return t;
}

// ---------------------------------------------------------------------------
// Real datasets

// Printed values agree with the reference to the last figure shown.
void expect_printed(double printed, double expected, int decimals, const char* what) {
  EXPECT_NEAR(printed, expected, 0.6 * std::pow(10.0, -decimals) + 1e-9 * std::fabs(expected)) << what;
}

TEST(StatisticsRealData, TotalsAsFormedIndependently) {
  const auto expected = read_real_expected("real_statistics.txt");
  ASSERT_EQ(expected.size(), 32u);
  for (const RealDataset& d : kReal) {
    for (const char* letter : {"I", "S", "A", "P"}) {
      SCOPED_TRACE(std::string(d.folder) + " " + letter);
      const RealExpected& e = expected.at({d.folder, letter});
      MergeSession m(std::string(letter) + "\n\n", 200000);
      load_real(m, d);
      run_statistics(m);
      const std::string listing = m.listing();
      const ListedTable t = listed_table(listing);
      ASSERT_FALSE(t.shells.empty());
      ASSERT_EQ(t.total.substr(0, 5), "  Inf");
      const std::string mode = letter;
      const bool anomalous = mode == "P" && e.pairs > 0;
      const std::string& row = t.total;
      const auto head = fields(row.substr(7), {5, 8, 7});
      expect_printed(head[0], e.dmin, 2, "dmin");
      EXPECT_EQ(head[1], e.groups);
      if (e.theory >= 0) {
        EXPECT_EQ(head[2], e.theory);
      }
      const double redundancy = static_cast<double>(e.measurements) / e.groups;
      const double complete = 100.0 * e.groups / e.theory;
      // The columns after the counts: field width, reference value, decimals
      // printed.
      struct Column { int width; double expected; int decimals; const char* what; };
      std::vector<Column> columns;
      if (mode == "I") {
        columns = {{9, redundancy, 2, "redundancy"}, {9, e.mean_i, 2, "mean I"}, {9, e.mean_isig, 2, "mean I/s"},
                   {8, e.rint, 4, "Rmerge"}, {8, e.rsigma, 4, "Rsigma"}};
      } else if (mode != "P") {
        columns = {{9, complete, 1, "completeness"}, {9, redundancy, 2, "redundancy"}, {10, e.mean_i, 2, "mean I"},
                   {8, e.mean_isig, 2, "mean I/s"}, {8, e.rint, 4, "Rmerge"}, {8, e.rsigma, 4, "Rsigma"}};
      } else if (anomalous) {
        columns = {{7, complete, 1, "completeness"}, {7, 100.0 * e.pairs / e.acentric, 1, "Friedel completeness"},
                   {7, redundancy, 2, "redundancy"}, {7, e.anom_signal, 2, "anomalous signal"},
                   {8, e.ranom, 4, "Ranom"}, {8, e.rrim, 4, "Rrim"}, {8, e.rpim, 4, "Rpim"}};
      } else {
        columns = {{9, complete, 2, "completeness"}, {9, redundancy, 2, "redundancy"}, {8, e.rrim, 4, "Rrim"},
                   {8, e.rpim, 4, "Rpim"}};
        EXPECT_EQ(t.rule, " " + std::string(56, '-'));  // the narrow table's rule
      }
      std::vector<int> widths;
      for (const Column& c : columns) widths.push_back(c.width);
      const auto v = fields(row.substr(27), widths);
      for (std::size_t i = 0; i < columns.size(); ++i) {
        expect_printed(v[i], columns[i].expected, columns[i].decimals, columns[i].what);
      }
      // The shells cover every unique reflection once.
      long shell_sum = 0;
      for (const std::string& s : t.shells) shell_sum += std::stol(s.substr(12, 8));
      EXPECT_EQ(shell_sum, e.groups);
      EXPECT_EQ(listing.find("** Warning: Data appear already merged") != std::string::npos, e.merged == 1);
      std::ostringstream footer;
      footer << "Merged [" << letter << "],  lowest resolution =";
      const auto at = listing.find(footer.str());
      ASSERT_NE(at, std::string::npos);
      expect_printed(std::stod(listing.substr(at + footer.str().size(), 6)), e.dmax, 2, "dmax");
    }
  }
}

TEST(StatisticsTable, HeadingsOnScreenAndInTheListing) {
  struct Case { const char* letter; const char* symbol; const char* screen; const char* listing; };
  const Case cases[] = {
      {"N", "P2(1)2(1)2(1)", "  Resolution  #Data #Theory Redundancy Mean I Mean I/s  Rsigma",
       " Resolution   #Data #Theory Redundancy Mean I Mean I/s  Rsigma"},
      {"I", "P2(1)2(1)2(1)", "  Resolution  #Data #Theory Redundancy Mean I Mean I/s  Rmerge  Rsigma",
       " Resolution   #Data #Theory Redundancy Mean I Mean I/s  Rmerge  Rsigma"},
      {"S", "P2(1)2(1)2(1)", "  Resolution  #Data #Theory %Complete Redundancy Mean I Mean I/s Rmerge  Rsigma",
       " Resolution   #Data #Theory %Complete Redundancy Mean I Mean I/s Rmerge  Rsigma"},
      {"P", "P2(1)2(1)2(1)", "  Resolution  #Data #Theory %Comp %F-comp Redund <d\"/sig> Ranom   Rrim    Rpim",
       " Resolution   #Data #Theory %Comp %F-comp Redund <d\"/sig> Ranom   Rrim    Rpim"},
      {"P", "Pmmm", "  Resolution  #Data #Theory    %Comp Redundancy Rrim    Rpim",
       " Resolution   #Data #Theory   %Comp Redundancy  Rrim    Rpim"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.letter) + " " + c.symbol);
    MergeSession m(std::string(c.letter) + "\n\n", 20000);
    RealDataset d = kReal[0];
    d.symbol = c.symbol;
    load_real(m, d);
    run_statistics(m);
    EXPECT_NE(m.out().find(std::string("\n") + c.screen + "\r"), std::string::npos);
    const std::string listing = m.listing();
    EXPECT_NE(listing.find("INTENSITY STATISTICS FOR DATASET # 1  ylid.hkl\n\n" + std::string(c.listing) + "\n\n"),
              std::string::npos);
    EXPECT_EQ(m.s.run.dataset_menu_default, 'E');
  }
}

TEST(StatisticsTable, ShellsAtTheDividers) {
  // ylid reaches 0.90 Angstrom.
  MergeSession m("A\n\n", 20000);
  load_real(m, kReal[0]);
  m.s.run.resolution_dividers = {3.0f, 2.0f, 1.5f};
  run_statistics(m);
  const ListedTable t = listed_table(m.listing());
  ASSERT_EQ(t.shells.size(), 4u);
  EXPECT_EQ(t.shells[0].substr(0, 12), "  Inf - 3.00");
  EXPECT_EQ(t.shells[1].substr(0, 12), " 3.00 - 2.00");
  EXPECT_EQ(t.shells[2].substr(0, 12), " 2.00 - 1.50");
  EXPECT_EQ(t.shells[3].substr(0, 12), " 1.50 - 0.90");
  EXPECT_EQ(t.rule, " " + std::string(78, '-'));
  // High-resolution row: the bins whose upper edge lies below 0.90 + 0.105.
  EXPECT_EQ(t.high.substr(0, 12), " 1.00 - 0.90");
  EXPECT_EQ(t.total.substr(0, 12), "  Inf - 0.90");
}

// The shells of a real dataset, row by row, as formed independently:
// tools/make_merging_fixture.py grouped the measurements of ylid.hkl by
// python3-gemmi's reciprocal-ASU indices in P2(1)2(1)2(1) (Friedel halves from
// the image number, centric reflections all in the plus half), left out the
// systematic absences, counted the possible reflections with gemmi in the
// same group, put both into the 0.01 Angstrom bins, formed the shells of about
// one twentieth of the reflections by the credit rule in double precision and
// printed each row from its lower limit on (tests/data/merging/ylid_shells.txt).
TEST(StatisticsTable, ShellRowsOfARealDataset) {
  std::map<std::string, std::vector<std::string>> rows;
  std::ifstream in(std::string(TARVO_TEST_DATA) + "/merging/ylid_shells.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') rows[line.substr(0, 1)].push_back(line.substr(2));
  }
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& [letter, expected] : rows) {
    SCOPED_TRACE(letter);
    MergeSession m(letter + "\n\n", 20000);
    load_real(m, kReal[0]);
    run_statistics(m);
    const ListedTable t = listed_table(m.listing());
    ASSERT_EQ(t.shells.size(), expected.size());
    EXPECT_EQ(t.shells[0].substr(0, 5), "  Inf");
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(t.shells[i].substr(5), expected[i]);
    }
  }
}

// Completeness leaves out what the space group forbids: the measured unique
// reflections and the possible ones of the first shell and of the whole
// table against python3-cctbx (tools/completeness_reference.py), systematic
// absences left out on both sides. fe_perchlorate holds 782 of the 786
// reflections R-3c allows (99.5 %); ga_al_pftb holds its absences measured,
// so leaving them out keeps its 98.34 %.
TEST(StatisticsCompleteness, SpaceGroupAbsencesAreNeitherDataNorPossible) {
  if (std::system("/usr/bin/python3 -c 'import cctbx.miller' > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-cctbx is not installed";
  }
  struct Case { int dataset; const char* cctbx_symbol; const char* letter; const char* total_complete; };
  const Case cases[] = {
      {7, "R -3 c :H", "A", "     99.5"},     // fe_perchlorate_2240189
      {3, "P 1 21/c 1", "P", "    98.34"},    // ga_al_pftb, narrow table of a centrosymmetric group
      {0, "P 21 21 21", "A", "    100.0"},    // ylid, axial absences measured
      {1, "I 41/a", "S", "     95.4"},        // b10f12, S as A in a centrosymmetric group
  };
  for (const Case& c : cases) {
    const RealDataset& d = kReal[c.dataset];
    SCOPED_TRACE(d.folder);
    MergeSession m(std::string(c.letter) + "\n\n", 200000);
    load_real(m, d);
    run_statistics(m);
    const ListedTable t = listed_table(m.listing());
    ASSERT_FALSE(t.shells.empty());
    const double first_lower = std::stod(t.shells[0].substr(7, 5));
    // The exact lower limit of the table, which the listing shows rounded.
    const StatisticsResult r = statistics_of(m.s, c.letter[0] == 'P' ? kMergeAnomalous : kMergeAll);
    std::ostringstream command;
    command << "/usr/bin/python3 " << TARVO_TEST_DATA << "/../../tools/completeness_reference.py " << TARVO_TEST_DATA << "/real/"
            << d.folder << '/' << d.file << " '" << c.cctbx_symbol << "'";
    for (float v : d.cell) command << ' ' << v;
    command << " inf:" << first_lower << " inf:" << std::setprecision(9) << r.dmin;
    const CommandOutput python = command_output(command.str());
    ASSERT_EQ(python.status, 0) << python.text;
    std::istringstream counts(python.text);
    long shell_data, shell_possible, all_data, all_possible;
    counts >> shell_data >> shell_possible >> all_data >> all_possible;
    const auto shell = fields(t.shells[0].substr(12), {8, 7});
    EXPECT_EQ(shell[0], shell_data);
    EXPECT_EQ(shell[1], shell_possible);
    const auto total = fields(t.total.substr(12), {8, 7});
    EXPECT_EQ(total[0], all_data);
    EXPECT_EQ(total[1], all_possible);
    EXPECT_EQ(t.total.substr(27, 9), c.total_complete);
  }
}

TEST(StatisticsTable, AutomaticShellsAreContiguousAndAboutTwenty) {
  for (const RealDataset& d : kReal) {
    SCOPED_TRACE(d.folder);
    MergeSession m("A\n\n", 200000);
    load_real(m, d);
    run_statistics(m);
    const ListedTable t = listed_table(m.listing());
    EXPECT_GE(t.shells.size(), 15u);
    EXPECT_LE(t.shells.size(), 25u);
    for (std::size_t i = 1; i < t.shells.size(); ++i) {
      EXPECT_EQ(t.shells[i].substr(0, 5), t.shells[i - 1].substr(7, 5));
    }
    EXPECT_EQ(t.shells.back().substr(7, 5), t.total.substr(7, 5));
  }
}

TEST(StatisticsTable, FewReflectionsMakeFewShells) {
  // With a handful of unique reflections the shells must not become every
  // 0.01 Angstrom step from 50 Angstrom down.
  for (int n : {1, 3, 10, 11, 25}) {
    SCOPED_TRACE(n);
    MergeSession m("A\n\n");
    m.set_cell({30, 30, 30, 90, 90, 90});
    m.set_space_group("P1");
    std::vector<Measurement> data;
    for (int h = 1; h <= n; ++h) data.push_back({h, 0, 0, 100.0f * h, 5});
    m.add_dataset(data);
    run_statistics(m);
    const ListedTable t = listed_table(m.listing());
    EXPECT_GE(t.shells.size(), 1u);
    EXPECT_LE(t.shells.size(), static_cast<std::size_t>(n + 2));
    long sum = 0;
    for (const std::string& s : t.shells) sum += std::stol(s.substr(12, 8));
    EXPECT_EQ(sum, n);
  }
}

TEST(StatisticsTable, EmptySelectionAndNoDataset) {
  MergeSession m("A\n\n");
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.set_space_group("P1");
  run_statistics(m);
  const std::string listing = m.listing();
  EXPECT_NE(listing.find("INTENSITY STATISTICS FOR DATASET # 0  \n"), std::string::npos);
  EXPECT_NE(listing.find("No reflections selected from the current dataset"), std::string::npos);
  EXPECT_EQ(m.s.laue.dataset_count, 0);
}

TEST(StatisticsTable, ZeroIndicesNeverReachTheBins) {
  MergeSession m("A\n\n");
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.set_space_group("P1");
  m.add_dataset({{0, 0, 0, 1000, 10}, {1, 0, 0, 50, 5}, {1, 0, 0, 60, 5}, {0, 1, 0, 40, 4}});
  run_statistics(m);
  const ListedTable t = listed_table(m.listing());
  const auto v = fields(t.total.substr(7), {5, 8, 7});
  EXPECT_EQ(v[1], 2);
  EXPECT_NE(m.listing().find("lowest resolution = 10.00 Angstroms"), std::string::npos);
}

// The warning of merged data is a diagnosis of the groups: one measurement
// in each says the data were merged. When the group forbids every possible
// record (the others beyond the wavelength's reach), no group is left and
// nothing is said of merging; a single group of one measurement keeps it.
TEST(StatisticsTable, NoGroupLeftSaysNothingOfMerging) {
  struct Case {
    const char* what;
    std::vector<Measurement> data;
    bool warned;
  };
  const Case cases[] = {
      {"absences only", {{1, 0, 0, 40, 5}, {0, 3, 0, 30, 5}, {0, 0, 5, 20, 5}}, false},
      {"absences and impossible records", {{1, 0, 0, 40, 5}, {0, 0, 3, 30, 5}, {3000, 1, 1, 60, 5}}, false},
      {"one group of one measurement", {{1, 0, 0, 40, 5}, {1, 1, 1, 30, 5}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MergeSession m("A\n\n");
    m.set_cell({10, 11, 12, 90, 90, 90});
    m.set_space_group("P2(1)2(1)2(1)");
    m.add_dataset(c.data);
    EXPECT_EQ(statistics_of(m.s, kMergeAll).appears_merged, c.warned);
    run_statistics(m);
    EXPECT_EQ(m.out().find("Data appear already merged") != std::string::npos, c.warned) << m.out();
    EXPECT_EQ(m.listing().find("Data appear already merged") != std::string::npos, c.warned);
  }
}

TEST(StatisticsTable, PlotsTakeTheShellColumns) {
  // Answer 2 plots Rmerge: the mean d and the Rmerge of each shell (the
  // plot's two range questions take their defaults, and without a display
  // Enter aborts it); 7 is not on offer and is asked again; Enter ends.
  MergeSession m("A\n2\n\n\n\n7\n\n", 20000);
  load_real(m, kReal[0]);
  run_statistics(m);
  const std::string out = m.out();
  const std::string ask = " Graphical output: 1=<I/s>, 2=Rmerge, 3=Rsigma, <Enter>=none: ";
  std::size_t count = 0;
  for (auto p = out.find(ask); p != std::string::npos; p = out.find(ask, p + 1)) ++count;
  EXPECT_EQ(count, 3u);
  const ListedTable t = listed_table(m.listing());
  // The plotted series, as the analysis gives it for the same grouping.
  const StatisticsResult plotted = statistics_of(m.s, kMergeAll);
  ASSERT_EQ(plotted.table.shells.size(), t.shells.size());
  for (std::size_t i = 0; i < t.shells.size(); ++i) {
    SCOPED_TRACE(i);
    const ShellFigures f = shell_figures(plotted.table.shells[i]);
    const double upper = i == 0 ? 99.99 : std::stod(t.shells[i].substr(0, 5));
    const double lower = std::stod(t.shells[i].substr(7, 5));
    const float mean_d = static_cast<float>(f.mean_d);
    EXPECT_LE(mean_d, upper + 0.005);
    EXPECT_GE(mean_d, lower - 0.005);
    EXPECT_NEAR(static_cast<float>(f.rmerge), std::stod(t.shells[i].substr(t.shells[i].size() - 16, 8)), 0.00006);
  }
}

TEST(StatisticsTable, FromTheDatasetMenu) {
  // The menu's own metric step feeds the table; afterwards E is its default.
  MergeSession m("S\nA\n\nE\n", 20000);
  load_real(m, kReal[0]);
  m.s.run.X = {};
  m.s.disp.volume_current = volume(m.s.laue.cell_current);
  dataset_menu(m.s);
  const std::string out = m.out();
  EXPECT_NE(out.find(" Select option [E]: ", out.find(" Merged [A],  lowest resolution = 18.37 Angstroms")),
            std::string::npos);
  const auto expected = read_real_expected("real_statistics.txt").at({"ylid", "A"});
  const auto v = fields(listed_table(m.listing()).total.substr(7), {5, 8, 7});
  EXPECT_EQ(v[1], expected.groups);
  EXPECT_EQ(v[2], expected.theory);
}

// ---------------------------------------------------------------------------
// Records beyond the reach of the wavelength
//
// A reflection of spacing d is seen at sin(theta) = lambda / 2d, so none
// below half the wavelength can have been measured. Indices of 3000 on a
// 10 Angstrom axis lie at 0.0033 Angstrom, far below the 0.3554 Angstrom that
// the session's 0.71073 Angstrom reaches.

// The 32 reflections of a 10 Angstrom cube to 5 Angstrom (0 < h^2 + k^2 + l^2
// <= 4), 16 unique with Friedel opposites together: complete data.
std::vector<Measurement> cube_to_five_angstrom() {
  std::vector<Measurement> data;
  for (int h = -2; h <= 2; ++h)
    for (int k = -2; k <= 2; ++k)
      for (int l = -2; l <= 2; ++l) {
        const int s = h * h + k * k + l * l;
        if (s > 0 && s <= 4) data.push_back({h, k, l, 100.0f + 10.0f * s, 5.0f});
      }
  return data;
}

TEST(StatisticsImpossible, FarOutRecordsAreNamedAndLeftOutOfTheTable) {
  // The possible reflections of P1 to 5 Angstrom, as python3-cctbx's
  // miller.build_set counts them: 16 with Friedel opposites together, 32
  // apart. The data hold each of them, so every shell is complete.
  const std::vector<Measurement> two = {{3000, 0, 0, 50, 5}, {-3000, 0, 0, 60, 5}};
  const std::vector<Measurement> three = {{3000, 0, 0, 50, 5}, {0, -3000, 3000, 60, 5}, {2999, 3000, -3000, 70, 5}};
  struct Case {
    const char* letter;
    std::vector<Measurement> far;
    const char* named;
    long unique;  // #Data and #Theory of the totals row
  };
  const Case cases[] = {
      {"A", two, "** 2 impossible records (d < 0.3554 = wavelength/2) left out **", 16},
      {"A", three, "** 3 impossible records (d < 0.3554 = wavelength/2) left out **", 16},
      {"S", three, "** 3 impossible records (d < 0.3554 = wavelength/2) left out **", 32},
      {"P", three, "** 3 impossible records (d < 0.3554 = wavelength/2) left out **", 16},
      {"N", two, "** 2 impossible records (d < 0.3554 = wavelength/2) left out **", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.letter << ' ' << c.far.size());
    MergeSession m(std::string(c.letter) + "\n\n");
    m.set_cell({10, 10, 10, 90, 90, 90});
    m.set_space_group("P1");
    std::vector<Measurement> data = cube_to_five_angstrom();
    data.insert(data.begin() + 7, c.far.begin(), c.far.end());
    m.add_dataset(data);
    run_statistics(m);
    EXPECT_NE(m.out().find(std::string(" ") + c.named), std::string::npos);
    const std::string listing = m.listing();
    EXPECT_NE(listing.find(std::string("\n") + c.named + "\n"), std::string::npos);
    const ListedTable t = listed_table(listing);
    ASSERT_FALSE(t.shells.empty());
    std::vector<std::string> rows = t.shells;
    rows.push_back(t.high);
    rows.push_back(t.total);
    for (const std::string& row : rows) {
      SCOPED_TRACE(row);
      EXPECT_EQ(row.find('*'), std::string::npos);
      const auto counts = fields(row.substr(12), {8, 7});
      EXPECT_EQ(counts[0], counts[1]);  // complete in every shell
      const std::string_view letter = c.letter;
      if (counts[0] > 0 && (letter == "A" || letter == "S")) {
        EXPECT_EQ(row.substr(27, 9), "    100.0");
      }
      if (counts[0] > 0 && letter == "P") {
        EXPECT_EQ(row.substr(27, 14), "  100.0  100.0");
      }
    }
    const auto total = fields(t.total.substr(7), {5, 8, 7});
    EXPECT_EQ(total[0], 5.0);
    EXPECT_EQ(total[1], c.unique);
    EXPECT_EQ(total[2], c.unique);
    EXPECT_NE(listing.find("lowest resolution = 10.00 Angstroms"), std::string::npos);
  }
}

TEST(StatisticsImpossible, PossibleReflectionsAreCountedToTheLimitOnly) {
  // Whatever the indices of the impossible records, the count of possible
  // reflections ends at the smallest possible spacing: the totals are those
  // of python3-cctbx's miller.build_set of P1 on the 10 Angstrom cube with
  // Friedel opposites together, to 10 Angstrom (3), to 10/12 Angstrom
  // (3576) and to 10/38 Angstrom (114774).
  struct Case {
    float wavelength;  // -1: none known, which stands for In K-alpha, 0.51359 Angstrom
    std::vector<Measurement> data;
    double d_limit;
    long impossible;
    double dmin;  // smallest possible spacing, 0 for none
    long theory;
    const char* named;
  };
  const Case cases[] = {
      // Cu K-alpha reaches 0.7709 Angstrom: 12 0 0 at 0.8333, not 13 0 0 at 0.7692.
      {1.54178f, {{1, 0, 0, 90, 5}, {12, 0, 0, 30, 5}, {13, 0, 0, 20, 5}, {0, -3000, 3000, 10, 5}}, 0.77089, 2,
       10.0 / 12, 3576, "** 2 impossible records (d < 0.7709 = wavelength/2) left out **"},
      {-1.0f, {{1, 0, 0, 90, 5}, {38, 0, 0, 30, 5}, {39, 0, 0, 20, 5}}, 0.256795, 1, 10.0 / 38, 114774,
       "** 1 impossible record (d < 0.2568) left out **"},
      // Far beyond any sphere a count could walk through.
      {0.71073f, {{1, 0, 0, 90, 5}, {100000, 0, 0, 30, 5}, {-100000, 100000, 0, 20, 5}, {0, 0, 1, 80, 5}},
       0.355365, 2, 10.0, 3, "** 2 impossible records (d < 0.3554 = wavelength/2) left out **"},
      // Nothing possible: no table, only the impossible records named.
      {0.71073f, {{3000, 0, 0, 50, 5}, {-3000, 0, 0, 60, 5}, {0, 0, 3000, 70, 5}}, 0.355365, 3, 0, 0,
       "** 3 impossible records (d < 0.3554 = wavelength/2) left out **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    MergeSession m("A\n\n");
    m.set_cell({10, 10, 10, 90, 90, 90});
    m.set_space_group("P1");
    m.s.disp.wavelength = c.wavelength;
    m.add_dataset(c.data);
    const StatisticsResult r = statistics_of(m.s, kMergeAll);
    EXPECT_NEAR(r.d_limit, c.d_limit, 1e-6);
    EXPECT_EQ(r.wavelength_known, c.wavelength > 0);
    EXPECT_EQ(r.impossible, c.impossible);
    EXPECT_EQ(r.any, c.dmin > 0);
    if (c.dmin > 0) {
      EXPECT_NEAR(r.dmin, c.dmin, 1e-5);
    }
    EXPECT_EQ(r.table.total.sums[kTheory], c.theory);
    run_statistics(m);
    const std::string listing = m.listing();
    EXPECT_NE(listing.find(std::string("\n") + c.named + "\n"), std::string::npos);
    EXPECT_EQ(listing.find("No reflections selected"), std::string::npos);
    EXPECT_EQ(listed_table(listing).total.empty(), c.dmin == 0);
  }
}

// ---------------------------------------------------------------------------
// Theoretical reflections against python3-gemmi (tests/data/merging/theory.txt)

TEST(TheoreticalReflections, CountsAgreeWithGemmi) {
  std::ifstream in(std::string(TARVO_TEST_DATA) + "/merging/theory.txt");
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    std::string symbol;
    char lattice;
    Cell cell;
    double dmin;
    long unique, acentric, without_friedel;
    w >> symbol >> lattice;
    for (float& v : cell) w >> v;
    w >> dmin >> unique >> acentric >> without_friedel;
    SCOPED_TRACE(symbol);
    ++cases;
    MergeSession m;
    m.set_cell(cell);
    m.set_space_group(symbol, lattice == 'O' ? 'O' : '\0');
    auto total = [&](int mode, int slot) {
      std::vector<StatisticsSums> bins(5001, StatisticsSums{});
      count_theoretical_reflections(crystal_frame(m.s), static_cast<MergeMode>(mode), dmin, bins);
      double n = 0;
      for (const auto& b : bins) n += b[static_cast<std::size_t>(slot)];
      return static_cast<long>(n);
    };
    EXPECT_EQ(total(3, 4), unique);
    if (acentric >= 0) {
      EXPECT_EQ(total(4, 12), acentric);
      EXPECT_EQ(total(2, 4), without_friedel);
    } else {
      EXPECT_EQ(total(4, 12), 0);
    }
  }
  EXPECT_EQ(cases, 18);
}

// ---------------------------------------------------------------------------
// Forming the rows from the fine bins

TEST(StatisticsRows, CreditRuleOnHandMadeBins) {
  // 100 unique reflections, one per bin from 10.00 Angstrom down (bins 4001 to
  // 4100): target T = 4.5 per shell, credit 3.15 at the start, so the first
  // shell closes after 2 reflections (3.15 + 2 >= 4.5) and takes 0.3 T extra
  // credit (c = 0.65 + 1.35 = 2), the second after 3 (c = 0.5), then shells
  // of 4, 5, 4, 5, ... as the credit runs down and up again.
  std::vector<StatisticsSums> bins(5001, StatisticsSums{});
  for (int b = 4001; b <= 4100; ++b) {
    bins[static_cast<std::size_t>(b)][1] = 1;
    bins[static_cast<std::size_t>(b)][2] = 1;
  }
  const double dmin = 9.01 - 0.000001;  // the smallest d lies in bin 4100 ([9.00, 9.01))
  const StatisticsTable t = form_statistics_rows(bins, 100, dmin, {});
  const int expected[] = {2, 3, 4, 5, 4, 5, 4, 5, 4, 5, 4, 5, 4, 5, 4, 5, 4, 5, 4, 5, 4, 5};
  std::vector<int> got;
  for (const StatisticsRow& r : t.shells) got.push_back(static_cast<int>(r.sums[2]));
  std::vector<int> want(std::begin(expected), std::end(expected));
  // The walk stops forming shells once all 100 are placed.
  int placed = 0;
  std::size_t k = 0;
  while (k < want.size() && placed + want[k] <= 100) placed += want[k++];
  want.resize(k);
  if (placed < 100) want.push_back(100 - placed);
  EXPECT_EQ(got, want);
  EXPECT_DOUBLE_EQ(t.total.sums[2], 100);
  EXPECT_DOUBLE_EQ(t.shells.front().upper, 9999.0);
}

}  // namespace
}  // namespace tarvo_test
