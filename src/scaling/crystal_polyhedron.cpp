#include "scaling/crystal_polyhedron.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cell_geometry.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "scaling/gauss_table.hpp"

namespace tarvo {

namespace {

// A distance of this size or more in an answer deletes the face.
constexpr double kDeleteDistance = 8.0e9;
// The distance of an answer without one.
constexpr double kNoDistance = 9.0e9;
// Tolerances of the polyhedron, in coordinate units (corners) and mm (planes).
constexpr double kSingular = 1.0e-4;
constexpr double kSameCorner = 1.0e-4;
constexpr double kOnPlane = 1.0e-4;
constexpr double kSectionPlane = 1.0e-5;
// Points the transmission loop takes together (four vectors of eight); the
// grid is padded to a multiple of it with points of weight 0.
constexpr std::size_t kLanes = 32;
// The longest path (mu t) a beam is given, also when it leaves through no
// face: exp(-2 x 43.5) is far below anything a weight can show, and two
// such paths keep the exponent within single precision without a test.
constexpr float kNoExit = 43.5f;
// Smallest cosine between a beam and an exit face's normal.
constexpr float kMinExitCosine = 1.0e-4f;

double dot(const std::array<double, 3>& g, const std::array<double, 3>& x) {
  return g[0] * x[0] + g[1] * x[1] + g[2] * x[2];
}

double det3(const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c) {
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

// The words of a free-format answer (blanks, commas or tabs between them, a
// slash ends the list).
int split_words(std::string_view text, std::string_view* words, int most) {
  int n = 0;
  std::size_t p = 0;
  while (n < most) {
    while (p < text.size() && (text[p] == ' ' || text[p] == ',' || text[p] == '\t')) ++p;
    if (p == text.size() || text[p] == '/') break;
    std::size_t e = p;
    while (e < text.size() && text[e] != ' ' && text[e] != ',' && text[e] != '\t' && text[e] != '/') ++e;
    words[n++] = text.substr(p, e - p);
    p = e;
  }
  return n;
}

// The integer part of a stored index, as the editor compares them.
int index_of(float v) { return static_cast<int>(std::trunc(std::clamp(v, -2.0e9f, 2.0e9f))); }

// Eight points at a time, in the compiler's vector types: plain arithmetic
// on them is one instruction per eight lanes (two on a machine without
// 256-bit registers), in a fixed order, so every machine gives the same sums.
// (Vectors of 32 bytes stay inside this file, so the note that their calling
// convention differs without AVX does not concern us.)
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float Floats __attribute__((vector_size(32)));
typedef std::int32_t Ints __attribute__((vector_size(32)));
constexpr std::size_t kWidth = 8;
static_assert(kLanes % kWidth == 0);

[[gnu::always_inline]] inline Floats load(const float* p) {
  Floats v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// exp(-x) for 0 <= x <= 87 in single precision: the reduction to 2^n exp(r)
// and the polynomial of Cephes' expf.
[[gnu::always_inline]] inline Floats exp_negative(Floats x) {
  const Floats y = -x;
  const Ints n = __builtin_convertvector(y * 1.44269504088896341f - 0.5f, Ints);  // nint for y <= 0
  const Floats fn = __builtin_convertvector(n, Floats);
  Floats r = y - fn * 0.693359375f;
  r = r - fn * -2.12194440e-4f;
  Floats p = r * 1.9875691500e-4f + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  p = p * (r * r) + r + 1.0f;
  const Ints bits = (n + 127) << 23;  // 2^n, n in -126..0
  return p * reinterpret_cast<Floats>(bits);
}

// The exit faces of one beam: each face's distance table and the inverse of
// the cosine between the beam and the face's normal.
struct Exits {
  int count = 0;
  std::array<const float*, P3::kMaxFaces> table{};
  std::array<float, P3::kMaxFaces> inverse{};
};

constexpr std::size_t kRows = kLanes / kWidth;

// For the kLanes points from p on, mu t of the beam: the shortest of its
// paths to the exit faces.
[[gnu::always_inline]] inline void shortest_exit(const Exits& exits, std::size_t p, Floats (&path)[kRows]) {
  const Floats none = {kNoExit, kNoExit, kNoExit, kNoExit, kNoExit, kNoExit, kNoExit, kNoExit};
  for (std::size_t j = 0; j < kRows; ++j) path[j] = none;
  for (int f = 0; f < exits.count; ++f) {
    const float* d = exits.table[f] + p;
    const float inverse = exits.inverse[f];
    for (std::size_t j = 0; j < kRows; ++j) {
      const Floats v = load(d + j * kWidth) * inverse;
      path[j] = v < path[j] ? v : path[j];
    }
  }
}

// Sum over points of weight x exp(-(mu t1 + mu t2)), mu t of a beam being
// the shortest way out through any face it leaves by. The points are taken
// kLanes at a time, their paths kept in registers while every exit face is
// tried; each lane adds into its own sum, in a fixed order.
#if defined(__ELF__) && !defined(__SANITIZE_THREAD__)
#define TARVO_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
// A Windows program has no load-time choice between clones: one version.
// Nor has a ThreadSanitizer build: the clones' resolver runs while the
// program is relocated, before the sanitizer's run-time is ready, and the
// instrumented resolver crashes there.
#define TARVO_AVX2_CLONES
#endif
TARVO_AVX2_CLONES float transmitted(const float* weight, std::size_t stride, const Exits& one,
                                      const Exits& other) {
  Floats sum[kRows] = {};
  for (std::size_t p = 0; p < stride; p += kLanes) {
    Floats a[kRows], b[kRows];
    shortest_exit(one, p, a);
    shortest_exit(other, p, b);
    for (std::size_t j = 0; j < kRows; ++j) sum[j] += load(weight + p + j * kWidth) * exp_negative(a[j] + b[j]);
  }
  Floats total = sum[0];
  for (std::size_t j = 1; j < kRows; ++j) total += sum[j];
  float t = 0.0f;
  for (std::size_t j = 0; j < kWidth; ++j) t += total[j];
  return t;
}

}  // namespace

CrystalMetric crystal_metric(const Cell& cell, double volume, double wavelength) {
  CrystalMetric m;
  m.wavelength = wavelength;
  const std::array<double, 6> x = reciprocal_metric(cell, volume);
  if (!(x[0] > 0.0 && x[1] > 0.0 && x[2] > 0.0) || !(wavelength > 0.0) || !std::isfinite(wavelength)) return m;
  for (double v : x) {
    if (!std::isfinite(v)) return m;
  }
  const double quarter = wavelength * wavelength / 4.0;
  for (int i = 0; i < 6; ++i) m.q[i] = quarter * x[i];
  m.a_star = std::sqrt(x[0]);
  m.b_star = std::sqrt(x[1]);
  m.c_star = std::sqrt(x[2]);
  m.usable = true;
  return m;
}

FaceEdit edit_faces(P3& p3, std::string_view answer) {
  std::string_view words[4];
  const int n = split_words(answer, words, 4);
  int hkl[3];
  if (n < 3) return FaceEdit::kIgnored;
  for (int i = 0; i < 3; ++i) {
    if (!read_int(words[i], hkl[i])) return FaceEdit::kIgnored;
  }
  // A face 0 0 0 has no normal.
  if (hkl[0] == 0 && hkl[1] == 0 && hkl[2] == 0) return FaceEdit::kIgnored;
  double d = kNoDistance;
  if (n == 4 && !read_real(words[3], d)) d = kNoDistance;

  int found = 0;
  for (int f = 1; f <= p3.face_count && found == 0; ++f) {
    const auto& face = p3.faces[static_cast<std::size_t>(f)];
    if (index_of(face[0]) == hkl[0] && index_of(face[1]) == hkl[1] && index_of(face[2]) == hkl[2]) found = f;
  }
  if (found > 0) {
    if (d < kDeleteDistance) {
      p3.faces[static_cast<std::size_t>(found)][3] = static_cast<float>(d);
      return FaceEdit::kReplaced;
    }
    for (int f = found; f < p3.face_count; ++f) {
      p3.faces[static_cast<std::size_t>(f)] = p3.faces[static_cast<std::size_t>(f) + 1];
    }
    p3.faces[static_cast<std::size_t>(p3.face_count)] = {};
    --p3.face_count;
    return FaceEdit::kDeleted;
  }
  if (d >= kDeleteDistance) return FaceEdit::kAbsent;
  if (p3.face_count >= P3::kMaxFaces) return FaceEdit::kTooMany;
  ++p3.face_count;
  p3.faces[static_cast<std::size_t>(p3.face_count)] = {static_cast<float>(hkl[0]), static_cast<float>(hkl[1]),
                                                       static_cast<float>(hkl[2]), static_cast<float>(d)};
  return FaceEdit::kAdded;
}

std::string face_screen_line(const P3& p3, int first) {
  std::string line;
  for (int f = first; f < first + 4 && f <= p3.face_count; ++f) {
    const auto& face = p3.faces[static_cast<std::size_t>(f)];
    for (int i = 0; i < 3; ++i) line += fmt_i(index_of(face[static_cast<std::size_t>(i)]), 3);
    line += fmt_f(face[3], 8, 4) + "   ";
  }
  return line.substr(0, std::min<std::size_t>(line.size(), 77));
}

std::string Polyhedron::euler_line() const {
  return fmt_i(static_cast<long long>(normals.size()), 5) + " Faces  +" +
         fmt_i(static_cast<long long>(corners.size()), 4) + " Corners  =" +
         fmt_i(static_cast<long long>(edges.size()), 4) + " Edges  +  2";
}

Polyhedron build_polyhedron(const P3& p3, const CrystalMetric& metric) {
  Polyhedron c;
  const int nf = std::clamp(p3.face_count, 0, P3::kMaxFaces);
  if (!metric.usable) {
    c.status = PolyhedronStatus::kNoMetric;
    return c;
  }
  for (int f = 1; f <= nf; ++f) {
    const auto& face = p3.faces[static_cast<std::size_t>(f)];
    const double h = face[0], k = face[1], l = face[2];
    const double s2 = metric.sin2theta(h, k, l);
    // Each index vector scaled by its spacing d = (lambda/2) / sin(theta).
    const double d = metric.wavelength / 2.0 / std::sqrt(s2);
    const std::array<double, 3> g = {h * d, k * d, l * d};
    if (!(s2 > 0.0) || !std::isfinite(g[0] + g[1] + g[2]) || !std::isfinite(face[3])) {
      c.status = PolyhedronStatus::kBadFace;
      return c;
    }
    c.normals.push_back(g);
    c.distances.push_back(face[3]);
  }
  if (nf < 4) {
    c.status = PolyhedronStatus::kTooFewFaces;
    return c;
  }
  const auto& g = c.normals;
  const auto& D = c.distances;
  auto outside = [&](const std::array<double, 3>& x, double tolerance) {
    for (int f = 0; f < nf; ++f) {
      if (dot(g[f], x) - D[f] > tolerance) return true;
    }
    return false;
  };

  // Corners: where three planes meet, inside every other face, once each.
  for (int i = 0; i < nf; ++i) {
    for (int j = i + 1; j < nf; ++j) {
      for (int k = j + 1; k < nf; ++k) {
        const double det = det3(g[i], g[j], g[k]);
        if (std::fabs(det) < kSingular) continue;
        const std::array<double, 3> rhs = {D[i], D[j], D[k]};
        std::array<double, 3> x;
        for (int axis = 0; axis < 3; ++axis) {
          std::array<double, 3> r0 = g[i], r1 = g[j], r2 = g[k];
          r0[axis] = rhs[0];
          r1[axis] = rhs[1];
          r2[axis] = rhs[2];
          x[axis] = det3(r0, r1, r2) / det;
        }
        bool known = false;
        for (const auto& corner : c.corners) {
          if (std::fabs(corner[0] - x[0]) + std::fabs(corner[1] - x[1]) + std::fabs(corner[2] - x[2]) <
              kSameCorner) {
            known = true;
            break;
          }
        }
        if (known || outside(x, kOnPlane)) continue;
        c.corners.push_back(x);
      }
    }
  }
  if (c.corners.size() < 4) {
    c.status = PolyhedronStatus::kTooFewCorners;
    return c;
  }

  // Edges: corner pairs whose midpoint lies on exactly two faces.
  const int nc = static_cast<int>(c.corners.size());
  for (int i = 0; i < nc; ++i) {
    for (int j = i + 1; j < nc; ++j) {
      std::array<double, 3> mid;
      for (int a = 0; a < 3; ++a) mid[a] = (c.corners[i][a] + c.corners[j][a]) / 2.0;
      int on = 0;
      for (int f = 0; f < nf && on <= 2; ++f) {
        if (std::fabs(dot(g[f], mid) - D[f]) < kOnPlane) ++on;
      }
      if (on == 2) c.edges.emplace_back(i, j);
    }
  }
  const bool euler = nf + nc == static_cast<int>(c.edges.size()) + 2;
  c.status = euler ? PolyhedronStatus::kClosed : PolyhedronStatus::kEulerFailed;
  return c;
}

namespace {

// The integration points of a crystal, x, with their weights.
struct IntegrationGrid {
  std::vector<std::array<double, 3>> xs;
  std::vector<double> ws;
};

// The extent along axis 2 of the section x1 = const, bounded where the plane
// crosses edges; false when it crosses none.
bool section_range(const Polyhedron& crystal, double x1, double& lo2, double& hi2) {
  bool any = false;
  auto take2 = [&](double x2) {
    lo2 = any ? std::min(lo2, x2) : x2;
    hi2 = any ? std::max(hi2, x2) : x2;
    any = true;
  };
  for (const auto& [pi, qi] : crystal.edges) {
    const auto& P = crystal.corners[pi];
    const auto& Q = crystal.corners[qi];
    if ((P[0] - x1) * (x1 - Q[0]) < 0.0) continue;
    if (P[0] == Q[0]) {
      // An edge lying in the section: both its ends bound it.
      take2(P[1]);
      take2(Q[1]);
    } else {
      take2(Q[1] + (P[1] - Q[1]) * (x1 - Q[0]) / (P[0] - Q[0]));
    }
  }
  return any;
}

// The extent along axis 3 of the line x1, x2 = const: between the faces it
// meets inside the crystal; false when it meets none.
bool line_range(const Polyhedron& crystal, double x1, double x2, double& lo3, double& hi3) {
  const auto& g = crystal.normals;
  const auto& D = crystal.distances;
  const int nf = static_cast<int>(g.size());
  bool found = false;
  for (int f = 0; f < nf; ++f) {
    if (std::fabs(g[f][2]) < kSectionPlane) continue;
    const double x3 = (D[f] - g[f][0] * x1 - g[f][1] * x2) / g[f][2];
    const std::array<double, 3> x = {x1, x2, x3};
    bool inside = true;
    for (int k = 0; k < nf && inside; ++k) inside = dot(g[k], x) - D[k] <= kSectionPlane;
    if (!inside) continue;
    lo3 = found ? std::min(lo3, x3) : x3;
    hi3 = found ? std::max(hi3, x3) : x3;
    found = true;
  }
  return found;
}

// The product grid of Gauss-Legendre points: axis 1 over the corners, axis 2
// over each section, axis 3 along each line; `rule` gives half the number of
// points along an extent.
template <typename Rule>
IntegrationGrid integration_grid(const Polyhedron& crystal, const Cell& cell, double volume, Rule rule) {
  const double* node = kGaussTable.data();
  const double* weight = kGaussTable.data() + 72;
  IntegrationGrid grid;
  double lo1 = crystal.corners[0][0], hi1 = lo1;
  for (const auto& corner : crystal.corners) {
    lo1 = std::min(lo1, corner[0]);
    hi1 = std::max(hi1, corner[0]);
  }
  const double len1 = hi1 - lo1;
  const int m1 = rule(cell[0] * len1);
  for (int i1 = gauss_rule_start(m1); i1 < gauss_rule_start(m1) + 2 * m1; ++i1) {
    const double x1 = lo1 + len1 * node[i1];
    const double f1 = weight[i1] * std::fabs(len1);
    double lo2 = 0, hi2 = 0;
    if (!section_range(crystal, x1, lo2, hi2)) continue;
    const double len2 = hi2 - lo2;
    const int m2 = rule(cell[1] * len2);
    for (int i2 = gauss_rule_start(m2); i2 < gauss_rule_start(m2) + 2 * m2; ++i2) {
      const double x2 = lo2 + len2 * node[i2];
      const double f2 = weight[i2] * std::fabs(len2);
      double lo3 = 0, hi3 = 0;
      if (!line_range(crystal, x1, x2, lo3, hi3)) continue;
      const double len3 = hi3 - lo3;
      const int m3 = rule(cell[2] * len3);
      for (int i3 = gauss_rule_start(m3); i3 < gauss_rule_start(m3) + 2 * m3; ++i3) {
        grid.xs.push_back({x1, x2, lo3 + len3 * node[i3]});
        grid.ws.push_back(f1 * f2 * weight[i3] * std::fabs(len3) * volume);
      }
    }
  }
  return grid;
}

}  // namespace

CrystalModel CrystalModel::build(const Polyhedron& crystal, const CrystalMetric& metric, const Cell& cell,
                                 double volume, double mu, double precision) {
  CrystalModel model;
  const auto& g = crystal.normals;
  const auto& D = crystal.distances;
  const int nf = static_cast<int>(g.size());
  model.faces_ = nf;
  for (int f = 0; f < nf; ++f) {
    model.beam_factors_.push_back({static_cast<float>(g[f][0] * metric.a_star),
                                   static_cast<float>(g[f][1] * metric.b_star),
                                   static_cast<float>(g[f][2] * metric.c_star)});
  }
  const double grid_factor = 2.5 * mu / std::max(precision, 1.0e-4);
  // Half the number of points along an axis of extent L (mm).
  auto rule = [&](double extent) {
    const double m = std::floor(grid_factor * extent + 0.5);
    return static_cast<int>(std::clamp(std::isfinite(m) ? m : 8.0, 1.0, 8.0));
  };
  const IntegrationGrid grid = integration_grid(crystal, cell, volume, rule);
  const std::vector<std::array<double, 3>>& xs = grid.xs;
  const std::vector<double>& ws = grid.ws;

  model.points_ = static_cast<int>(xs.size());
  model.stride_ = (xs.size() + kLanes - 1) / kLanes * kLanes;
  model.weight_.assign(model.stride_, 0.0f);
  model.mu_distance_.assign(model.stride_ * static_cast<std::size_t>(nf), 0.0f);
  double total = 0.0;
  for (std::size_t p = 0; p < xs.size(); ++p) {
    model.weight_[p] = static_cast<float>(ws[p]);
    total += ws[p];
    for (int f = 0; f < nf; ++f) {
      // A point a rounding error outside a face is on it.
      const double inside = std::max(D[f] - dot(g[f], xs[p]), 0.0);
      model.mu_distance_[static_cast<std::size_t>(f) * model.stride_ + p] = static_cast<float>(mu * inside);
    }
  }
  model.crystal_volume_ = total;
  return model;
}

float CrystalModel::transmission(const std::array<float, 6>& u) const {
  if (points_ == 0 || !(crystal_volume_ > 0.0)) return 1.0f;
  Exits beam[2];
  for (int b = 0; b < 2; ++b) {
    for (int f = 0; f < faces_; ++f) {
      const std::array<float, 3>& g = beam_factors_[static_cast<std::size_t>(f)];
      const float c = g[0] * u[b] + g[1] * u[2 + b] + g[2] * u[4 + b];
      if (!(c >= kMinExitCosine)) continue;
      beam[b].table[beam[b].count] = mu_distance_.data() + static_cast<std::size_t>(f) * stride_;
      beam[b].inverse[beam[b].count] = 1.0f / c;
      ++beam[b].count;
    }
  }
  // The sum of the two paths at each point is the same whichever beam
  // comes first, so exchanging the beams changes nothing.
  const float sum = transmitted(weight_.data(), stride_, beam[0], beam[1]);
  return static_cast<float>(sum / crystal_volume_);
}

}  // namespace tarvo
