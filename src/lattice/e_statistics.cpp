#include "lattice/e_statistics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/absence_tests.hpp"
#include "core/dataset_store.hpp"
#include "core/format.hpp"
#include "core/parallel.hpp"
#include "lattice/cell_transform.hpp"

namespace tarvo {

namespace {

// Resolution is measured in 21 equal shells of 1/d^2; shells 6 to 16 take
// part, so the nodes of the mean-intensity curve stand at shell positions 6
// to 17.
constexpr int kShells = 21;
constexpr int kFirstShell = 6;
constexpr int kLastShell = 16;
constexpr int kNodes = kLastShell - kFirstShell + 2;

// The six terms of 1/d^2 in the current cell: a*^2, b*^2, c*^2 and
// 2b*c*cos(alpha*), 2a*c*cos(beta*), 2a*b*cos(gamma*). Worked out in single
// precision, as every sum here is: the core's double metric differs in the
// last bits, which can move a reflection across a shell boundary.
std::array<float, 6> single_reciprocal_metric(const Cell& cell, float volume) {
  const float a = cell[0], b = cell[1], c = cell[2];
  const float ca = std::cos(cell[3] / kDegreesPerRadian), sa = std::sin(cell[3] / kDegreesPerRadian);
  const float cb = std::cos(cell[4] / kDegreesPerRadian), sb = std::sin(cell[4] / kDegreesPerRadian);
  const float cg = std::cos(cell[5] / kDegreesPerRadian), sg = std::sin(cell[5] / kDegreesPerRadian);
  const float as = b * c * sa / volume, bs = a * c * sb / volume, cs = a * b * sg / volume;
  const float cas = (cb * cg - ca) / (sb * sg);
  const float cbs = (ca * cg - cb) / (sa * sg);
  const float cgs = (ca * cb - cg) / (sa * sb);
  return {as * as, bs * bs, cs * cs, 2 * bs * cs * cas, 2 * as * cs * cbs, 2 * as * bs * cgs};
}


// 1/d^2 of the stored reflections on the frame's cell.
class InverseDSquared {
 public:
  InverseDSquared(const CrystalFrame& frame, float cell_volume) : m_(frame.transform) {
    float v = cell_volume;
    if (!(v > 0)) v = volume(frame.cell);  // a volume not yet worked out
    x_ = single_reciprocal_metric(frame.cell, v);
  }
  float operator()(const Store& st, std::int32_t i) const {
    const Matrix3& m = m_;
    const float h = static_cast<float>(st.H[i]), k = static_cast<float>(st.K[i]), l = static_cast<float>(st.L[i]);
    const float xh = m[0] * h + m[1] * k + m[2] * l;
    const float yk = m[3] * h + m[4] * k + m[5] * l;
    const float zl = m[6] * h + m[7] * k + m[8] * l;
    return xh * xh * x_[0] + yk * yk * x_[1] + zl * zl * x_[2] + yk * zl * x_[3] + xh * zl * x_[4] + xh * yk * x_[5];
  }

 private:
  const Matrix3& m_;
  std::array<float, 6> x_;
};

// A general reflection that the cell and its centring allow: first its
// 1/d^2 and intensity; once the nodes are placed, the weight w of the node
// above it and its intensity; after the comparison with the curve, its
// |E^2 - 1| in `value`.
struct General {
  float value;
  float intensity;
};

// The general reflections of one block of the store, in store order.
struct GeneralBlock {
  std::vector<General> reflections;
  std::vector<std::int8_t> node;  // the node below each, once placed
  std::size_t kept = 0;           // reflections whose |E^2 - 1| was found
};

}  // namespace

// Every sum is made in store order, as one loop over the store would make it,
// so that the result is the same with any number of threads: the work of each
// reflection is done block by block on all threads, the sums on the calling
// thread over what the blocks kept.
EStatistics e_statistics(const Store& st, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                         float cell_volume) {
  const Matrix3& m = frame.transform;
  const bool identity = m == kIdentity3;
  const InverseDSquared inverse_d2(frame, cell_volume);

  // Pass 0: the largest 1/d^2 of the dataset, and its general reflections.
  const char lattice = frame.lattice;
  const std::int64_t last = std::int64_t{reflection_count} + 1;
  const auto blocks = static_cast<std::size_t>(block_count(1, last, kAbsenceBlock));
  std::vector<GeneralBlock> found(blocks);
  std::vector<float> largest(blocks, 0.0f);
  parallel_blocks(1, last, kAbsenceBlock, [&](std::int64_t b, std::int64_t begin, std::int64_t end) {
    std::vector<General>& part = found[static_cast<std::size_t>(b)].reflections;
    part.reserve(static_cast<std::size_t>(end - begin));  // no copies as it grows
    float part_max = 0;
    for (std::int64_t n = begin; n < end; ++n) {
      const auto i = static_cast<std::int32_t>(n);
      if (st.NDS[i] != dataset) continue;
      const float d2 = inverse_d2(st, i);
      part_max = std::max(part_max, d2);
      std::int32_t ih, ik, il;
      if (hkl(m, identity, st.H[i], st.K[i], st.L[i], ih, ik, il) || latabs(lattice, ih, ik, il) != 0) continue;
      if (ih == 0 || ik == 0 || il == 0) continue;  // zones and rows are not general
      part.push_back({d2, absence_intensity(st.F[i], st.S[i])});
    }
    largest[static_cast<std::size_t>(b)] = part_max;
  });
  float s_max = 0;
  for (const float part_max : largest) s_max = std::max(s_max, part_max);
  EStatistics result;
  if (!(s_max > 0)) return result;

  // Each reflection's place among the nodes: node j and its weight 1 - w,
  // node j + 1 and w. Those outside the shells that take part are dropped.
  parallel_blocks(0, static_cast<std::int64_t>(blocks), 1, [&](std::int64_t b, std::int64_t, std::int64_t) {
    GeneralBlock& part = found[static_cast<std::size_t>(b)];
    std::size_t kept = 0;
    part.node.resize(part.reflections.size());
    for (const General& g : part.reflections) {
      const float f = static_cast<float>(kShells) * g.value / s_max;
      const int shell = static_cast<int>(f);
      if (shell < kFirstShell || shell > kLastShell) continue;
      part.node[kept] = static_cast<std::int8_t>(shell - kFirstShell);
      part.reflections[kept] = {f - static_cast<float>(shell), g.intensity};
      ++kept;
    }
    part.reflections.resize(kept);
    part.node.resize(kept);
  });

  // Pass 1: the mean intensity at each node, in one loop over the placed
  // reflections.
  std::array<float, kNodes> sum{}, weight{};
  weight.fill(0.0001f);
  for (const GeneralBlock& part : found) {
    const std::size_t n = part.node.size();
    for (std::size_t r = 0; r < n; ++r) {
      const int j = part.node[r];
      const float w = part.reflections[r].value, intensity = part.reflections[r].intensity;
      sum[j] += (1 - w) * intensity;
      weight[j] += 1 - w;
      sum[j + 1] += w * intensity;
      weight[j + 1] += w;
    }
  }
  std::array<float, kNodes> node{};
  for (int j = 0; j < kNodes; ++j) node[j] = sum[j] / weight[j];

  // Pass 2: each intensity against the curve at its resolution.
  parallel_blocks(0, static_cast<std::int64_t>(blocks), 1, [&](std::int64_t b, std::int64_t, std::int64_t) {
    GeneralBlock& part = found[static_cast<std::size_t>(b)];
    std::size_t kept = 0;
    for (std::size_t r = 0; r < part.reflections.size(); ++r) {
      const int j = part.node[r];
      const float w = part.reflections[r].value;
      const float expected = (1 - w) * node[j] + w * node[j + 1];
      // Only reachable with a zero sigma and intensity: no curve to compare with.
      if (!(expected > 0)) continue;
      part.reflections[kept++].value = std::fabs(part.reflections[r].intensity - expected) / expected;
    }
    part.kept = kept;
  });
  double total = 0, count = 0.0001;
  for (const GeneralBlock& part : found) {
    for (std::size_t r = 0; r < part.kept; ++r) {
      total += part.reflections[r].value;
      count += 1;
    }
    result.reflections += static_cast<std::int32_t>(part.kept);
  }
  result.mean_e2_minus_1 = static_cast<float>(total / count);
  return result;
}

MeanE2WithSpacings mean_e2_minus_1(const Store& st, std::int32_t reflection_count, int dataset,
                                   const CrystalFrame& frame, float cell_volume) {
  const InverseDSquared inverse_d2(frame, cell_volume);
  MeanE2WithSpacings result;
  result.inverse_d_squared.assign(static_cast<std::size_t>(std::max(reflection_count, 0)) + 1, 0.0f);
  for (std::int32_t i = 1; i <= reflection_count; ++i)
    if (st.NDS[i] == dataset) result.inverse_d_squared[static_cast<std::size_t>(i)] = inverse_d2(st, i);
  result.mean_e2_minus_1 = e_statistics(st, reflection_count, dataset, frame, cell_volume).mean_e2_minus_1;
  return result;
}

}  // namespace tarvo
