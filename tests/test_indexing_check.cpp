#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "scaling/indexing_check.hpp"
#include "scaling/indexing_check_menu.hpp"
#include "test_merging_support.hpp"

namespace {

using namespace tarvo;
using tarvo_test::entry_named;
using tarvo_test::MergeSession;
using tarvo_test::Measurement;
using tarvo_test::ScratchDir;

struct AllowedCase {
  const char* symbol;
  char lattice;
  Cell cell;
  std::vector<int> offered;
  double metric_tolerance;  // relative, for the metric check
};

// cos(beta) = -0.625 gives a = -2c cos(beta) for a = 10, c = 8, and
// c = -2a cos(beta) for a = 8, c = 10.
constexpr float kObtuse = 128.68219f;
const AllowedCase kAllowed[] = {
    {"P4/m", 0, {10, 10, 12, 90, 90, 90}, {1, 8}, 1e-6},
    {"P4/mmm", 0, {10, 10, 12, 90, 90, 90}, {8}, 1e-6},
    {"P3", 'P', {10, 10, 12, 90, 90, 120}, {1, 2, 3, 8}, 1e-6},
    {"R3", 'O', {10, 10, 12, 90, 90, 120}, {1, 8}, 1e-6},
    {"R3", 'R', {7, 7, 7, 80, 80, 80}, {3, 8}, 1e-6},
    {"P-3m1", 0, {10, 10, 12, 90, 90, 120}, {2, 8}, 1e-6},
    {"P-31m", 0, {10, 10, 12, 90, 90, 120}, {1, 8}, 1e-6},
    {"P6/m", 0, {10, 10, 12, 90, 90, 120}, {1, 8}, 1e-6},
    {"Pm-3", 0, {9, 9, 9, 90, 90, 90}, {1, 8}, 1e-6},
    {"P-1", 0, {10, 10, 10, 90, 90, 90}, {8}, 1e-6},
    // Orthorhombic: |a - b| = 0.30 < 0.406 allows (k, h, -l); 0.50 > 0.41 does not.
    {"Pmmm", 0, {10, 10.3f, 15, 90, 90, 90}, {1, 8}, 0.07},
    {"Pmmm", 0, {10, 10.5f, 15, 90, 90, 90}, {8}, 1e-6},
    {"Pmmm", 0, {10, 10, 10, 90, 90, 90}, {1, 4, 5, 8}, 1e-6},
    // Monoclinic: matrices 6 and 7 need beta above 90 degrees.
    {"P2/m", 0, {10, 11, 8, 90, kObtuse, 90}, {6, 8}, 1e-5},
    {"P2/m", 0, {8, 11, 10, 90, kObtuse, 90}, {7, 8}, 1e-5},
    {"P2/m", 0, {10, 11, 8, 90, 180 - kObtuse, 90}, {8}, 1e-6},
    {"P2/m", 0, {10, 11, 10.1f, 90, 100, 90}, {5, 8}, 0.03},
};

std::vector<int> offered(int entry, const Cell& cell) {
  const auto allowed = allowed_reorientations(entry, cell);
  std::vector<int> list;
  for (int r = 1; r <= kReorientations; ++r)
    if (allowed[r]) list.push_back(r);
  return list;
}

TEST(IndexingCheck, AllowedMatricesByLaueClassAndCell) {
  for (const AllowedCase& c : kAllowed) {
    SCOPED_TRACE(testing::Message() << c.symbol << ' ' << c.cell[0] << ' ' << c.cell[1] << ' ' << c.cell[2] << ' '
                                    << c.cell[4]);
    EXPECT_EQ(offered(entry_named(c.symbol, c.lattice), c.cell), c.offered);
  }
  EXPECT_EQ(offered(0, {10, 10, 12, 90, 90, 90}), std::vector<int>{8});
}

// numpy: an offered R (new indices R h) keeps 1/d^2 = h' G* h' when
// R^T G* R = G*, G* the inverse of the direct metric. For the matrices of
// sign changes and swaps this is the same as R G* R^T = G*; for the shears 6
// and 7 only the first holds.
TEST(IndexingCheck, OfferedMatricesKeepTheMetric) {
  if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) GTEST_SKIP() << "numpy is not installed";
  ScratchDir dir;
  std::ostringstream cases;
  for (const AllowedCase& c : kAllowed) {
    for (int r : offered(entry_named(c.symbol, c.lattice), c.cell)) {
      for (float v : c.cell) cases << v << ' ';
      for (int e : reorientation(r)) cases << e << ' ';
      cases << c.metric_tolerance << '\n';
    }
  }
  dir.write("cases.txt", cases.str());
  dir.write("check.py",
            "import sys\nimport numpy as np\n"
            "for line in open(sys.argv[1]):\n"
            "    v = [float(x) for x in line.split()]\n"
            "    a, b, c = v[0:3]\n"
            "    al, be, ga = np.radians(v[3:6])\n"
            "    g = np.array([[a*a, a*b*np.cos(ga), a*c*np.cos(be)], [a*b*np.cos(ga), b*b, b*c*np.cos(al)],\n"
            "                  [a*c*np.cos(be), b*c*np.cos(al), c*c]])\n"
            "    gs = np.linalg.inv(g)\n"
            "    r = np.array(v[6:15]).reshape(3, 3)\n"
            "    dev = np.abs(r.T @ gs @ r - gs).max() / np.abs(gs).max()\n"
            "    print('ok' if dev < v[15] else 'bad %g' % dev)\n");
  const auto result = tarvo_test::command_output("/usr/bin/python3 '" + (dir / "check.py").string() + "' '" +
                                                 (dir / "cases.txt").string() + "'");
  ASSERT_EQ(result.status, 0);
  std::istringstream lines(result.text), input(cases.str());
  std::string verdict, line;
  int count = 0;
  while (std::getline(lines, verdict) && std::getline(input, line)) {
    EXPECT_EQ(verdict, "ok") << line;
    ++count;
  }
  EXPECT_EQ(count, 34);
}

// The test's own datasets: the same intensities, one copy reoriented.
std::vector<Measurement> reoriented(std::vector<Measurement> data, int r) {
  const IndexMatrix& m = reorientation(r);
  for (Measurement& x : data) {
    const int h = x.h, k = x.k, l = x.l;
    x.h = m[0] * h + m[1] * k + m[2] * l;
    x.k = m[3] * h + m[4] * k + m[5] * l;
    x.l = m[6] * h + m[7] * k + m[8] * l;
  }
  return data;
}

// P4/m data whose intensities differ under (k, h, -l).
std::vector<Measurement> tetragonal_data() {
  std::vector<Measurement> data;
  for (int h = 0; h <= 4; ++h)
    for (int k = 0; k <= 4; ++k)
      for (int l = 1; l <= 3; ++l) data.push_back({h, k, l, static_cast<float>(10 + 7 * h + 3 * k * k + 11 * l), 1});
  return data;
}

TEST(IndexingCheck, DialogueTableChoiceAndReindexing) {
  struct Case {
    const char* answers;
    int copy_matrix;  // applied to the second dataset by the test
    std::vector<std::string> shown;
    bool reindexed;
  };
  const Case cases[] = {
      // The copy turned by (k, h, -l): A restores it (CC 100) and is the default.
      {"\n2\n\n\n", 1, {"  A: 100.00  0  1  0  1  0  0  0  0 -1", " Matrix to reindex this dataset [A]: ",
                        " Dataset  2 reindexed"}, true},
      // An identical copy: the identity is best and the default; Z keeps it.
      {"\n2\n\n\n", 8, {"  Z: 100.00  unchanged reflection indices", " Matrix to reindex this dataset [Z]: "}, false},
      // B, the letter after the last alternative, reindexes with the identity.
      {"\n2\nb\n\n", 8, {" Dataset  2 reindexed"}, false},
      // Comparing the reference with itself and unknown numbers are asked again;
      // letters outside the table too.
      {"1\n1\n3\nx\n2\nQ\n7\nz\n\n", 1, {" Matrix to reindex this dataset [A]: "}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    MergeSession m(c.answers);
    m.set_cell({10, 10, 12, 90, 90, 90});
    m.set_space_group("P4/m");
    const auto data = tetragonal_data();
    m.add_dataset(data, "one");
    m.add_dataset(reoriented(data, c.copy_matrix), "two");
    chkind(m.s);
    const std::string out = m.out();
    for (const std::string& text : c.shown) EXPECT_NE(out.find(text), std::string::npos) << text;
    EXPECT_EQ(tarvo_test::occurrences(out, " Index of (next) dataset to compare (CR if no more): "),
              std::string(c.answers).find("1\n1\n3") == 0 ? 5 : 2);
    // The second dataset's indices against the first's.
    const auto& st = m.s.store;
    const std::int32_t n = static_cast<std::int32_t>(data.size());
    bool same = true;
    for (std::int32_t i = 1; i <= n; ++i) {
      same = same && st.H[i] == st.H[n + i] && st.K[i] == st.K[n + i] && st.L[i] == st.L[n + i];
    }
    EXPECT_EQ(same, c.copy_matrix == 8 || c.reindexed);
    const std::string listing = m.listing();
    EXPECT_NE(listing.find("\n Comparing indexing of datasets  1 and  2\n\n        CC   reorientation matrix\n  A:"),
              std::string::npos);
    EXPECT_NE(listing.find("\n" + std::string(79, '-') + "\n"), std::string::npos);
    const bool reported = out.find(" reindexed") != std::string::npos;
    EXPECT_EQ(listing.find(" Reindexing dataset  2 using matrix ") != std::string::npos, reported);
  }
}

TEST(IndexingCheck, NoAlternativeIndexing) {
  struct Case { const char* symbol; };
  const Case cases[] = {{"P4/mmm"}, {""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    MergeSession m("\n");
    m.set_cell({10, 10, 12, 90, 90, 90});
    if (*c.symbol != '\0') m.set_space_group(c.symbol);
    m.add_dataset(tetragonal_data());
    chkind(m.s);
    const std::string out = m.out();
    EXPECT_NE(out.find(" ** No reindexing possible for this combination of cell and Laue group **"), std::string::npos);
    EXPECT_NE(out.find(" Enter <CR> to continue"), std::string::npos);
    EXPECT_EQ(out.find("Reference dataset"), std::string::npos);
    EXPECT_EQ(m.listing(), "\n" + std::string(79, '-') + "\n\n");
  }
}

// The store holds the two datasets and no room for the merged lists.
TEST(IndexingCheck, StoreFull) {
  const auto data = tetragonal_data();
  MergeSession m("\n\n", static_cast<int>(2 * data.size()));
  m.set_cell({10, 10, 12, 90, 90, 90});
  m.set_space_group("P4/m");
  m.add_dataset(data);
  m.add_dataset(data);
  chkind(m.s);
  EXPECT_NE(m.out().find(" Not enough working space to store reflection data."), std::string::npos);
  EXPECT_EQ(m.out().find("Index of (next) dataset"), std::string::npos);
  EXPECT_EQ(m.listing(), "\n" + std::string(79, '-') + "\n\n");
}

// Measured data in P-3c1 (Laue class -3m1), read twice; the copy indexed
// (-h, -k, l) by the test. Matrix 2 restores it exactly; the identity's CC
// comes from gemmi's grouping and numpy's sums (tools/indexing_cc_reference.py).
TEST(IndexingCheck, RealDataReindexedCopy) {
  if (std::system("/usr/bin/python3 -c 'import gemmi, numpy' 2>/dev/null") != 0) {
    GTEST_SKIP() << "gemmi or numpy is not installed";
  }
  const std::string file = std::string(TARVO_TEST_DATA) + "/real/fe_perchlorate_2240189/2240189.hkl";
  const auto reference = tarvo_test::command_output("/usr/bin/python3 '" + std::string(TARVO_TEST_DATA) +
                                                    "/../../tools/indexing_cc_reference.py' '" + file + "' 'P -3 c 1'");
  ASSERT_EQ(reference.status, 0) << reference.text;
  const double identity_cc = std::stod(reference.text);

  MergeSession m("\n2\nA\n\n", 4000);
  m.set_cell({16.193f, 16.193f, 11.2421f, 90, 90, 120});
  m.set_space_group("P-3c1");
  m.add_hklf_file(file);
  m.add_hklf_file(file);
  const std::int32_t n = m.s.symm.reflection_count / 2;
  ASSERT_EQ(n, 782);
  for (std::int32_t i = n + 1; i <= 2 * n; ++i) {
    m.s.store.H[i] = -m.s.store.H[i];
    m.s.store.K[i] = -m.s.store.K[i];
  }
  chkind(m.s);
  const std::string out = m.out();
  EXPECT_NE(out.find("  A: 100.00 -1  0  0  0 -1  0  0  0  1"), std::string::npos);
  const auto z = out.find("  Z:");
  ASSERT_NE(z, std::string::npos);
  EXPECT_NEAR(std::stod(out.substr(z + 4, 7)), identity_cc, 0.006);
  for (std::int32_t i = 1; i <= n; ++i) {
    ASSERT_EQ(m.s.store.H[i], m.s.store.H[n + i]) << i;
    ASSERT_EQ(m.s.store.K[i], m.s.store.K[n + i]) << i;
    ASSERT_EQ(m.s.store.L[i], m.s.store.L[n + i]) << i;
  }
}

}  // namespace
