// Start-up: the command line, the file name and its type, the listing file,
// and the ends of the run that the start-up reaches.
#include <gtest/gtest.h>

#include <filesystem>

#include "console/console.hpp"
#include "dialogue_harness.hpp"
#include "core/listing.hpp"
#include "driver/startup.hpp"

namespace tarvo {
namespace {

using tarvo_test::run_tarvo;
using tarvo_test::ScratchDir;
using tarvo_test::visible;

TEST(Comlin, Arguments) {
  struct Case {
    std::vector<std::string> args;
    std::string name1, name2;
    int n;
    int frontend;
  };
  const Case cases[] = {
      {{}, "", "", 4, 0},
      {{"data.hkl", "inst"}, "data.hkl", "inst", 4, 0},
      {{"a", "b", "c"}, "a", "c", 4, 0},
      {{"-L8", "x"}, "x", "", 8, 0},
      {{"-l3", "x"}, "x", "", 3, 0},
      // An -L without a whole number is no name (reported: StoreSizeAsTyped).
      {{"-L", "x"}, "x", "", 4, 0},
      {{"-L2.5", "x"}, "x", "", 4, 0},
      {{"-Lx"}, "", "", 4, 0},
      {{"-L0"}, "", "", 1, 0},
      {{"-L-3"}, "", "", 1, 0},
      {{"-test", "x"}, "x", "", 4, 1},
      {{"x", "-T"}, "x", "", 4, 1},
      {{"-L99999"}, "", "", kMaxStoreMillions, 0},
      {{std::string(120, 'a') + ".hkl"}, std::string(120, 'a') + ".hkl", "", 4, 0},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    ScriptedConsole con;
    Session s(con);
    CommandLine cl = comlin(s, c.args);
    EXPECT_EQ(cl.name1, c.name1);
    EXPECT_EQ(cl.name2, c.name2);
    EXPECT_EQ(cl.n, c.n);
    EXPECT_EQ(s.gui.frontend_mode, c.frontend);
  }
}

TEST(ParseFileName, StemTypeAndListingName) {
  struct Case {
    std::string name;
    std::string stem;       // relative to the scratch folder
    std::string file_type;
    char type_code;
    std::string listing;    // file that must exist afterwards
  };
  const Case cases[] = {
      {"name.hkl", "name", "hkl", '4', "name.tvo"},
      {"name", "name", "hkl", '4', "name.tvo"},
      {"XDS_ASCII.HKL", "XDS_ASCII", "HKL", 'X', "XDS_ASCII.tvo"},
      {"xds.hkl", "xds", "hkl", '4', "xds.tvo"},
      {"XDS1.hkl", "XDS1", "hkl", 'X', "XDS1.tvo"},
      {"a.b.sca", "a.b", "sca", 'D', "a.b.tvo"},
      {"name.spin", "name.spin", "hkl", '4', "name.spin.tvo"},
      {"x.pdb", "x.pdb", "hkl", '4', "x.pdb.tvo"},
      {"x._rf", "x._rf", "hkl", '4', "x._rf.tvo"},
      {"m.cif", "m", "cif", 'B', "m.tvo"},
      {"m.mui", "m", "mui", 'N', "m.tvo"},
      {"m.muf", "m", "muf", 'M', "m.tvo"},
      {"m.fcf", "m", "fcf", 'F', "m.tvo"},
      {"m.fco", "m", "fco", 'F', "m.tvo"},
      {"m.raw", "m", "raw", '4', "m.tvo"},
      {"m.res", "m", "res", 'G', "m.tvo"},
      {"XDSmodel.ins", "XDSmodel", "ins", 'G', "XDSmodel.tvo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ScriptedConsole con;
    Session s(con);
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    s.disp.file_stem = c.name;
    const bool read = parse_file_name(s);
    // The listing file waits for the data file to open.
    const bool before = dir.exists(c.listing);
    start_listing(s);
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(read);
    EXPECT_EQ(s.disp.file_stem, c.stem);
    EXPECT_EQ(s.cont.data_file_type, c.file_type);
    EXPECT_EQ(s.laue.data_type_code, c.type_code);
    EXPECT_FALSE(before);
    EXPECT_TRUE(dir.exists(c.listing));
  }
}

TEST(ParseFileName, NoneMeansNoData) {
  ScriptedConsole con;
  Session s(con);
  s.disp.file_stem = "NONEXISTENT.hkl";
  EXPECT_FALSE(parse_file_name(s));
  EXPECT_FALSE(s.listing.is_open());
}

TEST(Openlp, BannerCutsLongNames) {
  ScratchDir dir;
  {
    Listing listing;
    ASSERT_TRUE(listing.open((dir / "b.tvo").string()));
    openlp(listing, "a_name_that_is_much_longer_than_thirty_seven_characters", "13:43:18", "13-Dec-2026");
  }
  const std::string rule(78, '+');
  EXPECT_EQ(dir.read("b.tvo"),
            "\n" + rule + "\n+  TARVO - DATA PREPARATION & RECIPROCAL SPACE EXPLORATION - Version 2019/1  +\n" +
                "+  a_name_that_is_much_longer_than_thirt started at 13:43:18 on 13-Dec-2026  +\n" + rule +
                "\n\n");
}

// The banner's name field holds 37 characters, whatever bytes they take: a
// name is never cut inside a character, and the box keeps its right edge in
// the same column.
TEST(Openlp, BannerCutsNamesBetweenCharacters) {
  const std::string e = "\xC3\xA9", alpha = "\xCE\xB1";
  struct Case { std::string name, field; };
  const Case cases[] = {
      {std::string(36, 'x') + e + "yz", std::string(36, 'x') + e},
      {std::string(35, 'x') + alpha + alpha + alpha, std::string(35, 'x') + alpha + alpha},
      {"ylid" + alpha + e, "ylid" + alpha + e + std::string(31, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    {
      Listing listing;
      ASSERT_TRUE(listing.open((dir / "b.tvo").string()));
      openlp(listing, c.name, "13:43:18", "13-Dec-2026");
    }
    EXPECT_NE(dir.read("b.tvo").find("\n+  " + c.field + " started at 13:43:18 on 13-Dec-2026  +\n"),
              std::string::npos)
        << dir.read("b.tvo");
  }
}

TEST(ParseFileName, BannerHeadsTheListingOfARunStartedWithoutData) {
  // Results listed before the first file was read wait for the listing file
  // and follow its banner.
  ScratchDir dir;
  ScriptedConsole con;
  Session s(con);
  s.listing.line("TOLERANCES CHANGED");
  s.disp.file_stem = (dir / "late.hkl").string();
  ASSERT_TRUE(parse_file_name(s));
  start_listing(s);
  s.listing.close();
  const std::string text = dir.read("late.tvo");
  EXPECT_TRUE(text.starts_with("\n" + std::string(78, '+') + "\n")) << text;
  const std::size_t banner_end = text.find(std::string(78, '+') + "\n\n", 2);
  ASSERT_NE(banner_end, std::string::npos);
  EXPECT_EQ(text.substr(banner_end + 80), "TOLERANCES CHANGED\n");
}

// Whole-program runs.

TEST(StartupRun, NoArgumentsAndEmptyAnswerStartsWithoutData) {
  ScratchDir dir;
  auto r = run_tarvo(dir.path(), {"-t"}, "\n");
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  const std::string out = visible(r.out);
  EXPECT_NE(out.find(" When tarvo is started without a filename on the command line, the filename\r\n"),
            std::string::npos);
  EXPECT_NE(out.find(" -Ln on the command line allocates space for 1000000n data (default n=4).\r\n"),
            std::string::npos);
  // A CIF with Fo^2 and Fc^2 gives the obs dataset first and leaves the
  // calc one current.
  EXPECT_NE(out.find(" fco or fcf file contains both Fo^2 and Fc^2, both datasets are read in: first\r\n"
                     " Fo^2, then Fc^2, which stays the current dataset."),
            std::string::npos);
  EXPECT_NE(out.find("\n Filename (<CR> if none; .hkl assumed): \r\n ?\r\n"), std::string::npos);
  EXPECT_NE(out.find(" +  TARVO - DATA PREPARATION & RECIPROCAL SPACE EXPLORATION - Version 2019/1  +"),
            std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().extension(), ".tvo") << "no listing file without data";
  }
}

TEST(StartupRun, FrontEndModeWritesNoEscapeSequences) {
  ScratchDir dir;
  auto r = run_tarvo(dir.path(), {"-t"}, "\n");
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // The colour sequences are there, as NULs of the same length.
  EXPECT_NE(r.out.find(std::string(8, '\0') + " +  TARVO"), std::string::npos);
}

TEST(StartupRun, ListingFileGetsTheBanner) {
  ScratchDir dir;
  dir.write("name.hkl", "   1   0   0  100.00    1.00\n   0   1   0  200.00    2.00\n   0   0   0    0.00    0.00\n");
  auto r = run_tarvo(dir.path(), {"-t", "name.hkl"}, "");
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  const std::string listing = dir.read("name.tvo");
  EXPECT_NE(listing.find("+  TARVO - DATA PREPARATION & RECIPROCAL SPACE EXPLORATION - Version 2019/1  +\n+  name"),
            std::string::npos);
  EXPECT_NE(listing.find(" started at "), std::string::npos);
  EXPECT_EQ(visible(r.out).find("Filename ("), std::string::npos) << "a command-line name is not asked for";
}

// A file name beyond ASCII is cut between characters wherever the program
// shows it in a field: the listing's banner (37 characters), the dataset
// label (at most 45 bytes of the name and the extension, in a field of 50)
// and the status panel (30 characters).
TEST(StartupRun, NamesBeyondAsciiAreCutBetweenCharacters) {
  const std::string e = "\xC3\xA9";
  struct Case { std::string stem, banner, label, panel; };
  const Case cases[] = {
      // 36 + 2 + 6 bytes, then an e acute over bytes 45 and 46
      {std::string(36, 'x') + e + "yyyyyy" + e + "z", std::string(36, 'x') + e,
       std::string(36, 'x') + e + "yyyyyy.hkl", std::string(30, 'x')},
      // 29 + 2 + 2 bytes: 31 characters, the second e acute over bytes 32 and 33
      {std::string(29, 'x') + e + e, std::string(29, 'x') + e + e + std::string(6, ' '),
       std::string(29, 'x') + e + e + ".hkl", std::string(29, 'x') + e},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    ScratchDir dir;
    dir.write(c.stem + ".hkl", "   1   0   0  100.00    1.00\n   0   1   0  200.00    2.00\n   0   0   0    0.00    0.00\n");
    // Cell, esds, radiation, chiral flag, lattice P, then the dataset menu.
    auto r = run_tarvo(dir.path(), {"-t", c.stem + ".hkl"}, "10 10 10 90 90 90\n0 0 0 0 0 0\nMo\n\nP\nD\nE\nQ\n");
    ASSERT_FALSE(r.timed_out);
    const std::string out = visible(r.out);
    EXPECT_NE(out.find("    1        2    " + c.label), std::string::npos) << out;
    EXPECT_NE(out.find(" Current dataset: " + c.panel + "  Wavelength:"), std::string::npos) << out;
    EXPECT_NE(dir.read(c.stem + ".tvo").find("+  " + c.banner + " started at "), std::string::npos);
  }
}

// The message names the cause: a folder that does not exist is no matter of
// permissions. A line that would pass the 80th column, where the window
// console cuts it, puts the cause on a line of its own.
TEST(StartupRun, ListingFileThatCannotBeCreated) {
  struct Case { const char* name; const char* said; };
  const Case cases[] = {
      {"no_such_folder/x.hkl", " ** Cannot open .tvo file - folder no_such_folder does not exist **"},
      {"a/b/x.hkl", " ** Cannot open .tvo file - folder a/b does not exist **"},
      // 28 + 7 + 28 + 15 + 3 = 81 characters on one line: two lines.
      {"folder_of_twenty_eight_chars/x.hkl",
       " ** Cannot open .tvo file:\r\n    folder folder_of_twenty_eight_chars does not exist **"},
      // 80 characters: still one line.
      {"folder_twenty_seven_letters/x.hkl",
       " ** Cannot open .tvo file - folder folder_twenty_seven_letters does not exist **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto r = run_tarvo(dir.path(), {"-t", c.name}, "\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    const std::string out = visible(r.out);
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_NE(out.find(" Type <CR> to exit\r\n ?\r\n"), std::string::npos);
  }
}

// An old listing x.tvo is replaced only when a run named x reads its data
// file: a mistyped name, or a file that is not read, leaves it whole.
TEST(StartupRun, OldListingIsKeptUntilItsRunStarts) {
  struct Case {
    const char* what;
    bool x_hkl;  // x.hkl exists
    std::vector<std::string> args;
    std::string answers;
    bool replaced;
  };
  const std::string cell = "10 10 10 90 90 90\n0 0 0 0 0 0\nMo\n\nP\nQ\n";
  const Case cases[] = {
      {"no x.hkl, then no data", false, {"-t", "x"}, "\nq\n", false},
      {"no x.hkl, then end of input", false, {"-t", "x"}, "", false},
      {"no x.hkl, then y", false, {"-t", "x"}, "y\n4\n" + cell, false},
      {"x typed, E at the file-type menu", true, {"-t"}, "x\nE\nq\n", false},
      {"x.hkl read", true, {"-t", "x"}, cell, true},
  };
  const std::string records = "   1   0   0 2000.00   20.00\n   0   1   0 1000.00   10.00\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("x.tvo", "an earlier run\n");
    dir.write("y.hkl", records);
    if (c.x_hkl) dir.write("x.hkl", records);
    auto r = run_tarvo(dir.path(), c.args, c.answers);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    const std::string listing = dir.read("x.tvo");
    EXPECT_EQ(listing == "an earlier run\n", !c.replaced) << listing;
    EXPECT_EQ(listing.find("+  x  ") != std::string::npos, c.replaced) << listing;
    if (c.answers.starts_with("y")) {
      EXPECT_NE(dir.read("y.tvo").find("       2 Reflections read from file y.hkl"), std::string::npos);
    }
  }
}

TEST(StartupRun, EndsOfTheRunAtTheFileNamePrompt) {
  struct Case {
    std::string input;
    std::string expect;  // in the console text
  };
  const Case cases[] = {
      {"\x02\n", "Filename ("},                  // Ctrl-B
      {std::string(20000, 'x') + "\x02\n", "Filename ("},  // Ctrl-B at the end of a huge line
      {"", "Filename ("},                        // end of input
      {std::string(90, 'x') + "\n", "Filename ( .hkl assumed)"},  // asked again... then end of input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.size());
    ScratchDir dir;
    auto r = run_tarvo(dir.path(), {}, c.input);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    if (c.input.size() == 91) {
      // The prompt comes twice, the first time offering an empty answer.
      const std::string out = visible(r.out);
      std::size_t first = out.find("Filename (<CR> if none; .hkl assumed): ");
      ASSERT_NE(first, std::string::npos);
      EXPECT_NE(out.find("Filename (<CR> if none; .hkl assumed): ", first + 1), std::string::npos);
    } else {
      EXPECT_NE(r.out.find(c.expect), std::string::npos);
    }
    if (c.input.find('\x02') != std::string::npos) {
      // Ctrl-B ends the run at once: the prompt is not asked again.
      EXPECT_EQ(r.out.find(c.expect, r.out.find(c.expect) + 1), std::string::npos);
    }
    EXPECT_TRUE(r.out.ends_with("\x1b[0m\r\n")) << "console mode resets the terminal";
  }
}

TEST(StartupRun, RunWithoutDataReadsItsFirstFileFromTheDatasetMenu) {
  ScratchDir dir;
  dir.copy_in(std::string(TARVO_TEST_DATA) + "/real/ylid/ylid.hkl", "ylid.hkl");
  // No file, a typed cell, lattice P; then D, R on the original cell, the file
  // with the HKLF 4 type, Enter twice, E, Q.
  auto r = run_tarvo(dir.path(), {}, "\n5.9541 9.0263 18.3688 90 90 90\n\nD\nR\n\nylid\n4\n\n\nE\nq\n");
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  const std::string listing = dir.read("ylid.tvo");
  const std::size_t banner = listing.find("+  ylid ");
  const std::size_t read = listing.find("    4430 Reflections read from file ylid.hkl; mean (I/sigma) =");
  ASSERT_NE(banner, std::string::npos);
  ASSERT_NE(read, std::string::npos) << listing;
  EXPECT_LT(banner, read);
  // The cell typed at the start stays: it is not asked for again.
  const std::string out = visible(r.out);
  const std::string cell_prompt = "Enter cell (Angstroms and degrees)";
  EXPECT_EQ(out.find(cell_prompt, out.find(cell_prompt) + 1), std::string::npos);
}

TEST(StartupRun, StoreThatCannotBeAllocatedEndsTheRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer needs more address space than the limit leaves";
#endif
  ScratchDir dir;
  // 100 million reflections need 6.4 GB; the program may have 1 GB.
  auto r = run_tarvo(dir.path(), {"-t", "-L100", "x.hkl"}, "", 120, 1ULL << 30);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  const std::string out = visible(r.out);
  EXPECT_NE(out.find(" Not enough memory available.  Close other memory-intensive programs before\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" with -Ln on the command line and n < 100.\r\n"), std::string::npos);
  EXPECT_FALSE(dir.exists("x.tvo")) << "the run ends before the listing file is opened";
}

// Memory that runs out after the store was allocated gets a report, not an
// internal error: the store's (with the -Ln advice) when the store did not
// fit or another allocation failed, and when the reader's own buffers did
// not fit, one that says so without the advice, as the store was not what
// ran out. The limit at which the run first reads its file is found by
// bisection; just below it the store fits and a later allocation fails.
TEST(StartupRun, EveryAllocationFailureGetsTheMemoryReport) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer needs more address space than the limit leaves";
#endif
  ScratchDir dir;
  dir.write("x.hkl", "   1   0   0 2000.00   20.00\n   0   1   0 1000.00   10.00\n");
  auto run = [&dir](unsigned long long limit) { return run_tarvo(dir.path(), {"-t", "-L1", "x"}, "", 120, limit); };
  auto reads = [](const tarvo_test::RunResult& r) { return visible(r.out).find("reflections read") != std::string::npos; };
  constexpr unsigned long long kStep = 64 << 10;
  unsigned long long low = 16ULL << 20, high = 1ULL << 30;  // too little for the store; plenty
  ASSERT_FALSE(reads(run(low)));
  ASSERT_TRUE(reads(run(high)));
  while (high - low > kStep) {
    const unsigned long long mid = (low + high) / 2;
    (reads(run(mid)) ? high : low) = mid;
  }
  int reading_reports = 0;
  for (unsigned long long limit = high - 32 * kStep; limit < high; limit += kStep) {
    SCOPED_TRACE(limit);
    const tarvo_test::RunResult r = run(limit);
    const std::string out = visible(r.out);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << out << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    const bool store_report =
        out.find(" Not enough memory available.  Close other memory-intensive programs before\r\n"
                 " starting tarvo, increase the size of the swap file, buy more RAM or run tarvo\r\n"
                 " with -Ln on the command line and n < 1.\r\n") != std::string::npos;
    const bool reading_report =
        out.find(" ** Not enough memory to read file x.hkl **\r\n"
                 " The program's own memory ran out while it read the file; the reflection store\r\n") !=
        std::string::npos;
    EXPECT_TRUE(reads(r) || store_report || reading_report) << out;
    if (reading_report) {
      ++reading_reports;
      EXPECT_FALSE(store_report) << out;
      EXPECT_EQ(out.find("-Ln", out.find(" ** Not enough memory to read")), std::string::npos) << out;
    }
  }
  EXPECT_GT(reading_reports, 0) << "no limit made the reader run out of memory";
}

TEST(StartupRun, OversizedStoreIsRefusedWithAMessage) {
  ScriptedConsole con;
  Session s(con);
  const CommandLine cl = comlin(s, {"-L5000"});
  EXPECT_EQ(cl.n, kMaxStoreMillions);
  report_store_size_problems(s, cl);
  EXPECT_NE(con.output().find(" ** -L5000 is too large: space for 2147000000 reflections is the most that can be "
                              "allocated **"),
            std::string::npos);
}

// What the user typed after -L is what the report names; a word that is no
// whole number is said to be ignored, the size it leaves is named, and the
// word is not taken as a file name.
TEST(Comlin, StoreSizeAsTyped) {
  const std::string most = " is too large: space for 2147000000 reflections is the most that can be allocated **";
  const std::string ignored = " ignored: -L is followed by a whole number n, as in -L8 **";
  struct Case {
    std::vector<std::string> args;
    int n;
    std::string name1;
    std::vector<std::string> lines;  // the report, in order; none for no report
  };
  const Case cases[] = {
      {{"-L4294967297"}, kMaxStoreMillions, "", {" ** -L4294967297" + most}},
      {{"-l99999999999999999999", "x"}, kMaxStoreMillions, "x", {" ** -l99999999999999999999" + most}},
      {{"-L2148"}, kMaxStoreMillions, "", {" ** -L2148" + most}},
      {{"-L2147"}, 2147, "", {}},
      {{"-Labc", "x.hkl"}, 4, "x.hkl", {" ** -Labc" + ignored, " ** Space for 4000000 reflections is allocated **"}},
      {{"-L1e3"}, 4, "", {" ** -L1e3" + ignored, " ** Space for 4000000 reflections is allocated **"}},
      {{"-L"}, 4, "", {" ** -L" + ignored, " ** Space for 4000000 reflections is allocated **"}},
      {{"-l2.5"}, 4, "", {" ** -l2.5" + ignored, " ** Space for 4000000 reflections is allocated **"}},
      // An earlier size stays.
      {{"-L8", "-Lx"}, 8, "", {" ** -Lx" + ignored, " ** Space for 8000000 reflections is allocated **"}},
      {{"-Lx", "-L5000"}, kMaxStoreMillions, "", {" ** -Lx" + ignored, " ** -L5000" + most}},
      {{"-L" + std::string(60, '7')}, kMaxStoreMillions, "", {" ** -L" + std::string(38, '7') + "..." + most}},
      // Sizes of one million or less, and a number the free-form read takes.
      {{"-L0"}, 1, "", {}},
      {{"-L-3"}, 1, "", {}},
      {{"-L 8"}, 8, "", {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a.substr(0, 30) + " ";
    SCOPED_TRACE(joined);
    ScriptedConsole con;
    Session s(con);
    const CommandLine cl = comlin(s, c.args);
    EXPECT_EQ(cl.n, c.n);
    EXPECT_EQ(cl.name1, c.name1);
    report_store_size_problems(s, cl);
    std::string expected;
    for (const std::string& line : c.lines) expected += "\r\n" + line;
    if (!expected.empty()) expected = s.disp.colour_error + expected + s.disp.colour_text + "\r\n";
    EXPECT_EQ(con.output(), expected);
  }
}

// Whole runs: the report comes after the help text, and a mistyped -L is not
// looked for as a reflection file.
TEST(StartupRun, MistypedStoreSizeIsReportedAndNotAFileName) {
  ScratchDir dir;
  auto r = run_tarvo(dir.path(), {"-t", "-Labc"}, "\n");
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  const std::string out = visible(r.out);
  const std::size_t help = out.find(" -Ln on the command line allocates space for 1000000n data (default n=4).");
  const std::size_t report = out.find(" ** -Labc ignored: -L is followed by a whole number n, as in -L8 **\r\n"
                                      " ** Space for 4000000 reflections is allocated **");
  ASSERT_NE(help, std::string::npos);
  ASSERT_NE(report, std::string::npos) << out;
  EXPECT_LT(help, report);
  EXPECT_NE(out.find("Filename (<CR> if none; .hkl assumed): ", report), std::string::npos);
  EXPECT_EQ(out.find("Cannot open reflection data file"), std::string::npos);
  EXPECT_FALSE(dir.exists("-Labc.tvo"));
}

}  // namespace
}  // namespace tarvo
