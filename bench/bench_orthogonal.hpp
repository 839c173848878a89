// Data of an orthogonal cell for the benchmarks that build their own: the
// session set on the cell, and every reflection to a resolution.
#pragma once

#include <cstdint>
#include <vector>

#include "core/session.hpp"
#include "core/space_groups.hpp"

#include "bench_support.hpp"

namespace tarvo_bench {

struct Index {
  std::int32_t h, k, l;
};

// The cell as original and current cell, indices as read, primitive lattice,
// the first table entry of International Tables number `it_number`.
inline void set_orthogonal_cell(tarvo::Session& s, const tarvo::Cell& cell, int it_number) {
  s.laue.cell_original = cell;
  s.laue.cell_current = cell;
  s.laue.cell_transform = tarvo::kIdentity3;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s.sabs.index_matrix[i][j] = i == j ? 1.0f : 0.0f;
  s.spag.space_group_entry = entry_of(it_number);
  tarvo::expsym(s);
  s.laue.lattice_current = 'P';
}

// Every reflection but 0 0 0 with d >= dmin, l slowest and h fastest.
inline std::vector<Index> reflections_to(const tarvo::Cell& cell, double dmin) {
  std::vector<Index> all;
  const int hmax = static_cast<int>(cell[0] / dmin), kmax = static_cast<int>(cell[1] / dmin),
            lmax = static_cast<int>(cell[2] / dmin);
  for (int l = -lmax; l <= lmax; ++l)
    for (int k = -kmax; k <= kmax; ++k)
      for (int h = -hmax; h <= hmax; ++h) {
        const double q = h * h / (cell[0] * cell[0]) + k * k / (cell[1] * cell[1]) + l * l / (cell[2] * cell[2]);
        if (q > 0 && q <= 1.0 / (dmin * dmin)) all.push_back({h, k, l});
      }
  return all;
}

}  // namespace tarvo_bench
