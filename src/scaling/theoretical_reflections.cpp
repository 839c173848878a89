// The theoretically possible unique reflections per fine bin of resolution,
// which the completeness of the statistics table divides by.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/absence_tests.hpp"
#include "core/cell_geometry.hpp"
#include "core/crystal_frame.hpp"
#include "core/equivalents.hpp"
#include "core/parallel.hpp"
#include "scaling/intensity_statistics.hpp"

namespace tarvo {

namespace {

// Rotation parts of operators 2.. as integers; the operators of a space
// group have whole-number rotations, anything else is rounded per image.
struct Rotation {
  std::array<double, 9> r;
  std::array<std::int64_t, 9> whole;
  bool is_whole;
};

std::vector<Rotation> rotations_after_identity(const Symm& symm) {
  std::vector<Rotation> rotations;
  const int count = std::clamp(symm.symmetry_operator_count, 1, Symm::kMaxOperators);
  for (int n = 2; n <= count; ++n) {
    Rotation rot{};
    rot.is_whole = true;
    for (int e = 0; e < 9; ++e) {
      rot.r[e] = symm.symmetry_operators[n][e];
      rot.whole[e] = std::llround(rot.r[e]);
      if (static_cast<double>(rot.whole[e]) != rot.r[e]) rot.is_whole = false;
    }
    rotations.push_back(rot);
  }
  return rotations;
}

// Narrows h_lo..h_hi to the h inside the sphere at k, l:
// X0 h^2 + b h + c <= 1/dmin^2, widened by one so that rounding cannot lose a
// reflection at the edge. False when the row misses the sphere.
bool h_range_in_sphere(const std::array<float, 9>& X, std::int32_t k, std::int32_t l, double q_limit,
                       std::int32_t& h_lo, std::int32_t& h_hi) {
  const double qa = X[0];
  const double qb = static_cast<double>(X[4]) * l + static_cast<double>(X[5]) * k;
  const double qc = static_cast<double>(X[1]) * k * k + static_cast<double>(X[2]) * l * l +
                    static_cast<double>(X[3]) * k * l - q_limit;
  if (qa > 0) {
    const double disc = qb * qb - 4 * qa * qc;
    if (disc < 0) return false;
    const double root = std::sqrt(disc);
    h_lo = std::max<double>(h_lo, std::floor((-qb - root) / (2 * qa)) - 1);
    h_hi = std::min<double>(h_hi, std::ceil((-qb + root) / (2 * qa)) + 1);
  }
  return true;
}

// True when h, k, l is the greatest of its equivalents (compared by l, then
// k, then h; Friedel opposites folded into the upper half when `half`), so
// that each class is counted once; `centric` when an operator takes it to its
// own opposite.
bool first_of_its_class(const std::vector<Rotation>& rotations, bool half, std::int32_t h, std::int32_t k,
                        std::int32_t l, bool& centric) {
  for (const Rotation& rot : rotations) {
    std::int64_t hn, kn, ln;
    if (rot.is_whole) {
      const auto& w = rot.whole;
      hn = w[0] * h + w[3] * k + w[6] * l;
      kn = w[1] * h + w[4] * k + w[7] * l;
      ln = w[2] * h + w[5] * k + w[8] * l;
    } else {
      const auto& r = rot.r;
      hn = std::llround(r[0] * h + r[3] * k + r[6] * l);
      kn = std::llround(r[1] * h + r[4] * k + r[7] * l);
      ln = std::llround(r[2] * h + r[5] * k + r[8] * l);
    }
    const bool folded = half && fold_friedel(hn, kn, ln) < 0;
    if (ln != l ? ln > l : kn != k ? kn > k : hn > h) return false;
    if (folded && hn == h && kn == k && ln == l) centric = true;
  }
  return true;
}


// ---------------------------------------------------------------------------
// Counting by rows
//
// The unique reflections of a fine bin are the orbits of the group G acting on
// the reflections allowed there (the point-group rotations, and their
// negatives when Friedel opposites are equivalent). Every orbit of x holds
// |G| / |G_x| members, so the number of orbits is the sum over the allowed
// reflections of |G_x| / |G| (the orbit-counting lemma). A reflection with no
// operator but the identity fixing it, or taking it to its opposite, adds 1:
// it is neither centric nor subject to a space-group absence, only to the
// centring, which repeats along a row with a period dividing 6. On a row of
// constant k and l the reflections fixed by an operator are isolated points,
// or the whole row lies in a mirror plane or along an axis; only those points
// and rows are looked at one by one.

using Whole = std::array<std::int64_t, 9>;  // image_j = sum_i v_i m[3 i + j], as the operators act on indices

Whole negated(const Whole& m) {
  Whole n;
  for (int e = 0; e < 9; ++e) n[static_cast<std::size_t>(e)] = -m[static_cast<std::size_t>(e)];
  return n;
}

// The operator applying a, then b, to indices.
Whole applied_in_turn(const Whole& a, const Whole& b) {
  Whole c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int m = 0; m < 3; ++m)
        c[static_cast<std::size_t>(3 * i + j)] += a[static_cast<std::size_t>(3 * i + m)] * b[static_cast<std::size_t>(3 * m + j)];
  return c;
}

bool is_identity(const Whole& m) { return m == Whole{1, 0, 0, 0, 1, 0, 0, 0, 1}; }

void add_once(std::vector<Whole>& set, const Whole& m) {
  if (std::find(set.begin(), set.end(), m) == set.end()) set.push_back(m);
}

struct RowCounter {
  const std::array<float, 9>& X;
  double dmin = 0;
  char lattice = 'P';
  bool centro = false;
  bool half = false;
  const Symm& symm;
  std::vector<Whole> group;    // G, the identity first
  std::vector<Whole> special;  // every +-R but the identity: what it fixes is looked at alone
  std::vector<Whole> proper;   // the rotations of the space group but the identity
  // Per fine bin: |G| times the unique reflections, and times the acentric ones.
  std::vector<std::int64_t> weight, acentric_weight;

  RowCounter(const std::array<float, 9>& x, const Symm& s) : X(x), symm(s) {}

  static Whole image_of(const Whole& m, std::int64_t h, std::int64_t k, std::int64_t l) {
    return {m[0] * h + m[3] * k + m[6] * l, m[1] * h + m[4] * k + m[7] * l, m[2] * h + m[5] * k + m[8] * l, 0, 0, 0, 0, 0, 0};
  }
  static bool fixes(const Whole& m, std::int64_t h, std::int64_t k, std::int64_t l) {
    const Whole v = image_of(m, h, k, l);
    return v[0] == h && v[1] == k && v[2] == l;
  }

  // A reflection fixed by some operator, taken on its own: the weight it adds
  // to its bin is the order of its stabiliser, nothing when it is absent.
  void add_alone(std::int64_t h, std::int64_t k, std::int64_t l, std::int64_t times) {
    const double q = inverse_d_squared(X, static_cast<double>(h), static_cast<double>(k), static_cast<double>(l));
    if (!(q > 0.0)) return;
    const double d = 1.0 / std::sqrt(q);
    if (!(d >= dmin)) return;
    if (latabs(lattice, static_cast<std::int32_t>(h), static_cast<std::int32_t>(k), static_cast<std::int32_t>(l)) != 0 ||
        space_group_absent(symm, centro, static_cast<std::int32_t>(h), static_cast<std::int32_t>(k),
                           static_cast<std::int32_t>(l)))
      return;
    std::int64_t stabiliser = 0;
    for (const Whole& g : group) stabiliser += fixes(g, h, k, l) ? 1 : 0;
    bool centric = false;
    if (half)
      for (const Whole& r : proper) centric = centric || fixes(negated(r), h, k, l);
    const std::size_t b = static_cast<std::size_t>(fine_bin(d));
    weight[b] += times * stabiliser;
    if (!centro && !centric) acentric_weight[b] += times * stabiliser;
  }

  // Reflections h1..h2 of the row whose centring allows them.
  static std::int64_t allowed_in(const std::array<bool, 6>& allowed, bool all, std::int64_t h1, std::int64_t h2) {
    if (all) return h2 - h1 + 1;
    auto floor_div = [](std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    std::int64_t n = 0;
    for (std::int64_t r = 0; r < 6; ++r)
      if (allowed[static_cast<std::size_t>(r)]) n += floor_div(h2 - r, 6) - floor_div(h1 - 1 - r, 6);
    return n;
  }

  // The largest 1/d^2 that each fine bin (and the resolution limit) takes:
  // fine_bin(1/sqrt(q)) grows with q, so a bin is the q between two of these,
  // found here once with the very arithmetic that files every reflection.
  std::vector<double> top_of_bin;  // [0..kFineBins]; [0] below every q
  double top_inside = 0;           // the largest q with 1/sqrt(q) >= dmin

  static int bin_of(double q) { return fine_bin(1.0 / std::sqrt(q)); }

  void find_bin_tops() {
    // The largest q > 0 for which `keep` holds, `keep` being true at small q
    // and false beyond some point, starting from a close guess.
    auto largest = [](double guess, auto keep) {
      double q = guess;
      const double inf = std::numeric_limits<double>::infinity();
      while (q > 0.0 && !keep(q)) q = std::nextafter(q, 0.0);
      while (std::isfinite(q) && keep(std::nextafter(q, inf))) q = std::nextafter(q, inf);
      return q;
    };
    top_of_bin.assign(static_cast<std::size_t>(kFineBins) + 1, 0.0);
    top_of_bin[0] = -1.0;
    for (int b = 1; b < kFineBins; ++b) {
      const double lower = static_cast<double>(kFineBins - b) / 100.0;
      top_of_bin[static_cast<std::size_t>(b)] = largest(1.0 / (lower * lower), [b](double q) { return bin_of(q) <= b; });
    }
    top_of_bin[static_cast<std::size_t>(kFineBins)] = std::numeric_limits<double>::max();
    const double dm = dmin;
    top_inside = largest(1.0 / (dmin * dmin), [dm](double q) { return 1.0 / std::sqrt(q) >= dm; });
  }

  // Walks one side of the row away from the vertex of q(h), a run of one fine
  // bin at a time: h_start to h_end in steps of `step` (+1 or -1), 1/d^2
  // growing all the way. Each reflection adds `times` (a row and its
  // opposite are counted together).
  void walk(std::int64_t k, std::int64_t l, double qa, double qb, double qc, const std::array<bool, 6>& allowed,
            bool all, std::int64_t h_start, std::int64_t h_end, int step, std::int64_t times) {
    auto q_of = [&](std::int64_t h) {
      return inverse_d_squared(X, static_cast<double>(h), static_cast<double>(k), static_cast<double>(l));
    };
    std::int64_t h = h_start;
    while (step > 0 ? h <= h_end : h >= h_end) {
      const double q = q_of(h);
      if (!(q <= top_inside)) return;
      const int bin = bin_of(q);
      const double top = std::min(top_of_bin[static_cast<std::size_t>(bin)], top_inside);
      // Where q reaches the top of the bin on this side, then the exact edge.
      const double disc = qb * qb - 4.0 * qa * (qc - top);
      const double root = disc > 0.0 ? std::sqrt(disc) : 0.0;
      const double t = step > 0 ? (-qb + root) / (2.0 * qa) : (-qb - root) / (2.0 * qa);
      std::int64_t last = h;
      if (std::isfinite(t)) {
        const double clamped = step > 0 ? std::clamp(std::floor(t), static_cast<double>(h), static_cast<double>(h_end))
                                        : std::clamp(std::ceil(t), static_cast<double>(h_end), static_cast<double>(h));
        last = static_cast<std::int64_t>(clamped);
      }
      while (last != h && !(q_of(last) <= top)) last -= step;
      while (last != h_end && q_of(last + step) <= top) last += step;
      const std::int64_t n = times * allowed_in(allowed, all, std::min(h, last), std::max(h, last));
      weight[static_cast<std::size_t>(bin)] += n;
      if (!centro) acentric_weight[static_cast<std::size_t>(bin)] += n;
      h = last + step;
    }
  }

  void count_row(std::int64_t k, std::int64_t l, std::int64_t h_lo, std::int64_t h_hi, std::int64_t times) {
    // The h that some operator fixes; a whole row fixed is counted point by point.
    std::int64_t fixed[2 * Symm::kMaxOperators + 2];
    int n_fixed = 0;
    for (const Whole& m : special) {
      // (image - v)_j = a_j h + b_j for the three components.
      std::int64_t a[3], b[3];
      for (int j = 0; j < 3; ++j) {
        a[j] = m[static_cast<std::size_t>(j)] - (j == 0 ? 1 : 0);
        b[j] = m[static_cast<std::size_t>(3 + j)] * k + m[static_cast<std::size_t>(6 + j)] * l - (j == 1 ? k : j == 2 ? l : 0);
      }
      bool none = false, have = false;
      std::int64_t at = 0;
      for (int j = 0; j < 3 && !none; ++j) {
        if (a[j] == 0) {
          none = b[j] != 0;
        } else if (b[j] % a[j] != 0) {
          none = true;
        } else if (!have) {
          at = -b[j] / a[j];
          have = true;
        } else {
          none = at != -b[j] / a[j];
        }
      }
      if (none) continue;
      if (!have) {
        for (std::int64_t h = h_lo; h <= h_hi; ++h) add_alone(h, k, l, times);
        return;
      }
      if (at >= h_lo && at <= h_hi) fixed[n_fixed++] = at;
    }
    std::sort(fixed, fixed + n_fixed);
    n_fixed = static_cast<int>(std::unique(fixed, fixed + n_fixed) - fixed);

    std::array<bool, 6> allowed{};
    for (int r = 0; r < 6; ++r)
      allowed[static_cast<std::size_t>(r)] =
          latabs(lattice, r, static_cast<std::int32_t>(k), static_cast<std::int32_t>(l)) == 0;

    const double qa = X[0];
    const double qb = static_cast<double>(X[4]) * static_cast<double>(l) + static_cast<double>(X[5]) * static_cast<double>(k);
    const double qc = static_cast<double>(X[1]) * static_cast<double>(k * k) +
                      static_cast<double>(X[2]) * static_cast<double>(l * l) +
                      static_cast<double>(X[3]) * static_cast<double>(k * l);
    const double vertex = -qb / (2.0 * qa);
    const std::int64_t split = static_cast<std::int64_t>(
        std::clamp(std::ceil(vertex), static_cast<double>(h_lo), static_cast<double>(h_hi) + 1.0));
    bool all = true;
    for (bool a : allowed) all = all && a;
    walk(k, l, qa, qb, qc, allowed, all, split, h_hi, +1, times);
    walk(k, l, qa, qb, qc, allowed, all, split - 1, h_lo, -1, times);

    // The walk counted the fixed points as ordinary ones: take that back and
    // add each with its own weight.
    for (int i = 0; i < n_fixed; ++i) {
      const std::int64_t h = fixed[i];
      const double q = inverse_d_squared(X, static_cast<double>(h), static_cast<double>(k), static_cast<double>(l));
      if (q <= top_inside && allowed[static_cast<std::size_t>(((h % 6) + 6) % 6)]) {
        const std::size_t b = static_cast<std::size_t>(bin_of(q));
        weight[b] -= times;
        if (!centro) acentric_weight[b] -= times;
      }
      add_alone(h, k, l, times);
    }
  }
};

// The range of the second index that a quadratic form A t^2 + B t + C <= 0
// allows, widened by one against rounding; false when none.
bool quadratic_range(double A, double B, double C, std::int64_t bound, std::int64_t& lo, std::int64_t& hi) {
  lo = -bound;
  hi = bound;
  if (!(A > 0.0)) return true;
  const double disc = B * B - 4.0 * A * C;
  if (disc < 0.0) return false;
  const double root = std::sqrt(disc);
  lo = static_cast<std::int64_t>(std::max(static_cast<double>(-bound), std::floor((-B - root) / (2.0 * A)) - 1.0));
  hi = static_cast<std::int64_t>(std::min(static_cast<double>(bound), std::ceil((-B + root) / (2.0 * A)) + 1.0));
  return lo <= hi;
}

// The rows of a count: q minimised over h is a form in k and l,
// A k^2 + B k l + C l^2, below Q = 1/dmin^2 on the rows that meet the sphere;
// the planes of l run from 0 to l_hi, the indices within +-hmax, +-kmax.
struct RowPlan {
  double Q = 0, A = 0, B = 0, C = 0;
  std::int64_t hmax = 0, kmax = 0, lmax = 0, l_hi = 0;

  // The k of plane l whose rows meet the sphere; false for none.
  bool k_range(std::int64_t l, std::int64_t& k_lo, std::int64_t& k_hi) const {
    const double fl = static_cast<double>(l);
    return quadratic_range(A, B * fl, C * fl * fl - Q, kmax, k_lo, k_hi);
  }
};

RowPlan plan_rows(const std::array<float, 9>& X, const Cell& cell, double dmin) {
  RowPlan p;
  const auto limit = [dmin](float axis) {
    const double m = std::trunc(std::fabs(static_cast<double>(axis)) / dmin);
    return static_cast<std::int64_t>(std::min(m, 1.0e6));
  };
  p.hmax = limit(cell[0]);
  p.kmax = limit(cell[1]);
  p.lmax = limit(cell[2]);
  const double qa = X[0];
  if (!(qa > 0.0)) return p;
  // Minimised over k as well, the form is D l^2.
  p.Q = 1.0 / (dmin * dmin);
  const double x1 = X[1], x2 = X[2], x3 = X[3], x4 = X[4], x5 = X[5];
  p.A = x1 - x5 * x5 / (4.0 * qa);
  p.B = x3 - x4 * x5 / (2.0 * qa);
  p.C = x2 - x4 * x4 / (4.0 * qa);
  const double D = p.A > 0.0 ? p.C - p.B * p.B / (4.0 * p.A) : 0.0;
  p.l_hi = p.lmax;
  if (D > 0.0) p.l_hi = std::min<std::int64_t>(p.lmax, static_cast<std::int64_t>(std::floor(std::sqrt(p.Q / D)) + 1.0));
  return p;
}

// The rows a count would visit.
double row_total(const RowPlan& p) {
  double rows = 0;
  for (std::int64_t l = 0; l <= p.l_hi; ++l) {
    std::int64_t k_lo, k_hi;
    if (p.k_range(l, k_lo, k_hi)) rows += static_cast<double>(k_hi - k_lo + 1);
  }
  return rows;
}

// Fills the counter's group, its special operators and its proper rotations
// from the frame's operators; false unless these are whole-number matrices,
// the identity first, forming a group.
bool take_whole_group(const CrystalFrame& frame, RowCounter& counter) {
  bool whole = true;
  std::vector<Whole> rotations;
  const int count = std::clamp(frame.operator_count, 1, Symm::kMaxOperators);
  for (int n = 1; n <= count && whole; ++n) {
    Whole m{};
    for (int e = 0; e < 9; ++e) {
      const float v = frame.operators[static_cast<std::size_t>(n)][static_cast<std::size_t>(e)];
      m[static_cast<std::size_t>(e)] = std::llround(v);
      whole = whole && static_cast<float>(m[static_cast<std::size_t>(e)]) == v;
    }
    if (n == 1) whole = whole && is_identity(m);
    add_once(rotations, m);
  }
  for (const Whole& m : rotations) {
    add_once(counter.group, m);
    if (counter.half) add_once(counter.group, negated(m));
    if (!is_identity(m)) {
      counter.proper.push_back(m);
      add_once(counter.special, m);
    }
    add_once(counter.special, negated(m));
  }
  for (const Whole& a : counter.group)
    for (const Whole& b : counter.group)
      whole = whole && std::find(counter.group.begin(), counter.group.end(), applied_in_turn(a, b)) != counter.group.end();
  return whole;
}

// Counts the rows of the plan into the counter's weights. Row -k, -l holds
// the opposites of row k, l, which fall in the same bins and are allowed,
// absent, fixed and centric alike: each pair is counted once, twice over;
// row 0, 0 is its own opposite. The planes of l go in at most 64 runs, each
// on one thread with weights of its own: the weights are whole numbers, so
// their sum is the same in any order.
void count_planes(const RowPlan& plan, RowCounter& counter) {
  counter.weight.assign(static_cast<std::size_t>(kFineBins) + 1, 0);
  counter.acentric_weight.assign(static_cast<std::size_t>(kFineBins) + 1, 0);
  counter.find_bin_tops();
  const std::int64_t l_hi = plan.l_hi;
  const std::int64_t planes_per_run = std::max<std::int64_t>(1, (l_hi + 64) / 64);
  const std::int64_t runs = block_count(0, l_hi + 1, planes_per_run);
  std::vector<std::vector<std::int64_t>> run_weight(static_cast<std::size_t>(runs)),
      run_acentric(static_cast<std::size_t>(runs));
  parallel_blocks(0, l_hi + 1, planes_per_run, [&](std::int64_t run, std::int64_t first_l, std::int64_t end_l) {
    RowCounter part = counter;  // its weights all zero
    for (std::int64_t l = first_l; l < end_l; ++l) {
      std::int64_t k_lo, k_hi;
      if (!plan.k_range(l, k_lo, k_hi)) continue;
      if (l == 0) k_lo = std::max<std::int64_t>(k_lo, 0);
      for (std::int64_t k = k_lo; k <= k_hi; ++k) {
        std::int32_t h_lo = static_cast<std::int32_t>(-plan.hmax), h_hi = static_cast<std::int32_t>(plan.hmax);
        if (!h_range_in_sphere(counter.X, static_cast<std::int32_t>(k), static_cast<std::int32_t>(l), plan.Q, h_lo,
                               h_hi))
          continue;
        if (h_lo > h_hi) continue;
        part.count_row(k, l, h_lo, h_hi, k == 0 && l == 0 ? 1 : 2);
      }
    }
    run_weight[static_cast<std::size_t>(run)] = std::move(part.weight);
    run_acentric[static_cast<std::size_t>(run)] = std::move(part.acentric_weight);
  });
  for (std::size_t run = 0; run < run_weight.size(); ++run) {
    for (std::size_t b = 0; b < run_weight[run].size(); ++b) {
      counter.weight[b] += run_weight[run][b];
      counter.acentric_weight[b] += run_acentric[run][b];
    }
  }
}

}  // namespace

void count_theoretical_reflections(const CrystalFrame& frame, MergeMode mode, double dmin,
                                   std::vector<StatisticsSums>& bins) {
  if (!(dmin > 0.0)) return;
  const Symm symm = operators_of(frame);
  RowCounter counter(frame.metric, symm);
  counter.dmin = dmin;
  counter.lattice = frame.lattice;
  counter.centro = frame.centrosymmetric();
  counter.half = mode >= kMergeAll;

  // Operators that are not whole-number matrices forming a group are counted
  // the long way, with images rounded one by one.
  const bool whole = take_whole_group(frame, counter);
  const RowPlan plan = plan_rows(frame.metric, frame.cell, dmin);
  if (!whole || !(frame.metric[0] > 0.0f) || plan.hmax >= 1000000 || plan.kmax >= 1000000 || plan.lmax >= 1000000) {
    count_theoretical_reflections_directly(frame, mode, dmin, bins);
    return;
  }
  // Beyond some tens of millions of rows only indices far past any
  // measurement ask for a count, and it would not end in useful time.
  if (row_total(plan) > 5.0e7) return;

  count_planes(plan, counter);
  const double order = static_cast<double>(counter.group.size());
  const std::size_t last = std::min(bins.size(), counter.weight.size());
  for (std::size_t b = 1; b < last; ++b) {
    // Equivalent reflections share a spacing, so whole orbits fall in one bin.
    // Where the cell does not quite have the symmetry of the group, an orbit
    // may straddle an edge and each bin takes its share of it.
    bins[b][kTheory] += static_cast<double>(counter.weight[b]) / order;
    bins[b][kTheoryAcentric] += static_cast<double>(counter.acentric_weight[b]) / order;
  }
}

void count_theoretical_reflections_directly(const CrystalFrame& frame, MergeMode mode, double dmin,
                                            std::vector<StatisticsSums>& bins) {
  if (!(dmin > 0.0)) return;
  const Cell& cell = frame.cell;
  const std::array<float, 9>& X = frame.metric;
  const auto limit = [dmin](float axis) {
    const double m = std::trunc(std::fabs(static_cast<double>(axis)) / dmin);
    return static_cast<std::int32_t>(std::min(m, 1.0e6));
  };
  const std::int32_t hmax = limit(cell[0]), kmax = limit(cell[1]), lmax = limit(cell[2]);
  // A sphere of more than a billion reflections comes only from indices far
  // beyond any measurement; counting it would not end in useful time.
  if (4.19 * volume(cell) / (dmin * dmin * dmin) > 1.0e9) return;
  const bool half = mode >= kMergeAll;
  const bool centro = frame.centrosymmetric();
  const char lattice = frame.lattice;
  const Symm symm = operators_of(frame);
  const std::vector<Rotation> rotations = rotations_after_identity(symm);

  const double q_limit = 1.0 / (dmin * dmin);
  for (std::int32_t l = half ? 0 : -lmax; l <= lmax; ++l) {
    for (std::int32_t k = -kmax; k <= kmax; ++k) {
      std::int32_t h_lo = -hmax, h_hi = hmax;
      if (!h_range_in_sphere(X, k, l, q_limit, h_lo, h_hi)) continue;
      for (std::int32_t h = h_lo; h <= h_hi; ++h) {
        if (half && !in_friedel_half(h, k, l)) continue;
        if (latabs(lattice, h, k, l) != 0 || space_group_absent(symm, centro, h, k, l)) continue;
        const double q = inverse_d_squared(X, h, k, l);
        if (!(q > 0.0)) continue;  // also 0 0 0, which has no spacing
        const double d = 1.0 / std::sqrt(q);
        if (d < dmin) continue;
        bool centric = false;
        if (!first_of_its_class(rotations, half, h, k, l, centric)) continue;
        StatisticsSums& bin = bins[static_cast<std::size_t>(fine_bin(d))];
        bin[kTheory] += 1;
        if (!centro && !centric) bin[kTheoryAcentric] += 1;
      }
    }
  }
}

}  // namespace tarvo
