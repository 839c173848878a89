// An HKLF 4 file of more than a million records, with bad records here and
// there, CR LF and LF line ends and text after the terminator, imported once
// with one thread and once with four: the console text, the listing and the
// dataset written back are the same byte for byte, and so is the run that
// fills the store.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialogue_harness.hpp"

namespace {

// Records are bad on lines 7, 7 + 99991, ... (counted from 0).
constexpr long kBadEvery = 99991;
constexpr long kFirstBad = 7;

bool bad_line(long line) { return line % kBadEvery == kFirstBad; }

std::string hklf_file(long lines) {
  std::string text;
  text.reserve(static_cast<std::size_t>(lines) * 36 + 64);
  unsigned long x = 12345;
  char buffer[64];
  for (long i = 0; i < lines; ++i) {
    x = x * 6364136223846793005UL + 1442695040888963407UL;
    const int h = static_cast<int>((x >> 20) % 61) - 30, k = static_cast<int>((x >> 30) % 61) - 30,
              l = static_cast<int>((x >> 40) % 41) + 1;
    const long intensity = static_cast<long>((x >> 8) % 900000) - 5000;  // hundredths
    const long sigma = static_cast<long>((x >> 3) % 5000) + 10;
    if (bad_line(i)) {
      std::snprintf(buffer, sizeof buffer, "%4d%4d   x%8.2f%8.2f", h, k, intensity / 100.0, sigma / 100.0);
    } else {
      std::snprintf(buffer, sizeof buffer, "%4d%4d%4d%8.2f%8.2f%4d", h, k, l, intensity / 100.0, sigma / 100.0,
                    static_cast<int>(i % 30) + 1);
    }
    text += buffer;
    text += i % 3 == 0 ? "\r\n" : "\n";
  }
  text += "   0   0   0    0.00    0.00   0\nnot a record\n   1   1   1    9.99    9.99\n";
  return text;
}

struct ImportOutput {
  std::string console, listing, written;
};

ImportOutput import_with_threads(const char* threads, const std::string& file, const char* store_option) {
  tarvo_test::ScratchDir dir;
  dir.write("name.hkl", file);
  dir.write("name.zwp", "CELL 10 10 10 90 90 90\n");
  setenv("TARVO_THREADS", threads, 1);
  // Chiral flag, lattice P; the dataset written back as out.hkl; E and Q.
  const tarvo_test::RunResult r =
      tarvo_test::run_tarvo(dir.path(), {"-t", store_option, "name"}, "\nP\nD\nW\n\nout\n\n\nE\nQ\n", 120);
  unsetenv("TARVO_THREADS");
  EXPECT_FALSE(r.timed_out);
  return {tarvo_test::visible(r.out), tarvo_test::without_start_time(dir.read("name.tvo")), dir.read("out.hkl")};
}

TEST(ImportThreads, OneAndFourThreadsReadTheSame) {
  constexpr long kLines = 1100000;
  const std::string file = hklf_file(kLines);
  // By hand: a bad record is told under its own place among the records.
  std::vector<long> bad_numbers;
  for (long i = 0; i < kLines; ++i) {
    if (bad_line(i)) bad_numbers.push_back(i + 1);
  }
  const long good = kLines - static_cast<long>(bad_numbers.size());
  ASSERT_EQ(bad_numbers.size(), 12u);
  ASSERT_EQ(bad_numbers[1], 99999);

  // Room for two million records: all are read.
  const ImportOutput one = import_with_threads("1", file, "-L2");
  const ImportOutput four = import_with_threads("4", file, "-L2");
  char read_line[80];
  std::snprintf(read_line, sizeof read_line, "%8ld reflections read from file name.hkl", good);
  EXPECT_NE(one.console.find(read_line), std::string::npos) << one.console.substr(0, 3000);
  EXPECT_NE(one.console.find(" ** Reflection     8 is incorrectly formatted **"), std::string::npos);
  EXPECT_NE(one.console.find(" ** Reflection 99999 is incorrectly formatted **"), std::string::npos);
  // A number of six digits or more keeps a blank before it, and one of
  // seven is shown whole.
  EXPECT_NE(one.console.find(" ** Reflection 199990 is incorrectly formatted **"), std::string::npos);
  EXPECT_NE(one.console.find(" ** Reflection 1099909 is incorrectly formatted **"), std::string::npos);
  for (long n : bad_numbers) {
    const std::string number = std::to_string(n);
    const std::string said = " ** Reflection" + std::string(number.size() < 6 ? 6 - number.size() : 1, ' ') +
                             number + " is incorrectly formatted **";
    EXPECT_NE(one.console.find(said), std::string::npos) << said;
  }
  // The two lines after the terminator.
  EXPECT_NE(one.console.find("       2 lines after the end record left unread"), std::string::npos);
  EXPECT_EQ(tarvo_test::occurrences(one.console, "is incorrectly formatted"), 12);
  EXPECT_TRUE(one.console == four.console);
  EXPECT_FALSE(one.listing.empty());
  EXPECT_TRUE(one.listing == four.listing);
  // The dataset written: every good record and the terminator.
  EXPECT_EQ(tarvo_test::occurrences(one.written, "\n"), good + 1);
  EXPECT_TRUE(one.written == four.written);

  // Room for one million: the store fills, the same way on both counts.
  const ImportOutput full_one = import_with_threads("1", file, "-L1");
  const ImportOutput full_four = import_with_threads("4", file, "-L1");
  EXPECT_NE(full_one.console.find(" Not enough working space to store reflection data."), std::string::npos)
      << full_one.console.substr(0, 3000);
  EXPECT_EQ(full_one.console.find("reflections read from file"), std::string::npos);
  EXPECT_TRUE(full_one.console == full_four.console);
  EXPECT_TRUE(full_one.listing == full_four.listing);
}

}  // namespace
