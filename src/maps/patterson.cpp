#include "maps/patterson.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <span>

#include "core/absence_tests.hpp"
#include "core/cell_geometry.hpp"
#include "core/crystal_frame.hpp"
#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/record_ticks.hpp"
#include "core/weighted_mean.hpp"
#include "core/space_groups.hpp"
#include "maps/fft2.hpp"

namespace tarvo {

namespace {

constexpr int kShells = 20;  // shell means of the sharpening, 0..20
constexpr double kTwoPi = 6.283185307179586;

// The integer rotations of the current operators: every table rotation holds
// small whole numbers, so the images of integer indices are exact.
struct Rotations {
  int count = 0;
  std::array<std::array<int, 9>, Symm::kMaxOperators + 1> r{};  // [1..count]

  explicit Rotations(const CrystalFrame& frame)
      : count(std::clamp(frame.operator_count, 1, Symm::kMaxOperators)) {
    for (int n = 1; n <= count; ++n) {
      for (int e = 0; e < 9; ++e) r[n][e] = static_cast<int>(std::lround(frame.operators[n][e]));
    }
  }
  // (h k l) R of operator n.
  std::array<std::int64_t, 3> image(int n, const std::array<std::int64_t, 3>& v) const {
    const auto& m = r[n];
    return {v[0] * m[0] + v[1] * m[3] + v[2] * m[6], v[0] * m[1] + v[1] * m[4] + v[2] * m[7],
            v[0] * m[2] + v[1] * m[5] + v[2] * m[8]};
  }
};

// The smallest power of two, at least 2, not below trunc(f m + 0.5); 0 when
// it would not fit an int.
std::int64_t grid_size(double f, std::int64_t m) {
  const double target = std::trunc(f * static_cast<double>(m) + 0.5);
  std::int64_t n = 2;
  while (static_cast<double>(n) < target) {
    n *= 2;
    if (n > (std::int64_t{1} << 30)) return 0;
  }
  return n;
}

// The smallest power of two above 2m; 0 when it would not fit an int.
std::int64_t separating_size(std::int64_t m) {
  std::int64_t n = 2;
  while (n <= 2 * m) {
    n *= 2;
    if (n > (std::int64_t{1} << 30)) return 0;
  }
  return n;
}

// One unique reflection and the coefficient each of its images receives.
struct Coefficient {
  std::array<std::int64_t, 3> hkl;
  float placed;  // c, or c q with the origin removed
};

}  // namespace

int section_axis(char letter) {
  switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'X': return 0;
    case 'Y': return 1;
    default: return 2;
  }
}

std::array<int, 3> section_indices(int axis) {
  switch (axis) {
    case 0: return {1, 2, 0};
    case 1: return {2, 0, 1};
    default: return {0, 1, 2};
  }
}

std::array<float, 3> harker_coordinates(const Symm& symm) {
  std::array<float, 3> x{};
  const int count = std::clamp(symm.symmetry_operator_count, 1, Symm::kMaxOperators);
  for (int axis = 0; axis < 3; ++axis) {
    // The last assignment wins, so the numerators are tried from 6 down to 2.
    for (int w = 6; w >= 2; --w) {
      for (int n = 2; n <= count; ++n) {
        const long k = std::labs(std::lround(12.0f * symm.symmetry_operators[n][9 + axis]) % 12);
        if (k == w) x[axis] = static_cast<float>(w) / 12.0f;
      }
    }
  }
  return x;
}

void apply_harker_defaults(Patt& patt, const Symm& symm) {
  const std::array<float, 3> harker = harker_coordinates(symm);
  for (int axis = 0; axis < 3; ++axis) {
    if (!(patt.pat_section_coord[axis] > -0.0001f)) patt.pat_section_coord[axis] = harker[axis];
  }
}

void SectionMap::wrap() const {
  for (int r = -1; r <= n1 + 1; ++r) {
    const int rr = (r + n1) % n1;
    for (int c = -1; c <= n2 + 1; ++c) {
      if (r == rr && c >= 0 && c < n2) continue;
      at(r, c) = at(rr, (c + n2) % n2);
    }
  }
}

namespace {

// 1/d^2 of integer indices on the current cell.
struct InverseDSquared {
  std::array<double, 6> m;
  double operator()(std::int64_t h, std::int64_t k, std::int64_t l) const {
    const double hd = static_cast<double>(h), kd = static_cast<double>(k), ld = static_cast<double>(l);
    return m[0] * hd * hd + m[1] * kd * kd + m[2] * ld * ld + m[3] * kd * ld + m[4] * hd * ld + m[5] * hd * kd;
  }
};

// Fills `w` with the reflections of `dataset` that take part and returns
// their number: measurements that cannot give a finite weight are left out
// with the absences and the reflections outside the resolution limits.
std::int32_t select_section_reflections(const Store& st, std::int32_t reflection_count, int dataset,
                                        const CrystalFrame& frame, const InverseDSquared& d_star_sq,
                                        const Patt& settings, WorkList& w, KeepAlive& alive) {
  const double d_max = settings.pat_d_max, d_min = settings.pat_d_min;
  const bool centro = frame.centrosymmetric();
  const Symm symm = operators_of(frame);
  ReflectionSelector selector(st, w, frame, 3);
  std::int32_t nw = 0;
  RecordTicks ticks(alive);
  for (std::int32_t i = 1; i <= reflection_count; ++i) {
    ticks.at(i);
    if (st.NDS[i] != dataset) continue;
    const float f = st.F[i], sigma = st.S[i];
    if (!std::isfinite(f) || !std::isfinite(sigma) || !(sigma > 0)) continue;
    const std::int32_t before = nw;
    selector.offer(i, nw);
    if (nw == before) continue;
    const double ss = d_star_sq(w.h[nw], w.k[nw], w.l[nw]);
    const double d = ss > 0 ? 1.0 / std::sqrt(ss) : HUGE_VAL;
    if (!(ss > 0) || d > d_max || d < d_min || space_group_absent(symm, centro, w.h[nw], w.k[nw], w.l[nw])) {
      --nw;
    }
  }
  return nw;
}

// The largest |index| along each axis over every image of the selected
// reflections (at least 1), and the largest 1/d^2.
struct IndexExtent {
  std::array<std::int64_t, 3> largest = {1, 1, 1};
  double s_max = 0;
};

IndexExtent index_extent(const WorkList& w, std::int32_t nw, const Rotations& rot, const InverseDSquared& d_star_sq) {
  IndexExtent x;
  for (std::int32_t e = 1; e <= nw; ++e) {
    const std::array<std::int64_t, 3> v = {w.h[e], w.k[e], w.l[e]};
    x.s_max = std::max(x.s_max, d_star_sq(v[0], v[1], v[2]));
    for (int n = 1; n <= rot.count; ++n) {
      const auto im = rot.image(n, v);
      for (int j = 0; j < 3; ++j) x.largest[j] = std::max(x.largest[j], std::abs(im[j]));
    }
  }
  return x;
}

// The grid of the section for largest plane indices m1 and m2.
struct SectionGrid {
  bool fits = false;
  bool factor_lowered = false;
  double factor = 0;
  std::int64_t n1 = 0, n2 = 0;
};

// The grid and the map each stay within the store's capacity: a section
// never takes more than the store was sized for. A grid of n points keeps
// every index in -m..m apart from every other (h from -h in particular) only
// while n > 2m: the factor is lowered by steps of 0.8 to fit, but never
// allowed to make the grid coarser than that.
SectionGrid section_grid(std::int64_t capacity, std::int64_t m1, std::int64_t m2, double factor) {
  auto fits = [capacity](std::int64_t n1, std::int64_t n2) {
    return n1 > 0 && n2 > 0 && 2 * n1 * n2 <= capacity && (n1 + 3) * (n2 + 3) <= capacity;
  };
  const std::int64_t least1 = separating_size(m1), least2 = separating_size(m2);
  auto size_at = [](double f, std::int64_t largest_index, std::int64_t least) {
    const std::int64_t n = grid_size(f, largest_index);
    return n == 0 || least == 0 ? 0 : std::max(n, least);
  };
  SectionGrid g;
  std::int64_t n1 = size_at(factor, m1, least1), n2 = size_at(factor, m2, least2);
  while (!fits(n1, n2)) {
    if (n1 == 0 || n2 == 0 || (n1 == least1 && n2 == least2)) return g;
    factor *= 0.8;
    g.factor_lowered = true;
    n1 = size_at(factor, m1, least1);
    n2 = size_at(factor, m2, least2);
  }
  g.fits = true;
  g.factor = factor;
  g.n1 = n1;
  g.n2 = n2;
  return g;
}

// Mean intensity against resolution at nodes 0..kShells of z = g/d^2, each
// reflection shared out between the two nodes on either side, for the
// expected intensity of the sharpening.
std::array<double, kShells + 2> shell_means(const Store& st, const WorkList& w, std::int32_t nw, double g,
                                            const InverseDSquared& d_star_sq) {
  std::array<double, kShells + 2> sum{}, weight{};
  for (std::int32_t e = 1; e <= nw; ++e) {
    const double intensity = st.F[w.record[e]];
    const double z = g * d_star_sq(w.h[e], w.k[e], w.l[e]);
    const int node = std::min(static_cast<int>(z), kShells);
    const double u = z - node;
    sum[node] += intensity * u;
    weight[node] += u;
    sum[node + 1] += intensity * (1 - u);
    weight[node + 1] += 1 - u;
  }
  std::array<double, kShells + 2> shell{};
  for (int j = 0; j <= kShells; ++j) shell[j] = sum[j] / std::max(weight[j], 0.0001);
  return shell;
}

// The coefficients of the unique reflections and S, what every image of
// every reflection adds up to.
struct SectionCoefficients {
  std::vector<Coefficient> list;
  double total = 0;
};

SectionCoefficients section_coefficients(const Store& st, const WorkList& w, const Rotations& rot, double g,
                                         const std::array<double, kShells + 2>& shell,
                                         const InverseDSquared& d_star_sq, const Patt& settings, KeepAlive& alive) {
  const bool sharpen = settings.pat_sharpen[1] == 'n';
  const bool remove_origin = settings.pat_origin_removed[0] == 'y';
  const int nsym = rot.count;
  SectionCoefficients out;
  RecordTicks ticks(alive);
  for_each_equal_run(w, [&](std::int32_t first, std::int32_t end) {
    ticks.at(first);
    const std::int32_t e0 = w.order[first];
    const std::int32_t last = end - 1;
    WeightedMean merged;
    for (std::int32_t p = first; p <= last; ++p) {
      const std::int32_t i = w.record[w.order[p]];
      merged.add_merge_weighted(st.F[i], st.S[i]);
    }
    const double mean = merged.sw > 0 ? merged.mean() : 0;
    if (merged.sw < 0.000001 || !(mean >= 0.000001) || !std::isfinite(mean)) return;
    const std::array<std::int64_t, 3> v = {w.h[e0], w.k[e0], w.l[e0]};
    const double z = g * d_star_sq(v[0], v[1], v[2]);
    const int below = std::min(static_cast<int>(z), kShells - 1);
    const double u = z - below;
    const double expected = u * shell[below] + (1 - u) * shell[below + 1];
    const double q = (mean - expected) / std::max(mean, 0.000001);
    double c = mean;
    if (sharpen) {
      // An empty or negative shell has no expected intensity to sharpen by.
      if (!(expected > 0)) return;
      c = mean / std::pow(expected, 0.75);
    }
    int mult = 1;
    for (int n = 2; n <= nsym; ++n) {
      const auto im = rot.image(n, v);
      const bool same = im == v;
      const bool opposite = im[0] == -v[0] && im[1] == -v[1] && im[2] == -v[2];
      if (!same && !opposite) ++mult;
    }
    c *= mult;
    const double placed = remove_origin ? c * q : c;
    if (!std::isfinite(c) || !std::isfinite(placed)) return;
    out.total += nsym * c;
    out.list.push_back({v, static_cast<float>(placed)});
  });
  return out;
}

// One Fourier pass: the section at x along the normal into `map`, from the
// work grid of n1 x n2 complex values; returns the rms of the section.
float fourier_pass(std::span<float> grid, const SectionMap& map, const std::vector<Coefficient>& coefficients,
                   const Rotations& rot, const std::array<int, 3>& idx, double scale, double x, KeepAlive& alive) {
  const std::int64_t n1 = map.n1, n2 = map.n2;
  std::fill(grid.begin(), grid.end(), 0.0f);
  RecordTicks ticks(alive);
  for (const Coefficient& co : coefficients) {
    ticks.at(&co - coefficients.data());
    for (int n = 1; n <= rot.count; ++n) {
      const auto im = rot.image(n, co.hkl);
      const double phi = kTwoPi * x * static_cast<double>(im[idx[2]]);
      const float re = static_cast<float>(co.placed * std::cos(phi));
      const float imag = static_cast<float>(co.placed * std::sin(phi));
      const std::int64_t a = ((im[idx[0]] % n1) + n1) % n1, b = ((im[idx[1]] % n2) + n2) % n2;
      const std::int64_t ca = (n1 - a) % n1, cb = (n2 - b) % n2;
      float* p = &grid[static_cast<std::size_t>(2 * (a * n2 + b))];
      p[0] += re;
      p[1] += imag;
      float* q = &grid[static_cast<std::size_t>(2 * (ca * n2 + cb))];
      q[0] += re;
      q[1] -= imag;
    }
  }
  fft2(grid, map.n2, map.n1, +1);
  double sum_sq = 0;
  for (int r = 0; r < map.n1; ++r) {
    for (int c = 0; c < map.n2; ++c) {
      const float value = static_cast<float>(scale * grid[static_cast<std::size_t>(2 * (r * n2 + c))]);
      map.at(r, c) = value;
      sum_sq += static_cast<double>(value) * value;
    }
  }
  map.wrap();
  return static_cast<float>(std::sqrt(sum_sq / std::max(static_cast<double>(n1 * n2), 0.000001)));
}

}  // namespace

PattersonSection patterson_section(const Store& st, std::int32_t reflection_count, int dataset,
                                   const CrystalFrame& frame, double cell_volume, const Patt& settings,
                                   const SectionRequest& request, KeepAlive& alive) {
  PattersonSection out;
  out.grid_factor = settings.pat_grid_factor;
  if (reflection_count < 1) return out;
  const InverseDSquared d_star_sq{reciprocal_metric(frame.cell, cell_volume)};

  WorkList w(reflection_count);
  const std::int32_t nw = select_section_reflections(st, reflection_count, dataset, frame, d_star_sq, settings, w, alive);
  out.selected = nw;
  if (nw == 0) return out;
  w.count = nw;
  if (!try_sort_work_list(w, alive)) {
    out.outcome = SectionOutcome::no_working_space;
    return out;
  }

  const Rotations rot(frame);
  const IndexExtent extent = index_extent(w, nw, rot, d_star_sq);
  const std::array<int, 3> idx = section_indices(request.axis);
  const SectionGrid grid = section_grid(st.capacity, extent.largest[idx[0]], extent.largest[idx[1]],
                                        settings.pat_grid_factor);
  if (!grid.fits) {
    out.outcome = SectionOutcome::grid_too_coarse;
    return out;
  }
  out.factor_lowered = grid.factor_lowered;
  if (grid.factor_lowered) out.grid_factor = static_cast<float>(grid.factor);
  out.n1 = static_cast<int>(grid.n1);
  out.n2 = static_cast<int>(grid.n2);

  const double g = kShells / (extent.s_max + 0.00001);
  const std::array<double, kShells + 2> shell = shell_means(st, w, nw, g, d_star_sq);
  const SectionCoefficients coefficients = section_coefficients(st, w, rot, g, shell, d_star_sq, settings, alive);
  out.groups = static_cast<std::int32_t>(coefficients.list.size());
  if (!(coefficients.total > 0) || !std::isfinite(coefficients.total)) {
    out.outcome = SectionOutcome::no_data;
    return out;
  }

  // The Fourier passes: the sigma coordinate first, then the section's.
  std::vector<float> grid_values(static_cast<std::size_t>(2 * grid.n1 * grid.n2));
  out.values.resize(static_cast<std::size_t>((grid.n1 + 3) * (grid.n2 + 3)));
  out.map = SectionMap{out.n1, out.n2, out.values.data()};
  const double scale = 499.75 / coefficients.total;
  const double x0 = request.coordinate, xs = request.sigma_coordinate;
  out.rms = fourier_pass(grid_values, out.map, coefficients.list, rot, idx, scale, xs, alive);
  if (std::abs(x0 - xs) > 0.0001) fourier_pass(grid_values, out.map, coefficients.list, rot, idx, scale, x0, alive);
  out.outcome = SectionOutcome::ok;
  return out;
}

namespace {

// The Patterson function repeats with the cell, so a peak on row or column 0
// that the interpolation moves back (or a section coordinate typed outside
// 0..1) names the same vector as its image in [0, 1).
float into_unit_cell(float v) {
  const float f = v - std::floor(v);
  return f < 1.0f ? f : 0.0f;  // a tiny negative v rounds up to 1
}

}  // namespace

std::vector<PattersonPeak> section_peaks(const SectionMap& map, int axis, float coordinate, int limit) {
  std::vector<PattersonPeak> peaks;
  peaks.reserve(static_cast<std::size_t>(limit) + 1);
  const auto P = [&map](int r, int c) { return map.at(r, c); };
  for (int i = 0; i < map.n1; ++i) {
    for (int j = 0; j < map.n2; ++j) {
      const float c0 = P(i, j);
      bool candidate = true;
      for (int di = -1; di <= 1 && candidate; ++di) {
        for (int dj = -1; dj <= 1; ++dj) {
          if ((di != 0 || dj != 0) && c0 < P(i + di, j + dj)) {
            candidate = false;
            break;
          }
        }
      }
      if (!candidate) continue;
      const float fc = P(i, j + 1) + P(i, j - 1) - 2 * c0;
      const float fr = P(i + 1, j) + P(i - 1, j) - 2 * c0;
      if (std::abs(fc) < 1e-8f || std::abs(fr) < 1e-8f) continue;
      // A quarter, not a half, of the slope over the curvature: a peak is
      // moved only part of the way to the parabola's top.
      const float gc = P(i, j + 1) - P(i, j - 1), gr = P(i + 1, j) - P(i - 1, j);
      const float dc = -gc / (4 * fc), dr = -gr / (4 * fr);
      const float r1 = (static_cast<float>(i) + dr) / static_cast<float>(map.n1);
      const float r2 = (static_cast<float>(j) + dc) / static_cast<float>(map.n2);
      const float height = c0 + (gc * dc + gr * dr) / 8;
      map.at(i, j) = c0 + 0.0001f;
      if (static_cast<int>(peaks.size()) == limit && height <= peaks.back().height) continue;
      PattersonPeak peak;
      peak.height = height;
      switch (axis) {
        case 0: peak.xyz = {coordinate, r1, r2}; break;
        case 1: peak.xyz = {r2, coordinate, r1}; break;
        default: peak.xyz = {r1, r2, coordinate}; break;
      }
      for (float& v : peak.xyz) v = into_unit_cell(v);
      const auto at = std::upper_bound(peaks.begin(), peaks.end(), height,
                                       [](float h, const PattersonPeak& p) { return h > p.height; });
      peaks.insert(at, peak);
      if (static_cast<int>(peaks.size()) > limit) peaks.pop_back();
    }
  }
  return peaks;
}

}  // namespace tarvo
