// Minimisation without derivatives by conjugate directions (Powell 1964,
// "An efficient method for finding the minimum of a function of several
// variables without calculating derivatives"): each iteration searches along
// every direction of a set by fitting parabolas through three values, tries
// the extrapolated point, and may replace the direction of the largest
// decrease by the iteration's overall displacement. Single precision.
#pragma once

#include <array>
#include <functional>
#include <vector>

namespace tarvo {

using SearchPoint = std::array<float, 6>;
using SearchTarget = std::function<float(const SearchPoint&)>;

// One line of the cycle table: the iteration, the evaluations so far, the
// value and the parameters at the iteration's end.
struct SearchCycle {
  int iteration = 0;
  int evaluations = 0;
  float value = 0;
  SearchPoint x{};
};

struct SearchResult {
  float value = 0;  // f at the final parameters
  int evaluations = 0;
  std::vector<SearchCycle> cycles;
  // The iteration limit was reached without convergence.
  bool iteration_limit = false;
};

// Minimises f over x[0..n-1] (1 <= n <= 6; the other parameters keep their
// values), d[0..n-1] the step sizes, which set the first directions and the
// convergence scale: the search stops when an iteration moves no parameter by
// more than a tenth of its step, when an iteration brings no decrease, or
// after maxit iterations. x holds the final parameters.
SearchResult xpow(int n, SearchPoint& x, const SearchPoint& d, int maxit, const SearchTarget& f);

}  // namespace tarvo
