// The import and the start-up cell and lattice questions as the user meets
// them: the program run in front-end mode in a scratch folder, answers on
// standard input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dialogue_harness.hpp"

namespace {

using tarvo_test::ScratchDir;

// Three records (I/sigma 100, 100 and -0.5: mean 66.50; Imax 2000, so no
// scaling), a terminator, and a line after it that must never be read.
const char* const kSmallHkl =
    "   1   0   0 2000.00   20.00   1\n"
    "   0   1   0 1000.00   10.00   1\n"
    "   0   0   1   -1.00    2.00   1\n"
    "   0   0   0    0.00    0.00   0\n"
    "not a record\n";

struct ProgramRun : tarvo_test::ProgramRun {
  // The reflection file `file` with records `records` beside name.zwp, which
  // holds a 10 Angstrom cubic cell, run as "tarvo -t name".
  void go_with_cubic_cell(const std::string& file, const std::string& records,
                          const std::string& answers = "\nP\nQ\n") {
    dir.write(file, records);
    dir.write("name.zwp", "CELL 10 10 10 90 90 90\n");
    go({"-t", "name"}, answers);
  }
};

TEST(ImportDialogue, CommandLineNameReadsHklAndInstrumentFile) {
  ProgramRun run;
  run.dir.write("name.hkl", kSmallHkl);
  run.dir.write("name.zwp", "FILEID X\nCELL 10 11 12 90 100.5 90\nCELLSD 0.01 0.01 0.01 0 0.1 0\n");
  // Chiral flag (empty: N), lattice type P, then Q at the main menu.
  run.go({"-t", "name"}, "\nP\nQ\n");
  EXPECT_FALSE(run.shows("[4] TAMBRO HKLF 4"));  // no file-type menu for a command-line name
  EXPECT_TRUE(run.shows("       3 reflections read from file name.hkl\r\n   Mean (I/sigma) =   66.50"));
  EXPECT_FALSE(run.shows("multiplied"));
  EXPECT_FALSE(run.shows("incorrectly formatted"));
  // The instrument file's cell is taken as it is; the questions start at
  // the chiral flag.
  EXPECT_FALSE(run.shows("Enter cell"));
  EXPECT_FALSE(run.shows(" Cell esds"));
  EXPECT_TRUE(run.shows(" Chiral flag (Y or N): "));
  EXPECT_FALSE(run.shows("Temperature"));  // the instrument file described the crystal

  const std::string tvo = run.listing("name.tvo");
  const std::size_t cell = tvo.find(
      "\nOriginal cell in Angstroms and degrees:\n\n   10.000   11.000   12.000    90.00   100.50    90.00\n\n");
  // What the read left out follows its line.
  const std::size_t read = tvo.find("       3 Reflections read from file name.hkl; mean (I/sigma) =   66.50\n"
                                    "       1 lines after the end record left unread\n\n");
  const std::size_t table = tvo.find("\nLattice exceptions:  P      A");
  // Volume 10 x 11 x 12 x sin(100.5 degrees) = 1297.90 (gemmi: 1297.896).
  const std::size_t lattice = tvo.find("Lattice type: P chosen          Volume:      1297.90\n");
  ASSERT_NE(cell, std::string::npos) << tvo;
  ASSERT_NE(read, std::string::npos) << tvo;
  ASSERT_NE(table, std::string::npos) << tvo;
  ASSERT_NE(lattice, std::string::npos) << tvo;
  EXPECT_LT(cell, read);
  EXPECT_LT(read, table);
  EXPECT_LT(table, lattice);
}

TEST(ImportDialogue, SecondNameNamesTheInstrumentFile) {
  ProgramRun run;
  run.dir.write("data.hkl", kSmallHkl);
  run.dir.write("inst.spin", "CELL 10 10 10 90 90 90\n");
  run.go({"-t", "data.hkl", "inst"}, "\nP\nQ\n");
  EXPECT_FALSE(run.shows("Enter cell"));
  EXPECT_NE(run.listing("data.tvo").find("Volume:      1000.00"), std::string::npos);
}

TEST(ImportDialogue, TypedNameShowsTheFileTypeMenu) {
  struct Case {
    const char* name;
    char default_letter;
  };
  const Case cases[] = {{"x.cif", 'B'}, {"x.sca", 'D'}, {"x.HKL", 'X'}, {"XDS_1.hkl", 'X'}, {"x.mui", 'N'},
                        {"x.muf", 'M'}, {"x.fcf", 'F'}, {"x.hkl", '4'}, {"x.Sca", '4'},
                        {"XDS_1.cif", 'X'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    // E leaves the menu without data; q at the cell prompt ends the run.
    run.go({"-t"}, std::string(c.name) + "\nE\nq\n");
    for (const char* line : {" [4] TAMBRO HKLF 4 format or QUELM ._rf file", " [3] TAMBRO HKLF 3 format",
                             " [C] TAMBRO condensed data (HKLF -1)", " [N] DORMEK/DOMK .mu/.mui file (F-squared)",
                             " [M] DORMEK RALIST .mu file (F)", " [D] DENZO/SCALEPACK or HKL2000 .sca file",
                             " [F] XD .fco, TAMBROP .fcf (LIST 4 or 8) or .hkl from COD",
                             " [B] Extract HKLF 4 data embedded in TAMBROP .cif",
                             " [X] XDS_ASCII.HKL format from XDS", " [G] Generate ideal data from .res or .ins file",
                             " [E] EXIT to main menu", " [Q] QUIT program"}) {
      EXPECT_TRUE(run.shows(std::string(line) + "\r\n")) << line;
    }
    EXPECT_TRUE(run.shows(std::string(" Select option [") + c.default_letter + "]: "));
    EXPECT_TRUE(run.shows(" Enter cell (Angstroms and degrees) corresponding to indices in file (if any):"));
  }
}

// Every reflection type has its reader; ideal data (G) come from a model.
TEST(ImportDialogue, TypesWithoutAReaderAskAgain) {
  // An .ins file (ideal data) skips the menu: the generation asks its
  // resolution at once, and q there ends a run that has no data.
  ProgramRun ins;
  ins.dir.write("model.ins", "CELL 0.71073 10 10 10 90 90 90\nSFAC C\nC1 1 0.1 0.2 0.3\n");
  ins.go({"-t", "model.ins"}, "q\n");
  EXPECT_EQ(ins.count(" [E] EXIT to main menu"), 0);
  EXPECT_TRUE(ins.shows(" Highest resolution in Angstroms [0.84]: "));
  EXPECT_FALSE(ins.shows(" Select option"));
}

// A letter the file-type menu does not offer, or G for a reflection file,
// is a slip: the error line, the question again, and the file is read with
// the next answer, at start-up and on the dataset menu's road alike; the
// datasets read before stay.
TEST(ImportDialogue, MenuAnswersNotOfferedAskAgain) {
  struct Case {
    const char* answer;
    const char* message;
    bool later;  // on the dataset menu's road, after a first file
  };
  const Case cases[] = {
      {"9", " ** ERROR - Unknown data type **", false},
      {"Z", " ** ERROR - Unknown data type **", false},
      {"G", " ** ERROR - Cannot generate new data from existing hkl file **", false},
      {"9", " ** ERROR - Unknown data type **", true},
      {"G", " ** ERROR - Cannot generate new data from existing hkl file **", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + (c.later ? " later" : " at start-up"));
    ProgramRun run;
    run.dir.write("name.hkl", kSmallHkl);
    run.dir.write("second.hkl", "   2   0   0 3000.00   30.00\n   0   2   0 1500.00   15.00\n");
    std::string listing;
    if (c.later) {
      // name.hkl with the cell of name.zwp; D, R on the original cell, the
      // second file, the slip and 4, Enter twice, E, Q.
      run.dir.write("name.zwp", "CELL 10 10 10 90 90 90\n");
      run.go({"-t", "name"}, std::string("\nP\nD\nR\n\nsecond\n") + c.answer + "\n4\n\n\nE\nQ\n");
      EXPECT_TRUE(run.shows("       2 reflections read from file second.hkl"));
      listing = run.listing("name.tvo");
      EXPECT_NE(listing.find("       3 Reflections read from file name.hkl"), std::string::npos) << listing;
      EXPECT_NE(listing.find("       2 Reflections read from file second.hkl"), std::string::npos) << listing;
      EXPECT_NE(listing.find("Current dataset is # 2  second.hkl"), std::string::npos) << listing;
    } else {
      run.go({"-t"}, std::string("name.hkl\n") + c.answer + "\n4\n10 10 10 90 90 90\n0 0 0 0 0 0\nMo\n\nP\nQ\n");
      EXPECT_TRUE(run.shows("       3 reflections read from file name.hkl"));
      listing = run.listing("name.tvo");
      EXPECT_NE(listing.find("       3 Reflections read from file name.hkl"), std::string::npos) << listing;
    }
    // The error, then the option prompt again right after it.
    const std::size_t error = run.out.find(c.message);
    ASSERT_NE(error, std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" Select option [4]: ", error), std::string::npos);
    EXPECT_EQ(run.count(" Select option [4]: "), 2);
    EXPECT_EQ(run.count(" [G] Generate ideal data from .res or .ins file"), 1);
    // The run went on to its main menu and ended there with Q.
    EXPECT_NE(listing.find("Lattice type: P chosen"), std::string::npos) << listing;
  }
}

TEST(ImportDialogue, FileThatCannotBeOpened) {
  ProgramRun run;
  run.dir.write("other.hkl", kSmallHkl);
  // missing -> prompt -> other (menu, 4) -> read.
  run.go({"-t", "missing"}, "other\n4\n10 10 10 90 90 90\n0 0 0 0 0 0\nMo\n\nP\nQ\n");
  // The names tried (name.hkl, then name.raw) and why.
  EXPECT_TRUE(run.shows(" ** Cannot open reflection data file missing.hkl or missing.raw: No such file or directory **"));
  EXPECT_TRUE(run.shows(" Filename (<CR> if none; .hkl assumed): "));
  EXPECT_TRUE(run.shows("       3 reflections read from file other.hkl"));

  // An empty answer then starts without data.
  ProgramRun none;
  none.go({"-t", "missing"}, "\nq\n");
  EXPECT_TRUE(none.shows(" ** Cannot open reflection data file missing.hkl or missing.raw: No such file or directory **"));
  EXPECT_TRUE(none.shows("Enter cell"));
  EXPECT_FALSE(none.shows("reflections read"));
}

TEST(ImportDialogue, RawFileWhenNoHklFile) {
  ProgramRun run;
  // .raw records: batch and six direction cosines after column 28.
  run.go_with_cubic_cell(
      "name.raw",
      "  -7  -5   0 1500.00    1.13   1-0.56594-0.05313 0.24694-0.48340 0.74666-0.54790\n"
      "  -7  -5  -1   32.02    1.49   1-0.45462-0.16685-0.01338-0.19145 0.87129-0.76159\n");
  EXPECT_TRUE(run.shows("       2 reflections read from file name.raw"));
}

TEST(ImportDialogue, BadRecordsAreReportedAndSkipped) {
  ProgramRun run;
  run.go_with_cubic_cell("name.hkl",
                         "   1   0   0 2000.00   20.00\n"
                         "   1   1   0  12.3x5    1.00\n"
                         // A record lined up with tabs is read from the wrong columns.
                         "1\t2\t3\t100.0\t1.0\n"
                         "   0   1   0 1000.00   10.00\n"
                         "   1   1   1 1.0E+50    1.00\n");  // no terminator: read to the end
  // Each bad record is told under its own place among the records: 2, 3
  // and 5.
  EXPECT_EQ(run.count(" ** Reflection     2 is incorrectly formatted **"), 1);
  EXPECT_EQ(run.count(" ** Reflection     3 is incorrectly formatted **"), 1);
  EXPECT_EQ(run.count(" ** Reflection     5 is incorrectly formatted **"), 1);
  EXPECT_TRUE(run.shows("       2 reflections read from file name.hkl\r\n   Mean (I/sigma) =  100.00"));
}

TEST(ImportDialogue, ScaleMessages) {
  struct Case {
    const char* records;
    const char* message;  // nullptr: no message
  };
  const Case cases[] = {
      {"   1   0   0 12345.6   10.00\n   1   1   0   50.00   10.00\n", "   0.1000"},
      {"   1   0   0  500.00   10.00\n", "  10.0000"},
      {"   1   0   0 1500.00   10.00\n", nullptr},
      // Nothing positive: the data are left as they are.
      {"   1   0   0   -5.00   10.00\n   2   0   0    0.00   10.00\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    ProgramRun run;
    run.go_with_cubic_cell("name.hkl", c.records);
    if (c.message != nullptr) {
      EXPECT_TRUE(run.shows(std::string(" ** Data multiplied by") + c.message + "  to bring onto reasonable scale **"));
    } else {
      EXPECT_FALSE(run.shows("multiplied"));
    }
    EXPECT_TRUE(run.shows("reflections read from file name.hkl"));
  }
}

TEST(ImportDialogue, AmplitudesThroughTheMenu) {
  ProgramRun run;
  // F 12 (0.5) and 40 (1): intensities 144 (12) and 1600 (80), I/sigma 12
  // and 20.
  run.dir.write("amp.hkl", "   1   0   0   12.00    0.50\n   2   0   0   40.00    1.00\n");
  run.dir.write("amp.zwp", "CELL 10 10 10 90 90 90\n");
  run.go({"-t"}, "amp\n3\n\nP\nQ\n");
  EXPECT_TRUE(run.shows("       2 reflections read from file amp.hkl\r\n   Mean (I/sigma) =   16.00"));
}

TEST(ImportDialogue, FileWithoutRecordsIsRefusedAndTheNameAskedAgain) {
  // No empty dataset: the name is asked again; no name goes on without data.
  ProgramRun run;
  run.go_with_cubic_cell("name.hkl", "   0   0   0    0.00    0.00   0\n",
                         "\n10 10 10 90 90 90\n0 0 0 0 0 0\nMo\n\nP\nQ\n");
  EXPECT_TRUE(run.shows("       0 reflections read from file name.hkl\r\n"));
  EXPECT_TRUE(run.shows(" ** No reflections read: the file holds no records **"));
  EXPECT_LT(run.at("holds no records"), run.at(" Filename (<CR> if none;"));
  EXPECT_TRUE(run.shows("Enter cell"));
  const std::string tvo = run.listing("name.tvo");
  EXPECT_EQ(tvo.find("Reflections read from file"), std::string::npos);
  EXPECT_NE(tvo.find(" Reflection file name.hkl not read:\n ** No reflections read: the file holds no records **\n"),
            std::string::npos)
      << tvo;
  EXPECT_NE(tvo.find("Lattice type: P chosen"), std::string::npos);
}

TEST(ImportDialogue, AnIntensityFarBeyondTheRestDoesNotEmptyThem) {
  // 39 intensities of 1001 to 1039 and one of 1E+38: the factor 1E-34 it
  // would call for writes the others as 0.00 (1039E-34). It is set aside
  // and named; the others keep their values (factor 1, nothing said).
  std::string xds = "!FORMAT=XDS_ASCII\n!UNIT_CELL_CONSTANTS= 10 10 10 90 90 90\n"
                    "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n!END_OF_HEADER\n"
                    " 1 1 1 1E+38 1.0\n";
  for (int i = 1; i <= 39; ++i) xds += " " + std::to_string(i + 1) + " 0 0 " + std::to_string(1000 + i) + ".0 10.0\n";
  xds += "!END_OF_DATA\n";
  ProgramRun run;
  run.dir.write("XDS_ASCII.HKL", xds);
  run.go({"-t", "XDS_ASCII.HKL"}, "\n0 0 0 0 0 0\nMo\n\nP\nD\nW\n4\nout\n0\n\nE\nQ\n");
  EXPECT_FALSE(run.shows("Data multiplied")) << run.out;
  EXPECT_TRUE(run.shows("      39 reflections read from file XDS_ASCII.HKL\r\n"));
  EXPECT_TRUE(run.shows("       1 other reflections ignored because their intensity is far beyond the\r\n"
                        "         rest\r\n"
                        "         the largest is 1 1 1, intensity 0.1000E+39\r\n"));
  // The file written holds the 39 in the ratios read (the writer scales
  // what it writes), sigma 10 / I as read, and no record of 1 1 1.
  std::istringstream written(run.dir.read("out.hkl"));
  std::string line;
  int records = 0;
  float first = 0;
  while (std::getline(written, line) && line.substr(0, 12) != "   0   0   0") {
    SCOPED_TRACE(line);
    const int h = std::stoi(line.substr(0, 4));
    const float f = std::stof(line.substr(12, 8)), sigma = std::stof(line.substr(20, 8));
    ASSERT_GE(h, 2);
    if (h == 2) first = f;
    EXPECT_NEAR(f / first, (999.0f + h) / 1001.0f, 2e-6f * h);
    EXPECT_NEAR(sigma / f, 10.0f / (999.0f + h), 1e-4f);
    ++records;
  }
  EXPECT_EQ(records, 39);
  const std::string tvo = run.listing("XDS_ASCII.tvo");
  EXPECT_NE(tvo.find("      39 Reflections read from file XDS_ASCII.HKL; mean (I/sigma) =  102.00\n"
                     "       1 other reflections ignored because their intensity is far beyond the\n"
                     "         rest\n"),
            std::string::npos)
      << tvo;
}

TEST(ImportDialogue, CellPromptChecks) {
  ProgramRun run;
  // No data: the cell prompt. Cells that cannot exist: an angle of 180,
  // angles 120 120 120 (their sum 360). Beyond the program's limits: an axis
  // of 0.05, an axis beyond single precision, an axis of 1e30 (a volume
  // beyond it), an axis of 10000 Angstrom or more. Five numbers and an empty
  // answer are asked again without a message.
  run.go({"-t"},
         "\n10 10 0.05 90 90 90\n10 10 10 90 90 180\n10 10 10 90 90\n10 10 10 120 120 120\n"
         "1e39 10 10 90 90 90\n10 1e30 10 90 90 90\n10 10 10000 90 90 90\n\n10,10,10,90,90,90\n"
         "0 0 0 0 0 0\nMo\n\nP\nQ\n");
  EXPECT_EQ(run.count(" ** Bad cell **"), 4);
  EXPECT_EQ(run.count(" ** ERROR - Impossible cell typed: gamma not in (0, 180) **"), 1);
  EXPECT_EQ(run.count(" ** ERROR - Impossible cell typed: alpha + beta + gamma >= 360 **"), 1);
  EXPECT_EQ(run.count(" Enter cell (Angstroms and degrees)"), 9);
  EXPECT_EQ(run.count(" Cell esds"), 1);
  EXPECT_TRUE(run.shows(" Lattice type [P, A, B, C, I, F, O(obv.), R(rev. rhomb. on hex. axes)]"));
}

TEST(ImportDialogue, InstrumentFileCells) {
  struct Case {
    const char* zwp;
    bool prompt;
    const char* error;  // the error line naming the file, or nullptr
  };
  // An instrument file's cell passes the typed cell's test, and a refusal
  // names the file and what is wrong.
  const Case cases[] = {
      {"CELL 0 0 0 0 0 0\n", true, " ** ERROR - Impossible cell in instrument file name.zwp: a <= 0 **"},
      {"CELL 10 10 10 90 90 185\n", true,
       " ** ERROR - Impossible cell in instrument file name.zwp: gamma not in (0, 180) **"},
      {"SOUR Cu\n", true, nullptr},                                   // no cell line at all
      {"CELL 0.5 1 1 90 90 90\n", false, nullptr},                    // small, but within the limits
      {"CELL 10 10 10 90 90 179\n", false, nullptr},                  // the largest angle taken
      {"CELL 10 10 10 90 90 179.5\n", true, " ** ERROR - Bad cell in instrument file name.zwp: gamma > 179 **"},
      {"CELL 1e30 10 10 90 90 90\n", true, " ** ERROR - Bad cell in instrument file name.zwp: a >= 10000 **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zwp);
    ProgramRun run;
    run.dir.write("name.hkl", kSmallHkl);
    run.dir.write("name.zwp", c.zwp);
    run.go({"-t", "name"}, c.prompt ? "10 10 10 90 90 90\n0 0 0 0 0 0\nMo\n\nP\nQ\n" : "\nP\nQ\n");
    EXPECT_EQ(run.shows("Enter cell"), c.prompt);
    EXPECT_FALSE(run.shows(" ** Bad cell **"));
    EXPECT_EQ(run.count(" ** ERROR - "), c.error != nullptr ? 1 : 0);
    // The error line comes before the cell question.
    if (c.error != nullptr) {
      ASSERT_TRUE(run.shows(c.error)) << run.out;
      EXPECT_LT(run.out.find(c.error), run.out.find("Enter cell"));
    }
    EXPECT_TRUE(run.shows("Lattice type ["));
  }
}

TEST(ImportDialogue, LatticeTypeQuestion) {
  ProgramRun run;
  // Every reflection has h + k + l even and I/sigma 100: column I is empty
  // and I is suggested.
  run.go_with_cubic_cell(
      "name.hkl",
      "   1   1   0 2000.00   20.00\n   1   0   1 2000.00   20.00\n   0   1   1 2000.00   20.00\n"
      "   2   0   0 2000.00   20.00\n   1   2   1 2000.00   20.00\n   3   1   0 2000.00   20.00\n",
      "\nx\ni\nQ\n");
  EXPECT_EQ(run.count(" Lattice type [P, A, B, C, I, F"), 1);
  EXPECT_EQ(run.count(" Select option [I]: "), 2);
  EXPECT_TRUE(run.shows(" ** ERROR - Unknown lattice type **"));
  EXPECT_TRUE(run.shows(" N (total) =          0      4      3      3      0      5      4      3      6"));
  EXPECT_NE(run.listing("name.tvo").find("Lattice type: I chosen"), std::string::npos);
}

TEST(ImportDialogue, QAtTheCellPromptEndsTheRun) {
  ProgramRun run;
  run.dir.write("name.hkl", kSmallHkl);
  run.go({"-t", "name"}, "q\n10 10 10 90 90 90\n");
  EXPECT_TRUE(run.shows("Enter cell"));
  EXPECT_FALSE(run.shows("Lattice"));
  EXPECT_EQ(run.count(" ?\r\n"), 1);  // one answer was read
  EXPECT_NE(run.listing("name.tvo").find("TARVO"), std::string::npos);
}

// Input that would hold the run or be misread: a reflection or instrument
// file that is a device (a link to the zero device never ends), and a file
// whose lines end with CR alone.
TEST(ImportDialogue, InputThatIsNoPlainTextFile) {
  struct Case {
    const char* what;
    const char* hkl_target;  // name.hkl is a link to this device, or holds kSmallHkl
    const char* zwp_target;  // name.zwp likewise, or holds a cell
    bool cr_only;            // name.hkl ends its lines with CR alone
    std::string answers;
    std::vector<std::string> shown;
  };
  const std::string cell_answers = "10 10 10 90 90 90\n0 0 0 0 0 0\nMo\n\nP\nQ\n";
  const Case cases[] = {
      {"reflection file", "/dev/zero", nullptr, false, "\nq\n",
       {" ** name.hkl is not a regular file **", "Enter cell"}},
      {"instrument file", nullptr, "/dev/zero", false, cell_answers,
       {" ** name.zwp is not a regular file **", "       3 reflections read from file name.hkl", "Enter cell"}},
      {"CR line ends", nullptr, nullptr, true, "\nP\nQ\n",
       {"       3 reflections read from file name.hkl\r\n   Mean (I/sigma) =   66.50"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::string hkl = kSmallHkl;
    if (c.cr_only) std::replace(hkl.begin(), hkl.end(), '\n', '\r');
    if (c.hkl_target != nullptr) std::filesystem::create_symlink(c.hkl_target, dir / "name.hkl");
    else dir.write("name.hkl", hkl);
    if (c.zwp_target != nullptr) std::filesystem::create_symlink(c.zwp_target, dir / "name.zwp");
    else dir.write("name.zwp", "CELL 10 10 10 90 90 90\n");
    const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir.path(), {"-t", "name"}, c.answers, 120);
    const std::string out = tarvo_test::visible(r.out);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    for (const std::string& text : c.shown) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    EXPECT_EQ(out.find("incorrectly formatted"), std::string::npos);
    // A device is said to be one, once: it was not a file that could not
    // be opened.
    EXPECT_EQ(out.find("Cannot open"), std::string::npos) << out;
  }
}

}  // namespace
