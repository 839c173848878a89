#include "lattice/rmerge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/weighted_mean.hpp"
#include "core/parallel.hpp"
#include "core/work_list.hpp"

namespace tarvo {

namespace {

// One centrosymmetric primitive group per Laue class, in the order of the
// Laue numbers 1..14: P-1, P2/m, Pmmm, P4/m, P4/mmm, R-3 (rhombohedral axes),
// P-3, R-3m (rhombohedral axes), P-31m, P-3m1, P6/m, P6/mmm, Pm-3, Pm-3m.
// The numbers are entries of the space-group table.
constexpr int kLaueGroupEntry[15] = {0, 1, 4, 26, 84, 97, 156, 151, 171, 177, 159, 185, 192, 210, 222};

// Repeated measurements of one reflection: the same stored indices, or the
// opposite ones, which are the same reflection under Friedel's law here.
struct MeasurementSet {
  std::int64_t h, k, l;  // stored indices folded into the Friedel half
  WeightedMean intensity;
};

// The selection leaves with each work entry its intensity, its sigma and, as
// its tag, a code of its stored indices folded into the Friedel half: three
// 10-bit fields while every index lies in -512..511, which is one to one, and
// kNoCode beyond. The walk then reads nothing of the store itself unless a
// group holds an entry without a code.
constexpr std::int32_t kCodeHalf = 512;
constexpr std::int32_t kNoCode = -1;

std::int32_t stored_code(std::int64_t h, std::int64_t k, std::int64_t l) {
  fold_friedel(h, k, l);
  auto field = [](std::int64_t v) { return static_cast<std::uint64_t>(v + kCodeHalf); };
  if (field(h) >= 2 * kCodeHalf || field(k) >= 2 * kCodeHalf || field(l) >= 2 * kCodeHalf) return kNoCode;
  return static_cast<std::int32_t>((field(h) << 20) | (field(k) << 10) | field(l));
}


void prefetch_entry(const WorkList& w, std::int32_t p) {
  if (p + kSortedLookahead <= w.count) {
    const std::int32_t e = w.order[p + kSortedLookahead];
    prefetch(&w.h[e]);
    prefetch(&w.k[e]);
    prefetch(&w.l[e]);
    prefetch(&w.tag[e]);
    prefetch(&w.intensity[e]);
    prefetch(&w.sigma[e]);
  }
}

// What one block of the walk adds to R(sym) and N(eq).
struct RsymPart {
  double numerator = 0, denominator = 0;
  int equivalents = 0;
};

// Gathers the members first..end-1 of a group into sets of repeated
// measurements, in order of first appearance. With codes, a set is known by
// its code; without, by the stored indices themselves. Either way the sets,
// their order and their sums are the same.
void gather_sets(const Store& st, const WorkList& work, std::int32_t first, std::int32_t end,
                 std::vector<MeasurementSet>& sets) {
  sets.clear();
  bool coded = true;
  for (std::int32_t p = first; p < end && coded; ++p) coded = work.tag[work.order[p]] != kNoCode;
  for (std::int32_t p = first; p < end; ++p) {
    const std::int32_t e = work.order[p];
    std::int64_t h, k, l;
    if (coded) {
      h = work.tag[e];
      k = 0;
      l = 0;
    } else {
      const std::int32_t i = work.record[e];
      h = st.H[i];
      k = st.K[i];
      l = st.L[i];
      fold_friedel(h, k, l);
    }
    auto set = std::find_if(sets.begin(), sets.end(),
                            [&](const MeasurementSet& m) { return m.h == h && m.k == k && m.l == l; });
    if (set == sets.end()) set = sets.insert(sets.end(), MeasurementSet{h, k, l, {}});
    set->intensity.add_merge_weighted(work.intensity[e], work.sigma[e]);
  }
}

// R(sym) and N(eq) over the groups of equal indices in the sorted work list,
// whose runs run_starts marks: each group's repeated measurements are first
// averaged into sets. The groups are taken in blocks of positions, each group
// by the block it starts in, and the blocks' sums are added in block order.
TrialRsym merge_sorted_work_list(const Store& st, const WorkList& w, const std::vector<std::uint8_t>& run_starts,
                                 KeepAlive& alive) {
  const std::int32_t nw = w.count;
  std::vector<RsymPart> parts(static_cast<std::size_t>(block_count(1, std::int64_t{nw} + 1, kGroupBlock)));
  auto continues = [&run_starts](std::int32_t j) { return run_starts[static_cast<std::size_t>(j)] == 0; };
  for_each_run_in_blocks(alive, nw, kGroupBlock, continues, [&](std::int64_t b, auto&& for_each_run) {
    RsymPart part;  // on this thread until the block ends: neighbouring parts share cache lines
    std::vector<MeasurementSet> sets;
    sets.reserve(64);
    for_each_run([&](std::int32_t first, std::int32_t end) {
      for (std::int32_t p = first; p < end; ++p) prefetch_entry(w, p);
      if (end - first < 2) return;
      gather_sets(st, w, first, end, sets);
      // Repeats of a single measurement say nothing about symmetry.
      if (sets.size() < 2) return;
      WeightedMean group;
      for (const MeasurementSet& m : sets) group.add_sums(m.intensity);
      const double group_mean = group.mean();
      for (const MeasurementSet& m : sets) {
        const double set_mean = m.intensity.mean();
        part.numerator += std::fabs(group_mean - set_mean);
        part.denominator += set_mean;
      }
      part.equivalents += static_cast<int>(sets.size()) - 1;
    });
    parts[static_cast<std::size_t>(b)] = part;
  });
  double numerator = 0, denominator = 0;
  int equivalents = 0;
  for (const RsymPart& part : parts) {
    numerator += part.numerator;
    denominator += part.denominator;
    equivalents += part.equivalents;
  }
  TrialRsym result;
  result.rsym = static_cast<float>(numerator / std::max(denominator, 0.0001));
  result.equivalents = equivalents;
  return result;
}

}  // namespace

TrialRsym trial_rsym(const Store& st, std::int32_t reflection_count, int dataset, int laue, char lattice,
                     const Matrix3& matrix, KeepAlive& alive) {
  TrialWork work(std::max(reflection_count, 0));
  return trial_rsym(st, reflection_count, dataset, laue, lattice, matrix, work, alive);
}

TrialRsym trial_rsym(const Store& st, std::int32_t reflection_count, int dataset, int laue, char lattice,
                     const Matrix3& matrix, TrialWork& work, KeepAlive& alive) {
  WorkList& w = work.list;
  if (laue < 1 || laue > 14) throw std::out_of_range("Laue class " + std::to_string(laue) + " for R(sym)");
  if (w.capacity() < reflection_count)
    throw std::length_error("work list of " + std::to_string(w.capacity()) + " entries for " +
                            std::to_string(reflection_count) + " reflections");
  TrialRsym result;
  if (reflection_count == 0) return result;

  const CrystalFrame frame = trial_frame(matrix, lattice, kLaueGroupEntry[laue]);
  ReflectionSelector selector(st, w, frame, 3);
  // The Friedel signs are not wanted: the codes stand for the stored indices.
  select_in_blocks(alive, w, reflection_count, false, true,
                   [&](std::int64_t, std::int32_t begin, std::int32_t end, std::int32_t& nw_block) {
                     for (std::int32_t i = begin; i < end; ++i) {
                       // A measurement without a positive sigma has no weight to give: it
                       // would turn every mean it entered into infinity or NaN.
                       if (st.NDS[i] != dataset || !(st.S[i] > 0)) continue;
                       const std::int32_t before = nw_block;
                       selector.offer_in_block(i, nw_block);
                       if (nw_block == before) continue;
                       w.tag[nw_block] = stored_code(st.H[i], st.K[i], st.L[i]);
                       w.intensity[nw_block] = st.F[i];
                       w.sigma[nw_block] = st.S[i];
                     }
                   });
  if (!try_sort_work_list(w, work.run_starts, work.sort_room, alive)) {
    result.no_working_space = true;
    return result;
  }
  return merge_sorted_work_list(st, w, work.run_starts, alive);
}

}  // namespace tarvo
