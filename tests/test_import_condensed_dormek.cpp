// Condensed data and DORMEK/RALIST lists through the import: the file-type
// menu, the settings a DORMEK list brings, the .mu fallback, the checksum
// message, and the two ends of condensed data that are not a dataset (the
// run ends, or the counts stay and the menu is shown again).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/dataset_store.hpp"
#include "dialogue_harness.hpp"
#include "driver/road.hpp"
#include "driver/startup.hpp"

namespace tarvo {
namespace {

// The worked example of the format: from P = 20304 the items 1250 and 5010
// give h 5, k 3, l 2 with F = 100^2 = 10000 and S = 200 sqrt(20) = 894.43;
// checksum 1250 + 5010 + 0 = 6260.
const char* const kCondensed = "HKLF -1 1 1 0 0 0 1 0 0 0 1 1 20304\n12505010   06260\n";
// The same with a checksum that does not match.
const char* const kBadCondensed = "HKLF -1 1 1 0 0 0 1 0 0 0 1 1 20304\n12505010   06261\n";

// A DORMEK line: h k l 1 -2 3, value 12.00 (0.50) and mate 40.00 (1.00),
// flag 0 (both stored).
const char* const kDormekLine =
    "   1  -2   3                          " "   12.00" " " "    0.50" " " "   40.00" " " "    1.00" " " " 0\n";

// An import inside the test, of a name as typed at the file-name prompt.
struct Import {
  tarvo_test::ScratchDir dir;
  ScriptedConsole console;
  Session s{console};

  Import() {
    s.store.allocate(1000);
    s.run.ask_file_type = true;
  }
  // A run that has a dataset of one record and has reached the main menu.
  void later() {
    DatasetAppender first(s);
    first.add(9, 9, 9, 1000.0f, 10.0f);
    first.commit("first.hkl");
    s.run.import_count = 1;
    s.run.main_menu_reached = true;
    s.laue.lattice_class = kMP;
    s.sabs.index_matrix = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    s.listing.open((dir / "run.tvo").string());
  }
  ImportEnd import(const std::string& name, const std::string& answers) {
    console.add_answers(answers);
    s.disp.file_stem = (dir / name).string();
    if (!parse_file_name(s)) ADD_FAILURE() << "no name";
    return import_reflections(s);
  }
  std::string out() const { return tarvo_test::visible(console.output()); }
  int count(const std::string& text) const { return tarvo_test::occurrences(out(), text); }
  std::string label(int d) const { return std::string(s.laue.dataset_labels[d].text()); }
};

TEST(ImportCondensed, ReadThroughTheMenu) {
  Import x;
  x.dir.write("c.hkl", kCondensed);
  EXPECT_EQ(x.import("c", "C\n"), ImportEnd::kRead);
  EXPECT_NE(x.out().find(" Checksum O.K."), std::string::npos);
  // F = 10000 is scaled by 0.1; I/sigma = 10000 / 894.43 = 11.18.
  EXPECT_NE(x.out().find(" ** Data multiplied by   0.1000"), std::string::npos);
  EXPECT_NE(x.out().find("       1 reflections read from file " + (x.dir / "c.hkl").string() +
                         "\r\n   Mean (I/sigma) =   11.18"),
            std::string::npos);
  const Store& st = x.s.store;
  EXPECT_EQ((std::array{st.H[1], st.K[1], st.L[1]}), (std::array{5, 3, 2}));
  EXPECT_FLOAT_EQ(st.F[1], 1000.0f);
  EXPECT_EQ(x.s.laue.data_type_code, 'C');
}

TEST(ImportCondensed, LaterFilesTakeTheExtensionHkl) {
  // A name with another extension read as condensed data: once the lattice
  // type is chosen, files written later are named .hkl.
  Import x;
  x.dir.write("c.sca", kCondensed);
  x.dir.write("c.zwp", "CELL 10 10 10 90 90 90\n");
  EXPECT_EQ(x.import("c.sca", "C\n"), ImportEnd::kRead);
  EXPECT_EQ(x.label(1), (x.dir / "c.sca").string());
  EXPECT_EQ(x.s.cont.data_file_type, "sca");
  x.console.add_answers("P\n");  // the lattice type
  startup_cell_and_lattice(x.s);
  EXPECT_EQ(x.s.laue.lattice_original, 'P');
  EXPECT_EQ(x.s.cont.data_file_type, "hkl");
}

TEST(ImportCondensed, BadDataLeaveTheCountsAndShowTheMenuAgain) {
  // Twice bad condensed data, then E: the dataset of the run is all there is.
  Import x;
  x.later();
  x.dir.write("c.hkl", kBadCondensed);
  EXPECT_EQ(x.import("c", "C\nC\nE\n"), ImportEnd::kMainMenu);
  EXPECT_EQ(x.count(" ** Bad condensed data **"), 2);
  EXPECT_EQ(x.count(" [E] EXIT to main menu"), 3);
  // The menu offers again the type of the name, not C.
  EXPECT_EQ(x.count(" Select option [4]: "), 3);
  EXPECT_EQ(x.s.laue.dataset_count, 1);
  EXPECT_EQ(x.s.symm.reflection_count, 1);
  EXPECT_EQ(x.s.store.H[1], 9);

  // The screen is cleared before the menu (seen in console mode: front-end
  // mode writes NULs for the escapes).
  Import console;
  console.dir.write("c.hkl", kBadCondensed);
  console.s.gui.frontend_mode = 0;
  EXPECT_EQ(console.import("c", "C\nE\n"), ImportEnd::kNoData);
  EXPECT_EQ(console.count("\x1b[2J"), 1);
  EXPECT_EQ(console.s.laue.dataset_count, 0);
}

TEST(ImportCondensed, NotCondensedEndsTheRunOnEitherRoad) {
  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "later file" : "start-up");
    for (const char* text : {"TITL x\nHKLF -1\n", ""}) {
      Import x;
      if (later) x.later();
      x.dir.write("c.hkl", text);
      EXPECT_THROW(x.import("c", "C\n"), ProgramEnd);
      EXPECT_NE(x.out().find(" ** Impossible **"), std::string::npos);
      EXPECT_EQ(x.s.laue.dataset_count, later ? 1 : 0);
    }
  }
}

TEST(ImportCondensed, WholeProgram) {
  struct Case {
    const char* text;
    const char* answers;
    std::vector<const char*> shown;
    const char* absent;
  };
  // Answers: the name, C, then (when read) the chiral flag, P and Q; the
  // cell comes from c.zwp.
  const Case cases[] = {
      {kCondensed, "c\nC\n\nP\nQ\n", {" Checksum O.K.\r\n", "       1 reflections read from file c.hkl"}, "Impossible"},
      {"TITL x\n", "c\nC\n", {" ** Impossible **"}, "Chiral flag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown[0]);
    tarvo_test::ScratchDir dir;
    dir.write("c.hkl", c.text);
    dir.write("c.zwp", "CELL 10 10 10 90 90 90\n");
    const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir.path(), {"-t"}, c.answers, 120);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    const std::string out = tarvo_test::visible(r.out);
    for (const char* text : c.shown) EXPECT_NE(out.find(text), std::string::npos) << text;
    EXPECT_EQ(out.find(c.absent), std::string::npos);
    EXPECT_TRUE(dir.exists("c.tvo"));
  }
}

TEST(ImportDormek, MenuSettingsAndTheMuFallback) {
  struct Case {
    const char* file;    // the file in the folder
    const char* name;    // the name typed
    const char* answer;  // at the file-type menu
    const char* label;
    float f1, s1;        // the first record after the read
  };
  // N: intensities 12 (0.5) and 40 (1); Imax 40, so the data are multiplied
  // by 100.
  // M: F 12 (0.5) and 40 (1) become 144 (12) and 1600 (80); Imax 1600.
  const Case cases[] = {
      {"d.mui", "d", "N", "d.mui", 1200.0f, 50.0f},
      {"d.mu", "d", "N", "d.mu", 1200.0f, 50.0f},
      {"d.mu", "d.hkl", "M", "d.mu", 144.0f, 12.0f},
      {"d.muf", "d.muf", "M", "d.muf", 144.0f, 12.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " " << c.name << " " << c.answer);
    Import x;
    x.dir.write(c.file, kDormekLine);
    EXPECT_EQ(x.import(c.name, std::string(c.answer) + "\n"), ImportEnd::kRead);
    EXPECT_EQ(x.label(1), (x.dir / c.label).string());
    EXPECT_EQ(x.s.symm.reflection_count, 2);
    const Store& st = x.s.store;
    EXPECT_EQ((std::array{st.H[2], st.K[2], st.L[2]}), (std::array{-1, 2, -3}));
    EXPECT_FLOAT_EQ(st.F[1], c.f1);
    EXPECT_FLOAT_EQ(st.S[1], c.s1);
    EXPECT_EQ(x.s.disp.radiation, "Cu");
    EXPECT_EQ(x.s.laue.circle_resolutions, (std::array{2.5f, 4.0f}));
  }

  // A name that gives the type, taken from the command line, skips the menu
  // and with it the settings.
  Import direct;
  direct.s.run.ask_file_type = false;
  direct.dir.write("d.mui", kDormekLine);
  EXPECT_EQ(direct.import("d.mui", ""), ImportEnd::kRead);
  EXPECT_EQ(direct.s.laue.data_type_code, 'N');
  EXPECT_EQ(direct.s.symm.reflection_count, 2);
  EXPECT_EQ(direct.s.disp.radiation, "Mo");
  EXPECT_EQ(direct.s.laue.circle_resolutions, (std::array{1.0f, 1.5f}));
}

// A DORMEK list with a line of the indices 0 0 0 among its reflections,
// stronger than any of them, read and exported as HKLF 4 by the program: the
// two records of that line are passed over and counted, they set neither the
// scale of the import (9999.00 is the largest: no factor) nor that of the
// export (9999 / 9999), and the file written holds the five reflections as
// the list gives them, then its end record, and reads back whole.
TEST(ImportDormek, ZeroIndicesAreCountedAndNeverWritten) {
  auto line = [](const char* hkl, const char* values, int flag) {
    return std::string(hkl) + std::string(26, ' ') + values + "  " + std::to_string(flag) + "\n";
  };
  tarvo_test::ScratchDir dir;
  dir.write("d.mui", line("   1   2   3", " 9999.00    10.00  5000.00     8.00", 0) +
                         line("   0   0   0", "99990.00     1.00 99990.00     1.00", 0) +
                         line("   2   1   1", " 1234.50     3.50  1000.00     4.00", 0) +
                         line("   1   1   4", "  250.25     2.00     1.00     1.00", 9));
  dir.write("d.zwp", "CELL 10 11 12 90 90 90\n");
  // The chiral flag, lattice P, then W 4 of the dataset menu to out.hkl
  // without flags.
  const tarvo_test::RunResult r =
      tarvo_test::run_tarvo(dir.path(), {"-t", "d.mui"}, "\nP\nD\nW\n4\nout\n0\n\nE\nQ\n", 120);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  const std::string out = tarvo_test::visible(r.out);
  EXPECT_NE(out.find("       5 reflections read from file d.mui"), std::string::npos) << out;
  EXPECT_NE(out.find("       2 other reflections ignored because their indices are 0 0 0"), std::string::npos);
  EXPECT_EQ(out.find("Data multiplied by"), std::string::npos);
  EXPECT_NE(out.find("       5  Reflections written to file"), std::string::npos);

  std::vector<std::string> written;
  std::istringstream in(dir.read("out.hkl"));
  for (std::string l; std::getline(in, l);) written.push_back(l);
  ASSERT_EQ(written.size(), 6u);
  EXPECT_EQ(written.back(), "   0   0   0    0.00    0.00   0");
  written.pop_back();
  std::sort(written.begin(), written.end());
  const std::vector<std::string> expected = {
      "   1   1   4  250.25    2.00", "   1   2   3 9999.00   10.00", "   2   1   1 1234.50    3.50",
      "  -1  -2  -3 5000.00    8.00", "  -2  -1  -1 1000.00    4.00",
  };
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace tarvo
