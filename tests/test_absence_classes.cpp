// The systematic-absence classes: which zones and rows a reflection falls in
// for each lattice class (worked out by hand from the reflection conditions),
// their statistics for the current dataset, the table and the corrected
// means.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/dataset_store.hpp"
#include "lattice/absence_classes.hpp"
#include "lattice/space_group_setting_menu.hpp"

namespace tarvo {
namespace {

TEST(AbsenceClasses, ClassesMet) {
  // Expected: class -> number of times counted (the cubic classes count once
  // per cyclic arrangement of the indices that meets them).
  struct Case { int lattice_class; int h, k, l; std::map<int, int> expected; };
  const Case cases[] = {
      {kMP, 0, 1, 0, {{1, 1}}},
      {kMP, 1, 0, 2, {{2, 1}, {4, 1}}},
      {kMP, 2, 0, 2, {}},
      {kMC, 1, 0, 1, {{1, 1}}},
      {kOP, 0, 3, 0, {{1, 1}, {3, 1}, {8, 1}, {10, 1}, {11, 1}}},
      {kOP, 1, 0, 1, {{5, 1}, {6, 1}}},
      {kOP, 0, 0, -3, {{2, 1}, {3, 1}, {5, 1}, {7, 1}, {12, 1}}},
      {kOP, 2, 1, 3, {}},
      {kOA, 3, 0, 0, {{3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}},
      {kOF, 0, 2, 4, {{1, 1}}},
      {kOF, 0, 2, 2, {}},
      {kOF, 0, 2, 0, {{1, 1}, {3, 1}}},
      {kTP, 0, 0, 2, {{1, 1}}},
      {kTP, 0, 1, 0, {{3, 1}, {4, 1}, {6, 1}, {7, 1}}},
      {kTP, 2, -2, 1, {{8, 1}}},
      {kTI, 1, 1, 0, {{2, 1}, {4, 1}}},
      {kTI, 1, 1, 2, {}},
      {kHR, 1, 1, 1, {{1, 1}}},
      {kHR, 2, 2, 1, {{1, 1}}},
      {kHR, 1, 2, 3, {}},
      {kHP, 0, 0, 1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
      {kHP, 0, 0, 3, {{1, 1}, {3, 1}, {4, 1}, {5, 1}}},
      {kHP, 0, 0, 2, {{1, 1}, {2, 1}}},
      {kHP, 0, 0, 6, {}},
      {kHP, 1, -1, 1, {{4, 1}}},
      {kHP, 1, 1, 1, {{5, 1}}},
      {kHP, 1, -2, 1, {{5, 1}}},
      // h h h with h odd meets " --n " in all three arrangements.
      {kCP, 1, 1, 1, {{6, 3}}},
      // 0 0 l with l odd, negative or positive alike.
      {kCP, 0, 0, 3, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 1}}},
      {kCP, 0, 0, -3, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 1}}},
      {kCI, 1, 1, 0, {{2, 1}, {3, 1}}},
      {kCF, 0, 0, 2, {{1, 1}, {2, 2}}},
      {kAP, 0, 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.lattice_class << ": " << c.h << ' ' << c.k << ' ' << c.l);
    std::array<int, kMaxAbsenceClasses + 1> repeats{};
    const std::uint32_t mask = absence_classes_met(c.lattice_class, c.h, c.k, c.l, repeats);
    std::map<int, int> met;
    for (int k = 1; k <= kMaxAbsenceClasses; ++k) {
      if (repeats[k] != 0) met[k] = repeats[k];
      EXPECT_EQ((mask >> (k - 1)) & 1u, repeats[k] != 0 ? 1u : 0u) << k;
    }
    EXPECT_EQ(met, c.expected);
  }
}

TEST(AbsenceClasses, CountsAndHeadings) {
  const int expected[] = {0, 0, 4, 1, 12, 7, 7, 7, 6, 3, 8, 4, 1, 5, 6, 3, 3};
  for (int c = 0; c <= 16; ++c) EXPECT_EQ(absence_class_count(c), expected[c]) << c;
  EXPECT_EQ(absence_class_heading(kMC, 1, 'C'), " -c- ");
  EXPECT_EQ(absence_class_heading(kMC, 1, 'I'), " -a- ");
  EXPECT_EQ(absence_class_heading(kTP, 1, 'P'), "41/43");
  EXPECT_EQ(absence_class_heading(kHR, 1, 'P'), "  c  ");
  EXPECT_EQ(absence_class_heading(kCP, 2, 'P'), "42=21");
}

struct Data {
  Data() : s(con) {
    s.store.allocate(1000);
    s.laue.cell_transform = kIdentity3;
    s.laue.lattice_current = 'P';
  }
  void add(const std::vector<std::array<float, 5>>& refl) {
    DatasetAppender app(s);
    for (const auto& r : refl)
      app.add(static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[2]), r[3], r[4]);
    app.commit("x");
  }
  ScriptedConsole con;
  Session s;
};

TEST(AbsenceClasses, StatisticsAndTable) {
  Data d;
  d.s.laue.lattice_class = kMP;
  d.add({{0, 9, 0, 1000, 1}});  // another dataset: not counted
  d.add({
      {0, 1, 0, 1, 8},        // -21-: below sigma/2, counts as 2 with I/sigma 0.25
      {0, 3, 0, 50, 10},      // -21-: I/sigma 5, strong
      {1, 0, 2, 4000.4f, 400},  // -a- and -n-: I/sigma 10.001, strong
      {2, 1, 3, 700, 1},      // general
  });
  // A centring that forbids 0 1 0 and 1 0 2 would leave them out; P keeps all.
  store_absence_classes(d.s);
  const Sabs& a = d.s.sabs;
  EXPECT_EQ(a.absence_class_count[1], 2);
  EXPECT_EQ(a.absence_class_strong_count[1], 1);
  EXPECT_FLOAT_EQ(a.absence_class_mean_intensity[1], 26.0f);
  EXPECT_FLOAT_EQ(a.absence_class_mean_i_over_sigma[1], 2.625f);
  EXPECT_EQ(a.absence_class_count[3], 0);
  EXPECT_FLOAT_EQ(a.absence_class_mean_i_over_sigma[3], 0.0f);

  const std::vector<std::string> console = {
      "",
      " Systematic absence exceptions:",
      "",
      "        -21-   -a-   -c-   -n- ",
      "",
      " N         2     1     0     1",
      " N I>3s    1     1     0     1",
      " <I>    26.0  4000   0.0  4000",
      " <I/s>   2.6  10.0   0.0  10.0",
  };
  EXPECT_EQ(absence_table_lines(d.s, false), console);
  const std::vector<std::string> listing = {
      "",
      "Systematic absence exceptions:",
      "",
      "        -21-   -a-   -c-   -n- ",
      "",
      "N         2     1     0     1",
      "N I>3s    1     1     0     1",
      "<I>    26.0  4000   0.0  4000",
      "<I/s>   2.6  10.0   0.0  10.0",
  };
  EXPECT_EQ(absence_table_lines(d.s, true), listing);

  // The centring of the current cell leaves out what it forbids: with B
  // (h + l odd absent) 1 0 2 is gone.
  d.s.laue.lattice_current = 'B';
  store_absence_classes(d.s);
  EXPECT_EQ(d.s.sabs.absence_class_count[2], 0);
  EXPECT_EQ(d.s.sabs.absence_class_count[1], 2);
}

// Counts and means that fill their fields keep a blank before them, after
// the label too, so that each number reads back as written; the usual
// values keep their columns.
TEST(AbsenceClasses, NumbersThatFillTheirFieldsStayApart) {
  Sabs sabs;
  const int counts[] = {100000, 27751, 5, 999999}, strong[] = {27751, 27206, 3, 100000};
  const float means[] = {4473.9f, 4494.0f, 0.5f, 9999.9f}, ratios[] = {1234.5f, 2.0f, 0.0f, 55.5f};
  for (int c = 1; c <= 4; ++c) {
    sabs.absence_class_count[c] = counts[c - 1];
    sabs.absence_class_strong_count[c] = strong[c - 1];
    sabs.absence_class_mean_intensity[c] = means[c - 1];
    sabs.absence_class_mean_i_over_sigma[c] = ratios[c - 1];
  }
  const std::vector<std::string> listing = {
      "",
      "Systematic absence exceptions:",
      "",
      "        -21-   -a-   -c-   -n- ",
      "",
      "N    100000 27751     5 999999",
      "N I>3s 27751 27206     3 100000",
      "<I>    4474  4494   0.5 10000",
      "<I/s> 1234.5   2.0   0.0  55.5",
  };
  EXPECT_EQ(absence_table_lines(sabs, kMP, 'P', true), listing);
  // The console has the same rows, one column to the right.
  const std::vector<std::string> console = absence_table_lines(sabs, kMP, 'P', false);
  ASSERT_EQ(console.size(), 9u);
  EXPECT_EQ(console[6], " N I>3s 27751 27206     3 100000");
  EXPECT_EQ(console[7], " <I>    4474  4494   0.5 10000");
}

// Means of four digits in every class of oP, in the listing and on the
// console: the <I> row is as wide as the row of usual counts, and each mean
// ends where each count does, under the five columns of its class heading.
TEST(AbsenceClasses, FourDigitMeansStayUnderTheirHeadings) {
  Sabs sabs;
  for (int c = 1; c <= 12; ++c) {
    sabs.absence_class_count[c] = 10 * c;
    sabs.absence_class_strong_count[c] = c;
    sabs.absence_class_mean_intensity[c] = 1000.0f + 777.7f * static_cast<float>(c);  // 1777.7 ... 10332.4
    sabs.absence_class_mean_i_over_sigma[c] = 5.5f;
  }
  // The columns where the words of a line end.
  const auto word_ends = [](const std::string& line) {
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < line.size(); ++i)
      if (line[i] != ' ' && (i + 1 == line.size() || line[i + 1] == ' ')) ends.push_back(i);
    return ends;
  };
  for (bool listing : {true, false}) {
    SCOPED_TRACE(listing ? "listing" : "console");
    const std::vector<std::string> lines = absence_table_lines(sabs, kOP, 'P', listing);
    ASSERT_EQ(lines.size(), 9u);
    const std::string& heading = lines[3];
    const std::string& counts = lines[5];
    const std::string& means = lines[7];
    EXPECT_EQ(means.size(), counts.size()) << means;
    EXPECT_LE(means.size(), heading.size()) << means;
    const std::vector<std::size_t> mean_ends = word_ends(means), count_ends = word_ends(counts),
                                   heading_ends = word_ends(heading);
    // The label's words first ("<I>", "N"), then one a class.
    ASSERT_EQ(mean_ends.size(), 13u) << means;
    ASSERT_EQ(count_ends.size(), 13u) << counts;
    ASSERT_EQ(heading_ends.size(), 12u) << heading;
    for (std::size_t c = 1; c <= 12; ++c) {
      EXPECT_EQ(mean_ends[c], count_ends[c]) << c << ": " << means;
      // A heading's five columns: three before its last character, which
      // stands at the fourth, and the blank after it.
      EXPECT_GE(mean_ends[c] + 3, heading_ends[c - 1]) << c << ": " << means;
      EXPECT_LE(mean_ends[c], heading_ends[c - 1] + 1) << c << ": " << means;
    }
  }
}

TEST(AbsenceClasses, TriclinicHasNoTable) {
  Data d;
  d.s.laue.lattice_class = kAP;
  EXPECT_EQ(absence_table_lines(d.s, false),
            (std::vector<std::string>{"", " Systematic absences not required for triclinic"}));
  EXPECT_EQ(absence_table_lines(d.s, true),
            (std::vector<std::string>{"", "Systematic absences not required for triclinic"}));
}

TEST(AbsenceClasses, NonIntegralIndicesAreLeftOut) {
  // On the cell with a doubled (h' = h / 2), 1 0 2 is non-integral.
  Data d;
  d.s.laue.lattice_class = kMP;
  d.s.laue.cell_transform = {0.5f, 0, 0, 0, 1, 0, 0, 0, 1};
  d.add({{1, 0, 2, 100, 1}, {2, 0, 2, 100, 1}});
  store_absence_classes(d.s);
  // 2 0 2 becomes 1 0 2: -a- and -n-.
  EXPECT_EQ(d.s.sabs.absence_class_count[2], 1);
  EXPECT_EQ(d.s.sabs.absence_class_count[4], 1);
}

TEST(AbsenceClasses, CorrectedMeans) {
  // Every class of oP with 8 reflections, so c = mean - 10 / 10; each screw
  // row then takes the smallest c among itself and the zones that contain it.
  Sabs sabs;
  const float mean[13] = {0, 1, 0.2f, 3, 4, 5, 0.5f, 7, 8, 9, 10, 11, 20};
  for (int k = 1; k <= 12; ++k) {
    sabs.absence_class_count[k] = 8;
    sabs.absence_class_mean_i_over_sigma[k] = mean[k];
  }
  const auto c = corrected_absence_means(sabs, kOP);
  const float expected[13] = {0, 0, -0.8f, 2, -0.5f, 4, -0.5f, 6, 0, 8, 9, 10, -0.8f};
  for (int k = 1; k <= 12; ++k) EXPECT_NEAR(c[k], expected[k], 1e-6) << k;
  // The same record read for monoclinic P: no screw-row replacement there,
  // and a class without reflections has c = 0 - 10 / 2.
  sabs.absence_class_count[3] = 0;
  sabs.absence_class_mean_i_over_sigma[3] = 0;
  const auto m = corrected_absence_means(sabs, kMP);
  EXPECT_NEAR(m[1], 0.0f, 1e-6);
  EXPECT_NEAR(m[3], -5.0f, 1e-6);
}

}  // namespace
}  // namespace tarvo
