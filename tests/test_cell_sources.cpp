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
  void copy_in_real(const std::string& relative, const std::string& name) const {
    dir.copy_in(std::string(TARVO_TEST_DATA) + "/real/" + relative, name);
  }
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
// cell: its line is named, and the cell question is asked.
TEST(CellSources, ModelFileLayoutAsInstrumentFile) {
  const char* const kHkl = "   1   0   0 2000.00   20.00   1\n   0   1   0 1000.00   10.00   1\n   0   0   0    0.00    0.00   0\n";
  struct Case {
    const char* name;
    const char* text;
    bool cell;
    const char* shown;  // in the status panel
    const char* error = nullptr;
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
      {"six.ins", "CELL 10 11 12 90 100.5 90\n", false, nullptr,
       " ** ERROR - cannot read the cell in instrument file six.ins at line 1 **"},
      {"missing.ins", nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    run.dir.write("name.hkl", kHkl);
    if (c.text != nullptr) run.dir.write(c.name, c.text);
    run.go({"-t", "name", c.name}, c.cell ? "\nP\nQ\n" : "13 14 15 90 90 90\n0 0 0 0 0 0\nMo\n\nP\nQ\n");
    EXPECT_EQ(run.shows(kCellPrompt), !c.cell);
    EXPECT_EQ(run.count("ERROR"), c.error != nullptr ? 1 : 0);
    if (c.error != nullptr) {
      ASSERT_TRUE(run.shows(c.error)) << run.out;
      EXPECT_LT(run.at(c.error), run.at(kCellPrompt));
    }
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

// The cell of a model file for ideal data that can exist but lies beyond the
// program's limits is refused as a cell from any other source: its error
// line and the cell question come before the first question of the
// generation, whose data take the cell typed (13 14 15 90 90 90).
TEST(CellSources, ModelCellBeyondTheLimitsRefusedBeforeGenerating) {
  const std::string typed = "13 14 15 90 90 90\n";
  // Resolution and kind, then cell e.s.d.s, radiation, chiral flag, lattice P, Q.
  const std::string after = "5\n\n0 0 0 0 0 0\nMo\n\nP\nQ\n";
  struct Case { const char* cell; const char* error; };
  const Case cases[] = {
      {"CELL 0.71073 0.09 10 10 90 90 90", " ** ERROR - Bad cell in model file gen.ins: a <= 0.1 **"},
      {"CELL 0.71073 10 10 10 179.5 90 90", " ** ERROR - Bad cell in model file gen.ins: alpha > 179 **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    ProgramRun run;
    run.dir.write("gen.ins", std::string(c.cell) + "\nSFAC C\nC1 1 0.1 0.2 0.3 11 0.04\n");
    run.go({"-t", "gen.ins"}, typed + after);
    EXPECT_EQ(run.count(c.error), 1) << run.out;
    EXPECT_EQ(run.count("ERROR"), 1);
    ASSERT_NE(run.at(c.error), std::string::npos);
    EXPECT_LT(run.at(c.error), run.at(kCellPrompt));
    EXPECT_LT(run.at(kCellPrompt), run.at(" Highest resolution in Angstroms [0.84]: "));
    EXPECT_TRUE(run.shows(" Original cell:  13.000  14.000  15.000   90.00   90.00   90.00   Vol    2730.0")) << run.out;
  }
}

// The one test of a cell the program works with: a cell that can exist and
// lies within the limits of the typed cell (axes and angles above 0.1, axes
// below 10000, angles 179 or less, a volume that is not rounding noise).
TEST(CellSources, CellsTheProgramWorksWith) {
  struct Case {
    Cell cell;
    CellFault fault;
    const char* text;
  };
  const Case cases[] = {
      {{10, 11, 12, 90, 100, 90}, CellFault::kNone, ""},
      {{0.11f, 9999.9f, 10, 0.11f, 90, 90}, CellFault::kNone, ""},
      {{10, 10, 10, 90, 90, 179}, CellFault::kNone, ""},
      {{0.05f, 10, 10, 90, 90, 90}, CellFault::kAxisShort, "a <= 0.1"},
      {{0.1f, 10, 10, 90, 90, 90}, CellFault::kAxisShort, "a <= 0.1"},  // 0.1 itself is refused
      {{10, 0.1f, 10, 90, 90, 90}, CellFault::kAxisShort, "b <= 0.1"},
      {{10, 10, 10000, 90, 90, 90}, CellFault::kAxisLong, "c >= 10000"},
      {{10, 1e30f, 10, 90, 90, 90}, CellFault::kAxisLong, "b >= 10000"},
      {{10, 10, 10, 90, 0.1f, 90}, CellFault::kAngleSmall, "beta <= 0.1"},
      {{10, 10, 10, 179.9f, 90, 90}, CellFault::kAngleLarge, "alpha > 179"},
      // Three angles of 0.2 degrees: the axes nearly in one line, a volume
      // of 1000 x sqrt(3) x (0.2 pi / 180)^2 / 2 ~ 0.01, below 1e-3 abc.
      {{10, 10, 10, 0.2f, 0.2f, 0.2f}, CellFault::kFlat, "volume near 0"},
      // Three angles of 1.4 degrees: with x = 1 - cos(1.4 deg) = 2.985e-4,
      // V / abc = sqrt(1 - 3 cos^2 + 2 cos^3) = sqrt(3x^2 - 2x^3) = 5.17e-4,
      // still below 1e-3 (a limit ten times looser would take it); 2.0
      // degrees give 1.05e-3, taken.
      {{10, 10, 10, 1.4f, 1.4f, 1.4f}, CellFault::kFlat, "volume near 0"},
      {{10, 10, 10, 2.0f, 2.0f, 2.0f}, CellFault::kNone, ""},
      // A cell that cannot exist is told as such first.
      {{0.05f, 10, 10, 90, 90, 185}, CellFault::kAngleRange, "gamma not in (0, 180)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CellCheck check = check_usable_cell(c.cell);
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.usable(), c.fault == CellFault::kNone);
    EXPECT_EQ(cell_fault_text(check), c.text);
  }
}

// A cell line refused, from each file that gives one: an instrument file
// (a cell beyond the typed cell's limits, or a line that cannot be read), a
// model file named as the instrument file (its line named), the header of a
// Scalepack or XDS file (a cell that is not six numbers). The error line comes before the cell question,
// whose answer becomes the original cell; a refused cell is never offered.
TEST(CellSources, RefusedCellLinesNameTheirFile) {
  const char* const kHkl = "   1   0   0 2000.00   20.00   1\n   0   1   0 1000.00   10.00   1\n   0   0   0    0.00    0.00   0\n";
  const std::string typed = "13 14 15 90 90 90\n";
  const std::string after = "0 0 0 0 0 0\nMo\n\nP\nQ\n";
  struct Case {
    const char* what;
    const char* data_name;
    std::string data;
    const char* second_name;  // the instrument file, or nullptr
    std::string second;
    std::vector<std::string> args;
    const char* error;
  };
  const std::string sca_head = "    1\n -987\n";
  const std::string sca_records = "   1   0   0  2000.0    20.0\n   0   1   0   500.0     5.0\n";
  const std::string xds_head = "!FORMAT=XDS_ASCII\n!UNIT_CELL_CONSTANTS=";
  const std::string xds_records =
      "\n!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n!END_OF_HEADER\n 1 0 0 2000.0 20.0\n 0 1 0 500.0 5.0\n!END_OF_DATA\n";
  const Case cases[] = {
      {"short axis", "name.hkl", kHkl, "name.zwp", "CELL 0.05 10 10 90 90 90\n", {"-t", "name"},
       " ** ERROR - Bad cell in instrument file name.zwp: a <= 0.1 **"},
      {"flat angle", "name.hkl", kHkl, "name.zwp", "CELL 10 10 10 179.9 90 90\n", {"-t", "name"},
       " ** ERROR - Bad cell in instrument file name.zwp: alpha > 179 **"},
      {"not a number", "name.hkl", kHkl, "name.zwp", "CELL nan 10 10 90 90 90\n", {"-t", "name"},
       " ** ERROR - cannot read the cell in instrument file name.zwp **"},
      {"five numbers", "name.hkl", kHkl, "name.zwp", "SOUR Mo\nCELL 10 10 10 90 90\n", {"-t", "name"},
       " ** ERROR - cannot read the cell in instrument file name.zwp **"},
      {"a letter", "name.hkl", kHkl, "name.zwp", "CELL 5x 10 10 90 90 90\n", {"-t", "name"},
       " ** ERROR - cannot read the cell in instrument file name.zwp **"},
      {"the last cell line unreadable", "name.hkl", kHkl, "name.zwp", "CELL 10 10 10 90 90 90\nCELL 10 10 10 90 90 9O\n",
       {"-t", "name"}, " ** ERROR - cannot read the cell in instrument file name.zwp **"},
      {"model file, a letter", "name.hkl", kHkl, "inst.ins", "TITL x\nCELL 0.71073 10 10 10x 90 90 90\n",
       {"-t", "name", "inst.ins"}, " ** ERROR - cannot read the cell in instrument file inst.ins at line 2 **"},
      {"model file, continued", "name.hkl", kHkl, "inst.res", "TITL x\nCELL 0.71073 10 10 =\n  10 90 90\n",
       {"-t", "name", "inst.res"}, " ** ERROR - cannot read the cell in instrument file inst.res at line 3 **"},
      {"Scalepack header", "name.sca", sca_head + "    10.000    11.000    1.2.3    90.000    95.000    90.000 p21\n" + sca_records,
       nullptr, "", {"-t", "name.sca"}, " ** ERROR - cannot read the cell in reflection file name.sca **"},
      {"XDS header", "XDS_ASCII.HKL", xds_head + " 10 10 10 90 90" + xds_records, nullptr, "", {"-t", "XDS_ASCII.HKL"},
       " ** ERROR - cannot read the cell in reflection file XDS_ASCII.HKL **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run;
    run.dir.write(c.data_name, c.data);
    if (c.second_name != nullptr) run.dir.write(c.second_name, c.second);
    run.go(c.args, typed + after);
    EXPECT_EQ(run.count(c.error), 1) << run.out;
    EXPECT_EQ(run.count("ERROR"), 1);
    ASSERT_NE(run.at(c.error), std::string::npos);
    EXPECT_LT(run.at(c.error), run.out.rfind(kCellPrompt));
    EXPECT_FALSE(run.shows("Use cell from reflection data file"));
    EXPECT_TRUE(run.shows(" Original cell:  13.000  14.000  15.000   90.00   90.00   90.00   Vol    2730.0")) << run.out;
  }
}

// Cell e.s.d.s and wavelengths from a file are checked as typed ones are
// (each e.s.d. 0 or more and at most half its cell value; a wavelength of
// 0.0001 to 999 Angstrom): one outside that, or a line that cannot be read,
// is refused with the file and line named, and the run goes on as if the
// line were not there (e.s.d.s unset, the wavelength of before).
TEST(CellSources, RefusedEsdsAndWavelengths) {
  const char* const kHkl = "   1   0   0 2000.00   20.00   1\n   0   1   0 1000.00   10.00   1\n   0   0   0    0.00    0.00   0\n";
  const char* const kNoEsds = "          Esds:   0.000   0.000   0.000    0.00    0.00    0.00      Lattice: P";
  struct Case {
    const char* what;
    const char* name;
    const char* text;
    const char* error;
    const char* wavelength;  // in the status panel
    const char* esds;
  };
  const Case cases[] = {
      {"ZERR out of range", "inst.ins", "TITL x\nCELL 1.54184 10 10 10 90 90 90\nZERR 4 -0.5 1e30 0 0 0 -7\n",
       " ** ERROR - Bad cell esds in instrument file inst.ins at line 3 **", "Wavelength: 1.54184", kNoEsds},
      {"ZERR above half the axis", "inst.ins", "CELL 1.54184 10 10 10 90 90 90\nZERR 4 0.001 5.01 0.001 0 0 0\n",
       " ** ERROR - Bad cell esds in instrument file inst.ins at line 2 **", "Wavelength: 1.54184", kNoEsds},
      {"ZERR unreadable", "inst.res", "CELL 1.54184 10 10 10 90 90 90\nZERR 4 0.001 0.001 0.001 0 0\n",
       " ** ERROR - cannot read the cell esds in instrument file inst.res at line 2 **", "Wavelength: 1.54184",
       kNoEsds},
      {"ZERR continued", "inst.ins", "CELL 1.54184 10 10 10 90 90 90\nZERR 4 0.001 0.002 =\n  0.003 0 0.02 0\n",
       nullptr, "Wavelength: 1.54184",
       "          Esds:   0.001   0.002   0.003    0.00    0.02    0.00      Lattice: P"},
      {"CELLSD above half the axis", "inst.zwp", "CELL 10 10 10 90 90 90\nCELLSD 0.001 6 0.001 0.01 0.01 0.01\n",
       " ** ERROR - Bad cell esds in instrument file inst.zwp at line 2 **", "Wavelength: 0.71073", kNoEsds},
      {"CELLSD negative", "inst.zwp", "CELLSD 0.001 0.001 0.001 -0.01 0.01 0.01\nCELL 10 10 10 90 90 90\n",
       " ** ERROR - Bad cell esds in instrument file inst.zwp at line 1 **", "Wavelength: 0.71073", kNoEsds},
      {"CELLSD unreadable", "inst.zwp", "CELL 10 10 10 90 90 90\nCELLSD 0.001 0.001 0.001 0.01 0.01 nan\n",
       " ** ERROR - cannot read the cell esds in instrument file inst.zwp at line 2 **", "Wavelength: 0.71073",
       kNoEsds},
      {"wavelength 0", "inst.ins", "CELL 0 10 10 10 90 90 90\nZERR 4 0.001 0.001 0.001 0 0 0\n",
       " ** ERROR - Bad wavelength in instrument file inst.ins at line 1 **", "Wavelength: 0.71073",
       "          Esds:   0.001   0.001   0.001    0.00    0.00    0.00      Lattice: P"},
      {"wavelength 1000", "inst.ins", "TITL x\nCELL 1000 10 10 10 90 90 90\n",
       " ** ERROR - Bad wavelength in instrument file inst.ins at line 2 **", "Wavelength: 0.71073", kNoEsds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run;
    run.dir.write("name.hkl", kHkl);
    run.dir.write(c.name, c.text);
    // The cell is taken: chiral flag (empty), lattice P, Q.
    run.go({"-t", "name", c.name}, "\nP\nQ\n");
    EXPECT_FALSE(run.shows(kCellPrompt));
    EXPECT_EQ(run.count("ERROR"), c.error != nullptr ? 1 : 0) << run.out;
    if (c.error != nullptr) {
      EXPECT_TRUE(run.shows(c.error)) << run.out;
    }
    EXPECT_FALSE(run.shows("*****"));
    EXPECT_TRUE(run.shows(std::string(c.wavelength) + " Chiral: N")) << run.out;
    EXPECT_TRUE(run.shows(c.esds)) << run.out;
  }
}

// The model file of ideal data: a wavelength outside what is typed is
// refused with its line named, and the generation goes on.
TEST(CellSources, ModelFileWavelengthRefused) {
  ProgramRun run;
  run.dir.write("model.ins", "TITL x\nCELL 2000 10 10 10 90 90 90\nSFAC C\nC1 1 0.1 0.2 0.3 11 0.04\n");
  // Resolution 5, unique data, then e.s.d.s, radiation, chiral flag, lattice P.
  run.go({"-t", "model.ins"}, "5\n\n0 0 0 0 0 0\nCu\n\nP\nQ\n");
  EXPECT_EQ(run.count(" ** ERROR - Bad wavelength in model file model.ins at line 2 **"), 1) << run.out;
  EXPECT_TRUE(run.shows("Reflections generated") || run.shows("generated from")) << run.out;
  EXPECT_TRUE(run.shows("Wavelength: 1.54178 Chiral: N")) << run.out;
}

// E.s.d.s refused at start-up are not written: with the ylid data and a
// model file whose ZERR line is out of range named as the instrument file,
// the refusal names the line, and F writes the e.s.d.s of a cell without
// them (0.0002 of each axis, none for the angles of an orthorhombic group)
// on the ZERR line of the new .ins.
TEST(CellSources, RefusedEsdsAreNotWrittenByF) {
  ProgramRun run;
  run.copy_in_real("ylid/ylid.hkl", "ylid.hkl");
  run.dir.write("inst.ins", "TITL ylid\nCELL 0.71073 5.9541 9.0263 18.3688 90 90 90\nZERR 4 -0.5 1e30 0 0 0 -7\n");
  const std::string answers =
      "P\n"                // lattice type
      "S\nS\nO\nP\nA\n"    // space-group determination, the proposed answers
      "C\nC11H10O2S\nE\n"  // contents
      "F\nsolve\nS\n\n\n"  // files: a name, TREF, write .hkl
      "Q\n";
  run.go({"ylid", "inst.ins"}, answers);
  EXPECT_EQ(run.count(" ** ERROR - Bad cell esds in instrument file inst.ins at line 3 **"), 1) << run.out;
  EXPECT_FALSE(run.shows(kCellPrompt));
  ASSERT_TRUE(run.dir.exists("solve.ins")) << run.out;
  const std::string ins = run.dir.read("solve.ins");
  EXPECT_EQ(ins.rfind("TITL solve in P2(1)2(1)2(1)\n", 0), 0u) << ins;
  // 0.0002 x 5.9541, 9.0263, 18.3688 = 0.00119, 0.00181, 0.00367.
  EXPECT_NE(ins.find("   0.00119   0.00181   0.00367   0.0000   0.0000   0.0000\n"), std::string::npos) << ins;
  EXPECT_EQ(ins.find('*'), std::string::npos) << ins;
}

}  // namespace
