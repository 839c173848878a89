// CIF reflection files through the import: the obs and calc datasets of a
// loop with both intensities, what the import treats of them, the XD flag
// report, and the files it refuses, on the start-up road and on the road of
// a later file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "console/console.hpp"
#include "core/dataset_store.hpp"
#include "dialogue_harness.hpp"
#include "driver/road.hpp"

namespace tarvo {
namespace {

const char* const kCell =
    "_cell_length_a 10.0\n_cell_length_b 11.0\n_cell_length_c 12.0\n"
    "_cell_angle_alpha 90\n_cell_angle_beta 100.0(1)\n_cell_angle_gamma 90\n";

// h k l, Fc^2, Fo^2, sigma, a status letter. The largest Fc^2 is 20000, so
// the calc dataset is scaled by 0.1; the obs records keep their values.
const std::string kFcf = std::string("data_abc\n") + kCell +
                         "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_calc\n"
                         "_refln_F_squared_meas\n_refln_F_squared_sigma\n_refln_observed_status\n"
                         "1 2 3 20000.0 19000.0 100.0 o\n"
                         "0 0 4 5000.0 5100.0 50.0 o\n";

struct Importer {
  tarvo_test::ScratchDir dir;
  ScriptedConsole console;
  Session s{console};
  explicit Importer(std::int32_t capacity = 1000) { s.store.allocate(capacity); }
  ImportEnd import(const std::string& name, const std::string& text, char type) {
    dir.write(name, text);
    s.disp.file_stem = (dir / name.substr(0, name.find('.'))).string();
    s.cont.data_file_type = name.substr(name.find('.') + 1);
    s.laue.data_type_code = type;
    return import_reflections(s);
  }
  std::string out() const { return console.output(); }
  std::string label(int d) const { return s.laue.dataset_labels[d].str(); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

// One dataset stored and the main menu reached: the road of the dataset
// menu's R, which asks the file type and reindexes.
struct LaterImporter : Importer {
  explicit LaterImporter(std::int32_t capacity = 1000) : Importer(capacity) {
    DatasetAppender first(s);
    first.add(9, 9, 9, 100.0f, 1.0f);
    first.commit("first.hkl");
    s.run.import_count = 1;
    s.run.main_menu_reached = true;
    s.run.ask_file_type = true;
    s.laue.lattice_class = kMP;  // one Enter after the read
    s.sabs.index_matrix = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    s.listing.open((dir / "run.tvo").string());
  }
};

TEST(CifImport, ObservedAndCalculatedDatasets) {
  Importer x;
  x.console.add_answers("\n");  // Process dataset abc [Y]
  EXPECT_EQ(x.import("a.fcf", kFcf, 'F'), ImportEnd::kRead);
  EXPECT_EQ(x.s.laue.dataset_count, 2);
  EXPECT_EQ(x.s.laue.dataset_current, 2);
  EXPECT_EQ(x.label(1), x.path("a.fcf") + " obs");
  EXPECT_EQ(x.label(2), x.path("a.fcf") + " calc");
  const Store& st = x.s.store;
  ASSERT_EQ(x.s.symm.reflection_count, 4);
  // obs: as read.
  EXPECT_EQ((std::array{st.H[1], st.K[1], st.L[1], st.NDS[1]}), (std::array{1, 2, 3, 1}));
  EXPECT_FLOAT_EQ(st.F[1], 19000.0f);
  EXPECT_FLOAT_EQ(st.S[1], 100.0f);
  EXPECT_FLOAT_EQ(st.F[2], 5100.0f);
  // calc: the same reflections with Fc^2, scaled by 0.1.
  EXPECT_EQ((std::array{st.H[3], st.K[3], st.L[3], st.NDS[3]}), (std::array{1, 2, 3, 2}));
  EXPECT_EQ((std::array{st.H[4], st.K[4], st.L[4], st.NDS[4]}), (std::array{0, 0, 4, 2}));
  EXPECT_FLOAT_EQ(st.F[3], 2000.0f);
  EXPECT_FLOAT_EQ(st.S[3], 10.0f);
  EXPECT_FLOAT_EQ(st.F[4], 500.0f);
  EXPECT_FLOAT_EQ(st.S[4], 5.0f);
  // The count and the mean I/sigma are the calc dataset's: (200 + 100) / 2.
  const std::string out = x.out();
  EXPECT_NE(out.find(" Process dataset abc [Y]: "), std::string::npos);
  EXPECT_NE(out.find(" ** Data multiplied by   0.1000  to bring onto reasonable scale **"), std::string::npos);
  EXPECT_NE(out.find("       2 reflections read from file " + x.path("a.fcf") + "\r\n   Mean (I/sigma) =  150.00"),
            std::string::npos);
  EXPECT_EQ(out.find("ignored"), std::string::npos);
  EXPECT_EQ(x.s.run.import_records, 2);
  // The cell is offered as text: axes in F9.4, angles in F8.3.
  EXPECT_EQ(x.s.run.data_file_cell_text, "  10.0000  11.0000  12.0000  90.000 100.000  90.000  ");
}

TEST(CifImport, OneDatasetOfEachKind) {
  struct Case {
    const char* what;
    std::string items;
    std::string rows;
    const char* suffix;
  };
  const Case cases[] = {
      {"calculated amplitudes only", "_refln_F_calc\n_refln_F_sigma\n", "1 0 0 40.0 0.5\n", " calc"},
      {"observed intensities only", "_refln_F_squared_meas\n_refln_F_squared_sigma\n", "1 0 0 1600.0 0.5\n", " obs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Importer x;
    x.console.add_answers("y\n");
    const std::string text = std::string("data_one\n") + kCell + "loop_\n_refln_index_h\n_refln_index_k\n"
                             "_refln_index_l\n" + c.items + c.rows;
    EXPECT_EQ(x.import("a.fco", text, 'F'), ImportEnd::kRead);
    EXPECT_EQ(x.s.laue.dataset_count, 1);
    EXPECT_EQ(x.label(1), x.path("a.fco") + c.suffix);
    EXPECT_FLOAT_EQ(x.s.store.F[1], 1600.0f);
  }
}

TEST(CifImport, XdFlagReport) {
  Importer x;
  x.console.add_answers("\n");
  const std::string text = std::string("data_xd\n") + kCell +
                           "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
                           "_refln_F_squared_sigma\n_refln_XD_refine_code\n"
                           "1 0 0 1500 1 1\n2 0 0 1500 1 -1\n3 0 0 1500 1 -3\n";
  EXPECT_EQ(x.import("a.fco", text, 'F'), ImportEnd::kRead);
  EXPECT_NE(x.out().find("   Mean (I/sigma) = 1500.00\r\n       2 other reflections ignored because XD flag < 0"),
            std::string::npos)
      << x.out();
}

TEST(CifImport, EmbeddedRecords) {
  Importer x;
  const std::string text = std::string(kCell) + "_tambro_hkl_file\n;\n   1   0   0 2000.00   20.00   1\n"
                           "   0   0   0    0.00    0.00   0\n;\n";
  EXPECT_EQ(x.import("m.cif", text, 'B'), ImportEnd::kRead);
  EXPECT_EQ(x.label(1), x.path("m.cif"));
  EXPECT_FLOAT_EQ(x.s.store.F[1], 2000.0f);
  EXPECT_EQ(x.s.run.data_file_cell_text, "  10.0000  11.0000  12.0000  90.000 100.000  90.000  ");
}

// The cell of embedded records is read by the grammar: a comment is no
// item, a value may stand on the next line or far along its line.
TEST(CifImport, EmbeddedRecordsCellByTheGrammar) {
  Importer x;
  const std::string text = std::string("data_m\n_cell_length_a\n 10.0\n") + std::string(90, ' ') +
                           "_cell_length_b 11.0\n_cell_length_c 12.0\n_cell_angle_alpha 90\n"
                           "_cell_angle_beta 100.0(1)\n_cell_angle_gamma 90\n"
                           "# earlier refinement: _cell_length_a 99.5\n"
                           "_tambro_hkl_file\n;\n   1   0   0 2000.00   20.00   1\n;\n";
  EXPECT_EQ(x.import("m.cif", text, 'B'), ImportEnd::kRead);
  EXPECT_FLOAT_EQ(x.s.store.F[1], 2000.0f);
  EXPECT_EQ(x.s.run.data_file_cell_text, "  10.0000  11.0000  12.0000  90.000 100.000  90.000  ");
}

// The rows each rule passes over are counted, a line each.
TEST(CifImport, RowsPassedOverAreCounted) {
  Importer x;
  x.console.add_answers("\n");
  const std::string text = std::string("data_x\n") + kCell +
                           "loop_\n_refln.wavelength_id\n_refln.index_h\n_refln.index_k\n_refln.index_l\n"
                           "_refln.intensity_meas\n_refln.intensity_sigma\n"
                           "1 1 0 0 1500 1\n1 2 0 0 1500 -1\n1 3.5 0 0 1500 1\n2 4 0 0 1500 1\n1 5 0 0 1500 1\n"
                           "1 0 0 0 1500 1\n";
  EXPECT_EQ(x.import("a.cif", text, 'F'), ImportEnd::kRead);
  EXPECT_NE(x.out().find("       2 reflections read from file " + x.path("a.cif") + "\r\n   Mean (I/sigma) = 1500.00\r\n"
                         "       1 other reflections ignored because an index is no whole number\r\n"
                         "       1 other reflections ignored because they are of another wavelength than\r\n"
                         "         the first\r\n"
                         "       1 other reflections ignored because sigma < 0\r\n"
                         "       1 other reflections ignored because their indices are 0 0 0\r\n"),
            std::string::npos)
      << x.out();
}

// The block question shows a long name cut to the line, between
// characters, and no control character of it.
TEST(CifImport, LongBlockNameCutToTheLine) {
  Importer x;
  x.console.add_answers("\n");
  // A C1 control (CSI) and a byte that begins no character, then alphas.
  std::string name = "\xc2\x9b\x9b";
  for (int i = 0; i < 20000; ++i) name += "\xce\xb1";
  EXPECT_EQ(x.import("a.fcf", "data_" + name + "\n" + kFcf.substr(kFcf.find('\n') + 1), 'F'), ImportEnd::kRead);
  std::string shown = "??";
  for (int i = 0; i < 55; ++i) shown += "\xce\xb1";
  EXPECT_NE(x.out().find(" Process dataset " + shown + " [Y]: "), std::string::npos);
  EXPECT_EQ(x.out().find("\x9b"), std::string::npos);
}

TEST(CifImport, EmbeddedRecordsUnderAnotherPrefix) {
  Importer x;
  const std::string text = std::string(kCell) + "_other_hkl_checksum 1234\n_other_hkl_file\n;\n"
                           "   1   0   0 2000.00   20.00   1\n   0   0   0    0.00    0.00   0\n;\n";
  EXPECT_EQ(x.import("m.cif", text, 'B'), ImportEnd::kRead);
  ASSERT_EQ(x.s.symm.reflection_count, 1);
  EXPECT_FLOAT_EQ(x.s.store.F[1], 2000.0f);
  EXPECT_EQ(x.s.run.data_file_cell_text, "  10.0000  11.0000  12.0000  90.000 100.000  90.000  ");
}

TEST(CifImport, StructureFactorsInTheDottedSpelling) {
  // A structure-factor file of the macromolecular archive: DDL2 names,
  // crystal numbers before the indices, a letter column last.
  Importer x;
  x.console.add_answers("\n");
  const std::string text =
      "data_r1xyzsf\n_cell.entry_id 1XYZ\n_cell.length_a 50.000\n_cell.length_b 50.000\n_cell.length_c 80.000\n"
      "_cell.angle_alpha 90.00\n_cell.angle_beta 90.00\n_cell.angle_gamma 120.00\n"
      "_symmetry.space_group_name_H-M 'P 31 2 1'\n#\nloop_\n_refln.crystal_id\n_refln.index_h\n_refln.index_k\n"
      "_refln.index_l\n_refln.F_meas_au\n_refln.F_meas_sigma_au\n_refln.status\n"
      "1 1 0 2 22.6 0.3 o\n1 19 2 3 127.8 2.1 f\n";
  EXPECT_EQ(x.import("r1xyzsf.cif", text, 'F'), ImportEnd::kRead);
  EXPECT_EQ(x.s.laue.dataset_count, 1);
  EXPECT_EQ(x.label(1), x.path("r1xyzsf.cif") + " obs");
  // By hand: I = F^2, sigma(I) = 2 F sigma(F); 22.6^2 = 510.76,
  // 2 x 22.6 x 0.3 = 13.56; 127.8^2 = 16332.84, 2 x 127.8 x 2.1 = 536.76;
  // then scaled by 0.1 (the largest I is above 9999.99).
  const Store& st = x.s.store;
  ASSERT_EQ(x.s.symm.reflection_count, 2);
  EXPECT_EQ((std::array{st.H[2], st.K[2], st.L[2]}), (std::array{19, 2, 3}));
  EXPECT_NEAR(st.F[1], 51.076f, 1e-3f);
  EXPECT_NEAR(st.S[1], 1.356f, 1e-4f);
  EXPECT_NEAR(st.F[2], 1633.284f, 1e-2f);
  EXPECT_NEAR(st.S[2], 53.676f, 1e-3f);
  EXPECT_EQ(x.s.run.data_file_cell_text, "  50.0000  50.0000  80.0000  90.000  90.000 120.000  ");
}

TEST(CifImport, RowsWithoutAValueAreCountedOnce) {
  // The status letter stands before the amplitude; "?" marks what was not
  // measured, "." what does not apply. Rows 2 and 4 lack a value read.
  Importer x;
  x.console.add_answers("\n");
  const std::string text =
      "data_r1xyzsf\n_cell.length_a 50.000\n_cell.length_b 50.000\n_cell.length_c 80.000\n"
      "_cell.angle_alpha 90.00\n_cell.angle_beta 90.00\n_cell.angle_gamma 120.00\n"
      "loop_\n_refln.index_h\n_refln.index_k\n_refln.index_l\n_refln.status\n_refln.F_meas_au\n"
      "_refln.F_meas_sigma_au\n"
      "1 0 2 o 40.0 1.0\n1 0 3 x ? ?\n1 0 4 f 50.0 1.0\n1 0 5 o 30.0 .\n";
  EXPECT_EQ(x.import("r1xyzsf.cif", text, 'F'), ImportEnd::kRead);
  ASSERT_EQ(x.s.symm.reflection_count, 2);
  EXPECT_EQ(x.s.store.L[2], 4);
  // By hand: I = 1600 and 2500, sigma(I) = 80 and 100; the largest I asks
  // no scale; mean I/sigma = (20 + 25) / 2 = 22.50.
  EXPECT_NE(x.out().find("       2 reflections read from file " + x.path("r1xyzsf.cif") +
                         "\r\n   Mean (I/sigma) =   22.50\r\n"
                         "       2 other reflections ignored because a value is missing (? or .)\r\n"),
            std::string::npos)
      << x.out();
  EXPECT_EQ(tarvo_test::occurrences(x.out(), "ignored"), 1) << x.out();
  EXPECT_EQ(x.out().find("Unsuitable"), std::string::npos) << x.out();
}

// A refused file ends the start-up, the refusal shown before the continue
// prompt, every line of it within 80 columns: one longer than the line goes
// on four blanks in, an item name that does not fit whole on a line of its
// own.
TEST(CifImport, RefusedAtStartUpEndsTheRun) {
  const std::string name = "_diffrn_refln_intensity_sigma_of_the_second_measurement_run";
  struct Case {
    const char* what;
    std::string text;
    char type;
    const char* answers;
    std::string message;
  };
  const Case cases[] = {
      // A file that lacks items says which.
      {"no loop", std::string("data_x\n") + kCell, 'F', "\n\n",
       " ** Incomplete input data - missing: indices, intensity or amplitude, sigma **"},
      {"no sigma", std::string("data_x\n") + kCell + "loop_\n_refln.index_h\n_refln.index_k\n_refln.index_l\n"
                   "_refln.F_meas_au\n1 1 1 7\n", 'F', "\n\n", " ** Incomplete input data - missing: sigma **"},
      {"no cell", "data_x\nloop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
                  "_refln_F_squared_sigma\n1 1 1 7 1\n", 'F', "\n\n",
       " ** Incomplete input data - missing: cell before the reflection loop **"},
      {"a row that is no reflection", kFcf + "1 2 x 5 5 5 o\n", 'F', "\n\n", " ** Unsuitable or incomplete input data **"},
      // A loop's values must fill its rows: 7 rows of 7 columns and 3 values.
      {"a row cut short", kFcf + "1 2 4 5 5 5 o\n2 1 4 5 5 5 o\n3 1 4 5 5 5 o\n4 1 4 5 5 5 o\n5 1 4 5 5 5 o\n1 2\n 5\n",
       'F', "\n\n",
       " ** Unsuitable input data - the reflection loop's 52 values are no whole number\r\n    of rows of 7 **"},
      {"no block taken", kFcf, 'F', "n\n\n", " ** No more datasets in file **"},
      {"no embedded records", kCell, 'B', "\n", " ** Unsuitable or incomplete input data **"},
      // Each refusal names the line and what is wrong there.
      {"a text field never closed", kFcf + ";\n3 1 1 5 5 5 o\n", 'F', "\n\n",
       " ** Unsuitable or incomplete input data **\r\n ** Line 18: a text field opened on this line is never closed **"},
      {"an unreadable number", kFcf + "3 1 1 5 55.0(3 5 o\n", 'F', "\n\n",
       " ** Line 18: the value of _refln_F_squared_meas is no number **"},
      {"anomalous amplitudes", std::string("data_x\n") + kCell + "loop_\n_refln.index_h\n_refln.index_k\n"
       "_refln.index_l\n_refln.pdbx_F_plus\n_refln.pdbx_F_plus_sigma\n_refln.pdbx_F_minus\n"
       "_refln.pdbx_F_minus_sigma\n1 1 1 7.0 0.5 6.0 0.5\n", 'F', "\n\n",
       " ** Unsuitable input data - the reflection loop holds anomalous amplitudes,\r\n"
       "    which are not read **"},
      // Refusals longer than a line are broken to fit it, an item name whole.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Importer x;
    x.console.add_answers(c.answers);
    EXPECT_THROW(x.import("a.fcf", c.text, c.type), ProgramEnd);
    const std::string out = x.out();
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_LT(out.find(c.message), out.find(" Type <CR> to continue"));
    EXPECT_TRUE(out.ends_with("\r\n\n")) << "ended by the refusal, not by running out of answers";
    for (std::size_t from = 0; from < out.size();) {
      const std::size_t to = std::min(out.find_first_of("\r\n", from), out.size());
      EXPECT_LE(to - from, 80u) << out.substr(from, to - from);
      from = to + 1;
    }
    EXPECT_EQ(x.s.laue.dataset_count, 0);
    EXPECT_EQ(x.s.symm.reflection_count, 0);
  }
  // q at the block question ends the run too, without a message.
  Importer q;
  q.console.add_answers("q\n");
  EXPECT_THROW(q.import("a.fcf", kFcf, 'F'), ProgramEnd);
  EXPECT_EQ(q.out().find(" ** "), std::string::npos);
}

TEST(CifImport, LaterFile) {
  {
    SCOPED_TRACE("reindexed: the obs records take the calc records' new indices");
    LaterImporter x;
    x.s.sabs.index_matrix = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
    x.console.add_answers("F\n\n\n");  // file type, the block, Enter
    EXPECT_EQ(x.import("a.fcf", kFcf, 'F'), ImportEnd::kDatasetMenu);
    const Store& st = x.s.store;
    ASSERT_EQ(x.s.symm.reflection_count, 5);
    EXPECT_EQ((std::array{st.H[1], st.K[1], st.L[1]}), (std::array{9, 9, 9}));
    for (int i : {2, 4}) EXPECT_EQ((std::array{st.H[i], st.K[i], st.L[i]}), (std::array{2, 1, -3})) << i;
    for (int i : {3, 5}) EXPECT_EQ((std::array{st.H[i], st.K[i], st.L[i]}), (std::array{0, 0, -4})) << i;
    EXPECT_EQ(x.s.laue.dataset_current, 3);
    // The cell of a later file is not offered.
    EXPECT_EQ(x.s.run.data_file_cell_text, "");
  }
  {
    SCOPED_TRACE("unsuitable: back to the dataset menu, nothing added");
    LaterImporter x;
    x.console.add_answers("F\n\n\n");
    EXPECT_EQ(x.import("a.fcf", kFcf + "1 2 x 5 5 5 o\n", 'F'), ImportEnd::kDatasetMenu);
    EXPECT_NE(x.out().find(" ** Unsuitable or incomplete input data **"), std::string::npos);
    EXPECT_EQ(x.s.laue.dataset_count, 1);
    EXPECT_EQ(x.s.laue.dataset_current, 1);
    EXPECT_EQ(x.s.symm.reflection_count, 1);
    EXPECT_EQ(x.s.run.import_count, 1);
  }
  {
    SCOPED_TRACE("the calc dataset does not fit: both dropped");
    LaterImporter x(4);
    x.console.add_answers("F\n\n\n");
    EXPECT_EQ(x.import("a.fcf", kFcf, 'F'), ImportEnd::kDatasetMenu);
    EXPECT_NE(x.out().find("Delete or merge stored"), std::string::npos);
    EXPECT_EQ(x.s.laue.dataset_count, 1);
    EXPECT_EQ(x.s.laue.dataset_current, 1);
    EXPECT_EQ(x.s.symm.reflection_count, 1);
    EXPECT_EQ(x.label(2), "");
  }
  {
    SCOPED_TRACE("the obs dataset is the hundredth: no room for the calc one");
    LaterImporter x;
    for (int d = 2; d < kMaxDatasets; ++d) {
      DatasetAppender more(x.s);
      more.commit("more");
    }
    x.console.add_answers("F\n\n");
    EXPECT_EQ(x.import("a.fcf", kFcf, 'F'), ImportEnd::kDatasetMenu);
    EXPECT_NE(x.out().find("More than 99 datasets stored - delete one first"), std::string::npos);
    EXPECT_EQ(x.s.laue.dataset_count, kMaxDatasets - 1);
    EXPECT_EQ(x.s.symm.reflection_count, 1);
  }
}

TEST(CifImport, EachDatasetPassesOverRowsOfItsOwn) {
  // Row 2 lacks Fo^2, row 3 Fc^2, row 4 both: the obs dataset holds rows 1
  // and 3, the calc one rows 1 and 2, and each counts the two it passed over.
  const std::string text = std::string("data_abc\n") + kCell +
                           "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_calc\n"
                           "_refln_F_squared_meas\n_refln_F_squared_sigma\n_refln_observed_status\n"
                           "1 2 3 2000.0 1900.0 10.0 o\n0 0 4 1500.0 ? 20.0 o\n0 0 5 ? 1200.0 30.0 o\n"
                           "0 0 6 ? . 40.0 o\n";
  {
    SCOPED_TRACE("at start-up");
    Importer x;
    x.console.add_answers("\n");
    EXPECT_EQ(x.import("a.fcf", text, 'F'), ImportEnd::kRead);
    const Store& st = x.s.store;
    ASSERT_EQ(x.s.symm.reflection_count, 4);
    EXPECT_EQ((std::array{st.L[1], st.L[2], st.L[3], st.L[4]}), (std::array{3, 5, 3, 4}));
    EXPECT_EQ((std::array{st.NDS[1], st.NDS[2], st.NDS[3], st.NDS[4]}), (std::array{1, 1, 2, 2}));
    EXPECT_EQ((std::array{st.F[1], st.F[2], st.F[3], st.F[4]}), (std::array{1900.0f, 1200.0f, 2000.0f, 1500.0f}));
    EXPECT_EQ((std::array{st.S[3], st.S[4]}), (std::array{10.0f, 20.0f}));
    // The calc dataset's mean I/sigma: (200 + 75) / 2.
    EXPECT_NE(x.out().find("       2 reflections read from file " + x.path("a.fcf") +
                           "\r\n   Mean (I/sigma) =  137.50\r\n"
                           "       2 other reflections ignored in the obs dataset because a value is\r\n"
                           "         missing (? or .)\r\n"
                           "       2 other reflections ignored in the calc dataset because a value is\r\n"
                           "         missing (? or .)\r\n"),
              std::string::npos)
        << x.out();
  }
  {
    SCOPED_TRACE("a later file, reindexed: each dataset its own records");
    LaterImporter x;
    x.s.sabs.index_matrix = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
    x.console.add_answers("F\n\n\n");
    EXPECT_EQ(x.import("a.fcf", text, 'F'), ImportEnd::kDatasetMenu);
    const Store& st = x.s.store;
    ASSERT_EQ(x.s.symm.reflection_count, 5);
    EXPECT_EQ((std::array{st.H[1], st.K[1], st.L[1]}), (std::array{9, 9, 9}));
    EXPECT_EQ((std::array{st.H[2], st.K[2], st.L[2]}), (std::array{2, 1, -3}));
    EXPECT_EQ((std::array{st.H[3], st.K[3], st.L[3]}), (std::array{0, 0, -5}));
    EXPECT_EQ((std::array{st.H[4], st.K[4], st.L[4]}), (std::array{2, 1, -3}));
    EXPECT_EQ((std::array{st.H[5], st.K[5], st.L[5]}), (std::array{0, 0, -4}));
  }
}

// A cell item that is there but gives no cell that can exist (0 or less, or
// no number) is the cell checks' to name: the impossible-cell line, then the
// cell question, whose answer (13 14 15 90 90 90) is taken.
TEST(CifImport, ImpossibleCellValues) {
  const std::string loop = "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
                           "_refln_F_squared_sigma\n 1 0 0 2000 20\n 0 1 0 1000 10\n";
  struct Case {
    const char* what;
    const char* cell;
    const char* error;  // nullptr: the cell is offered and taken
  };
  const Case cases[] = {
      {"b of 0", "_cell_length_a 10\n_cell_length_b 0\n_cell_length_c 12\n_cell_angle_alpha 90\n"
                 "_cell_angle_beta 90\n_cell_angle_gamma 90\n", "b <= 0"},
      {"a negative c", "_cell_length_a 10\n_cell_length_b 11\n_cell_length_c -12(1)\n_cell_angle_alpha 90\n"
                       "_cell_angle_beta 90\n_cell_angle_gamma 90\n", "c <= 0"},
      {"a unknown", "_cell_length_a ?\n_cell_length_b 11\n_cell_length_c 12\n_cell_angle_alpha 90\n"
                    "_cell_angle_beta 90\n_cell_angle_gamma 90\n", "a <= 0"},
      {"alpha no number", "_cell_length_a 10\n_cell_length_b 11\n_cell_length_c 12\n_cell_angle_alpha ninety\n"
                          "_cell_angle_beta 90\n_cell_angle_gamma 90\n", "alpha not in (0, 180)"},
      {"values on the lines after their names", "_cell_length_a\n 13\n_cell_length_b\n14\n_cell_length_c\n"
                                                "  15(2)\n_cell_angle_alpha\n90\n_cell_angle_beta\n90\n"
                                                "_cell_angle_gamma\n90.0\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvo_test::ProgramRun run;
    run.dir.write("name.fcf", std::string("data_cell\n") + c.cell + loop);
    // The block, the cell (or Enter to take the file's), e.s.d.s, radiation,
    // chiral flag, lattice P, Q.
    run.go({"-t", "name.fcf"}, c.error ? "\n13 14 15 90 90 90\n0 0 0 0 0 0\nMo\n\nP\nQ\n" : "\n\n0 0 0 0 0 0\nMo\n\nP\nQ\n");
    EXPECT_FALSE(run.shows("missing")) << run.out;
    EXPECT_TRUE(run.shows("       2 reflections read from file name.fcf")) << run.out;
    if (c.error != nullptr) {
      const std::string error = std::string(" ** ERROR - Impossible cell in CIF name.fcf: ") + c.error + " **";
      EXPECT_EQ(run.count(error), 1) << run.out;
      ASSERT_NE(run.at(error), std::string::npos);
      EXPECT_LT(run.at(error), run.at(" Enter cell (Angstroms and degrees)"));
      EXPECT_FALSE(run.shows("Use cell from reflection data file"));
    } else {
      EXPECT_FALSE(run.shows("Impossible cell"));
      EXPECT_TRUE(run.shows(" Use cell from reflection data file [Y]: "));
    }
    EXPECT_TRUE(run.shows(" Original cell:  13.000  14.000  15.000   90.00   90.00   90.00   Vol    2730.0")) << run.out;
  }
}

// An unmerged file of two datasets as gemmi's mtz2cif writes one: the rows
// of the first row's diffrn_id are read, the others counted on a line.
TEST(CifImport, RowsOfAnotherDatasetAreCounted) {
  Importer x;
  x.console.add_answers("\n");
  const std::string text =
      "data_mtz\n_cell.length_a 50.5\n_cell.length_b 60.25\n_cell.length_c 70.125\n_cell.angle_alpha 90\n"
      "_cell.angle_beta 90\n_cell.angle_gamma 90\n"
      "loop_\n_diffrn_refln.diffrn_id\n_diffrn_refln.id\n_diffrn_refln.index_h\n_diffrn_refln.index_k\n"
      "_diffrn_refln.index_l\n_diffrn_refln.intensity_net\n_diffrn_refln.intensity_sigma\n"
      "_diffrn_refln.pdbx_image_id\n"
      "1 1 1 2 3 100.5 5.25 1\n1 2 2 0 1 110.5 6.25 2\n2 3 0 0 4 120.5 7.25 1\n2 4 1 2 3 130.5 8.25 2\n"
      "1 5 3 1 1 -2.5 4 1\n";
  EXPECT_EQ(x.import("two.cif", text, 'F'), ImportEnd::kRead);
  EXPECT_EQ(x.s.symm.reflection_count, 3);
  const std::string out = x.out();
  const std::size_t counted = out.find("       2 other reflections ignored because their diffrn_id is not the first's\r\n");
  ASSERT_NE(counted, std::string::npos) << out;
  EXPECT_LT(out.find("       3 reflections read from file " + x.path("two.cif") + "\r\n"), counted) << out;
  EXPECT_EQ(tarvo_test::occurrences(out, "ignored"), 1) << out;
}

// Records embedded after the end record are counted as those of an HKLF 4
// file of its own are.
TEST(CifImport, EmbeddedLinesAfterTheEndRecordAreCounted) {
  Importer x;
  const std::string text = std::string(kCell) + "_tambro_hkl_file\n;\n   1   0   0 2000.00   20.00   1\n"
                           "   0   0   0    0.00    0.00   0\n   2   0   0 2000.00   20.00   1\n\n"
                           "   3   0   0 2000.00   20.00   1\n;\n";
  EXPECT_EQ(x.import("m.cif", text, 'B'), ImportEnd::kRead);
  EXPECT_EQ(x.s.symm.reflection_count, 1);
  EXPECT_NE(x.out().find("       1 reflections read from file " + x.path("m.cif") + "\r\n   Mean (I/sigma) =  100.00\r\n"
                         "       2 lines after the end record left unread\r\n"),
            std::string::npos)
      << x.out();
}

// Type B is offered for a .cif named on the command line; a file of a
// reflection loop is type F's: after the refusal the file-type menu offers
// F, and the loop is read.
TEST(CifImport, ReflectionLoopRefusedAsTypeBThenReadAsF) {
  const char* const refusal =
      " ** Line 8: the file holds no embedded HKLF 4 records but a loop of\r\n"
      "    reflections, which type F reads **";
  tarvo_test::ProgramRun run;
  run.dir.write("name.cif", kFcf);
  // Enter after the refusal, F, the block, the cell taken, e.s.d.s,
  // radiation, chiral flag, lattice P, Q.
  run.go({"-t", "name.cif"}, "\nF\n\n\n0 0 0 0 0 0\nMo\n\nP\nQ\n");
  ASSERT_NE(run.at(refusal), std::string::npos) << run.out;
  const std::size_t menu = run.out.find(" [F] XD .fco", run.at(refusal));
  ASSERT_NE(menu, std::string::npos) << run.out;
  EXPECT_LT(menu, run.at(" Process dataset abc [Y]: "));
  EXPECT_TRUE(run.shows("       2 reflections read from file name.cif")) << run.out;
  EXPECT_TRUE(run.shows(" Current dataset: name.cif calc")) << run.out;
}

// Axes of 1000 Angstrom or more fill their fields of the cell text, which
// keeps a blank before each, so that the six values are read back.
TEST(CifImport, CellWithAxesOfAThousandAngstrom) {
  tarvo_test::ProgramRun run;
  run.dir.write("big.fcf", "data_big\n_cell_length_a 1000.5\n_cell_length_b 1000.25\n_cell_length_c 1200\n"
                           "_cell_angle_alpha 90\n_cell_angle_beta 100\n_cell_angle_gamma 90\n"
                           "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
                           "_refln_F_squared_sigma\n 1 0 0 2000 20\n 0 1 0 1000 10\n");
  run.go({"-t", "big.fcf"}, "\n\n0 0 0 0 0 0\nMo\n\nP\nQ\n");
  EXPECT_FALSE(run.shows("cannot read the cell")) << run.out;
  EXPECT_LT(run.at(" Use cell from reflection data file [Y]: "),
            run.at(" Cell: 1000.5000 1000.2500 1200.0000  90.000 100.000  90.000"))
      << run.out;
  EXPECT_FALSE(run.shows(" Enter cell (Angstroms and degrees)")) << run.out;
  // The status panel keeps the axes apart from their label and each other,
  // and shows the volume, too large for its F10.1 field, whole: gemmi gives
  // 1182655778.3 A^3, held as the nearest float, 1182655744.
  EXPECT_TRUE(run.shows(" Original cell: 1000.500 1000.250 1200.000   90.00  100.00   90.00   Vol 1182655744.0"))
      << run.out;
}

#if !defined(_WIN32)
// A value in triple quotes that no item read uses is passed over as a text
// field is, not held: one of 100 MB is read with 96 MB of address space
// (the run needs less than 48 MB without it), on one thread.
TEST(CifImport, LongValueInTripleQuotesIsNotHeld) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer needs more address space than the limit leaves";
#endif
  tarvo_test::ScratchDir dir;
  std::string text = std::string("#\\#CIF_2.0\ndata_g\n") + kCell + "_g_title \"\"\"";
  const std::string line = "a title that goes on over lines, 'quoted' and \"\" not closed\n";
  text.reserve((std::size_t{100} << 20) + 1024);
  while (text.size() < (std::size_t{100} << 20)) text += line;
  text += "\"\"\"\nloop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
          "_refln_F_squared_sigma\n 1 0 0 2000 20\n 0 1 0 1000 10\n";
  dir.write("t.fcf", text);
  std::string().swap(text);
  setenv("TARVO_THREADS", "1", 1);
  const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir.path(), {"-t", "-L1", "t.fcf"}, "\n\n\n\nq\n", 120, 96ULL << 20);
  unsetenv("TARVO_THREADS");
  ASSERT_FALSE(r.timed_out);
  const std::string out = tarvo_test::visible(r.out);
  EXPECT_NE(out.find("       2 reflections read from file t.fcf"), std::string::npos) << out;
  EXPECT_EQ(out.find("Not enough memory"), std::string::npos) << out;
}
#endif

TEST(CifImport, CalcDatasetThatDoesNotFitAtStartUpEndsTheRun) {
  Importer x(3);
  x.console.add_answers("\n");
  EXPECT_THROW(x.import("a.fcf", kFcf, 'F'), ProgramEnd);
  EXPECT_NE(x.out().find("Rerun tarvo with -Ln"), std::string::npos);
  EXPECT_EQ(x.s.laue.dataset_count, 0);
}

}  // namespace
}  // namespace tarvo
