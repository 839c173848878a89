// Main-menu R and dataset-menu G as the user meets them: tarvo run in
// front-end mode on real data, without a display, so that the screen plots
// report that no window can be opened while the PostScript page and the
// peak list are still written.
#include <gtest/gtest.h>

#include <string>

#include "dialogue_harness.hpp"

namespace {

using tarvo_test::occurrences;

TEST(LayerPowderRun, YlidLayersAndPowderDiagram) {
  tarvo_test::ScratchDir dir;
  dir.copy_in(std::string(TARVO_TEST_DATA) + "/real/ylid/ylid.hkl", "ylid.hkl");
  const std::string answers =
      "5.9541 9.0263 18.3688 90 90 90\n0 0 0 0 0 0\nMo\n\n\nP\n"  // cell, crystal data, lattice
      "S\nS\nO\nP\nA\n"                                          // space group P2(1)2(1)2(1)
      "R\nS\nP\nlayer\n\n1\n"  // all equivalents, PostScript of layer l = 1
      "Z\n\n"                  // the screen plot: no window
      "R\nE\n"                 // the settings are kept for the run
      "D\nG\n\n10 40\n\n\n10\n\n\n"  // powder diagram with the peak list
      "E\nQ\n";
  const tarvo_test::RunResult run = tarvo_test::run_tarvo(dir.path(), {"-t", "ylid"}, answers, 60);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0);
  const std::string out = tarvo_test::visible(run.out);
  EXPECT_EQ(occurrences(out, " ** Graphics initialization error **\r\n\n Enter <CR> to continue"), 1) << out;
  EXPECT_EQ(occurrences(out, " ** Graphics initialization error **\r\n\n Enter <CR> to abort"), 1);
  EXPECT_EQ(occurrences(out, "        [S] SHOW all equivalents\r"), 3);  // after S, after P, and again after R

  const std::string eps = dir.read("layer.eps");
  EXPECT_NE(eps.find("(Space group: P2\\(1\\)2\\(1\\)2\\(1\\)   Circle resolutions  1.00 and  1.50A) 50 725 T\n"
                     "(Cell:   5.954   9.026  18.369  90.000  90.000  90.000) 50 700 T\n"
                     "(Layer   l =   1,  +h down, +k to right) 50 675 T\n"),
            std::string::npos);
  EXPECT_GT(occurrences(eps, " F\n"), 100);
  EXPECT_NE(eps.find("showpage XSave restore\n%%Trailer\n%%EOF\n"), std::string::npos);

  const std::string tvo = dir.read("ylid.tvo");
  EXPECT_NE(tvo.find(" Lambda =  1.54178   10.00 < 2-theta < 40.00   Contributor threshold = 10.00 %\n"),
            std::string::npos);
  EXPECT_NE(tvo.find(" Trace #  1,   dataset #  1   ylid.hkl\n"), std::string::npos);
  EXPECT_NE(tvo.find("\n " + std::string(78, '-') + "\n"), std::string::npos);
  EXPECT_EQ(tvo.find("nan"), std::string::npos);
}

}  // namespace
