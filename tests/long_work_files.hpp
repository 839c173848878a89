// Reflection files that keep the program busy for a while without writing:
// for the tests of a window console that goes on answering meanwhile.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace tarvo_test {

// HKLF 4 records of P2(1)2(1)2(1) on an orthorhombic cell of edges a, b, c:
// every reflection between 10 and 3.5 Angstrom once, the axial absences
// left out, intensities of a Wilson distribution (exponential, mean 1000).
// On 80 x 90 x 100 Angstrom these are 9102 reflections, and the self-rotation
// function at its default settings takes about a second.
inline std::string self_rotation_records(double a, double b, double c) {
  std::mt19937 random(1962);
  std::exponential_distribution<double> wilson(1.0 / 1000.0);
  std::string text;
  char line[64];
  for (int h = 0; h <= static_cast<int>(a / 3.5); ++h) {
    for (int k = 0; k <= static_cast<int>(b / 3.5); ++k) {
      for (int l = 0; l <= static_cast<int>(c / 3.5); ++l) {
        if (h + k + l == 0) continue;
        const double d = 1 / std::sqrt((h / a) * (h / a) + (k / b) * (k / b) + (l / c) * (l / c));
        if (d < 3.5 || d > 10) continue;
        const bool axial = (h == 0) + (k == 0) + (l == 0) == 2;
        if (axial && (h + k + l) % 2 != 0) continue;
        const double i = wilson(random);
        std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f\n", h, k, l, i, std::sqrt(i) + 1);
        text += line;
      }
    }
  }
  return text + "   0   0   0    0.00    0.00\n";
}

// The answers that take a run of `tarvo name.hkl` on such a file (no cell
// beside it) to the self-rotation function: the cell, lattice type P, the
// space group put in as P2(1)2(1)2(1), and option F of the function's menu.
inline std::vector<std::string> self_rotation_answers(const std::string& cell) {
  return {cell, "", "S", "I", "P2(1)2(1)2(1)", "", "O", "F"};
}

// HKLF 4 records of random indices up to 40 with intensities of mmm
// symmetry. On a cell a little off cubic (6.40 6.42 6.44, 90.3 89.8 90.2)
// the search for higher symmetry measures R(sym) for 19 candidates, from
// cubic down to triclinic. The indices 0 0 0, which would end the file
// there (one in 531441 draws), are drawn again.
inline std::string lattice_search_records(int count) {
  std::mt19937 random(1982);
  std::uniform_int_distribution<int> index(-40, 40);
  std::string text;
  text.reserve(static_cast<std::size_t>(count + 1) * 29);
  char line[64];
  for (int n = 0; n < count;) {
    const int h = index(random), k = index(random), l = index(random);
    if (h == 0 && k == 0 && l == 0) continue;
    const auto magnitude = [](int i) { return static_cast<unsigned>(std::abs(i)); };
    const unsigned u = magnitude(h) * 73856093u ^ magnitude(k) * 19349663u ^ magnitude(l) * 83492791u;
    const double i = 20.0 + (u % 10000) / 10.0;
    std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f\n", h, k, l, i, 0.02 * i + 1);
    text += line;
    ++n;
  }
  return text + "   0   0   0    0.00    0.00\n";
}

}  // namespace tarvo_test
