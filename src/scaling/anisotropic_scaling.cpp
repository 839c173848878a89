#include "scaling/anisotropic_scaling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <tuple>
#include <vector>

#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/merging_engine.hpp"
#include "core/space_groups.hpp"
#include "core/weighted_mean.hpp"
#include "scaling/anisotropic_fit.hpp"

namespace tarvo {

namespace {

// The merged unique reflections of the current dataset, numbered 1..count:
// unique indices on the current cell, the weighted mean and its sigma.
struct MergedReflections {
  AnisOutcome outcome = AnisOutcome::done;
  std::int32_t count = 0;
  std::vector<std::int32_t> h, k, l;  // [1..count]
  std::vector<float> mean, sigma;     // [1..count]
};

// Records 1..stored of the store are in use. The merged list is the
// analysis's own: no more reflections than the dataset has records.
MergedReflections merge_current(const Store& st, std::int32_t stored, int current, const CrystalFrame& frame) {
  MergedReflections r;
  WorkList w(stored);
  std::int32_t nw = 0;
  ReflectionSelector selector(st, w, frame, kMergeAll);
  for (std::int32_t i = 1; i <= stored; ++i) {
    if (st.NDS[i] != current) continue;
    // A measurement without a positive sigma has no weight; 0 0 0 is no reflection.
    const float sigma = st.S[i];
    if (!(sigma > 0.0f) || !std::isfinite(sigma) || !std::isfinite(st.F[i])) continue;
    const std::int32_t before = nw;
    selector.offer(i, nw);
    if (nw > before && w.h[nw] == 0 && w.k[nw] == 0 && w.l[nw] == 0) --nw;
  }
  w.count = nw;
  if (!try_sort_work_list(w)) {
    r.outcome = AnisOutcome::no_working_space;
    return r;
  }
  for (auto* v : {&r.h, &r.k, &r.l}) {
    v->reserve(static_cast<std::size_t>(nw) + 1);
    v->push_back(0);  // numbered from 1
  }
  for (auto* v : {&r.mean, &r.sigma}) {
    v->reserve(static_cast<std::size_t>(nw) + 1);
    v->push_back(0.0f);
  }
  for_each_equal_run(w, [&](std::int32_t first, std::int32_t end) {
    ++r.count;
    WeightedMean merged;
    double su = 0;
    for (std::int32_t j = first; j < end; ++j) {
      const std::int32_t i = w.record[w.order[j]];
      const double f = st.F[i], sigma = st.S[i];
      merged.add_merge_weighted(f, sigma);
      su += 1.0 / (sigma * sigma);
    }
    const std::int32_t e = w.order[first];
    r.h.push_back(w.h[e]);
    r.k.push_back(w.k[e]);
    r.l.push_back(w.l[e]);
    r.mean.push_back(static_cast<float>(merged.mean()));
    r.sigma.push_back(static_cast<float>(std::sqrt(1.0 / su)));
  });
  return r;
}

// The image of the row vector (h, k, l) under the rotation of an operator,
// rounded: h' = R11 h + R21 k + R31 l, and so on.
std::array<std::int64_t, 3> image(const SymOp& r, double h, double k, double l) {
  return {std::llround(r[0] * h + r[3] * k + r[6] * l), std::llround(r[1] * h + r[4] * k + r[7] * l),
          std::llround(r[2] * h + r[5] * k + r[8] * l)};
}

// The operators of the frame, the identity at least.
int operator_count(const CrystalFrame& frame) { return std::clamp(frame.operator_count, 1, Symm::kMaxOperators); }

// Multiplicity factor: the operators that map (h, k, l) onto itself, and for
// mode 3 onto its Friedel mate too.
int epsilon(const CrystalFrame& frame, std::int64_t h, std::int64_t k, std::int64_t l, int mode) {
  int eps = 1;
  const int nsym = operator_count(frame);
  for (int n = 2; n <= nsym; ++n) {
    const auto m = image(frame.operators[static_cast<std::size_t>(n)], static_cast<double>(h),
                         static_cast<double>(k), static_cast<double>(l));
    if ((m[0] == h && m[1] == k && m[2] == l) || (mode == 3 && m[0] == -h && m[1] == -k && m[2] == -l)) ++eps;
  }
  return eps;
}

// Puts intensities on a common scale across resolution: the mean of each of
// 22 nodes over 1/d^2 (each value shared by its two nodes, linearly), twice,
// then damped to stay below sqrt(250).
template <typename Get>
void normalise_in_shells(std::int64_t first, std::int64_t last, double q_max, float* value, Get q_of) {
  std::array<double, 22> ri{}, rs{};
  auto node = [&](std::int64_t j, int& b, double& f) {
    const double t = q_max > 0 ? q_of(j) * 21.0 / q_max : 0.0;
    b = std::clamp(static_cast<int>(t), 0, 20);
    f = std::clamp(t - b, 0.0, 1.0);
  };
  for (int pass = 0; pass < 2; ++pass) {
    ri.fill(0);
    rs.fill(0);
    for (std::int64_t j = first; j <= last; ++j) {
      int b;
      double f;
      node(j, b, f);
      ri[static_cast<std::size_t>(b)] += (1 - f) * value[j];
      ri[static_cast<std::size_t>(b + 1)] += f * value[j];
      rs[static_cast<std::size_t>(b)] += 1 - f;
      rs[static_cast<std::size_t>(b + 1)] += f;
    }
    for (std::size_t k = 0; k < rs.size(); ++k) rs[k] /= std::max(ri[k], 0.000001);
    for (std::int64_t j = first; j <= last; ++j) {
      int b;
      double f;
      node(j, b, f);
      const double z = value[j] * ((1 - f) * rs[static_cast<std::size_t>(b)] + f * rs[static_cast<std::size_t>(b + 1)]);
      const double zc = std::max(0.01, z);
      value[j] = static_cast<float>(std::sqrt(1.0 / (1.0 / (zc * zc) + 0.004)));
    }
  }
}

// Rounds to an index, holding values beyond the int32 range at its ends.
std::int64_t clamp_round(double x) {
  if (!(x > -2.0e9)) return -2000000000;
  if (!(x < 2.0e9)) return 2000000000;
  return std::llround(x);
}

}  // namespace

AnisotropicResult anisotropic_scale(const Store& store, std::int32_t reflection_count, int dataset,
                                    const CrystalFrame& frame, char letter, int mode, RecordSink& out) {
  AnisotropicResult result;
  const int entry = frame.space_group_entry;
  result.form = entry >= 1 && entry <= kSpaceGroupEntries ? anisotropic_form(laue_number(entry)) : 0;
  if (result.form == 0) {
    result.outcome = AnisOutcome::cubic;
    return result;
  }
  const Store& st = store;
  const int current = dataset;
  const MergedReflections merged = merge_current(st, reflection_count, current, frame);
  if (merged.outcome != AnisOutcome::done) {
    result.outcome = merged.outcome;
    return result;
  }
  result.merged = merged.count;
  if (merged.count == 0) {
    result.outcome = AnisOutcome::no_reflections;
    return result;
  }
  const std::array<float, 9>& X = frame.metric;
  const std::int64_t first = 1, last = merged.count;
  // 1/d^2 and the normalised intensity I/eps of each merged reflection.
  std::vector<float> d_star_sq(static_cast<std::size_t>(last) + 1), normalised(static_cast<std::size_t>(last) + 1);
  double q_max = 0;
  for (std::int64_t p = first; p <= last; ++p) {
    const auto at = static_cast<std::size_t>(p);
    const double q = inverse_d_squared(X, merged.h[at], merged.k[at], merged.l[at]);
    q_max = std::max(q_max, q);
    d_star_sq[at] = static_cast<float>(q);
    const int eps = epsilon(frame, merged.h[at], merged.k[at], merged.l[at], kMergeAll);
    normalised[at] = static_cast<float>(merged.mean[at] / eps);
  }
  normalise_in_shells(first, last, q_max, normalised.data(),
                      [&](std::int64_t j) { return static_cast<double>(d_star_sq[static_cast<std::size_t>(j)]); });

  const int n = form_parameters(result.form);
  std::array<float, 7>& d = result.parameters;
  d.fill(0.0f);
  const FitData data{merged.h.data(), merged.k.data(), merged.l.data(), d_star_sq.data(), normalised.data(), first,
                     last};
  for (int run = 0; run < 5; ++run) simlop(result.form, n + 1, d, data, letter);
  result.coefficients = form_coefficients(result.form, d);

  // The new dataset: every accepted reflection of the current dataset, as
  // stored, times the model's inverse at its unique indices.
  WorkList unique(1);  // the unique indices of one reflection at a time
  ReflectionSelector selector(st, unique, frame, mode);
  for (std::int32_t i = 1; i <= reflection_count; ++i) {
    if (st.NDS[i] != current) continue;
    std::int32_t nw = 0;
    selector.offer(i, nw);
    if (nw == 0) continue;
    const float h = static_cast<float>(unique.h[1]), k = static_cast<float>(unique.k[1]),
                l = static_cast<float>(unique.l[1]);
    const float q = form_value(result.form, d.data(), h, k, l);
    float factor = 1.0f;
    if (unique.h[1] != 0 || unique.k[1] != 0 || unique.l[1] != 0) {
      factor = letter == 'S' ? static_cast<float>(q / inverse_d_squared(X, h, k, l)) : std::exp(q);
    }
    if (!(factor > 0.0f) || !std::isfinite(factor)) {
      result.outcome = AnisOutcome::unusable_factor;
      return result;
    }
    if (!out.add(st.H[i], st.K[i], st.L[i], st.F[i] * factor, st.S[i] * factor)) {
      result.outcome = AnisOutcome::store_full;
      return result;
    }
  }
  result.written = out.count();
  return result;
}

LocalRadius local_scaling_radius(const Cell& cell, std::int64_t target) {
  LocalRadius r;
  // 4 target points in double: exact for every target an answer can hold,
  // and the box product below cannot overflow it.
  const double wanted = 4.0 * static_cast<double>(std::max<std::int64_t>(target, 1));
  auto width = [](float edge, float radius) -> std::int64_t {
    const float x = edge * radius;
    if (!(x > 0.0f)) return 0;
    return x < 1.0e9f ? std::llround(x) : 1000000000;
  };
  for (;;) {
    const float next = r.radius + 0.0001f;
    // Once a step no longer changes the radius in single precision the box
    // can grow no more: the search ends there.
    if (next == r.radius) break;
    r.radius = next;
    r.hw = width(cell[0], r.radius);
    r.kw = width(cell[1], r.radius);
    r.lw = width(cell[2], r.radius);
    const double box = static_cast<double>(2 * r.hw + 1) * static_cast<double>(2 * r.kw + 1) *
                       static_cast<double>(2 * r.lw + 1);
    if (box >= wanted) break;
  }
  return r;
}

TriclinicList triclinic_list(const Store& store, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                             int mode, bool local) {
  const Store& st = store;
  TriclinicList list;
  const MergedReflections merged = merge_current(st, reflection_count, dataset, frame);
  if (merged.outcome != AnisOutcome::done) {
    list.outcome = merged.outcome;
    return list;
  }
  list.merged = merged.count;
  // The entries are gathered first and then laid out in a work list of just
  // their number: how many images a reflection has is known only once they
  // are made. A general reflection of P1 has two, itself and its mate.
  struct Entry {
    std::int32_t h, k, l;
    float b, c;
  };
  std::vector<Entry> made_entries;
  made_entries.reserve(2 * static_cast<std::size_t>(merged.count));
  const int nsym = operator_count(frame);
  const std::array<float, 9>& X = frame.metric;
  std::array<std::array<std::int64_t, 3>, 2 * Symm::kMaxOperators> made;
  for (std::int32_t p = 1; p <= merged.count; ++p) {
    const auto at = static_cast<std::size_t>(p);
    const std::int64_t h = merged.h[at], k = merged.k[at], l = merged.l[at];
    const double q = inverse_d_squared(X, static_cast<double>(h), static_cast<double>(k), static_cast<double>(l));
    list.q_max = std::max(list.q_max, q);
    const int eps = epsilon(frame, h, k, l, mode);
    const float b = local ? merged.mean[at] / static_cast<float>(eps) : merged.mean[at];
    const float c = local ? static_cast<float>(q)
                          : merged.sigma[at] * std::sqrt(static_cast<float>(nsym) / static_cast<float>(eps));
    int images = 0;
    for (int t : {-1, +1}) {
      for (int n = 1; n <= nsym; ++n) {
        auto m = image(frame.operators[static_cast<std::size_t>(n)], static_cast<double>(h), static_cast<double>(k),
                       static_cast<double>(l));
        for (auto& x : m) x *= t;
        if (std::find(made.begin(), made.begin() + images, m) != made.begin() + images) continue;
        made[static_cast<std::size_t>(images++)] = m;
        made_entries.push_back({static_cast<std::int32_t>(m[0]), static_cast<std::int32_t>(m[1]),
                                static_cast<std::int32_t>(m[2]), b, c});
      }
    }
  }
  // Numbered from 1 in 32 bits: a list beyond that cannot be numbered, nor
  // stored as a dataset.
  if (made_entries.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    list.outcome = local ? AnisOutcome::too_large : AnisOutcome::store_full;
    return list;
  }
  const auto count = static_cast<std::int32_t>(made_entries.size());
  list.entries = WorkList(count);
  WorkList& w = list.entries;
  if (local) list.d_star_sq.resize(static_cast<std::size_t>(count) + 1);  // numbered from 1
  for (std::int32_t j = 1; j <= count; ++j) {
    const Entry& e = made_entries[static_cast<std::size_t>(j - 1)];
    w.h[j] = e.h;
    w.k[j] = e.k;
    w.l[j] = e.l;
    w.order[j] = j;
    w.intensity[j] = e.b;
    if (local) {
      list.d_star_sq[static_cast<std::size_t>(j)] = e.c;
    } else {
      w.sigma[j] = e.c;
    }
  }
  list.count = count;
  w.count = count;
  return list;
}

AnisOutcome expand_triclinic(const Store& store, std::int32_t reflection_count, const TriclinicList& list,
                             const ToOriginalCell& to_original, RecordSink& out) {
  if (static_cast<std::int64_t>(reflection_count) + list.count > store.capacity) return AnisOutcome::store_full;
  const ToOriginalCell& M = to_original;
  const WorkList& w = list.entries;
  for (std::int32_t j = 1; j <= list.count; ++j) {
    const double h = w.h[j], k = w.k[j], l = w.l[j];
    auto back = [&](int row) {
      return static_cast<std::int32_t>(clamp_round(M[row][0] * h + M[row][1] * k + M[row][2] * l));
    };
    if (!out.add(back(0), back(1), back(2), w.intensity[j], w.sigma[j])) return AnisOutcome::store_full;
  }
  return AnisOutcome::done;
}

namespace {

// The entries of a triclinic list sorted by l, then k, then h, laid out for
// the neighbour search: sorted_h[q] is the h of sorted position q and
// running[q] the sum of the normalised intensities up to it, so that the
// entries of one cell (one k and l) lie together with distinct, ascending h.
// Cell c (from 1) runs from sorted position cell_first[c] to cell_last[c]
// (0 for an empty cell).
struct CellTable {
  std::int32_t lmin = 0, lmax = -1, kmin = 0, kmax = -1, hmin = 0, hmax = -1;
  std::int64_t nk = 0;
  std::unique_ptr<double[]> running;
  std::vector<std::int32_t> sorted_h, cell_first, cell_last;

  // The cell of k and l, 0 for one outside the table or empty.
  std::int64_t cell_of(std::int64_t k, std::int64_t l) const {
    if (l < lmin || l > lmax || k < kmin || k > kmax) return 0;
    const std::int64_t c = (l - lmin) * nk + (k - kmin) + 1;
    return cell_last[static_cast<std::size_t>(c)] == 0 ? 0 : c;
  }
};

// The table spans every k and l between the extremes of the entries, so a
// few far-out indices can ask for very many cells. It may have as many cells
// as entries, and at least 2^22 (32 MB, the most a store of the default 4
// million reflections ever allowed); a larger table is refused.
constexpr std::int64_t kCellTableFloor = std::int64_t{1} << 22;

// Sorts the entries and lays them out in the table; too many cells are
// refused as too large.
AnisOutcome build_cell_table(WorkList& w, std::int32_t count, CellTable& table) {
  if (count <= 0) return AnisOutcome::done;
  table.running.reset(new (std::nothrow) double[static_cast<std::size_t>(count) + 1]);
  if (!table.running || !try_sort_work_list(w)) return AnisOutcome::no_working_space;
  table.lmin = table.lmax = w.l[1];
  table.kmin = table.kmax = w.k[1];
  table.hmin = table.hmax = w.h[1];
  for (std::int32_t j = 1; j <= count; ++j) {
    table.lmin = std::min(table.lmin, w.l[j]);
    table.lmax = std::max(table.lmax, w.l[j]);
    table.kmin = std::min(table.kmin, w.k[j]);
    table.kmax = std::max(table.kmax, w.k[j]);
    table.hmin = std::min(table.hmin, w.h[j]);
    table.hmax = std::max(table.hmax, w.h[j]);
  }
  table.nk = static_cast<std::int64_t>(table.kmax) - table.kmin + 1;
  const std::int64_t cells = (static_cast<std::int64_t>(table.lmax) - table.lmin + 1) * table.nk;
  if (cells > std::max<std::int64_t>(kCellTableFloor, count)) return AnisOutcome::too_large;
  table.cell_first.assign(static_cast<std::size_t>(cells) + 1, count);
  table.cell_last.assign(static_cast<std::size_t>(cells) + 1, 0);
  for (std::int32_t q = 1; q <= count; ++q) {
    const std::int32_t e = w.order[q];
    const auto c = static_cast<std::size_t>((static_cast<std::int64_t>(w.l[e]) - table.lmin) * table.nk +
                                            (w.k[e] - table.kmin) + 1);
    table.cell_first[c] = std::min(table.cell_first[c], q);
    table.cell_last[c] = std::max(table.cell_last[c], q);
  }
  table.sorted_h.resize(static_cast<std::size_t>(count) + 1);
  table.running[0] = 0;
  for (std::int32_t q = 1; q <= count; ++q) {
    const std::int32_t e = w.order[q];
    table.sorted_h[static_cast<std::size_t>(q)] = w.h[e];
    table.running[q] = table.running[q - 1] + w.intensity[e];
  }
  return AnisOutcome::done;
}

// One row of the sphere in index differences: at dk, dl the dh from lo to hi.
struct SphereRow {
  std::int64_t dk, dl, lo, hi;
};

// The sphere in index differences, the same for every reflection: for each
// (dk, dl) of the box, the range of dh within the box whose distance
// m1 dh^2 + m2 dk^2 + m3 dl^2 + m4 dk dl + m5 dh dl + m6 dh dk is at most r^2.
std::vector<SphereRow> sphere_rows(const std::array<float, 9>& X, const LocalRadius& radius, const CellTable& table) {
  const double m1 = X[0], m2 = X[1], m3 = X[2], m4 = X[3], m5 = X[4], m6 = X[5];
  const double r2 = static_cast<double>(radius.radius * radius.radius);
  const std::int64_t hspan = std::min<std::int64_t>(radius.hw, static_cast<std::int64_t>(table.hmax) - table.hmin);
  const std::int64_t lspan = std::min<std::int64_t>(radius.lw, static_cast<std::int64_t>(table.lmax) - table.lmin);
  const std::int64_t kspan = std::min<std::int64_t>(radius.kw, table.nk - 1);
  std::vector<SphereRow> rows;
  for (std::int64_t dl = -lspan; dl <= lspan; ++dl) {
    for (std::int64_t dk = -kspan; dk <= kspan; ++dk) {
      const double k2 = static_cast<double>(dk), l2 = static_cast<double>(dl);
      const double c0 = m2 * k2 * k2 + m3 * l2 * l2 + m4 * k2 * l2;
      const double c1 = m5 * l2 + m6 * k2;
      auto inside = [&](std::int64_t dh) {
        const double x = static_cast<double>(dh);
        return m1 * x * x + c1 * x + c0 <= r2;
      };
      std::int64_t lo = 1, hi = 0;
      const double disc = c1 * c1 - 4 * m1 * (c0 - r2);
      if (m1 > 0 && std::isfinite(disc)) {
        // The roots of the parabola, then the exact test at the ends.
        if (disc >= 0) {
          const double root = std::sqrt(disc);
          const double x1 = std::clamp((-c1 - root) / (2 * m1), -1.0e12, 1.0e12);
          const double x2 = std::clamp((-c1 + root) / (2 * m1), -1.0e12, 1.0e12);
          lo = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(x1)), -hspan - 1);
          hi = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(x2)), hspan + 1);
          while (lo - 1 >= -hspan && inside(lo - 1)) --lo;
          while (lo <= hi && !inside(lo)) ++lo;
          while (hi + 1 <= hspan && inside(hi + 1)) ++hi;
          while (hi >= lo && !inside(hi)) --hi;
          lo = std::max(lo, -hspan);
          hi = std::min(hi, hspan);
        }
      } else {
        // No usable metric: each h of the box tried.
        for (std::int64_t dh = -std::min<std::int64_t>(hspan, 1000); dh <= std::min<std::int64_t>(hspan, 1000); ++dh) {
          if (!inside(dh)) continue;
          if (lo > hi) lo = dh;
          hi = dh;
        }
      }
      if (lo <= hi) rows.push_back({dk, dl, lo, hi});
    }
  }
  return rows;
}

// A stored reflection of the dataset with its indices on the current cell.
struct CellReflection {
  std::int64_t l, k, h;
  std::int32_t i;
};

// The factor and the neighbour count of a stored record.
struct LocalFactor {
  float factor;
  std::int32_t neighbours;
};

// The stored reflections of `dataset` ordered by l, k and h on the frame's
// cell, in `order` (m of them); false when there is no memory for them.
bool reflections_in_row_order(const Store& st, std::int32_t reflection_count, int dataset, const Matrix3& T,
                              std::unique_ptr<CellReflection[]>& order, std::int64_t& m) {
  std::int64_t members = 0;
  for (std::int32_t i = 1; i <= reflection_count; ++i) members += st.NDS[i] == dataset;
  order.reset(new (std::nothrow) CellReflection[static_cast<std::size_t>(members) + 1]);
  if (!order) return false;
  m = 0;
  for (std::int32_t i = 1; i <= reflection_count; ++i) {
    if (st.NDS[i] != dataset) continue;
    const double h0 = st.H[i], k0 = st.K[i], l0 = st.L[i];
    order[m++] = {clamp_round(T[6] * h0 + T[7] * k0 + T[8] * l0), clamp_round(T[3] * h0 + T[4] * k0 + T[5] * l0),
                  clamp_round(T[0] * h0 + T[1] * k0 + T[2] * l0), i};
  }
  std::sort(order.get(), order.get() + m, [](const CellReflection& a, const CellReflection& b) {
    return std::tie(a.l, a.k, a.h) < std::tie(b.l, b.k, b.h);
  });
  return true;
}

// Counts the neighbours of each reflection within the sphere and sums their
// normalised intensities, giving found[i] for each record i of the order.
// Along a run of reflections with one k and l, h ascending, the window of
// each row of the sphere moves forward through its cell: positions p..q hold
// the entries within the row's range of h, and `self` the first entry not
// below h in the row of the reflection's own cell.
void find_local_factors(const CellTable& table, const std::vector<SphereRow>& rows, const CellReflection* order,
                        std::int64_t m, LocalFactor* found) {
  struct Window {
    std::int32_t first = 0, last = 0;  // the cell's positions; last 0 when there is none
    std::int64_t p = 0, q = 0;
  };
  const std::int32_t* hs = table.sorted_h.data();
  const double* running = table.running.get();
  std::vector<Window> windows(rows.size());
  std::int64_t self_last = 0, self = 0;
  for (std::int64_t j = 0; j < m; ++j) {
    const std::int64_t h = order[j].h, k = order[j].k, l = order[j].l;
    const bool new_run = j == 0 || order[j - 1].k != k || order[j - 1].l != l;
    std::int64_t n = 0;
    double sum = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const SphereRow& row = rows[r];
      Window& win = windows[r];
      const std::int64_t from = h + row.lo, to = h + row.hi;
      if (new_run) {
        win.last = 0;
        const std::int64_t c = table.cell_of(k + row.dk, l + row.dl);
        if (c == 0) continue;
        win.first = table.cell_first[static_cast<std::size_t>(c)];
        win.last = table.cell_last[static_cast<std::size_t>(c)];
        win.p = std::lower_bound(hs + win.first, hs + win.last + 1, from) - hs;
        win.q = (std::upper_bound(hs + win.first, hs + win.last + 1, to) - hs) - 1;
      } else {
        if (win.last == 0) continue;
        while (win.p <= win.last && hs[win.p] < from) ++win.p;
        while (win.q < win.last && hs[win.q + 1] <= to) ++win.q;
      }
      if (win.p > win.q) continue;
      n += win.q - win.p + 1;
      sum += running[win.q] - running[win.p - 1];
    }
    // A reflection is not its own neighbour.
    if (new_run) {
      self_last = 0;
      const std::int64_t c = table.cell_of(k, l);
      if (c != 0) {
        self = table.cell_first[static_cast<std::size_t>(c)];
        self_last = table.cell_last[static_cast<std::size_t>(c)];
      }
    }
    if (self_last != 0) {
      while (self <= self_last && hs[self] < h) ++self;
      if (self <= self_last && hs[self] == h) {
        n -= 1;
        sum -= running[self] - running[self - 1];
      }
    }
    const std::int32_t i = order[j].i;
    found[i].factor = n >= 10 && sum >= 0.000001 ? static_cast<float>(static_cast<double>(n) / sum) : 1.0f;
    found[i].neighbours = static_cast<std::int32_t>(n);
  }
}

}  // namespace

LocalScaleResult local_scale(const Store& store, std::int32_t reflection_count, int dataset,
                             const CrystalFrame& frame, TriclinicList& list, const LocalRadius& radius,
                             RecordSink& out, std::vector<std::int64_t>* counts) {
  LocalScaleResult result;
  const Store& st = store;
  WorkList& w = list.entries;
  const std::int32_t count = list.count;
  normalise_in_shells(1, count, list.q_max, w.intensity.data(),
                      [&](std::int64_t j) { return static_cast<double>(list.d_star_sq[static_cast<std::size_t>(j)]); });
  CellTable table;
  result.outcome = build_cell_table(w, count, table);
  if (result.outcome != AnisOutcome::done) return result;
  std::vector<SphereRow> rows;
  if (count > 0) rows = sphere_rows(frame.metric, radius, table);

  std::unique_ptr<CellReflection[]> order;
  std::int64_t m = 0;
  const bool ordered = reflections_in_row_order(st, reflection_count, dataset, frame.transform, order, m);
  std::unique_ptr<LocalFactor[]> found(new (std::nothrow) LocalFactor[static_cast<std::size_t>(reflection_count) + 1]);
  if (!ordered || !found) {
    result.outcome = AnisOutcome::no_working_space;
    return result;
  }
  find_local_factors(table, rows, order.get(), m, found.get());
  order.reset();
  table = CellTable();

  for (std::int32_t i = 1; i <= reflection_count; ++i) {
    if (st.NDS[i] != dataset) continue;
    const float factor = found[i].factor;
    if (!out.add(st.H[i], st.K[i], st.L[i], st.F[i] * factor, st.S[i] * factor)) {
      result.outcome = AnisOutcome::store_full;
      return result;
    }
    ++result.processed;
    result.neighbour_total += found[i].neighbours;
    if (counts != nullptr) counts->push_back(found[i].neighbours);
  }
  return result;
}

}  // namespace tarvo
