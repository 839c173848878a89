// Where a cell comes from and when it is refused: core's one test of whether
// a cell can exist, a model file (.ins, .res) named as the instrument file
// and read in its own layout (the measured me3snh data), and an impossible
// cell from each source (instrument file, the typed answer, a model file for
// ideal data, a CIF) refused with an error line that names the source, after
// which the cell question is asked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/cell_geometry.hpp"
#include "dialogue_harness.hpp"

namespace {

using namespace tarvo;
using tarvo_test::ScratchDir;

TEST(CellSources, CellsThatCanAndCannotExist) {
  struct Case {
    Cell cell;
    CellFault fault;
    const char* text;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {{10, 11, 12, 90, 100, 90}, CellFault::kNone, ""},
      {{6.262f, 6.822f, 8.64f, 67.41f, 80.92f, 62.62f}, CellFault::kNone, ""},
      {{1, 1, 1, 179.9f, 90, 90}, CellFault::kNone, ""},   // flat, but there
      {{10, 10, 10, 119, 120, 120}, CellFault::kNone, ""},  // sum just below 360
      {{0, 10, 10, 90, 90, 90}, CellFault::kAxis, "a <= 0"},
      {{10, -1, 10, 90, 90, 90}, CellFault::kAxis, "b <= 0"},
      {{10, 10, nan, 90, 90, 90}, CellFault::kAxis, "c <= 0"},
      {{10, 10, 10, 0, 90, 90}, CellFault::kAngleRange, "alpha not in (0, 180)"},
      {{10, 10, 10, 90, 180, 90}, CellFault::kAngleRange, "beta not in (0, 180)"},
      {{10, 10, 10, 90, 90, 185}, CellFault::kAngleRange, "gamma not in (0, 180)"},
      {{10, 10, 10, 90, 90, nan}, CellFault::kAngleRange, "gamma not in (0, 180)"},
      {{10, 10, 10, 120, 120, 120}, CellFault::kAngleSum, "alpha + beta + gamma >= 360"},
      {{10, 10, 10, 100, 130, 130}, CellFault::kAngleSum, "alpha + beta + gamma >= 360"},
      {{10, 10, 10, 100, 40, 50}, CellFault::kAngleTriangle, "alpha >= beta + gamma"},
      {{10, 10, 10, 30, 90, 50}, CellFault::kAngleTriangle, "beta >= alpha + gamma"},
      {{10, 10, 10, 60, 60, 120}, CellFault::kAngleTriangle, "gamma >= alpha + beta"},
      // The me3snh .ins CELL line read as a b c alpha beta gamma: the
      // wavelength as a, and no gamma of its own.
      {{0.71073f, 6.262f, 6.822f, 8.64f, 67.41f, 80.92f}, CellFault::kAngleTriangle, "gamma >= alpha + beta"},
      // Angles that pass the other tests only as far as rounding tells.
      {{10, 10, 10, 1e-3f, 1e-3f, 1e-3f}, CellFault::kVolume, "volume <= 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CellCheck check = check_cell(c.cell);
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.possible(), c.fault == CellFault::kNone);
    EXPECT_EQ(cell_fault_text(check), c.text);
  }
}

// A run of its own: the real datasets take longer than the small fixtures.
struct ProgramRun : tarvo_test::ProgramRun {
  ProgramRun() { seconds = 240; }
};

const char* const kCellPrompt = " Enter cell (Angstroms and degrees) corresponding to indices in file (if any):";

bool have_gemmi() { return std::system("/usr/bin/python3 -c 'import gemmi' 2>/dev/null") == 0; }

// `tarvo me3snh me3snh.ins`: the .ins is read in its own layout (CELL
// wavelength a b c alpha beta gamma, ZERR Z and six e.s.d.s), so the cell
// is the crystal's, its e.s.d.s are shown, and H reduces it to the Niggli
// cell that gemmi finds.
TEST(CellSources, Me3snhInsNamedAsTheInstrumentFile) {
  ProgramRun run;
  const std::string real = std::string(TARVO_TEST_DATA) + "/real/me3snh/";
  run.dir.copy_in(real + "me3snh.hkl", "me3snh.hkl");
  run.dir.copy_in(real + "me3snh.ins", "me3snh.ins");
  // Chiral flag (empty: N), lattice P, H and its option A, Q.
  run.go({"-t", "me3snh", "me3snh.ins"}, "\nP\nH\n\nQ\n");
  EXPECT_FALSE(run.shows(kCellPrompt));
  EXPECT_FALSE(run.shows("ERROR"));
  EXPECT_FALSE(run.shows("*****"));
  EXPECT_TRUE(run.shows("Wavelength: 0.71073"));
  EXPECT_TRUE(run.shows(" Original cell:   6.262   6.822   8.640   67.41   80.92   62.62   Vol     302.5\r\n"
                        "          Esds:   0.001   0.001   0.002    0.03    0.03    0.03      Lattice: P"))
      << run.out;
  const std::string tvo = run.dir.read("me3snh.tvo");
  EXPECT_NE(tvo.find("Original cell in Angstroms and degrees:\n\n"
                     "    6.262    6.822    8.640    67.41    80.92    62.62\n"),
            std::string::npos)
      << tvo;

  // The reduced cell of H: the same volume as the cell read, and the cell
  // gemmi's Niggli reduction gives.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.out, m, std::regex(" Unitcell: +([-0-9. ]+)\r\n"))) << run.out;
  std::istringstream numbers(m[1].str());
  Cell reduced;
  for (float& v : reduced) ASSERT_TRUE(numbers >> v);
  EXPECT_NEAR(volume(reduced), 302.52, 0.1);
  EXPECT_TRUE(run.shows("Volume:       302.52"));
  if (!have_gemmi()) GTEST_SKIP() << "gemmi is not installed: the reduced cell is not compared";
  const auto ref = tarvo_test::command_output(
      "/usr/bin/python3 -c 'import gemmi; g = gemmi.GruberVector(gemmi.UnitCell(6.2620, 6.8220, 8.6400, 67.410, "
      "80.920, 62.620), \"P\", True); g.niggli_reduce(); c = g.get_cell(); "
      "print(c.a, c.b, c.c, c.alpha, c.beta, c.gamma)'");
  ASSERT_EQ(ref.status, 0);
  std::istringstream expected(ref.text);
  for (int i = 0; i < 6; ++i) {
    double e;
    ASSERT_TRUE(expected >> e);
    EXPECT_NEAR(reduced[i], e, i < 3 ? 0.0011 : 0.011) << i;
  }
}

// The layout of a model file named as the instrument file: the keyword in
// either case, a comment after "!", the wavelength taken (and with it the
// radiation), ZERR's e.s.d.s; a CELL line without its seven numbers gives no
// cell, and the cell question is asked without an error line.
TEST(CellSources, ModelFileLayoutAsInstrumentFile) {
  const char* const kHkl = "   1   0   0 2000.00   20.00   1\n   0   1   0 1000.00   10.00   1\n   0   0   0    0.00    0.00   0\n";
  struct Case {
    const char* name;
    const char* text;
    bool cell;
    const char* shown;  // in the status panel
  };
  const Case cases[] = {
      {"cu.res", "TITL x\ncell 1.54184 10 11 12 90 100.5 90 ! the cell\nzerr 4 0.001 0.002 0.003 0 0.02 0\nHKLF 4\n",
       true,
       "Wavelength: 1.54184 Chiral: N\r\n"
       " ------------------------------------------------------------------------------\r\n"
       " Original cell:  10.000  11.000  12.000   90.00  100.50   90.00   Vol    1297.9\r\n"
       "          Esds:   0.001   0.002   0.003    0.00    0.02    0.00      Lattice: P"},
      {"noesd.ins", "CELL 0.71073 10 11 12 90 100.5 90\n", true,
       "Wavelength: 0.71073 Chiral: N\r\n"
       " ------------------------------------------------------------------------------\r\n"
       " Original cell:  10.000  11.000  12.000   90.00  100.50   90.00   Vol    1297.9\r\n"
       "          Esds:   0.000   0.000   0.000    0.00    0.00    0.00      Lattice: P"},
      {"six.ins", "CELL 10 11 12 90 100.5 90\n", false, nullptr},
      {"missing.ins", nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    run.dir.write("name.hkl", kHkl);
    if (c.text != nullptr) run.dir.write(c.name, c.text);
    run.go({"-t", "name", c.name}, c.cell ? "\nP\nQ\n" : "13 14 15 90 90 90\n0 0 0 0 0 0\nMo\n\nP\nQ\n");
    EXPECT_EQ(run.shows(kCellPrompt), !c.cell);
    EXPECT_FALSE(run.shows("ERROR"));
    EXPECT_FALSE(run.shows("Bad cell"));
    if (c.shown != nullptr) {
      EXPECT_TRUE(run.shows(c.shown)) << run.out;
    }
    EXPECT_TRUE(run.shows("Lattice type ["));
  }
}

// A cell that cannot exist, from each source: its error line names the
// source and is followed by the cell question, whose answer (13 14 15 90 90
// 90) becomes the original cell.
TEST(CellSources, ImpossibleCellsFromEverySource) {
  const char* const kHkl = "   1   0   0 2000.00   20.00   1\n   0   1   0 1000.00   10.00   1\n   0   0   0    0.00    0.00   0\n";
  const std::string typed = "13 14 15 90 90 90\n";
  // Cell e.s.d.s, radiation, chiral flag (empty), lattice P, Q.
  const std::string after = "0 0 0 0 0 0\nMo\n\nP\nQ\n";
  struct File {
    const char* name;
    std::string text;
  };
  struct Case {
    const char* what;
    std::vector<File> files;
    std::vector<std::string> args;
    std::string answers;
    const char* error;
  };
  const Case cases[] = {
      {"instrument file beside the data",
       {{"name.hkl", kHkl}, {"name.zwp", "CELL 10 10 10 30 40 80\nCELLSD 0.1 0.1 0.1 0.1 0.1 0.1\n"}},
       {"-t", "name"},
       typed + after,
       " ** ERROR - Impossible cell in instrument file name.zwp: gamma >= alpha + beta **"},
      {"instrument file named, a .zwp",
       {{"name.hkl", kHkl}, {"inst.zwp", "CELL 10 10 -10 90 90 90\n"}},
       {"-t", "name", "inst.zwp"},
       typed + after,
       " ** ERROR - Impossible cell in instrument file inst.zwp: c <= 0 **"},
      {"instrument file named, a .ins",
       {{"name.hkl", kHkl}, {"inst.ins", "CELL 0.71073 10 10 10 100 120 140\nZERR 2 0.1 0.1 0.1 0.1 0.1 0.1\n"}},
       {"-t", "name", "inst.ins"},
       typed + after,
       " ** ERROR - Impossible cell in instrument file inst.ins: alpha + beta + gamma >= 360 **"},
      {"instrument file named, a .res",
       {{"name.hkl", kHkl}, {"inst.res", "CELL 0.71073 10 10 10 90 90 200\n"}},
       {"-t", "name", "inst.res"},
       typed + after,
       " ** ERROR - Impossible cell in instrument file inst.res: gamma not in (0, 180) **"},
      {"typed at the cell question", {}, {"-t"}, "\n10 10 10 60 60 120\n" + typed + after,
       " ** ERROR - Impossible cell typed: gamma >= alpha + beta **"},
      {"model file for ideal data",
       {{"model.ins", "CELL 1.5418 20 21 22 10 20 90\nSFAC C\nC1 1 0.1 0.2 0.3 11 0.04\n"}},
       {"-t", "model.ins"},
       typed + "5\n\n" + after,  // the cell, then resolution and kind
       " ** ERROR - Impossible cell in model file model.ins: gamma >= alpha + beta **"},
      {"CIF",
       {{"name.fcf",
         "data_bad\n_cell_length_a 10\n_cell_length_b 11\n_cell_length_c 12\n_cell_angle_alpha 100\n"
         "_cell_angle_beta 40\n_cell_angle_gamma 50\nloop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n"
         "_refln_F_squared_meas\n_refln_F_squared_sigma\n 1 0 0 2000 20\n 0 1 0 1000 10\n"}},
       {"-t", "name.fcf"},
       "\n" + typed + after,  // the block, then the cell
       " ** ERROR - Impossible cell in CIF name.fcf: alpha >= beta + gamma **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run;
    for (const File& f : c.files) run.dir.write(f.name, f.text);
    run.go(c.args, c.answers);
    EXPECT_EQ(run.count(c.error), 1) << run.out;
    EXPECT_EQ(run.count("Impossible cell"), 1);
    EXPECT_FALSE(run.shows("Bad cell"));
    // The question comes after the error line; nothing offers the refused
    // cell.
    ASSERT_NE(run.at(c.error), std::string::npos);
    EXPECT_LT(run.at(c.error), run.out.rfind(kCellPrompt));
    EXPECT_FALSE(run.shows("Use cell from reflection data file"));
    EXPECT_TRUE(run.shows("Lattice type ["));
    // The typed cell is the original one.
    EXPECT_TRUE(run.shows(" Original cell:  13.000  14.000  15.000   90.00   90.00   90.00   Vol    2730.0")) << run.out;
  }
}

}  // namespace
