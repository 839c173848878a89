// Measured datasets read through the program: the number of records, the
// scale message, the mean I/sigma and the lattice exceptions with the
// suggested lattice. Expected figures come from an independent reading of
// the files (tests/data/import/expected_real.py, Python's own number
// parsing) and cell volumes from gemmi.
#include <gtest/gtest.h>

#include <string>

#include "dialogue_harness.hpp"

namespace {

TEST(ImportReal, MeasuredDatasets) {
  struct Case {
    const char* folder;
    const char* file;
    const char* cell;
    const char* radiation;
    const char* read_line;  // console, after the scale message if any
    const char* scale;      // nullptr: no message
    const char* rows[4];    // lattice-exceptions rows on the console
    char suggestion;
    const char* listing_lattice;
  };
  const Case cases[] = {
      // C-centred monoclinic, Cu radiation; batch column; an overflow mark of
      // 999999. makes the largest intensity, so the data are scaled by 0.001.
      {"ccdc677069", "CCDC677069.hkl", "19.0547 5.9001 23.5604 90 94.4109 90", "Cu",
       "   33480 reflections read from file CCDC677069.hkl\r\n   Mean (I/sigma) =   20.32",
       " ** Data multiplied by   0.0010  to bring onto reasonable scale **",
       {" N (total) =          0  16748  16748      0  16744  16748  22317  22306  33480",
        " N (int>3sigma) =     0  13483  13483      0  13295  13483  17893  17961  26891",
        " Mean intensity =   0.0   14.1   14.1    0.0   13.3   14.1   14.6   13.8   14.2",
        " Mean int/sigma =   0.0   20.5   20.5    0.0   19.2   20.5   20.4   20.3   20.3"},
       'C', "Lattice type: C chosen          Volume:      2640.92"},
      // Body-centred tetragonal (I 41/a), largest intensity 8617.96: no scaling.
      {"b10f12", "hibflq.hkl", "6.4118 6.4118 27.5508 90 90 90", "Mo",
       "    3613 reflections read from file hibflq.hkl\r\n   Mean (I/sigma) =   18.38",
       nullptr,
       {" N (total) =          0   1808   1795   1807      0   2705   2411   2398   3613",
        " N (int>3sigma) =     0   1646   1631   1721      0   2499   2207   2197   3306",
        " Mean intensity =   0.0  292.2  292.1  301.8    0.0  295.4  303.2  311.3  297.6",
        " Mean int/sigma =   0.0   18.5   18.5   19.1    0.0   18.7   18.5   18.6   18.4"},
       'I', "Lattice type: I chosen          Volume:      1132.65"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    tarvo_test::ScratchDir dir;
    dir.copy_in(std::string(TARVO_TEST_DATA) + "/real/" + c.folder + "/" + c.file, c.file);
    // No instrument file: the cell prompt, e.s.d.s, radiation, chiral flag
    // (empty), the suggested lattice type (empty), Q at the main menu.
    const std::string answers = std::string(c.cell) + "\n0 0 0 0 0 0\n" + c.radiation + "\n\n\nQ\n";
    const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir.path(), {"-t", c.file}, answers, 60);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    const std::string out = tarvo_test::visible(r.out);
    EXPECT_NE(out.find(c.read_line), std::string::npos) << out;
    if (c.scale != nullptr) {
      EXPECT_NE(out.find(c.scale), std::string::npos);
    } else {
      EXPECT_EQ(out.find("multiplied"), std::string::npos);
    }
    EXPECT_EQ(out.find("incorrectly formatted"), std::string::npos);
    for (const char* row : c.rows) EXPECT_NE(out.find(std::string(row) + "\r\n"), std::string::npos) << row;
    EXPECT_NE(out.find(std::string(" Select option [") + c.suggestion + "]: "), std::string::npos);
    const std::string stem = std::string(c.file).substr(0, std::string(c.file).size() - 4);
    EXPECT_NE(dir.read(stem + ".tvo").find(c.listing_lattice), std::string::npos);
  }
}

}  // namespace
