#include "scaling/correlation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/parallel.hpp"
#include "core/weighted_mean.hpp"

namespace tarvo {

namespace {

constexpr float kMissing = -999.0f;

// The number of groups of a laid-out selection, counted on all threads.
std::int64_t group_count(const Selection& sel) {
  const std::int64_t last = std::int64_t{sel.count} + 1;
  std::vector<std::int64_t> parts(static_cast<std::size_t>(block_count(1, last, kGroupBlock)), 0);
  parallel_blocks(1, last, kGroupBlock, [&](std::int64_t b, std::int64_t begin, std::int64_t end) {
    std::int64_t n = 0;
    for (std::int64_t j = begin; j < end; ++j) n += (sel.member[j] & kGroupStart) != 0 ? 1 : 0;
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
  GroupAverager(bool anomalous, bool centrosymmetric, float outlier_t)
      : anomalous_(anomalous), t_(outlier_t), centro_(centrosymmetric) {}

  // The average of the members of set `parity`: 1 takes the odd-numbered
  // members of the group, 2 the even-numbered, 0 all; with anomalous
  // differences they are numbered within each Friedel half.
  SetAverage operator()(const Selection& sel, const MergeGroup& g, int parity) const {
    // Per member: bit 0 its Friedel half is minus, bit 1 it is in the set.
    constexpr std::int32_t kOnStack = 256;
    signed char on_stack[kOnStack];
    std::vector<signed char> on_heap;
    signed char* flags = on_stack;
    if (g.n > kOnStack) {
      on_heap.resize(static_cast<std::size_t>(g.n));
      flags = on_heap.data();
    }
    std::int32_t counted[2] = {0, 0};
    for (std::int32_t m = 0; m < g.n; ++m) {
      const bool is_minus = anomalous_ && !centro_ && (sel.member[g.first + m] & kMemberMinus) != 0;
      const std::int32_t ordinal = ++counted[is_minus ? 1 : 0];
      const bool used = parity == 0 || (ordinal % 2 == 1) == (parity == 1);
      flags[m] = static_cast<signed char>((is_minus ? 1 : 0) | (used ? 2 : 0));
    }
    SetAverage a;
    if (anomalous_) {
      double plus_mean = 0, minus_mean = 0;
      a.present = average(sel, g, flags, 1, minus_mean) && average(sel, g, flags, 0, plus_mean);
      a.value = plus_mean - minus_mean;
    } else {
      a.present = average(sel, g, flags, -1, a.value);
    }
    return a;
  }

 private:
  // Average of the members in the set of one half (0 plus, 1 minus) or, for
  // half -1, of all of them: weights 1/sigma^2, or the damped mean. False
  // when no member is in the set.
  bool average(const Selection& sel, const MergeGroup& g, const signed char* flags, int half, double& value) const {
    auto in_set = [&](std::int32_t m) { return (flags[m] & 2) != 0 && (half < 0 || (flags[m] & 1) == half); };
    WeightedMean set_mean;
    for (std::int32_t m = 0; m < g.n; ++m) {
      if (!in_set(m)) continue;
      set_mean.add_inverse_variance(sel.intensity[g.first + m], sel.sigma[g.first + m]);
    }
    if (set_mean.sw <= 0) return false;
    value = t_ > 0.001f ? damped_mean(sel, g, g.mean, t_, in_set) : set_mean.mean();
    return true;
  }

  bool anomalous_;
  float t_;
  bool centro_;
};

// The average of one group over one set: its unique indices, the average
// (0 when the group has no member in the set), its sigma (kMissing then)
// and the spacing d.
struct GroupAverage {
  std::int32_t h = 0, k = 0, l = 0;
  float value = 0, sigma = 0, d = 0;
};

// Collects the averages of the groups, at most `room` of them: as many as
// the store has room for after its records.
class AverageWriter {
 public:
  AverageWriter(std::int64_t room, const CrystalFrame& frame, const CorrelationRequest& request, bool halves,
                KeepAlive& alive)
      : alive_(alive), room_(room), mode_(request.mode), centro_(frame.centrosymmetric()), metric_(frame.metric),
        averager_(request.anomalous, centro_, request.outlier_t),
        sigma_factor_((halves ? std::sqrt(2.0) : 1.0) * (request.anomalous ? 2.0 : 1.0)) {}

  // The averages of all members of each group of a selection, one after the
  // other. False when there is no room for them all.
  bool pass(const Selection& sel) {
    bool full = false;
    averages_.reserve(averages_.size() +
                      static_cast<std::size_t>(std::min(group_count(sel), std::max<std::int64_t>(room_, 0))));
    for_each_prepared_group(
        sel, mode_, centro_, false, alive_, [&](const MergeGroup& g) { return averager_(sel, g, 0); },
        [&](const MergeGroup& g, const SetAverage& a) {
          if (full) return;
          if (static_cast<std::int64_t>(averages_.size()) + 1 > room_) {
            full = true;
            return;
          }
          averages_.push_back(average_of(g, a));
        });
    return !full;
  }

  // The averages of the odd-numbered members of each group, one after the
  // other, then those of the even-numbered ones in the same order; both
  // from one walk over the groups. False when there is no room for them.
  bool halves(const Selection& sel) {
    const std::int64_t groups = group_count(sel);
    const auto first = static_cast<std::int64_t>(averages_.size());
    if (first + 2 * groups > room_) return false;
    averages_.resize(static_cast<std::size_t>(first + 2 * groups));
    std::int64_t ordinal = 0;
    struct Halves {
      SetAverage odd, even;
    };
    for_each_prepared_group(
        sel, mode_, centro_, false, alive_,
        [&](const MergeGroup& g) { return Halves{averager_(sel, g, 1), averager_(sel, g, 2)}; },
        [&](const MergeGroup& g, const Halves& a) {
          averages_[static_cast<std::size_t>(first + ordinal)] = average_of(g, a.odd);
          averages_[static_cast<std::size_t>(first + groups + ordinal)] = average_of(g, a.even);
          ++ordinal;
        });
    return true;
  }

  const std::vector<GroupAverage>& averages() const { return averages_; }

 private:
  GroupAverage average_of(const MergeGroup& g, const SetAverage& a) const {
    GroupAverage out;
    out.h = g.h;
    out.k = g.k;
    out.l = g.l;
    out.value = a.present ? static_cast<float>(a.value) : 0.0f;
    out.sigma = a.present ? static_cast<float>(g.sigma * sigma_factor_) : kMissing;
    out.d = static_cast<float>(1.0 / std::sqrt(inverse_d_squared(metric_, g.h, g.k, g.l)));
    return out;
  }

  KeepAlive& alive_;
  std::int64_t room_;
  MergeMode mode_;
  bool centro_;
  std::array<float, 9> metric_;
  GroupAverager averager_;
  double sigma_factor_;
  std::vector<GroupAverage> averages_;
};

// Matches the averages before position `middle` with those from it on, both
// ordered by l, then k, then h, and adds each pair whose two averages are
// present to the fine bin of its spacing.
void match_pairs(const std::vector<GroupAverage>& averages, std::size_t middle, std::vector<PairSums>& bins,
                 int& last_bin, CorrelationResult& result) {
  auto before = [&](std::size_t a, std::size_t b) {
    const GroupAverage& x = averages[a];
    const GroupAverage& y = averages[b];
    if (x.l != y.l) return x.l < y.l;
    if (x.k != y.k) return x.k < y.k;
    return x.h < y.h;
  };
  double d_smallest = 0;
  const std::size_t end = averages.size();
  for (std::size_t i = 0, j = middle; i < middle && j < end;) {
    if (before(i, j)) {
      ++i;
    } else if (before(j, i)) {
      ++j;
    } else {
      if (std::min(averages[i].sigma, averages[j].sigma) >= -998.0f) {
        const double x = averages[i].value, y = averages[j].value, d = averages[i].d;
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

CorrelationResult correlate_datasets(const Store& store, std::int32_t reflection_count, const CrystalFrame& frame,
                                     int current, const CorrelationRequest& request, KeepAlive& alive) {
  CorrelationResult result;
  const bool halves = request.partner == 0;
  AverageWriter writer(std::int64_t{store.capacity} - reflection_count, frame, request, halves, alive);

  // Both halves of CC1/2 come from one selection.
  const Selection first =
      select_dataset(store, reflection_count, halves ? current : request.partner, frame, request.mode, alive);
  if (first.no_working_space) {
    result.no_working_space = true;
    return result;
  }
  bool room;
  std::size_t first_end;
  if (halves) {
    room = writer.halves(first);
    first_end = writer.averages().size() / 2;
  } else {
    room = writer.pass(first);
    first_end = writer.averages().size();
    if (room) {
      const Selection second = select_dataset(store, reflection_count, current, frame, request.mode, alive);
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
  match_pairs(writer.averages(), first_end, bins, last_bin, result);
  if (result.pairs == 0) return result;
  result.shells = form_shells(bins, last_bin, result.pairs);
  return result;
}

}  // namespace tarvo
