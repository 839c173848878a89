// The Patterson menu in the whole program: tarvo -t on ideal data of a
// bromine and a carbon atom in P2(1), the space group typed in, then
// main-menu P for a section on screen (no display here) and one as EPS.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "dialogue_harness.hpp"

namespace {

// The first row of the peak list after `title`: x, y, z and height.
bool first_peak(const std::string& out, const std::string& title, double xyz[3], double& height) {
  const std::size_t at = out.find(title);
  if (at == std::string::npos) return false;
  const std::size_t row = out.find("height/sigma", at);
  if (row == std::string::npos) return false;
  std::istringstream in(out.substr(out.find('\n', row) + 1));
  return static_cast<bool>(in >> xyz[0] >> xyz[1] >> xyz[2] >> height);
}

TEST(PattersonProgram, SectionsFromTheMainMenu) {
  tarvo_test::ScratchDir dir;
  dir.write("model.ins",
            "CELL 0.71073 10 12 9 90 100 90\nLATT -1\nSYMM -X, 0.5+Y, -Z\nSFAC C BR\n"
            "BR1 2 0.15 0.2 0.35 11.0 0.05\nC1 1 0.3 0.1 0.6 11.0 0.05\n");
  // Ideal data to 2 A, unique; cell questions; lattice P; S, I, P2(1), Y.
  // Then P: a Y section at its Harker default, list, no window; P again: an
  // EPS copy of a Z section, E, and Q.
  const std::string answers =
      "2\nU\n0 0 0 0 0 0\nMo\n\nP\nS\nI\nP2(1)\nY\n"
      "P\nY\n\n\n\n\n"
      "P\nP\nsection\n\n\n\n\nE\nQ\n";
  const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir.path(), {"-t", "model.ins"}, answers, 60);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  const std::string out = tarvo_test::visible(r.out);
  // The current cell is (c, -b, a) of the model's: Br at x' = 0.35,
  // y' = -0.2, z' = 0.15, and its Harker vector at (2x', 1/2, 2z') or at
  // the opposite (-2x', 1/2, -2z').
  EXPECT_NE(out.find(" Enter Y coordinate [ 0.50000]: "), std::string::npos);
  double p[3], height;
  ASSERT_TRUE(first_peak(out, " Highest peaks in Patterson layer  Y = 0.500", p, height)) << out;
  auto off = [](double a, double b) { return std::abs(std::remainder(a - b, 1.0)); };
  EXPECT_TRUE((off(p[0], 0.7) < 0.02 && off(p[2], 0.3) < 0.02) || (off(p[0], 0.3) < 0.02 && off(p[2], 0.7) < 0.02))
      << p[0] << ' ' << p[2];
  EXPECT_NE(out.find(" ** Graphics initialization error **"), std::string::npos);
  // The Z section through the origin: the origin peak of 999.5 first.
  ASSERT_TRUE(first_peak(out, " Highest peaks in Patterson layer  Z = 0.000", p, height)) << out;
  EXPECT_DOUBLE_EQ(height, 999.5);
  const std::string eps = dir.read("section.eps");
  EXPECT_NE(eps.find("(Patterson section  Z = 0.0000  for generated from model.ins) 50 750 T"), std::string::npos)
      << eps.substr(0, 3000);
  EXPECT_NE(eps.find("(Space group: P2(1)"), std::string::npos);
  EXPECT_TRUE(eps.ends_with("%%EOF\n"));
  const std::string tvo = dir.read("model.tvo");
  EXPECT_NE(tvo.find(" Highest peaks in Patterson layer  Y = 0.500"), std::string::npos);
  EXPECT_NE(tvo.find(" Highest peaks in Patterson layer  Z = 0.000"), std::string::npos);
}

}  // namespace
