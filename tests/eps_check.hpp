// Ghostscript's view of an Encapsulated PostScript plot: it must render
// without an error and put its ink inside the header's bounding box.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "dialogue_harness.hpp"

namespace tarvo_test {

inline bool have_ghostscript() { return std::system("command -v gs >/dev/null 2>&1") == 0; }

// Checks the file when Ghostscript is installed; nothing otherwise.
inline void expect_renders_in_box(const std::string& path) {
  if (!have_ghostscript()) return;
  SCOPED_TRACE(path);
  const CommandOutput gs = command_output("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=bbox '" + path + "' 2>&1");
  EXPECT_EQ(gs.status, 0) << gs.text;
  EXPECT_EQ(gs.text.find("Error"), std::string::npos) << gs.text;
  const auto at = gs.text.find("%%HiResBoundingBox:");
  ASSERT_NE(at, std::string::npos) << gs.text;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::istringstream(gs.text.substr(at + 19)) >> x1 >> y1 >> x2 >> y2;
  EXPECT_GE(x1, 10);
  EXPECT_GE(y1, 10);
  EXPECT_LE(x2, 590);
  EXPECT_LE(y2, 780);
}

}  // namespace tarvo_test
