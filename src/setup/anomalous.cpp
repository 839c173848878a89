// Merging of datasets into blocks with F+ and F-, the signal/noise table and
// the scaling of the blocks.
#include "setup/anomalous.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/format.hpp"
#include "core/merge_mode.hpp"
#include "core/record_ticks.hpp"
#include "core/weighted_mean.hpp"

namespace tarvo {

namespace {

constexpr int kMinNeighbours = 10;       // fewer neighbours give no local scale
constexpr double kReferenceSelection = 1.0;  // weakest pair taken as a local reference

// Copies of some records of a block (the F+/F- reference list, the matched
// pairs): their indices, from 1 in the block's (l, k, h) order with element 0
// unused, and two amplitudes a and b of each, from 0.
struct NeighbourList {
  NeighbourList() : H(1, 0), K(1, 0), L(1, 0) {}
  void reserve(std::int32_t n) {
    const std::size_t size = static_cast<std::size_t>(std::max(n, 0));
    for (auto* v : {&H, &K, &L}) v->reserve(size + 1);
    a.reserve(size);
    b.reserve(size);
  }
  void add(std::int32_t h, std::int32_t k, std::int32_t l, float amplitude_a, float amplitude_b) {
    H.push_back(h);
    K.push_back(k);
    L.push_back(l);
    a.push_back(amplitude_a);
    b.push_back(amplitude_b);
  }
  std::int32_t count() const { return static_cast<std::int32_t>(a.size()); }

  std::vector<std::int32_t> H, K, L;
  std::vector<float> a, b;
};

// The sums over the neighbours of a reflection in a neighbour list. The
// consecutive entries of each (k, l) cell that holds any run from
// cell_first_ to cell_last_, the cells numbered from 1 in (l, k) order as the
// list meets them, so that the tables grow with the list, however wide its
// indices spread. For each offset (dk, dl) within the box, the sphere holds a
// fixed range of dh, worked out once; within a cell the entries ascend in h,
// so prefix sums give the sum over a range, and for reflections asked in
// ascending (l, k, h) order the ends of every range only move forward.
class SphereSums {
 public:
  struct Sums {
    std::int64_t count = 0;  // entries within the sphere, the reflection itself included
    double a = 0, b = 0;     // sums of the two amplitudes over them
    std::int32_t self = 0;   // the entry of the reflection itself, 0 when absent
  };

  // The list must outlive the sums.
  void build(const NeighbourList& list, const ScalingSphere& sp, const std::array<float, 9>& X) {
    list_ = &list;
    first_ = 1;
    last_ = list.count();
    if (last_ < first_) return;
    const std::int32_t* K = list.K.data();
    const std::int32_t* L = list.L.data();
    cells_.assign(1, CellKey{});
    cell_first_.assign(1, 0);
    cell_last_.assign(1, 0);
    for (std::int32_t i = first_; i <= last_; ++i) {
      if (i == first_ || K[i] != K[i - 1] || L[i] != L[i - 1]) {
        cells_.push_back({L[i], K[i]});
        cell_first_.push_back(i);
        cell_last_.push_back(i);
      }
      cell_last_.back() = i;
    }
    const std::int64_t cells = static_cast<std::int64_t>(cells_.size()) - 1;
    build_cell_index(cells);
    const std::size_t n = static_cast<std::size_t>(last_ - first_ + 1);
    sum_a_.assign(n + 1, 0.0);
    sum_b_.assign(n + 1, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
      sum_a_[j + 1] = sum_a_[j] + list.a[j];
      sum_b_[j + 1] = sum_b_[j] + list.b[j];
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
    build_positions(cells);
    row_k_ = row_l_ = 0;
    row_valid_ = false;
  }

  // The sums for the reflections of one row (k, l) of a block, whose h are
  // `h`, ascending; rows in ascending (l, k) order. Each reflection adds up
  // the cells in the order of the cursors, as query does, but the work goes
  // cursor by cursor along the row.
  void query_row(std::int32_t k, std::int32_t l, const std::vector<std::int32_t>& h, std::vector<Sums>& out) {
    const std::size_t n = h.size();
    out.assign(n, Sums{});
    if (last_ < first_ || n == 0) return;
    if (pos_.empty()) {
      // No table (a sparse list over a wide h range): the cells are scanned.
      for (std::size_t q = 0; q < n; ++q) out[q] = query(h[q], k, l);
      return;
    }
    if (!row_valid_ || k != row_k_ || l != row_l_) start_row(k, l);
    const std::int32_t* H = list_->H.data();
    count_.assign(n, 0);
    a_.assign(n, 0.0);
    b_.assign(n, 0.0);
    const std::int32_t* P = pos_.data();
    const double* sum_a = sum_a_.data();
    const double* sum_b = sum_b_.data();
    const std::int64_t bottom = hmin_, top = hmax_ + 1;
    const std::int32_t first = first_;
    const std::int32_t* hq = h.data();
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
          const std::int64_t hh = hq[q];
          if (hh < bottom || hh >= top) continue;
          const std::int32_t i = row[hh];
          if (i < row[hh + 1] && H[i] == hh) out[q].self = i;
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
    if (!row_valid_ || k != row_k_ || l != row_l_) start_row(k, l);
    const std::int32_t* H = list_->H.data();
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
  // A cell's (l, k), 64 bits wide so that a neighbour's never wraps.
  struct CellKey {
    std::int64_t l = 0, k = 0;
    bool operator<(const CellKey& o) const { return l != o.l ? l < o.l : k < o.k; }
  };
  // For each cell and each h from hmin to hmax + 1, the first entry of the
  // cell with h' >= h (one past the cell when none): the ends of an h range
  // are then read, not searched. Only while the table stays within a few
  // times the list; past that the cursors scan the cells.
  void build_positions(std::int64_t cells) {
    const std::int32_t* H = list_->H.data();
    pos_.clear();
    hmin_ = hmax_ = H[first_];
    for (std::int32_t i = first_; i <= last_; ++i) {
      hmin_ = std::min<std::int64_t>(hmin_, H[i]);
      hmax_ = std::max<std::int64_t>(hmax_, H[i]);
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
      std::int32_t at = cell_first_[static_cast<std::size_t>(c)];
      std::int32_t* row = pos_.data() + (c - 1) * width_;
      for (std::int64_t h = hmin_; h <= hmax_ + 1; ++h) {
        while (at <= end && H[at] < h) ++at;
        row[h - hmin_] = at;
      }
    }
  }

  // The cell of each (k, l) of the box around the list's cells, 0 for an
  // empty one, while that box is within a few times the list: a row then
  // finds its cells by looking them up, not by searching.
  void build_cell_index(std::int64_t cells) {
    cell_index_.clear();
    kmin_ = kmax_ = cells_[1].k;
    lmin_ = cells_[1].l;
    lmax_ = cells_[static_cast<std::size_t>(cells)].l;
    for (std::int64_t c = 1; c <= cells; ++c) {
      kmin_ = std::min(kmin_, cells_[static_cast<std::size_t>(c)].k);
      kmax_ = std::max(kmax_, cells_[static_cast<std::size_t>(c)].k);
    }
    nk_ = kmax_ - kmin_ + 1;
    const std::int64_t n = static_cast<std::int64_t>(last_) - first_ + 1;
    if (lmax_ - lmin_ + 1 > (8 * n + 4096) / nk_) return;
    cell_index_.assign(static_cast<std::size_t>(nk_ * (lmax_ - lmin_ + 1)), 0);
    for (std::int64_t c = 1; c <= cells; ++c) {
      const CellKey& key = cells_[static_cast<std::size_t>(c)];
      cell_index_[static_cast<std::size_t>((key.l - lmin_) * nk_ + (key.k - kmin_))] = static_cast<std::int32_t>(c);
    }
  }

  // The cell of (k, l), 0 when the list has none there. Asked in ascending
  // (l, k) order, the search starts at `from`, the cell found last.
  std::int64_t find_cell(std::int64_t k, std::int64_t l, std::int64_t& from) const {
    if (!cell_index_.empty()) {
      if (k < kmin_ || k > kmax_ || l < lmin_ || l > lmax_) return 0;
      return cell_index_[static_cast<std::size_t>((l - lmin_) * nk_ + (k - kmin_))];
    }
    const CellKey key{l, k};
    const auto at = std::lower_bound(cells_.begin() + from, cells_.end(), key);
    from = at - cells_.begin();
    return at != cells_.end() && at->l == l && at->k == k ? from : 0;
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
    // The offsets ascend in (dl, dk), and so do their cells.
    std::int64_t from = 1;
    for (const Offset& o : offsets_) {
      const std::int64_t c = find_cell(std::int64_t{k} + o.dk, std::int64_t{l} + o.dl, from);
      if (c == 0) continue;
      Cursor cur;
      cur.from = cur.to = cell_first_[static_cast<std::size_t>(c)];
      cur.end_cell = cell_last_[static_cast<std::size_t>(c)];
      cur.base = (c - 1) * width_ - hmin_;
      cur.lo = o.lo;
      cur.hi = o.hi;
      cur.centre = o.dk == 0 && o.dl == 0;
      cursors_.push_back(cur);
    }
  }

  const NeighbourList* list_ = nullptr;
  std::int32_t first_ = 0, last_ = -1;
  std::vector<CellKey> cells_;                        // [1..cells]
  std::vector<std::int32_t> cell_index_;              // by (l - lmin) nk + k - kmin
  std::int64_t kmin_ = 0, kmax_ = 0, lmin_ = 0, lmax_ = 0, nk_ = 1;
  std::vector<std::int32_t> cell_first_, cell_last_;  // [1..cells]
  std::vector<double> sum_a_, sum_b_;
  std::vector<Offset> offsets_;
  std::vector<Cursor> cursors_;
  std::vector<std::int32_t> pos_;
  std::vector<std::int64_t> count_;
  std::vector<double> a_, b_;
  std::int64_t hmin_ = 0, hmax_ = 0, reach_ = 0;  // the table's h range and the sphere's reach in h
  std::int64_t width_ = 1;
  std::int32_t row_k_ = 0, row_l_ = 0;
  bool row_valid_ = false;
};

}  // namespace

void AnomalousWork::reserve(std::int64_t n) {
  // Records are numbered by int32, as in the store.
  constexpr std::int64_t kMost = INT32_MAX - 1;
  if (n <= room_) return;
  const std::int32_t room = static_cast<std::int32_t>(std::min(std::max(n, 2 * std::int64_t{room_}), kMost));
  auto grow = [this, room](auto& a) {
    std::remove_reference_t<decltype(a)> bigger;
    bigger.allocate(room);
    if (room_ > 0) std::copy(a.data(), a.data() + count_ + 1, bigger.data());
    a = std::move(bigger);
  };
  for (auto* a : {&H, &K, &L, &epsilon}) grow(*a);
  for (auto* a : {&F, &S, &f_plus, &f_minus, &dispersive, &anomalous, &sigma}) grow(*a);
  room_ = room;
}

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
                         WorkList& w, KeepAlive& alive) {
  ReflectionSelector selector(st, w, frame, kMergeAll);
  // Stretch by stretch, with a tick between: the test of every record stays
  // a tight loop.
  RecordTicks ticks(alive);
  for (std::int64_t start = 1; start <= reflection_count; start += kRecordsPerTick) {
    ticks.at(start);
    const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(reflection_count, start + kRecordsPerTick - 1));
    for (auto i = static_cast<std::int32_t>(start); i <= end; ++i) {
      if (st.NDS[i] != dataset) continue;
      if (!std::isfinite(st.F[i]) || !(st.S[i] > 0.0f) || !std::isfinite(st.S[i])) continue;
      // 0 0 0 would be written into the FA file before its end record.
      selector.offer_reflection(i, w.count);
    }
  }
  // The Friedel sign rides on the store record's number from here on, so
  // that the sort can keep its keys in the sign array: this list is the
  // largest memory the analysis takes, and it is taken while every earlier
  // block is held.
  std::int32_t* record = w.record.data();
  const std::int32_t* sign = w.sign.data();
  for (std::int32_t e = 1; e <= w.count; ++e)
    if (sign[e] < 0) record[e] = -record[e];
}

// The store record of entry e and its Friedel side, after select_measurements.
std::int32_t store_record(const WorkList& w, std::int32_t e) { return std::abs(w.record[e]); }
bool friedel_minus(const WorkList& w, std::int32_t e) { return w.record[e] < 0; }

double largest_s2(const WorkList& w, const std::array<float, 9>& X) {
  double s2max = 0;
  for (std::int32_t j = 1; j <= w.count; ++j) s2max = std::max(s2max, s2_of(X, w.h[j], w.k[j], w.l[j]));
  return s2max;
}

// One group of equivalents (sorted entries g..end-1 of the work list): the
// mean intensity of each Friedel side (0 F+, 1 F-) and its weight sums, and
// the mean over both.
struct GroupMean {
  WeightedMean side[2];       // every measurement alike
  double sum_w[2] = {0, 0};   // sums of 1/sigma^2
  double n = 0, mean = 0, sigma = 0;
};

GroupMean group_mean(const Store& st, const WorkList& w, std::int32_t g, std::int32_t end) {
  GroupMean m;
  for (std::int32_t j = g; j < end; ++j) {
    const std::int32_t e = w.order[j];
    const std::int32_t i = store_record(w, e);
    const int side = friedel_minus(w, e) ? 1 : 0;
    const double sigma = st.S[i];
    m.side[side].add_unweighted(st.F[i]);
    m.sum_w[side] += 1.0 / (sigma * sigma);
  }
  WeightedMean both;
  both.add_sums(m.side[0]);
  both.add_sums(m.side[1]);
  m.n = both.sw;
  m.mean = both.mean();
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
    WeightedMean e;
    for (std::int32_t jj = g; jj < end; ++jj) {
      const std::int32_t ee = w.order[jj];
      const double a = friedel_minus(w, ee) ? fm : fp;
      const double x = a - std::sqrt(std::max(static_cast<double>(st.F[store_record(w, ee)]), 0.0));
      e.add_unweighted(x * x);
    }
    sums.U[j] += D * std::sqrt(m.n / 2 - 1);
    sums.V[j] += std::sqrt(e.mean());
  }
}

// Adds the merged group g..end-1 as the next work record: its
// indices, mean and sigma, F+ and F- (absent for a side without a mean above
// half sigma) and the pair strength; a pair has the mean of F+^2 and F-^2 as
// its intensity and adds to the signal/noise sums.
void add_group(const Store& st, const WorkList& w, std::int32_t g, std::int32_t end, const GroupMean& m,
               const std::array<float, 9>& X, AnomalousWork& work, MergedBlock& r) {
  const std::int32_t e0 = w.order[g];
  const std::int32_t h = w.h[e0], k = w.k[e0], l = w.l[e0];
  double amp[2];
  for (int side = 0; side < 2; ++side) {
    const WeightedMean& s = m.side[side];
    amp[side] = s.sw > 0.1 && s.swx > 0.5 * m.sigma * s.sw ? std::sqrt(s.mean()) : kAbsent;
  }
  const bool pair = !is_absent(amp[0]) && !is_absent(amp[1]);
  const double fp = amp[0], fm = amp[1];
  const double f = 0.5 * (fp * fp + fm * fm);
  const double strength = pair ? std::min(fp * fp * std::sqrt(m.sum_w[0]), fm * fm * std::sqrt(m.sum_w[1])) : 0.0;
  work.add_merged(h, k, l, static_cast<float>(pair ? f : m.mean), static_cast<float>(m.sigma),
                  static_cast<float>(amp[0]), static_cast<float>(amp[1]), static_cast<float>(strength));
  if (!pair) return;
  ++r.pairs;
  const double d = 1.0 / std::sqrt(std::max(s2_of(X, h, k, l), 1e-30));
  add_pair_signal(st, w, g, end, m, fp, fm, d, r);
}

}  // namespace

MergedBlock merge_block(const Store& st, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                        AnomalousWork& work, std::int32_t first, KeepAlive& alive) {
  MergedBlock r;
  r.block.first = first;
  r.block.last = first - 1;
  r.block.dataset = dataset;
  work.truncate(first - 1);

  WorkList w(reflection_count);
  select_measurements(st, reflection_count, dataset, frame, w, alive);
  if (w.count == 0) {
    r.end = MergedBlock::End::kNoSelection;
    return r;
  }
  {
    SortRoom room;
    room.keys_in_sign = true;
    if (!try_sort_work_list(w, room, alive)) {
      r.end = MergedBlock::End::kNoWorkingSpace;
      return r;
    }
  }
  // The sort's keys, all the sign array holds now, are not read again: their
  // memory goes back before the block takes its own.
  w.sign = {};
  const std::array<float, 9>& X = frame.metric;
  r.limits = shell_limits(largest_s2(w, X));

  // No more groups than measurements: the block never grows its room.
  work.reserve(std::int64_t{first} - 1 + w.count);
  RecordTicks ticks(alive);
  for_each_equal_run(w, [&](std::int32_t g, std::int32_t end) {
    ticks.at(g);
    const GroupMean m = group_mean(st, w, g, end);
    if (!(m.mean >= 0.5 * m.sigma)) return;
    add_group(st, w, g, end, m, X, work, r);
  });
  r.block.last = work.count();
  r.end = r.block.size() > 0 ? MergedBlock::End::kMerged : MergedBlock::End::kNoData;
  return r;
}

FriedelScaling scale_friedel_locally(const CrystalFrame& frame, AnomalousWork& work, const Block& b,
                                     const ScalingSphere& sphere, KeepAlive& alive) {
  FriedelScaling r;
  if (!sphere.on) return r;
  float* fplus = work.f_plus.data();
  float* fminus = work.f_minus.data();
  const std::int32_t* H = work.H.data();
  const std::int32_t* K = work.K.data();
  const std::int32_t* L = work.L.data();
  // The reference list: copies of the well-measured pairs with their F+ and F-.
  NeighbourList reference;
  reference.reserve(b.size());
  for (std::int32_t i = b.first; i <= b.last; ++i) {
    if (!(work.pair_strength[i] > kReferenceSelection)) continue;
    reference.add(H[i], K[i], L[i], fplus[i], fminus[i]);
  }
  if (reference.count() == 0) return r;
  SphereSums table;
  table.build(reference, sphere, frame.metric);
  double before_diff = 0, before_sum = 0, after_diff = 0, after_sum = 0;
  WeightedMean neighbours;
  std::vector<std::int32_t> row, row_h;
  std::vector<SphereSums::Sums> sums;
  RecordTicks ticks(alive);
  for (std::int32_t start = b.first; start <= b.last;) {
    ticks.at(start);
    // One row of the block: its records of one (k, l) with both amplitudes.
    std::int32_t end = start;
    row.clear();
    row_h.clear();
    for (; end <= b.last && K[end] == K[start] && L[end] == L[start]; ++end) {
      if (fplus[end] > 0.0f && fminus[end] > 0.0f) {
        row.push_back(end);
        row_h.push_back(H[end]);
      }
    }
    table.query_row(K[start], L[start], row_h, sums);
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
        const std::size_t self = static_cast<std::size_t>(n.self - 1);
        sa -= reference.a[self];
        sb -= reference.b[self];
      }
      const double f = m >= kMinNeighbours && std::min(sa, sb) >= 1e-6 ? std::sqrt(sb / sa) : 1.0;
      const double np = f * fp, nm = fm / f;
      fplus[i] = static_cast<float>(np);
      fminus[i] = static_cast<float>(nm);
      neighbours.add_unweighted(static_cast<double>(m - 1));
      ++r.records;
      before_diff += std::fabs(fp * fp - fm * fm);
      before_sum += 0.5 * (fp * fp + fm * fm);
      after_diff += std::fabs(np * np - nm * nm);
      after_sum += 0.5 * (np * np + nm * nm);
    }
  }
  r.done = true;
  // No record with both amplitudes: an average of 0.
  r.neighbours_average = neighbours.swx / std::max(neighbours.sw, 1.0);
  r.ranom_before = before_diff / std::max(before_sum, 0.0001);
  r.ranom_after = after_diff / std::max(after_sum, 0.0001);
  return r;
}

namespace {

// The reflections of a block with a match in the reference, both intensities
// above their sigmas, copied in the block's order: their amplitudes in the
// reference (a) and in the block (b), and the sums of the straight-line fit
// of ln(reference / block) against s^2.
struct MatchedPairs {
  NeighbourList list;
  double n = 0, ss = 0, ss2 = 0, st = 0, sst = 0;
};

void match_pairs(const CrystalFrame& frame, const AnomalousWork& work, const Block& ref, const Block& b,
                 MatchedPairs& m) {
  const AnomalousWork& rec = work;
  m.list.reserve(std::min(ref.size(), b.size()));
  // Locals while the walk runs: the sums stay in registers.
  double n = 0, ss = 0, ss2 = 0, st_ = 0, sst = 0;
  for_each_common_index(rec, ref, b, [&](std::int32_t i, std::int32_t j) {
    if (rec.F[i] > rec.S[i] && rec.F[j] > rec.S[j]) {
      const double a = std::sqrt(static_cast<double>(rec.F[i])), bb = std::sqrt(static_cast<double>(rec.F[j]));
      m.list.add(rec.H[j], rec.K[j], rec.L[j], static_cast<float>(a), static_cast<float>(bb));
      const double s2 = s2_at(rec, frame, j), t = std::log(a) - std::log(bb);
      n += 1;
      ss += s2;
      ss2 += s2 * s2;
      st_ += t;
      sst += s2 * t;
    }
    return true;
  });
  m.n = n;
  m.ss = ss;
  m.ss2 = ss2;
  m.st = st_;
  m.sst = sst;
}

// Puts G exp(b s^2) on the block's amplitudes, intensities and sigmas and on
// the block amplitudes of the matched pairs.
void apply_overall_scale(const CrystalFrame& frame, AnomalousWork& work, const Block& b, double G, double bs,
                         MatchedPairs& m) {
  float* fplus = work.f_plus.data();
  float* fminus = work.f_minus.data();
  float* F = work.F.data();
  float* S = work.S.data();
  for (std::int32_t p = b.first; p <= b.last; ++p) {
    const double g = G * std::exp(bs * s2_at(work, frame, p));
    if (!is_absent(fplus[p])) fplus[p] = static_cast<float>(g * fplus[p]);
    if (!is_absent(fminus[p])) fminus[p] = static_cast<float>(g * fminus[p]);
    F[p] = static_cast<float>(g * g * F[p]);
    S[p] = static_cast<float>(g * g * S[p]);
  }
  NeighbourList& list = m.list;
  for (std::int32_t p = 1; p <= list.count(); ++p) {
    float& amplitude = list.b[p - 1];
    amplitude = static_cast<float>(G * std::exp(bs * s2_of(frame.metric, list.H[p], list.K[p], list.L[p])) * amplitude);
  }
}

// Scales each record of the block by the ratio of the reference to the block
// amplitudes of its matched neighbours (the pair of the same reflection left
// out), when it has enough of them; R(anom) against the reference before and
// after, and the average neighbour count, into r.
void scale_rows_locally(AnomalousWork& work, const Block& b, const MatchedPairs& m, SphereSums& table,
                        ReferenceScaling& r, KeepAlive& alive) {
  float* fplus = work.f_plus.data();
  float* fminus = work.f_minus.data();
  float* F = work.F.data();
  float* S = work.S.data();
  const std::int32_t* H = work.H.data();
  const std::int32_t* K = work.K.data();
  const std::int32_t* L = work.L.data();
  double total = 0, count = 0, before_diff = 0, before_ref = 0, after_diff = 0, after_ref = 0;
  std::vector<std::int32_t> row_h;
  std::vector<SphereSums::Sums> sums;
  RecordTicks ticks(alive);
  for (std::int32_t start = b.first; start <= b.last;) {
    ticks.at(start);
    // One row of the block: its records of one (k, l).
    std::int32_t end = start;
    row_h.clear();
    for (; end <= b.last && K[end] == K[start] && L[end] == L[start]; ++end) row_h.push_back(H[end]);
    table.query_row(K[start], L[start], row_h, sums);
    const std::int32_t row_first = start;
    start = end;
    for (std::size_t at = 0; at < row_h.size(); ++at) {
      const std::int32_t p = row_first + static_cast<std::int32_t>(at);
      const SphereSums::Sums& near = sums[at];
      // The pair of the same reflection is left out of the sums and gives the
      // reference intensity.
      double sr = near.a, sc = near.b, iref = 0;
      std::int64_t n = near.count;
      const bool same = near.self != 0;
      if (same) {
        const std::size_t self = static_cast<std::size_t>(near.self - 1);
        sr -= m.list.a[self];
        sc -= m.list.b[self];
        --n;
        const double a = std::max(static_cast<double>(m.list.a[self]), 0.0);
        iref = a * a;
      }
      if (same) {
        before_diff += std::fabs(iref - F[p]);
        before_ref += iref;
      }
      if (std::min(sc, sr) >= 1e-6) {
        if (n >= kMinNeighbours) {
          const double q = sr / sc;
          F[p] = static_cast<float>(q * q * F[p]);
          S[p] = static_cast<float>(q * q * S[p]);
          // An absent amplitude stays absent: a small factor would lift the
          // marker into the range of measured values.
          if (!is_absent(fplus[p])) fplus[p] = static_cast<float>(q * fplus[p]);
          if (!is_absent(fminus[p])) fminus[p] = static_cast<float>(q * fminus[p]);
        }
        total += static_cast<double>(n - 1);
      }
      count += 1;
      if (same) {
        after_diff += std::fabs(iref - F[p]);
        after_ref += iref;
      }
    }
  }
  r.neighbours_average = total / std::max(count, 1.0);
  r.ranom_before = before_diff / std::max(before_ref, 0.0001);
  r.ranom_after = after_diff / std::max(after_ref, 0.0001);
}

}  // namespace

ReferenceScaling scale_to_reference(const CrystalFrame& frame, AnomalousWork& work, const Block& ref, const Block& b,
                                    const ScalingSphere& sphere, KeepAlive& alive) {
  ReferenceScaling r;
  MatchedPairs m;
  match_pairs(frame, work, ref, b, m);
  r.pairs = m.list.count();
  const double D = m.n * m.ss2 - m.ss * m.ss;
  if (r.pairs == 0 || D < 1e-6) return r;
  r.G = std::exp((m.st * m.ss2 - m.sst * m.ss) / D);
  r.b = (m.n * m.sst - m.ss * m.st) / D;
  apply_overall_scale(frame, work, b, r.G, r.b, m);
  r.end = ReferenceScaling::End::kScaled;
  if (!sphere.on) return r;

  SphereSums table;
  table.build(m.list, sphere, frame.metric);
  r.local = true;
  scale_rows_locally(work, b, m, table, r, alive);
  return r;
}

std::string correlation_line(const CrystalFrame& frame, const AnomalousWork& work, const Block& earlier,
                             const Block& latest, const ShellLimits& limits) {
  const float* fplus = work.f_plus.data();
  const float* fminus = work.f_minus.data();
  std::array<double, 12> n{}, sx{}, sy{}, sxx{}, syy{}, sxy{};
  for_each_common_index(work, earlier, latest, [&](std::int32_t i, std::int32_t j) {
    if (fplus[i] >= 0.0f && fminus[i] >= 0.0f && fplus[j] >= 0.0f && fminus[j] >= 0.0f) {
      const double d = 1.0 / std::sqrt(std::max(s2_at(work, frame, j), 1e-30));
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
