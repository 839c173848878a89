// Indices on the current cell, lattice-centring absences, absence-class
// statistics and the lattice-exceptions table with its suggested lattice.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/absence_tests.hpp"
#include "core/dataset_store.hpp"

namespace tarvo {
namespace {

TEST(Hkl, IntegralWithinTolerance) {
  struct Case {
    Matrix3 m;
    int h, k, l;
    bool flagged;
    int h2, k2, l2;
  };
  const Case cases[] = {
      {kIdentity3, 1, -2, 3, false, 1, -2, 3},
      // (1.995, 2, 3): deviations 0.005, taken as (2, 2, 3).
      {{0.9975f, 0, 0, 0, 1, 0, 0, 0, 1}, 2, 2, 3, false, 2, 2, 3},
      // (1.994, 2.004, 3.003): deviations add up to 0.013.
      {{0.997f, 0, 0, 0, 1.002f, 0, 0, 0, 1.001f}, 2, 2, 3, true, 2, 2, 3},
      // A centred-to-primitive matrix: (1, 0, 0) goes to (0.5, -0.5, 0);
      // halves round away from zero.
      {{0.5f, 0.5f, 0, -0.5f, 0.5f, 0, 0, 0, 1}, 1, 0, 0, true, 1, -1, 0},
      {{0.5f, 0.5f, 0, -0.5f, 0.5f, 0, 0, 0, 1}, 1, 1, 0, false, 1, 0, 0},
      // An index beyond any 32-bit integer is flagged, not wrapped.
      {{1e6f, 0, 0, 0, 1, 0, 0, 0, 1}, 9999, 0, 0, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << ' ' << c.k << ' ' << c.l << " -> " << c.h2 << ' ' << c.k2 << ' ' << c.l2);
    std::int32_t h2, k2, l2;
    EXPECT_EQ(hkl(c.m, c.h, c.k, c.l, h2, k2, l2), c.flagged);
    EXPECT_EQ(h2, c.h2);
    EXPECT_EQ(k2, c.k2);
    EXPECT_EQ(l2, c.l2);
  }
}

// The identity taken as it is gives what the transform in single precision
// gives: the indices themselves below 2^24, and beyond it, where single
// precision no longer holds every whole number, the transform's own answer.
TEST(Hkl, KnownIdentityAgreesWithTheTransform) {
  constexpr std::int32_t kLimit = 1 << 24;
  const std::int32_t values[] = {0, 1, -7, kLimit - 1, -(kLimit - 1), kLimit, kLimit + 1, -(kLimit + 1),
                                 kLimit + 3, 1 << 30, -(1 << 30) - 1};
  for (const std::int32_t h : values) {
    for (const std::int32_t k : {0, 5, kLimit + 1}) {
      SCOPED_TRACE(testing::Message() << h << ' ' << k);
      std::int32_t a[3], b[3];
      EXPECT_EQ(hkl(kIdentity3, true, h, k, -3, a[0], a[1], a[2]), hkl(kIdentity3, h, k, -3, b[0], b[1], b[2]));
      EXPECT_EQ(std::vector<std::int32_t>(a, a + 3), std::vector<std::int32_t>(b, b + 3));
    }
  }
}

TEST(Latabs, RemaindersByLattice) {
  struct Case {
    char lattice;
    int h, k, l;
    int result;
  };
  const Case cases[] = {
      {'A', 0, 0, 1, 1},  {'A', 0, 1, 1, 0},  {'A', 0, 0, -1, -1}, {'B', 1, 5, 0, 1},   {'C', 1, 0, 5, 1},
      {'C', -1, 1, 7, 0}, {'I', -1, 0, 0, -1}, {'I', 1, 1, 2, 0},   {'F', 1, 1, 1, 0},   {'F', 2, 0, 0, 0},
      {'F', 1, 1, 0, 2},  {'F', -1, 1, 0, 2}, {'O', 1, 0, 1, 0},   {'O', 1, 1, 0, 0},   {'O', 1, 0, 0, -1},
      {'O', 0, 0, 1, 1},  {'R', 1, 1, 0, 0},  {'R', 0, 1, 0, -1},  {'R', 1, 0, 1, 2},   {'P', 1, 2, 3, 0},
      {'?', 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lattice << ' ' << c.h << ' ' << c.k << ' ' << c.l);
    EXPECT_EQ(latabs(c.lattice, c.h, c.k, c.l), c.result);
  }
}

TEST(Latabs, AgreesWithReflectionSelection) {
  // The centring test of the selection and latabs must forbid the same
  // reflections, or tables and analyses would disagree about a lattice.
  ScriptedConsole console;
  Session s(console);
  s.store.allocate(10);
  s.laue.cell_transform = kIdentity3;
  WorkList w(1);
  for (char lattice : std::string("PABCIFOR?")) {
    s.laue.lattice_current = lattice;
    const CrystalFrame frame = crystal_frame(s);
    for (int h = -3; h <= 3; ++h) {
      for (int k = -3; k <= 3; ++k) {
        for (int l = -3; l <= 3; ++l) {
          s.store.H[1] = h;
          s.store.K[1] = k;
          s.store.L[1] = l;
          std::int32_t nw = 0;
          maxhkl(s.store, w, frame, 1, nw, 0);
          SCOPED_TRACE(testing::Message() << lattice << ' ' << h << ' ' << k << ' ' << l);
          EXPECT_EQ(latabs(frame, h, k, l) != 0, nw == 0);
        }
      }
    }
  }
}

TEST(Sysabs, WeakReflectionsAndZeroSigma) {
  Sabs sabs;
  sysabs(sabs, 3, 3.0f, 10.0f);   // I = 0.3 sigma: counted as 2.5, I/sigma 0.25
  sysabs(sabs, 3, 31.0f, 10.0f);  // I/sigma 3.1: strong
  sysabs(sabs, 3, 30.0f, 10.0f);  // I/sigma exactly 3: not strong
  EXPECT_EQ(sabs.absence_class_count[3], 3);
  EXPECT_EQ(sabs.absence_class_strong_count[3], 1);
  EXPECT_FLOAT_EQ(sabs.absence_class_mean_intensity[3], 2.5f + 31.0f + 30.0f);
  EXPECT_FLOAT_EQ(sabs.absence_class_mean_i_over_sigma[3], 0.25f + 3.1f + 3.0f);
  sysabs(sabs, 12, 5.0f, 0.0f);  // sigma 0: I/sigma with sigma 0.0001
  EXPECT_FLOAT_EQ(sabs.absence_class_mean_i_over_sigma[12], 50000.0f);
  EXPECT_EQ(sabs.absence_class_count[1], 0);
}

// Three reflections of dataset 1 and one of dataset 2 (which the table must
// not see).
struct ExceptionFixture {
  ScriptedConsole console;
  Session s{console};
  ExceptionFixture() {
    s.store.allocate(10);
    DatasetAppender one(s);
    one.add(0, 0, 1, 10.0f, 1.0f);
    one.add(1, 1, 0, 100.0f, 10.0f);
    one.add(2, 0, 0, 1.0f, 4.0f);  // weak: counts as 1.0 with I/sigma 0.25
    one.commit("one");
    DatasetAppender two(s);
    two.add(0, 0, 1, 1000.0f, 1.0f);
    two.commit("two");
    s.laue.dataset_current = 1;
    s.laue.cell_transform = kIdentity3;
  }
  void expect_column(int c, int count, int strong, float mean_i, float mean_ratio) {
    SCOPED_TRACE(c);
    EXPECT_EQ(s.sabs.absence_class_count[c], count);
    EXPECT_EQ(s.sabs.absence_class_strong_count[c], strong);
    EXPECT_FLOAT_EQ(s.sabs.absence_class_mean_intensity[c], mean_i);
    EXPECT_FLOAT_EQ(s.sabs.absence_class_mean_i_over_sigma[c], mean_ratio);
  }
};

TEST(LatticeExceptions, ColumnsOfTheCurrentDataset) {
  ExceptionFixture x;
  lattice_exceptions(x.s.store, x.s.symm.reflection_count, x.s.laue.dataset_current, x.s.laue.cell_transform)
      .store(x.s.sabs, kExceptionColumns);
  // By hand: 0 0 1 violates A, B, I, F, Obv, Rev; 1 1 0 violates A, B, F;
  // 2 0 0 violates Obv and Rev only.
  x.expect_column(kColumnNonIntegral, 0, 0, 0.0f, 0.0f);
  x.expect_column(kColumnA, 2, 2, 55.0f, 10.0f);
  x.expect_column(kColumnB, 2, 2, 55.0f, 10.0f);
  x.expect_column(kColumnC, 0, 0, 0.0f, 0.0f);
  x.expect_column(kColumnI, 1, 1, 10.0f, 10.0f);
  x.expect_column(kColumnF, 2, 2, 55.0f, 10.0f);
  x.expect_column(kColumnObverse, 2, 1, 5.5f, 5.125f);
  x.expect_column(kColumnReverse, 2, 1, 5.5f, 5.125f);
  x.expect_column(kColumnAll, 3, 2, 37.0f, 6.75f);
}

TEST(LatticeExceptions, NonIntegralReflectionsCountOnlyUnderP) {
  ExceptionFixture x;
  // Halving h: 1 1 0 becomes non-integral, 2 0 0 becomes 1 0 0.
  x.s.laue.cell_transform = {0.5f, 0, 0, 0, 1, 0, 0, 0, 1};
  lattice_exceptions(x.s.store, x.s.symm.reflection_count, x.s.laue.dataset_current, x.s.laue.cell_transform)
      .store(x.s.sabs, kExceptionColumns);
  x.expect_column(kColumnNonIntegral, 1, 1, 100.0f, 10.0f);
  x.expect_column(kColumnA, 1, 1, 10.0f, 10.0f);
  x.expect_column(kColumnB, 2, 1, 5.5f, 5.125f);
  x.expect_column(kColumnC, 1, 0, 1.0f, 0.25f);
  x.expect_column(kColumnAll, 2, 1, 5.5f, 5.125f);
}

TEST(LatticeExceptions, Suggestion) {
  struct Case {
    const char* what;
    // Mean I/sigma of columns A, B, C, I, F, Obv, Rev, All.
    float a, b, c, i, f, obv, rev, all;
    float tolerance;
    char suggestion;
  };
  const Case cases[] = {
      {"I weak", 20, 20, 20, 0.5f, 20, 20, 20, 20, 2.5f, 'I'},
      {"data too weak", 0.1f, 20, 20, 20, 20, 20, 20, 2.0f, 2.5f, 'P'},
      {"All equal to [A] still judged", 20, 20, 20, 0.1f, 20, 20, 20, 2.5f, 2.5f, 'I'},
      {"F weakest", 1, 1, 1, 20, 0.5f, 20, 20, 20, 2.5f, 'F'},
      {"A weakest, F weak too", 0.2f, 20, 20, 20, 1.0f, 20, 20, 20, 2.5f, 'F'},
      {"A weakest, F strong", 0.2f, 20, 20, 20, 10, 20, 20, 20, 2.5f, 'A'},
      {"B and C tie: the later wins", 20, 0.3f, 0.3f, 20, 20, 20, 20, 20, 2.5f, 'C'},
      {"no obverse violation at all", 20, 20, 20, 20, 20, 0, 20, 20, 2.5f, 'O'},
      {"reverse weakest", 20, 20, 20, 20, 20, 20, 1, 20, 2.5f, 'R'},
      {"F-centred: A, B, C and F all empty", 0, 0, 0, 20, 0, 20, 20, 20, 2.5f, 'F'},
      {"nothing below [A]", 10, 10, 10, 10, 10, 10, 10, 10, 2.5f, 'P'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sabs sabs;
    const float means[] = {c.a, c.b, c.c, c.i, c.f, c.obv, c.rev, c.all};
    for (int k = 0; k < 8; ++k) sabs.absence_class_mean_i_over_sigma[kColumnA + k] = means[k];
    EXPECT_EQ(suggested_lattice(sabs, c.tolerance), c.suggestion);
  }
}

TEST(LatticeExceptions, TableLayout) {
  Sabs sabs;
  for (int c = 1; c <= kExceptionColumns; ++c) {
    sabs.absence_class_count[c] = c;
    sabs.absence_class_strong_count[c] = 10 * c;
    sabs.absence_class_mean_intensity[c] = 1.5f * c;
    sabs.absence_class_mean_i_over_sigma[c] = -0.5f * c;
  }
  for (bool listing : {false, true}) {
    SCOPED_TRACE(listing ? "listing" : "console");
    const auto lines = lattice_exception_lines(sabs, listing);
    // Letters in columns 22, 29, ..., 57; Obv, Rev and All end in 65, 72, 79.
    const std::string& head = lines[0];
    ASSERT_EQ(head.size(), 79u);
    EXPECT_EQ(head.substr(0, 20), listing ? "Lattice exceptions: " : " Lattice exceptions:");
    const char letters[] = "PABCIF";
    for (int j = 0; j < 6; ++j) EXPECT_EQ(head[21 + 7 * j], letters[j]);
    EXPECT_EQ(head.substr(62, 3), "Obv");
    EXPECT_EQ(head.substr(69, 3), "Rev");
    EXPECT_EQ(head.substr(76, 3), "All");
    // Every number ends in column 23 + 7j, under its header.
    for (int r = 1; r <= 4; ++r) {
      SCOPED_TRACE(lines[r]);
      ASSERT_EQ(lines[r].size(), 79u);
      for (int j = 0; j < 9; ++j) {
        EXPECT_NE(lines[r][22 + 7 * j], ' ');
        if (j > 0) {
          EXPECT_EQ(lines[r][22 + 7 * j - 7 + 1], ' ');
        }
      }
    }
    EXPECT_EQ(lines[1].substr(lines[1].size() - 7), "      9");
    EXPECT_EQ(lines[3].substr(17, 13), "   1.5    3.0");
    EXPECT_EQ(lines[4].substr(lines[4].size() - 7), "   -4.5");
  }
  EXPECT_EQ(lattice_exception_lines(sabs, false)[1].substr(0, 16), " N (total) =    ");
  EXPECT_EQ(lattice_exception_lines(sabs, false)[2].substr(0, 23), " N (int>3sigma) =    10");
  EXPECT_EQ(lattice_exception_lines(sabs, true)[2].substr(0, 23), "N (int>3sigma) =     10");
}

// Counts of a million and more fill their 7 columns (and means of 10000.0
// and more): the numbers keep a blank between them, on the console and in
// the listing, so that each reads back as written. The console's first
// fields are one column narrower: their values fit 6.
TEST(LatticeExceptions, LargeCountsStayApart) {
  constexpr int n = kExceptionColumns;
  const double values[4][n] = {
      {1499546, 1508239, 749773, 1500000, 999999, 1000000, 7, 0, 4999999},
      {999999, 1500000, 1000000, 2000001, 7, 1234567, 0, 1000000, 3},
      {9999.5, 12345.5, 10000, 99999.5, 12.5, 10000.5, 0, 12345.5, 5},
      {2.5, 10000.5, 10000.5, 1.5, 99999.5, 99999.5, 3.5, 10000.5, 10000.5},
  };
  Sabs sabs;
  for (int c = 1; c <= n; ++c) {
    sabs.absence_class_count[c] = static_cast<int>(values[0][c - 1]);
    sabs.absence_class_strong_count[c] = static_cast<int>(values[1][c - 1]);
    sabs.absence_class_mean_intensity[c] = static_cast<float>(values[2][c - 1]);
    sabs.absence_class_mean_i_over_sigma[c] = static_cast<float>(values[3][c - 1]);
  }
  for (bool listing : {false, true}) {
    SCOPED_TRACE(listing ? "listing" : "console");
    const auto lines = lattice_exception_lines(sabs, listing);
    for (int r = 1; r <= 4; ++r) {
      SCOPED_TRACE(lines[r]);
      std::istringstream numbers(lines[r].substr(lines[r].find('=') + 1));
      for (int c = 1; c <= n; ++c) {
        double v = 0;
        ASSERT_TRUE(numbers >> v) << c;
        EXPECT_EQ(v, values[r - 1][c - 1]) << c;
      }
      std::string rest;
      EXPECT_FALSE(numbers >> rest) << rest;
    }
  }
}

}  // namespace
}  // namespace tarvo
