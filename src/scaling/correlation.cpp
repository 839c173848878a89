#include "scaling/correlation.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/parallel.hpp"

namespace tarvo {

namespace {

constexpr float kMissing = -999.0f;

// The number of groups of a laid-out selection, counted on all threads.
std::int64_t group_count(const Store& st, const Selection& sel) {
  const std::int64_t last = std::int64_t{sel.count} + 1;
  std::vector<std::int64_t> parts(static_cast<std::size_t>(block_count(1, last, kGroupBlock)), 0);
  parallel_blocks(1, last, kGroupBlock, [&](std::int64_t b, std::int64_t begin, std::int64_t end) {
    std::int64_t n = 0;
    for (std::int64_t j = begin; j < end; ++j) n += (st.JS[j] & kGroupStart) != 0 ? 1 : 0;
    parts[static_cast<std::size_t>(b)] = n;
  });
  std::int64_t n = 0;
  for (const std::int64_t part : parts) n += part;
  return n;
}

// Sums of one fine bin over the matched pairs (x from the first set, y from
// the second).
struct PairSums {
  double n = 0, d = 0, xy = 0, xx = 0, x = 0, yy = 0, y = 0;
  void add(const PairSums& o) {
    n += o.n;
    d += o.d;
    xy += o.xy;
    xx += o.xx;
    x += o.x;
    yy += o.yy;
    y += o.y;
  }
};

// The average of one group over the members of one set, or for anomalous
// differences I+ - I- of the set's members in each Friedel half.
struct SetAverage {
  double value = 0;
  bool present = false;  // some member (in each half) is in the set
};

// The averages of the groups of a selection, each worked out on its own, so
// that the threads averaging the groups can work them out too.
class GroupAverager {
 public:
  GroupAverager(const Session& s, bool anomalous)
      : s_(s), anomalous_(anomalous), t_(s.run.merge_outlier_t), centro_(space_group_centrosymmetric(s)) {}

  // The average of the members of set `parity`: 1 takes the odd-numbered
  // members of the group, 2 the even-numbered, 0 all; with anomalous
  // differences they are numbered within each Friedel half.
  SetAverage operator()(const MergeGroup& g, int parity) const {
    // Per member: bit 0 its Friedel half is minus, bit 1 it is in the set.
    constexpr std::int32_t kOnStack = 256;
    signed char on_stack[kOnStack];
    std::vector<signed char> on_heap;
    signed char* flags = on_stack;
    if (g.n > kOnStack) {
      on_heap.resize(static_cast<std::size_t>(g.n));
      flags = on_heap.data();
    }
    const Store& st = s_.store;
    std::int32_t counted[2] = {0, 0};
    for (std::int32_t m = 0; m < g.n; ++m) {
      const bool is_minus = anomalous_ && !centro_ && (st.JS[g.first + m] & kMemberMinus) != 0;
      const std::int32_t ordinal = ++counted[is_minus ? 1 : 0];
      const bool used = parity == 0 || (ordinal % 2 == 1) == (parity == 1);
      flags[m] = static_cast<signed char>((is_minus ? 1 : 0) | (used ? 2 : 0));
    }
    SetAverage a;
    if (anomalous_) {
      double plus_mean = 0, minus_mean = 0;
      a.present = average(g, flags, 1, minus_mean) && average(g, flags, 0, plus_mean);
      a.value = plus_mean - minus_mean;
    } else {
      a.present = average(g, flags, -1, a.value);
    }
    return a;
  }

 private:
  // Average of the members in the set of one half (0 plus, 1 minus) or, for
  // half -1, of all of them: weights 1/sigma^2, or the damped mean. False
  // when no member is in the set.
  bool average(const MergeGroup& g, const signed char* flags, int half, double& value) const {
    const Store& st = s_.store;
    auto in_set = [&](std::int32_t m) { return (flags[m] & 2) != 0 && (half < 0 || (flags[m] & 1) == half); };
    double sum_w = 0, sum_wi = 0;
    for (std::int32_t m = 0; m < g.n; ++m) {
      if (!in_set(m)) continue;
      const double sigma = st.B[g.first + m];
      const double w = 1.0 / (sigma * sigma);
      sum_w += w;
      sum_wi += w * st.A[g.first + m];
    }
    if (sum_w <= 0) return false;
    value = t_ > 0.001f ? damped_mean(s_, g, g.mean, t_, in_set) : sum_wi / sum_w;
    return true;
  }

  const Session& s_;
  bool anomalous_;
  float t_;
  bool centro_;
};

// Writes averages after the stored records: the unique indices in H, K, L,
// the average in F and its sigma in S (kMissing when the group has no member
// in the set), the spacing in C.
class AverageWriter {
 public:
  AverageWriter(Session& s, bool anomalous, MergeMode mode, bool halves)
      : s_(s), mode_(mode), centro_(space_group_centrosymmetric(s)), averager_(s, anomalous),
        sigma_factor_((halves ? std::sqrt(2.0) : 1.0) * (anomalous ? 2.0 : 1.0)),
        written_(s.symm.reflection_count) {}

  // The averages of all members of each group of a selection, one after the
  // other. False when the store is full.
  bool pass(const Selection& sel) {
    bool full = false;
    for_each_prepared_group(
        s_, sel, mode_, centro_, false, [&](const MergeGroup& g) { return averager_(g, 0); },
        [&](const MergeGroup& g, const SetAverage& a) {
          if (full) return;
          if (written_ + 1 > s_.store.capacity) {
            full = true;
            return;
          }
          write(++written_, g, a);
        });
    return !full;
  }

  // The averages of the odd-numbered members of each group, one after the
  // other, then those of the even-numbered ones in the same order; both
  // from one walk over the groups. False when the store is full.
  bool halves(const Selection& sel) {
    const std::int64_t groups = group_count(s_.store, sel);
    if (written_ + 2 * groups > s_.store.capacity) return false;
    const std::int64_t first = written_;
    std::int64_t ordinal = 0;
    struct Halves {
      SetAverage odd, even;
    };
    for_each_prepared_group(
        s_, sel, mode_, centro_, false, [&](const MergeGroup& g) { return Halves{averager_(g, 1), averager_(g, 2)}; },
        [&](const MergeGroup& g, const Halves& a) {
          ++ordinal;
          write(first + ordinal, g, a.odd);
          write(first + groups + ordinal, g, a.even);
        });
    written_ = first + 2 * groups;
    return true;
  }

  // The last position written.
  std::int64_t written() const { return written_; }

 private:
  void write(std::int64_t w, const MergeGroup& g, const SetAverage& a) {
    Store& st = s_.store;
    st.H[w] = g.h;
    st.K[w] = g.k;
    st.L[w] = g.l;
    st.F[w] = a.present ? static_cast<float>(a.value) : 0.0f;
    st.S[w] = a.present ? static_cast<float>(g.sigma * sigma_factor_) : kMissing;
    st.C[w] = static_cast<float>(1.0 / std::sqrt(inverse_d_squared(s_.run.X, g.h, g.k, g.l)));
  }

  Session& s_;
  MergeMode mode_;
  bool centro_;
  GroupAverager averager_;
  double sigma_factor_;
  std::int64_t written_;
};

// Matches the averages at positions first..middle with those at
// middle+1..end, both ordered by l, then k, then h, and adds each pair whose
// two averages are present to the fine bin of its spacing.
void match_pairs(const Store& st, std::int64_t first, std::int64_t middle, std::int64_t end,
                 std::vector<PairSums>& bins, int& last_bin, CorrelationResult& result) {
  auto before = [&](std::int64_t a, std::int64_t b) {
    if (st.L[a] != st.L[b]) return st.L[a] < st.L[b];
    if (st.K[a] != st.K[b]) return st.K[a] < st.K[b];
    return st.H[a] < st.H[b];
  };
  double d_smallest = 0;
  for (std::int64_t i = first, j = middle + 1; i <= middle && j <= end;) {
    if (before(i, j)) {
      ++i;
    } else if (before(j, i)) {
      ++j;
    } else {
      if (std::min(st.S[i], st.S[j]) >= -998.0f) {
        const double x = st.F[i], y = st.F[j], d = st.C[i];
        const int b = fine_bin(d);
        PairSums& p = bins[static_cast<std::size_t>(b)];
        p.n += 1;
        p.d += d;
        p.xy += x * y;
        p.xx += x * x;
        p.x += x;
        p.yy += y * y;
        p.y += y;
        d_smallest = result.pairs == 0 ? d : std::min(d_smallest, d);
        last_bin = std::max(last_bin, b);
        ++result.pairs;
      }
      ++i;
      ++j;
    }
  }
  result.d_smallest = d_smallest;
}

// Shells of about 5% of the pairs each, the first one smaller, and the
// correlation coefficient of each.
std::vector<CorrelationShell> form_shells(const std::vector<PairSums>& bins, int last_bin, std::int64_t pairs) {
  std::vector<CorrelationShell> shells;
  const double target = 0.05 * static_cast<double>(pairs);
  double credit = 0.69 * target;
  PairSums shell;
  for (int b = 1; b <= last_bin; ++b) {
    shell.add(bins[static_cast<std::size_t>(b)]);
    if (credit + shell.n < target && b != last_bin) continue;
    credit += shell.n - target;
    if (shells.empty()) credit += 0.3 * target;
    CorrelationShell out;
    out.pairs = static_cast<std::int64_t>(shell.n);
    out.mean_d = shell.d / std::max(shell.n, 0.1);
    const double vx = shell.n * shell.xx - shell.x * shell.x;
    const double vy = shell.n * shell.yy - shell.y * shell.y;
    if (vx * vy >= 0.00000001) {
      out.has_cc = true;
      out.cc = 100.0 * (shell.n * shell.xy - shell.x * shell.y) / std::sqrt(vx * vy);
    }
    shells.push_back(out);
    shell = PairSums{};
  }
  return shells;
}

}  // namespace

CorrelationResult correlate_datasets(Session& s, bool anomalous, MergeMode mode, int partner) {
  CorrelationResult result;
  const int current = valid_current_dataset(s);
  const bool halves = partner == 0;
  const std::int64_t base = s.symm.reflection_count;
  AverageWriter writer(s, anomalous, mode, halves);

  // Both halves of CC1/2 come from one selection: the averages go beyond the
  // stored records and the selection reads none of them.
  const Selection first = select_dataset(s, halves ? current : partner, mode);
  if (first.no_working_space) {
    result.no_working_space = true;
    return result;
  }
  bool room;
  std::int64_t first_end;
  if (halves) {
    room = writer.halves(first);
    first_end = base + (writer.written() - base) / 2;
  } else {
    room = writer.pass(first);
    first_end = writer.written();
    if (room) {
      const Selection second = select_dataset(s, current, mode);
      if (second.no_working_space) {
        result.no_working_space = true;
        return result;
      }
      room = writer.pass(second);
    }
  }
  if (!room) {
    result.store_full = true;
    return result;
  }

  std::vector<PairSums> bins(kFineBins + 1);
  int last_bin = 0;
  match_pairs(s.store, base + 1, first_end, writer.written(), bins, last_bin, result);
  if (result.pairs == 0) return result;
  result.shells = form_shells(bins, last_bin, result.pairs);
  return result;
}

}  // namespace tarvo
