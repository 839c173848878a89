#include "maps/self_rotation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/record_ticks.hpp"
#include "core/weighted_mean.hpp"
#include "core/space_groups.hpp"

namespace tarvo {

namespace {

constexpr double kRadian = 0.01745329;  // radians per degree
constexpr double kSqrt3 = 1.7320508;

double quadratic(const std::array<double, 6>& q, double h, double k, double l) {
  return h * (q[0] * h + q[5] * k + q[4] * l) + k * (q[1] * k + q[3] * l) + q[2] * l * l;
}

// (h k l) R: the row vector times the rotation part of an operator, rounded.
std::array<std::int64_t, 3> image(const SymOp& op, std::int64_t h, std::int64_t k, std::int64_t l) {
  std::array<std::int64_t, 3> out{};
  for (int j = 0; j < 3; ++j) {
    out[j] = std::llround(static_cast<double>(h) * op[j] + static_cast<double>(k) * op[3 + j] +
                          static_cast<double>(l) * op[6 + j]);
  }
  return out;
}

// Weighted mean of the measurements at sorted positions first..end-1 of the
// work list, w = max(I/sigma, 3)/sigma. A measurement without a positive
// sigma carries no weight; a group of such measurements only gets their
// plain mean.
float merged_intensity(const Store& st, const WorkList& w, std::int32_t first, std::int32_t end) {
  WeightedMean merged, plain;
  for (std::int32_t j = first; j < end; ++j) {
    const std::int32_t i = w.record[w.order[j]];
    const double f = st.F[i], sigma = st.S[i];
    if (!std::isfinite(f)) continue;
    plain.add_unweighted(f);
    if (!(sigma > 0) || !std::isfinite(sigma)) continue;
    merged.add_merge_weighted(f, sigma);
  }
  if (merged.sw > 0) return static_cast<float>(merged.mean());
  return plain.sw > 0 ? static_cast<float>(plain.mean()) : 0.0f;
}

// Epsilon by operators 1..count.
int epsilon_of(const CrystalFrame::Operators& ops, int count, bool centric, std::int64_t h, std::int64_t k,
               std::int64_t l) {
  int e = 1;
  for (int n = 2; n <= count; ++n) {
    const auto m = image(ops[n], h, k, l);
    if ((m[0] == h && m[1] == k && m[2] == l) || (centric && m[0] == -h && m[1] == -k && m[2] == -l)) ++e;
  }
  return e;
}

}  // namespace

int reflection_epsilon(const Symm& symm, bool centric, std::int64_t h, std::int64_t k, std::int64_t l) {
  return epsilon_of(symm.symmetry_operators, symm.symmetry_operator_count, centric, h, k, l);
}

int plot_symmetry_code(int laue_code) {
  static constexpr int kCode[15] = {1, 1, 2, 3, 2, 3, 1, 7, 1, 9, 10, 11, 12, 3, 3};
  return laue_code >= 1 && laue_code <= 14 ? kCode[laue_code] : 1;
}

namespace {

// The reflections of the dataset within the resolution range, and the
// largest 1/d^2 among them.
struct InRange {
  std::int32_t count = 0;
  double qmax = 0;
};

InRange select_in_range(const Store& st, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                        const std::array<double, 6>& q, const Patt& p, WorkList& w, KeepAlive& alive) {
  InRange r;
  ReflectionSelector selector(st, w, frame, 3);
  std::int32_t nw = 0;
  RecordTicks ticks(alive);
  for (std::int32_t i = 1; i <= reflection_count; ++i) {
    ticks.at(i);
    if (st.NDS[i] != dataset) continue;
    const std::int32_t before = nw;
    selector.offer(i, nw);
    if (nw == before) continue;
    const double qi = quadratic(q, w.h[nw], w.k[nw], w.l[nw]);
    const double d = qi > 0 ? 1.0 / std::sqrt(qi) : std::numeric_limits<double>::infinity();
    if (!(d <= p.srf_d_max && d >= p.srf_d_min)) {
      nw = before;
      continue;
    }
    r.qmax = std::max(r.qmax, qi);
  }
  r.count = nw;
  return r;
}

// One unique index triple: merged intensity, scaled resolution z and I/epsilon.
struct Merged {
  std::int32_t h, k, l;
  float intensity, z, per_epsilon;
};

// The unique reflections and the shell table: [1..21] sums of I/epsilon at
// nodes 0..20, [22..42] their weights (after shell_factors, [1..21] are the
// factors that take I/epsilon to E^2).
struct MergedList {
  std::vector<Merged> merged;
  std::array<double, 43> b{};
  bool store_full = false;
};

// Merging: one entry per unique index triple, with I/epsilon and the
// scaled resolution z = g Q (0 to just below 20, kept in single precision)
// for the shell table. The list, with the stored reflections, stays within
// the store's capacity.
MergedList merge_unique(const Store& st, const WorkList& w, std::int32_t reflection_count, const CrystalFrame& frame,
                        const std::array<double, 6>& q, double g) {
  const std::int32_t capacity = st.capacity;
  const bool centric = is_centrosymmetric(frame.space_group_entry);
  MergedList out;
  std::array<double, 43>& b = out.b;
  out.merged.reserve(static_cast<std::size_t>(w.count));
  for_each_equal_run(w, [&](std::int32_t first, std::int32_t end) {
    if (out.store_full) return;
    if (static_cast<std::int64_t>(reflection_count) + static_cast<std::int64_t>(out.merged.size()) + 1 > capacity) {
      out.store_full = true;
      return;
    }
    const std::int32_t e = w.order[first];
    const std::int32_t h = w.h[e], k = w.k[e], l = w.l[e];
    const float im = merged_intensity(st, w, first, end);
    const int eps = epsilon_of(frame.operators, frame.operator_count, centric, h, k, l);
    const double z = g * quadratic(q, h, k, l);
    const float ie = im / static_cast<float>(eps);
    out.merged.push_back({h, k, l, im, static_cast<float>(z), ie});
    const int v = std::clamp(static_cast<int>(z), 0, 19);
    const double f = z - v;
    // Node v takes weight f and node v+1 weight 1 - f.
    b[v + 1] += f * ie;
    b[v + 2] += (1 - f) * ie;
    b[v + 22] += f;
    b[v + 23] += 1 - f;
  });
  if (out.store_full) return out;
  for (int k = 1; k <= 21; ++k) b[k] = b[k + 21] / std::max(b[k], 0.0001);
  return out;
}

// Normalisation: the strong reflections are kept, in the half space, with
// the expected intensity taken off when the origin is removed.
void keep_strong(SelfRotationData& r, const MergedList& list, const Patt& p) {
  const std::array<double, 43>& b = list.b;
  const bool remove_origin = p.srf_remove_origin.view()[0] != 'n';
  for (auto* v : {&r.h, &r.k, &r.l}) v->reserve(list.merged.size());
  r.f.reserve(list.merged.size());
  for (const Merged& m : list.merged) {
    const double z = m.z;
    const int v = std::clamp(static_cast<int>(z), 0, 19);
    const double f = z - v;
    const double e2 = m.per_epsilon * ((1 - f) * b[v + 1] + f * b[v + 2]);
    // E^2 of 0 or less says nothing about the structure (and would divide by
    // zero below), whatever the threshold.
    if (!(e2 >= p.srf_e2_min) || !(e2 > 0)) continue;
    std::int64_t h = m.h, k = m.k, l = m.l;
    const float im = m.intensity;
    fold_friedel(h, k, l);
    r.h.push_back(static_cast<std::int32_t>(h));
    r.k.push_back(static_cast<std::int32_t>(k));
    r.l.push_back(static_cast<std::int32_t>(l));
    r.f.push_back(remove_origin ? static_cast<float>(im * (e2 - 1) / e2) : im);
  }
}

// Expansion: the distinct equivalents of each kept entry, in the half space,
// appended to the list; false when the list would pass the store's capacity.
bool expand_equivalents(SelfRotationData& r, const CrystalFrame& frame, std::int32_t reflection_count,
                        std::int32_t capacity) {
  for (std::int32_t j = 0; j < r.kept; ++j) {
    const std::int64_t h = r.h[j], k = r.k[j], l = r.l[j];
    const std::int32_t own_first = r.count();
    for (int n = 2; n <= frame.operator_count; ++n) {
      auto m = image(frame.operators[n], h, k, l);
      fold_friedel(m[0], m[1], m[2]);
      if (m[0] == h && m[1] == k && m[2] == l) continue;
      bool seen = false;
      for (std::int32_t e = own_first; e < r.count() && !seen; ++e) {
        seen = r.h[e] == m[0] && r.k[e] == m[1] && r.l[e] == m[2];
      }
      if (seen) continue;
      if (static_cast<std::int64_t>(reflection_count) + r.count() + 1 > capacity) return false;
      r.h.push_back(static_cast<std::int32_t>(m[0]));
      r.k.push_back(static_cast<std::int32_t>(m[1]));
      r.l.push_back(static_cast<std::int32_t>(m[2]));
      const float intensity = r.f[j];
      r.f.push_back(intensity);
    }
  }
  return true;
}

// The intensity box over the expanded list and its opposites; false when it
// would pass the store's capacity.
bool fill_intensity_box(SelfRotationData& r, std::int32_t capacity) {
  IntensityBox& box = r.box;
  for (std::int32_t e = 0; e < r.count(); ++e) {
    box.mh = std::max(box.mh, std::abs(r.h[e]));
    box.mk = std::max(box.mk, std::abs(r.k[e]));
    box.ml = std::max(box.ml, r.l[e]);
  }
  box.nh = 2 * static_cast<std::int64_t>(box.mh) + 1;
  box.nk = 2 * static_cast<std::int64_t>(box.mk) + 1;
  const std::int64_t layers = 2 * static_cast<std::int64_t>(box.ml) + 1;
  // Checked in steps: the product of three large extents could overflow.
  if (box.nh > capacity || box.nk > capacity || layers > capacity || box.nh * box.nk > capacity ||
      box.nh * box.nk * layers > capacity) {
    return false;
  }
  box.size = box.nh * box.nk * layers;
  box.c0 = box.mh + box.nh * box.mk + box.nh * box.nk * box.ml;
  r.box_values.assign(static_cast<std::size_t>(box.size), kBoxEmpty);
  for (std::int32_t e = 0; e < r.count(); ++e) {
    r.box_values[box.at(r.h[e], r.k[e], r.l[e])] = r.f[e];
    r.box_values[box.at(-r.h[e], -r.k[e], -r.l[e])] = r.f[e];
  }
  return true;
}

// The skip links of each row of the box, from its right end.
void link_box_rows(SelfRotationData& r) {
  const IntensityBox& box = r.box;
  r.links.resize(static_cast<std::size_t>(box.size));
  for (std::int64_t row = 0; row < box.size; row += box.nh) {
    std::int32_t c = 9999;
    for (std::int64_t e = row + box.nh - 1; e >= row; --e) {
      if (r.box_values[e] < kBoxEmptyBelow) {
        r.links[e] = -c;
      } else {
        r.links[e] = c;
        c = 0;
      }
      ++c;
    }
  }
}

}  // namespace

SelfRotationData prepare_self_rotation(const Store& st, std::int32_t reflection_count, int dataset,
                                       const CrystalFrame& frame, double cell_volume, const Patt& settings,
                                       KeepAlive& alive) {
  SelfRotationData r;
  r.metric = reciprocal_metric(frame.cell, cell_volume);

  WorkList w(reflection_count);
  const InRange selected = select_in_range(st, reflection_count, dataset, frame, r.metric, settings, w, alive);
  if (selected.count == 0) {
    r.stop = SelfRotationStop::no_data;
    return r;
  }
  w.count = selected.count;
  SortRoom room;
  if (!try_sort_work_list(w, room, alive)) {
    r.stop = SelfRotationStop::no_sort_space;
    return r;
  }
  alive.tick();

  {
    // The merged list lives only until the strong reflections are kept.
    const MergedList merged = merge_unique(st, w, reflection_count, frame, r.metric, 20.0 / (selected.qmax + 0.00001));
    if (merged.store_full) {
      r.stop = SelfRotationStop::store_full;
      return r;
    }
    keep_strong(r, merged, settings);
  }
  r.kept = r.count();
  r.normalised = true;
  alive.tick();

  if (!expand_equivalents(r, frame, reflection_count, st.capacity)) {
    r.stop = SelfRotationStop::store_full;
    return r;
  }
  alive.tick();
  if (!fill_intensity_box(r, st.capacity)) {
    r.stop = SelfRotationStop::store_full;
    return r;
  }
  alive.tick();
  link_box_rows(r);
  return r;
}

GFunctionBox g_function_box(float g_min, float sphere_radius, const Cell& cell) {
  GFunctionBox b;
  b.t_max = 1e-6;  // the first step, when G is never above the threshold
  for (int i = 1; i <= 2000; ++i) {
    const double x = 0.001 * i, t = x * x;
    if (g_series(t) > g_min) b.t_max = t;
  }
  b.c_s = std::pow(6.283185 * sphere_radius, 2);
  b.q_max = b.t_max / b.c_s;
  const double r = std::sqrt(b.q_max);
  b.wh = std::max(1L, std::lround(r * cell[0]));
  b.wk = std::max(1L, std::lround(r * cell[1]));
  b.wl = std::max(1L, std::lround(r * cell[2]));
  return b;
}

Matrix3d cartesian_frame(int laue_code, const Cell& cell) {
  const double a = cell[0], b = cell[1], c = cell[2];
  const double ca = std::cos(cell[3] * kRadian), cb = std::cos(cell[4] * kRadian), cg = std::cos(cell[5] * kRadian);
  const double sa = std::sin(cell[3] * kRadian), sb = std::sin(cell[4] * kRadian);
  std::array<double, 3> va, vb, vc;
  if (laue_code == 2) {
    va = {a, 0, 0};
    vb = {0, b, 0};
    vc = {c * cb, 0, c * sb};
  } else {
    const double den = sa * sb;
    const double cgs = den != 0 ? (ca * cb - cg) / den : 0;
    const double sgs = std::sqrt(std::fabs(1 - cgs * cgs));
    va = {0, a * cb, a * sb};
    vb = {b * sa * sgs, b * ca, -b * sa * cgs};
    vc = {0, c, 0};
  }
  Matrix3d e{};
  for (int r = 0; r < 3; ++r) {
    e[3 * r + 0] = va[r];
    e[3 * r + 1] = vb[r];
    e[3 * r + 2] = vc[r];
  }
  return e;
}

std::array<double, 3> axis_direction(double omega, double phi) {
  return {std::sin(omega) * std::cos(phi), std::cos(omega), -std::sin(omega) * std::sin(phi)};
}

namespace {

Matrix3d product(const Matrix3d& a, const Matrix3d& b) {
  Matrix3d c{};
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col)
      for (int k = 0; k < 3; ++k) c[3 * r + col] += a[3 * r + k] * b[3 * k + col];
  return c;
}

// Inverse by cofactors; a singular frame gives zeros.
Matrix3d inverse(const Matrix3d& m) {
  Matrix3d inv{};
  inv[0] = m[4] * m[8] - m[5] * m[7];
  inv[1] = m[2] * m[7] - m[1] * m[8];
  inv[2] = m[1] * m[5] - m[2] * m[4];
  inv[3] = m[5] * m[6] - m[3] * m[8];
  inv[4] = m[0] * m[8] - m[2] * m[6];
  inv[5] = m[2] * m[3] - m[0] * m[5];
  inv[6] = m[3] * m[7] - m[4] * m[6];
  inv[7] = m[1] * m[6] - m[0] * m[7];
  inv[8] = m[0] * m[4] - m[1] * m[3];
  const double det = m[0] * inv[0] + m[1] * inv[3] + m[2] * inv[6];
  if (det == 0) return {};
  for (double& v : inv) v /= det;
  return inv;
}

}  // namespace

Matrix3d index_rotation(const Matrix3d& frame, const std::array<double, 3>& l, double kappa) {
  const double c = std::cos(kappa), s = std::sin(kappa), t = 1 - c;
  const Matrix3d r = {c + t * l[0] * l[0],        t * l[0] * l[1] - s * l[2], t * l[0] * l[2] + s * l[1],
                      t * l[0] * l[1] + s * l[2], c + t * l[1] * l[1],        t * l[1] * l[2] - s * l[0],
                      t * l[0] * l[2] - s * l[1], t * l[1] * l[2] + s * l[0], c + t * l[2] * l[2]};
  return product(inverse(frame), product(r, frame));
}

ProjectionMesh projection_mesh(float grid_step) {
  ProjectionMesh mesh;
  mesh.R0 = 180.0f / grid_step;
  mesh.n = static_cast<int>(mesh.R0 + 0.01);
  mesh.m = static_cast<int>(104.0f / grid_step);
  mesh.cols = 2 * mesh.n + 7;
  mesh.rows = 2 * mesh.m + 7;
  mesh.pc = static_cast<std::int64_t>(mesh.m + 3) * mesh.cols + mesh.n + 3;
  return mesh;
}

bool mesh_fits(const ProjectionMesh& mesh, std::int32_t capacity) {
  return mesh.R0 > 0 && mesh.n < (1 << 20) && mesh.m < (1 << 20) && mesh.positions() - 1 <= capacity;
}

std::vector<std::array<int, 2>> symmetry_images(int code, int r, int x) {
  std::vector<std::array<int, 2>> out;
  switch (code) {
    case 2:
      out.push_back({-r, -x});
      break;
    case 3:
      out.push_back({-r, -x});
      out.push_back({r, -x});
      out.push_back({-r, x});
      break;
    case 7:
    case 9:
    case 10:
    case 11:
    case 12: {
      // The point and its turns by -120 and -240 degrees about the centre.
      std::array<std::array<int, 2>, 3> turns{};
      turns[0] = {r, x};
      for (int i = 1; i < 3; ++i) {
        const auto [rr, xx] = turns[i - 1];
        turns[i] = {(xx - rr) / 2, (-xx - 3 * rr) / 2};
      }
      for (int i = 0; i < 3; ++i) {
        const auto [rr, xx] = turns[i];
        if (i > 0) out.push_back({rr, xx});
        if (code == 11 || code == 12) out.push_back({-rr, -xx});
        if (code == 9 || code == 12) out.push_back({rr, -xx});
        if (code == 10 || code == 12) out.push_back({-rr, xx});
      }
      break;
    }
    default:
      break;
  }
  return out;
}

std::vector<std::int64_t> copy_positions(const ProjectionMesh& mesh, int code, int r, int x) {
  std::vector<std::int64_t> out;
  for (const auto& [ri, xi] : symmetry_images(code, r, x)) {
    if (mesh.holds(ri, xi)) out.push_back(mesh.pos(ri, xi));
  }
  return out;
}

namespace {

// Rounding halves away from zero, without a library call.
inline long nint(double x) { return x >= 0 ? static_cast<long>(x + 0.5) : -static_cast<long>(0.5 - x); }

// The smallest q(x) over the unit cube of x about the offset o, exactly: a
// convex quadratic takes its minimum over a box where each coordinate is
// either at a bound or free with the gradient's component zero; every such
// choice is tried and the feasible ones compared. A form that is not
// positive definite gives minus infinity, so that no offset is left out.
double lowest_over_cell(const std::array<double, 6>& q, int oh, int ok, int ol) {
  const double m[3][3] = {{q[0], q[5] / 2, q[4] / 2}, {q[5] / 2, q[1], q[3] / 2}, {q[4] / 2, q[3] / 2, q[2]}};
  const double o[3] = {static_cast<double>(oh), static_cast<double>(ok), static_cast<double>(ol)};
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (!(m[0][0] > 0) || !(m[0][0] * m[1][1] - m[0][1] * m[1][0] > 0) || !(det > 0)) {
    return -std::numeric_limits<double>::infinity();
  }
  double best = std::numeric_limits<double>::infinity();
  for (int pattern = 0; pattern < 27; ++pattern) {
    // Per coordinate: 0 free, 1 at o - 1/2, 2 at o + 1/2.
    const int how[3] = {pattern % 3, pattern / 3 % 3, pattern / 9};
    double x[3];
    int free_[3], nf = 0;
    for (int j = 0; j < 3; ++j) {
      if (how[j] == 0) {
        free_[nf++] = j;
        x[j] = 0;
      } else {
        x[j] = o[j] + (how[j] == 1 ? -0.5 : 0.5);
      }
    }
    // Solve M_FF x_F = -M_FX x_X.
    double a[3][3] = {}, r[3] = {};
    for (int i = 0; i < nf; ++i) {
      for (int j = 0; j < nf; ++j) a[i][j] = m[free_[i]][free_[j]];
      for (int j = 0; j < 3; ++j) {
        if (how[j] != 0) r[i] -= m[free_[i]][j] * x[j];
      }
    }
    if (nf == 1) {
      x[free_[0]] = r[0] / a[0][0];
    } else if (nf == 2) {
      const double d = a[0][0] * a[1][1] - a[0][1] * a[1][0];
      x[free_[0]] = (r[0] * a[1][1] - a[0][1] * r[1]) / d;
      x[free_[1]] = (a[0][0] * r[1] - r[0] * a[1][0]) / d;
    }  // nf == 3: x = 0
    bool feasible = true;
    for (int i = 0; i < nf; ++i) {
      const int j = free_[i];
      feasible = feasible && x[j] >= o[j] - 0.5 - 1e-12 && x[j] <= o[j] + 0.5 + 1e-12;
    }
    if (!feasible) continue;
    double v = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) v += x[i] * m[i][j] * x[j];
    best = std::min(best, v);
  }
  return best;
}

}  // namespace

SelfRotationEvaluator::SelfRotationEvaluator(const SelfRotationData& data, const GFunctionBox& g) : d_(data), g_(g) {
  const IntensityBox& b = d_.box;
  const auto& q = d_.metric;
  // A target as far as a half-width beyond the box still reaches into it,
  // and its window reaches a half-width further: the bits take twice the
  // half-widths on every side.
  bit_nh_ = b.nh + 4 * static_cast<std::int64_t>(g_.wh);
  bit_nk_ = b.nk + 4 * static_cast<std::int64_t>(g_.wk);
  const std::int64_t bit_layers = 2 * static_cast<std::int64_t>(b.ml) + 1 + 4 * static_cast<std::int64_t>(g_.wl);
  filled_.assign(static_cast<std::size_t>((bit_nh_ * bit_nk_ * bit_layers + 63) / 64), 0);
  auto bit_of = [&](std::int64_t h, std::int64_t k, std::int64_t l) {
    return (h + b.mh + 2 * g_.wh) + bit_nh_ * ((k + b.mk + 2 * g_.wk) + bit_nk_ * (l + b.ml + 2 * g_.wl));
  };
  for (std::int64_t l = -b.ml; l <= b.ml; ++l) {
    for (std::int64_t k = -b.mk; k <= b.mk; ++k) {
      const std::int64_t first = b.at(-b.mh, static_cast<int>(k), static_cast<int>(l));
      for (std::int64_t e = first; e < first + b.nh;) {
        const std::int32_t link = d_.links[e];
        if (link >= 0) {
          const std::int64_t i = bit_of(e - first - b.mh, k, l);
          filled_[static_cast<std::size_t>(i / 64)] |= std::uint64_t{1} << (i % 64);
        }
        e += link >= 0 ? link : -link;
      }
    }
  }

  // The offsets of the window that can reach the sphere: q(o - delta) <=
  // q_max for some delta in the cube |delta| <= 1/2 about the nearest
  // lattice point.
  for (int dl = -g_.wl; dl <= g_.wl; ++dl) {
    for (int dk = -g_.wk; dk <= g_.wk; ++dk) {
      for (int dh = -g_.wh; dh <= g_.wh; ++dh) {
        const double qo = quadratic(q, dh, dk, dl);
        if (lowest_over_cell(q, dh, dk, dl) > g_.q_max * (1 + 1e-9) + 1e-15) continue;
        Offset o;
        o.box = dh + b.nh * dk + b.nh * b.nk * dl;
        o.bit = dh + bit_nh_ * (dk + bit_nk_ * dl);
        o.q = qo;
        o.gh = 2 * q[0] * dh + q[5] * dk + q[4] * dl;
        o.gk = q[5] * dh + 2 * q[1] * dk + q[3] * dl;
        o.gl = q[4] * dh + q[3] * dk + 2 * q[2] * dl;
        stencil_.push_back(o);
      }
    }
  }
  hits_.resize(stencil_.size() + 1);
}

double SelfRotationEvaluator::overlap(float fe, double th, double tk, double tl, long long& count) {
  const IntensityBox& b = d_.box;
  const auto& q = d_.metric;
  const long h0 = nint(th), k0 = nint(tk), l0 = nint(tl);
  // A target beyond the box and its margin meets no filled element.
  if (h0 < -b.mh - g_.wh || h0 > b.mh + g_.wh || k0 < -b.mk - g_.wk || k0 > b.mk + g_.wk ||
      l0 < -b.ml - g_.wl || l0 > b.ml + g_.wl) {
    return 0;
  }
  // The target lies delta from its nearest lattice point; an element o away
  // from that point lies o - delta from the target.
  const double eh = th - h0, ek = tk - k0, el = tl - l0;
  const double qd = eh * (q[0] * eh + q[5] * ek + q[4] * el) + ek * (q[1] * ek + q[3] * el) + q[2] * el * el;
  const std::int64_t box0 = b.at(static_cast<int>(h0), static_cast<int>(k0), static_cast<int>(l0));
  const std::int64_t bit0 = (h0 + b.mh + 2 * g_.wh) + bit_nh_ * ((k0 + b.mk + 2 * g_.wk) + bit_nk_ * (l0 + b.ml + 2 * g_.wl));
  const std::uint64_t* bits = filled_.data();
  const float* a = d_.box_values.data();
  const double qm = g_.q_max;
  // First the offsets that hold a filled element within the sphere are
  // gathered without a branch (few pass, and a branch per offset would be
  // mispredicted often), then only they are summed.
  std::int32_t* hit = hits_.data();
  std::size_t n = 0;
  const std::size_t count_offsets = stencil_.size();
  for (std::size_t j = 0; j < count_offsets; ++j) {
    const Offset& o = stencil_[j];
    const std::int64_t i = bit0 + o.bit;
    const double qq = o.q - (o.gh * eh + o.gk * ek + o.gl * el) + qd;
    hit[n] = static_cast<std::int32_t>(j);
    n += static_cast<std::size_t>((bits[i >> 6] >> (i & 63)) & 1) & static_cast<std::size_t>(qq <= qm);
  }
  double sum = 0;
  for (std::size_t m = 0; m < n; ++m) {
    const Offset& o = stencil_[static_cast<std::size_t>(hit[m])];
    const double qq = o.q - (o.gh * eh + o.gk * ek + o.gl * el) + qd;
    sum += a[box0 + o.box] * g_series(qq * g_.c_s);
  }
  count += static_cast<long long>(n);
  return fe * sum;
}

double SelfRotationEvaluator::identity_sum() {
  long long count = 0;
  double sum = 0;
  for (std::int32_t e = 0; e < d_.count(); ++e) sum += overlap(d_.f[e], d_.h[e], d_.k[e], d_.l[e], count);
  return sum;
}

double SelfRotationEvaluator::value(double omega, double phi, double kappa, const Matrix3d& frame) {
  const Matrix3d u = index_rotation(frame, axis_direction(omega, phi), kappa);
  double sum = 0;
  for (std::int32_t e = 0; e < d_.count(); ++e) {
    const double h = d_.h[e], k = d_.k[e], l = d_.l[e];
    const double th = h * u[0] + k * u[3] + l * u[6];
    const double tk = h * u[1] + k * u[4] + l * u[7];
    const double tl = h * u[2] + k * u[5] + l * u[8];
    ++pairs;
    sum += overlap(d_.f[e], th, tk, tl, g_evaluations);
  }
  return sum * scale_;
}

void comb_sort_peaks(std::vector<SelfRotationPeak>& peaks) {
  const std::size_t count = peaks.size();
  std::size_t gap = count;
  for (;;) {
    gap = static_cast<std::size_t>(static_cast<double>(gap) / 1.3);
    if (gap == 9 || gap == 10) gap = 11;
    if (gap < 1) gap = 1;
    bool swapped = false;
    for (std::size_t i = 0; i + gap < count; ++i) {
      if (peaks[i + gap].height > peaks[i].height) {
        std::swap(peaks[i], peaks[i + gap]);
        swapped = true;
      }
    }
    if (gap == 1 && !swapped) break;
  }
}

int peak_angle(const SelfRotationPeak& a, const SelfRotationPeak& b) {
  const double c = std::cos(a.omega) * std::cos(b.omega) + std::sin(a.omega) * std::sin(b.omega) * std::cos(a.phi - b.phi);
  const double deg = std::atan2(std::sqrt(std::max(1 - c * c, 0.0)), c) * 57.29578;
  return static_cast<int>(std::lround(deg));
}

namespace {

// The map's mesh values and marks at mesh point (r, x).
class MeshArrays {
 public:
  explicit MeshArrays(SelfRotationMap& map) : map_(map) {}
  float& value(int r, int x) { return map_.value[map_.mesh.pos(r, x)]; }
  std::int32_t& inside(int r, int x) { return map_.inside[map_.mesh.pos(r, x)]; }
  std::int32_t& state(int r, int x) { return map_.state[map_.mesh.pos(r, x)]; }

 private:
  SelfRotationMap& map_;
};

double peak_offset(double up, double down, double f0) {
  const double den = 2 * f0 - up - down;
  return den != 0 ? 0.5 * (up - down) / den : 0.0;
}

}  // namespace

namespace {

// The marks of the mesh: inside 1 within the circle of omega = 90 degrees,
// 0 outside it, -1 at a position between mesh points; state 1 where the
// function is always worked out exactly (the ring about the circle and
// every third point), -1 where it is not needed at all.
void mark_mesh(SelfRotationMap& map, const ProjectionMesh& mesh) {
  const double R0 = mesh.R0;
  const double inside2 = (R0 + 0.01) * (R0 + 0.01), ring2 = (R0 + 0.99) * (R0 + 0.99);
  const double far2 = (R0 + 3.5) * (R0 + 3.5);
  for (std::int64_t pos = 0; pos < mesh.positions(); ++pos) {
    const int r = mesh.row_of(pos), x = mesh.column_of(pos);
    if (((x + r) % 2) != 0) {
      map.inside[pos] = -1;
      continue;
    }
    const double xx = x, yy = -kSqrt3 * r;
    const double d2 = xx * xx + yy * yy;
    map.inside[pos] = d2 < inside2 ? 1 : 0;
    if (d2 > ring2 || (x + 3 * r) % 6 == 0) map.state[pos] = 1;
    if (d2 > far2) map.state[pos] = -1;
  }
}

// The mean of the complete triangles of known neighbours of (r, x), when
// every value in them lies at or below `low`; false when a value lies above
// it or no triangle is complete, and the point must be worked out exactly.
bool interpolated_value(MeshArrays& a, const ProjectionMesh& mesh, int r, int x, double low, double& value) {
  const std::array<std::array<int, 2>, 3> tri[2] = {{{{r - 1, x - 1}, {r + 1, x - 1}, {r, x + 2}}},
                                                     {{{r - 1, x + 1}, {r + 1, x + 1}, {r, x - 2}}}};
  int complete = 0;
  double mean_sum = 0;
  for (const auto& t : tri) {
    bool inside_arrays = true;
    for (const auto& [rr, xx] : t) inside_arrays = inside_arrays && mesh.holds(rr, xx);
    if (!inside_arrays) continue;
    int marks = 0;
    for (const auto& [rr, xx] : t) marks += a.state(rr, xx);
    if (marks < 6) continue;
    double sum = 0;
    bool high = false;
    for (const auto& [rr, xx] : t) {
      sum += a.value(rr, xx);
      high = high || a.value(rr, xx) > low;
    }
    if (high) return false;
    mean_sum += sum / 3;
    ++complete;
  }
  if (complete == 0) return false;
  value = mean_sum / complete;
  return true;
}

// The function at every mesh point still wanted: the first pass works out
// the points marked exact (every point without interpolation), the second
// the rest, interpolated where the neighbours allow. A value also goes to
// the copies of its point that the symmetry code gives.
void fill_mesh(SelfRotationMap& map, const ProjectionMesh& mesh, SelfRotationEvaluator& ev, double kappa,
               const Matrix3d& frame, int code, double low, bool interpolation, KeepAlive& alive) {
  MeshArrays a(map);
  const double R0 = mesh.R0;
  // Each point sums over the whole expanded list: the work ticks point by
  // point.
  auto exact = [&](int r, int x) {
    alive.tick();
    const double xx = x, yy = -kSqrt3 * r;
    const double phi = (x == 0 && r == 0) ? 0.0 : std::atan2(yy, xx);
    const double omega = 2 * std::atan2(std::sqrt(xx * xx + yy * yy), R0);
    return ev.value(omega, phi, kappa, frame);
  };
  auto store_value = [&](int r, int x, double v) {
    a.value(r, x) = static_cast<float>(v);
    a.state(r, x) = 2;
    for (const std::int64_t at : copy_positions(mesh, code, r, x)) {
      map.value[at] = static_cast<float>(v);
      map.state[at] = 2;
    }
  };
  const std::int64_t first = (mesh.pc % 2 == 0) ? 0 : 1;
  const std::int64_t end = mesh.positions() - 2;
  for (int pass = 1; pass <= 2; ++pass) {
    for (std::int64_t pos = first; pos <= end; pos += 2) {
      const int r = mesh.row_of(pos), x = mesh.column_of(pos);
      const int mark = a.state(r, x);
      if (mark == 2 || mark == -1) continue;
      if (pass == 1) {
        if (mark == 1 || !interpolation) store_value(r, x, exact(r, x));
        continue;
      }
      double v;
      store_value(r, x, interpolated_value(a, mesh, r, x, low, v) ? v : exact(r, x));
    }
  }
}

// Minimum, maximum and mean over the points inside the circle.
void summarise_mesh(SelfRotationMap& map) {
  double sum = 0;
  long long count = 0;
  map.minimum = std::numeric_limits<double>::infinity();
  map.maximum = -std::numeric_limits<double>::infinity();
  for (std::int64_t pos = 0; pos < map.mesh.positions(); ++pos) {
    if (map.inside[pos] != 1) continue;
    const double v = map.value[pos];
    map.minimum = std::min(map.minimum, v);
    map.maximum = std::max(map.maximum, v);
    sum += v;
    ++count;
  }
  if (count == 0) {
    map.minimum = map.maximum = 0;
  } else {
    map.mean = sum / static_cast<double>(count);
  }
}

// Peaks: mesh points at or above the first contour level and not below
// any of their six neighbours, refined by a parabola along each of the
// three mesh directions, highest first.
void find_mesh_peaks(SelfRotationMap& map, double first_level) {
  const ProjectionMesh& mesh = map.mesh;
  MeshArrays a(map);
  for (int r = -(mesh.m + 2); r <= mesh.m + 2; ++r) {
    for (int x = -(mesh.n + 1); x <= mesh.n + 1; ++x) {
      if (a.inside(r, x) < 0) continue;
      const std::array<std::array<int, 2>, 6> nb = {
          {{r, x - 2}, {r, x + 2}, {r - 1, x - 1}, {r - 1, x + 1}, {r + 1, x - 1}, {r + 1, x + 1}}};
      bool known = a.state(r, x) >= 0;
      for (const auto& [rr, xx] : nb) known = known && a.state(rr, xx) >= 0;
      if (!known) continue;
      const double f0 = a.value(r, x);
      if (!(f0 >= first_level)) continue;
      bool top = true;
      for (const auto& [rr, xx] : nb) top = top && f0 >= a.value(rr, xx);
      if (!top) continue;
      const double L = a.value(r, x - 2), Rt = a.value(r, x + 2), UL = a.value(r - 1, x - 1),
                   UR = a.value(r - 1, x + 1), DL = a.value(r + 1, x - 1), DR = a.value(r + 1, x + 1);
      const double t1 = peak_offset(Rt, L, f0), t2 = peak_offset(UR, DL, f0), t3 = peak_offset(DR, UL, f0);
      SelfRotationPeak pk;
      pk.height = static_cast<float>(f0 + ((Rt - L) * t1 + (UR - DL) * t2 + (DR - UL) * t3) / 12);
      const double X = x + (2 * t1 + t2 + t3) / 3;
      const double Y = (t2 - t3) * 0.57735026 - kSqrt3 * r;
      pk.phi = static_cast<float>(X * X + Y * Y > 0.000001 ? std::atan2(Y, X) : 0.0);
      pk.omega = static_cast<float>(2 * std::atan2(std::sqrt(X * X + Y * Y), mesh.R0));
      if (map.peaks.size() < kMaxSelfRotationPeaks) {
        map.peaks.push_back(pk);
      } else {
        map.peaks.back() = pk;
      }
      // Of two equal neighbouring maxima only the first found counts.
      a.value(r, x) = static_cast<float>(f0 + 0.001);
    }
  }
  comb_sort_peaks(map.peaks);
}

}  // namespace

SelfRotationMap evaluate_self_rotation(const Patt& settings, const Cell& cell, SelfRotationEvaluator& ev,
                                       const ProjectionMesh& mesh, int laue_code, KeepAlive& alive,
                                       MeshOptions options) {
  SelfRotationMap map;
  map.mesh = mesh;
  map.laue_code = laue_code;
  map.symmetry_code = plot_symmetry_code(laue_code);
  const auto positions = static_cast<std::size_t>(mesh.positions());
  map.value.assign(positions, 0.0f);
  map.state.assign(positions, 0);
  map.inside.resize(positions);
  mark_mesh(map, mesh);

  const Patt& p = settings;
  const long long g_before = ev.g_evaluations, pairs_before = ev.pairs;
  const double low = static_cast<double>(p.srf_contour_first) - p.srf_contour_step;
  fill_mesh(map, mesh, ev, p.srf_kappa * kRadian, cartesian_frame(laue_code, cell),
            options.copies ? map.symmetry_code : 1, low, options.interpolation, alive);
  map.g_evaluations = ev.g_evaluations - g_before;
  map.pairs = ev.pairs - pairs_before;

  summarise_mesh(map);
  find_mesh_peaks(map, p.srf_contour_first);
  return map;
}

}  // namespace tarvo
