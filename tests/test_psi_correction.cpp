// The psi-scan absorption correction as a whole: selection, fit and
// processing passes on synthetic psi scans (tools/make_psi_fixture.py, numpy)
// whose noise level is known, on the measured me3snh data, and on the faults
// it must not have.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/cosine_records.hpp"
#include "driver/dataset_menu.hpp"
#include "scaling/face_absorption_menu.hpp"
#include "scaling/psi_correction.hpp"
#include "scaling/psi_selection.hpp"
#include "scaling/psi_scan_menu.hpp"
#include "test_merging_support.hpp"

namespace {

using namespace tarvo;
using tarvo_test::MergeSession;
using tarvo_test::ScratchDir;

bool have_numpy() { return std::system("/usr/bin/python3 -c 'import numpy, gemmi' 2>/dev/null") == 0; }

constexpr Cell kFixtureCell = {8, 10, 12, 90, 100, 90};

// Writes KIND.psi, KIND.raw and KIND.txt into the folder.
void make_fixture(const ScratchDir& dir, const std::string& kind) {
  const std::string tool = std::string(TARVO_TEST_DATA) + "/../../tools/make_psi_fixture.py";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + tool + "' '" + dir.path().string() + "' " + kind).c_str()), 0);
}

std::map<std::string, double> reference(const ScratchDir& dir, const std::string& kind) {
  std::map<std::string, double> r;
  std::istringstream in(dir.read(kind + ".txt"));
  for (std::string key; in >> key;) {
    std::string rest;
    std::getline(in, rest);
    std::istringstream v(rest);
    double x = 0;
    v >> x;
    r[key] = x;
  }
  return r;
}

// The R(int) figures of the listing, in order.
std::vector<double> r_ints(const std::string& listing, const std::string& when) {
  std::vector<double> v;
  const std::regex re("Merging R\\(int\\) = *([0-9.]+)  " + when + " correction");
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), re); it != std::sregex_iterator(); ++it)
    v.push_back(std::stod((*it)[1]));
  return v;
}

// A record in the 80-column layout.
std::string record(int h, int k, int l, double i, double sigma, const std::array<double, 6>& u) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%4d%4d%4d%8.2f%8.2f%4d%8.5f%8.5f%8.5f%8.5f%8.5f%8.5f\n", h, k, l, i, sigma, 1, u[0],
                u[1], u[2], u[3], u[4], u[5]);
  return buf;
}

// Cosines that pass the test for (h 0 0) on a cubic cell of edge a: both
// beams at sin(theta) to a*, perpendicular parts turned by psi.
std::array<double, 6> cosines_h00(int h, double a, double lambda, double psi) {
  const double s = h * lambda / (2 * a), c = std::sqrt(1 - s * s);
  return {s, s, -c * std::cos(psi), c * std::cos(psi), -c * std::sin(psi), c * std::sin(psi)};
}

// End to end: the synthetic intensities carry a known plate or ellipsoid
// transmission; after the fit R(int) falls to the noise level that numpy
// computes for the same records without absorption, and two passes over the
// same file give identical datasets.
TEST(PsiCorrection, FitReachesNoiseLevelAndPassesRepeat) {
  if (!have_numpy()) GTEST_SKIP() << "numpy or gemmi is not installed";
  // The parameters the generator used: a plate of mu t 0.4 without additive
  // term; the ellipsoid's form 0.9 1.1 1.0 0 -0.17 0.
  struct Case { const char* kind; const char* model_answers; int type; const char* letter; std::vector<double> x; };
  const Case cases[] = {
      {"lamina", "L\n0 0 1\n\n", 3, "abscor[L]", {0.4, 0, 0}},
      {"ellipsoid", "E\n\n", 6, "abscor[E]", {0.9, 1.1, 1.0, 0, -0.17, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ScratchDir data;
    make_fixture(data, c.kind);
    auto ref = reference(data, c.kind);
    const std::string stem = (data / c.kind).string();
    const std::string answers = std::string("C\n\n") + stem + "\n\n\n\n" + c.model_answers + "N\nP\n\nP\n\n\n";
    MergeSession m(answers, 200000);
    m.set_cell(kFixtureCell);
    m.s.disp.wavelength = 0.71073f;
    float tolerance = 0.01f;
    ASSERT_NO_THROW(empir(m.s, tolerance)) << m.out();
    const std::string listing = m.listing();
    const auto before = r_ints(listing, "before"), after = r_ints(listing, "after");
    ASSERT_EQ(before.size(), 1u) << listing;
    ASSERT_EQ(after.size(), 1u);
    std::istringstream fitted(listing.substr(listing.find("Final parameters:") + 18));
    for (double expected : c.x) {
      double v = 99;
      fitted >> v;
      EXPECT_NEAR(v, expected, 0.01);
    }
    EXPECT_GT(before[0], 5 * ref["rint_noise"]);
    EXPECT_LT(after[0], 1.3 * ref["rint_noise"] + 0.0005) << "noise level " << ref["rint_noise"];
    EXPECT_GT(after[0], 0.6 * ref["rint_noise"]);
    // Two passes over the same file: two datasets with the same numbers.
    ASSERT_EQ(m.s.laue.dataset_count, 2);
    const std::int32_t n = m.s.symm.reflection_count / 2;
    EXPECT_EQ(n, static_cast<std::int32_t>(ref["records"]));
    for (std::int32_t i = 1; i <= n; ++i) {
      ASSERT_EQ(m.s.store.F[i], m.s.store.F[n + i]) << i;
      ASSERT_EQ(m.s.store.S[i], m.s.store.S[n + i]) << i;
      ASSERT_EQ(m.s.store.NDS[i], 1);
      ASSERT_EQ(m.s.store.NDS[n + i], 2);
    }
    EXPECT_NE(m.s.laue.dataset_labels[2].text().find(c.letter), std::string_view::npos);
    EXPECT_EQ(m.s.laue.dataset_current, 2);
    EXPECT_EQ(m.s.p3.absorption_type, c.type);
    EXPECT_GT(m.s.p3.transmission_min, 0.0f);
    EXPECT_LE(m.s.p3.transmission_max, 1.0f);
    EXPECT_LT(m.s.p3.transmission_min, m.s.p3.transmission_max);
    EXPECT_NE(listing.find("SEMIEMPIRICAL ABSORPTION CORRECTIONS"), std::string::npos);
    EXPECT_NE(listing.find("Cycle N    Sigma    Parameters"), std::string::npos);
    EXPECT_NE(listing.find("Reflections corrected from file " + stem + ".raw"), std::string::npos);
    // Where the correction helps, no warning and P stays the default.
    EXPECT_EQ(m.out().find("Warning"), std::string::npos);
    EXPECT_EQ(listing.find("Warning"), std::string::npos);
    EXPECT_NE(m.out().find(" Process data (P), Repeat (R) or Exit (E) [P]: "), std::string::npos);
  }
}

// The measured me3snh data (P-1, cosines in the .raw layout), copied in as
// psi file and data file, and the independent reference for its selection.
std::string me3snh_source() { return std::string(TARVO_TEST_DATA) + "/real/me3snh/me3snh.hkl"; }
std::string psi_real_reference_tool() { return std::string(TARVO_TEST_DATA) + "/../../tools/psi_real_reference.py"; }
void copy_me3snh_as_psi_and_data(const ScratchDir& dir) {
  dir.copy_in(me3snh_source(), "me3snh.psi");
  dir.copy_in(me3snh_source(), "me3snh.raw");
}
// The crystal of the me3snh data: its cell, P-1 and Mo K-alpha.
void set_me3snh_crystal(MergeSession& m) {
  m.set_cell({6.2620f, 6.8220f, 8.6400f, 67.410f, 80.920f, 62.620f});
  m.set_space_group("P-1");
  m.s.disp.wavelength = 0.71073f;
}

// The measured me3snh data (P-1, cosines in the .raw layout) as psi file and
// data file: the run completes, R(int) before correction is what numpy and
// gemmi find on the same selection (tools/psi_real_reference.py), and the
// ellipsoid brings it down.
TEST(PsiCorrection, MeasuredData) {
  if (!have_numpy()) GTEST_SKIP() << "numpy or gemmi is not installed";
  ScratchDir dir;
  copy_me3snh_as_psi_and_data(dir);
  const std::string source = me3snh_source(), tool = psi_real_reference_tool();
  const auto ref = tarvo_test::command_output("/usr/bin/python3 '" + tool + "' '" + source +
                                              "' '6.2620 6.8220 8.6400 67.410 80.920 62.620' 0.71073");
  ASSERT_EQ(ref.status, 0);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(ref.text, match, std::regex("selected ([0-9]+)\nrint ([0-9.]+)")));
  const int selected = std::stoi(match[1]);
  const double rint = std::stod(match[2]);
  // The lamina leaves out grazing beams, so its R(int) before is over fewer
  // members; a plate on (0 0 1) does not suit this crystal, so only the
  // ellipsoid has to improve on it.
  struct Case { const char* model; bool ellipsoid; };
  const Case cases[] = {{"E\n\n", true}, {"L\n0 0 1\n\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    MergeSession m("C\n\n" + (dir / "me3snh").string() + "\n\n\n\n" + c.model + "Y\nP\n\n\n", 100000);
    set_me3snh_crystal(m);
    float tolerance = 0.01f;
    ASSERT_NO_THROW(empir(m.s, tolerance)) << m.out();
    const std::string listing = m.listing();
    ASSERT_TRUE(std::regex_search(listing, match, std::regex(" *([0-9]+) Reflections selected from file")));
    EXPECT_EQ(std::stoi(match[1]), selected);
    const auto before = r_ints(listing, "before"), after = r_ints(listing, "after");
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    if (c.ellipsoid) {
      EXPECT_NEAR(before[0], rint, 0.00006);
      EXPECT_LT(after[0], before[0]);
    }
    EXPECT_EQ(listing.find("nan"), std::string::npos);
    EXPECT_NE(listing.find("  h  k  l  Obs(I)  Corr(I)   h  k  l  Obs(I)  Corr(I)   h  k  l  Obs(I)  Corr(I) \n\n"),
              std::string::npos);
    // Three to a line: 3(3I3, 2F8.0, 2X).
    EXPECT_TRUE(std::regex_search(listing, std::regex("\n(([ 0-9-]{3}){3}[ 0-9]{7}\\.[ 0-9]{7}\\.  ){3}\n")));
    EXPECT_EQ(m.s.laue.dataset_count, 1);
    EXPECT_GT(m.s.symm.reflection_count, 3000);
  }
}

// me3snh with an ellipsoid of mean mu*r 0.5: at I/sigma 10 the fit lowers
// its target but raises R(int); at 20 R(int) falls, yet the fitted form has
// a negative eigenvalue (numpy, on the parameters as listed) and a share of
// the fitted reflections is held at the floor of the transmission. Either
// way the run warns on the console and in the listing and offers Exit, which
// writes nothing; P still processes.
TEST(PsiCorrection, DoubtfulFitOffersExit) {
  if (!have_numpy()) GTEST_SKIP() << "numpy or gemmi is not installed";
  ScratchDir dir;
  copy_me3snh_as_psi_and_data(dir);
  const std::string source = me3snh_source(), tool = psi_real_reference_tool();
  const std::string cell = "'6.2620 6.8220 8.6400 67.410 80.920 62.620' 0.71073";
  struct Case { const char* isig; bool r_int_warning, floor_warning; const char* process; int datasets; };
  const Case cases[] = {
      {"10", true, false, "\n", 0},   // the default: nothing written
      {"20", false, true, "P\n\n\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.isig);
    const auto ref = tarvo_test::command_output("/usr/bin/python3 '" + tool + "' '" + source + "' " + cell + " " +
                                                c.isig);
    ASSERT_EQ(ref.status, 0);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(ref.text, match, std::regex("selected ([0-9]+)\nrint ([0-9.]+)")));
    const int selected = std::stoi(match[1]);
    MergeSession m("C\n\n" + (dir / "me3snh").string() + "\n\n" + c.isig + "\n\nE\n0.5\nN\n" + c.process, 100000);
    set_me3snh_crystal(m);
    float tolerance = 0.01f;
    ASSERT_NO_THROW(empir(m.s, tolerance)) << m.out();
    const std::string out = m.out(), listing = m.listing();
    const auto before = r_ints(listing, "before"), after = r_ints(listing, "after");
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NEAR(before[0], std::stod(match[2]), 0.00006);
    EXPECT_EQ(after[0] >= before[0], c.r_int_warning);
    const std::string r_text = "** Warning: the correction does not lower R(int) **";
    const std::string form_text = "** Warning: the fitted form is not positive definite, not an ellipsoid **";
    const std::string advice = "** Processing these data is not advised; Exit (E) writes nothing **";
    for (const std::string* text : {&out, &listing}) {
      EXPECT_EQ(text->find(r_text) != std::string::npos, c.r_int_warning);
      EXPECT_NE(text->find(form_text), std::string::npos);
      EXPECT_NE(text->find(advice), std::string::npos);
      // "N of M reflections at the lowest transmission": M all the members
      // fitted, N more than one in a hundred of them.
      const std::regex floor_re("Warning: ([0-9]+) of ([0-9]+) reflections at the lowest transmission, 0\\.0001 \\*\\*");
      EXPECT_EQ(std::regex_search(*text, match, floor_re), c.floor_warning) << *text;
      if (c.floor_warning) {
        EXPECT_EQ(std::stoi(match[2]), selected);
        EXPECT_GT(100 * std::stoi(match[1]), selected);
      }
    }
    EXPECT_NE(out.find(" Process data (P), Repeat (R) or Exit (E) [E]: "), std::string::npos);
    EXPECT_EQ(out.find(" Process data (P), Repeat (R) or Exit (E) [P]: "), std::string::npos);
    EXPECT_EQ(m.s.laue.dataset_count, c.datasets);
    EXPECT_EQ(m.s.symm.reflection_count, c.datasets == 0 ? 0 : 3569);
    // The form as listed (three decimals) has a negative eigenvalue.
    std::istringstream fitted(listing.substr(listing.find("Final parameters:") + 18));
    double x[6];
    for (double& v : x) fitted >> v;
    std::ostringstream py;
    py << "/usr/bin/python3 -c 'import numpy as n; x=[" << x[0] << "," << x[1] << "," << x[2] << "," << x[3] << ","
       << x[4] << "," << x[5] << "]; print(min(n.linalg.eigvalsh([[x[0],x[5]/2,x[4]/2],[x[5]/2,x[1],x[3]/2],"
       << "[x[4]/2,x[3]/2,x[2]]])))'";
    const auto eig = tarvo_test::command_output(py.str());
    ASSERT_EQ(eig.status, 0);
    EXPECT_LT(std::stod(eig.text), 0.0) << eig.text;
  }
}

// The count in the floor warning, checked against an independent count:
// me3snh at I/sigma 20 with the ellipsoid (mean mu*r 0.5) holds a share of
// its fitted reflections at the transmission floor. numpy works out the
// ellipsoid transmission of every fitted member from the model's definition
// at the parameters the listing gives (the last cycle, five decimals) and
// counts those at most 1.001 times the floor (tools/psi_real_reference.py);
// the warning must give that count and the number of members, exactly. The
// nearest transmission lies far enough from the criterion that the rounding
// of the listed parameters cannot move a reflection across it.
// F and P of the dataset menu take Enter the other way round at their first
// question: F goes on to its faces, P stops before its wavelength.
TEST(PsiCorrection, EnterAtTheFirstQuestionStopsPButNotF) {
  struct Case {
    const char* what;
    const char* answers;
    bool face;        // F, or else P
    bool goes_on;
    const char* question, *next;
  };
  const Case cases[] = {
      {"F, Enter", "\n", true, true, " Enter Q to abort now if not, <CR> if OK: ", "Crystal face indices"},
      {"F, Q", "Q\n", true, false, " Enter Q to abort now if not, <CR> if OK: ", "Crystal face indices"},
      {"P, Enter", "\n", false, false, " <Enter> to abort now, 'C' to continue: ", "Current wavelength is"},
      {"P, C", "C\n", false, true, " <Enter> to abort now, 'C' to continue: ", "Current wavelength is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MergeSession m(c.answers);
    m.set_cell({10, 10, 10, 90, 90, 90});
    m.add_dataset({{1, 0, 0, 100, 1}});
    float tolerance = 0.01f;
    std::string name = "x";
    // Going on, the next question finds no answer left, which ends the run.
    try {
      if (c.face) {
        gausab(m.s, tolerance, name);
      } else {
        empir(m.s, tolerance);
      }
    } catch (const ProgramEnd&) {
    }
    const std::string out = m.out();
    EXPECT_NE(out.find(c.question), std::string::npos) << out;
    EXPECT_EQ(out.find(c.next) != std::string::npos, c.goes_on) << out;
  }
}

TEST(PsiCorrection, FloorCountIsTheTransmissionsAtTheFloor) {
  if (!have_numpy()) GTEST_SKIP() << "numpy or gemmi is not installed";
  ScratchDir dir;
  copy_me3snh_as_psi_and_data(dir);
  MergeSession m("C\n\n" + (dir / "me3snh").string() + "\n\n20\n\nE\n0.5\nN\n\n", 100000);
  set_me3snh_crystal(m);
  float tolerance = 0.01f;
  ASSERT_NO_THROW(empir(m.s, tolerance)) << m.out();
  const std::string listing = m.listing();

  // The parameters of the last cycle, and those listed as final agree.
  const std::size_t final_at = listing.find("Final parameters:");
  ASSERT_NE(final_at, std::string::npos) << listing;
  const std::string cycles = listing.substr(0, final_at);
  const std::regex cycle_re("\n *[0-9]+ +[0-9]+ +[-0-9.]+((?: +[-0-9.]+){6})\n");
  std::string last;
  for (auto it = std::sregex_iterator(cycles.begin(), cycles.end(), cycle_re); it != std::sregex_iterator(); ++it)
    last = (*it)[1];
  ASSERT_FALSE(last.empty()) << listing;
  std::istringstream last_in(last), final_in(listing.substr(final_at + 18));
  for (int i = 0; i < 6; ++i) {
    double cycle_x, final_x;
    ASSERT_TRUE(last_in >> cycle_x);
    ASSERT_TRUE(final_in >> final_x);
    EXPECT_NEAR(cycle_x, final_x, 0.0005);
  }

  const auto ref = tarvo_test::command_output("/usr/bin/python3 '" + psi_real_reference_tool() + "' '" +
                                              me3snh_source() +
                                              "' '6.2620 6.8220 8.6400 67.410 80.920 62.620' 0.71073 20 1.0 0.01 '" +
                                              last + "'");
  ASSERT_EQ(ref.status, 0) << ref.text;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(ref.text, match,
                                std::regex("members ([0-9]+)\nat_floor ([0-9]+)\nmargin ([0-9.]+)")))
      << ref.text;
  const int members = std::stoi(match[1]), at_floor = std::stoi(match[2]);
  // Five decimals of parameters near 1 to 8 move a transmission by far less
  // than a part in 200.
  EXPECT_GT(std::stod(match[3]), 0.005) << "a transmission lies too near the criterion to count it either way";
  ASSERT_GT(100 * at_floor, members);  // enough to warn

  const std::string warning = "** Warning: " + std::to_string(at_floor) + " of " + std::to_string(members) +
                              " reflections at the lowest transmission, 0.0001 **";
  EXPECT_NE(m.out().find(warning), std::string::npos) << m.out();
  EXPECT_NE(listing.find(warning), std::string::npos) << listing;
}

// The whole program: me3snh read with its cell, P-1 determined, then the
// dataset menu's P with the file stem's .psi and .raw, one pass, and Q.
TEST(PsiCorrection, WholeProgram) {
  ScratchDir dir;
  const std::string source = std::string(TARVO_TEST_DATA) + "/real/me3snh/me3snh.hkl";
  for (const char* name : {"me3snh.hkl", "me3snh.psi", "me3snh.raw"}) dir.copy_in(source, name);
  const std::string answers =
      "6.2620 6.8220 8.6400 67.410 80.920 62.620\nP\n"  // the cell and its lattice
      "S\nS\nA\nP\nA\n"                               // space group: triclinic, P, P-1
      "D\nP\nC\n\n\n\n\n\n"                          // dataset menu P: defaults throughout
      "E\n\nN\nP\n\n\n"                               // ellipsoid, one pass over me3snh.raw
      "E\nQ\n";
  const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir.path(), {"me3snh"}, answers, 60);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");  // nothing from the sanitizers either
  EXPECT_NE(r.out.find("[me3snh.psi]: "), std::string::npos);
  EXPECT_NE(r.out.find(" Reflections selected for refinement of absorption parameters"), std::string::npos);
  EXPECT_NE(r.out.find("    2     3569    me3snh.raw abscor[E]  "), std::string::npos);
  const std::string listing = dir.read("me3snh.tvo");
  EXPECT_NE(listing.find("    3569 Reflections corrected from file me3snh.raw"), std::string::npos) << listing;
  const auto before = r_ints(listing, "before"), after = r_ints(listing, "after");
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_LT(after[0], before[0]);
}

// Over 100,000 usable records: the file is read in bands, and the groups
// with the most equivalents are taken back, whole, fewer than W entries.
TEST(PsiCorrection, LargeFileKeepsGroupsWithMostEquivalents) {
  if (!have_numpy()) GTEST_SKIP() << "numpy or gemmi is not installed";
  ScratchDir data;
  make_fixture(data, "large");
  auto ref = reference(data, "large");
  ASSERT_GT(ref["records"], 100000);
  MergeSession m("C\n\n" + (data / "large").string() + "\n\n\n0.7\nQ\n", 2000000);
  m.set_cell(kFixtureCell);
  m.s.disp.wavelength = 0.71073f;
  float tolerance = 0.01f;
  ASSERT_NO_THROW(empir(m.s, tolerance));
  const std::string out = m.out();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(out, match, std::regex("restricted to those with +([0-9]+) or more equivalents")))
      << out;
  const int m0 = std::stoi(match[1]);
  EXPECT_GE(m0, 9);
  EXPECT_LE(m0, 40);
  const std::string listing = m.listing();
  ASSERT_TRUE(std::regex_search(listing, match, std::regex(" *([0-9]+) Reflections selected from file")));
  const int selected = std::stoi(match[1]);
  EXPECT_LT(selected, 100000);
  EXPECT_GT(selected, 99000);
  EXPECT_EQ(m.s.symm.reflection_count, 0);  // nothing stored
  // Directly: every group kept is whole (sizes from 8 to 30 in the file)
  // and none is smaller than m0.
  CosineLineReader in;
  ASSERT_EQ(in.open((data / "large.psi").string()), CosineLineReader::OpenStatus::kOk);
  PsiSelectionSettings cfg;
  cfg.metric = psi_metric(kFixtureCell, 0.71073f);
  cfg.capacity = 100000;
  cfg.s2_max = static_cast<float>(std::pow(0.71073 / 2 / 0.7, 2));
  PsiWorkList w;
  const PsiSelection sel = select_psi_reflections(crystal_frame(m.s), in, cfg, w);
  ASSERT_EQ(sel.outcome, PsiSelectionOutcome::kSelected);
  EXPECT_FALSE(sel.single_pass);
  EXPECT_EQ(sel.m0, m0);
  EXPECT_EQ(sel.selected, w.size());
  for (std::int32_t p = 0; p < w.size(); ++p) ASSERT_GE(w.group_size[p], m0);
  in.close();
}

// Many equivalents at one sin^2(theta) in a store with little free space:
// the selection still ends, with at most W entries.
TEST(PsiCorrection, SmallWorkListWithOneBandStillEnds) {
  ScratchDir dir;
  std::string text;
  for (int h = 1; h <= 3; ++h)
    for (int j = 0; j < 40; ++j) text += record(h, 0, 0, 1000 + 10 * j, 5, cosines_h00(h, 10, 0.71073, 0.15 * j));
  dir.write("one.psi", text);
  struct Case { int free_space; };
  const Case cases[] = {{1}, {7}, {39}, {50}, {200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free_space);
    MergeSession m("", c.free_space + 5);
    m.set_cell({10, 10, 10, 90, 90, 90});
    m.add_dataset({{1, 1, 1, 10, 1}, {1, 2, 1, 10, 1}, {2, 1, 1, 10, 1}, {2, 2, 1, 10, 1}, {3, 3, 3, 10, 1}});
    CosineLineReader in;
    ASSERT_EQ(in.open((dir / "one.psi").string()), CosineLineReader::OpenStatus::kOk);
    PsiSelectionSettings cfg;
    cfg.metric = psi_metric({10, 10, 10, 90, 90, 90}, 0.71073f);
    cfg.capacity = c.free_space;
    PsiWorkList w;
    const PsiSelection sel = select_psi_reflections(crystal_frame(m.s), in, cfg, w);
    ASSERT_EQ(sel.outcome, PsiSelectionOutcome::kSelected);
    EXPECT_LE(w.size(), c.free_space);
    EXPECT_EQ(m.s.store.H[5], 3);  // the stored reflections are untouched
    EXPECT_EQ(m.s.store.F[5], 10.0f);
    if (c.free_space >= 120) {
      EXPECT_EQ(w.size(), 120);
    }
  }
}

// Record rules of the selection, one file: the listing and console reports
// count what each rule rejects.
TEST(PsiCorrection, SelectionRules) {
  ScratchDir dir;
  const double a = 10, lambda = 0.71073;
  std::string text;
  text += record(0, 0, 0, 500, 5, cosines_h00(1, a, lambda, 0));     // skipped, not counted
  text += record(1, 0, 0, 100, 5, cosines_h00(1, a, lambda, 0.1));   // I = 20 sigma exactly: taken
  text += record(1, 0, 0, 99.9, 5, cosines_h00(1, a, lambda, 0.2)); // below the threshold
  text += record(1, 0, 0, 300, 0, cosines_h00(1, a, lambda, 0.3));      // sigma below 0.01
  text += record(1, 0, 0, 300, 0.01, cosines_h00(1, a, lambda, 0.4));   // sigma 0.01 passes
  text += record(2, 0, 0, 300, 5, cosines_h00(14, a, lambda, 0.5));  // cosines of another reflection: record 5
  text += record(2, 0, 0, 300, 5, cosines_h00(2, a, lambda, 0.6));
  text += record(2, 0, 0, 300, 5, cosines_h00(14, a, lambda, 0.7));  // the same error again: record 7 named
  text += "garbage line\n";                                         // not read, not counted
  text += record(2, 0, 0, 310, 5, cosines_h00(2, a, lambda, 0.9));
  text += record(5, 0, 0, 300, 5, cosines_h00(5, a, lambda, 0.7));   // alone: not in n_sel
  text += record(2, 0, 0, 300, 5, {0, 0, 0, 0, 0, 0});              // no cosines later on: skipped
  dir.write("rules.psi", text);
  MergeSession m("C\n\n" + (dir / "rules").string() + "\n\n\n\nQ\n", 1000);
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.s.disp.wavelength = static_cast<float>(lambda);
  float tolerance = 0.01f;
  ASSERT_NO_THROW(empir(m.s, tolerance));
  const std::string out = m.out(), listing = m.listing();
  EXPECT_NE(out.find("       4 Reflections selected for refinement"), std::string::npos) << out;
  EXPECT_NE(listing.find("     4 Reflections selected from file"), std::string::npos) << listing;
  EXPECT_NE(listing.find("       2 Reflections with bad direction cosines ignored;\n"
                         "worst was number       7 with error in sinsq(theta) ="),
            std::string::npos)
      << listing;
  EXPECT_NE(out.find("      2 Reflections with bad direction cosines ignored;"), std::string::npos);
}

TEST(PsiCorrection, RefusalsAndFailures) {
  ScratchDir dir;
  const double a = 10, lambda = 0.71073;
  dir.write("nocos.psi", record(1, 0, 0, 300, 5, {0, 0, 0, 0, 0, 0}) + record(1, 0, 0, 300, 5, cosines_h00(1, a, lambda, 0)));
  dir.write("weak.psi", record(1, 0, 0, 30, 5, cosines_h00(1, a, lambda, 0)));
  struct Case { const char* name; int datasets; int capacity; std::string answers; const char* expected; };
  const Case cases[] = {
      {"20 datasets", 20, 100, "\n", " ** Too many datasets **"},
      {"no free store", 1, 1, "\n", " ** No free space in the reflection store - delete a dataset first **"},
      {"first without cosines", 1, 100, "C\n\n" + (dir / "nocos").string() + "\n\n\n\n\n",
       " ** Bad format or missing cosines **"},
      {"nothing selected", 1, 100, "C\n\n" + (dir / "weak").string() + "\n\n\n\n\n",
       " ** No reflections for parameter estimation ? **"},
      {"missing file", 1, 100, "C\n\nnosuchfile\n\n", "Cannot open file"},
      {"wavelength asked again", 1, 100, "C\n-1\n0\n\n" + (dir / "weak").string() + "\n\n\n\n\n",
       " ** No reflections for parameter estimation ? **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeSession m(c.answers, c.capacity);
    m.set_cell({10, 10, 10, 90, 90, 90});
    m.s.disp.wavelength = static_cast<float>(lambda);
    m.s.disp.file_stem = (dir / "absent").string();
    for (int d = 0; d < c.datasets; ++d) m.add_dataset({{1, 1, 1, 10, 1}});
    const std::int32_t stored = m.s.symm.reflection_count;
    float tolerance = 0.01f;
    ASSERT_NO_THROW(empir(m.s, tolerance)) << m.out();
    EXPECT_NE(m.out().find(c.expected), std::string::npos) << m.out();
    EXPECT_EQ(m.s.laue.dataset_count, c.datasets);
    EXPECT_EQ(m.s.symm.reflection_count, stored);
    EXPECT_FLOAT_EQ(m.s.disp.wavelength, static_cast<float>(lambda));
  }
}

// A little psi scan of (1 0 0), (2 0 0) and (3 0 0) with a plate's
// transmission, for the dialogue tests that follow.
std::string small_scan() {
  std::string text;
  const double a = 10, lambda = 0.71073;
  for (int h = 1; h <= 3; ++h)
    for (int j = 0; j < 10; ++j) {
      const auto u = cosines_h00(h, a, lambda, 0.6 * j + 0.2);
      const double t = 0.6 + 0.3 * std::fabs(u[4]);
      text += record(h, 0, 0, 1000 * h * t, 2 * h, u);
    }
  return text;
}

// An empty answer to the file question takes the file stem with .psi, and
// without one .raw.
TEST(PsiCorrection, StemTriesPsiThenRaw) {
  struct Case { bool psi; const char* opened; };
  const Case cases[] = {{true, "scan.psi"}, {false, "scan.raw"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opened);
    ScratchDir dir;
    if (c.psi) dir.write("scan.psi", small_scan());
    dir.write("scan.raw", small_scan());
    MergeSession m("C\n\n\n\n\n\nQ\n", 400);
    m.set_cell({10, 10, 10, 90, 90, 90});
    m.s.disp.wavelength = 0.71073f;
    m.s.disp.file_stem = (dir / "scan").string();
    float tolerance = 0.01f;
    ASSERT_NO_THROW(empir(m.s, tolerance)) << m.out();
    EXPECT_NE(m.out().find(" [" + (dir / "scan.psi").string() + "]: "), std::string::npos);
    EXPECT_NE(m.listing().find("    30 Reflections selected from file " + (dir / c.opened).string()),
              std::string::npos);
  }
}

// Nothing to fit: reflections without equivalents, or a plate that leaves
// out every beam of a group. The run says so and asks for the model again;
// I <= 0 never reaches a logarithm even with a threshold of 0.
TEST(PsiCorrection, NoGroupToFit) {
  ScratchDir dir;
  std::string singles;
  for (int h = 1; h <= 4; ++h) singles += record(h, 0, 0, 500, 5, cosines_h00(h, 10, 0.71073, 0.3 * h));
  singles += record(1, 0, 0, 0, 5, cosines_h00(1, 10, 0.71073, 0.1));
  singles += record(1, 0, 0, -50, 5, cosines_h00(1, 10, 0.71073, 0.2));
  dir.write("singles.psi", singles);
  dir.write("scan.psi", small_scan());
  struct Case { const char* file; const char* answers; int suppressed; };
  // (1 0 0) plate: every beam of (1 0 0) is within 3 degrees of the plate;
  // 80 degrees leaves nothing.
  const Case cases[] = {
      {"singles", "0\n\nE\n\nQ\n", -1},
      {"scan", "\n\nL\n1 0 0\n80\nQ\n", 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MergeSession m("C\n\n" + (dir / c.file).string() + "\n\n" + c.answers, 400);
    m.set_cell({10, 10, 10, 90, 90, 90});
    m.s.disp.wavelength = 0.71073f;
    float tolerance = 0.01f;
    ASSERT_NO_THROW(empir(m.s, tolerance)) << m.out();
    const std::string out = m.out();
    EXPECT_NE(out.find(" ** No group of equivalents keeps two reflections - nothing to fit **"), std::string::npos)
        << out;
    EXPECT_EQ(tarvo_test::occurrences(out, " Lamina (L), Ellipsoid (E) or Quit (Q) [E]: "), 2);
    if (c.suppressed >= 0) {
      EXPECT_NE(out.find(std::to_string(c.suppressed) + " data suppressed for this run"), std::string::npos);
    }
    EXPECT_EQ(m.listing().find("Merging R(int)"), std::string::npos);
  }
}

// R after an abandoned pass reports the same R(int) before correction: the
// work list is kept apart from the records a pass writes over the store's
// free space. The default data file is named from the last full stop of the
// file name, not of the folder.
TEST(PsiCorrection, RepeatAfterPassAndDefaultName) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "v1.2");
  dir.write("v1.2/scan.psi", small_scan());
  dir.write("v1.2/scan.raw", small_scan());
  dir.write("partial.raw", small_scan() + record(1, 0, 0, 300, 5, {0, 0, 0, 0, 0, 0}));
  const std::string psi = (dir / "v1.2" / "scan").string();
  MergeSession m("C\n\n" + psi + "\n\n\n\nE\n\nN\nP\n" + (dir / "partial").string() + "\nR\nE\n\nN\nP\n\n\n", 400);
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.s.disp.wavelength = 0.71073f;
  float tolerance = 0.01f;
  ASSERT_NO_THROW(empir(m.s, tolerance)) << m.out();
  const std::string out = m.out(), listing = m.listing();
  const auto before = r_ints(listing, "before");
  ASSERT_EQ(before.size(), 2u) << listing;
  EXPECT_EQ(before[0], before[1]);
  EXPECT_GT(before[0], 0.01);
  EXPECT_NE(out.find(" ** Bad format or missing cosines **"), std::string::npos);
  EXPECT_NE(out.find(" Enter input data filename [" + psi + ".raw]: "), std::string::npos) << out;
  EXPECT_NE(listing.find("Absorption parameters refitted"), std::string::npos);
  EXPECT_EQ(m.s.laue.dataset_count, 1);
  EXPECT_EQ(m.s.symm.reflection_count, 30);
}

// Passes that add nothing: a file that ends at once leaves p3 as it was
// (the CIF items never get 9.0E9); a file without cosines adds no dataset;
// and the lamina indices 0 0 0 are asked again.
TEST(PsiCorrection, PassesThatCorrectNothing) {
  ScratchDir dir;
  dir.write("scan.psi", small_scan());
  dir.write("empty.raw", record(0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}));
  dir.write("nocos.raw", record(1, 0, 0, 300, 5, {0, 0, 0, 0, 0, 0}));
  MergeSession m("C\n\n" + (dir / "scan").string() + "\n\n\n\nL\n0 0 0\n1 0 0\n\nN\nP\n" + (dir / "nocos").string() +
                     "\nP\n" + (dir / "empty").string() + "\n\n",
                 400);
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.s.disp.wavelength = 0.71073f;
  m.s.p3.absorption_type = 1;
  m.s.p3.transmission_min = 0.25f;
  m.s.p3.transmission_max = 0.75f;
  float tolerance = 0.01f;
  ASSERT_NO_THROW(empir(m.s, tolerance)) << m.out();
  const std::string out = m.out(), listing = m.listing();
  EXPECT_EQ(tarvo_test::occurrences(out, "Enter H, K and L for lamina"), 2);
  EXPECT_NE(out.find(" ** Bad format or missing cosines **"), std::string::npos);
  EXPECT_NE(listing.find("       0 Reflections corrected from file"), std::string::npos);
  EXPECT_NE(listing.find("Minimum and maximum transmission =******** 0.00000"), std::string::npos) << listing;
  EXPECT_EQ(m.s.laue.dataset_count, 1);  // the empty one
  EXPECT_EQ(m.s.symm.reflection_count, 0);
  EXPECT_EQ(m.s.p3.absorption_type, 1);
  EXPECT_EQ(m.s.p3.transmission_min, 0.25f);
  EXPECT_EQ(m.s.p3.transmission_max, 0.75f);
}

// The label: the first 40 bytes of the file name, never part of a character
// (an alpha is CE B1), then the model's letter.
TEST(PsiCorrection, DatasetLabelKeepsWholeCharacters) {
  struct Case { std::string name; int params; std::string label; };
  const Case cases[] = {
      {"scan.raw", 6, "scan.raw abscor[E]"},
      {std::string(45, 'n'), 3, std::string(40, 'n') + " abscor[L]"},
      {std::string(39, 'n') + "\xCE\xB1.raw", 6, std::string(39, 'n') + " abscor[E]"},
      {std::string(38, 'n') + "\xCE\xB1.raw", 3, std::string(38, 'n') + "\xCE\xB1 abscor[L]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(psi_dataset_label(c.name, c.params), c.label);
  }
}

// With 100 datasets stored a pass is refused with a message.
TEST(PsiCorrection, PassRefusedAtHundredDatasets) {
  ScratchDir dir;
  dir.write("scan.psi", small_scan());
  dir.write("one.raw", small_scan().substr(0, 81));
  std::string answers = "C\n\n" + (dir / "scan").string() + "\n\n\n\nE\n\nN\nP\n";
  for (int d = 19; d < 100; ++d) answers += (dir / "one").string() + "\nP\n";
  answers += "\nE\n";  // the last P is refused: back to the next-action question
  MergeSession m(answers, 400);
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.s.disp.wavelength = 0.71073f;
  for (int d = 0; d < 19; ++d) m.add_dataset({{1, 1, 1, 10, 1}});
  float tolerance = 0.01f;
  ASSERT_NO_THROW(empir(m.s, tolerance)) << m.out().substr(m.out().size() - 2000);
  EXPECT_EQ(m.s.laue.dataset_count, 100);
  EXPECT_NE(m.out().find(" ** 100 datasets stored - no room for the corrected data **"), std::string::npos);
}

// From the dataset menu: P needs a space group; with one, the correction
// runs, its dataset becomes current and the menu lists it; the tolerance
// typed stays the program's.
TEST(PsiCorrection, FromTheDatasetMenu) {
  ScratchDir dir;
  dir.write("scan.psi", small_scan());
  dir.write("scan.raw", small_scan());
  const std::string psi = (dir / "scan").string();
  MergeSession m("P\nC\n\n" + psi + "\n0.02\n\n\nE\n\nN\nP\n\n\nE\n", 400);
  m.set_cell({10, 10, 10, 90, 90, 90});
  m.set_space_group("P-1");
  m.s.disp.volume_original = m.s.disp.volume_current = 1000;
  m.s.disp.wavelength = 0.71073f;
  m.add_dataset({{1, 1, 1, 10, 1}}, "first.hkl");
  ASSERT_NO_THROW(dataset_menu(m.s)) << m.out();
  EXPECT_EQ(m.s.laue.dataset_count, 2);
  EXPECT_EQ(m.s.laue.dataset_current, 2);
  EXPECT_EQ(m.s.laue.dataset_labels[2].text(), (psi + ".raw").substr(0, 40) + " abscor[E]");
  EXPECT_FLOAT_EQ(m.s.run.cosine_tolerance, 0.02f);
  EXPECT_EQ(m.s.laue.option_letter, 'E');
  MergeSession none("P\nE\n", 400);
  none.set_cell({10, 10, 10, 90, 90, 90});
  none.add_dataset({{1, 1, 1, 10, 1}});
  ASSERT_NO_THROW(dataset_menu(none.s));
  EXPECT_NE(none.out().find("Space-group required for this operation"), std::string::npos);
}

// A largest corrected |I/T| of 25000 is brought down by 0.1; below 9999.99
// nothing is scaled.
TEST(PsiCorrection, PassRescalesLargeIntensities) {
  const auto u = cosines_h00(1, 10, 0.71073, 0.3);
  struct Case { double largest; float scale; };
  const Case cases[] = {{25000, 0.1f}, {9999.98, 1.0f}, {99999.9, 0.01f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.largest);
    MergeSession m("", 100);
    m.set_cell({10, 10, 10, 90, 90, 90});
    CosineLineReader in;
    in.open_text(record(1, 0, 0, c.largest, 50, u) + record(1, 0, 0, 100, 5, u));
    PsiPassSettings cfg;  // all parameters 0: T = 1
    cfg.metric = psi_metric({10, 10, 10, 90, 90, 90}, 0.71073f);
    const PsiPass pass = store_psi_pass(m.s, in, cfg, psi_dataset_label("big.raw", 6));
    EXPECT_EQ(pass.corrected, 2);
    EXPECT_FLOAT_EQ(pass.scale, c.scale);
    EXPECT_NEAR(m.s.store.F[1], c.largest * c.scale, 0.01);
    EXPECT_FLOAT_EQ(m.s.store.S[1], 50 * c.scale);
    EXPECT_EQ(m.s.laue.dataset_labels[1].text(), "big.raw abscor[E]");
    EXPECT_EQ(m.s.p3.absorption_type, 6);
    EXPECT_EQ(m.s.p3.transmission_min, 1.0f);
  }
}

// Garbage in the psi and data files: lines are skipped, nothing crashes.
TEST(PsiCorrection, FuzzedFiles) {
  ScratchDir dir;
  const std::string good = small_scan();
  std::mt19937 rng(24);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::string text = good;
    const int edits = 1 + static_cast<int>(rng() % 40);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0: text[at] = static_cast<char>(rng() % 256); break;
        case 1: text.insert(at, std::string(1 + rng() % 300, static_cast<char>(32 + rng() % 95))); break;
        case 2: text.erase(at, rng() % 100); break;
        default: text.insert(at, "\r\n\t 9999999999E99 -1E38 nan inf\n"); break;
      }
    }
    dir.write("f.psi", text);
    dir.write("f.raw", text);
    MergeSession m("C\n\n" + (dir / "f").string() + "\n\n\n\nE\n\nN\nP\n\n\nQ\n\n", 400);
    m.set_cell({10, 10, 10, 90, 90, 90});
    m.s.disp.wavelength = 0.71073f;
    float tolerance = 0.01f;
    try {
      empir(m.s, tolerance);
    } catch (const ProgramEnd&) {
      // answers ran out on a dialogue the damaged file led elsewhere
    }
    for (std::int32_t i = 1; i <= m.s.symm.reflection_count; ++i) {
      ASSERT_TRUE(std::isfinite(m.s.store.F[i]));
      ASSERT_LT(std::fabs(m.s.store.F[i]), 9999.995f);
    }
  }
}

}  // namespace
