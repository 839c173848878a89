// Corrections of the current dataset that start from its merged unique
// reflections: anisotropic scaling by an exponential model exp(-h'Bh)
// (Sheriff & Hendrickson, Acta Cryst. A43 (1987) 118) or a ratio model
// (Shakked, Acta Cryst. A39 (1983) 278), local scaling by the mean
// normalised intensity of the neighbours in reciprocal space (Matthews &
// Czerwinski, Acta Cryst. A31 (1975) 480), and the expansion to the full
// triclinic set.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/store.hpp"
#include "core/work_list.hpp"
#include "core/record_sink.hpp"

namespace tarvo {

enum class AnisOutcome {
  done,
  cubic,             // no anisotropic model for a cubic Laue class
  no_reflections,    // the current dataset gave no merged reflection to fit
  store_full,        // the store has no room for the new dataset
  no_working_space,  // a sort got no memory
  too_large,         // the local scaling's list or table of cells would be too large to hold
  unusable_factor,   // a factor of the fitted model is zero, negative or not finite
};

struct AnisotropicResult {
  AnisOutcome outcome = AnisOutcome::done;
  int form = 0;                        // the model's quadratic form (anisotropic_fit.hpp)
  std::array<float, 7> parameters{};   // fitted u1..un and the final target value
  std::array<double, 6> coefficients{};  // of h^2, k^2, l^2, kl, hl, hk
  std::int32_t merged = 0;             // merged reflections fitted
  std::int32_t written = 0;            // records of the new dataset
};

// H ('H') or S ('S') on `dataset` (records 1..reflection_count of the store
// in use) in the frame's cell and group: the records of the new dataset
// ("Anis [H]" or "Anis [S]") into `out`, to be stored on success. `mode`
// groups the reflections of the new dataset (3: Friedel opposites together).
AnisotropicResult anisotropic_scale(const Store& store, std::int32_t reflection_count, int dataset,
                                    const CrystalFrame& frame, char letter, int mode, RecordSink& out);

// The smallest radius (in steps of 0.0001 reciprocal Angstrom) whose box of
// index points around a reflection holds at least 4 target points, and the
// box's half-widths in h, k, l.
struct LocalRadius {
  float radius = 0;
  std::int64_t hw = 0, kw = 0, lw = 0;
};
LocalRadius local_scaling_radius(const Cell& cell, std::int64_t target);

// The triclinic list of the merged `dataset`: each unique reflection
// with its symmetry equivalents and Friedel mates, entries 1..count of
// `entries` with their indices on the current cell. For local scaling
// (local true) an entry carries I/eps in entries.intensity and 1/d^2 in
// d_star_sq; for the expansion, I in entries.intensity and sigma
// sqrt(nsym/eps) in entries.sigma. The list is sized by its entries alone,
// whatever room the store has.
struct TriclinicList {
  AnisOutcome outcome = AnisOutcome::done;
  std::int32_t count = 0;   // entries 1..count
  std::int32_t merged = 0;  // merged reflections they come from
  double q_max = 0;         // largest 1/d^2 of the merged reflections
  WorkList entries{0};
  std::vector<float> d_star_sq;  // [1..count], local scaling only
};
TriclinicList triclinic_list(const Store& store, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                             int mode, bool local);

struct LocalScaleResult {
  AnisOutcome outcome = AnisOutcome::done;
  std::int64_t neighbour_total = 0;  // neighbours summed over the reflections processed
  std::int64_t processed = 0;        // reflections written
  double average() const { return static_cast<double>(neighbour_total) / static_cast<double>(std::max<std::int64_t>(1, processed)); }
};
// Local scaling of `dataset` from the list triclinic_list(..., 3, true) has
// just made of it, whose intensities it normalises and whose entries it
// sorts: the records of a new dataset ("Anis [M]") into `out`, to be stored
// on success. With `counts` each reflection's neighbour count is appended
// there, in store order.
LocalScaleResult local_scale(const Store& store, std::int32_t reflection_count, int dataset,
                             const CrystalFrame& frame, TriclinicList& list, const LocalRadius& radius,
                             RecordSink& out, std::vector<std::int64_t>* counts = nullptr);

// The expansion: the list triclinic_list(..., mode, false) has just made, as
// the records of a new dataset ("Expanded to triclinic") on the original
// cell into `out`, to be stored when done. A list longer than the room the
// store has left after its `reflection_count` records is a full store.
AnisOutcome expand_triclinic(const Store& store, std::int32_t reflection_count, const TriclinicList& list,
                             const ToOriginalCell& to_original, RecordSink& out);

}  // namespace tarvo
