// Where one reflection stands with respect to the current cell: its indices on
// the current cell (`hkl`), whether the centring of the current lattice forbids
// it (`latabs`), and the running statistics of an absence class (`sysabs`).
// On these rests the lattice-exceptions table: for the current dataset, the
// reflections each possible centring would forbid, with their intensities,
// and the lattice type that the table suggests.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/crystal_frame.hpp"
#include "core/records.hpp"
#include "core/store.hpp"

namespace tarvo {

// Indices of the original cell taken to the current cell by `m` (single-
// precision products, rounded halves away from zero). Returns true when the
// result is not integral: the deviations from the rounded values add up to
// more than 0.01, or an index would not fit a 32-bit integer (the indices are
// then 0).
// Inline: the passes over millions of reflections call it for each one.
inline bool hkl(const Matrix3& m, std::int32_t h, std::int32_t k, std::int32_t l, std::int32_t& h2, std::int32_t& k2,
                std::int32_t& l2) {
  // Nearest integer, halves away from zero; false when it would not fit. The
  // sum x + 0.5 is exact in double for every float in range, so truncating
  // it rounds correctly.
  auto round_to_index = [](float x, std::int32_t& out) {
    if (!(std::fabs(x) < 2.0e9f)) return false;
    const double d = x;
    out = static_cast<std::int32_t>(d >= 0.0 ? d + 0.5 : d - 0.5);
    return true;
  };
  const float fh = static_cast<float>(h), fk = static_cast<float>(k), fl = static_cast<float>(l);
  const float x = m[0] * fh + m[1] * fk + m[2] * fl;
  const float y = m[3] * fh + m[4] * fk + m[5] * fl;
  const float z = m[6] * fh + m[7] * fk + m[8] * fl;
  if (!round_to_index(x, h2) || !round_to_index(y, k2) || !round_to_index(z, l2)) {
    h2 = k2 = l2 = 0;
    return true;
  }
  return std::fabs(x - static_cast<float>(h2)) + std::fabs(y - static_cast<float>(k2)) +
             std::fabs(z - static_cast<float>(l2)) >
         0.01f;
}
// hkl for a pass that has found once whether m is the identity: indices that
// are whole numbers in single precision (below 2^24) then come back as they
// are, as hkl would give them, without its arithmetic.
inline bool hkl(const Matrix3& m, bool identity, std::int32_t h, std::int32_t k, std::int32_t l, std::int32_t& h2,
                std::int32_t& k2, std::int32_t& l2) {
  constexpr std::int32_t kExactInFloat = 1 << 24;
  auto exact = [](std::int32_t v) { return v > -kExactInFloat && v < kExactInFloat; };
  if (identity && exact(h) && exact(k) && exact(l)) {
    h2 = h;
    k2 = k;
    l2 = l;
    return false;
  }
  return hkl(m, h, k, l, h2, k2, l2);
}
inline bool hkl(const CrystalFrame& frame, std::int32_t h, std::int32_t k, std::int32_t l, std::int32_t& h2,
                std::int32_t& k2, std::int32_t& l2) {
  return hkl(frame.transform, h, k, l, h2, k2, l2);
}

// Lattice-centring absence of current-cell indices: nonzero when the lattice
// forbids the reflection. A (k+l) mod 2, B (h+l) mod 2, C (h+k) mod 2,
// I (h+k+l) mod 2, F nonzero for mixed parity, O (-h+k+l) mod 3 (rhombohedral
// obverse on hexagonal axes), R (h-k+l) mod 3 (reverse); P or any other
// letter 0. The remainder takes the sign of the dividend.
inline int latabs(char lattice, std::int32_t h32, std::int32_t k32, std::int32_t l32) {
  // 64-bit sums: no index triple can overflow them.
  const std::int64_t h = h32, k = k32, l = l32;
  switch (lattice) {
    case 'A': return static_cast<int>((k + l) % 2);
    case 'B': return static_cast<int>((h + l) % 2);
    case 'C': return static_cast<int>((h + k) % 2);
    case 'I': return static_cast<int>((h + k + l) % 2);
    case 'F': {
      auto parity = [](std::int64_t v) { return v < 0 ? (-v) % 2 : v % 2; };
      return static_cast<int>((parity(h + k) + parity(k + l) + parity(h + l)) % 3);
    }
    case 'O': return static_cast<int>((-h + k + l) % 3);
    case 'R': return static_cast<int>((h - k + l) % 3);
    default: return 0;
  }
}
inline int latabs(const CrystalFrame& frame, std::int32_t h, std::int32_t k, std::int32_t l) {
  return latabs(frame.lattice, h, k, l);
}

// Whether an operator of the space group in `symm` (without centring
// translations), or its product with the inversion in a centrosymmetric
// group, leaves current-cell indices unchanged while shifting the phase by a
// fraction: the reflection is then systematically absent whatever the
// structure. Centring absences are latabs's.
bool space_group_absent(const Symm& symm, bool centrosymmetric, std::int32_t h, std::int32_t k, std::int32_t l);

// The intensity the absence statistics use: below half its sigma a reflection
// counts as sigma/4, a common convention for unobserved reflections.
inline float absence_intensity(float intensity, float sigma) {
  return intensity < 0.5f * sigma ? 0.25f * sigma : intensity;
}
// Its I/sigma, with a sigma of at least 0.0001.
inline float absence_ratio(float used, float sigma) { return used / std::max(sigma, 0.0001f); }

// Adds one reflection to absence class k (1..12) by the rules above.
void sysabs(Sabs& sabs, int k, float intensity, float sigma);

// Sums of absence classes 1..12 over many reflections, kept in double
// precision so that the means of millions of reflections stay exact to the
// figures shown, then stored into sabs as counts and means.
// Store records per block when absence sums are formed over all threads.
inline constexpr std::int64_t kAbsenceBlock = 1 << 16;

struct AbsenceSums {
  static constexpr int kClasses = 12;
  std::array<std::int64_t, kClasses + 1> count{}, strong{};
  std::array<double, kClasses + 1> sum_i{}, sum_ratio{};

  // One reflection, counted `times` times, with its used intensity and I/sigma.
  void add(int c, float used, float ratio, int times = 1) {
    count[c] += times;
    if (ratio > 3.0f) strong[c] += times;
    sum_i[c] += static_cast<double>(times) * used;
    sum_ratio[c] += static_cast<double>(times) * ratio;
  }
  // Adds the sums of another part of the data.
  void add(const AbsenceSums& o) {
    for (int c = 0; c <= kClasses; ++c) {
      count[c] += o.count[c];
      strong[c] += o.strong[c];
      sum_i[c] += o.sum_i[c];
      sum_ratio[c] += o.sum_ratio[c];
    }
  }
  // Classes 1..n of sabs get their counts and means (0 for an empty class).
  void store(Sabs& sabs, int n) const {
    for (int c = 1; c <= n; ++c) {
      const double m = static_cast<double>(std::max<std::int64_t>(count[c], 1));
      sabs.absence_class_count[c] = static_cast<int>(count[c]);
      sabs.absence_class_strong_count[c] = static_cast<int>(strong[c]);
      sabs.absence_class_mean_intensity[c] = static_cast<float>(sum_i[c] / m);
      sabs.absence_class_mean_i_over_sigma[c] = static_cast<float>(sum_ratio[c] / m);
    }
  }
};

// Columns of the lattice-exceptions table, in sabs classes 1..9.
inline constexpr int kExceptionColumns = 9;
inline constexpr int kColumnNonIntegral = 1, kColumnA = 2, kColumnB = 3, kColumnC = 4, kColumnI = 5,
                     kColumnF = 6, kColumnObverse = 7, kColumnReverse = 8, kColumnAll = 9;

// The sums of the lattice-exceptions table (columns 1..9) over the records
// 1..n of `dataset`, taken onto the current cell by `transform`; their
// store(sabs, kExceptionColumns) fills the table's classes with counts and
// means.
AbsenceSums lattice_exceptions(const Store& st, std::int32_t n, std::int32_t dataset, const Matrix3& transform);

// The lattice type the table suggests, given tolerance [A].
char suggested_lattice(const Sabs& sabs, float absence_isig_max);

// The five lines of the table (heading and four rows) as the console shows
// them, or as the listing file has them.
std::array<std::string, 5> lattice_exception_lines(const Sabs& sabs, bool listing);

}  // namespace tarvo
