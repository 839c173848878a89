// A run cut short from outside: a signal, an output nobody reads any more, a
// listing file that cannot grow. Each ends the run as its end of input does,
// with the listing holding everything done so far.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "dialogue_harness.hpp"

namespace {

using tarvo_test::ChildOptions;
using tarvo_test::ScratchDir;

// ylid.hkl with its cell typed, no esds, Mo radiation, no chiral flag and
// lattice P: the program then waits at the main menu.
const char* const kToTheMainMenu = "5.9541 9.0263 18.3688 90 90 90\n0 0 0 0 0 0\nMo\n\nP\n";
const char* const kMainMenu = " Select option [H]: ";

void copy_ylid(const ScratchDir& dir) {
  dir.copy_in(std::string(TARVO_TEST_DATA) + "/real/ylid/ylid.hkl", "ylid.hkl");
}

TEST(RunCutShort, SignalsAndAClosedOutputEndTheRunWithItsListing) {
  struct Case {
    const char* what;
    int signal;
    bool close_output;
    const char* note;
  };
  const Case cases[] = {
      {"Ctrl-C", SIGINT, false, "tarvo: interrupted - run ended"},
      {"SIGTERM", SIGTERM, false, "tarvo: terminated - run ended"},
      {"SIGHUP", SIGHUP, false, "tarvo: hung up - run ended"},
      // "tarvo ylid | head": the next answer makes the program write to a pipe
      // nobody reads.
      {"output closed", 0, true, "tarvo: console output closed - run ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    copy_ylid(dir);
    ChildOptions o;
    o.input = kToTheMainMenu;
    o.trigger = kMainMenu;
    o.signal = c.signal;
    o.close_output = c.close_output;
    o.after = c.close_output ? "H\n" : "";
    const tarvo_test::ChildResult r = tarvo_test::run_child(dir.path(), {"-t", "ylid"}, o);
    EXPECT_TRUE(r.triggered);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.killed_by, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    const std::string listing = dir.read("ylid.tvo");
    EXPECT_NE(listing.find("+  ylid "), std::string::npos) << listing;
    EXPECT_NE(listing.find("    4430 Reflections read from file ylid.hkl"), std::string::npos);
    EXPECT_NE(listing.find("Lattice type: P chosen"), std::string::npos);
  }
}

// A second stop signal ends the run at once, here while W writes a file of
// some 2.8 million reflections: the file is not claimed written, and neither
// it nor its temporary file is left behind. Each signal comes at a moment the
// test has seen, whatever the machine's speed: the first once the temporary
// file has begun to fill, the second once the first has been handled and
// with the program stopped in the middle of the write, its temporary file
// there and out.hkl not yet.
TEST(RunCutShort, SecondSignalDuringALongWriteLeavesNoFile) {
  ScratchDir dir;
  // Ideal data to 1 A of one atom in a cell of 100 x 110 x 120 A, the unique
  // set in P-1: about 4/3 pi V / d^3 / 2 = 2.76 million reflections.
  dir.write("model.ins", "CELL 0.71073 100 110 120 90 90 90\nLATT -1\nSFAC C\nC1 1 0.3 0.1 0.6 11.0 0.05\n");
  // The bytes in the temporary file of out.hkl, -1 when there is none.
  const auto temporary = [&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir.path(), ec)) {
      if (e.path().filename().string().rfind("out.hkl.tmp", 0) != 0) continue;
      const auto size = e.file_size(ec);
      return ec ? -1LL : static_cast<long long>(size);
    }
    return -1LL;
  };
  bool writing_at_the_second = false;
  ChildOptions o;
  o.input = "1\nU\n0 0 0 0 0 0\nMo\n\nP\nD\nW\n4\nout\n";
  o.trigger = " Percentage of data to be flagged for R(free) (0 to set no flags) [0]: ";
  o.after = "\n";
  o.at_trigger = [&](pid_t pid) {
    ASSERT_TRUE(tarvo_test::comes_within([&] { return temporary() > 0; }, 600)) << "the write never began";
    ASSERT_TRUE(tarvo_test::signal_and_wait_handled(pid, SIGTERM));
    ASSERT_TRUE(tarvo_test::stop_process(pid));
    writing_at_the_second = temporary() > 0 && !std::filesystem::exists(dir / "out.hkl");
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
  };
  o.timeout_seconds = 900;
  const tarvo_test::ChildResult r = tarvo_test::run_child(dir.path(), {"-t", "model.ins"}, o);
  EXPECT_TRUE(r.triggered);
  EXPECT_FALSE(r.timed_out);
  ASSERT_TRUE(writing_at_the_second) << "the write had ended before the second signal";
  ASSERT_EQ(r.killed_by, SIGTERM) << tarvo_test::visible(r.out);
  EXPECT_EQ(tarvo_test::visible(r.out).find("Reflections written to file"), std::string::npos);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"model.ins", "model.tvo"}));
  EXPECT_NE(dir.read("model.tvo").find("Reflections generated from file model.ins"), std::string::npos);
}

// Two Ctrl-C while the first file is read: the first asks the run to stop
// at its next question, the second ends the process at once, by SIGINT, in
// the middle of the read. The listing file, made just before the read, keeps
// its banner. The second signal comes at a moment the test has seen: the
// first one handled, the read well under way (megabytes read) and the
// program stopped with the data file still open.
TEST(RunCutShort, SecondSignalDuringTheFirstReadKeepsTheListing) {
  ScratchDir dir;
  {
    // 3 million HKLF 4 records, some 87 MB: a read of a good part of a second
    // on a fast machine.
    std::string text;
    text.reserve(1 << 20);
    std::ofstream out(dir / "big.hkl", std::ios::binary);
    char line[64];
    for (int n = 0; n < 3000000; ++n) {
      std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f\n", n % 61 - 30, n / 61 % 61 - 30, n / 3721 % 61 + 1,
                    100.0 + n % 997, 3.0 + n % 13);
      text += line;
      if (text.size() > (1 << 20) - 64) {
        out << text;
        text.clear();
      }
    }
    out << text << "   0   0   0    0.00    0.00\n";
  }
  const std::filesystem::path data = std::filesystem::canonical(dir / "big.hkl");
  // The bytes the program has read so far (its threads' reads of the file
  // among them), -1 when /proc does not say.
  const auto bytes_read = [](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    for (std::string name; in >> name;) {
      long long value = 0;
      if (!(in >> value)) break;
      if (name == "rchar:") return value;
    }
    return -1LL;
  };
  const auto holds_data_file = [&](pid_t pid) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      if (std::filesystem::read_symlink(e.path(), ec) == data) return true;
    }
    return false;
  };
  // Whether the second signal finds the read going on depends on how the
  // machine shares its time between the program and this test: a few tries,
  // the program reading on one thread. A machine that has read the whole
  // file before the second signal in every try cannot show the fault here.
  const char* const threads = std::getenv("TARVO_THREADS");
  const std::string threads_before = threads != nullptr ? threads : "";
  const auto restore_threads = [&] {
    if (threads != nullptr) {
      setenv("TARVO_THREADS", threads_before.c_str(), 1);
    } else {
      unsetenv("TARVO_THREADS");
    }
  };
  setenv("TARVO_THREADS", "1", 1);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    std::filesystem::remove(dir / "big.tvo");
    bool reading_at_the_second = false;
    ChildOptions o;
    o.trigger = "TARVO - DATA PREPARATION";
    o.at_trigger = [&](pid_t pid) {
      ASSERT_TRUE(tarvo_test::comes_within([&] { return std::filesystem::exists(dir / "big.tvo"); }, 600))
          << "the listing file was never made";
      ASSERT_TRUE(tarvo_test::signal_and_wait_handled(pid, SIGINT));
      ASSERT_TRUE(tarvo_test::comes_within([&] { return bytes_read(pid) > (4 << 20); }, 600)) << "the read never began";
      ASSERT_TRUE(tarvo_test::stop_process(pid));
      reading_at_the_second = holds_data_file(pid) && bytes_read(pid) < static_cast<long long>(file_size(data));
      kill(pid, SIGINT);
      kill(pid, SIGCONT);
    };
    o.timeout_seconds = 900;
    const tarvo_test::ChildResult r = tarvo_test::run_child(dir.path(), {"-t", "-L4", "big.hkl"}, o);
    EXPECT_TRUE(r.triggered);
    EXPECT_FALSE(r.timed_out);
    if (!reading_at_the_second) continue;
    restore_threads();
    EXPECT_EQ(r.killed_by, SIGINT) << tarvo_test::visible(r.out);
    const std::string listing = dir.read("big.tvo");
    EXPECT_NE(listing.find("+  big "), std::string::npos) << listing;
    return;
  }
  restore_threads();
  GTEST_SKIP() << "the read had ended before the second signal in every try";
}

// A full disk or a file-size limit: the listing is cut, which the console
// says once, and the run goes on to its end.
TEST(RunCutShort, ListingThatCannotBeWrittenIsReportedOnce) {
  const unsigned long long limits[] = {200, 700};  // within the banner; after the import lines
  for (const unsigned long long limit : limits) {
    SCOPED_TRACE(limit);
    ScratchDir dir;
    copy_ylid(dir);
    ChildOptions o;
    o.input = std::string(kToTheMainMenu) + "Q\n";
    o.end_input = true;
    o.file_size_limit = limit;
    const tarvo_test::ChildResult r = tarvo_test::run_child(dir.path(), {"-t", "ylid"}, o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.killed_by, 0);
    EXPECT_EQ(r.status, 0);
    const std::string out = tarvo_test::visible(r.out);
    EXPECT_EQ(tarvo_test::occurrences(out, " ** Cannot write listing file ylid.tvo - results are missing from it **"), 1)
        << out;
    EXPECT_NE(out.find(kMainMenu), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(dir / "ylid.tvo"), limit);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  }
}

}  // namespace
