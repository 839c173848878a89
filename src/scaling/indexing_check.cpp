#include "scaling/indexing_check.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/space_groups.hpp"
#include "core/weighted_correlation.hpp"
#include "core/weighted_mean.hpp"

namespace tarvo {

namespace {

constexpr IndexMatrix kMatrices[kReorientations + 1] = {
    {},
    {0, 1, 0, 1, 0, 0, 0, 0, -1},    // 1: (k, h, -l)
    {-1, 0, 0, 0, -1, 0, 0, 0, 1},   // 2: (-h, -k, l)
    {0, -1, 0, -1, 0, 0, 0, 0, -1},  // 3: (-k, -h, -l)
    {-1, 0, 0, 0, 0, 1, 0, 1, 0},    // 4: (-h, l, k)
    {0, 0, 1, 0, -1, 0, 1, 0, 0},    // 5: (l, -k, h)
    {-1, 0, 0, 0, -1, 0, 1, 0, 1},   // 6: (-h, -k, h + l)
    {1, 0, 1, 0, -1, 0, 0, 0, -1},   // 7: (h + l, -k, -l)
    {1, 0, 0, 0, 1, 0, 0, 0, 1},     // 8: (h, k, l)
};

// Two lengths equal within 2 percent of their sum.
bool near(double x, double y) { return std::abs(x - y) < 0.02 * (x + y); }

std::int32_t nint(double x) { return static_cast<std::int32_t>(std::lround(x)); }

bool usable(float intensity, float sigma) { return std::isfinite(intensity) && sigma > 0 && std::isfinite(sigma); }

}  // namespace

const IndexMatrix& reorientation(int r) { return kMatrices[r]; }

std::array<bool, kReorientations + 1> allowed_reorientations(int space_group_entry, const Cell& cell) {
  std::array<bool, kReorientations + 1> allowed{};
  allowed[kIdentityReorientation] = true;
  if (space_group_entry == 0) return allowed;
  const int code = laue_number(space_group_entry);
  const double a = cell[0], b = cell[1], c = cell[2];
  const double cos_beta = std::cos(cell[4] * 3.14159265358979323846 / 180.0);
  // R3 and R-3 on obverse hexagonal axes: a twofold along c would turn the
  // obverse setting into the reverse one.
  const std::string_view head = entry_record(space_group_entry).substr(0, 3);
  const bool obverse = head == "go3" || head == "GOM";
  switch (code) {
    case 2:  // 2/m
      allowed[5] = near(a, c);
      // (-h, -k, h + l) keeps the metric when a = -2c cos(beta), (h + l, -k,
      // -l) when c = -2a cos(beta): the new axes are a and c + a (or a + c).
      allowed[6] = std::abs(a + 2 * c * cos_beta) < 0.02 * (a + c);
      allowed[7] = std::abs(c + 2 * a * cos_beta) < 0.02 * (a + c);
      break;
    case 3:  // mmm
      allowed[1] = near(a, b);
      allowed[4] = near(b, c);
      allowed[5] = near(a, c);
      break;
    case 4: case 9: case 11: case 13:  // 4/m, -31m, 6/m, m-3
      allowed[1] = true;
      break;
    case 6:  // -3 on rhombohedral axes
      allowed[3] = true;
      break;
    case 7:  // -3 on hexagonal axes
      allowed[1] = true;
      allowed[2] = allowed[3] = !obverse;
      break;
    case 10:  // -3m1
      allowed[2] = true;
      break;
    default:
      break;
  }
  return allowed;
}

std::array<std::int32_t, 3> reoriented_indices(const CrystalFrame& frame, const ToOriginalCell& to_original,
                                               const IndexMatrix& r, std::int32_t h, std::int32_t k, std::int32_t l) {
  const Matrix3& t = frame.transform;
  const double current[3] = {t[0] * h + t[1] * k + t[2] * l, t[3] * h + t[4] * k + t[5] * l,
                             t[6] * h + t[7] * k + t[8] * l};
  std::int32_t turned[3];
  for (int i = 0; i < 3; ++i) {
    turned[i] = nint(r[3 * i] * current[0] + r[3 * i + 1] * current[1] + r[3 * i + 2] * current[2]);
  }
  const ToOriginalCell& back = to_original;
  std::array<std::int32_t, 3> out;
  for (int i = 0; i < 3; ++i) {
    out[i] = nint(static_cast<double>(back[i][0]) * turned[0] + static_cast<double>(back[i][1]) * turned[1] +
                  static_cast<double>(back[i][2]) * turned[2]);
  }
  return out;
}

MergedList build_merged_list(const Store& store, std::int32_t reflection_count, const CrystalFrame& frame,
                             const ToOriginalCell& to_original, int dataset, int r) {
  MergedList list;
  const Store& st = store;
  const std::int32_t stored = reflection_count;
  const IndexMatrix& m = reorientation(r);
  WorkList w(stored);
  // The selection reads indices from a store: it is offered the reoriented
  // ones in a store of one record, and the entry it takes is given the
  // stored record they stand for.
  Store lent;
  lent.allocate(1);
  ReflectionSelector selector(lent, w, frame, 3);
  std::int32_t nw = 0;
  for (std::int32_t i = 1; i <= stored; ++i) {
    if (st.NDS[i] != dataset || !usable(st.F[i], st.S[i])) continue;
    const auto turned = reoriented_indices(frame, to_original, m, st.H[i], st.K[i], st.L[i]);
    lent.H[1] = turned[0];
    lent.K[1] = turned[1];
    lent.L[1] = turned[2];
    const std::int32_t before = nw;
    selector.offer(1, nw);
    if (nw > before) w.record[nw] = i;
  }
  w.count = nw;
  if (!try_sort_work_list(w)) {
    list.no_working_space = true;
    return list;
  }
  list.reflections.reserve(static_cast<std::size_t>(nw));
  for_each_equal_run(w, [&](std::int32_t first, std::int32_t end) {
    if (list.store_full) return;
    const std::int32_t e = w.order[first];
    WeightedMean plain;
    double weight = 0;
    for (std::int32_t j = first; j < end; ++j) {
      const std::int32_t c = w.record[w.order[j]];
      plain.add_unweighted(st.F[c]);
      weight += 1.0 / (static_cast<double>(st.S[c]) * st.S[c]);
    }
    // A list longer than the room the store has left after its records is
    // refused as a full store.
    const std::int64_t at = static_cast<std::int64_t>(stored) + static_cast<std::int64_t>(list.reflections.size()) + 1;
    if (at > st.capacity) {
      list.store_full = true;
      return;
    }
    list.reflections.push_back(
        {w.h[e], w.k[e], w.l[e], static_cast<float>(plain.mean()), static_cast<float>(weight)});
  });
  return list;
}

double list_correlation(const MergedList& reference, const MergedList& compared) {
  WeightedCorrelation sums;
  const std::vector<MergedReflection>& ref_list = reference.reflections;
  const std::vector<MergedReflection>& cmp_list = compared.reflections;
  std::size_t i = 0, j = 0;
  bool any = false;
  while (i < ref_list.size() && j < cmp_list.size()) {
    const MergedReflection& a = ref_list[i];
    const MergedReflection& b = cmp_list[j];
    const auto ref = std::tie(a.l, a.k, a.h);
    const auto cmp = std::tie(b.l, b.k, b.h);
    if (ref < cmp) {
      ++i;
    } else if (cmp < ref) {
      ++j;
    } else {
      sums.add(a.mean, b.mean, static_cast<double>(a.weight) + b.weight);
      any = true;
      ++i;
      ++j;
    }
  }
  if (!any) return 0;
  // Two lists without spread in common still give a finite figure.
  return 100 * sums.covariance_term() / std::sqrt(std::max(0.000001, sums.x_spread() * sums.y_spread()));
}

}  // namespace tarvo
