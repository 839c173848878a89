// Crystals of point atoms for the self-rotation tests: the symmetry written
// out by hand as integer matrices on fractional coordinates, intensities
// |F|^2 computed here, and a session that holds them as its current dataset.
#pragma once

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/cell_geometry.hpp"
#include "core/crystal_frame.hpp"
#include "maps/self_rotation.hpp"
#include "test_merging_support.hpp"

namespace tarvo_test {

using namespace tarvo;

constexpr double kPi = 3.14159265358979323846;

// x' = R x + t on fractional coordinates.
struct FracOp {
  std::array<int, 9> r;
  std::array<double, 3> t{};
};

inline FracOp compose(const FracOp& a, const FracOp& b) {  // a after b
  FracOp c{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      int v = 0;
      for (int k = 0; k < 3; ++k) v += a.r[3 * i + k] * b.r[3 * k + j];
      c.r[3 * i + j] = v;
    }
    double t = a.t[i];
    for (int k = 0; k < 3; ++k) t += a.r[3 * i + k] * b.t[k];
    c.t[i] = t - std::floor(t);
  }
  return c;
}

inline bool same_op(const FracOp& a, const FracOp& b) {
  if (a.r != b.r) return false;
  for (int i = 0; i < 3; ++i) {
    const double d = a.t[i] - b.t[i];
    if (std::fabs(d - std::round(d)) > 1e-9) return false;
  }
  return true;
}

// The group the generators make (the identity included).
inline std::vector<FracOp> closure(const std::vector<FracOp>& generators) {
  std::vector<FracOp> ops = {FracOp{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}}};
  for (std::size_t i = 0; i < ops.size(); ++i) {
    for (const FracOp& g : generators) {
      const FracOp n = compose(g, ops[i]);
      bool seen = false;
      for (const FracOp& o : ops) seen = seen || same_op(o, n);
      if (!seen) ops.push_back(n);
    }
  }
  return ops;
}

// Generators by hand, from the International Tables' coordinate triplets.
inline const FracOp kTwofoldY{{-1, 0, 0, 0, 1, 0, 0, 0, -1}};  // -x, y, -z
inline const FracOp kTwofoldZ{{-1, 0, 0, 0, -1, 0, 0, 0, 1}};  // -x, -y, z
inline const FracOp kTwofoldX{{1, 0, 0, 0, -1, 0, 0, 0, -1}};  // x, -y, -z
inline const FracOp kSixfoldZ{{1, -1, 0, 1, 0, 0, 0, 0, 1}};   // x-y, x, z
inline const FracOp kTwofoldXX{{0, 1, 0, 1, 0, 0, 0, 0, -1}};  // y, x, -z
inline const FracOp kInversion{{-1, 0, 0, 0, -1, 0, 0, 0, -1}};
inline const FracOp kScrewZ{{-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0.5, 0, 0.5}};  // -x+1/2, -y, z+1/2
inline const FracOp kScrewX{{1, 0, 0, 0, -1, 0, 0, 0, -1}, {0.5, 0.5, 0}};  // x+1/2, -y+1/2, -z

// Intensities |F|^2 of unit point atoms at the fractional positions, for
// every index triple with l >= 0 from d_max down to d_min on the cell.
inline std::vector<Measurement> point_atom_data(const Cell& cell, const std::vector<std::array<double, 3>>& atoms,
                                                double d_max, double d_min) {
  const auto q = tarvo::reciprocal_metric(cell, volume(cell));
  const int hm = static_cast<int>(cell[0] / d_min) + 1, km = static_cast<int>(cell[1] / d_min) + 1,
            lm = static_cast<int>(cell[2] / d_min) + 1;
  std::vector<Measurement> data;
  for (int h = -hm; h <= hm; ++h) {
    for (int k = -km; k <= km; ++k) {
      for (int l = 0; l <= lm; ++l) {
        const double s2 = q[0] * h * h + q[1] * k * k + q[2] * l * l + q[3] * k * l + q[4] * h * l + q[5] * h * k;
        if (s2 <= 0) continue;
        const double d = 1 / std::sqrt(s2);
        if (d > d_max || d < d_min) continue;
        double re = 0, im = 0;
        for (const auto& x : atoms) {
          const double phase = 2 * kPi * (h * x[0] + k * x[1] + l * x[2]);
          re += std::cos(phase);
          im += std::sin(phase);
        }
        const float i = static_cast<float>(re * re + im * im);
        data.push_back({h, k, l, i, 1.0f + 0.02f * i});
      }
    }
  }
  return data;
}

// Random atoms in the cell, expanded by the operators.
inline std::vector<std::array<double, 3>> symmetric_atoms(const std::vector<FracOp>& ops, int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<std::array<double, 3>> atoms;
  for (int a = 0; a < count; ++a) {
    const std::array<double, 3> x = {u(rng), u(rng), u(rng)};
    for (const FracOp& op : ops) {
      std::array<double, 3> y{};
      for (int i = 0; i < 3; ++i) y[i] = op.r[3 * i] * x[0] + op.r[3 * i + 1] * x[1] + op.r[3 * i + 2] * x[2] + op.t[i];
      atoms.push_back(y);
    }
  }
  return atoms;
}

// A session holding one dataset, the cell (and its volume) and the group.
struct SelfRotationSession : MergeSession {
  SelfRotationSession(const Cell& cell, std::string_view group, const std::vector<Measurement>& data,
                      std::string answers = {}, int capacity = 400000)
      : MergeSession(std::move(answers), capacity) {
    set_cell(cell);
    s.disp.volume_current = volume(cell);
    set_space_group(group);
    s.laue.lattice_current = static_cast<char>(std::toupper(static_cast<unsigned char>(lattice_letter(s.spag.space_group_entry))));
    add_dataset(data, "points");
  }
};

// The preparation of the session's current dataset, as the menu asks for it.
inline SelfRotationData prepare(const Session& s) {
  return prepare_self_rotation(s.store, s.symm.reflection_count, s.laue.dataset_current, crystal_frame(s),
                               s.disp.volume_current, s.patt, s.console);
}

}  // namespace tarvo_test
