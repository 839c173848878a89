#include "lattice/lepage.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>

#include "lattice/lattice_options.hpp"
#include "lattice/rmerge.hpp"

namespace tarvo {

namespace {

constexpr double kDegree = 57.29578;  // degrees per radian
constexpr double kPi = 3.14159265358979323846;

// The 79 candidate rows before sorting: 30 rows with one index 3 (each of ten
// [u v 3] in its three cyclic orders), then every row with indices of at most
// 2 in size, one of each +/- pair, leaving out multiples of shorter rows.
std::array<std::array<int, 3>, Gabe::kAxes> candidate_rows() {
  static constexpr int kUV[10][2] = {{-1, -1}, {-2, 1}, {1, -2}, {1, 2}, {2, 1},
                                     {1, 1},   {2, -1}, {-1, 2}, {-1, -2}, {-2, -1}};
  std::array<std::array<int, 3>, Gabe::kAxes> rows{};
  for (int n = 0; n < 10; ++n) {
    const int u = kUV[n][0], v = kUV[n][1];
    rows[n] = {u, v, 3};
    rows[10 + n] = {v, 3, u};
    rows[20 + n] = {3, u, v};
  }
  int n = 30;
  for (int w = 0; w <= 2; ++w) {
    for (int v = (w == 0 ? 0 : -2); v <= 2; ++v) {
      for (int u = (w == 0 && v == 0 ? 1 : -2); u <= 2; ++u) {
        if (u % 2 == 0 && v % 2 == 0 && w % 2 == 0) continue;
        rows[n++] = {u, v, w};
      }
    }
  }
  return rows;
}

Vec3 cross(const Vec3& x, const Vec3& y) {
  return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}
double dot(const Vec3& x, const Vec3& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }

Vec3 combine(const std::array<int, 3>& n, const Vec3& a, const Vec3& b, const Vec3& c) {
  Vec3 r;
  for (int i = 0; i < 3; ++i) r[i] = n[0] * a[i] + n[1] * b[i] + n[2] * c[i];
  return r;
}

int index_of(int position) { return std::abs(position) - 1; }

bool all_even(const std::array<int, 3>& r) { return r[0] % 2 == 0 && r[1] % 2 == 0 && r[2] % 2 == 0; }

std::array<int, 3> add(const std::array<int, 3>& x, const std::array<int, 3>& y, int sign = 1) {
  return {x[0] + sign * y[0], x[1] + sign * y[1], x[2] + sign * y[2]};
}

// A sort got no working space: the search ends where it is.
struct NoWorkingSpace {};

// One run of the search: the table in found.axes, the marks kept as negated
// perpendicular counts, the tolerances, and the options found so far.
class Search {
 public:
  Search(const Store& store, const LatticeSearchInput& in, LatticeSearch& found, KeepAlive& alive)
      : store_(store), in_(in), alive_(alive), g_(found.axes.gabe), kept_(found.axes.twofold_axis_count),
        D_(in.tolerances.twofold_dev_max), T_(in.tolerances.cell_search_threshold), R_(in.rint_max),
        found_(found), work_(std::max(in.reflection_count, 0)) {}

  void run() {
    try {
      if (cubic()) return;
      if (tetragonal_hexagonal_rhombohedral()) return;
      if (orthorhombic()) return;
      kept_ = limit_;
      if (monoclinic()) return;
      triclinic();
    } catch (const NoWorkingSpace&) {
      found_.no_working_space = true;
    }
  }

  // The index of the last option registered, 0 before the first.
  int last_index() const { return last_index_; }

 private:
  int kept() const { return kept_; }
  double length(int p) const { return g_.axis_length[index_of(p)]; }
  double deviation(int p) const { return g_.axis_deviation[index_of(p)]; }
  int& perp(int p) { return g_.axis_perp_count[index_of(p)]; }
  double angle(int i, int j) const { return axis_angle(g_, i, j); }
  bool near(double angle_value, double target) const { return std::fabs(angle_value - target) <= D_; }
  std::array<int, 3> row(int p) const { return axis_row(g_, p); }
  static int worst(int a, int b, int c) { return std::max({std::abs(a), std::abs(b), std::abs(c)}); }

  // Registers a candidate and gives its R(sym); 1e9 when no option index is
  // left, which then ends nothing.
  float offer(const char* system, char centring, int a, int b, int c, double fom) {
    if (last_index_ >= kMaxLatticeOptions) return 1e9f;
    CandidateOptions candidate = candidate_options(g_, in_.reduced_transform, FixedText<12>(system), centring, a, b,
                                                   c, static_cast<float>(fom), next_option_index(last_index_));
    const TrialRsym r = trial_rsym(store_, in_.reflection_count, in_.dataset, candidate.rsym_laue, centring,
                                   candidate.rsym_matrix, work_, alive_);
    if (r.no_working_space) throw NoWorkingSpace{};
    for (int n = 0; n < candidate.count; ++n) {
      LatticeOption& o = candidate.options[n];
      o.rsym = r.rsym;
      o.neq = r.equivalents;
      if (found_.proposed == '?' && qualifies_for_proposal(o, R_)) found_.proposed = static_cast<char>('A' - 1 + o.index);
      found_.options.push_back(o);
      last_index_ = o.index;
    }
    return r.rsym;
  }
  bool fits(double fom, float rsym) const { return fom < T_ && rsym < R_; }

  // Among the kept axes that `accept` admits, the shortest; on equal length
  // the later position.
  template <typename Accept>
  int shortest(Accept accept) const {
    int best = 0;
    for (int p = 1; p <= kept(); ++p) {
      if (accept(p) && (best == 0 || length(p) <= length(best))) best = p;
    }
    return best;
  }

  // Three mutually perpendicular axes of equal length.
  bool cubic() {
    int first = 0, second = 0, third = 0, det = 0;
    for (;;) {
      first = shortest([&](int p) { return perp(p) >= 4; });
      if (first == 0) break;
      const double limit_length = 1.02 * length(first);
      perp(first) = -perp(first);
      second = third = 0;
      for (int j = 1; j <= kept(); ++j) {
        if (perp(j) < 4 || length(j) > limit_length || !near(angle(first, j), 90)) continue;
        perp(j) = -perp(j);
        if (second == 0) {
          second = j;
        } else if (near(angle(second, j), 90)) {
          third = j;
          det = axis_determinant(g_, first, second, j);
          if (det <= 0) {
            third = -j;
            det = -det;
          }
        }
      }
      if (third != 0) break;
    }
    bool end = false;
    if (third != 0) {
      char centring = '?';
      if (det == 1) centring = 'P';
      else if (det == 2 && all_even(add(add(row(first), row(second)), row(third)))) centring = 'I';
      else if (det == 4 && all_even(add(row(first), row(second), -1)) && all_even(add(row(first), row(third), -1)))
        centring = 'F';
      if (centring != '?') {
        const double l1 = length(first), l2 = length(second), l3 = length(third);
        const double lmax = std::max({l1, l2, l3}), lmin = std::min({l1, l2, l3});
        const double fom = std::max(deviation(worst(first, second, third)), kDegree * (lmax - lmin) / (lmax + lmin));
        if (fom <= D_) {
          const float rsym = offer("CUBIC", centring, first, second, third, fom);
          end = fits(fom, rsym);
        }
      }
    }
    for (int p = 1; p <= kept(); ++p) perp(p) = std::abs(perp(p));
    return end;
  }

  // A unique axis c with two equal axes perpendicular to it at 90 degrees
  // (tetragonal) or 120 degrees (hexagonal, rhombohedral on hexagonal axes).
  bool tetragonal_hexagonal_rhombohedral() {
    limit_ = kept();
    bool end = false;
    for (int c0 = 1; c0 <= kept(); ++c0) {
      if (perp(c0) < 3) continue;
      perp(c0) = -perp(c0);
      int c = c0;
      int a1 = shortest([&](int p) { return p != c0 && near(angle(c0, p), 90); });
      if (a1 == 0) continue;
      const double a2_limit = 1.02 * length(a1);
      int a2 = shortest([&](int p) { return p != c0 && p != a1 && length(p) <= a2_limit && near(angle(c0, p), 90); });
      if (a2 == 0) continue;
      int det = axis_determinant(g_, a1, a2, c);
      if (det < 0) {
        c = -c;
        det = -det;
      }
      char centring = '?';
      if (det == 1) {
        centring = 'P';
      } else if (det == 2) {
        if (!all_even(add(add(row(a1), row(a2)), row(c)))) continue;
        centring = 'I';
      }
      const double gamma = angle(a1, a2);
      bool hexagonal;
      if (std::fabs(gamma - 90) < D_) {
        hexagonal = false;
      } else if (std::fabs(gamma - 120) < D_) {
        hexagonal = true;
      } else if (std::fabs(gamma - 60) <= D_) {
        a1 = -a1;
        c = -c;
        hexagonal = true;
      } else {
        continue;
      }
      const char* system = hexagonal ? "HEXAGONAL" : "TETRAGONAL";
      if (!hexagonal && centring == '?') continue;
      if (hexagonal) {
        if (det == 3) {
          system = "RHOMBOHEDRAL";
          centring = 'O';
          // a2 - a1 + c is three times a lattice vector only in the obverse
          // setting; turning a1 and a2 by 180 degrees makes a reverse one obverse.
          const std::array<int, 3> t = add(add(row(a2), row(a1), -1), row(c));
          if (t[0] % 3 != 0 || t[1] % 3 != 0 || t[2] % 3 != 0) {
            a1 = -a1;
            a2 = -a2;
          }
        } else if (det != 1) {
          continue;
        }
      }
      double length_term = kDegree * std::fabs(length(a2) - length(a1)) / (length(a1) + length(a2));
      if (hexagonal) length_term *= 0.666667;
      if (length_term > D_) continue;
      const int w = worst(a1, a2, c);
      const double fom = std::max(length_term, deviation(w));
      const float rsym = offer(system, centring, a1, a2, c, fom);
      limit_ = std::min(limit_, w);
      if (fits(fom, rsym)) end = true;
    }
    return end;
  }

  // Three mutually perpendicular axes among the best `limit_` rows.
  bool orthorhombic() {
    if (limit_ <= 2) return false;
    kept_ = limit_;
    const int n = limit_;
    bool end = false;
    for (int i = 3; i <= n; ++i) {
      for (int j = 2; j < i; ++j) {
        if (!near(angle(i, j), 90)) continue;
        for (int k = 1; k < j; ++k) {
          if (!near(angle(i, k), 90) || !near(angle(j, k), 90)) continue;
          // By increasing length; on equal length the later position first.
          std::array<int, 3> axes = {i, j, k};
          std::stable_sort(axes.begin(), axes.end(), [&](int x, int y) { return length(x) < length(y); });
          int a = axes[0], b = axes[1], c = axes[2];
          int det = axis_determinant(g_, a, b, c);
          if (det <= 0) {
            a = -a;
            det = -det;
          }
          char centring = '?';
          if (det == 1) {
            centring = 'P';
          } else if (det == 4) {
            if (all_even(add(row(a), row(b), -1)) && all_even(add(row(a), row(c), -1))) centring = 'F';
          } else if (det == 2) {
            if (all_even(add(add(row(a), row(b)), row(c)))) {
              centring = 'I';
            } else {
              // C-centred: the centred face becomes the ab face.
              centring = 'C';
              if (all_even(add(row(a), row(b)))) {
              } else if (all_even(add(row(b), row(c)))) {
                const int t = a;
                a = b;
                b = c;
                c = t;
              } else {
                const int t = b;
                b = -c;
                c = t;
              }
            }
          }
          if (centring != '?') {
            const double fom = deviation(i);
            const float rsym = offer("ORTHORHOMBIC", centring, a, b, c, fom);
            limit_ = std::min(limit_, i);
            if (fits(fom, rsym)) end = true;
          }
        }
      }
    }
    return end;
  }

  // One option per unique axis b among the best rows: the pair of rows
  // perpendicular to b that spans the smallest mesh, with beta nearest 90.
  bool monoclinic() {
    const int n = limit_;
    if (n == 0) return false;
    double min_fom = 1e30;
    float min_rsym = 1e30f;
    std::array<int, Gabe::kAxes> normal{};
    for (int b = 1; b <= n; ++b) {
      int count = 0;
      for (int p = 1; p <= Gabe::kAxes; ++p) {
        if (p != b && near(angle(b, p), 90)) normal[count++] = p;
      }
      double best_score = 9e9;
      int best_a = 0, best_b = 0, best_c = 0;
      char best_centring = '?';
      for (int ia = 0; ia < count; ++ia) {
        const int a = normal[ia];
        for (int ic = 0; ic < count; ++ic) {
          const int c = normal[ic];
          if (c == a) continue;
          const double beta = angle(a, c);
          const double score = length(a) * length(c) * std::sin(beta / kDegree) + 0.1 * std::fabs(beta - 90);
          if (score > best_score) continue;
          int sa = a, sb = b;
          if (beta <= 90) {
            sa = -a;
            sb = -b;
          }
          int det = axis_determinant(g_, sa, sb, c);
          if (det <= 0) {
            sb = -sb;
            det = -det;
          }
          char centring;
          if (det == 1) centring = 'P';
          else if (det == 2 && all_even(add(row(a), row(b)))) centring = 'C';
          else continue;
          best_score = score;
          best_a = sa;
          best_b = sb;
          best_c = c;
          best_centring = centring;
        }
      }
      if (best_a == 0) continue;
      int a = best_a, ub = best_b, c = best_c;
      if (best_centring == 'P' && length(c) <= length(a)) {
        // The shorter of a and c becomes a.
        const int t = a;
        a = c;
        ub = -ub;
        c = t;
      }
      const double fom = deviation(b);
      const float rsym = offer("MONOCLINIC", best_centring, a, ub, c, fom);
      min_fom = std::min(min_fom, fom);
      min_rsym = std::min(min_rsym, rsym);
    }
    return min_fom < T_ && min_rsym < R_;
  }

  // The reduced cell itself, with two axes reversed where needed so that the
  // three angles are all acute or all obtuse.
  void triclinic() {
    int p1 = axis_position(g_, 1, 0, 0), p2 = axis_position(g_, 0, 1, 0), p3 = axis_position(g_, 0, 0, 1);
    const double alpha = angle(p2, p3), beta = angle(p3, p1), gamma = angle(p1, p2);
    int reverse = 0;  // 12, 13 or 23: the two axes to reverse
    if (alpha <= 90) {
      if (beta <= 90 && gamma >= 90) reverse = 12;
      else if (beta > 90 && gamma < 90) reverse = 13;
      else if (beta > 90) reverse = 23;
    } else {
      if (beta >= 90 && gamma <= 90) reverse = 12;
      else if (beta < 90 && gamma < 90) reverse = 23;
      else if (beta < 90) reverse = 13;
    }
    if (reverse == 12 || reverse == 13) p1 = -p1;
    if (reverse == 12 || reverse == 23) p2 = -p2;
    if (reverse == 13 || reverse == 23) p3 = -p3;
    offer("TRICLINIC", 'P', p1, p2, p3, 0.0);
  }

  const Store& store_;
  const LatticeSearchInput& in_;
  KeepAlive& alive_;
  Gabe& g_;
  int& kept_;  // the axis limit of the stage at work
  const double D_, T_;
  const float R_;
  LatticeSearch& found_;
  // The work space of every R(sym), written once rather than afresh for each
  // candidate.
  TrialWork work_;
  int last_index_ = 0;
  int limit_ = 0;  // the axis limit shared by the lower stages
};

}  // namespace

double angle_between(const Vec3& x, const Vec3& y) {
  const double lengths = std::sqrt(dot(x, x) * dot(y, y));
  const double c = lengths > 0 ? std::clamp(dot(x, y) / lengths, -1.0, 1.0) : 0.0;
  return std::atan2(std::sqrt(std::max(0.0, 1 - c * c)), c) * kDegree;
}

std::array<int, 3> axis_row(const Gabe& g, int p) {
  const int i = index_of(p), s = p < 0 ? -1 : 1;
  return {s * g.axis_u[i], s * g.axis_v[i], s * g.axis_w[i]};
}

Vec3 axis_vector(const Gabe& g, int p) {
  const int i = index_of(p);
  const double l = p < 0 ? -g.axis_length[i] : g.axis_length[i];
  return {l * g.axis_x[i], l * g.axis_y[i], l * g.axis_z[i]};
}

double axis_angle(const Gabe& g, int i, int j) {
  const int a = index_of(i), b = index_of(j);
  double c = double(g.axis_x[a]) * g.axis_x[b] + double(g.axis_y[a]) * g.axis_y[b] + double(g.axis_z[a]) * g.axis_z[b];
  if ((i < 0) != (j < 0)) c = -c;
  return std::atan2(std::sqrt(std::max(0.0, 1 - c * c)), c) * kDegree;
}

int axis_determinant(const Gabe& g, int i, int j, int k) {
  const std::array<int, 3> x = axis_row(g, i), y = axis_row(g, j), z = axis_row(g, k);
  return x[0] * (y[1] * z[2] - y[2] * z[1]) - x[1] * (y[0] * z[2] - y[2] * z[0]) + x[2] * (y[0] * z[1] - y[1] * z[0]);
}

int axis_position(const Gabe& g, int u, int v, int w) {
  for (int i = 0; i < Gabe::kAxes; ++i) {
    if (g.axis_u[i] == u && g.axis_v[i] == v && g.axis_w[i] == w) return i + 1;
  }
  return 0;
}

AxisTable build_axis_table(const Cell& cell, const Gabe& tolerances) {
  AxisTable table;
  Gabe& g = table.gabe;
  g = tolerances;
  const double a = cell[0], b = cell[1], c = cell[2];
  const double ca = std::cos(cell[3] / kDegree), cb = std::cos(cell[4] / kDegree), cg = std::cos(cell[5] / kDegree);
  const double sa = std::sin(cell[3] / kDegree), sb = std::sin(cell[4] / kDegree);
  // c along z, b in the y-z plane; gamma* from the direct angles.
  const double sin_ab = sa * sb;
  const double cos_gs = sin_ab != 0 ? std::clamp((ca * cb - cg) / sin_ab, -1.0, 1.0) : 0.0;
  const double sin_gs = std::sqrt(std::max(0.0, 1 - cos_gs * cos_gs));
  const Vec3 va = {a * sb * sin_gs, -a * sb * cos_gs, a * cb};
  const Vec3 vb = {0, b * sa, b * ca};
  const Vec3 vc = {0, 0, c};
  // Plane normals: reciprocal vectors, up to the common factor 1/V.
  const Vec3 ra = cross(vb, vc), rb = cross(vc, va), rc = cross(va, vb);

  const auto rows = candidate_rows();
  std::array<Vec3, Gabe::kAxes> direct, normal;
  for (int n = 0; n < Gabe::kAxes; ++n) {
    direct[n] = combine(rows[n], va, vb, vc);
    normal[n] = combine(rows[n], ra, rb, rc);
  }
  std::array<float, Gabe::kAxes> dev{};
  for (int n = 0; n < Gabe::kAxes; ++n) {
    const double rr = dot(direct[n], direct[n]);
    double smallest = 1.0;  // sin^2 of the angle to the nearest plane normal
    for (int m = 0; m < Gabe::kAxes; ++m) {
      const double nn = dot(normal[m], normal[m]);
      if (rr <= 0 || nn <= 0) continue;
      const Vec3 x = cross(direct[n], normal[m]);
      smallest = std::min(smallest, dot(x, x) / (rr * nn));
    }
    dev[n] = static_cast<float>(std::atan2(std::sqrt(smallest), std::sqrt(std::max(0.0, 1 - smallest))) * kDegree);
  }

  // Ascending deviation; a row goes in front of earlier rows of equal
  // deviation, so among equals the later row of the list comes first.
  std::array<int, Gabe::kAxes> order;
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int x, int y) { return dev[x] != dev[y] ? dev[x] < dev[y] : x > y; });

  int kept = 0;
  for (int p = 0; p < Gabe::kAxes; ++p) {
    const int n = order[p];
    g.axis_u[p] = rows[n][0];
    g.axis_v[p] = rows[n][1];
    g.axis_w[p] = rows[n][2];
    const double l = std::sqrt(dot(direct[n], direct[n]));
    g.axis_length[p] = static_cast<float>(l);
    g.axis_x[p] = l > 0 ? static_cast<float>(direct[n][0] / l) : 0.0f;
    g.axis_y[p] = l > 0 ? static_cast<float>(direct[n][1] / l) : 0.0f;
    g.axis_z[p] = l > 0 ? static_cast<float>(direct[n][2] / l) : 0.0f;
    g.axis_deviation[p] = dev[n];
    g.axis_perp_count[p] = 0;
    if (dev[n] < g.twofold_dev_max) ++kept;
  }
  table.twofold_axis_count = kept;

  const double sin_d = std::sin(g.twofold_dev_max * kPi / 180);
  for (int i = 0; i < kept; ++i) {
    for (int j = i + 1; j < kept; ++j) {
      const double c12 = double(g.axis_x[i]) * g.axis_x[j] + double(g.axis_y[i]) * g.axis_y[j] +
                         double(g.axis_z[i]) * g.axis_z[j];
      if (std::fabs(c12) <= sin_d) {
        ++g.axis_perp_count[i];
        ++g.axis_perp_count[j];
      }
    }
  }
  return table;
}

LatticeSearch search_lattice_options(const Store& store, const LatticeSearchInput& in, KeepAlive& alive) {
  LatticeSearch found;
  found.axes = build_axis_table(in.reduced_cell, in.tolerances);
  Search search(store, in, found, alive);
  search.run();
  found.keep_index = next_option_index(search.last_index());
  return found;
}

}  // namespace tarvo
