// The dataset menu: listing, choosing, labelling, deleting and cutting
// datasets, the outlier parameter and the refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "console/console.hpp"
#include "core/dataset_store.hpp"
#include "dialogue_harness.hpp"
#include "scripted_session.hpp"
#include "driver/dataset_menu.hpp"
#include "driver/startup.hpp"

namespace tarvo {
namespace {

struct MenuRun : tarvo_test::ScriptedSession {
  explicit MenuRun(std::string answers) : ScriptedSession(std::move(answers)) {
    s.store.allocate(1000);
    s.laue.cell_original = {10, 10, 10, 90, 90, 90};
    s.laue.cell_current = s.laue.cell_original;
    s.disp.volume_current = 1000.0f;
  }
  // A dataset of reflections h 0 0, h = 1..n (d = 10/h Angstrom).
  void add_dataset(const std::string& label, int n) {
    DatasetAppender out(s);
    for (int h = 1; h <= n; ++h) out.add(h, 0, 0, 100.0f * h, 1.0f);
    out.commit(label);
  }
};

TEST(DatasetMenu, ListsDatasetsWithCountsAndExits) {
  MenuRun r("E\n");
  r.add_dataset("first.hkl", 3);
  r.add_dataset("second.hkl", 5);
  dataset_menu(r.s);
  const std::string out = r.out();
  EXPECT_NE(out.find(" Index   # Data   Filename or Source of Data\r\n"), std::string::npos);
  EXPECT_NE(out.find("\r\n    1        3    first.hkl"), std::string::npos);
  EXPECT_NE(out.find("\r\n    2        5    second.hkl  <- current dataset"), std::string::npos);
  EXPECT_NE(out.find("\n [K] Check for consistent indexing\r\n\n Select option [S]: "), std::string::npos);
  EXPECT_NE(r.listing().find("Current dataset is # 2  second.hkl\n\n" + std::string(79, '-') + "\n"),
            std::string::npos);
}

TEST(DatasetMenu, ChangeCurrentAsksAgainOutsideTheRange) {
  MenuRun r("C\n0\n7\nx\n1\nE\n");
  r.add_dataset("a", 1);
  r.add_dataset("b", 1);
  dataset_menu(r.s);
  EXPECT_EQ(r.s.laue.dataset_current, 1);
  MenuRun keep("C\n\nE\n");
  keep.add_dataset("a", 1);
  keep.add_dataset("b", 1);
  dataset_menu(keep.s);
  EXPECT_EQ(keep.s.laue.dataset_current, 2);
}

TEST(DatasetMenu, DeleteKeepsACurrentDataset) {
  MenuRun r("D\n1\nE\n");
  r.add_dataset("a", 2);
  r.add_dataset("b", 3);
  r.s.laue.dataset_current = 1;
  dataset_menu(r.s);
  EXPECT_EQ(r.s.laue.dataset_count, 1);
  EXPECT_EQ(r.s.laue.dataset_current, 1);
  EXPECT_EQ(r.s.laue.dataset_labels[1], "b");
  EXPECT_EQ(r.s.symm.reflection_count, 3);
}

TEST(DatasetMenu, Labels) {
  MenuRun r("J\n" + std::string(51, 'x') + "\nnew label\nE\n");
  r.add_dataset("old", 1);
  dataset_menu(r.s);
  EXPECT_NE(r.out().find(" ** ERROR - Too long, try again **"), std::string::npos);
  EXPECT_EQ(r.s.laue.dataset_labels[1], "new label");
  MenuRun blank("J\n\nE\n");
  blank.add_dataset("old", 1);
  dataset_menu(blank.s);
  EXPECT_TRUE(blank.s.laue.dataset_labels[1].blank());
}

TEST(DatasetMenu, OutlierParameter) {
  struct Case { std::string answers; float t; };
  const Case cases[] = {{"O\n\nE\n", 0.0f}, {"O\n-150\nE\n", 99.0f}, {"O\nabc\n2.5\nE\n", 2.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    MenuRun r(c.answers);
    r.s.run.merge_outlier_t = 4.0f;
    dataset_menu(r.s);
    EXPECT_FLOAT_EQ(r.s.run.merge_outlier_t, c.t);
    EXPECT_NE(r.out().find(" of an individual intensity I and the factor t is currently 4.00.\r\n"),
              std::string::npos);
    // The help gives the rule merging applies, which is free of the unit of I.
    EXPECT_NE(r.out().find(" is negative, where dJ = sig(I)((1/t^4)+(sig(I)/dI)^4)^-0.25, sig(I) is the esd\r\n"),
              std::string::npos);
  }
}

TEST(DatasetMenu, ResolutionCutoff) {
  // h 0 0 with a = 10: d = 10/h. Keep 1.9 <= d <= 5.5: h = 2..5. A zero high
  // limit and a low limit below the high one are asked again.
  MenuRun r("H\n0\n1.9\n1.5\n5.5\nE\n");
  r.add_dataset("data.hkl", 10);
  dataset_menu(r.s);
  ASSERT_EQ(r.s.laue.dataset_count, 2);
  EXPECT_EQ(r.s.laue.dataset_current, 2);
  EXPECT_EQ(r.s.laue.dataset_labels[2], "data.hkl");
  EXPECT_EQ(dataset_sizes(r.s)[2], 4);
  EXPECT_NE(r.listing().find("Dataset # 2 created containing       4 data \n restricted to range  1.900 < d <    5.50"
                             " Angstroms\n\n" + std::string(79, '-') + "\n"),
            std::string::npos);
}

TEST(DatasetMenu, ResolutionCutoffDefaultsKeepEverythingBeyondOneAngstrom) {
  MenuRun r("H\n\n\nE\n");
  r.add_dataset("data.hkl", 12);  // d = 10/h: h = 1..10 have d >= 1.0
  dataset_menu(r.s);
  EXPECT_EQ(dataset_sizes(r.s)[2], 10);
}

TEST(DatasetMenu, Refusals) {
  {
    MenuRun r("S\nE\n");
    r.add_dataset("a", 1);
    dataset_menu(r.s);
    EXPECT_NE(r.out().find(" ** ERROR - Space-group required for this operation **"), std::string::npos);
  }
  {
    MenuRun r("H\nE\n");
    r.add_dataset("a", 1);
    r.s.laue.dataset_count = kMaxDatasets;
    dataset_menu(r.s);
    EXPECT_NE(r.out().find(" ** ERROR - More than 99 datasets stored - delete one first **"), std::string::npos);
  }
}

// The options in two columns, the left one 45 wide, and K alone below them.
TEST(DatasetMenu, OptionLinesInTwoColumns) {
  MenuRun r("E\n");
  r.add_dataset("a", 1);
  dataset_menu(r.s);
  const std::string lines =
      "\n [M] Sort-MERGE current data (no scaling)     [C] Change CURRENT dataset\r"
      "\n [L] LEAST-SQUARES scale and merge datasets   [W] WRITE dataset to file\r"
      "\n [I] INCLUDE Rfree flags from another file    [R] READ in another dataset\r"
      "\n [S] Display intensity STATISTICS             [D] DELETE stored dataset\r"
      "\n [F] FACE-indexed absorption corrections      [P] PSI-scan absorption corr.\r"
      "\n [T] Copy file, TRANSFORM hkl and cosines     [A] MAD, SAD, SIR or SIRAS\r"
      "\n [H] Apply HIGH/low resolution cutoffs        [N] NORMALIZE/scale sigmas\r"
      "\n [G] Generate simulated powder diagrams       [U] Anisotropic scaling\r"
      "\n [Y] Self or cross correlation coefficients   [J] Change dataset label\r"
      "\n [Z] Expand data to triclinic                 [E] EXIT to main menu\r"
      "\n [X] Parsons Q values and Flack x parameter   [Q] QUIT program\r"
      "\n [K] Check for consistent indexing\r\n";
  EXPECT_NE(r.out().find(lines), std::string::npos);
}

// Each option that adds a dataset is refused while 99 are stored, before
// anything else; each that works in the space group is refused without one.
// The letters are those of the menu's lines.
TEST(DatasetMenu, WhatEachOptionNeedsBeforeItRuns) {
  struct Case { char letter; bool adds_dataset; bool needs_space_group; };
  const Case cases[] = {{'F', true, false}, {'H', true, false}, {'P', true, true}, {'A', true, true},
                        {'L', true, true},  {'Z', true, true},  {'U', true, true}, {'M', true, true},
                        {'Y', true, true},  {'K', false, true}, {'I', false, true}, {'X', false, true},
                        {'S', false, true}};
  const std::string full = " ** ERROR - More than 99 datasets stored - delete one first **";
  const std::string no_group = " ** ERROR - Space-group required for this operation **";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.letter);
    if (c.adds_dataset) {
      MenuRun r(std::string(1, c.letter) + "\nE\n");
      r.add_dataset("a", 1);
      r.s.laue.dataset_count = kMaxDatasets;
      dataset_menu(r.s);
      EXPECT_NE(r.out().find(full), std::string::npos);
      EXPECT_EQ(r.out().find(no_group), std::string::npos);
    }
    if (c.needs_space_group) {
      MenuRun r(std::string(1, c.letter) + "\nE\n");
      r.add_dataset("a", 1);
      dataset_menu(r.s);
      EXPECT_NE(r.out().find(no_group), std::string::npos);
      EXPECT_EQ(r.out().find(full), std::string::npos);
    }
  }
}

// R prepares the matrix that takes the indices of the file to be read back to
// the original cell; an empty file name then returns to the menu.
TEST(DatasetMenu, ReadAnotherDatasetReindexingMatrix) {
  using M = std::array<std::array<float, 3>, 3>;
  const M identity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  // Current cell: a' = b, b' = c, c' = a; current indices back to the
  // original cell by the transpose (h = l', k = h', l = k').
  const M back = {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}};
  struct Case {
    std::string answers;
    M matrix;
    bool file_prompt;
    std::string shown;
  };
  const Case cases[] = {
      {"R\n\n\nE\n", identity, true, ""},
      {"R\nO\n\nE\n", identity, true, ""},
      {"R\nc\n\nE\n", back, true, ""},
      {"R\nN\n\n\nE\n", identity, true, " (<CR> if they do so already):"},
      {"R\nN\n2 0 0 0 1 0 0 0 1\n\nE\n", {{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, true, ""},
      {"R\nN\n0 1 0 1 0 0 0 0 1\nY\n\nE\n", {{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}}, true,
       " ** Warning - matrix changes hand of axes **"},
      {"R\nN\n0 1 0 1 0 0 0 0 1\nN\nE\n", identity, false, " Do you really wish to use it ? (Y or N)"},
      {"R\nN\n1 2 3\n\nE\n", identity, false, " ** Bad matrix **"},
      {"R\nN\n1 0 0 0 1 0 0 0 0.0005\n\nE\n", identity, false, " ** Bad matrix **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    MenuRun r(c.answers);
    r.add_dataset("a", 1);
    r.s.run.import_count = 1;
    r.s.laue.cell_transform = {0, 1, 0, 0, 0, 1, 1, 0, 0};
    dataset_menu(r.s);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(r.s.sabs.index_matrix[i][j], c.matrix[i][j], 1e-6) << i << j;
      }
    }
    const std::string out = r.out();
    EXPECT_EQ(out.find(" Filename ( .hkl assumed): ") != std::string::npos, c.file_prompt);
    if (!c.shown.empty()) {
      EXPECT_NE(out.find(c.shown), std::string::npos);
    }
    EXPECT_EQ(r.s.laue.dataset_count, 1);
  }
}

TEST(DatasetMenu, WithoutDataTheListIsEmpty) {
  MenuRun r("J\nC\n\nE\n");
  dataset_menu(r.s);
  EXPECT_EQ(r.s.laue.dataset_current, 0);
  EXPECT_EQ(r.out().find("<- current dataset"), std::string::npos);
}

TEST(MetricStep, ReciprocalMetricOfAMonoclinicCell) {
  ScriptedConsole con;
  Session s(con);
  s.store.allocate(10);
  // a = 5, b = 6, c = 7, beta = 100: a* = 1/(a sin beta), c* = 1/(c sin beta),
  // b* = 1/b, cos beta* = -cos beta.
  s.laue.cell_current = {5, 6, 7, 90, 100, 90};
  s.laue.cell_transform = {0, 1, 0, 1, 0, 0, 0, 0, -1};
  const double sb = std::sin(100.0 / 57.29578), cb = std::cos(100.0 / 57.29578);
  s.disp.volume_current = static_cast<float>(5.0 * 6.0 * 7.0 * sb);
  metric_step(s);
  const double as = 1.0 / (5.0 * sb), bs = 1.0 / 6.0, cs = 1.0 / (7.0 * sb);
  EXPECT_NEAR(s.run.X[0], as * as, 1e-6);
  EXPECT_NEAR(s.run.X[1], bs * bs, 1e-6);
  EXPECT_NEAR(s.run.X[2], cs * cs, 1e-6);
  EXPECT_NEAR(s.run.X[3], 0.0, 1e-6);
  EXPECT_NEAR(s.run.X[4], 2.0 * as * cs * (-cb), 1e-6);
  EXPECT_NEAR(s.run.X[5], 0.0, 1e-6);
  // The inverse of the swap-and-invert matrix is its transpose.
  EXPECT_FLOAT_EQ(s.sabs.index_matrix[0][1], 1.0f);
  EXPECT_FLOAT_EQ(s.sabs.index_matrix[1][0], 1.0f);
  EXPECT_FLOAT_EQ(s.sabs.index_matrix[2][2], -1.0f);
}

}  // namespace
}  // namespace tarvo
