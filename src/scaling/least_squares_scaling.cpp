#include "scaling/least_squares_scaling.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "core/crystal_frame.hpp"
#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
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
int fit_scales(const FitLayout& f, bool isotropic, std::vector<double>& g, std::vector<double>& b) {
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
    for (std::size_t grp = 0; grp < f.end.size(); ++grp) {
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

// Gives the reflections of the further listed datasets the reference's
// number and closes up the dataset numbers that hold no reflection.
void combine_datasets(Session& s, const std::vector<int>& list) {
  Store& st = s.store;
  Laue& laue = s.laue;
  const int reference = list.front();
  std::array<bool, kMaxDatasets + 1> further{};
  for (std::size_t p = 1; p < list.size(); ++p) {
    if (list[p] >= 1 && list[p] <= kMaxDatasets) further[static_cast<std::size_t>(list[p])] = true;
  }
  laue.dataset_current = reference;
  std::array<std::int64_t, kMaxDatasets + 1> count{};
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
    std::int32_t& d = st.NDS[i];
    if (d >= 1 && d <= kMaxDatasets && further[static_cast<std::size_t>(d)]) d = reference;
    if (d >= 1 && d <= kMaxDatasets) ++count[static_cast<std::size_t>(d)];
  }
  std::array<int, kMaxDatasets + 1> renumber{};
  int kept = 0, current = laue.dataset_current;
  for (int d = 1; d <= laue.dataset_count; ++d) {
    if (count[static_cast<std::size_t>(d)] == 0) {
      if (laue.dataset_current > d) --current;
      continue;
    }
    renumber[static_cast<std::size_t>(d)] = ++kept;
    laue.dataset_labels[static_cast<std::size_t>(kept)] = laue.dataset_labels[static_cast<std::size_t>(d)];
  }
  for (int d = kept + 1; d <= laue.dataset_count; ++d) laue.dataset_labels[static_cast<std::size_t>(d)] = FixedText<50>{};
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
    std::int32_t& d = st.NDS[i];
    if (d >= 1 && d <= laue.dataset_count) d = renumber[static_cast<std::size_t>(d)];
  }
  laue.dataset_count = kept;
  laue.dataset_current = std::clamp(current, kept > 0 ? 1 : 0, kept);
}

}  // namespace

LscaleResult lscale_datasets(Session& s, const LscaleRequest& request) {
  LscaleResult result;
  Store& st = s.store;
  const std::vector<int>& list = request.datasets;
  const std::size_t n = list.size();
  const bool isotropic = request.model == 'I';
  const CrystalFrame frame = crystal_frame(s);
  const std::array<float, 9>& X = frame.metric;
  const auto at = positions_of(list);
  WorkList w(s.symm.reflection_count);

  // Strong reflections of the listed datasets, symmetry equivalents and
  // Friedel opposites together. The logarithm needs I > 0: with I >= 2 sigma
  // that fails only for a sigma of zero or less, and such a measurement has
  // nothing to say about scales.
  // Each entry's tag is its list position; ln_i[e] holds ln I of entry e.
  std::int32_t nw = 0;
  std::vector<float> ln_i;
  ln_i.reserve(static_cast<std::size_t>(s.symm.reflection_count) + 1);
  ln_i.push_back(0.0f);  // entries are numbered from 1
  {
    ReflectionSelector selector(st, w, frame, kMergeAll);
    for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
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
  }
  w.count = nw;
  result.fit_entries = nw;
  if (nw <= 5 * static_cast<std::int64_t>(n)) {
    result.outcome = LscaleOutcome::too_weak;
    return result;
  }
  if (!try_sort_work_list(w)) {
    result.outcome = LscaleOutcome::no_working_space;
    return result;
  }
  std::vector<double> g(n, 0.0), b(n, 0.0);
  result.cycles = fit_scales(lay_out_fit(w, ln_i, isotropic, X), isotropic, g, b);

  // Final pass: every reflection of the listed datasets with its scale factor.
  const int mode = request.merge_friedel ? kMergeAll : kMergeSymmetry;
  // factor[e] is the scale factor of entry e.
  nw = 0;
  std::vector<float> factor;
  factor.reserve(static_cast<std::size_t>(s.symm.reflection_count) + 1);
  factor.push_back(0.0f);  // entries are numbered from 1
  {
    ReflectionSelector selector(st, w, frame, mode);
    for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
      const int p = position_of(at, st.NDS[i]);
      if (p < 0) continue;
      const std::int32_t before = nw;
      selector.offer(i, nw);
      if (nw == before) continue;
      const double q = isotropic ? inverse_d_squared(X, w.h[nw], w.k[nw], w.l[nw]) : 0.0;
      factor.push_back(
          static_cast<float>(std::exp(g[static_cast<std::size_t>(p)] + b[static_cast<std::size_t>(p)] * q)));
    }
  }
  w.count = nw;
  if (!try_sort_work_list(w)) {
    result.outcome = LscaleOutcome::no_working_space;
    return result;
  }

  const bool merged = request.output != 'U';
  const auto& M = s.sabs.index_matrix;
  DatasetAppender out(s);
  std::vector<double> dev_sum(n, 0.0), scaled_sum(n, 0.0);
  double rint_num = 0, rint_den = 0, sigma_sum = 0, mean_sum = 0;
  std::vector<double> fc, sc, dev;
  for_each_equal_run(w, [&](std::int32_t first, std::int32_t end) {
    if (result.outcome == LscaleOutcome::store_full) return;
    fc.clear();
    sc.clear();
    double sw = 0, swf = 0, su = 0;
    std::int32_t members = 0;
    for (std::int32_t j = first; j < end; ++j) {
      const std::int32_t e = w.order[j];
      const std::int32_t c = w.record[e];
      const double by = factor[static_cast<std::size_t>(e)];
      const double f = static_cast<double>(st.F[c]) * by;
      const double sg = static_cast<double>(st.S[c]) * by;
      if (!merged) {
        st.F[c] = static_cast<float>(f);
        st.S[c] = static_cast<float>(sg);
      }
      fc.push_back(f);
      sc.push_back(sg);
      // A member without a positive sigma has no weight in any mean.
      if (!weighed(f, sg)) continue;
      const double weight = merge_weight(f, sg);
      sw += weight;
      swf += weight * f;
      su += 1.0 / (sg * sg);
      ++members;
    }
    if (members == 0) return;
    double mean = swf / sw;
    double sigma = 1.0 / std::sqrt(su);
    if (members >= 2) {
      dev.assign(fc.size(), 0.0);
      double group_dev = 0;
      std::int32_t outliers = 0;
      for (std::size_t m = 0; m < fc.size(); ++m) {
        if (!weighed(fc[m], sc[m])) continue;
        dev[m] = std::fabs(mean - fc[m]);
        group_dev += dev[m];
        if (dev[m] > 2.0 * sc[m]) ++outliers;
        const std::int32_t c = w.record[w.order[first + static_cast<std::int32_t>(m)]];
        const auto p = static_cast<std::size_t>(position_of(at, st.NDS[c]));
        dev_sum[p] += dev[m];
        scaled_sum[p] += fc[m];
      }
      if (outliers > 0) {
        result.outliers += outliers;
        sw = swf = su = 0;
        for (std::size_t m = 0; m < fc.size(); ++m) {
          if (!weighed(fc[m], sc[m])) continue;
          const double wide = std::max(sc[m], 0.5 * dev[m]);
          const double weight = merge_weight(fc[m], wide);
          sw += weight;
          swf += weight * fc[m];
          su += 1.0 / (wide * wide);
        }
        mean = swf / sw;
        sigma = 1.0 / std::sqrt(su);
      }
      rint_num += group_dev;
      rint_den += members * mean;
    }
    if (merged) {
      const std::int32_t e0 = w.order[first];
      const double h = w.h[e0], k = w.k[e0], l = w.l[e0];
      auto back = [&](int row) {
        return static_cast<std::int32_t>(std::trunc((M[row][0] * h + M[row][1] * k + M[row][2] * l) * 1.0001));
      };
      if (!out.add(back(0), back(1), back(2), static_cast<float>(mean), static_cast<float>(sigma))) {
        result.outcome = LscaleOutcome::store_full;
        return;
      }
    }
    ++result.averaged;
    sigma_sum += sigma;
    mean_sum += mean;
  });
  if (result.outcome == LscaleOutcome::store_full) return result;

  result.K.resize(n);
  result.B.resize(n);
  result.R.resize(n);
  for (std::size_t p = 0; p < n; ++p) {
    result.K[p] = std::exp(g[p]);
    result.B[p] = isotropic ? 4.0 * b[p] : 0.0;
    result.R[p] = dev_sum[p] / std::max(scaled_sum[p], 0.0001);
  }
  result.rint = rint_num / std::max(rint_den, 0.000001);
  result.rsigma = sigma_sum / std::max(mean_sum, 0.000001);

  const std::string label = std::string("Scaled [") + (isotropic ? 'I' : 'L') + "]";
  if (merged) {
    out.commit(label);
  } else {
    combine_datasets(s, list);
    if (s.laue.dataset_current >= 1) s.laue.dataset_labels[static_cast<std::size_t>(s.laue.dataset_current)] = label;
  }
  return result;
}

}  // namespace tarvo
