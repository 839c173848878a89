// Anomalous and isomorphous differences (MAD, SAD, SIR, SIRAS): each chosen
// dataset merged into a block of unique reflections with separate F+ and F-,
// the anomalous signal against resolution, and the scaling of the blocks
// (F+ against F- locally, later blocks to the first overall and locally).
//
// The blocks are work records in the free part of the dataset store, after
// the last stored reflection; reflection_count is never advanced here, so
// they vanish when the analysis returns. A work record at position i:
// H, K, L unique indices on the current cell, F mean intensity (for a
// Friedel pair (F+^2 + F-^2)/2), S its uncertainty, NDS the dataset it came
// from; its F+, F- and pair strength are those of AnomalousValues at the same
// position. Within a block the records ascend in (l, k, h).
//
// Temporary lists (the F+/F- reference list, the matched pairs) are written
// after the block they serve, their indices in the store and their two
// amplitudes in vectors of their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/crystal_frame.hpp"
#include "core/store.hpp"

namespace tarvo {

// The marker of an absent F+, F-, component or difference.
inline constexpr float kAbsent = -1.0e9f;
inline bool is_absent(double v) { return v < -1.0e8; }

// 1/d^2 of indices on the current cell, from the reciprocal metric X.
inline double s2_of(const std::array<float, 9>& X, double h, double k, double l) {
  return X[0] * h * h + X[1] * k * k + X[2] * l * l + X[3] * k * l + X[4] * h * l + X[5] * h * k;
}

// 1/d^2 of stored record i.
inline double s2_at(const Store& st, const CrystalFrame& frame, std::int32_t i) {
  return s2_of(frame.metric, st.H[i], st.K[i], st.L[i]);
}

// The values of the analysis beside its work records, each at its record's
// own store position (the analysis writes only those after the stored
// reflections).
struct AnomalousValues {
  explicit AnomalousValues(std::int32_t capacity) {
    for (auto* a : {&f_plus, &f_minus, &pair_strength, &dispersive, &anomalous, &sigma}) a->allocate(capacity);
    epsilon.allocate(capacity);
  }
  // Merged blocks: the amplitudes F+ and F- (kAbsent for a side without
  // data) and, for a Friedel pair, min(F+^2 sqrt(w+), F-^2 sqrt(w-)) with w
  // the sum of 1/sigma^2 over a side, by which the pairs for the
  // local-scaling reference are chosen (0 for no pair).
  StoreArray<float> f_plus, f_minus, pair_strength;
  // Result records (anomalous_fa.hpp): the dispersive (MAD) or isomorphous
  // (SIR, SIRAS) component and the anomalous one (kAbsent when absent), the
  // uncertainty of FA, and the multiplicity factor epsilon.
  StoreArray<float> dispersive, anomalous, sigma;
  StoreArray<std::int32_t> epsilon;
};

// The sphere of local scaling: radius r (reciprocal Angstrom) and index
// half-widths, chosen so that the box of half-widths na, nb, nc holds about
// four times the target number of reflections (half of them in the sphere).
struct ScalingSphere {
  bool on = false;
  double radius = 0;
  int na = 0, nb = 0, nc = 0;
};
// Off for a target below 1, and for a cell without length.
ScalingSphere scaling_sphere(const Cell& cell, std::int64_t target);

// Twelve resolution shells: limits d1 .. d12 in Angstrom.
using ShellLimits = std::array<double, 12>;
// The limits for data whose largest 1/d^2 is s2max.
ShellLimits shell_limits(double s2max);
// Shell 0..11 of a reflection of resolution d.
int shell_of(const ShellLimits& limits, double d);
// " Inf -  8.0 -  6.0 ... A", 78 characters.
std::string shell_heading(const ShellLimits& limits);
// A table line with value[j] at columns 6j-3 .. 6j+2 (j from 1) in F6.`decimals`
// where present[j]; blank columns elsewhere. Trailing blanks removed.
std::string shell_line(const std::array<double, 12>& value, const std::array<bool, 12>& present, int decimals);

// A merged block: work records first .. last.
struct Block {
  std::int32_t first = 0, last = -1;
  int dataset = 0;
  double fp = 0, fdp = 0;  // f' and f'' of the wavelength (MAD)
  std::int32_t size() const { return last - first + 1; }
};

// Sums of the signal/noise table per shell, over the Friedel pairs.
struct SignalNoiseSums {
  std::array<double, 12> P{}, Q{}, N{}, M{}, U{}, V{};
};
// Line 1 (from the input sigmas) and line 2 (from the spread of the
// observations); empty when no shell has a value.
struct SignalNoiseLines {
  std::string sigmas, variances;
};
SignalNoiseLines signal_noise_lines(const SignalNoiseSums& sums);

struct MergedBlock {
  enum class End { kMerged, kNoSelection, kNoData, kStoreFull, kNoWorkingSpace } end = End::kNoData;
  Block block;
  std::int32_t pairs = 0;
  ShellLimits limits{};
  SignalNoiseSums sums;
};
// Merges the stored reflections of `dataset` (among records
// 1..reflection_count) into a block whose first record goes to position
// `first`, its F+, F- and pair strengths into `values`. kNoSelection: no
// stored reflection selected; kNoData: none kept; kNoWorkingSpace: the sort
// got no working space.
MergedBlock merge_block(Store& st, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                        AnomalousValues& values, std::int32_t first);

// Local scaling of F+ against F- within a block.
struct FriedelScaling {
  bool done = false;        // a reference list existed and the records were scaled
  bool store_full = false;
  std::int32_t records = 0;  // records with F+ and F- both above 0
  double neighbours_average = 0;
  double ranom_before = 0, ranom_after = 0;
};
FriedelScaling scale_friedel_locally(Store& st, const CrystalFrame& frame, AnomalousValues& values, const Block& b,
                                     const ScalingSphere& sphere);

// Scaling of a block to the reference block: g(s2) = G exp(b s2) on
// amplitudes, then (with local scaling on) a local factor from the
// neighbouring matched pairs.
struct ReferenceScaling {
  enum class End { kScaled, kNoCommon, kStoreFull } end = End::kNoCommon;
  std::int32_t pairs = 0;
  double G = 1, b = 0;
  bool local = false;
  double neighbours_average = 0;
  double ranom_before = 0, ranom_after = 0;
};
ReferenceScaling scale_to_reference(Store& st, const CrystalFrame& frame, AnomalousValues& values,
                                    const Block& reference, const Block& b, const ScalingSphere& sphere);

// One line of the anomalous correlation table: the correlation in per cent of
// the Friedel differences of `latest` with those of `earlier`, per shell.
std::string correlation_line(const Store& st, const CrystalFrame& frame, const AnomalousValues& values,
                             const Block& earlier, const Block& latest, const ShellLimits& limits);

// Ordering of unique indices: l, then k, then h.
inline int compare_lkh(std::int32_t h1, std::int32_t k1, std::int32_t l1, std::int32_t h2, std::int32_t k2,
                       std::int32_t l2) {
  if (l1 != l2) return l1 < l2 ? -1 : 1;
  if (k1 != k2) return k1 < k2 ? -1 : 1;
  if (h1 != h2) return h1 < h2 ? -1 : 1;
  return 0;
}

// Walks two blocks sorted by compare_lkh side by side and calls match(i, j)
// for each index triple held by both, i in `a` and j in `b`. A match that
// returns false ends the walk, and the walk then returns false.
template <typename Match>
bool for_each_common_index(const Store& st, const Block& a, const Block& b, Match&& match) {
  std::int32_t i = a.first, j = b.first;
  while (i <= a.last && j <= b.last) {
    const int c = compare_lkh(st.H[i], st.K[i], st.L[i], st.H[j], st.K[j], st.L[j]);
    if (c < 0) {
      ++i;
    } else if (c > 0) {
      ++j;
    } else {
      if (!match(i, j)) return false;
      ++i;
      ++j;
    }
  }
  return true;
}

}  // namespace tarvo
