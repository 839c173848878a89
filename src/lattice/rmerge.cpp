#include "lattice/rmerge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/work_sort.hpp"
#include "core/dataset_store.hpp"
#include "core/space_groups.hpp"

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
  std::int64_t h, k, l;  // stored indices folded into the upper half
  double weighted_sum = 0;
  double weight = 0;
};

void fold_upper_half(std::int64_t& h, std::int64_t& k, std::int64_t& l) {
  if (l < 0 || (l == 0 && (k < 0 || (k == 0 && h < 0)))) {
    h = -h;
    k = -k;
    l = -l;
  }
}

// The walk visits the stored reflections in the order of their unique
// indices, which is random in the store: loads are requested this many
// entries ahead so that they overlap.
constexpr std::int32_t kLookahead = 32;

template <typename T>
void prefetch(const T* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

void prefetch_entry(const Store& st, std::int32_t p, std::int32_t nw) {
  if (p + kLookahead <= nw) {
    const std::int32_t e = st.JR[p + kLookahead];
    prefetch(&st.HH[e]);
    prefetch(&st.HK[e]);
    prefetch(&st.HL[e]);
    prefetch(&st.JC[e]);
  }
  if (p + kLookahead / 2 <= nw) {
    const std::int32_t i = st.JC[st.JR[p + kLookahead / 2]];
    prefetch(&st.H[i]);
    prefetch(&st.K[i]);
    prefetch(&st.L[i]);
    prefetch(&st.F[i]);
    prefetch(&st.S[i]);
  }
}

// Weight of one measurement in every mean: the intensity's signal-to-noise,
// but never less than 3, over sigma.
double weight_of(float intensity, float sigma) { return std::max(double(intensity) / sigma, 3.0) / sigma; }

}  // namespace

void rmerge(Session& s, float& rsym, int laue, int& neq, const Matrix3& matrix) {
  rsym = 0;
  if (s.symm.reflection_count == 0) return;
  if (laue < 1 || laue > 14) throw std::out_of_range("Laue class " + std::to_string(laue) + " for R(sym)");

  const int saved_entry = s.spag.space_group_entry;
  const Matrix3 saved_matrix = s.laue.cell_transform;
  s.spag.space_group_entry = kLaueGroupEntry[laue];
  expsym(s);
  s.laue.cell_transform = matrix;

  Store& st = s.store;
  std::int32_t nw = 0;
  {
    ReflectionSelector selector(s, 3);
    const int dataset = s.laue.dataset_current;
    for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
      // A measurement without a positive sigma has no weight to give: it
      // would turn every mean it entered into infinity or NaN.
      if (st.NDS[i] != dataset || !(st.S[i] > 0)) continue;
      selector.offer(i, nw);
    }
  }
  s.laue.cell_transform = saved_matrix;
  s.spag.space_group_entry = saved_entry;
  s.symm.symmetry_operator_count = 1;

  sort_work_list(s, nw);

  double numerator = 0, denominator = 0;
  int equivalents = 0;
  std::vector<MeasurementSet> sets;
  sets.reserve(64);
  std::int32_t first = 1;
  while (first <= nw) {
    const std::int32_t e0 = st.JR[first];
    prefetch_entry(st, first, nw);
    std::int32_t end = first + 1;
    while (end <= nw) {
      prefetch_entry(st, end, nw);
      const std::int32_t e = st.JR[end];
      if (st.HH[e] != st.HH[e0] || st.HK[e] != st.HK[e0] || st.HL[e] != st.HL[e0]) break;
      ++end;
    }
    if (end - first >= 2) {
      sets.clear();
      for (std::int32_t p = first; p < end; ++p) {
        const std::int32_t i = st.JC[st.JR[p]];
        std::int64_t h = st.H[i], k = st.K[i], l = st.L[i];
        fold_upper_half(h, k, l);
        auto set = std::find_if(sets.begin(), sets.end(),
                                [&](const MeasurementSet& m) { return m.h == h && m.k == k && m.l == l; });
        if (set == sets.end()) set = sets.insert(sets.end(), MeasurementSet{h, k, l});
        const double w = weight_of(st.F[i], st.S[i]);
        set->weighted_sum += w * st.F[i];
        set->weight += w;
      }
      // Repeats of a single measurement say nothing about symmetry.
      if (sets.size() >= 2) {
        double weighted_sum = 0, weight = 0;
        for (const MeasurementSet& m : sets) {
          weighted_sum += m.weighted_sum;
          weight += m.weight;
        }
        const double group_mean = weighted_sum / weight;
        for (const MeasurementSet& m : sets) {
          const double set_mean = m.weighted_sum / m.weight;
          numerator += std::fabs(group_mean - set_mean);
          denominator += set_mean;
        }
        equivalents += static_cast<int>(sets.size()) - 1;
      }
    }
    first = end;
  }
  rsym = static_cast<float>(numerator / std::max(denominator, 0.0001));
  neq = equivalents;
}

}  // namespace tarvo
