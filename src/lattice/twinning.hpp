// Tests for twinning by merohedry and crude detwinning.
//
// The current dataset is merged in a lower ("true") Laue group, and those
// merged data again in each higher ("apparent") Laue group that a twin law by
// merohedry would produce. A twin law pairs reflections whose intensities a
// partial twin pulls together: Yeates' (1997) statistic H = |I1 - I2|/(I1 + I2)
// over such pairs has the mean 1/2 - alpha for acentric data. The merged data
// of every pass are records the pass owns, selected by the next pass through
// their records view; the store is only read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/crystal_frame.hpp"
#include "core/keep_alive.hpp"
#include "core/record_sink.hpp"
#include "core/records_view.hpp"
#include "core/session.hpp"
#include "core/work_list.hpp"

namespace tarvo {

// The crystal-system letter offered at the twinning menu: from the lattice
// class when one is known, otherwise from the current cell with the angular
// tolerance t (degrees). A M O T H C.
char default_twin_system(int lattice_class, const Cell& cell, float tolerance);

// A trigonal cell is on hexagonal axes when beta and gamma differ by more than
// 10 degrees, otherwise on rhombohedral axes.
bool on_hexagonal_axes(const Cell& cell);

// The families of trial groups.
enum class TwinSystem {
  kTetragonal,          // 4/m in 4/mmm
  kCubic,               // m-3 in m-3m
  kRhombohedralAxes,    // -3 in -3m, rhombohedral axes
  kHexagonalObverse,    // -3 in -3m1 of an obverse lattice on hexagonal axes
  kHexagonalAll,        // -3, -31m, -3m1 and 6/m in their supergroups
};

// One true/apparent comparison: pass `source` merged again in the apparent
// group. The label writes '$' where the report prints one blank.
struct TwinComparison {
  int source_pass;
  int apparent_entry;  // entry of the space-group table; only its rotations count
  std::string_view label;
  std::string_view law;  // the TWIN instruction relating the two groups
};

struct TwinTrial {
  int true_entry;
  std::span<const TwinComparison> comparisons;  // comparison c is pass c + 1
};

const TwinTrial& twin_trial(TwinSystem system);

// Merge results of one pass.
struct TwinPass {
  RecordList merged;                  // its merged records
  std::int32_t first = 1, last = 0;   // their numbers in `merged`: 1..count
  int nds = 0;                        // their dataset number (never a stored one)
  int entry = 0, mode = 3;            // the group and selection mode of the merge
  float rint = 0;
  std::int64_t merged_away = 0;  // measurements beyond the first of each group
  float mean_h = 0;              // Yeates' <H> over twin pairs (later passes)
  std::int64_t pairs = 0;
  float mean_e2_minus_1 = 0;  // <|E^2-1|> of the merged records
};

enum class MergeEnd {
  kMerged,
  kNoReflections,   // no record of the source was taken
  kNoWorkingSpace,  // the sort found no memory
};

// The working values of one twinning test.
struct TwinTest {
  Matrix3 transform{};  // original to current indices
  Matrix3 inverse{};    // current to original indices
  char lattice = 'P';   // centring letter the selections use
  std::array<double, 6> metric{};  // 1/d^2 terms of the current cell
  int dataset = 0;                 // the dataset tested
  int nds_base = 0;                // pass p writes dataset number nds_base + p
  std::int32_t stored = 0;         // records that belong to datasets
  std::array<TwinPass, 8> passes{};  // [1..7]
  // The work list every pass selects into, made by the first with room for
  // the stored records: written once rather than afresh for each pass.
  std::unique_ptr<WorkList> work;
  // Ticked as the passes go through the records (none: nothing ticks).
  KeepAlive* alive = nullptr;
};

// A test of `dataset` on the frame's cell and transform, with the centring
// `lattice` for its selections; `volume` is the current cell's (its own
// volume is worked out when it is not positive). The merged records of each
// pass carry a dataset number after `dataset_count`.
TwinTest start_twin_test(const CrystalFrame& frame, float volume, int dataset, int dataset_count,
                         std::int32_t stored, char lattice);

// Merges into pass p: the current dataset when source_pass is 0, else the
// merged records of that earlier pass, with the rotations of `entry` and
// selection mode 2 (Friedel opposites apart) or 3 (together). Each group of
// equivalents becomes one merged record of pass p, with weights
// max(I/sigma, 3)/sigma. Records without a positive sigma take no part.
MergeEnd merge_pass(const Store& st, TwinTest& t, int p, int source_pass, int entry, int mode = 3);

// <|E^2-1|> of the merged records of pass p: general reflections (no index
// zero, |h| and |k| unequal, allowed by the centring) in shells 6 to 16 of 21
// equal shells of 1/d^2, against a mean-intensity curve with 12 nodes.
float twin_e_statistic(const TwinTest& t, int p);

// BASF estimates from <H>: Yeates' 1/2 - <H> for acentric data, and
// 1/2 - (pi/4)<H> for centric data.
inline float basf_centric(float mean_h) { return 0.5f - 0.785398f * mean_h; }
inline float basf_acentric(float mean_h) { return 0.5f - mean_h; }

// Pass 1 in the true group with its E statistic, for the single-comparison
// systems and all but the obverse/reverse step of the hexagonal ones.
MergeEnd true_group_pass(const Store& st, TwinTest& t, const TwinTrial& trial);
// The comparison passes 2.. of a trial, each with its E statistic; `done` is
// the last pass completed.
MergeEnd comparison_passes(const Store& st, TwinTest& t, const TwinTrial& trial, int& done);

// The obverse/reverse test over the merged records of pass 1 (hexagonal
// axes): on an obverse lattice -h+k+l is a multiple of 3, on a reverse one
// h-k+l; a twin of both has both kinds, and reflections allowed by neither
// are absent either way.
struct ObverseReverse {
  double mean_obverse_only = 0, mean_reverse_only = 0, mean_neither = 0;
  double ratio_neither = 0;  // sum I / sum sigma of the class neither
  char suggestion = 'N';     // O, R, T or N
};
ObverseReverse obverse_reverse_test(const TwinTest& t);

// The reverse fraction of an obverse/reverse twin. When the reverse component
// is the larger one the two swap roles. Not estimable when the two classes
// hold no intensity.
struct ObverseTwinFraction {
  bool estimable = false;
  float fraction = 0;
  bool swap = false;  // negate the first two rows of the transform
};
ObverseTwinFraction obverse_twin_fraction(const ObverseReverse& o);

// Indices allowed on an obverse or a reverse lattice, on the current cell.
bool obverse_allowed(std::int64_t h, std::int64_t k, std::int64_t l);
bool reverse_allowed(std::int64_t h, std::int64_t k, std::int64_t l);

// The dataset for refinement as an obverse/reverse twin: every record of
// `dataset` that either lattice allows on the cell reached by `transform`,
// unchanged. Then the crude detwinned one from it: obverse-allowed records
// only, those that overlap a reverse one scaled by 1 - x. Both read store
// records 1..stored and hand theirs to `out`; false when it took no more
// (the new dataset does not fit).
bool twin_refinement_records(const Store& st, std::int32_t stored, int dataset, const Matrix3& transform,
                             RecordSink& out);
bool obverse_detwinned_records(const Store& st, std::int32_t stored, int dataset, const Matrix3& transform, float x,
                               RecordSink& out);

// Crude detwinning of a twin with fraction alpha (0 <= alpha < 0.5): the
// current dataset merged in the true group (pass 1 of a new test), then each
// reflection and its twin mate (the twin law, an operation of the apparent
// group outside the true one, applied to its indices) solved from
// I1 = (1 - alpha) J1 + alpha J2 and I2 = alpha J1 + (1 - alpha) J2; with an
// acentric true group the Friedel opposite of the mate stands in for a mate
// not measured. A reflection that is its own mate, or whose mate was not
// measured, keeps its intensity. The detwinned records go to `out`, in the
// order of the merged ones; the dialogue labels the new dataset "crude
// detwinned data" and registers it only when complete (twinning_menu.hpp).
struct DetwinResult {
  enum class End { kDone, kNothingPaired, kStoreFull } end = End::kDone;
  std::int32_t records = 0;       // of the new dataset
  std::int32_t without_mate = 0;  // reflections whose twin mate was not measured
};
MergeEnd true_group_merge(const Store& st, TwinTest& t, int true_entry, int true_mode);
DetwinResult detwin_pairs(const TwinTest& merged, int apparent_entry, float alpha, RecordSink& out);

// The detwinned pair by the formula above, weak results as sigma/4.
struct DetwinnedValue {
  float intensity, sigma;
};
DetwinnedValue detwinned(float i_self, float s_self, float i_mate, float s_mate, float alpha);

}  // namespace tarvo
