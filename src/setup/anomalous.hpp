// Anomalous and isomorphous differences (MAD, SAD, SIR, SIRAS): each chosen
// dataset merged into a block of unique reflections with separate F+ and F-,
// the anomalous signal against resolution, and the scaling of the blocks
// (F+ against F- locally, later blocks to the first overall and locally).
//
// The analysis reads the stored datasets and never writes the store: its
// blocks are records of its own work area (AnomalousWork), numbered from 1
// like the store's. A work record at position i: H, K, L unique indices on
// the current cell, F mean intensity (for a Friedel pair (F+^2 + F-^2)/2), S
// its uncertainty; its F+, F- and pair strength are those at the same
// position beside it. The dataset a record came from is its block's. Within a
// block the records ascend in (l, k, h).
//
// The lists a scaling step needs while it runs (the F+/F- reference list,
// the matched pairs) are its own local copies of block records.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/crystal_frame.hpp"
#include "core/keep_alive.hpp"
#include "core/store.hpp"

namespace tarvo {

// The marker of an absent F+, F-, component or difference.
inline constexpr float kAbsent = -1.0e9f;
inline bool is_absent(double v) { return v < -1.0e8; }

// 1/d^2 of indices on the current cell, from the reciprocal metric X.
inline double s2_of(const std::array<float, 9>& X, double h, double k, double l) {
  return X[0] * h * h + X[1] * k * k + X[2] * l * l + X[3] * k * l + X[4] * h * l + X[5] * h * k;
}

// What the analysis works on, all its own: its records (merged blocks, the
// results of the MAD fit) and the values beside each, every array numbered
// from 1 with element 0 unused, as the store's. Like a work list's, its
// arrays are taken without being written, so room not filled costs nothing.
class AnomalousWork {
 public:
  AnomalousWork() = default;
  // pair_strength names sigma's array: a copy would name the original's.
  AnomalousWork(const AnomalousWork&) = delete;
  AnomalousWork& operator=(const AnomalousWork&) = delete;
  std::int32_t count() const { return count_; }
  // Room for records 1..n without growing; when the room grows, it at least
  // doubles, so that blocks merged one after another are seldom copied.
  void reserve(std::int64_t n);
  // Keeps records 1..n (n at most count()) and drops those after.
  void truncate(std::int32_t n) { count_ = n; }
  // Adds record count() + 1 with no F+, F- or components, pair strength 0,
  // sigma 0 and epsilon 1; returns its position.
  std::int32_t add(std::int32_t h, std::int32_t k, std::int32_t l, float f, float s) {
    const std::int32_t i = add_indices(h, k, l, f, s);
    f_plus[i] = kAbsent;
    f_minus[i] = kAbsent;
    dispersive[i] = kAbsent;
    anomalous[i] = kAbsent;
    sigma[i] = 0.0f;  // and so pair strength 0
    epsilon[i] = 1;
    return i;
  }
  // Adds a merged record of a block with its F+, F- and pair strength. Its
  // components and epsilon are left unwritten, and its sigma holds the pair
  // strength: delta_f and multiplicity_factors write those of the records
  // that become results before anything reads them. Each array not written
  // spares a page fault for every thousand records, which for millions of
  // records costs as much as the merge.
  std::int32_t add_merged(std::int32_t h, std::int32_t k, std::int32_t l, float f, float s, float plus, float minus,
                          float strength) {
    const std::int32_t i = add_indices(h, k, l, f, s);
    f_plus[i] = plus;
    f_minus[i] = minus;
    pair_strength[i] = strength;
    return i;
  }
  // Adds a result record of the MAD fit with its components and their sigma.
  // Its F+, F- and pair strength, which only block records have, are left
  // unwritten, and so is epsilon, which multiplicity_factors gives.
  std::int32_t add_result(std::int32_t h, std::int32_t k, std::int32_t l, float f, float s, float dispersive_part,
                          float anomalous_part, float sigma_parts) {
    const std::int32_t i = add_indices(h, k, l, f, s);
    dispersive[i] = dispersive_part;
    anomalous[i] = anomalous_part;
    sigma[i] = sigma_parts;
    return i;
  }

  // The records: H, K, L unique indices on the current cell, F the
  // intensity and S its uncertainty.
  StoreArray<std::int32_t> H, K, L;
  StoreArray<float> F, S;
  // Merged blocks: the amplitudes F+ and F- (kAbsent for a side without
  // data).
  StoreArray<float> f_plus, f_minus;
  // Result records (anomalous_fa.hpp): the dispersive (MAD) or isomorphous
  // (SIR, SIRAS) component and the anomalous one (kAbsent when absent), the
  // uncertainty of FA, and the multiplicity factor epsilon.
  StoreArray<float> dispersive, anomalous, sigma;
  StoreArray<std::int32_t> epsilon;
  // Merged blocks: for a Friedel pair, min(F+^2 sqrt(w+), F-^2 sqrt(w-))
  // with w the sum of 1/sigma^2 over a side, by which the pairs for the
  // local-scaling reference are chosen (0 for no pair). It is read only by
  // the Friedel scaling of its own block, which comes before any of that
  // block's records becomes a result, so it lives in the array of the
  // results' sigma: every array a block fills is memory held while the next
  // block is merged.
  StoreArray<float>& pair_strength = sigma;

 private:
  // Record count() + 1 with only its indices, F and S written.
  std::int32_t add_indices(std::int32_t h, std::int32_t k, std::int32_t l, float f, float s) {
    if (count_ >= room_) reserve(count_ + 1);
    const std::int32_t i = ++count_;
    H[i] = h;
    K[i] = k;
    L[i] = l;
    F[i] = f;
    S[i] = s;
    return i;
  }

  std::int32_t count_ = 0, room_ = 0;
};

// 1/d^2 of work record i.
inline double s2_at(const AnomalousWork& work, const CrystalFrame& frame, std::int32_t i) {
  return s2_of(frame.metric, work.H[i], work.K[i], work.L[i]);
}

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
  enum class End { kMerged, kNoSelection, kNoData, kNoWorkingSpace } end = End::kNoData;
  Block block;
  std::int32_t pairs = 0;
  ShellLimits limits{};
  SignalNoiseSums sums;
};
// Merges the stored reflections of `dataset` (among records
// 1..reflection_count) into a block of work records from position `first`
// (at most work.count() + 1; the records from there on are dropped first),
// with their F+, F- and pair strengths. kNoSelection: no stored reflection
// selected; kNoData: none kept; kNoWorkingSpace: the sort got no working
// space. `alive` ticks here and in the scalings below as the records go by.
MergedBlock merge_block(const Store& st, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                        AnomalousWork& work, std::int32_t first, KeepAlive& alive = idle_keep_alive());

// Local scaling of F+ against F- within a block.
struct FriedelScaling {
  bool done = false;        // a reference list existed and the records were scaled
  std::int32_t records = 0;  // records with F+ and F- both above 0
  double neighbours_average = 0;
  double ranom_before = 0, ranom_after = 0;
};
FriedelScaling scale_friedel_locally(const CrystalFrame& frame, AnomalousWork& work, const Block& b,
                                     const ScalingSphere& sphere, KeepAlive& alive = idle_keep_alive());

// Scaling of a block to the reference block: g(s2) = G exp(b s2) on
// amplitudes, then (with local scaling on) a local factor from the
// neighbouring matched pairs.
struct ReferenceScaling {
  enum class End { kScaled, kNoCommon } end = End::kNoCommon;
  std::int32_t pairs = 0;
  double G = 1, b = 0;
  bool local = false;
  double neighbours_average = 0;
  double ranom_before = 0, ranom_after = 0;
};
ReferenceScaling scale_to_reference(const CrystalFrame& frame, AnomalousWork& work, const Block& reference,
                                    const Block& b, const ScalingSphere& sphere, KeepAlive& alive = idle_keep_alive());

// One line of the anomalous correlation table: the correlation in per cent of
// the Friedel differences of `latest` with those of `earlier`, per shell.
std::string correlation_line(const CrystalFrame& frame, const AnomalousWork& work, const Block& earlier,
                             const Block& latest, const ShellLimits& limits);

// Ordering of unique indices: l, then k, then h.
inline int compare_lkh(std::int32_t h1, std::int32_t k1, std::int32_t l1, std::int32_t h2, std::int32_t k2,
                       std::int32_t l2) {
  if (l1 != l2) return l1 < l2 ? -1 : 1;
  if (k1 != k2) return k1 < k2 ? -1 : 1;
  if (h1 != h2) return h1 < h2 ? -1 : 1;
  return 0;
}

// Walks two blocks of work records sorted by compare_lkh side by side and
// calls match(i, j) for each index triple held by both, i in `a` and j in
// `b`. A match that returns false ends the walk, and the walk then returns
// false.
template <typename Match>
bool for_each_common_index(const AnomalousWork& work, const Block& a, const Block& b, Match&& match) {
  const std::int32_t* H = work.H.data();
  const std::int32_t* K = work.K.data();
  const std::int32_t* L = work.L.data();
  std::int32_t i = a.first, j = b.first;
  while (i <= a.last && j <= b.last) {
    const int c = compare_lkh(H[i], K[i], L[i], H[j], K[j], L[j]);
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
