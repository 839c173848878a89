// The Gauss-Legendre rules of the crystal integration.
#pragma once

#include <array>

namespace tarvo {

// Nodes (positions 0-71) and weights (72-143) of the rules of orders 2, 4,
// ..., 16 over 0..1; the rule of order 2m (m = 1..8) occupies positions
// m(m-1) .. m(m+1)-1 of each half, nodes descending, weights summing to 1.
extern const std::array<double, 144> kGaussTable;

// First position of the rule of order 2m in each half.
constexpr int gauss_rule_start(int m) { return m * (m - 1); }

}  // namespace tarvo
