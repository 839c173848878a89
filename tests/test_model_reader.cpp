// The atomic-model reader: SYMM operators, free variables, scattering types,
// riding displacement parameters, and one small model per way a file is bad.
// Expected values are worked out by hand from the instruction rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/model_file_cell.hpp"
#include "setup/element_table.hpp"
#include "setup/model_reader.hpp"

namespace {

using namespace tarvo;

ModelReading read_text(const std::string& text, std::int64_t max_atoms = 1000) {
  LineReader in;
  in.open_text(text);
  return read_atomic_model(in, max_atoms);
}

const char* const kHead =
    "TITL test\n"
    "CELL 0.71073 10 11 12 90 90 90\n"
    "SFAC C O\n";

TEST(ModelReader, SymmOperators) {
  struct Case {
    const char* text;
    bool good;
    SymOp op;
  };
  const Case cases[] = {
      {"1/2-X, -Y, 1/2+Z", true, {-1, 0, 0, 0, -1, 0, 0, 0, 1, 0.5f, 0, 0.5f}},
      {"-Y, X-Y, Z", true, {0, -1, 0, 1, -1, 0, 0, 0, 1, 0, 0, 0}},
      {"Y, X, -Z+ 0.50000", true, {0, 1, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0.5f}},
      {"0.75-Y, 0.25+X, 0.25+Z", true, {0, -1, 0, 1, 0, 0, 0, 0, 1, 0.75f, 0.25f, 0.25f}},
      {"-x, y,-z ", true, {-1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 0}},
      {"X+2/3, Y+1/3, Z+1/3", true, {1, 0, 0, 0, 1, 0, 0, 0, 1, 2.0f / 3, 1.0f / 3, 1.0f / 3}},
      {"X+X, Y, Z", false, {}},          // coefficient of x twice
      {"X, Y, X", false, {}},            // determinant 0
      {"1/2+X+1/2, Y, Z", false, {}},    // translation twice
      {"1/0.05+X, Y, Z", false, {}},     // denominator below 0.1
      {"2X, Y, Z", false, {}},           // determinant 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SymOp op;
    ASSERT_EQ(parse_symm_operator(c.text, op), c.good);
    if (!c.good) continue;
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(op[i], c.op[i], 1e-6) << "component " << i;
  }
}

TEST(ModelReader, FreeVariables) {
  const std::vector<double> fv = {0.0, 1.0, 0.75};  // fv(1) = 1, fv(2) = 0.75
  struct Case {
    double v;
    bool good;
    double value;
  };
  const Case cases[] = {{11.0, true, 1.0},   {10.5, true, 0.5},  {21.0, true, 0.75}, {-21.0, true, 0.25},
                        {0.25, true, 0.25},  {-1.2, true, -1.2}, {31.0, false, 0},   {20.5, true, 0.375},
                        {10.16667, true, 0.16667}, {-31.0, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    double value = 0;
    ASSERT_EQ(decode_free_variable(c.v, fv, value), c.good);
    if (c.good) {
      EXPECT_NEAR(value, c.value, 1e-9);
    }
  }
}

TEST(ModelReader, TypesCellsAndAtoms) {
  const ModelReading r = read_text(
      "TITL model ! a comment\n"
      "CELL 1.5418 10 11 12 90 100 90\n"
      "ZERR 4 0.001 0.001 0.001 0 0.01 0\n"
      "LATT -2\n"
      "SYMM -X, 1/2+Y, -Z\n"
      "SFAC C D FE\n"
      "SFAC N 12.2126 0.0057 3.1322 9.8933 2.0125 28.9975 1.1663 =\n"
      "   0.5826 -11.529 0.0061 0.0033 1.96 0.77 14.0\n"
      "DISP $D 0.5 0.25\n"
      "TWIN -1 0 0 0 -1 0 0 0 -1\n"
      "FVAR 0.5 0.6\n"
      "C1 1 0.1 0.2 0.3 11.0 0.04\n"
      "H1 2 0.2 0.2 0.3 11.0 -1.2\n"
      "H2 2 0.3 0.2 0.3 21.0 -1.5\n"
      "Q1 1 0.1 0.2 0.3 11.0 0.05 1.27\n"
      "FE1 3 0.5 0 0 -21 0.01 0.02 0.03 0 0.001 0\n"
      "N1 4 0.1 0.1 0.1\n"
      "HKLF 4\n"
      "ignored 1 2 3 4\n");
  ASSERT_TRUE(r.good) << r.line << ": " << r.instruction;
  const AtomicModel& m = r.model;
  EXPECT_EQ(r.twin_count, 1);
  EXPECT_EQ(m.lattice, -2);
  ASSERT_EQ(m.operators.size(), 2u);
  EXPECT_FLOAT_EQ(m.wavelength, 1.5418f);
  EXPECT_EQ(m.radiation, "Cu");
  ASSERT_EQ(m.types.size(), 4u);
  EXPECT_EQ(m.types[1].name.view(), "D ");
  // D scatters as H; its DISP values replace the table's.
  EXPECT_FLOAT_EQ(m.types[1].gauss[0], kScattering[1].gauss[0]);
  EXPECT_FLOAT_EQ(m.types[1].fp, 0.5f);
  EXPECT_FLOAT_EQ(m.types[1].fdp, 0.25f);
  // Iron takes the Cu K-alpha columns at 1.5418 A.
  EXPECT_FLOAT_EQ(m.types[2].fp, -1.1336f);
  EXPECT_FLOAT_EQ(m.types[2].fdp, 3.1974f);
  // Eleven numbers over a continuation line; the rest ignored.
  EXPECT_EQ(m.types[3].name.view(), "N ");
  EXPECT_FLOAT_EQ(m.types[3].gauss[8], -11.529f);
  EXPECT_FLOAT_EQ(m.types[3].fdp, 0.0033f);

  ASSERT_EQ(m.atoms.size(), 6u);
  EXPECT_FLOAT_EQ(m.atoms[0].U[0], 0.04f);
  EXPECT_FLOAT_EQ(m.atoms[1].U[0], 0.048f);  // 1.2 x 0.04
  EXPECT_FLOAT_EQ(m.atoms[2].U[0], 0.06f);   // the reference is still C1's
  EXPECT_FLOAT_EQ(m.atoms[2].sof, 0.6f);     // fv(2)
  EXPECT_FLOAT_EQ(m.atoms[3].U[0], 0.05f);   // the peak height ignored
  EXPECT_TRUE(m.atoms[4].anisotropic);
  EXPECT_NEAR(m.atoms[4].sof, 0.4, 1e-6);    // 1 - fv(2)
  EXPECT_EQ(m.atoms[4].type, 3);
  EXPECT_FLOAT_EQ(m.atoms[5].sof, 1.0f);
  EXPECT_FLOAT_EQ(m.atoms[5].U[0], 0.05f);

  // Reciprocal metric of a monoclinic cell: a* = 1/(a sin beta), c* likewise,
  // b* = 1/b, cos beta* = -cos beta.
  const double sb = std::sin(100 * M_PI / 180), cb = std::cos(100 * M_PI / 180);
  EXPECT_NEAR(m.metric[0], 1 / (100 * sb * sb), 1e-6);
  EXPECT_NEAR(m.metric[1], 1 / 121.0, 1e-6);
  EXPECT_NEAR(m.metric[4], 2 * (-cb) / (10 * 12 * sb * sb), 1e-6);
  EXPECT_NEAR(m.volume, 10 * 11 * 12 * sb, 1e-2);
}

TEST(ModelReader, WavelengthBands) {
  struct Case {
    const char* wavelength;
    const char* radiation;
    float c_fp;  // carbon f' of the band
  };
  const Case cases[] = {{"1.5418", "Cu", 0.0181f}, {"1.3414", "Ga", 0.0137f}, {"0.56086", "Ag", 0.0015f},
                        {"1.0", "", 0.0033f},      {"0.71073", "Mo", 0.0033f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wavelength);
    const ModelReading r =
        read_text(std::string("CELL ") + c.wavelength + " 10 10 10 90 90 90\nSFAC C\nC1 1 0.1 0.2 0.3\n");
    ASSERT_TRUE(r.good);
    EXPECT_EQ(r.model.radiation, c.radiation);
    EXPECT_FLOAT_EQ(r.model.types[0].fp, c.c_fp);
  }
  // SFAC before CELL: the wavelength is still unknown (-1) and Ag applies.
  const ModelReading r = read_text("SFAC C\nCELL 1.5418 10 10 10 90 90 90\nC1 1 0.1 0.2 0.3\n");
  ASSERT_TRUE(r.good);
  EXPECT_FLOAT_EQ(r.model.types[0].fp, 0.0015f);
}

// n lines of four numbers each ending in "=", the first to follow a keyword.
std::string continued(int n) {
  std::string t;
  for (int i = 0; i < n; ++i) t += " 1 2 3 4 =\n   ";
  return t;
}

TEST(ModelReader, BadFiles) {
  struct Case {
    const char* what;
    std::string text;
    long line;
    const char* instruction;
    bool hydrogen;
  };
  const std::string head = kHead;  // three lines
  const Case cases[] = {
      {"name and comment only", head + "C1 ! atom\n", 4, "C1 ! atom", false},
      {"FRAG", head + "FRAG 17\n", 4, "FRAG 17", false},
      {"LAUE", head + "LAUE\n", 4, "LAUE", false},
      {"keyword beginning +", head + "+include.ins\n", 4, "+include.ins", false},
      {"HFIX", head + "HFIX 43 C1\n", 4, "HFIX 43 C1", true},
      {"bad number", head + "C1 1 0.1 0.2 0.3 1.2.3\n", 4, "C1 1 0.1 0.2 0.3 1.2.3", false},
      {"bad number on a continuation", head + "C1 1 0.1 0.2 =\n  0.3 11 .\n", 5, "C1 1 0.1 0.2 =", false},
      {"continuation missing", head + "C1 1 0.1 0.2 =\n", 4, "C1 1 0.1 0.2 =", false},
      {"bad SYMM", "TITL\nSYMM X, Y, X\n", 2, "SYMM X, Y, X", false},
      {"CELL with 6 numbers", "CELL 10 10 10 90 90 90\n", 1, "CELL 10 10 10 90 90 90", false},
      // A cell that cannot exist leaves the model without one; here there
      // are no atoms either.
      {"CELL with impossible angles, no atoms", "CELL 1 10 10 10 120 120 120\n", 1, "CELL 1 10 10 10 120 120 120",
       false},
      {"CELL with a zero axis, no atoms", "CELL 1 10 0 10 90 90 90\n", 1, "CELL 1 10 0 10 90 90 90", false},
      // Cells that can exist but lie beyond the reader's limits.
      {"CELL with an axis of 1e6", "CELL 1 1000000 10 10 90 90 90\nSFAC C\nC1 1 0.1 0.2 0.3\n", 1,
       "CELL 1 1000000 10 10 90 90 90", false},
      {"CELL nearly flat", "CELL 1 10 10 10 60 60 119.99999\nSFAC C\nC1 1 0.1 0.2 0.3\n", 1,
       "CELL 1 10 10 10 60 60 119.99999", false},
      {"unknown element", "CELL 1 10 10 10 90 90 90\nSFAC C CH\n", 2, "SFAC C CH", false},
      {"SFAC with 10 numbers", head + "SFAC X 1 2 3 4 5 6 7 8 9 10\n", 4, "SFAC X 1 2 3 4 5 6 7 8 9 10", false},
      {"DISP for no type", head + "DISP $FE 0.1 0.2\n", 4, "DISP $FE 0.1 0.2", false},
      {"DISP with one number", head + "DISP $C 0.1\n", 4, "DISP $C 0.1", false},
      {"AFIX above 16", head + "AFIX 171\n", 4, "AFIX 171", false},
      {"LATT 0", head + "LATT 0\n", 4, "LATT 0", false},
      {"LATT 8", head + "LATT -8\n", 4, "LATT -8", false},
      {"atom with 3 numbers", head + "C1 1 0.1 0.2\n", 4, "C1 1 0.1 0.2", false},
      {"atom with 9 numbers", head + "C1 1 0.1 0.2 0.3 11 0.01 0.01 0.01 0\n", 4,
       "C1 1 0.1 0.2 0.3 11 0.01 0.01 0.01 0", false},
      {"atom of type 3", head + "C1 3 0.1 0.2 0.3\n", 4, "C1 3 0.1 0.2 0.3", false},
      {"atom of type 0", head + "C1 0 0.1 0.2 0.3\n", 4, "C1 0 0.1 0.2 0.3", false},
      {"free variable not given", head + "C1 1 0.1 0.2 0.3 21\n", 4, "C1 1 0.1 0.2 0.3 21", false},
      {"riding U with no reference", head + "H1 1 0.1 0.2 0.3 11 -1.2\n", 4, "H1 1 0.1 0.2 0.3 11 -1.2", false},
      {"hydrogen at the origin under AFIX 137", head + "AFIX 137\nH1 1 0 0 0 11 0.05\n", 5,
       "H1 1 0 0 0 11 0.05", true},
      {"no atoms", head + "UNIT 4 4\nHKLF 4\n", 5, "HKLF 4", false},
      {"no CELL", "SFAC C\nC1 1 0.1 0.2 0.3\n", 2, "C1 1 0.1 0.2 0.3", false},
      {"a 49th operator", [] {
         std::string t = "CELL 1 10 10 10 90 90 90\n";
         for (int i = 0; i < 48; ++i) t += "SYMM -X, -Y, Z\n";
         return t;
       }(),
       49, "SYMM -X, -Y, Z", false},
      {"numbers without end over = lines", "C1 1" + continued(25001) + "5\n", 25000, "C1 1 1 2 3 4 =", false},
      {"too many free variables", "FVAR" + continued(15000) + "1\nFVAR" + continued(15000) + "1\n", 30002,
       "FVAR 1 2 3 4 =", false},
      {"too many atoms", head + "C1 1 0.1 0.2 0.3\nC2 1 0.1 0.2 0.3\nC3 1 0.1 0.2 0.3\n", 6, "C3 1 0.1 0.2 0.3",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ModelReading r = read_text(c.text, 2);
    EXPECT_FALSE(r.good);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.instruction, c.instruction);
    EXPECT_EQ(r.hydrogen, c.hydrogen);
  }
}

// A cell that cannot exist (core's check_cell) does not make the file bad:
// the reading says why, keeps the wavelength and leaves the model without a
// cell, which set_model_cell then gives it (as the ideal-data dialogue does
// with the cell typed at the cell question).
TEST(ModelReader, CellThatCannotExist) {
  ModelReading r = read_text("CELL 1.5418 10 11 12 30 40 80\nSFAC C\nC1 1 0.1 0.2 0.3\n");
  ASSERT_TRUE(r.good) << r.line << ": " << r.instruction;
  EXPECT_EQ(r.cell_check.fault, CellFault::kAngleTriangle);
  EXPECT_EQ(cell_fault_text(r.cell_check), "gamma >= alpha + beta");
  EXPECT_FLOAT_EQ(r.model.wavelength, 1.5418f);
  EXPECT_EQ(r.model.radiation, "Cu");
  EXPECT_EQ(r.model.volume, 0.0f);
  ASSERT_EQ(r.model.atoms.size(), 1u);

  const double cell[6] = {10, 11, 12, 90, 100, 90};
  ASSERT_TRUE(set_model_cell(r.model, cell));
  const double sb = std::sin(100 * M_PI / 180);
  EXPECT_NEAR(r.model.metric[0], 1 / (100 * sb * sb), 1e-6);
  EXPECT_NEAR(r.model.volume, 10 * 11 * 12 * sb, 1e-2);
  const double flat[6] = {10, 10, 10, 60, 60, 119.99999};
  EXPECT_FALSE(set_model_cell(r.model, flat));
  EXPECT_NEAR(r.model.volume, 10 * 11 * 12 * sb, 1e-2);  // unchanged

  // A later CELL line that can exist replaces the refused one.
  r = read_text("CELL 1 10 10 10 90 90 190\nCELL 1 10 10 10 90 90 90\nSFAC C\nC1 1 0.1 0.2 0.3\n");
  ASSERT_TRUE(r.good);
  EXPECT_TRUE(r.cell_check.possible());
  EXPECT_NEAR(r.model.volume, 1000, 1e-3);
}

TEST(ModelReader, AcceptedOddities) {
  struct Case {
    const char* what;
    std::string body;
    std::size_t atoms;
  };
  const Case cases[] = {
      {"AFIX 66 at the origin", "AFIX 66\nC1 1 0 0 0\n", 1},
      {"AFIX 0 at the origin", "AFIX 0\nC1 1 0 0 0\n", 1},
      {"lines beginning with a blank", " C9 1 0.1 0.2 0.3\nC1 1 0.1 0.2 0.3\n", 1},
      {"instructions passed over", "REM C9 1 2 3 4\nWGHT 0.1\nL.S. 4\nC1 1 0.1 0.2 0.3\n", 1},
      {"no END", "C1 1 0.1 0.2 0.3\nC2 1 0.2 0.2 0.3", 2},
      {"END stops", "C1 1 0.1 0.2 0.3\nEND\nC2 1 0.2 0.2 0.3 8 9 10 11\n", 1},
      {"lone minus dropped", "C1 1 - 0.1 0.2 0.3\n", 1},
      // The rest of a line beyond the longest a line may be is no line of its
      // own: no second atom. (Cut after 65,536 characters, "C2" would begin
      // a line.)
      {"an over-long REM line", "REM" + std::string(LineReader::kLongestLine - 3, ' ') + "C2 1 0.2 0.2 0.3\nC1 1 0.1 0.2 0.3\n",
       1},
      {"numbers run together", "C1 1 0.1-0.2-0.3\n", 1},
      {"48 operators", [] {
         std::string t;
         for (int i = 0; i < 47; ++i) t += "SYMM -X, -Y, Z\n";
         return t + "C1 1 0.1 0.2 0.3\n";
       }(),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ModelReading r = read_text(kHead + c.body);
    ASSERT_TRUE(r.good) << r.line << ": " << r.instruction;
    EXPECT_EQ(r.model.atoms.size(), c.atoms);
  }
  const ModelReading r = read_text(std::string(kHead) + "C1 1 0.1-0.2-0.3\n");
  EXPECT_FLOAT_EQ(r.model.atoms[0].y, -0.2f);
  EXPECT_FLOAT_EQ(r.model.atoms[0].z, -0.3f);
}

// The numbers of one instruction line, as every model file is read: the
// exponents that refinement programs write (E, and D as Fortran writes
// double precision), numbers run together by a minus, names passed over,
// and anything glued to a number refused.
TEST(ModelReader, NumbersOfAnInstructionLine) {
  struct Case {
    const char* text;
    InstructionLine state;
    std::vector<double> numbers;  // read before the end (all of them when readable)
  };
  const Case cases[] = {
      {" 0.71073 1.6193e1 6.822", InstructionLine::kComplete, {0.71073, 16.193, 6.822}},
      {" 1e7 1E-2 2.5D+1 25d-1 -.5", InstructionLine::kComplete, {1e7, 0.01, 25, 2.5, -0.5}},
      {" +16.193,8.64", InstructionLine::kComplete, {16.193, 8.64}},
      {" 0.1-0.2-0.3", InstructionLine::kComplete, {0.1, -0.2, -0.3}},
      {" 1.5e-3-2", InstructionLine::kComplete, {0.0015, -2}},
      {" C1 1 - 0.5", InstructionLine::kComplete, {1, 0.5}},  // name passed over, lone minus dropped
      {" $Fe 0.3 0.8", InstructionLine::kComplete, {0.3, 0.8}},
      {" 10 11 = 12", InstructionLine::kContinued, {10, 11}},
      {" 10 11 ! 12 =", InstructionLine::kComplete, {10, 11}},
      {" 10 11 12x", InstructionLine::kUnreadable, {10, 11}},
      {" 10 5e 12", InstructionLine::kUnreadable, {10}},
      {" 10 1.2.3", InstructionLine::kUnreadable, {10}},
      {" 10 1e400", InstructionLine::kUnreadable, {10}},
      {" .", InstructionLine::kUnreadable, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<double> numbers;
    EXPECT_EQ(instruction_numbers(c.text, numbers, 100), c.state);
    ASSERT_EQ(numbers.size(), c.numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_DOUBLE_EQ(numbers[i], c.numbers[i]) << i;
  }
}

// A model file gives one cell whichever road reads it: the ideal-data
// reader, and the reader of a model file named as the instrument file. A
// line that cannot be read is named by both (its number; for a continued
// instruction, that of the line where reading stopped).
TEST(ModelReader, OneReadingOfTheCellOnBothRoads) {
  const std::string atoms = "SFAC C\nC1 1 0.1 0.2 0.3\n";
  struct Case {
    const char* what;
    std::string cell_lines;  // the lines after "TITL x"
    float a, c;              // the cell read, or
    long bad_line;           // the line that cannot be read (0 when none)
  };
  const Case cases[] = {
      {"E exponent", "CELL 0.71073 1.6193e1 6.822 8.64 67.41 80.92 62.62\n", 16.193f, 8.64f, 0},
      {"D exponent", "CELL 0.71073 16193D-3 6.822 0.864d1 67.41 80.92 62.62\n", 16.193f, 8.64f, 0},
      {"continued", "CELL 0.71073 10 11 =\n   12 90 100.5 90\n", 10, 12, 0},
      {"comment", "cell 0.71073 10 11 12 90 100.5 90 ! 13\n", 10, 12, 0},
      {"the last CELL line", "CELL 1 9 9 9 90 90 90\nCELL 0.71073 10 11 12 90 100.5 90\n", 10, 12, 0},
      {"glued letter", "CELL 0.71073 10 11 12x 90 100.5 90\n", 0, 0, 2},
      {"six numbers", "CELL 10 11 12 90 100.5 90\n", 0, 0, 2},
      {"continued, unreadable", "CELL 0.71073 10 11 =\n   12 90 1e 90\n", 0, 0, 3},
      {"continuation missing", "CELL 0.71073 10 11 =\n", 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A missing continuation leaves nothing after the CELL line.
    const bool last = std::string(c.what) == "continuation missing";
    const std::string text = "TITL x\n" + c.cell_lines + (last ? "" : atoms);
    const ModelReading model = read_text(text);
    LineReader in;
    in.open_text(text);
    const ModelFileCell cell = read_model_file_cell(in);
    if (c.bad_line == 0) {
      ASSERT_TRUE(model.good) << model.line << ": " << model.instruction;
      EXPECT_FLOAT_EQ(model.model.cell[0], c.a);
      EXPECT_FLOAT_EQ(model.model.cell[2], c.c);
      ASSERT_TRUE(cell.cell_read);
      EXPECT_FLOAT_EQ(cell.cell[0], c.a);
      EXPECT_FLOAT_EQ(cell.cell[2], c.c);
      EXPECT_EQ(cell.cell, model.model.cell);
      EXPECT_FLOAT_EQ(cell.wavelength, model.model.wavelength);
    } else {
      EXPECT_FALSE(model.good);
      EXPECT_EQ(model.line, c.bad_line);
      EXPECT_FALSE(cell.cell_read);
      EXPECT_EQ(cell.cell_line, c.bad_line);
    }
  }
}

// Exponents on atom lines: 1.1e1 is the occupancy 11 (fixed at 1 by the
// free-variable rule), not 1.1.
TEST(ModelReader, ExponentsOnAtomLines) {
  const ModelReading r = read_text(std::string(kHead) + "C1 1 1.0E-1 0.2 0.3 1.1e1 5D-2\n");
  ASSERT_TRUE(r.good) << r.line << ": " << r.instruction;
  ASSERT_EQ(r.model.atoms.size(), 1u);
  EXPECT_FLOAT_EQ(r.model.atoms[0].x, 0.1f);
  EXPECT_FLOAT_EQ(r.model.atoms[0].sof, 1.0f);
  EXPECT_FLOAT_EQ(r.model.atoms[0].U[0], 0.05f);
}

// A wavelength no one could type (0.0001 to 999 Angstrom) is refused: the
// reading names its line and goes on without a wavelength or radiation.
TEST(ModelReader, WavelengthOutsideWhatIsTyped) {
  struct Case {
    const char* cell;
    long line;
    float wavelength;
    const char* radiation;
  };
  const Case cases[] = {
      {"CELL 1.5418 10 10 10 90 90 90\n", 0, 1.5418f, "Cu"},
      {"CELL 0.0001 10 10 10 90 90 90\n", 0, 0.0001f, ""},
      {"CELL 999 10 10 10 90 90 90\n", 0, 999, ""},
      {"CELL 0 10 10 10 90 90 90\n", 2, -1, ""},
      {"CELL -0.71 10 10 10 90 90 90\n", 2, -1, ""},
      {"CELL 1000 10 10 10 90 90 90\n", 2, -1, ""},
      {"CELL 0.71073 10 10 10 90 90 90\nCELL 1e30 10 10 10 90 90 90\n", 3, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    const ModelReading r = read_text(std::string("TITL x\n") + c.cell + "SFAC C\nC1 1 0.1 0.2 0.3\n");
    ASSERT_TRUE(r.good) << r.line << ": " << r.instruction;
    EXPECT_EQ(r.wavelength_line, c.line);
    EXPECT_FLOAT_EQ(r.model.wavelength, c.wavelength);
    EXPECT_TRUE(r.model.radiation == c.radiation) << r.model.radiation.view();
  }
}

// Atoms of the real models, decoded by hand from their lines.
TEST(ModelReader, RealModels) {
  const std::string dir = TARVO_TEST_DATA "/real/";
  {
    // FVAR 0.31437 0.77327; LATT 3 and five SYMM lines.
    LineReader in(dir + "fe_perchlorate_2240189/2240189.res");
    const ModelReading r = read_atomic_model(in, 100000);
    ASSERT_TRUE(r.good) << r.line << ": " << r.instruction;
    EXPECT_EQ(r.model.lattice, 3);
    EXPECT_EQ(r.model.operators.size(), 6u);
    EXPECT_EQ(r.model.types.size(), 4u);
    const ModelAtom& fe = r.model.atoms[0];  // FE1 1 0 0 0.5 10.16667 U11 U11 U33 0 0 U12
    EXPECT_NEAR(fe.sof, 0.16667, 1e-6);
    EXPECT_TRUE(fe.anisotropic);
    EXPECT_FLOAT_EQ(fe.U[2], 0.02514f);
    EXPECT_FLOAT_EQ(fe.U[5], 0.00785f);
  }
  {
    // Explicit SFAC lines with 14 numbers each over a continuation.
    LineReader in(dir + "oz167/oz167.ins");
    const ModelReading r = read_atomic_model(in, 100000);
    ASSERT_TRUE(r.good) << r.line << ": " << r.instruction;
    ASSERT_EQ(r.model.types.size(), 7u);
    EXPECT_EQ(r.model.types[5].name.view(), "PD");
    EXPECT_FLOAT_EQ(r.model.types[5].fp, -0.9988f);
    EXPECT_FLOAT_EQ(r.model.types[5].fdp, 1.0072f);
    EXPECT_FLOAT_EQ(r.model.types[0].gauss[8], 0.2156f);
  }
  for (const char* name : {"ylid/ylid.ins", "ccdc677069/CCDC677069.ins", "b10f12/hibflq.ins"}) {
    SCOPED_TRACE(name);
    LineReader in(dir + name);
    EXPECT_FALSE(read_atomic_model(in, 100000).good);  // no atoms
  }
}

}  // namespace
