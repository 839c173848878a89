// The instrument-file and "_pr" readers over text in memory: what a whole
// file leaves in the shared records.
#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "core/instrument_reader.hpp"

namespace tarvo {
namespace {

struct Reading {
  ScriptedConsole console;
  Session s{console};
  LineReader in;
  explicit Reading(const std::string& text) { in.open_text(text); }
};

TEST(InstrumentReader, WholeFileFromMemory) {
  Reading x(
      "FILEID  DIFF-7 ...\r\n"
      "CELL 10.0 11.0 12.0 90 100.5 90\r\n"
      "CELLSD 0.001 0.002 0.003 0.01 0.02 0.03\r\n"
      "SOUR  CU\r\n"
      "REFL   1   2   3   0   0   30.0\r\n"
      "REFL   1   2   4   0   0   10.0\r\n"
      "FACE 1 0 0 0.05\r\n");
  // Whatever an earlier file left is replaced by the start values.
  x.s.p3.face_count = 7;
  x.s.p3.cell_refl_count = 99;
  const CellLines lines = read_instrument_lines(instrument_records(x.s), x.in);
  EXPECT_TRUE(lines.cell_read);
  EXPECT_EQ(lines.cell_line, 2);
  EXPECT_EQ(lines.esd_line, 3);
  EXPECT_EQ(x.s.p3.source_program.str(), "DIFF-7");
  EXPECT_EQ(x.s.laue.cell_current, (Cell{10.0f, 11.0f, 12.0f, 90.0f, 100.5f, 90.0f}));
  EXPECT_EQ(x.s.disp.cell_esd, (Cell{0.001f, 0.002f, 0.003f, 0.01f, 0.02f, 0.03f}));
  EXPECT_EQ(x.s.disp.radiation.str(), "Cu");
  EXPECT_FLOAT_EQ(x.s.disp.wavelength, 1.54178f);
  // Two reflections at 2-theta 30 and 10 degrees: theta from 5 to 15.
  EXPECT_EQ(x.s.p3.cell_refl_count, 2);
  EXPECT_FLOAT_EQ(x.s.p3.cell_theta_min, 5.0f);
  EXPECT_FLOAT_EQ(x.s.p3.cell_theta_max, 15.0f);
  EXPECT_EQ(x.s.p3.face_count, 1);
  EXPECT_EQ(x.console.output(), "");

  // No readable cell line: the cell is the start value, all zero.
  Reading y("CELL 1 2 3 4 5\nCCOL red\n");
  y.s.laue.cell_current[0] = 9.0f;
  EXPECT_FALSE(read_instrument_lines(instrument_records(y.s), y.in).cell_read);
  EXPECT_EQ(y.s.laue.cell_current, Cell{});
}

TEST(InstrumentReader, ProgramFileCell) {
  struct Case {
    const char* text;
    bool found;
    float a;
  };
  // The first line beginning "CELL" decides, readable or not.
  // The rest of a line longer than the longest a line may be is no line of
  // its own, whatever it holds.
  // (Cut after 65,536 characters, "CELL" would begin a line.)
  const std::string over_long = "header" + std::string(LineReader::kLongestLine - 6, ' ') + "CELL 7 7 7 90 90 90\n";
  const Case cases[] = {{"header\nCELL  5.5 6 7 90 95 90\nCELL 1 1 1 90 90 90\n", true, 5.5f},
                        {over_long.c_str(), false, 9.0f},
                        {"CELLS are below\nCELL 1 1 1 90 90 90\n", false, 9.0f},
                        {" CELL 1 1 1 90 90 90\n", false, 9.0f},
                        {"", false, 9.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text).substr(0, 60));
    Reading x(c.text);
    x.s.laue.cell_current[0] = 9.0f;
    EXPECT_EQ(read_pr_cell(x.s.laue.cell_current, x.in), c.found);
    EXPECT_FLOAT_EQ(x.s.laue.cell_current[0], c.a);
  }
}

}  // namespace
}  // namespace tarvo
