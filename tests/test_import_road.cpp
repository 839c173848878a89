// The import and the start-up questions run inside the test: what they leave
// in the shared records and the store, on the start-up road and on the road
// of a later file.
#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "core/dataset_store.hpp"
#include "dialogue_harness.hpp"
#include "driver/road.hpp"

namespace tarvo {
namespace {

// A session that imports `name` from a scratch folder as a command-line name
// would be read (HKLF 4, no file-type menu).
struct Importer {
  tarvo_test::ScratchDir dir;
  ScriptedConsole console;
  Session s{console};
  // The capacity is the number of records the store can hold; the default 1000 leaves room for
  // every test file, while a capacity of 2 is used below to make three records overflow it.
  explicit Importer(std::int32_t capacity = 1000) { s.store.allocate(capacity); }
  void file(const std::string& name, const std::string& text) { dir.write(name, text); }
  ImportEnd import(const std::string& stem) {
    // The stem is the full scratch path without an extension; the extension is added by the
    // import, so the label checked at 373 ends in ".hkl" and a lone "a.raw" is still found.
    s.disp.file_stem = (dir / stem).string();
    s.cont.data_file_type = "hkl";
    s.laue.data_type_code = '4';
    return import_reflections(s);
  }
  std::string out() const { return console.output(); }
};

TEST(ImportRoad, FirstReadSetsTheAbsenceTolerances) {
  struct Case {
    const char* records;
    float mean, gap, isig_max;
  };
  // [G] = max(1, min(5, 0.2 g)) and [A] = 0.5 [G] + 1.5.
  const Case cases[] = {
      {"   1   0   0 1200.00  100.00\n   2   0   0 2400.00  200.00\n", 12.0f, 2.4f, 2.7f},
      {"   1   0   0 1500.00  500.00\n", 3.0f, 1.0f, 2.0f},
      {"   1   0   0 1500.00    1.00\n", 1500.0f, 5.0f, 4.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    Importer x;
    x.file("a.hkl", c.records);
    EXPECT_EQ(x.import("a"), ImportEnd::kRead);
    // Traced from the table: case one has I/sigma 12 and 12, mean 12, [G] = 0.2 x 12 = 2.4, [A] =
    // 2.7; case two has mean 3, 0.6 raised to 1, [A] = 2.0; case three has mean 1500, 300 capped
    // at 5, [A] = 4.0. An Imax of 1200 to 2400 needs no scale factor, so these means are those of
    // the written numbers.
    EXPECT_FLOAT_EQ(x.s.laue.absence_isig_gap_min, c.gap);
    EXPECT_FLOAT_EQ(x.s.laue.absence_isig_max, c.isig_max);
    EXPECT_EQ(x.s.run.import_count, 1);
  }
}

TEST(ImportRoad, RecordsBecomeDatasetOne) {
  Importer x;
  // "1234" has no point and so reads as 12.34; the trailing "  17" is a batch column and is not
  // read; the "0 0 0" line ends the data and is not stored.
  x.file("a.hkl", "   1   2   3    1234    10.5  17\n  -4   5  -6 2000.00   20.00\n   0   0   0\n");
  EXPECT_EQ(x.import("a"), ImportEnd::kRead);
  const Store& st = x.s.store;
  EXPECT_EQ(x.s.symm.reflection_count, 2);
  EXPECT_EQ(x.s.laue.dataset_count, 1);
  EXPECT_EQ(x.s.laue.dataset_current, 1);
  // The label is the stem (up to 45 characters) with the extension.
  ASSERT_LT((x.dir / "a").string().size(), 45u);
  EXPECT_EQ(x.s.laue.dataset_labels[1].str(), (x.dir / "a").string() + ".hkl");
  // NDS holds the dataset number of each record, here 1 for both.
  EXPECT_EQ((std::array{st.H[1], st.K[1], st.L[1], st.NDS[1]}), (std::array{1, 2, 3, 1}));
  EXPECT_EQ((std::array{st.H[2], st.K[2], st.L[2], st.NDS[2]}), (std::array{-4, 5, -6, 1}));
  EXPECT_FLOAT_EQ(st.F[1], 12.34f);
  EXPECT_FLOAT_EQ(st.S[1], 10.5f);
  // Two records, since the terminator is not counted.
  EXPECT_EQ(x.s.run.import_records, 2);
  // The listing line waits for the lattice type.
  EXPECT_NE(x.s.run.import_listing.find("       2 Reflections read from file "), std::string::npos);
}

TEST(ImportRoad, RawFallbackHoldsIntensitiesEvenAfterTypeThree) {
  Importer x;
  x.s.run.ask_file_type = true;
  // "3" at the file-type menu asks for amplitudes, but the raw fallback resets the type code to
  // '4', as checked at 391.
  x.console.add_answers("3\n");
  // Only a.raw exists: it is read as HKLF 4, so 12.00 stays an intensity
  // (scaled by 100 into 1200) instead of becoming 144.
  x.file("a.raw", "   1   0   0   12.00    0.50\n");
  EXPECT_EQ(x.import("a"), ImportEnd::kRead);
  EXPECT_EQ(x.s.laue.data_type_code, '4');
  EXPECT_FLOAT_EQ(x.s.store.F[1], 1200.0f);
  // Imax 12 needs a factor of 100 to pass 999 (120 with a factor of 10 does not), so sigma 0.5
  // becomes 50.
  EXPECT_FLOAT_EQ(x.s.store.S[1], 50.0f);
}

TEST(ImportRoad, FirstDatasetThatDoesNotFitEndsTheRun) {
  // Room for two records while the file holds three; on the start-up road this throws ProgramEnd
  // instead of returning.
  Importer x(2);
  x.file("a.hkl", "   1   0   0 2000.00   20.00\n   2   0   0 2000.00   20.00\n   3   0   0 2000.00   20.00\n");
  EXPECT_THROW(x.import("a"), ProgramEnd);
  EXPECT_NE(x.out().find("Rerun tarvo with -Ln"), std::string::npos);
}

// A later import: one dataset is stored already, the file name was typed.
struct LaterImporter : Importer {
  explicit LaterImporter(std::int32_t capacity = 1000) : Importer(capacity) {
    // Dataset 1 holds the single record (9, 9, 9), so the new records start at store index 2.
    DatasetAppender first(s);
    first.add(9, 9, 9, 100.0f, 1.0f);
    first.commit("first.hkl");
    // Together with main_menu_reached these flags select the later-file road; ask_file_type brings
    // up the menu, which is why every answer script below begins with "4" or "E".
    s.run.import_count = 1;
    s.run.main_menu_reached = true;
    s.run.ask_file_type = true;
    s.sabs.index_matrix = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    // The listing is opened in the scratch folder so that listing() can read run.tvo back.
    s.listing.open((dir / "run.tvo").string());
  }
  std::string listing() {
    // The listing is closed before run.tvo is read, so listing() belongs at the end of a test.
    s.listing.close();
    return dir.read("run.tvo");
  }
};

TEST(ImportRoad, LaterFileIsReindexedAndListed) {
  LaterImporter x;
  x.file("b.hkl", "   1   2   3 2000.00   20.00\n   0   0   1 1000.00   10.00\n");
  x.s.sabs.index_matrix = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
  // The file-type menu (4), then Enter twice: the lattice class is not known.
  x.console.add_answers("4\n\n\n");
  // Both new records have I/sigma 100; had the first-read rule applied, [G] would be 5 and
  // absence_isig_max 4.0, not 2.5.
  EXPECT_EQ(x.import("b"), ImportEnd::kDatasetMenu);
  const Store& st = x.s.store;
  EXPECT_EQ(x.s.symm.reflection_count, 3);
  EXPECT_EQ(x.s.laue.dataset_count, 2);
  EXPECT_EQ(x.s.laue.dataset_current, 2);
  EXPECT_EQ((std::array{st.H[1], st.K[1], st.L[1]}), (std::array{9, 9, 9}));  // the old dataset is untouched
  // (1, 2, 3) under rows (0 1 0), (1 0 0), (0 0 -1) gives h' = 2, k' = 1, l' = -3; likewise (0, 0,
  // 1) gives (0, 0, -1).
  EXPECT_EQ((std::array{st.H[2], st.K[2], st.L[2]}), (std::array{2, 1, -3}));
  EXPECT_EQ((std::array{st.H[3], st.K[3], st.L[3]}), (std::array{0, 0, -1}));
  // A later read leaves the tolerances alone.
  EXPECT_FLOAT_EQ(x.s.laue.absence_isig_max, 2.5f);
  const std::string tvo = x.listing();
  // The expected text is the read line with its mean, the matrix row by row with five decimals,
  // and a rule of 79 dashes that closes the block.
  const std::string expected = std::string("       2 Reflections read from file ") + (x.dir / "b.hkl").string() +
                               "; mean (I/sigma) =  100.00\n\n Indices reorientated using matrix:\n\n"
                               "   0.00000   1.00000   0.00000\n   1.00000   0.00000   0.00000\n"
                               "   0.00000   0.00000  -1.00000\n" +
                               std::string(79, '-') + "\n\n";
  EXPECT_EQ(tvo, expected);
}

TEST(ImportRoad, LaterFileWithIdentityMatrix) {
  LaterImporter x;
  x.file("b.hkl", "   1   2   3 2000.00   20.00\n");
  // With the lattice class known, one Enter fewer is asked for than at 426.
  x.s.laue.lattice_class = kMP;  // known: only one Enter
  x.console.add_answers("4\n\n");
  EXPECT_EQ(x.import("b"), ImportEnd::kDatasetMenu);
  EXPECT_EQ((std::array{x.s.store.H[2], x.s.store.K[2], x.s.store.L[2]}), (std::array{1, 2, 3}));
  const std::string tvo = x.listing();
  // The identity matrix writes no reorientation block, yet the closing dashes are still written.
  EXPECT_EQ(tvo.find("reorientated"), std::string::npos);
  EXPECT_NE(tvo.find(std::string(79, '-')), std::string::npos);
}

TEST(ImportRoad, LaterFileRefusals) {
  {
    SCOPED_TRACE("E at the file-type menu");
    LaterImporter x;
    x.file("b.hkl", "   1   2   3 2000.00   20.00\n");
    x.console.add_answers("E\n");
    // "E" returns to the main menu before anything is read or stored.
    EXPECT_EQ(x.import("b"), ImportEnd::kMainMenu);
    EXPECT_EQ(x.s.laue.dataset_count, 1);
  }
  {
    SCOPED_TRACE("store full: the new dataset is dropped");
    LaterImporter x(2);
    // One stored record plus two new ones need three places in a store of two.
    x.file("b.hkl", "   1   2   3 2000.00   20.00\n   1   2   4 2000.00   20.00\n");
    x.console.add_answers("4\n\n");
    EXPECT_EQ(x.import("b"), ImportEnd::kDatasetMenu);
    EXPECT_NE(x.out().find("Delete or merge stored"), std::string::npos);
    EXPECT_EQ(x.s.laue.dataset_count, 1);
    EXPECT_EQ(x.s.laue.dataset_current, 1);
    EXPECT_EQ(x.s.symm.reflection_count, 1);
    // The refused file leaves the import count unchanged.
    EXPECT_EQ(x.s.run.import_count, 1);
  }
  {
    SCOPED_TRACE("store full for dataset 1 after a start without data: the run ends");
    Importer x(2);
    x.file("b.hkl", "   1   2   3 2000.00   20.00\n   1   2   4 2000.00   20.00\n   1   2   5 2000.00   20.00\n");
    // The later-road flags without a stored dataset: the new records would form dataset 1, and
    // when they do not fit the run ends, as it does at start-up.
    x.s.run.import_count = 1;
    x.s.run.main_menu_reached = true;
    x.s.run.ask_file_type = true;
    x.console.add_answers("4\n");
    EXPECT_THROW(x.import("b"), ProgramEnd);
    EXPECT_NE(x.out().find("Rerun tarvo with -Ln"), std::string::npos);
  }
  {
    SCOPED_TRACE("100 datasets stored");
    LaterImporter x;
    x.file("b.hkl", "   1   2   3 2000.00   20.00\n");
    // Empty datasets are committed until the count reaches kMaxDatasets, and the import is then
    // refused before any record is read.
    for (int d = 2; d <= kMaxDatasets; ++d) {
      DatasetAppender more(x.s);
      more.commit("more");
    }
    x.console.add_answers("4\n");
    EXPECT_EQ(x.import("b"), ImportEnd::kDatasetMenu);
    EXPECT_NE(x.out().find("More than 99 datasets stored - delete one first"), std::string::npos);
    EXPECT_EQ(x.s.laue.dataset_count, kMaxDatasets);
  }
  {
    // Refused, no empty dataset counted; the name is asked again, and no
    // name leads back to the menu.
    SCOPED_TRACE("a file without records");
    LaterImporter x;
    // A lone blank line is an end record, so the file yields no records; the second Enter answers
    // the repeated filename prompt with no name.
    x.file("b.hkl", "\n");
    x.console.add_answers("4\n\n");
    EXPECT_EQ(x.import("b"), ImportEnd::kDatasetMenu);
    EXPECT_NE(x.out().find(" ** No reflections read: the file holds no records **"), std::string::npos);
    EXPECT_NE(x.out().find(" Filename ("), std::string::npos);
    EXPECT_EQ(x.s.laue.dataset_count, 1);
    EXPECT_EQ(x.s.symm.reflection_count, 1);
  }
}

// The cell prompt road in front-end mode, answers given in order.
struct Questions {
  ScriptedConsole console;
  Session s{console};
  explicit Questions(const std::string& answers) : console(answers) {
    s.store.allocate(10);
    // A front-end mode of 1 brings in the crystal-data questions that console mode (test at 572)
    // leaves out.
    s.gui.frontend_mode = 1;
  }
  int count(const std::string& text) const { return tarvo_test::occurrences(console.output(), text); }
};

TEST(StartupQuestions, CrystalDataInFrontEndMode) {
  Questions q(
      "10 10 10 90 90 90\n"
      "6 0.01 0.01 0.1 0.1 0.1\n"          // more than half of a: asked again
      "0.01 0.02 0.03 0.1 0.2 0.3\n"
      "xx\n0\n1.2\n"                       // not a known anode: the wavelength, 0 refused
      "maybe\ny\n"
      "-300\n25\nblock\npale red\n100\n0.1\n0.2\n0.3\n"
      "P\n");
  // Each refused answer shows its prompt again, which is what the counts of 2 check: esd 6 is more
  // than half of a = 10, wavelength 0, "maybe", temperature -300 and size 100.
  startup_cell_and_lattice(q.s);
  EXPECT_EQ(q.s.laue.cell_original, (Cell{10, 10, 10, 90, 90, 90}));
  EXPECT_EQ(q.s.laue.cell_transform, kIdentity3);
  // Right angles make the volume 10 x 10 x 10 = 1000.
  EXPECT_FLOAT_EQ(q.s.disp.volume_original, 1000.0f);
  EXPECT_EQ(q.s.disp.cell_esd, (Cell{0.01f, 0.02f, 0.03f, 0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(q.count(" Cell esds"), 2);
  // An unknown anode name is kept with only its first letter capitalised, and the wavelength is
  // then asked for.
  EXPECT_EQ(q.s.disp.radiation.str(), "Xx");
  EXPECT_FLOAT_EQ(q.s.disp.wavelength, 1.2f);
  EXPECT_EQ(q.count(" Wavelength: "), 2);
  EXPECT_EQ(q.s.laue.chiral_flag, 'Y');
  EXPECT_EQ(q.count(" Chiral flag (Y or N): "), 2);
  EXPECT_EQ(q.s.p3.temperature.str(), "25");
  EXPECT_EQ(q.s.p3.crystal_description.str(), "block");
  EXPECT_EQ(q.s.p3.crystal_colour.str(), "pale red");
  EXPECT_EQ(q.s.p3.crystal_size_min.str(), "0.1");
  EXPECT_EQ(q.s.p3.crystal_size_mid.str(), "0.2");
  EXPECT_EQ(q.s.p3.crystal_size_max.str(), "0.3");
  EXPECT_EQ(q.count(" Minimum crystal dimension (mm): "), 2);
  EXPECT_EQ(q.s.laue.lattice_original, 'P');
  EXPECT_EQ(q.s.laue.lattice_current, 'P');
  EXPECT_EQ(q.s.laue.lattice_class, kLatticeUnknown);
}

TEST(StartupQuestions, EmptyChiralFlagEndsTheQuestions) {
  Questions q("10 10 10 90 90 90\n0 0 0 0 0 0\nCu\n\nR\n");
  q.s.spag.space_group_entry = 12;
  startup_cell_and_lattice(q.s);
  // A known anode sets the wavelength without asking for it.
  EXPECT_FLOAT_EQ(q.s.disp.wavelength, 1.54178f);
  EXPECT_EQ(q.s.laue.chiral_flag, 'N');
  EXPECT_EQ(q.count("Temperature"), 0);
  EXPECT_EQ(q.s.laue.lattice_original, 'R');
  EXPECT_EQ(q.s.spag.space_group_entry, 0);  // the question clears the space group
}

TEST(StartupQuestions, ConsoleModeAsksNoCrystalData) {
  // The lattice letter is accepted in lower case and stored as 'C'.
  Questions q("10 10 10 90 90 90\nc\n");
  q.s.gui.frontend_mode = 0;
  startup_cell_and_lattice(q.s);
  EXPECT_EQ(q.count("esds"), 0);
  EXPECT_EQ(q.count("Chiral"), 0);
  EXPECT_EQ(q.s.laue.lattice_original, 'C');
}

TEST(StartupQuestions, LatticeResetAsksAgainFromTheEsds) {
  // The cell is preset, so the questions start at the esds; temperature -5 is accepted where -300
  // was asked again at 538.
  Questions q("0.1 0.1 0.1 0 0 0\nMo\nn\n-5\n?\n?\n?\n0\n0\n0\nI\n");
  q.s.laue.cell_original = {10, 10, 10, 90, 90, 90};
  crystal_data_and_lattice_questions(q.s);
  EXPECT_FLOAT_EQ(q.s.disp.cell_esd[0], 0.1f);
  EXPECT_EQ(q.s.laue.chiral_flag, 'N');
  EXPECT_EQ(q.s.p3.temperature.str(), "-5");
  EXPECT_EQ(q.s.laue.lattice_original, 'I');
}

}  // namespace
}  // namespace tarvo
