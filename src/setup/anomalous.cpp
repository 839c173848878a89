// Merging of datasets into blocks with F+ and F-, the signal/noise table and
// the scaling of the blocks.
#include "setup/anomalous.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/format.hpp"
#include "core/merge_mode.hpp"

namespace tarvo {

namespace {

constexpr int kMinNeighbours = 10;       // fewer neighbours give no local scale
constexpr double kReferenceSelection = 1.0;  // weakest pair taken as a local reference

// The sums over the neighbours of a reflection in a list of entries
// first..last in (l, k, h) order, unique indices, each with two amplitudes
// a and b. The consecutive entries of each (k, l) cell run from cell_first_
// to cell_last_ (0 when the cell is empty). For each offset (dk, dl) within
// the box, the sphere holds a fixed range of dh, worked out once; within a
// cell the entries ascend in h, so prefix sums give the sum over a range,
// and for reflections asked in ascending (l, k, h) order the ends of every
// range only move forward.
class SphereSums {
 public:
  struct Sums {
    std::int64_t count = 0;  // entries within the sphere, the reflection itself included
    double a = 0, b = 0;     // sums of the two amplitudes over them
    std::int32_t self = 0;   // the entry of the reflection itself, 0 when absent
  };

  // The list's indices are those of store records first..last; a[j] and b[j]
  // are the amplitudes of record first + j. False when there would be more
  // cells than the store has records.
  bool build(const Store& st, std::int32_t first, std::int32_t last, const std::vector<float>& a,
             const std::vector<float>& b, const ScalingSphere& sp, const std::array<float, 9>& X) {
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
    cell_first_.assign(static_cast<std::size_t>(cells) + 1, 0);
    cell_last_.assign(static_cast<std::size_t>(cells) + 1, 0);
    for (std::int32_t i = first; i <= last; ++i) {
      const std::size_t c = static_cast<std::size_t>(cell(st.K[i], st.L[i]));
      if (cell_last_[c] == 0) cell_first_[c] = i;
      cell_last_[c] = i;
    }
    const std::size_t n = static_cast<std::size_t>(last - first + 1);
    sum_a_.assign(n + 1, 0.0);
    sum_b_.assign(n + 1, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
      sum_a_[j + 1] = sum_a_[j] + a[j];
      sum_b_[j + 1] = sum_b_[j] + b[j];
    }
    const double r2 = sp.radius * sp.radius;
    offsets_.clear();
    for (int dl = -sp.nc; dl <= sp.nc; ++dl) {
      for (int dk = -sp.nb; dk <= sp.nb; ++dk) {
        const double fixed = X[1] * dk * dk + X[2] * dl * dl + X[3] * static_cast<double>(dk) * dl;
        Offset o{dk, dl, 1, 0};
        for (int dh = -sp.na; dh <= sp.na; ++dh) {
          if (fixed + X[0] * dh * dh + X[4] * static_cast<double>(dh) * dl + X[5] * static_cast<double>(dh) * dk <= r2) {
            o.lo = std::min(o.lo, dh);
            o.hi = std::max(o.hi, dh);
            if (o.lo > o.hi) o.lo = o.hi = dh;
          }
        }
        if (o.lo <= o.hi) offsets_.push_back(o);
      }
    }
    build_positions(st, cells);
    row_k_ = row_l_ = 0;
    row_valid_ = false;
    return true;
  }

  // The sums for the reflections `at` (store indices) of one row (k, l) of a
  // block, ascending in h; rows in ascending (l, k) order. Each reflection
  // adds up the cells in the order of the cursors, as query does, but the
  // work goes cursor by cursor along the row.
  void query_row(std::int32_t k, std::int32_t l, const std::vector<std::int32_t>& at, std::vector<Sums>& out) {
    const std::size_t n = at.size();
    out.assign(n, Sums{});
    if (last_ < first_ || n == 0) return;
    if (pos_.empty()) {
      // No table (a sparse list over a wide h range): the cells are scanned.
      for (std::size_t q = 0; q < n; ++q) out[q] = query(st_->H[at[q]], k, l);
      return;
    }
    if (!row_valid_ || k != row_k_ || l != row_l_) start_row(k, l);
    const std::int32_t* H = st_->H.data();
    h_.resize(n);
    count_.assign(n, 0);
    a_.assign(n, 0.0);
    b_.assign(n, 0.0);
    for (std::size_t q = 0; q < n; ++q) h_[q] = H[at[q]];
    const std::int32_t* P = pos_.data();
    const double* sum_a = sum_a_.data();
    const double* sum_b = sum_b_.data();
    const std::int64_t bottom = hmin_, top = hmax_ + 1;
    const std::int32_t first = first_;
    const std::int32_t* hq = h_.data();
    std::int64_t* cnt = count_.data();
    double* qa = a_.data();
    double* qb = b_.data();
    // Within the table for every cursor: no clipping needed.
    const bool inside = static_cast<std::int64_t>(hq[0]) - reach_ >= bottom &&
                        static_cast<std::int64_t>(hq[n - 1]) + reach_ <= top;
    for (const Cursor& c : cursors_) {
      const std::int32_t* row = P + c.base;
      const std::int32_t lo = c.lo, past = c.hi + 1;
      if (inside) {
        for (std::size_t q = 0; q < n; ++q) {
          const std::int32_t from = row[hq[q] + lo], to = row[hq[q] + past];
          if (to <= from) continue;
          cnt[q] += to - from;
          qa[q] += sum_a[to - first] - sum_a[from - first];
          qb[q] += sum_b[to - first] - sum_b[from - first];
        }
      } else {
        for (std::size_t q = 0; q < n; ++q) {
          const std::int32_t from = row[std::clamp<std::int64_t>(std::int64_t{hq[q]} + lo, bottom, top)];
          const std::int32_t to = row[std::clamp<std::int64_t>(std::int64_t{hq[q]} + past, bottom, top)];
          if (to <= from) continue;
          cnt[q] += to - from;
          qa[q] += sum_a[to - first] - sum_a[from - first];
          qb[q] += sum_b[to - first] - sum_b[from - first];
        }
      }
      if (c.centre) {
        for (std::size_t q = 0; q < n; ++q) {
          const std::int64_t h = hq[q];
          if (h < bottom || h >= top) continue;
          const std::int32_t i = row[h];
          if (i < row[h + 1] && H[i] == h) out[q].self = i;
        }
      }
    }
    for (std::size_t q = 0; q < n; ++q) {
      out[q].count = cnt[q];
      out[q].a = qa[q];
      out[q].b = qb[q];
    }
  }

  // The reflections must be asked in ascending (l, k, h) order.
  Sums query(std::int32_t h, std::int32_t k, std::int32_t l) {
    Sums s;
    if (last_ < first_) return s;
    const Store& st = *st_;
    if (!row_valid_ || k != row_k_ || l != row_l_) start_row(k, l);
    const std::int32_t* H = st.H.data();
    for (Cursor& c : cursors_) {
      const std::int32_t lo = h + c.lo, hi = h + c.hi;
      while (c.from <= c.end_cell && H[c.from] < lo) ++c.from;
      if (c.to < c.from) c.to = c.from;
      while (c.to <= c.end_cell && H[c.to] <= hi) ++c.to;
      if (c.to <= c.from) continue;
      s.count += c.to - c.from;
      const std::size_t f = static_cast<std::size_t>(c.from - first_), e = static_cast<std::size_t>(c.to - first_);
      s.a += sum_a_[e] - sum_a_[f];
      s.b += sum_b_[e] - sum_b_[f];
      if (c.centre) {
        const std::int32_t* at = std::lower_bound(H + c.from, H + c.to, h);
        if (at != H + c.to && *at == h) s.self = static_cast<std::int32_t>(at - H);
      }
    }
    return s;
  }

 private:
  struct Offset {
    int dk, dl, lo, hi;
  };
  // For each cell and each h from hmin to hmax + 1, the first entry of the
  // cell with h' >= h (one past the cell when none): the ends of an h range
  // are then read, not searched. Only while the table stays within a few
  // times the list; past that the cursors scan the cells.
  void build_positions(const Store& st, std::int64_t cells) {
    pos_.clear();
    hmin_ = hmax_ = st.H[first_];
    for (std::int32_t i = first_; i <= last_; ++i) {
      hmin_ = std::min<std::int64_t>(hmin_, st.H[i]);
      hmax_ = std::max<std::int64_t>(hmax_, st.H[i]);
    }
    // Widened by the reach of the sphere, so that the rows of h near the
    // ends need no clipping.
    reach_ = 0;
    for (const Offset& o : offsets_) reach_ = std::max<std::int64_t>({reach_, -o.lo, o.hi + 1});
    hmin_ -= reach_;
    hmax_ += reach_;
    width_ = hmax_ - hmin_ + 2;
    const std::int64_t n = static_cast<std::int64_t>(last_) - first_ + 1;
    if (width_ > (8 * n + 4096) / cells) return;
    pos_.resize(static_cast<std::size_t>(cells * width_));
    for (std::int64_t c = 1; c <= cells; ++c) {
      const std::int32_t end = cell_last_[static_cast<std::size_t>(c)];
      if (end == 0) continue;
      std::int32_t at = cell_first_[static_cast<std::size_t>(c)];
      std::int32_t* row = pos_.data() + (c - 1) * width_;
      for (std::int64_t h = hmin_; h <= hmax_ + 1; ++h) {
        while (at <= end && st.H[at] < h) ++at;
        row[h - hmin_] = at;
      }
    }
  }

  struct Cursor {
    std::int64_t base = 0;  // where h = 0 of the cell would sit in the position table
    std::int32_t from = 0, to = 0, end_cell = 0;
    int lo = 0, hi = 0;
    bool centre = false;
  };

  void start_row(std::int32_t k, std::int32_t l) {
    row_k_ = k;
    row_l_ = l;
    row_valid_ = true;
    cursors_.clear();
    for (const Offset& o : offsets_) {
      const std::int64_t kc = static_cast<std::int64_t>(k) + o.dk, lc = static_cast<std::int64_t>(l) + o.dl;
      if (kc < kmin_ || kc > kmax_ || lc < lmin_ || lc > lmax_) continue;
      const std::int64_t c = cell(static_cast<std::int32_t>(kc), static_cast<std::int32_t>(lc));
      const std::int32_t end = cell_last_[static_cast<std::size_t>(c)];
      if (end == 0) continue;
      Cursor cur;
      cur.from = cur.to = cell_first_[static_cast<std::size_t>(c)];
      cur.end_cell = end;
      cur.base = (c - 1) * width_ - hmin_;
      cur.lo = o.lo;
      cur.hi = o.hi;
      cur.centre = o.dk == 0 && o.dl == 0;
      cursors_.push_back(cur);
    }
  }

  std::int64_t cell(std::int32_t k, std::int32_t l) const {
    return (k - kmin_) + nk_ * (static_cast<std::int64_t>(l) - lmin_) + 1;
  }

  const Store* st_ = nullptr;
  std::int32_t first_ = 0, last_ = -1;
  std::int32_t kmin_ = 0, kmax_ = 0, lmin_ = 0, lmax_ = 0;
  std::int64_t nk_ = 1;
  std::vector<std::int32_t> cell_first_, cell_last_;  // [1..cells], by cell()
  std::vector<double> sum_a_, sum_b_;
  std::vector<Offset> offsets_;
  std::vector<Cursor> cursors_;
  std::vector<std::int32_t> pos_;
  std::vector<std::int32_t> h_;
  std::vector<std::int64_t> count_;
  std::vector<double> a_, b_;
  std::int64_t hmin_ = 0, hmax_ = 0, reach_ = 0;  // the table's h range and the sphere's reach in h
  std::int64_t width_ = 1;
  std::int32_t row_k_ = 0, row_l_ = 0;
  bool row_valid_ = false;
};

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

namespace {

// The measurements of `dataset` with a finite intensity and a positive sigma
// (others have no weight to give to a mean), on the frame's cell with
// Friedel opposites together, into the work list.
void select_measurements(const Store& st, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                         WorkList& w) {
  ReflectionSelector selector(st, w, frame, kMergeAll);
  for (std::int32_t i = 1; i <= reflection_count; ++i) {
    if (st.NDS[i] != dataset) continue;
    if (!std::isfinite(st.F[i]) || !(st.S[i] > 0.0f) || !std::isfinite(st.S[i])) continue;
    selector.offer(i, w.count);
  }
}

double largest_s2(const WorkList& w, const std::array<float, 9>& X) {
  double s2max = 0;
  for (std::int32_t j = 1; j <= w.count; ++j) s2max = std::max(s2max, s2_of(X, w.h[j], w.k[j], w.l[j]));
  return s2max;
}

// One group of equivalents (sorted entries g..end-1 of the work list): its
// counts, intensity sums and weight sums by Friedel side (0 F+, 1 F-), and
// the weighted mean over both.
struct GroupMean {
  double n_side[2] = {0, 0}, sum_i[2] = {0, 0}, sum_w[2] = {0, 0};
  double n = 0, mean = 0, sigma = 0;
};

GroupMean group_mean(const Store& st, const WorkList& w, std::int32_t g, std::int32_t end) {
  GroupMean m;
  for (std::int32_t j = g; j < end; ++j) {
    const std::int32_t e = w.order[j];
    const std::int32_t i = w.record[e];
    const int side = w.sign[e] < 0 ? 1 : 0;
    const double sigma = st.S[i];
    m.n_side[side] += 1;
    m.sum_i[side] += st.F[i];
    m.sum_w[side] += 1.0 / (sigma * sigma);
  }
  m.n = m.n_side[0] + m.n_side[1];
  m.mean = (m.sum_i[0] + m.sum_i[1]) / m.n;
  m.sigma = 1.0 / std::sqrt(m.sum_w[0] + m.sum_w[1]);
  return m;
}

// Adds the Friedel pair of a group, amplitudes fp and fm, to the signal/noise
// sums of its shell.
void add_pair_signal(const Store& st, const WorkList& w, std::int32_t g, std::int32_t end, const GroupMean& m,
                     double fp, double fm, double d, MergedBlock& r) {
  const double f = 0.5 * (fp * fp + fm * fm);
  const int j = shell_of(r.limits, d);
  const double D = std::fabs(fp - fm);
  SignalNoiseSums& sums = r.sums;
  sums.P[j] += D * 0.70710677;
  sums.Q[j] += std::sqrt(m.sigma + f) - std::sqrt(f);
  sums.N[j] += m.n;
  sums.M[j] += m.n - 2;
  if (m.n >= 2.5) {
    // The spread of the single amplitudes about their side's mean.
    double e = 0;
    for (std::int32_t jj = g; jj < end; ++jj) {
      const std::int32_t ee = w.order[jj];
      const double a = w.sign[ee] < 0 ? fm : fp;
      const double x = a - std::sqrt(std::max(static_cast<double>(st.F[w.record[ee]]), 0.0));
      e += x * x;
    }
    sums.U[j] += D * std::sqrt(m.n / 2 - 1);
    sums.V[j] += std::sqrt(e / m.n);
  }
}

// Stores the merged group g..end-1 as record `at` of `dataset`: its indices,
// mean and sigma, F+ and F- (absent for a side without a mean above half
// sigma) and the pair strength; a pair also stores the mean of F+^2 and F-^2
// and adds to the signal/noise sums.
void store_group(Store& st, const WorkList& w, std::int32_t g, std::int32_t end, const GroupMean& m, int dataset,
                 std::int32_t at, const std::array<float, 9>& X, AnomalousValues& values, MergedBlock& r) {
  const std::int32_t e0 = w.order[g];
  const std::int32_t h = w.h[e0], k = w.k[e0], l = w.l[e0];
  double amp[2];
  for (int side = 0; side < 2; ++side) {
    amp[side] = m.n_side[side] > 0.1 && m.sum_i[side] > 0.5 * m.sigma * m.n_side[side]
                    ? std::sqrt(m.sum_i[side] / m.n_side[side])
                    : kAbsent;
  }
  st.H[at] = h;
  st.K[at] = k;
  st.L[at] = l;
  st.F[at] = static_cast<float>(m.mean);
  st.S[at] = static_cast<float>(m.sigma);
  values.f_plus[at] = static_cast<float>(amp[0]);
  values.f_minus[at] = static_cast<float>(amp[1]);
  st.NDS[at] = dataset;
  if (is_absent(amp[0]) || is_absent(amp[1])) {
    values.pair_strength[at] = 0.0f;
    return;
  }
  const double fp = amp[0], fm = amp[1];
  const double f = 0.5 * (fp * fp + fm * fm);
  values.pair_strength[at] =
      static_cast<float>(std::min(fp * fp * std::sqrt(m.sum_w[0]), fm * fm * std::sqrt(m.sum_w[1])));
  st.F[at] = static_cast<float>(f);
  ++r.pairs;
  const double d = 1.0 / std::sqrt(std::max(s2_of(X, h, k, l), 1e-30));
  add_pair_signal(st, w, g, end, m, fp, fm, d, r);
}

}  // namespace

MergedBlock merge_block(Store& st, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                        AnomalousValues& values, std::int32_t first) {
  MergedBlock r;
  r.block.first = first;
  r.block.last = first - 1;
  r.block.dataset = dataset;

  WorkList w(reflection_count);
  select_measurements(st, reflection_count, dataset, frame, w);
  if (w.count == 0) {
    r.end = MergedBlock::End::kNoSelection;
    return r;
  }
  if (!try_sort_work_list(w)) {
    r.end = MergedBlock::End::kNoWorkingSpace;
    return r;
  }
  const std::array<float, 9>& X = frame.metric;
  r.limits = shell_limits(largest_s2(w, X));

  std::int32_t next = first;
  bool store_full = false;
  for_each_equal_run(w, [&](std::int32_t g, std::int32_t end) {
    if (store_full) return;
    const GroupMean m = group_mean(st, w, g, end);
    if (!(m.mean >= 0.5 * m.sigma)) return;
    if (next > st.capacity) {
      store_full = true;
      return;
    }
    store_group(st, w, g, end, m, dataset, next, X, values, r);
    ++next;
  });
  if (store_full) {
    r.end = MergedBlock::End::kStoreFull;
    return r;
  }
  r.block.last = next - 1;
  r.end = r.block.size() > 0 ? MergedBlock::End::kMerged : MergedBlock::End::kNoData;
  return r;
}

FriedelScaling scale_friedel_locally(Store& st, const CrystalFrame& frame, AnomalousValues& values, const Block& b,
                                     const ScalingSphere& sphere) {
  FriedelScaling r;
  if (!sphere.on) return r;
  StoreArray<float>& fplus = values.f_plus;
  StoreArray<float>& fminus = values.f_minus;
  // The reference list: copies of the well-measured pairs, after the block,
  // their F+ and F- in reference_plus and reference_minus from 0.
  std::vector<float> reference_plus, reference_minus;
  reference_plus.reserve(static_cast<std::size_t>(std::max(b.size(), 0)));
  reference_minus.reserve(static_cast<std::size_t>(std::max(b.size(), 0)));
  std::int32_t last = b.last;
  for (std::int32_t i = b.first; i <= b.last; ++i) {
    if (!(values.pair_strength[i] > kReferenceSelection)) continue;
    if (last + 1 > st.capacity) {
      r.store_full = true;
      return r;
    }
    ++last;
    st.H[last] = st.H[i];
    st.K[last] = st.K[i];
    st.L[last] = st.L[i];
    reference_plus.push_back(fplus[i]);
    reference_minus.push_back(fminus[i]);
  }
  if (last == b.last) return r;
  const std::int32_t list_first = b.last + 1;
  SphereSums table;
  if (!table.build(st, list_first, last, reference_plus, reference_minus, sphere, frame.metric)) {
    r.store_full = true;
    return r;
  }
  double total = 0, before_diff = 0, before_sum = 0, after_diff = 0, after_sum = 0;
  std::vector<std::int32_t> row;
  std::vector<SphereSums::Sums> sums;
  for (std::int32_t start = b.first; start <= b.last;) {
    // One row of the block: its records of one (k, l) with both amplitudes.
    std::int32_t end = start;
    row.clear();
    for (; end <= b.last && st.K[end] == st.K[start] && st.L[end] == st.L[start]; ++end) {
      if (fplus[end] > 0.0f && fminus[end] > 0.0f) row.push_back(end);
    }
    table.query_row(st.K[start], st.L[start], row, sums);
    start = end;
    for (std::size_t q = 0; q < row.size(); ++q) {
      const std::int32_t i = row[q];
      const double fp = fplus[i], fm = fminus[i];
      const SphereSums::Sums& n = sums[q];
      const std::int64_t m = n.count;
      double sa = n.a, sb = n.b;
      // The record itself, when it is a reference, says nothing about its
      // surroundings; a weak record is not in the list and nothing is taken off.
      if (n.self != 0) {
        const std::size_t self = static_cast<std::size_t>(n.self - list_first);
        sa -= reference_plus[self];
        sb -= reference_minus[self];
      }
      const double f = m >= kMinNeighbours && std::min(sa, sb) >= 1e-6 ? std::sqrt(sb / sa) : 1.0;
      const double np = f * fp, nm = fm / f;
      fplus[i] = static_cast<float>(np);
      fminus[i] = static_cast<float>(nm);
      total += static_cast<double>(m - 1);
      ++r.records;
      before_diff += std::fabs(fp * fp - fm * fm);
      before_sum += 0.5 * (fp * fp + fm * fm);
      after_diff += std::fabs(np * np - nm * nm);
      after_sum += 0.5 * (np * np + nm * nm);
    }
  }
  r.done = true;
  r.neighbours_average = total / std::max(r.records, 1);
  r.ranom_before = before_diff / std::max(before_sum, 0.0001);
  r.ranom_after = after_diff / std::max(after_sum, 0.0001);
  return r;
}

namespace {

// The reflections of a block with a match in the reference, both intensities
// above their sigmas: copied after the block (records block.last + 1 ..
// last), their amplitudes in the reference and in the block from 0, and the
// sums of the straight-line fit of ln(reference / block) against s^2.
struct MatchedPairs {
  std::vector<float> reference_amplitude, block_amplitude;
  std::int32_t last = 0;
  double n = 0, ss = 0, ss2 = 0, st = 0, sst = 0;
  bool room = true;  // false: the copies did not fit into the store
};

void match_pairs(Store& st, const CrystalFrame& frame, const Block& ref, const Block& b, MatchedPairs& m) {
  // Locals while the walk runs: the sums stay in registers.
  std::vector<float> reference_amplitude, block_amplitude;
  const std::size_t most = static_cast<std::size_t>(std::max(std::min(ref.size(), b.size()), 0));
  reference_amplitude.reserve(most);
  block_amplitude.reserve(most);
  std::int32_t last = b.last;
  double n = 0, ss = 0, ss2 = 0, st_ = 0, sst = 0;
  m.room = for_each_common_index(st, ref, b, [&](std::int32_t i, std::int32_t j) {
    if (st.F[i] > st.S[i] && st.F[j] > st.S[j]) {
      if (last + 1 > st.capacity) return false;
      ++last;
      st.H[last] = st.H[j];
      st.K[last] = st.K[j];
      st.L[last] = st.L[j];
      const double a = std::sqrt(static_cast<double>(st.F[i])), bb = std::sqrt(static_cast<double>(st.F[j]));
      reference_amplitude.push_back(static_cast<float>(a));
      block_amplitude.push_back(static_cast<float>(bb));
      const double s2 = s2_at(st, frame, j), t = std::log(a) - std::log(bb);
      n += 1;
      ss += s2;
      ss2 += s2 * s2;
      st_ += t;
      sst += s2 * t;
    }
    return true;
  });
  m.reference_amplitude = std::move(reference_amplitude);
  m.block_amplitude = std::move(block_amplitude);
  m.last = last;
  m.n = n;
  m.ss = ss;
  m.ss2 = ss2;
  m.st = st_;
  m.sst = sst;
}

// Puts G exp(b s^2) on the block's amplitudes, intensities and sigmas and on
// the block amplitudes of the matched pairs.
void apply_overall_scale(Store& st, const CrystalFrame& frame, AnomalousValues& values, const Block& b,
                         double G, double bs, MatchedPairs& m) {
  StoreArray<float>& fplus = values.f_plus;
  StoreArray<float>& fminus = values.f_minus;
  for (std::int32_t p = b.first; p <= b.last; ++p) {
    const double g = G * std::exp(bs * s2_at(st, frame, p));
    if (!is_absent(fplus[p])) fplus[p] = static_cast<float>(g * fplus[p]);
    if (!is_absent(fminus[p])) fminus[p] = static_cast<float>(g * fminus[p]);
    st.F[p] = static_cast<float>(g * g * st.F[p]);
    st.S[p] = static_cast<float>(g * g * st.S[p]);
  }
  const std::int32_t list_first = b.last + 1;
  for (std::int32_t p = list_first; p <= m.last; ++p) {
    float& amplitude = m.block_amplitude[static_cast<std::size_t>(p - list_first)];
    amplitude = static_cast<float>(G * std::exp(bs * s2_at(st, frame, p)) * amplitude);
  }
}

// Scales each record of the block by the ratio of the reference to the block
// amplitudes of its matched neighbours (the pair of the same reflection left
// out), when it has enough of them; R(anom) against the reference before and
// after, and the average neighbour count, into r.
void scale_rows_locally(Store& st, AnomalousValues& values, const Block& b, const MatchedPairs& m,
                        SphereSums& table, ReferenceScaling& r) {
  StoreArray<float>& fplus = values.f_plus;
  StoreArray<float>& fminus = values.f_minus;
  const std::int32_t list_first = b.last + 1;
  double total = 0, count = 0, before_diff = 0, before_ref = 0, after_diff = 0, after_ref = 0;
  std::vector<std::int32_t> row;
  std::vector<SphereSums::Sums> sums;
  for (std::int32_t start = b.first; start <= b.last;) {
    // One row of the block: its records of one (k, l).
    std::int32_t end = start;
    row.clear();
    for (; end <= b.last && st.K[end] == st.K[start] && st.L[end] == st.L[start]; ++end) row.push_back(end);
    table.query_row(st.K[start], st.L[start], row, sums);
    start = end;
    for (std::size_t at = 0; at < row.size(); ++at) {
      const std::int32_t p = row[at];
      const SphereSums::Sums& near = sums[at];
      // The pair of the same reflection is left out of the sums and gives the
      // reference intensity.
      double sr = near.a, sc = near.b, iref = 0;
      std::int64_t n = near.count;
      const bool same = near.self != 0;
      if (same) {
        const std::size_t self = static_cast<std::size_t>(near.self - list_first);
        sr -= m.reference_amplitude[self];
        sc -= m.block_amplitude[self];
        --n;
        const double a = std::max(static_cast<double>(m.reference_amplitude[self]), 0.0);
        iref = a * a;
      }
      if (same) {
        before_diff += std::fabs(iref - st.F[p]);
        before_ref += iref;
      }
      if (std::min(sc, sr) >= 1e-6) {
        if (n >= kMinNeighbours) {
          const double q = sr / sc;
          st.F[p] = static_cast<float>(q * q * st.F[p]);
          st.S[p] = static_cast<float>(q * q * st.S[p]);
          // An absent amplitude stays absent: a small factor would lift the
          // marker into the range of measured values.
          if (!is_absent(fplus[p])) fplus[p] = static_cast<float>(q * fplus[p]);
          if (!is_absent(fminus[p])) fminus[p] = static_cast<float>(q * fminus[p]);
        }
        total += static_cast<double>(n - 1);
      }
      count += 1;
      if (same) {
        after_diff += std::fabs(iref - st.F[p]);
        after_ref += iref;
      }
    }
  }
  r.neighbours_average = total / std::max(count, 1.0);
  r.ranom_before = before_diff / std::max(before_ref, 0.0001);
  r.ranom_after = after_diff / std::max(after_ref, 0.0001);
}

}  // namespace

ReferenceScaling scale_to_reference(Store& st, const CrystalFrame& frame, AnomalousValues& values,
                                    const Block& ref, const Block& b, const ScalingSphere& sphere) {
  ReferenceScaling r;
  MatchedPairs m;
  match_pairs(st, frame, ref, b, m);
  if (!m.room) {
    r.end = ReferenceScaling::End::kStoreFull;
    return r;
  }
  r.pairs = m.last - b.last;
  const double D = m.n * m.ss2 - m.ss * m.ss;
  if (r.pairs == 0 || D < 1e-6) return r;
  r.G = std::exp((m.st * m.ss2 - m.sst * m.ss) / D);
  r.b = (m.n * m.sst - m.ss * m.st) / D;
  apply_overall_scale(st, frame, values, b, r.G, r.b, m);
  r.end = ReferenceScaling::End::kScaled;
  if (!sphere.on) return r;

  SphereSums table;
  if (!table.build(st, b.last + 1, m.last, m.reference_amplitude, m.block_amplitude, sphere, frame.metric)) {
    r.end = ReferenceScaling::End::kStoreFull;
    return r;
  }
  r.local = true;
  scale_rows_locally(st, values, b, m, table, r);
  return r;
}

std::string correlation_line(const Store& st, const CrystalFrame& frame, const AnomalousValues& values,
                             const Block& earlier, const Block& latest, const ShellLimits& limits) {
  const StoreArray<float>& fplus = values.f_plus;
  const StoreArray<float>& fminus = values.f_minus;
  std::array<double, 12> n{}, sx{}, sy{}, sxx{}, syy{}, sxy{};
  for_each_common_index(st, earlier, latest, [&](std::int32_t i, std::int32_t j) {
    if (fplus[i] >= 0.0f && fminus[i] >= 0.0f && fplus[j] >= 0.0f && fminus[j] >= 0.0f) {
      const double d = 1.0 / std::sqrt(std::max(s2_at(st, frame, j), 1e-30));
      const int sh = shell_of(limits, d);
      const double x = fplus[j] - fminus[j], y = fplus[i] - fminus[i];
      n[sh] += 1;
      sx[sh] += x;
      sy[sh] += y;
      sxx[sh] += x * x;
      syy[sh] += y * y;
      sxy[sh] += x * y;
    }
    return true;
  });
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
