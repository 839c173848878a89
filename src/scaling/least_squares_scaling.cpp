#include "scaling/least_squares_scaling.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/record_ticks.hpp"
#include "core/weighted_mean.hpp"
#include "core/merging_engine.hpp"

namespace tarvo {

namespace {

constexpr int kMaxCycles = 50;

// The members of the groups that hold measurements of at least two listed
// datasets, laid out group after group: only they carry information about
// the relative scales.
struct FitLayout {
  std::vector<double> y;             // ln I of each member
  std::vector<int> position;         // list position of its dataset, 0-based
  std::vector<std::int32_t> end;     // one past the last member of each group
  std::vector<double> s;             // 1/d^2 of each group (0 in model L)
};

// The first list position of each dataset number, -1 for those not listed.
std::array<int, kMaxDatasets + 1> positions_of(const std::vector<int>& list) {
  std::array<int, kMaxDatasets + 1> at;
  at.fill(-1);
  for (std::size_t p = 0; p < list.size(); ++p) {
    const int d = list[p];
    if (d >= 1 && d <= kMaxDatasets && at[static_cast<std::size_t>(d)] < 0) at[static_cast<std::size_t>(d)] = static_cast<int>(p);
  }
  return at;
}

// A member with a positive, finite sigma and a finite value: only such a
// member has a weight in a mean.
bool weighed(double f, double sigma) { return sigma > 0.0 && std::isfinite(sigma) && std::isfinite(f); }

int position_of(const std::array<int, kMaxDatasets + 1>& at, std::int32_t d) {
  return d >= 1 && d <= kMaxDatasets ? at[static_cast<std::size_t>(d)] : -1;
}

// The sorted work list carries the list position of each entry in its tag;
// ln_i[e] is ln I of entry e.
FitLayout lay_out_fit(const WorkList& w, const std::vector<float>& ln_i, bool isotropic,
                      const std::array<float, 9>& X) {
  FitLayout f;
  f.y.reserve(static_cast<std::size_t>(w.count));
  f.position.reserve(static_cast<std::size_t>(w.count));
  for_each_equal_run(w, [&](std::int32_t first, std::int32_t end) {
    const std::int32_t p0 = w.tag[w.order[first]];
    bool mixed = false;
    for (std::int32_t j = first + 1; j < end && !mixed; ++j) mixed = w.tag[w.order[j]] != p0;
    if (!mixed) return;
    for (std::int32_t j = first; j < end; ++j) {
      const std::int32_t e = w.order[j];
      f.y.push_back(ln_i[static_cast<std::size_t>(e)]);
      f.position.push_back(w.tag[e]);
    }
    f.end.push_back(static_cast<std::int32_t>(f.y.size()));
    const std::int32_t e0 = w.order[first];
    f.s.push_back(isotropic ? inverse_d_squared(X, w.h[e0], w.k[e0], w.l[e0]) : 0.0);
  });
  return f;
}

// Shifts g (ln K) and b (coefficient of 1/d^2) until they change by less
// than 1e-5. Each cycle moves every dataset towards the group means of the
// corrected logarithms, by the least-squares line through its residuals
// against 1/d^2; the reference's own shift is taken off the datasets that
// share reflections, so that it keeps g = b = 0 exactly and the others keep
// their places relative to it. Adding one constant to all of them changes no
// residual, and so the scales converge in a few cycles where moving the
// others alone would creep towards the same answer by a factor (n - 1)/n a
// cycle. A position without common reflections (a number listed twice, or a
// dataset with none in common) is not tied to the reference's scale and
// keeps K = 1 and B = 0.
int fit_scales(const FitLayout& f, bool isotropic, std::vector<double>& g, std::vector<double>& b,
               KeepAlive& alive) {
  const std::size_t n = g.size();
  std::vector<double> r1(n), cnt(n), r2(n), s1(n), s2(n), dg(n), db(n);
  std::vector<char> k_only(n);
  int cycle = 0;
  while (cycle < kMaxCycles) {
    ++cycle;
    std::fill(r1.begin(), r1.end(), 0.0);
    std::fill(cnt.begin(), cnt.end(), 0.0);
    std::fill(r2.begin(), r2.end(), 0.0);
    std::fill(s1.begin(), s1.end(), 0.0);
    std::fill(s2.begin(), s2.end(), 0.0);
    std::size_t m = 0;
    RecordTicks ticks(alive);
    for (std::size_t grp = 0; grp < f.end.size(); ++grp) {
      ticks.at(static_cast<std::int64_t>(m));
      const std::size_t first = m, last = static_cast<std::size_t>(f.end[grp]);
      const double s = f.s[grp];
      double t = 0;
      for (std::size_t j = first; j < last; ++j) {
        const auto p = static_cast<std::size_t>(f.position[j]);
        t += f.y[j] + g[p] + b[p] * s;
      }
      t /= static_cast<double>(last - first);
      for (std::size_t j = first; j < last; ++j) {
        const auto p = static_cast<std::size_t>(f.position[j]);
        const double r = t - (f.y[j] + g[p] + b[p] * s);
        r1[p] += r;
        cnt[p] += 1;
        r2[p] += r * s;
        s1[p] += s;
        s2[p] += s * s;
      }
      m = last;
    }
    for (std::size_t p = 0; p < n; ++p) {
      dg[p] = db[p] = 0;
      k_only[p] = 1;
      if (cnt[p] <= 0) continue;
      const double det = cnt[p] * s2[p] - s1[p] * s1[p];
      // One resolution (or nearly so) cannot fix B: such a dataset gets K only,
      // instead of a shift divided by a determinant at its floor.
      if (!isotropic || !(det > 1e-6) || det <= 1e-9 * cnt[p] * s2[p]) {
        dg[p] = r1[p] / cnt[p];
      } else {
        dg[p] = (s2[p] * r1[p] - s1[p] * r2[p]) / det;
        db[p] = (cnt[p] * r2[p] - s1[p] * r1[p]) / det;
        k_only[p] = 0;
      }
      if (!std::isfinite(dg[p]) || !std::isfinite(db[p])) dg[p] = db[p] = 0;
    }
    double q = 0;
    for (std::size_t p = 1; p < n; ++p) {
      if (cnt[p] <= 0) continue;
      const double shift = dg[p] - dg[0];
      g[p] += shift;
      // Adding one constant to every b changes no residual, so B of a
      // dataset that cannot fix its own stays 0 on the reference's scale.
      if (!k_only[p]) b[p] += db[p] - db[0];
      q += shift * shift;
    }
    const double change = isotropic ? std::sqrt(q / static_cast<double>(n)) : std::sqrt(q) / static_cast<double>(n);
    if (change < 0.00001) break;
  }
  return cycle;
}

// The strong reflections of the listed datasets, symmetry equivalents and
// Friedel opposites together, into w. The logarithm needs I > 0: with
// I >= 2 sigma that fails only for a sigma of zero or less, and such a
// measurement has nothing to say about scales. Each entry's tag is its list
// position; ln_i[e] holds ln I of entry e.
void select_strong(const Store& st, std::int32_t reflection_count, const CrystalFrame& frame,
                   const std::array<int, kMaxDatasets + 1>& at, WorkList& w, std::vector<float>& ln_i,
                   KeepAlive& alive) {
  std::int32_t nw = 0;
  ln_i.reserve(static_cast<std::size_t>(reflection_count) + 1);
  ln_i.push_back(0.0f);  // entries are numbered from 1
  ReflectionSelector selector(st, w, frame, kMergeAll);
  RecordTicks ticks(alive);
  for (std::int32_t i = 1; i <= reflection_count; ++i) {
    ticks.at(i);
    const int p = position_of(at, st.NDS[i]);
    if (p < 0) continue;
    const float f = st.F[i];
    if (!(f >= 2.0f * st.S[i]) || !(f > 0.0f) || !std::isfinite(f)) continue;
    const std::int32_t before = nw;
    selector.offer(i, nw);
    if (nw == before) continue;
    w.tag[nw] = p;
    ln_i.push_back(std::log(f));
  }
  w.count = nw;
}

// Every reflection of the listed datasets into w, grouped by `mode`, with
// the scale factor exp(g + b/d^2) of its dataset: factor[e] is that of entry
// e.
void select_all_scaled(const Store& st, std::int32_t reflection_count, const CrystalFrame& frame, int mode,
                       const std::array<int, kMaxDatasets + 1>& at, bool isotropic, const std::vector<double>& g,
                       const std::vector<double>& b, WorkList& w, std::vector<float>& factor, KeepAlive& alive) {
  std::int32_t nw = 0;
  factor.reserve(static_cast<std::size_t>(reflection_count) + 1);
  factor.push_back(0.0f);  // entries are numbered from 1
  ReflectionSelector selector(st, w, frame, mode);
  RecordTicks ticks(alive);
  for (std::int32_t i = 1; i <= reflection_count; ++i) {
    ticks.at(i);
    const int p = position_of(at, st.NDS[i]);
    if (p < 0) continue;
    const std::int32_t before = nw;
    selector.offer(i, nw);
    if (nw == before) continue;
    const double q = isotropic ? inverse_d_squared(frame.metric, w.h[nw], w.k[nw], w.l[nw]) : 0.0;
    factor.push_back(
        static_cast<float>(std::exp(g[static_cast<std::size_t>(p)] + b[static_cast<std::size_t>(p)] * q)));
  }
  w.count = nw;
}

// The groups of the scaled reflections averaged one after the other: their
// sums for R per list position, R(int) and R(sigma), and either the merged
// records or the scaled values of every member.
class ScaledAverage {
 public:
  ScaledAverage(const Store& st, const WorkList& w, const std::vector<float>& factor,
                const std::array<int, kMaxDatasets + 1>& at, std::size_t n, bool merged, const ToOriginalCell& M,
                RecordSink& out, LscaleResult& result)
      : st_(st), w_(w), factor_(factor), at_(at), merged_(merged), M_(M), out_(out), result_(result),
        dev_sum_(n, 0.0), scaled_sum_(n, 0.0) {}

  // The group at sorted positions first..end-1; false once the store is full.
  bool add_group(std::int32_t first, std::int32_t end) {
    take_members(first, end);
    if (members_ == 0) return true;
    mean_ = merged_mean_.mean();
    sigma_ = 1.0 / std::sqrt(su_);
    if (members_ >= 2) weigh_deviations(first);
    if (merged_ && !add_merged(first)) return false;
    ++result_.averaged;
    sigma_sum_ += sigma_;
    mean_sum_ += mean_;
    return true;
  }

  // R per list position, R(int) and R(sigma) into the result.
  void finish(const std::vector<double>& g, const std::vector<double>& b, bool isotropic) const {
    const std::size_t n = g.size();
    result_.K.resize(n);
    result_.B.resize(n);
    result_.R.resize(n);
    for (std::size_t p = 0; p < n; ++p) {
      result_.K[p] = std::exp(g[p]);
      result_.B[p] = isotropic ? 4.0 * b[p] : 0.0;
      result_.R[p] = dev_sum_[p] / std::max(scaled_sum_[p], 0.0001);
    }
    result_.rint = rint_num_ / std::max(rint_den_, 0.000001);
    result_.rsigma = sigma_sum_ / std::max(mean_sum_, 0.000001);
  }

 private:
  // The scaled members and their weighted sums; a member without a positive
  // sigma has no weight in any mean.
  void take_members(std::int32_t first, std::int32_t end) {
    fc_.clear();
    sc_.clear();
    merged_mean_ = {};
    su_ = 0;
    members_ = 0;
    for (std::int32_t j = first; j < end; ++j) {
      const std::int32_t e = w_.order[j];
      const std::int32_t c = w_.record[e];
      const double by = factor_[static_cast<std::size_t>(e)];
      const double f = static_cast<double>(st_.F[c]) * by;
      const double sg = static_cast<double>(st_.S[c]) * by;
      if (!merged_) {
        result_.in_place.record.push_back(c);
        result_.in_place.factor.push_back(static_cast<float>(by));
      }
      fc_.push_back(f);
      sc_.push_back(sg);
      if (!weighed(f, sg)) continue;
      merged_mean_.add_merge_weighted(f, sg);
      su_ += 1.0 / (sg * sg);
      ++members_;
    }
  }

  // The deviations from the group's first mean; members more than 2 sigma
  // from it count as outliers, and with any the mean is taken again with
  // each sigma widened to half its deviation.
  void weigh_deviations(std::int32_t first) {
    dev_.assign(fc_.size(), 0.0);
    double group_dev = 0;
    std::int32_t outliers = 0;
    for (std::size_t m = 0; m < fc_.size(); ++m) {
      if (!weighed(fc_[m], sc_[m])) continue;
      dev_[m] = std::fabs(mean_ - fc_[m]);
      group_dev += dev_[m];
      if (dev_[m] > 2.0 * sc_[m]) ++outliers;
      const std::int32_t c = w_.record[w_.order[first + static_cast<std::int32_t>(m)]];
      const auto p = static_cast<std::size_t>(position_of(at_, st_.NDS[c]));
      dev_sum_[p] += dev_[m];
      scaled_sum_[p] += fc_[m];
    }
    if (outliers > 0) {
      result_.outliers += outliers;
      WeightedMean widened;
      double su = 0;
      for (std::size_t m = 0; m < fc_.size(); ++m) {
        if (!weighed(fc_[m], sc_[m])) continue;
        const double wide = std::max(sc_[m], 0.5 * dev_[m]);
        widened.add_merge_weighted(fc_[m], wide);
        su += 1.0 / (wide * wide);
      }
      mean_ = widened.mean();
      sigma_ = 1.0 / std::sqrt(su);
    }
    rint_num_ += group_dev;
    rint_den_ += members_ * mean_;
  }

  // The merged record of the group, indexed on the original cell.
  bool add_merged(std::int32_t first) {
    const std::int32_t e0 = w_.order[first];
    const double h = w_.h[e0], k = w_.k[e0], l = w_.l[e0];
    auto back = [&](int row) {
      return static_cast<std::int32_t>(std::trunc((M_[row][0] * h + M_[row][1] * k + M_[row][2] * l) * 1.0001));
    };
    return out_.add(back(0), back(1), back(2), static_cast<float>(mean_), static_cast<float>(sigma_));
  }

  const Store& st_;
  const WorkList& w_;
  const std::vector<float>& factor_;
  const std::array<int, kMaxDatasets + 1>& at_;
  const bool merged_;
  const ToOriginalCell& M_;
  RecordSink& out_;
  LscaleResult& result_;
  std::vector<double> dev_sum_, scaled_sum_;
  double rint_num_ = 0, rint_den_ = 0, sigma_sum_ = 0, mean_sum_ = 0;
  // The group at hand.
  std::vector<double> fc_, sc_, dev_;
  WeightedMean merged_mean_;
  double su_ = 0, mean_ = 0, sigma_ = 0;
  std::int32_t members_ = 0;
};

}  // namespace

LscaleResult lscale_datasets(const Store& store, std::int32_t reflection_count, const CrystalFrame& frame,
                             const ToOriginalCell& to_original, const LscaleRequest& request, RecordSink& out,
                             KeepAlive& alive) {
  LscaleResult result;
  const std::vector<int>& list = request.datasets;
  const std::size_t n = list.size();
  const bool isotropic = request.model == 'I';
  const auto at = positions_of(list);
  WorkList w(reflection_count);

  std::vector<float> ln_i;
  select_strong(store, reflection_count, frame, at, w, ln_i, alive);
  result.fit_entries = w.count;
  if (w.count <= 5 * static_cast<std::int64_t>(n)) {
    result.outcome = LscaleOutcome::too_weak;
    return result;
  }
  if (!try_sort_work_list(w, alive)) {
    result.outcome = LscaleOutcome::no_working_space;
    return result;
  }
  std::vector<double> g(n, 0.0), b(n, 0.0);
  result.cycles = fit_scales(lay_out_fit(w, ln_i, isotropic, frame.metric), isotropic, g, b, alive);

  // Final pass: every reflection of the listed datasets with its scale factor.
  const int mode = request.merge_friedel ? kMergeAll : kMergeSymmetry;
  std::vector<float> factor;
  select_all_scaled(store, reflection_count, frame, mode, at, isotropic, g, b, w, factor, alive);
  if (!try_sort_work_list(w, alive)) {
    result.outcome = LscaleOutcome::no_working_space;
    return result;
  }

  const bool merged = request.output != 'U';
  ScaledAverage average(store, w, factor, at, n, merged, to_original, out, result);
  RecordTicks ticks(alive);
  for_each_equal_run(w, [&](std::int32_t first, std::int32_t end) {
    ticks.at(first);
    if (result.outcome == LscaleOutcome::store_full) return;
    if (!average.add_group(first, end)) result.outcome = LscaleOutcome::store_full;
  });
  if (result.outcome == LscaleOutcome::store_full) return result;
  average.finish(g, b, isotropic);
  return result;
}

}  // namespace tarvo
