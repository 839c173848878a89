// The crystal an analysis works in, as one value: the current cell and the
// matrix that takes stored indices onto it, the lattice letter, the space
// group with its operators, and the 1/d^2 metric. A menu builds it from the
// shared records; an analysis reads it and cannot change the session's.
#pragma once

#include <array>

#include "core/records.hpp"

namespace tarvo {

struct Session;

struct CrystalFrame {
  using Operators = std::array<SymOp, Symm::kMaxOperators + 1>;  // [1..operator_count], as in Symm

  Cell cell{};                         // the current cell
  Matrix3 transform = kIdentity3;      // original to current indices, row by row
  char lattice = 'P';                  // centring letter of the current cell
  int space_group_entry = 0;           // 1..413, 0 = none
  Operators operators = [] {
    Operators ops{};
    ops[1] = kIdentityOp;
    return ops;
  }();
  int operator_count = 1;
  // 1/d^2 of current indices is X[0]h^2 + X[1]k^2 + X[2]l^2 + X[3]kl + X[4]hl + X[5]hk.
  std::array<float, 9> metric{};

  // A space group is set and it holds the inversion.
  bool centrosymmetric() const;
  double inverse_d_squared(double h, double k, double l) const {
    const std::array<float, 9>& X = metric;
    return X[0] * h * h + X[1] * k * k + X[2] * l * l + X[3] * k * l + X[4] * h * l + X[5] * h * k;
  }
};

// The frame of the session's shared records as they stand.
CrystalFrame crystal_frame(const Session& s);

// A trial frame on other axes and in another group: `transform` and `lattice`
// replace the current ones, and the operators are those of space-group entry
// `entry` (the identity alone for 0).
CrystalFrame trial_frame(const Matrix3& transform, char lattice, int entry);

// The frame's operators in the form the space-group absence test reads them.
Symm operators_of(const CrystalFrame& frame);

}  // namespace tarvo
