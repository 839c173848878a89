// Reflection files of other programs read through the whole program:
// Scalepack, XDS_ASCII and CIF files named on the command line or typed at
// the file-name prompt, with the cell each file carries and the questions
// and messages around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialogue_harness.hpp"

namespace {

using tarvo_test::ScratchDir;

struct ProgramRun : tarvo_test::ProgramRun {
  void copy_real(const std::string& relative, const std::string& name) const {
    dir.copy_in(std::string(TARVO_TEST_DATA) + "/real/" + relative, name);
  }
};

// Cell accepted, e.s.d.s, radiation, chiral flag (empty), lattice P, Q.
const char* const kAcceptCell = "\n0 0 0 0 0 0\nMo\n\nP\nQ\n";
const char* const kTypedCell = "10 10 10 90 90 90\n0 0 0 0 0 0\nMo\n\nP\nQ\n";
const char* const kUseCell = " Use cell from reflection data file [Y]: ";
const char* const kCellPrompt = " Enter cell (Angstroms and degrees) corresponding to indices in file (if any):";

// A merged file with anomalous columns; I/sigma is 100 for each record.
const char* const kMergedSca =
    "    1\n"
    " -987\n"
    "    10.000    11.000    12.000    90.000    95.000    90.000 p21\n"
    "   1   0   0  2000.0    20.0  1000.0    10.0\n"
    "   0   1   0   500.0     5.0\n";

TEST(ScalepackDialogue, MergedFileShowsItsCellOnce) {
  ProgramRun run;
  run.dir.write("name.sca", kMergedSca);
  run.go({"-t", "name.sca"}, kAcceptCell);
  EXPECT_FALSE(run.shows("[D] DENZO"));  // no file-type menu for a command-line name
  const std::string cell = "\r\n Cell:    10.000    11.000    12.000    90.000    95.000    90.000\r\n";
  EXPECT_EQ(run.count(cell), 1) << run.out;  // the space-group name is left out, and accepting shows nothing more
  EXPECT_LT(run.at(cell), run.at("       3 reflections read from file name.sca\r\n   Mean (I/sigma) =  100.00"));
  EXPECT_LT(run.at("Mean (I/sigma)"), run.at(kUseCell));
  EXPECT_FALSE(run.shows(kCellPrompt));
  // Volume 10 x 11 x 12 x sin(95 degrees) = 1314.98.
  const std::string tvo = run.dir.read("name.tvo");
  EXPECT_NE(tvo.find("   10.000   11.000   12.000    90.00    95.00    90.00\n"), std::string::npos) << tvo;
  EXPECT_NE(tvo.find("       3 Reflections read from file name.sca; mean (I/sigma) =  100.00"), std::string::npos);
  EXPECT_NE(tvo.find("Lattice type: P chosen          Volume:      1314.98"), std::string::npos);
}

TEST(ScalepackDialogue, UnmergedFileAsksForTheCell) {
  ProgramRun run;
  run.dir.write("name.sca",
                "    1 P1\n  1  0  0  0  1  0  0  0  1\n  0  0  0\n"
                "   1   0   0   1   0   0     1 0 0  1  2000.0    20.0\n"
                "  -1   0   0   1   0   0     1 0 0  1  1000.0  0.0001\n");
  run.go({"-t", "name.sca"}, kTypedCell);
  EXPECT_TRUE(run.shows("       1 reflections read from file name.sca"));
  EXPECT_FALSE(run.shows(" Cell:"));
  EXPECT_FALSE(run.shows(kUseCell));
  EXPECT_TRUE(run.shows(kCellPrompt));
  EXPECT_NE(run.dir.read("name.tvo").find("Volume:      1000.00"), std::string::npos);
}

TEST(ScalepackDialogue, TypedNameOffersScalepack) {
  ProgramRun run;
  run.dir.write("name.sca", kMergedSca);
  run.go({"-t"}, std::string("name.sca\n\n") + kAcceptCell);
  EXPECT_TRUE(run.shows(" [D] DENZO/SCALEPACK or HKL2000 .sca file\r\n"));
  EXPECT_TRUE(run.shows(" Select option [D]: "));
  EXPECT_TRUE(run.shows("       3 reflections read from file name.sca"));
}

TEST(XdsDialogue, MeasuredFile) {
  // 412 records of 453 (41 rejected); largest intensity 3949 and mean
  // I/sigma 7.75 from cctbx's reading of the file.
  const std::string cell = " Cell:   79.336    79.336    37.797  90.000  90.000  90.000";
  {
    SCOPED_TRACE("cell accepted");
    ProgramRun run;
    run.copy_real("protein_301_helical/XDS_ASCII.HKL", "XDS_ASCII.HKL");
    run.go({"-t", "XDS_ASCII.HKL"}, kAcceptCell);
    EXPECT_TRUE(run.shows("     412 reflections read from file XDS_ASCII.HKL\r\n   Mean (I/sigma) =    7.75"));
    EXPECT_FALSE(run.shows("multiplied"));
    // Shown as the file is read, and again when it is taken.
    EXPECT_EQ(run.count(cell), 2) << run.out;
    EXPECT_LT(run.at(cell), run.at(" reflections read"));
    EXPECT_FALSE(run.shows(kCellPrompt));
    EXPECT_NE(run.dir.read("XDS_ASCII.tvo").find("   79.336   79.336   37.797    90.00    90.00    90.00"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("N: the cell prompt");
    ProgramRun run;
    run.copy_real("protein_301_helical/XDS_ASCII.HKL", "XDS_ASCII.HKL");
    run.go({"-t", "XDS_ASCII.HKL"}, std::string("N\n") + kTypedCell);
    EXPECT_EQ(run.count(" Cell:"), 1);
    EXPECT_TRUE(run.shows(kCellPrompt));
  }
  {
    SCOPED_TRACE("q ends the run");
    ProgramRun run;
    run.copy_real("protein_301_helical/XDS_ASCII.HKL", "XDS_ASCII.HKL");
    run.go({"-t", "XDS_ASCII.HKL"}, "q\n");
    EXPECT_FALSE(run.shows(kCellPrompt));
    EXPECT_FALSE(run.shows("Lattice type"));
    EXPECT_TRUE(run.dir.exists("XDS_ASCII.tvo"));
  }
}

TEST(XdsDialogue, FileWithoutCellOrRecords) {
  {
    SCOPED_TRACE("no cell line: an empty cell is shown and cannot be taken");
    ProgramRun run;
    run.dir.write("XDS_ASCII.HKL", "!FORMAT=XDS_ASCII\n"
        "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n"
        "!END_OF_HEADER\n 1 0 0 2000.0 20.0\n!END_OF_DATA\n");
    run.go({"-t", "XDS_ASCII.HKL"}, std::string("\n") + kTypedCell);
    EXPECT_TRUE(run.shows(" Cell:\r\n       1 reflections read"));
    EXPECT_TRUE(run.shows(kCellPrompt));
  }
  // A file that gives no record is refused and the name asked again (no
  // name: on without data, at the cell prompt).
  {
    SCOPED_TRACE("a file that ends within its header");
    ProgramRun run;
    run.dir.write("XDS_ASCII.HKL", "!FORMAT=XDS_ASCII\n!UNIT_CELL_CONSTANTS= 10 10 10 90 90 90\n");
    run.go({"-t", "XDS_ASCII.HKL"}, std::string("\n") + kTypedCell);
    EXPECT_TRUE(run.shows(" ** Reflection     1 is incorrectly formatted **"));
    EXPECT_FALSE(run.shows(" Cell:"));
    EXPECT_TRUE(run.shows("       0 reflections read from file XDS_ASCII.HKL\r\n"));
    EXPECT_TRUE(run.shows(" ** No reflections read: the file holds no record that can be read **"));
    EXPECT_LT(run.at("the file holds no record"), run.at(" Filename (<CR> if none;"));
    EXPECT_TRUE(run.shows(kCellPrompt));
  }
  {
    SCOPED_TRACE("a header ended by its end of data");
    ProgramRun run;
    run.dir.write("XDS_ASCII.HKL", "!FORMAT=XDS_ASCII\n!UNIT_CELL_CONSTANTS= 10 10 10 90 90 90\n"
        "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n!END_OF_HEADER\n!END_OF_DATA\n");
    run.go({"-t", "XDS_ASCII.HKL"}, std::string("\n") + kTypedCell);
    EXPECT_FALSE(run.shows("incorrectly formatted"));
    EXPECT_TRUE(run.shows(" ** No reflections read: the file holds no records **"));
    EXPECT_FALSE(run.shows(kUseCell));
    EXPECT_TRUE(run.shows(kCellPrompt));
  }
  {
    SCOPED_TRACE("every line with decimal commas, then a good file");
    ProgramRun run;
    run.dir.write("XDS_ASCII.HKL", "!FORMAT=XDS_ASCII\n!UNIT_CELL_CONSTANTS= 10 10 10 90 90 90\n"
        "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=5\n"
        "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n!END_OF_HEADER\n"
        " 1 0 0 2000,0 20,0\n 0 1 0 500,0 5,0\n!END_OF_DATA\n");
    run.dir.write("good.hkl", "   1   0   0 2000.00   20.00\n");
    run.go({"-t", "XDS_ASCII.HKL"}, std::string("good\n4\n") + kTypedCell);
    EXPECT_TRUE(run.shows("       0 reflections read from file XDS_ASCII.HKL\r\n"
                          "       2 record lines ignored because they could not be read\r\n"
                          "         the first is line 10: it holds a decimal comma\r\n"));
    EXPECT_TRUE(run.shows(" ** No reflections read: the file holds no record that can be read **"));
    EXPECT_TRUE(run.shows("       1 reflections read from file good.hkl"));
    // The refused file is in the listing with what was left out of it; no
    // empty dataset was made.
    const std::string tvo = run.listing("XDS_ASCII.tvo");
    EXPECT_NE(tvo.find(" Reflection file XDS_ASCII.HKL not read:\n"
                       "       2 record lines ignored because they could not be read\n"
                       "         the first is line 10: it holds a decimal comma\n"
                       " ** No reflections read: the file holds no record that can be read **\n"),
              std::string::npos)
        << tvo;
    EXPECT_NE(tvo.find("       1 Reflections read from file good.hkl"), std::string::npos);
  }
}

TEST(XdsDialogue, HeaderRefusalsNameTheItemLines) {
  struct Case {
    const char* what;
    const char* items;
    const char* message;
  };
  const Case cases[] = {
      {"k where h is", "!ITEM_H=1\n!ITEM_K=1\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n",
       " ** Unsuitable input data - !ITEM_H=1 and !ITEM_K=1 give one item for two **"},
      {"no sigma", "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n",
       " ** Incomplete input data - missing: !ITEM_SIGMA(IOBS)= **"},
      {"items beyond the count",
       "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=3\n!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n",
       " ** Unsuitable input data - !ITEM_IOBS=4 and !ITEM_SIGMA(IOBS)=5 are beyond\r\n"
       "    !NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=3 **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run;
    run.dir.write("XDS_ASCII.HKL", std::string("!FORMAT=XDS_ASCII\n!UNIT_CELL_CONSTANTS= 10 10 10 90 90 90\n") +
                                       c.items + "!END_OF_HEADER\n 1 0 0 2000.0 20.0\n!END_OF_DATA\n");
    run.go({"-t", "XDS_ASCII.HKL"}, std::string("\n") + kTypedCell);
    EXPECT_TRUE(run.shows(std::string(c.message) + "\n Type <CR> to continue")) << run.out;
    EXPECT_FALSE(run.shows("reflections read"));
  }
}

// An XDS_ASCII file of 60000 record lines (about 2.4 MB, read in pieces on
// all threads): line 9 is the first record line; lines 40009 and 45009 cannot
// be read (a decimal comma, four values), line 50009 holds the indices
// 0 0 0, and after the end come a second file's header line and a record.
std::string xds_file_with_faults() {
  std::string text = "!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=FALSE\n"
                     "!UNIT_CELL_CONSTANTS=79.336 79.336 37.797 90.000 90.000 90.000\n"
                     "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=5\n"
                     "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n";
  char line[64];
  for (int n = 9; n < 60009; ++n) {
    const int h = n % 21 - 10, k = n % 23 - 11, l = n % 19 + 1;
    if (n == 40009) {
      text += "     1     2     3  1,000E+02  1,000E+00\n";
    } else if (n == 45009) {
      text += "     1     2     3  1.000E+02\n";
    } else if (n == 50009) {
      text += "     0     0     0  1.000E+02  1.000E+00\n";
    } else {
      std::snprintf(line, sizeof line, "%6d%6d%6d  1.000E+02  1.000E+00\n", h, k, l);
      text += line;
    }
  }
  return text + "!END_OF_DATA\n!FORMAT=XDS_ASCII\n\n     1     0     0  1.000E+00  1.000E+02\n";
}

TEST(XdsDialogue, LinesPassedOverAreCountedAndTheFirstNamed) {
  const std::string file = xds_file_with_faults();
  std::string console[2];
  for (int i = 0; i < 2; ++i) {
    const char* const threads = i == 0 ? "1" : "4";
    SCOPED_TRACE(threads);
    ProgramRun run;
    run.dir.write("XDS_ASCII.HKL", file);
    setenv("TARVO_THREADS", threads, 1);
    run.go({"-t", "XDS_ASCII.HKL"}, "q\n");
    unsetenv("TARVO_THREADS");
    // 60000 lines, two unreadable and one of the indices 0 0 0.
    EXPECT_TRUE(run.shows("   59997 reflections read from file XDS_ASCII.HKL\r\n")) << run.out;
    EXPECT_TRUE(run.shows("       2 record lines ignored because they could not be read\r\n"
                          "         the first is line 40009: it holds a decimal comma\r\n"));
    EXPECT_TRUE(run.shows("       1 other reflections ignored because their indices are 0 0 0\r\n"));
    EXPECT_TRUE(run.shows("       2 lines after the end record left unread\r\n"));
    // The cell written straight after the "=" stands apart from "Cell:".
    EXPECT_TRUE(run.shows("\r\n Cell: 79.336 79.336 37.797 90.000 90.000 90.000\r\n"));
    console[i] = run.out;
  }
  EXPECT_TRUE(console[0] == console[1]);
}

// An XDS_ASCII file joined to a second one without its end of data: the
// second header's first line is line 13.
std::string joined_xds_without_end() {
  const std::string header =
      "!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=FALSE\n!SPACE_GROUP_NUMBER=1\n"
      "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=5\n"
      "!UNIT_CELL_CONSTANTS=    10.000    10.000    10.000  90.000  90.000  90.000\n";
  return header + "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n!END_OF_HEADER\n"
                  "     1     0     0  2.000E+03  2.000E+01\n     0     1     0  5.000E+02  5.000E+00\n" +
         header + "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_SIGMA(IOBS)=4\n!ITEM_IOBS=5\n!END_OF_HEADER\n"
                  "     0     0     1  3.000E+00  3.000E+02\n!END_OF_DATA\n";
}

TEST(XdsDialogue, WhatWasLeftOutIsInTheListing) {
  // One line with a comma, one rejected (sigma < 0), one 0 0 0, two lines
  // after the end.
  ProgramRun run;
  run.dir.write("XDS_ASCII.HKL", "!FORMAT=XDS_ASCII\n!UNIT_CELL_CONSTANTS= 10 10 10 90 90 90\n"
      "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=5\n"
      "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n!END_OF_HEADER\n"
      " 1 0 0 2000.0 20.0\n 0 1 0 500,0 5.0\n 0 0 1 300.0 -1.0\n 0 0 0 1.0 1.0\n 0 2 0 400.0 4.0\n"
      " 0 0 x 1.0 1.0\n!END_OF_DATA\n!FORMAT=XDS_ASCII\n 1 1 1 1 1\n");
  run.go({"-t", "XDS_ASCII.HKL"}, kAcceptCell);
  const std::string left_out =
      "       1 other reflections ignored because sigma < 0\n"
      "       2 record lines ignored because they could not be read\n"
      "         the first is line 11: it holds a decimal comma\n"
      "       1 other reflections ignored because their indices are 0 0 0\n"
      "       2 lines after the end record left unread\n";
  const std::string tvo = run.listing("XDS_ASCII.tvo");
  EXPECT_NE(tvo.find("       2 Reflections read from file XDS_ASCII.HKL; mean (I/sigma) =  100.00\n" + left_out + "\n"),
            std::string::npos)
      << tvo;
}

TEST(XdsDialogue, LongRefusalsAreBrokenToFitTheLine) {
  const std::string header = "!FORMAT=XDS_ASCII\n!UNIT_CELL_CONSTANTS= 10 10 10 90 90 90\n";
  const std::string record = " 1 0 0 2000.0 20.0\n";
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"items beyond the count",
       header + "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=3\n!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n"
                "!ITEM_SIGMA(IOBS)=5\n!END_OF_HEADER\n" + record,
       " ** Unsuitable input data - !ITEM_IOBS=4 and !ITEM_SIGMA(IOBS)=5 are beyond\r\n"
       "    !NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=3 **"},
      {"a second file joined without the end of data",
       header + "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n!END_OF_HEADER\n" + record +
           header + "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_SIGMA(IOBS)=4\n!ITEM_IOBS=5\n!END_OF_HEADER\n" +
           " 0 0 1 3.0 300.0\n",
       " ** Line 10: the header line !FORMAT= stands among the records; those after it\r\n"
       "    may have other columns **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run;
    run.dir.write("XDS_ASCII.HKL", c.text);
    run.go({"-t", "XDS_ASCII.HKL"}, "\n");
    EXPECT_TRUE(run.shows(c.message)) << run.out;
    EXPECT_FALSE(run.shows("reflections read"));
    // Every line of the console from the refusal on within 79 columns.
    std::size_t start = run.out.rfind("\r\n", run.at(" ** ")) + 2;
    for (std::size_t end = run.out.find("\r\n", start); end != std::string::npos;
         end = run.out.find("\r\n", start)) {
      std::string line = run.out.substr(start, end - start);
      line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
      EXPECT_LE(line.size(), 79u) << line;
      start = end + 2;
    }
    // The refusal is in the listing too.
    EXPECT_NE(run.listing("XDS_ASCII.tvo").find(" Reflection file XDS_ASCII.HKL not read:\n"), std::string::npos);
  }
}

TEST(XdsDialogue, RefusalOfTheDatasetMenuIsInTheListing) {
  // A first file, then R of the dataset menu reads two files joined without
  // the end of data: refused, on the console and in the listing.
  ProgramRun run;
  run.dir.write("name.hkl", "   1   0   0 2000.00   20.00\n");
  run.dir.write("name.zwp", "CELL 10 10 10 90 90 90\n");
  run.dir.write("XDS_ASCII.HKL", joined_xds_without_end());
  run.go({"-t", "name"}, "\nP\nD\nR\n\nXDS_ASCII.HKL\n\n\nE\nQ\n");
  EXPECT_TRUE(run.shows(" ** Line 13: the header line !FORMAT= stands among the records; those after it\r\n"
                        "    may have other columns **"))
      << run.out;
  const std::string tvo = run.listing("name.tvo");
  EXPECT_NE(tvo.find(" Reflection file XDS_ASCII.HKL not read:\n"
                     " ** Line 13: the header line !FORMAT= stands among the records; those after it\n"
                     "    may have other columns **\n"),
            std::string::npos)
      << tvo;
}

TEST(ScalepackDialogue, LinesPassedOverAreCountedAndTheFirstNamed) {
  ProgramRun run;
  run.dir.write("name.sca", std::string(kMergedSca) + "   0   0   1   300.0     3.0\n"
                                                     "   0   0   2   300,0     3,0\n"
                                                     "   0   0   0   100.0     1.0\n"
                                                     "   0   0***   300.0     3.0\n");
  run.go({"-t", "name.sca"}, "q\n");
  EXPECT_TRUE(run.shows("       4 reflections read from file name.sca\r\n")) << run.out;
  EXPECT_TRUE(run.shows("       2 record lines ignored because they could not be read\r\n"
                        "         the first is line 7: it holds a decimal comma in columns 13-20\r\n"));
  EXPECT_TRUE(run.shows("       1 other reflections ignored because their indices are 0 0 0\r\n"));
}

TEST(CifDialogue, ReflectionCifOfTheCrystallographyOpenDatabase) {
  // 2242624.hkl: 71 rows with Fc^2, Fo^2 and sigma after a loop of symmetry
  // operators. From gemmi's reading: largest Fc^2 402.59 (so the calc
  // dataset is multiplied by 10), mean Fc^2/sigma 63.66.
  ProgramRun run;
  run.copy_real("fen4/2242624.hkl", "2242624.hkl");
  run.go({"-t"}, std::string("2242624.hkl\nF\n\n") + kAcceptCell);
  EXPECT_TRUE(run.shows(" Select option [4]: "));
  EXPECT_EQ(run.count(" Process dataset 2242624 [Y]: "), 1);
  EXPECT_TRUE(run.shows(" ** Data multiplied by  10.0000  to bring onto reasonable scale **"));
  EXPECT_TRUE(run.shows("      71 reflections read from file 2242624.hkl\r\n   Mean (I/sigma) =   63.66"));
  // The cell of the CIF, written as F9.4 and F8.3 values, shown once taken.
  EXPECT_LT(run.at(kUseCell), run.at(" Cell:   2.4473   3.4688   3.5144 105.224 110.601  91.389"));
  EXPECT_TRUE(run.shows(" Current dataset: 2242624.hkl calc"));
  EXPECT_NE(run.dir.read("2242624.tvo").find("      71 Reflections read from file 2242624.hkl; mean (I/sigma) =   63.66"),
            std::string::npos);
}

TEST(CifDialogue, RecordsEmbeddedInACif) {
  // 2242624.cif: 117 HKLF 4 records in _tambro_hkl_file; largest intensity
  // 24741.0 (multiplied by 0.1), mean I/sigma 51.92 (python over gemmi's
  // text field).
  ProgramRun run;
  run.copy_real("fen4/2242624.cif", "2242624.cif");
  run.go({"-t", "2242624.cif"}, kAcceptCell);
  EXPECT_FALSE(run.shows("Process dataset"));
  EXPECT_TRUE(run.shows(" ** Data multiplied by   0.1000  to bring onto reasonable scale **"));
  EXPECT_TRUE(run.shows("     117 reflections read from file 2242624.cif\r\n   Mean (I/sigma) =   51.92"));
  EXPECT_TRUE(run.shows(" Cell:   2.4473   3.4688   3.5144 105.220 110.600  91.390"));
  EXPECT_FALSE(run.shows(kCellPrompt));
}

TEST(CifDialogue, FilesRefusedAtStartUp) {
  struct Case {
    const char* what;
    std::string file;
    std::string answers;
    const char* message;
  };
  const Case cases[] = {
      // The last character decides: "yes" passes the block over.
      {"yes passes on to the next block", "data_only\n_cell_length_a 10\n", "yes\n\n",
       " ** No more datasets in file **"},
      // What the file lacks is named: here the cell is not complete.
      {"no loop", "data_only\n_cell_length_a 10\n", "\n\n",
       " ** Incomplete input data - missing: cell **\r\n ** Line 1: the block that begins here has no whole cell **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run;
    run.dir.write("name.fcf", c.file);
    run.go({"-t", "name.fcf"}, c.answers + kTypedCell);
    EXPECT_TRUE(run.shows(" Process dataset only [Y]: "));
    EXPECT_TRUE(run.shows(std::string(c.message) + "\n Type <CR> to continue"));
    EXPECT_FALSE(run.shows("reflections read"));
    EXPECT_FALSE(run.shows(kCellPrompt));
    EXPECT_TRUE(run.dir.exists("name.tvo"));
  }
}

}  // namespace
