// Selection of the psi-scan correction's work list: the strong reflections of
// a file with direction cosines whose cosines agree with their indices,
// gathered into groups of symmetry equivalents on the current cell.
//
// The list holds at most W entries. A file with more usable reflections is
// read in bands of sin^2(theta): when the list fills, the entries of the
// highest sin^2(theta) are dropped and the rest of the pass keeps below
// them; the complete groups of each band are parked in an anonymous scratch
// file, and at the end the groups with the most equivalents are taken back
// until the list is full. Equivalents share sin^2(theta), so a band never
// splits a group.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "core/cosine_records.hpp"
#include "core/crystal_frame.hpp"
#include "core/records.hpp"
#include "scaling/psi_models.hpp"

namespace tarvo {

// sin^2(theta) of indices on the original cell,
// s2 = h (g11 h + g12 k + g13 l) + k (g22 k + g23 l) + g33 l^2, with
// g11 = (lambda/2)^2 a*^2, g12 = (lambda/2)^2 2 a* b* cos(gamma*), ..., and
// the axis factors f = (lambda/2) (a*, b*, c*) of the cosine test.
struct PsiMetric {
  float g11 = 0, g22 = 0, g33 = 0, g12 = 0, g13 = 0, g23 = 0;
  std::array<float, 3> f{};
  float s2(std::int32_t h, std::int32_t k, std::int32_t l) const {
    const float fh = static_cast<float>(h), fk = static_cast<float>(k), fl = static_cast<float>(l);
    return fh * (g11 * fh + g12 * fk + g13 * fl) + fk * (g22 * fk + g23 * fl) + g33 * fl * fl;
  }
  // |f1 h u1 + f2 k u3 + f3 l u5 - s2| (beam = 0) or the same with u2, u4,
  // u6 (beam = 1): for cosines that belong to the indices, sin^2(theta) again.
  float cosine_error(std::int32_t h, std::int32_t k, std::int32_t l, const std::array<float, 6>& u, int beam,
                     float s2) const {
    return std::fabs(f[0] * static_cast<float>(h) * u[beam] + f[1] * static_cast<float>(k) * u[2 + beam] +
                     f[2] * static_cast<float>(l) * u[4 + beam] - s2);
  }
};

// From the original cell (degrees converted with 0.0174533 per degree) and
// the wavelength. A cell without volume gives a zero metric.
PsiMetric psi_metric(const Cell& cell, float wavelength);

struct PsiSelectionSettings {
  PsiMetric metric;
  std::int32_t capacity = 0;  // W, at most 100,000
  float tolerance = 0.01f;    // direction-cosine tolerance in sin^2(theta)
  float isig_threshold = 20;
  float s2_max = 1;
  int maxhkl_mode = 3;        // 3 Friedel opposites equivalent, 2 kept apart
};

// A count of rejected records with the worst case and the number of its
// record (the later one on a tie).
struct RejectCount {
  std::int32_t count = 0;
  float worst = 0;
  std::int64_t number = 0;
  void add(float value, std::int64_t record) {
    ++count;
    if (value >= worst) worst = value, number = record;
  }
};

enum class PsiSelectionOutcome { kSelected, kNoCosines, kNoReflections, kNoWorkingSpace };

struct PsiSelection {
  PsiSelectionOutcome outcome = PsiSelectionOutcome::kNoReflections;
  std::int32_t selected = 0;  // entries in groups of two or more
  // Read in one pass: its rejection reports go to the console too.
  bool single_pass = true;
  // A later pass took the whole range again: the console is told that the
  // list is restricted to the reflections with the most equivalents.
  bool restricted = false;
  // The smallest group size taken back from the scratch file; 1 when every
  // parked group was taken.
  int m0 = 1;
  RejectCount bad_cosines;  // error in sin^2(theta)
  RejectCount beyond_one;   // sin(theta) above 1
  bool scratch_failed = false;  // no scratch file could be had: the last band only
};

// Reads the open file `in` (rewound for every pass) and builds the work list
// in `w` with its groups of equivalents on the frame's cell; use flags are
// left 0.
PsiSelection select_psi_reflections(const CrystalFrame& frame, CosineLineReader& in,
                                    const PsiSelectionSettings& settings, PsiWorkList& w);

}  // namespace tarvo
