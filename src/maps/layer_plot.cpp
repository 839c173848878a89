#include "maps/layer_plot.hpp"

#include <algorithm>
#include <cmath>

#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/merge_mode.hpp"
#include "core/record_ticks.hpp"
#include "core/weighted_mean.hpp"

namespace tarvo {

RunMean mean_of_run(const Store& st, const WorkList& w, std::int32_t first, std::int32_t end) {
  RunMean r;
  WeightedMean merged;
  double sinv = 0;
  for (std::int32_t j = first; j < end; ++j) {
    const std::int32_t rec = w.record[w.order[j]];
    const double intensity = st.F[rec], sigma = st.S[rec];
    if (!(sigma > 0) || !std::isfinite(sigma)) continue;
    merged.add_merge_weighted(intensity, sigma);
    sinv += 1.0 / (sigma * sigma);
    ++r.used;
  }
  const bool weighted = r.used > 0 && merged.sw > 0;
  if (weighted) {
    r.mean = merged.mean();
    r.sigma = 1.0 / std::sqrt(sinv);
    r.weight_sum = merged.sw;
  } else {
    // No member carries a sigma: every one counts alike.
    r.used = end - first;
    WeightedMean plain;
    for (std::int32_t j = first; j < end; ++j) plain.add_unweighted(st.F[w.record[w.order[j]]]);
    r.mean = r.used > 0 ? plain.mean() : 0;
    r.sigma = 0;
    r.weight_sum = 1;
  }
  for (std::int32_t j = first; j < end; ++j) {
    const std::int32_t rec = w.record[w.order[j]];
    const double sigma = st.S[rec];
    if (weighted && (!(sigma > 0) || !std::isfinite(sigma))) continue;
    r.scatter_sum += std::abs(r.mean - st.F[rec]);
  }
  return r;
}

float spot_size(double mean) { return mean > 0 ? static_cast<float>(std::sqrt(std::sqrt(mean))) : 0.0f; }

float spot_colour(double mean, double sigma) {
  if (!std::isfinite(mean)) return 4.1001f;  // no number: the weakest colour
  if (mean > 10 * sigma) return 10.1f;
  if (mean > 7 * sigma) return 9.1f;
  if (mean > 5 * sigma) return 8.1f;
  if (mean > 3 * sigma) return 7.1f;
  // Here mean <= 3 sigma; without a sigma the weakest colour.
  const double ratio = sigma > 0 ? mean / sigma : 0;
  return static_cast<float>(4.1 + std::max(ratio, 0.0001));
}

SpotList build_spot_list(const Store& st, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                         char keq, KeepAlive& alive) {
  const std::int32_t nref = reflection_count;
  SpotList list;
  const Matrix3& m = frame.transform;
  WorkList w(nref);
  ReflectionSelector selector(st, w, frame, kMergeAll);
  std::int32_t nw = 0;
  RecordTicks selection_ticks(alive);
  for (std::int32_t i = 1; i <= nref; ++i) {
    selection_ticks.at(i);
    if (st.NDS[i] != dataset) continue;
    const std::int32_t before = nw;
    selector.offer(i, nw);
    if (nw == before || keq == 'A') continue;
    // The measurement's own indices on the current cell; the selector has
    // checked that they are whole and fit an index.
    const double h = st.H[i], k = st.K[i], l = st.L[i];
    auto hh = static_cast<std::int32_t>(std::lround(m[0] * h + m[1] * k + m[2] * l));
    auto hk = static_cast<std::int32_t>(std::lround(m[3] * h + m[4] * k + m[5] * l));
    auto hl = static_cast<std::int32_t>(std::lround(m[6] * h + m[7] * k + m[8] * l));
    if (keq == 'F') fold_friedel(hh, hk, hl);
    w.h[nw] = hh;
    w.k[nw] = hk;
    w.l[nw] = hl;
  }
  w.count = nw;
  if (!try_sort_work_list(w, alive)) {
    list.no_working_space = true;
    return list;
  }
  // At most one spot per entry.
  for (auto* v : {&list.h, &list.k, &list.l}) v->reserve(static_cast<std::size_t>(nw));
  for (auto* v : {&list.size, &list.colour}) v->reserve(static_cast<std::size_t>(nw));
  RecordTicks ticks(alive);
  for_each_equal_run(w, [&](std::int32_t first, std::int32_t end) {
    ticks.at(first);
    if (list.store_full) return;
    // Spots and stored reflections together stay within the store's
    // capacity: a plot never takes more than the store was sized for.
    if (static_cast<std::int64_t>(nref) + list.count + 1 > st.capacity) {
      list.store_full = true;
      return;
    }
    const RunMean r = mean_of_run(st, w, first, end);
    double sigma = r.sigma;
    // Two or more measurements: their scatter may show a larger error.
    if (r.used >= 2) sigma = std::max(sigma, r.scatter_sum / (r.used * std::sqrt(r.used - 1.0)));
    const std::int32_t e = w.order[first];
    list.h.push_back(w.h[e]);
    list.k.push_back(w.k[e]);
    list.l.push_back(w.l[e]);
    list.size.push_back(spot_size(r.mean));
    list.colour.push_back(spot_colour(r.mean, sigma));
    ++list.count;
  });
  return list;
}

LayerLetters layer_letters(int axis) {
  switch (axis) {
    case 1:
      return {'h', 'k', 'l'};
    case 2:
      return {'k', 'l', 'h'};
    default:
      return {'l', 'h', 'k'};
  }
}

namespace {

// Which of h, k, l (0, 1, 2) become p (down), q (right) and r (layer).
std::array<int, 3> permutation(int axis) {
  switch (axis) {
    case 1:
      return {1, 2, 0};
    case 2:
      return {2, 0, 1};
    default:
      return {0, 1, 2};
  }
}

// The reciprocal quantities of the permuted cell.
struct LayerMetric {
  double a_star, b_star, c_star;
  double cos_alpha_star, sin_alpha_star, cos_gamma_star, sin_gamma_star;
  double cos_beta;
  double c;  // the direct axis along the layer normal's index
};

// The cosine of an angle in degrees, exactly 0 for a right angle: a
// rounding residue would slant the upright columns of an orthogonal cell by
// a pixel.
double cosine(double degrees) {
  const double c = std::cos(degrees / kDegreesPerRadian);
  return std::abs(c) < 1e-6 ? 0.0 : c;
}

LayerMetric layer_metric(const Cell& cell, const std::array<int, 3>& perm) {
  const double a = cell[perm[0]], b = cell[perm[1]], c = cell[perm[2]];
  const double rad = 1.0 / kDegreesPerRadian;
  const double al = cell[3 + perm[0]] * rad, be = cell[3 + perm[1]] * rad, ga = cell[3 + perm[2]] * rad;
  const double ca = cosine(cell[3 + perm[0]]), cb = cosine(cell[3 + perm[1]]), cg = cosine(cell[3 + perm[2]]);
  const double sa = std::sin(al), sb = std::sin(be), sg = std::sin(ga);
  LayerMetric m{};
  m.cos_gamma_star = (ca * cb - cg) / (sa * sb);
  m.sin_gamma_star = std::sqrt(std::abs(1 - m.cos_gamma_star * m.cos_gamma_star));
  const double cos_beta_star = (ca * cg - cb) / (sa * sg);
  const double sin_beta_star = std::sqrt(std::abs(1 - cos_beta_star * cos_beta_star));
  m.cos_alpha_star = (cb * cg - ca) / (sb * sg);
  m.sin_alpha_star = std::sqrt(std::abs(1 - m.cos_alpha_star * m.cos_alpha_star));
  m.a_star = 1 / (a * sb * m.sin_gamma_star);
  m.b_star = 1 / (b * sg * m.sin_alpha_star);
  m.c_star = 1 / (c * sa * sin_beta_star);
  m.cos_beta = cb;
  m.c = c;
  return m;
}

// A spot position in the layer, before scaling.
struct Placed {
  double x, y;
  float size, colour;
};

int truncated(double v) { return std::isnan(v) ? 0 : static_cast<int>(std::clamp(std::trunc(v), -2.0e9, 2.0e9)); }

// Where index (p, q, r) of the permuted cell falls in the plane of the
// layer, before scaling: x = p a* cos(gamma*) + q b* + r c* cos(alpha*),
// y = p a* sin(gamma*) - r c* sin(alpha*) cos(beta). (x0, y0) is the layer's
// own origin, its r = layer.
struct Projection {
  double px, qx, rx;
  double py, ry;
  double x0, y0;
};

Projection projection(const LayerMetric& m, double layer) {
  Projection pr{};
  pr.x0 = layer * m.c_star * m.cos_alpha_star;
  pr.y0 = -layer * m.c_star * m.sin_alpha_star * m.cos_beta;
  pr.px = m.a_star * m.cos_gamma_star;
  pr.qx = m.b_star;
  pr.rx = m.c_star * m.cos_alpha_star;
  pr.py = m.a_star * m.sin_gamma_star;
  pr.ry = -m.c_star * m.sin_alpha_star * m.cos_beta;
  return pr;
}

// An operator's rotation turned into the rows that give p, q and r.
struct OperatorRows {
  std::array<double, 3> p, q, r;
  std::array<double, 9> rot;
};

// Every operator of the frame when all equivalents are shown, else the
// identity alone.
std::vector<OperatorRows> operator_rows(const CrystalFrame& frame, char keq, const std::array<int, 3>& perm) {
  const int nops = keq == 'A' ? std::clamp(frame.operator_count, 1, Symm::kMaxOperators) : 1;
  std::vector<OperatorRows> ops(static_cast<std::size_t>(nops));
  for (int n = 1; n <= nops; ++n) {
    const SymOp& op = frame.operators[n];
    OperatorRows& o = ops[n - 1];
    for (int e = 0; e < 9; ++e) o.rot[e] = op[e];
    // h' = h r1 + k r4 + l r7, k' = h r2 + k r5 + l r8, l' = h r3 + k r6 + l r9.
    auto column = [&](int c) { return std::array<double, 3>{op[c], op[3 + c], op[6 + c]}; };
    o.p = column(perm[0]);
    o.q = column(perm[1]);
    o.r = column(perm[2]);
  }
  return ops;
}

// The spots that fall in the layer, in list, operator and sign order; with
// both signs the Friedel opposite of each image is placed too.
std::vector<Placed> spots_in_layer(const SpotList& list, const std::vector<OperatorRows>& ops, const Projection& pr,
                                   double l0, bool both_signs) {
  std::vector<Placed> placed;
  for (std::int32_t k = 0; k < list.count; ++k) {
    const double h = list.h[k], kk = list.k[k], l = list.l[k];
    for (const OperatorRows& o : ops) {
      const double r = o.r[0] * h + o.r[1] * kk + o.r[2] * l;
      const bool plus = std::abs(l0 - r) <= 0.001;
      const bool minus = both_signs && std::abs(l0 + r) <= 0.001;
      if (!plus && !minus) continue;
      const double p = o.p[0] * h + o.p[1] * kk + o.p[2] * l;
      const double q = o.q[0] * h + o.q[1] * kk + o.q[2] * l;
      const double x = p * pr.px + q * pr.qx + r * pr.rx, y = p * pr.py + r * pr.ry;
      if (plus) placed.push_back({x, y, list.size[k], list.colour[k]});
      if (minus) {
        // An operator that takes the spot to its Friedel opposite draws it once.
        const double hn = o.rot[0] * h + o.rot[3] * kk + o.rot[6] * l;
        const double kn = o.rot[1] * h + o.rot[4] * kk + o.rot[7] * l;
        const double ln = o.rot[2] * h + o.rot[5] * kk + o.rot[8] * l;
        if (std::abs(h + hn) + std::abs(kk + kn) + std::abs(l + ln) >= 0.1) {
          placed.push_back({-x, -y, list.size[k], list.colour[k]});
        }
      }
    }
  }
  return placed;
}

// What the plot must hold: the layer's origin, the reciprocal origin and
// every spot (kaz 'Z'), or the box symmetric about the origin that holds
// them; and the largest spot size.
struct LayerExtent {
  double x_min, x_max, y_min, y_max;
  float f_max;
};

LayerExtent layer_extent(const std::vector<Placed>& placed, const Projection& pr, char kaz) {
  LayerExtent e{};
  e.y_min = std::min(pr.y0, 0.0);
  e.y_max = std::max(pr.y0, 0.0);
  e.x_min = std::min(pr.x0, 0.0);
  e.x_max = std::max(pr.x0, 0.0);
  e.f_max = 0;
  for (const Placed& pl : placed) {
    e.f_max = std::max(e.f_max, pl.size);
    if (kaz == 'Z') {
      e.y_max = std::max(e.y_max, pl.y);
      e.y_min = std::min(e.y_min, pl.y);
      e.x_max = std::max(e.x_max, pl.x);
      e.x_min = std::min(e.x_min, pl.x);
    } else {
      e.y_max = std::max(e.y_max, std::abs(pl.y));
      e.y_min = std::min(e.y_min, -std::abs(pl.y));
      e.x_max = std::max(e.x_max, std::abs(pl.x));
      e.x_min = std::min(e.x_min, -std::abs(pl.x));
    }
  }
  return e;
}

// Scale, centre, box and spot radius factor of the drawing: the extent with
// a margin of one and a half rows and columns fills nine tenths of the window.
void place_layer(LayerDrawing& d, const LayerMetric& m, const LayerView& view, const LayerExtent& e) {
  const double W = view.width, Ht = view.height;
  const double A = m.a_star * m.sin_gamma_star, B = m.b_star * m.sin_gamma_star;
  const double sc = 0.9 * std::min(Ht / std::max(7 * A, 3 * A + e.y_max - e.y_min),
                                   W / std::max(7 * B, 3 * B + e.x_max - e.x_min));
  const double uc = (W - sc * (e.x_max + e.x_min)) / 2;
  const double vc = 0.02 * Ht + (Ht - sc * (e.y_max + e.y_min)) / 2;
  d.scale = sc;
  d.u_centre = uc;
  d.v_centre = vc;
  d.v_top = vc + sc * (e.y_min - 1.5 * A);
  d.v_bottom = vc + sc * (e.y_max + 1.5 * A);
  d.u_left = uc + sc * (e.x_min - 1.5 * B);
  d.u_right = uc + sc * (e.x_max + 1.5 * B);
  d.radius_factor = 0.4 * std::min(m.a_star, m.b_star) * m.sin_gamma_star * sc / std::max(e.f_max, 1.0f);
}

// Rows: lines of constant p, a* sin(gamma*) apart, those whose whole pixel
// lies within the box.
void add_rows(LayerDrawing& d, const LayerMetric& m, const Projection& pr) {
  const double sc = d.scale;
  const double spacing = sc * (m.a_star * m.sin_gamma_star);
  const double v0 = d.v_centre + sc * pr.y0;
  const int top = truncated(d.v_top), bottom = truncated(d.v_bottom);
  const long first_row = truncated((d.v_top - v0) / spacing) - 1L;
  const long last_row = truncated((d.v_bottom - v0) / spacing) + 1L;
  for (long i = first_row; i <= last_row; ++i) {
    const double v = v0 + static_cast<double>(i) * spacing;
    const int tv = truncated(v);
    if (tv < top || tv > bottom) continue;
    d.rows.push_back({d.u_left, v, d.u_right, v, i == 0});
  }
}

// Columns: lines of constant q, slanted by the reciprocal angle and cut at
// the box.
void add_columns(LayerDrawing& d, const LayerMetric& m, const Projection& pr) {
  const double sc = d.scale, uc = d.u_centre;
  const double v0 = d.v_centre + sc * pr.y0;
  const double t = m.cos_gamma_star / m.sin_gamma_star;
  auto v_at = [&](double u, double uj) {
    // Where the column meets a side of the box, kept within the box so that
    // a nearly upright column never leaves it.
    return std::clamp((u - uj) / t + v0, d.v_top, d.v_bottom);
  };
  for (int j = -500; j <= 500; ++j) {
    const double uj = sc * (j * m.b_star + pr.x0) + uc;
    double u1 = uj + (d.v_top - v0) * t, v1 = d.v_top;
    double u2 = uj + (d.v_bottom - v0) * t, v2 = d.v_bottom;
    if (u1 < d.u_left) {
      if (u2 < d.u_left) continue;
      v1 = v_at(d.u_left, uj);
      u1 = d.u_left;
    } else if (u1 > d.u_right) {
      if (u2 > d.u_right) continue;
      v1 = v_at(d.u_right, uj);
      u1 = d.u_right;
    }
    if (u2 < d.u_left) {
      v2 = v_at(d.u_left, uj);
      u2 = d.u_left;
    } else if (u2 > d.u_right) {
      v2 = v_at(d.u_right, uj);
      u2 = d.u_right;
    }
    d.columns.push_back({u1, v1, u2, v2, j == 0});
  }
}

// Resolution circles about the reciprocal origin, as 180 chords, those
// whose ends both lie in the box (on screen, in whole pixels).
void add_circles(LayerDrawing& d, const LayerMetric& m, const LayerView& view) {
  const double sc = d.scale, uc = d.u_centre, vc = d.v_centre;
  const double l0 = view.layer;
  const int top = truncated(d.v_top), bottom = truncated(d.v_bottom);
  const double cos2 = std::cos(2.0 / kDegreesPerRadian), sin2 = std::sin(2.0 / kDegreesPerRadian);
  auto inside = [&](double u, double v) {
    if (view.screen) {
      const int iu = truncated(u), iv = truncated(v);
      return iu >= truncated(d.u_left) && iu <= truncated(d.u_right) && iv >= top && iv <= bottom;
    }
    return u >= d.u_left && u <= d.u_right && v >= d.v_top && v <= d.v_bottom;
  };
  for (int c = 0; c < 2; ++c) {
    const double dk = view.circle_resolutions[c];
    const double rho2 = 1 / (dk * dk) - (l0 / m.c) * (l0 / m.c);
    if (!(rho2 > 0)) continue;
    d.circle_drawn[c] = true;
    const double R = sc * std::sqrt(rho2);
    double du = R, dv = 0;
    for (int n = 0; n < 180; ++n) {
      const double nu = du * cos2 - dv * sin2, nv = dv * cos2 + du * sin2;
      const double ua = uc + du, va = vc + dv, ub = uc + nu, vb = vc + nv;
      if (inside(ua, va) && inside(ub, vb)) d.circles[c].push_back({ua, va, ub, vb, false});
      du = nu;
      dv = nv;
    }
  }
}

}  // namespace

LayerDrawing draw_layer(const CrystalFrame& frame, const SpotList& list, const LayerView& view) {
  const std::array<int, 3> perm = permutation(view.axis);
  const LayerMetric m = layer_metric(frame.cell, perm);
  const Projection pr = projection(m, view.layer);
  const std::vector<OperatorRows> ops = operator_rows(frame, view.keq, perm);
  const std::vector<Placed> placed = spots_in_layer(list, ops, pr, view.layer, view.keq != 'N');

  LayerDrawing d;
  place_layer(d, m, view, layer_extent(placed, pr, view.kaz));
  if (!(d.scale > 0) || !std::isfinite(d.scale)) return d;  // a cell without extent: nothing to draw
  add_rows(d, m, pr);
  add_columns(d, m, pr);
  add_circles(d, m, view);

  d.spots.reserve(placed.size());
  for (const Placed& pl : placed) {
    const int colour = std::clamp(truncated(pl.colour), 4, 10);
    d.spots.push_back({d.scale * pl.x + d.u_centre, d.scale * pl.y + d.v_centre, pl.size * d.radius_factor, colour});
  }
  return d;
}

}  // namespace tarvo
