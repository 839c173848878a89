// Merging of datasets into blocks with F+ and F-, the signal/noise table and
// the scaling of the blocks.
#include "setup/anomalous.hpp"

#include <algorithm>
#include <cmath>

#include "core/dataset_store.hpp"
#include "core/format.hpp"
#include "core/merge_mode.hpp"

namespace tarvo {

namespace {

constexpr int kMinNeighbours = 10;       // fewer neighbours give no local scale
constexpr double kReferenceSelection = 1.0;  // weakest pair taken as a local reference

// A list of entries first..last in (l, k, h) order, with a table of the
// consecutive entries of each (k, l) cell in JS (first) and JR (last, 0 when
// the cell is empty), so that the neighbours of a reflection are found by
// visiting the cells of its box only.
class CellTable {
 public:
  // False when there would be more cells than the store can hold.
  bool build(Store& st, std::int32_t first, std::int32_t last) {
    st_ = &st;
    first_ = first;
    last_ = last;
    if (last < first) return true;
    kmin_ = kmax_ = st.K[first];
    lmin_ = st.L[first];
    lmax_ = st.L[last];
    for (std::int32_t i = first; i <= last; ++i) {
      kmin_ = std::min(kmin_, st.K[i]);
      kmax_ = std::max(kmax_, st.K[i]);
    }
    nk_ = static_cast<std::int64_t>(kmax_) - kmin_ + 1;
    const std::int64_t cells = nk_ * (static_cast<std::int64_t>(lmax_) - lmin_ + 1);
    if (cells > st.capacity) return false;
    std::fill(st.JS.data() + 1, st.JS.data() + 1 + cells, 0);
    std::fill(st.JR.data() + 1, st.JR.data() + 1 + cells, 0);
    for (std::int32_t i = first; i <= last; ++i) {
      const std::int64_t c = cell(st.K[i], st.L[i]);
      if (st.JR[c] == 0) st.JS[c] = i;
      st.JR[c] = i;
    }
    return true;
  }

  // Calls visit(i) for each entry within the sphere around (h, k, l).
  template <typename Visit>
  void neighbours(std::int32_t h, std::int32_t k, std::int32_t l, const ScalingSphere& sp,
                  const std::array<float, 9>& X, Visit&& visit) const {
    if (last_ < first_) return;
    const Store& st = *st_;
    const double r2 = sp.radius * sp.radius;
    const std::int32_t l0 = std::max(lmin_, l - sp.nc), l1 = std::min(lmax_, l + sp.nc);
    const std::int32_t k0 = std::max(kmin_, k - sp.nb), k1 = std::min(kmax_, k + sp.nb);
    const std::int32_t hlo = h - sp.na, hhi = h + sp.na;
    const std::int32_t* H = st.H.data();
    for (std::int32_t lc = l0; lc <= l1; ++lc) {
      for (std::int32_t kc = k0; kc <= k1; ++kc) {
        const std::int64_t c = cell(kc, lc);
        const std::int32_t end = st.JR[c];
        if (end == 0) continue;
        // The entries of a cell ascend in h: start at the first with h' >= h - na.
        std::int32_t i = static_cast<std::int32_t>(std::lower_bound(H + st.JS[c], H + end + 1, hlo) - H);
        const double dk = kc - k, dl = lc - l;
        const double fixed = X[1] * dk * dk + X[2] * dl * dl + X[3] * dk * dl;
        for (; i <= end && H[i] <= hhi; ++i) {
          const double dh = H[i] - h;
          if (fixed + X[0] * dh * dh + X[4] * dh * dl + X[5] * dh * dk <= r2) visit(i);
        }
      }
    }
  }

 private:
  std::int64_t cell(std::int32_t k, std::int32_t l) const {
    return (k - kmin_) + nk_ * (static_cast<std::int64_t>(l) - lmin_) + 1;
  }

  const Store* st_ = nullptr;
  std::int32_t first_ = 0, last_ = -1;
  std::int32_t kmin_ = 0, kmax_ = 0, lmin_ = 0, lmax_ = 0;
  std::int64_t nk_ = 1;
};

double s2_at(const Session& s, std::int32_t i) {
  const Store& st = s.store;
  return s2_of(s.run.X, st.H[i], st.K[i], st.L[i]);
}

}  // namespace

ScalingSphere scaling_sphere(const Cell& cell, std::int64_t target) {
  ScalingSphere sp;
  const double a = std::fabs(cell[0]), b = std::fabs(cell[1]), c = std::fabs(cell[2]);
  // A cell without length never fills the box: no local scaling.
  if (target < 1 || !(std::max({a, b, c}) > 0.0)) return sp;
  const std::int64_t wanted = 4 * target;
  // r grows in steps of 0.0001 counted as whole steps, so that it carries no
  // rounding drift however far it goes.
  for (std::int64_t step = 1;; ++step) {
    const double r = step * 0.0001;
    const std::int64_t na = static_cast<std::int64_t>(r * a + 0.5), nb = static_cast<std::int64_t>(r * b + 0.5),
                       nc = static_cast<std::int64_t>(r * c + 0.5);
    if ((2 * na + 1) * (2 * nb + 1) * (2 * nc + 1) >= wanted) {
      sp.on = true;
      sp.radius = r;
      sp.na = static_cast<int>(na);
      sp.nb = static_cast<int>(nb);
      sp.nc = static_cast<int>(nc);
      return sp;
    }
  }
}

ShellLimits shell_limits(double s2max) {
  // The offsets are running sums of 0.2 in single precision, as the table
  // has always been printed.
  static constexpr float kOffset[10] = {2.0000002f, 1.8000002f, 1.6000001f, 1.4000001f, 1.2f,
                                        1.0f,       0.8f,       0.6f,       0.4f,       0.2f};
  static constexpr double kFloor[10] = {6.0, 5.0, 4.0, 3.5, 3.0, 2.5, 2.0, 1.5, 1.0, 0.5};
  s2max = std::max(s2max, 0.063);
  const float dmin = static_cast<float>(std::trunc(10.0 / std::sqrt(s2max) + 0.5) * 0.1);
  ShellLimits d{};
  d[0] = 8.0;
  for (int j = 0; j < 10; ++j) d[j + 1] = std::max(static_cast<double>(dmin + kOffset[j]), kFloor[j]);
  d[11] = dmin;
  return d;
}

int shell_of(const ShellLimits& limits, double d) {
  for (int j = 0; j < 11; ++j) {
    if (d > limits[j]) return j;
  }
  return 11;
}

std::string shell_heading(const ShellLimits& limits) {
  std::string line = " Inf";
  for (double d : limits) line += " -" + fmt_f(d, 4, 1);
  return line + " A";
}

std::string shell_line(const std::array<double, 12>& value, const std::array<bool, 12>& present, int decimals) {
  std::string line(74, ' ');
  for (int j = 0; j < 12; ++j) {
    if (present[j]) line.replace(static_cast<std::size_t>(6 * j + 2), 6, fmt_f(value[j], 6, decimals));
  }
  return std::string(trimmed(line));
}

SignalNoiseLines signal_noise_lines(const SignalNoiseSums& s) {
  std::array<double, 12> v1{}, v2{};
  std::array<bool, 12> p1{}, p2{};
  bool any1 = false, any2 = false;
  for (int j = 0; j < 12; ++j) {
    if (s.N[j] >= 0.5) {
      v1[j] = s.P[j] / std::max(s.Q[j], 0.0001);
      p1[j] = any1 = true;
    }
    if (s.M[j] >= 0.5) {
      v2[j] = s.U[j] / std::max(s.V[j], 0.0001);
      p2[j] = any2 = true;
    }
  }
  SignalNoiseLines lines;
  if (any1) lines.sigmas = shell_line(v1, p1, 2);
  if (any2) lines.variances = shell_line(v2, p2, 2);
  return lines;
}

MergedBlock merge_block(Session& s, int dataset, std::int32_t first) {
  MergedBlock r;
  Store& st = s.store;
  r.block.first = first;
  r.block.last = first - 1;
  r.block.dataset = dataset;

  ReflectionSelector selector(s, kMergeAll);
  std::int32_t nw = 0;
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
    if (st.NDS[i] != dataset) continue;
    // A measurement without a finite intensity and a positive sigma has no
    // weight to give to a mean.
    if (!std::isfinite(st.F[i]) || !(st.S[i] > 0.0f) || !std::isfinite(st.S[i])) continue;
    selector.offer(i, nw);
  }
  if (nw == 0) {
    r.end = MergedBlock::End::kNoSelection;
    return r;
  }
  if (!try_sort_work_list(st, nw)) {
    r.end = MergedBlock::End::kNoWorkingSpace;
    return r;
  }
  double s2max = 0;
  for (std::int32_t j = 1; j <= nw; ++j) s2max = std::max(s2max, s2_of(s.run.X, st.HH[j], st.HK[j], st.HL[j]));
  r.limits = shell_limits(s2max);

  std::int32_t next = first;
  std::int32_t g = 1;
  while (g <= nw) {
    const std::int32_t e0 = st.JR[g];
    const std::int32_t h = st.HH[e0], k = st.HK[e0], l = st.HL[e0];
    std::int32_t end = g + 1;
    while (end <= nw) {
      const std::int32_t e = st.JR[end];
      if (st.HH[e] != h || st.HK[e] != k || st.HL[e] != l) break;
      ++end;
    }
    double n_side[2] = {0, 0}, sum_i[2] = {0, 0}, sum_w[2] = {0, 0};
    for (std::int32_t j = g; j < end; ++j) {
      const std::int32_t e = st.JR[j];
      const std::int32_t i = st.JC[e];
      const int side = st.JQ[e] < 0 ? 1 : 0;
      const double sigma = st.S[i];
      n_side[side] += 1;
      sum_i[side] += st.F[i];
      sum_w[side] += 1.0 / (sigma * sigma);
    }
    const double n = n_side[0] + n_side[1];
    const double mean = (sum_i[0] + sum_i[1]) / n;
    const double sigma = 1.0 / std::sqrt(sum_w[0] + sum_w[1]);
    if (mean >= 0.5 * sigma) {
      if (next > st.capacity) {
        r.end = MergedBlock::End::kStoreFull;
        return r;
      }
      double amp[2];
      for (int side = 0; side < 2; ++side) {
        amp[side] = n_side[side] > 0.1 && sum_i[side] > 0.5 * sigma * n_side[side] ? std::sqrt(sum_i[side] / n_side[side])
                                                                                 : kAbsent;
      }
      st.H[next] = h;
      st.K[next] = k;
      st.L[next] = l;
      st.F[next] = static_cast<float>(mean);
      st.S[next] = static_cast<float>(sigma);
      st.A[next] = static_cast<float>(amp[0]);
      st.B[next] = static_cast<float>(amp[1]);
      st.NDS[next] = dataset;
      if (is_absent(amp[0]) || is_absent(amp[1])) {
        st.C[next] = 0.0f;
      } else {
        const double fp = amp[0], fm = amp[1];
        const double f = 0.5 * (fp * fp + fm * fm);
        st.C[next] = static_cast<float>(std::min(fp * fp * std::sqrt(sum_w[0]), fm * fm * std::sqrt(sum_w[1])));
        st.F[next] = static_cast<float>(f);
        ++r.pairs;
        const double d = 1.0 / std::sqrt(std::max(s2_of(s.run.X, h, k, l), 1e-30));
        const int j = shell_of(r.limits, d);
        const double D = std::fabs(fp - fm);
        SignalNoiseSums& sums = r.sums;
        sums.P[j] += D * 0.70710677;
        sums.Q[j] += std::sqrt(sigma + f) - std::sqrt(f);
        sums.N[j] += n;
        sums.M[j] += n - 2;
        if (n >= 2.5) {
          // The spread of the single amplitudes about their side's mean.
          double e = 0;
          for (std::int32_t jj = g; jj < end; ++jj) {
            const std::int32_t ee = st.JR[jj];
            const double a = st.JQ[ee] < 0 ? fm : fp;
            const double x = a - std::sqrt(std::max(static_cast<double>(st.F[st.JC[ee]]), 0.0));
            e += x * x;
          }
          sums.U[j] += D * std::sqrt(n / 2 - 1);
          sums.V[j] += std::sqrt(e / n);
        }
      }
      ++next;
    }
    g = end;
  }
  r.block.last = next - 1;
  r.end = r.block.size() > 0 ? MergedBlock::End::kMerged : MergedBlock::End::kNoData;
  return r;
}

FriedelScaling scale_friedel_locally(Session& s, const Block& b, const ScalingSphere& sphere) {
  FriedelScaling r;
  if (!sphere.on) return r;
  Store& st = s.store;
  // The reference list: copies of the well-measured pairs, after the block.
  std::int32_t last = b.last;
  for (std::int32_t i = b.first; i <= b.last; ++i) {
    if (!(st.C[i] > kReferenceSelection)) continue;
    if (last + 1 > st.capacity) {
      r.store_full = true;
      return r;
    }
    ++last;
    st.H[last] = st.H[i];
    st.K[last] = st.K[i];
    st.L[last] = st.L[i];
    st.A[last] = st.A[i];
    st.B[last] = st.B[i];
  }
  if (last == b.last) return r;
  CellTable table;
  if (!table.build(st, b.last + 1, last)) {
    r.store_full = true;
    return r;
  }
  double total = 0, before_diff = 0, before_sum = 0, after_diff = 0, after_sum = 0;
  for (std::int32_t i = b.first; i <= b.last; ++i) {
    const double fp = st.A[i], fm = st.B[i];
    if (!(fp > 0.0) || !(fm > 0.0)) continue;
    const std::int32_t h = st.H[i], k = st.K[i], l = st.L[i];
    double sa = 0, sb = 0;
    std::int64_t m = 0;
    table.neighbours(h, k, l, sphere, s.run.X, [&](std::int32_t j) {
      // The record itself, when it is a reference, says nothing about its
      // surroundings; a weak record is not in the list and nothing is taken off.
      ++m;
      if (st.H[j] == h && st.K[j] == k && st.L[j] == l) return;
      sa += st.A[j];
      sb += st.B[j];
    });
    const double f = m >= kMinNeighbours && std::min(sa, sb) >= 1e-6 ? std::sqrt(sb / sa) : 1.0;
    const double np = f * fp, nm = fm / f;
    st.A[i] = static_cast<float>(np);
    st.B[i] = static_cast<float>(nm);
    total += static_cast<double>(m - 1);
    ++r.records;
    before_diff += std::fabs(fp * fp - fm * fm);
    before_sum += 0.5 * (fp * fp + fm * fm);
    after_diff += std::fabs(np * np - nm * nm);
    after_sum += 0.5 * (np * np + nm * nm);
  }
  r.done = true;
  r.neighbours_average = total / std::max(r.records, 1);
  r.ranom_before = before_diff / std::max(before_sum, 0.0001);
  r.ranom_after = after_diff / std::max(after_sum, 0.0001);
  return r;
}

ReferenceScaling scale_to_reference(Session& s, const Block& ref, const Block& b, const ScalingSphere& sphere) {
  ReferenceScaling r;
  Store& st = s.store;
  // Matched pairs after the block: A the amplitude in the reference, B in this block.
  std::int32_t last = b.last;
  double n = 0, ss = 0, ss2 = 0, st_ = 0, sst = 0;
  std::int32_t i = ref.first, j = b.first;
  while (i <= ref.last && j <= b.last) {
    const int c = compare_lkh(st.H[i], st.K[i], st.L[i], st.H[j], st.K[j], st.L[j]);
    if (c < 0) {
      ++i;
      continue;
    }
    if (c > 0) {
      ++j;
      continue;
    }
    if (st.F[i] > st.S[i] && st.F[j] > st.S[j]) {
      if (last + 1 > st.capacity) {
        r.end = ReferenceScaling::End::kStoreFull;
        return r;
      }
      ++last;
      st.H[last] = st.H[j];
      st.K[last] = st.K[j];
      st.L[last] = st.L[j];
      const double a = std::sqrt(static_cast<double>(st.F[i])), bb = std::sqrt(static_cast<double>(st.F[j]));
      st.A[last] = static_cast<float>(a);
      st.B[last] = static_cast<float>(bb);
      const double s2 = s2_at(s, j), t = std::log(a) - std::log(bb);
      n += 1;
      ss += s2;
      ss2 += s2 * s2;
      st_ += t;
      sst += s2 * t;
    }
    ++i;
    ++j;
  }
  r.pairs = last - b.last;
  const double D = n * ss2 - ss * ss;
  if (r.pairs == 0 || D < 1e-6) return r;
  r.G = std::exp((st_ * ss2 - sst * ss) / D);
  r.b = (n * sst - ss * st_) / D;
  for (std::int32_t p = b.first; p <= b.last; ++p) {
    const double g = r.G * std::exp(r.b * s2_at(s, p));
    if (!is_absent(st.A[p])) st.A[p] = static_cast<float>(g * st.A[p]);
    if (!is_absent(st.B[p])) st.B[p] = static_cast<float>(g * st.B[p]);
    st.F[p] = static_cast<float>(g * g * st.F[p]);
    st.S[p] = static_cast<float>(g * g * st.S[p]);
  }
  for (std::int32_t p = b.last + 1; p <= last; ++p) {
    st.B[p] = static_cast<float>(r.G * std::exp(r.b * s2_at(s, p)) * st.B[p]);
  }
  r.end = ReferenceScaling::End::kScaled;
  if (!sphere.on) return r;

  CellTable table;
  if (!table.build(st, b.last + 1, last)) {
    r.end = ReferenceScaling::End::kStoreFull;
    return r;
  }
  r.local = true;
  double total = 0, count = 0, before_diff = 0, before_ref = 0, after_diff = 0, after_ref = 0;
  for (std::int32_t p = b.first; p <= b.last; ++p) {
    const std::int32_t h = st.H[p], k = st.K[p], l = st.L[p];
    double sr = 0, sc = 0, iref = 0;
    std::int64_t m = 0;
    bool same = false;
    table.neighbours(h, k, l, sphere, s.run.X, [&](std::int32_t q) {
      if (st.H[q] == h && st.K[q] == k && st.L[q] == l) {
        same = true;
        const double a = std::max(static_cast<double>(st.A[q]), 0.0);
        iref = a * a;
        return;
      }
      ++m;
      sr += st.A[q];
      sc += st.B[q];
    });
    if (same) {
      before_diff += std::fabs(iref - st.F[p]);
      before_ref += iref;
    }
    if (std::min(sc, sr) >= 1e-6) {
      if (m >= kMinNeighbours) {
        const double q = sr / sc;
        st.F[p] = static_cast<float>(q * q * st.F[p]);
        st.S[p] = static_cast<float>(q * q * st.S[p]);
        // An absent amplitude stays absent: a small factor would lift the
        // marker into the range of measured values.
        if (!is_absent(st.A[p])) st.A[p] = static_cast<float>(q * st.A[p]);
        if (!is_absent(st.B[p])) st.B[p] = static_cast<float>(q * st.B[p]);
      }
      total += static_cast<double>(m - 1);
    }
    count += 1;
    if (same) {
      after_diff += std::fabs(iref - st.F[p]);
      after_ref += iref;
    }
  }
  r.neighbours_average = total / std::max(count, 1.0);
  r.ranom_before = before_diff / std::max(before_ref, 0.0001);
  r.ranom_after = after_diff / std::max(after_ref, 0.0001);
  return r;
}

std::string correlation_line(const Session& s, const Block& earlier, const Block& latest, const ShellLimits& limits) {
  const Store& st = s.store;
  std::array<double, 12> n{}, sx{}, sy{}, sxx{}, syy{}, sxy{};
  std::int32_t i = earlier.first, j = latest.first;
  while (i <= earlier.last && j <= latest.last) {
    const int c = compare_lkh(st.H[i], st.K[i], st.L[i], st.H[j], st.K[j], st.L[j]);
    if (c < 0) {
      ++i;
      continue;
    }
    if (c > 0) {
      ++j;
      continue;
    }
    if (st.A[i] >= 0.0f && st.B[i] >= 0.0f && st.A[j] >= 0.0f && st.B[j] >= 0.0f) {
      const double d = 1.0 / std::sqrt(std::max(s2_at(s, j), 1e-30));
      const int sh = shell_of(limits, d);
      const double x = st.A[j] - st.B[j], y = st.A[i] - st.B[i];
      n[sh] += 1;
      sx[sh] += x;
      sy[sh] += y;
      sxx[sh] += x * x;
      syy[sh] += y * y;
      sxy[sh] += x * y;
    }
    ++i;
    ++j;
  }
  std::array<double, 12> cc{};
  std::array<bool, 12> present{};
  for (int sh = 0; sh < 12; ++sh) {
    const double vx = n[sh] * sxx[sh] - sx[sh] * sx[sh], vy = n[sh] * syy[sh] - sy[sh] * sy[sh];
    if (n[sh] < 1.5 || vx < 1e-6 || vy < 1e-6) continue;
    cc[sh] = 100.0 * (n[sh] * sxy[sh] - sx[sh] * sy[sh]) / std::sqrt(vx * vy);
    present[sh] = true;
  }
  return shell_line(cc, present, 1);
}

}  // namespace tarvo
