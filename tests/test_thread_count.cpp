// The analyses that work over all cores give the same text and the same files
// whatever the number of threads: a real dataset taken through the
// higher-symmetry search, a typed space group, the statistics tables, CC1/2
// and merging once with one thread and once with four, compared byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dialogue_harness.hpp"

namespace {

struct RoadOutput {
  std::string console, listing, merged;
};

RoadOutput run_with_threads(const char* threads, const char* folder, const char* file, const std::string& answers) {
  tarvo_test::ScratchDir dir;
  dir.copy_in(std::string(TARVO_TEST_DATA) + "/real/" + folder + "/" + file, file);
  setenv("TARVO_THREADS", threads, 1);
  const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir.path(), {"-t", file}, answers, 120);
  unsetenv("TARVO_THREADS");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string stem = std::string(file).substr(0, std::string(file).size() - 4);
  return {r.out, tarvo_test::without_start_time(dir.read(stem + ".tvo")), dir.read("merged.hkl")};
}

TEST(ThreadCount, OneAndFourThreadsGiveTheSameRun) {
  struct Case {
    const char* folder;
    const char* file;
    const char* cell;
    const char* symbol;
    const char* merged_line;  // console, after merging
  };
  // Both have more records than one block of the selection and the walks,
  // so that several blocks run side by side.
  const Case cases[] = {
      {"ga_al_pftb", "p21c.hkl", "10.5086 20.9035 20.5072 90 94.13 90", "P2(1)/c",
       "  11092 Reflections after merging [A]"},
      {"c22h16f6o3s", "p21n_cf3.hkl", "17.2012 6.5879 17.8587 90 98.492 90", "P2(1)/n", " Reflections after merging [A]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // Import (cell, e.s.d.s, radiation, chiral flag, lattice), H and its
    // first option, S with the typed symbol, then in the dataset menu the
    // statistics tables A and P, CC1/2 of the intensities, merging A and the
    // merged dataset written in the default format; E and Q.
    const std::string answers = std::string(c.cell) + "\n0 0 0 0 0 0\nMo\n\n\n" + "H\n\n" + "S\nI\n" + c.symbol +
                                "\n\n" + "D\nS\nA\n\nS\nP\n\n" + "Y\n\n\n\n\n\n" + "M\nA\n\n" +
                                "W\n\nmerged\n\n\n" + "E\nQ\n";
    const RoadOutput one = run_with_threads("1", c.folder, c.file, answers);
    const RoadOutput four = run_with_threads("4", c.folder, c.file, answers);
    const std::string text = tarvo_test::visible(one.console);
    EXPECT_NE(text.find(c.merged_line), std::string::npos) << text;
    EXPECT_NE(text.find("Reflections written to file"), std::string::npos) << text;
    EXPECT_FALSE(one.merged.empty());
    EXPECT_TRUE(one.console == four.console) << tarvo_test::visible(four.console);
    EXPECT_FALSE(one.listing.empty());
    EXPECT_TRUE(one.listing == four.listing);
    EXPECT_TRUE(one.merged == four.merged);
  }
}

// The whole space-group determination (with the E statistics) and, with the
// outlier damping switched on, CC1/2 and merging: the damped means are worked
// out on the threads that average the groups.
TEST(ThreadCount, DeterminationAndDampedMeansAreTheSameOnOneAndFourThreads) {
  // Import, H, S with the determination and every default (crystal system,
  // lattice, candidate), then in the dataset menu t = 3, CC1/2, merging A and
  // the merged dataset written; E and Q.
  const std::string answers = std::string("10.5086 20.9035 20.5072 90 94.13 90\n0 0 0 0 0 0\nMo\n\n\n") + "H\n\n" +
                              "S\nS\n\n\n\n" + "D\nO\n3\n" + "Y\n\n\n\n\n\n" + "M\nA\n\n" + "W\n\nmerged\n\n\n" +
                              "E\nQ\n";
  const RoadOutput one = run_with_threads("1", "ga_al_pftb", "p21c.hkl", answers);
  const RoadOutput four = run_with_threads("4", "ga_al_pftb", "p21c.hkl", answers);
  const std::string text = tarvo_test::visible(one.console);
  EXPECT_NE(text.find("|E*E-1|"), std::string::npos) << text;
  EXPECT_NE(text.find("CC1/2"), std::string::npos) << text;
  EXPECT_NE(text.find("Reflections written to file"), std::string::npos) << text;
  EXPECT_FALSE(one.merged.empty());
  EXPECT_TRUE(one.console == four.console) << tarvo_test::visible(four.console);
  EXPECT_TRUE(one.listing == four.listing);
  EXPECT_TRUE(one.merged == four.merged);
}

}  // namespace
