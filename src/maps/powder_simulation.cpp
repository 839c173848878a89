/*
 * Builds simulated powder traces from stored single-crystal intensities and then evaluates,
 * samples and analyses their profiles. simulate_powder takes each requested dataset in turn:
 * ReflectionSelector fills one shared WorkList, entries outside the 2-theta window are dropped by
 * their 1/d^2, and the sorted list is merged run by run into one PowderReflections entry per
 * unique reflection. Each trace's end is recorded in PowderTraces::ends. A PowderProfile is built
 * over one trace's slice of that list and answers at() queries from its bin tree. sample_profile
 * and powder_peaks both read the profile through at(); powder_peaks also maps sorted entries back
 * to the list through position().
 */
#include "maps/powder_simulation.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>

#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/merge_mode.hpp"
#include "maps/layer_plot.hpp"

namespace tarvo {

namespace {

// Radians per degree; dividing by it turns radians back into degrees.
constexpr double kRadian = 1.0 / 57.29577951308232;

// tan(theta) from 2-theta in degrees.
double tan_theta(double two_theta) { return std::tan(two_theta / 2 * kRadian); }

// Operator 1 is taken as the identity, so m starts at 1 and only operators 2..count are tried.
// Each rotation acts on the row vector (h k l), column j being r[j], r[3+j], r[6+j]. For example,
// with two operators where the second is the inversion, a general (h, k, l) gives m = 2.
int stabiliser_count(const CrystalFrame::Operators& ops, int count, int h, int k, int l) {
  int m = 1;
  for (int n = 2; n <= count; ++n) {
    const SymOp& r = ops[n];
    const long long hn = std::llround(r[0] * h + r[3] * k + r[6] * l);
    const long long kn = std::llround(r[1] * h + r[4] * k + r[7] * l);
    const long long ln = std::llround(r[2] * h + r[5] * k + r[8] * l);
    if ((hn == h && kn == k && ln == l) || (hn == -h && kn == -k && ln == -l)) ++m;
  }
  return m;
}

}  // namespace

bool two_theta_range_accepted(double lo, double hi) {
  // The -0.01 and 0.99 allow for rounding in values typed as 0 and as a one-degree range.
  return lo >= -0.01 && hi < 180.0 && hi - lo >= 0.99;
}

bool line_width_positive(double W, double V, double lo, double hi) {
  // tan(theta) rises over the range, so the ends bound W + V tan(theta).
  const double at_lo = W + V * tan_theta(lo), at_hi = W + V * tan_theta(hi);
  // The finiteness test catches tan(theta) blowing up as hi nears 180.
  return std::isfinite(at_lo) && std::isfinite(at_hi) && at_lo > 0 && at_hi > 0;
}

DatasetListAnswer parse_dataset_list(std::string_view answer, int dataset_count) {
  DatasetListAnswer r;
  std::size_t i = 0;
  // Once kMaxPowderTraces numbers are taken, the rest of the answer is ignored.
  while (i < answer.size() && static_cast<int>(r.datasets.size()) < kMaxPowderTraces) {
    if (answer[i] < '0' || answer[i] > '9') {
      ++i;
      continue;
    }
    // Held at a value above any dataset number, so a long run of digits is
    // an unknown dataset and never overflows.
    long long n = 0;
    for (; i < answer.size() && answer[i] >= '0' && answer[i] <= '9'; ++i) {
      n = std::min(n * 10 + (answer[i] - '0'), 1000000LL);
    }
    // A zero ends the list and keeps the numbers before it: "1, 3 0 5" gives {1, 3}.
    if (n == 0) break;
    // One number out of range discards the whole answer, including any numbers already read.
    if (n > dataset_count) {
      r.unknown = true;
      r.datasets.clear();
      return r;
    }
    r.datasets.push_back(static_cast<int>(n));
  }
  return r;
}

std::string default_dataset_list(int dataset_count) {
  const int k = std::clamp(dataset_count, 1, 5);
  // For example, 3 datasets give "1 2 3". Counts of 0 or less give "1", and counts above 5 give "1
  // 2 3 4 5".
  return std::string("1 2 3 4 5").substr(0, static_cast<std::size_t>(2 * k - 1));
}

int stabiliser_count(const Symm& symm, int h, int k, int l) {
  // The count is capped so that indexing never passes the operator array.
  return stabiliser_count(symm.symmetry_operators, std::min(symm.symmetry_operator_count, Symm::kMaxOperators), h, k,
                          l);
}

PowderTraces simulate_powder(const Store& st, std::int32_t reflection_count, const CrystalFrame& frame,
                             double cell_volume, const PowderSettings& set) {
  const std::int32_t nref = reflection_count;
  PowderTraces tr;
  const Cell& cell = frame.cell;
  const double v = cell_volume > 0 ? cell_volume : volume(cell);
  const std::array<double, 6> X = reciprocal_metric(cell, v);
  const double lam = set.lambda;
  // Bragg's law gives 1/d = 2 sin(theta)/lambda. The window is compared in 1/d^2, so no square
  // root is needed per reflection.
  const double s_lo = std::pow(2 * std::sin(set.lo / 2 * kRadian) / lam, 2);
  const double s_hi = std::pow(2 * std::sin(set.hi / 2 * kRadian) / lam, 2);
  // X holds the reciprocal metric in the order h^2, k^2, l^2, kl, hl, hk.
  auto inverse_d2 = [&](double h, double k, double l) {
    return X[0] * h * h + X[1] * k * k + X[2] * l * l + X[3] * k * l + X[4] * h * l + X[5] * h * k;
  };
  // One work list for every dataset in turn.
  WorkList w(nref);
  ReflectionSelector selector(st, w, frame, kMergeAll);
  PowderReflections& list = tr.list;
  // The list and the stored reflections together stay within the store's
  // capacity: a plot never takes more than the store was sized for.
  const std::int64_t room = std::max<std::int64_t>(0, std::int64_t{st.capacity} - nref);
  for (int dataset : set.datasets) {
    std::int32_t nw = 0;
    for (std::int32_t i = 1; i <= nref; ++i) {
      if (st.NDS[i] != dataset) continue;
      const std::int32_t before = nw;
      // offer adds at most one entry and advances nw; the new entry sits at index nw.
      selector.offer(i, nw);
      if (nw == before) continue;
      const double q = inverse_d2(w.h[nw], w.k[nw], w.l[nw]);
      // Stepping nw back lets the next offer overwrite the rejected entry. The negated test also
      // rejects a NaN q.
      if (!(q >= s_lo && q <= s_hi)) --nw;
    }
    // One dataset with nothing in range stops the whole simulation. Earlier traces stay in list
    // and ends.
    if (nw == 0) {
      tr.empty_dataset = dataset;
      return tr;
    }
    w.count = nw;
    // Sorting brings equivalent reflections together into the runs merged below.
    if (!try_sort_work_list(w)) {
      tr.no_working_space = true;
      return tr;
    }
    // A trace adds one entry per run of equivalents at most.
    const auto wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(list.size()) + nw, room));
    for (auto* a : {&list.h, &list.k, &list.l}) a->reserve(wanted);
    for (auto* a : {&list.two_theta, &list.intensity, &list.sigma, &list.weight}) a->reserve(wanted);
    // Each run of equal unique indices becomes at most one list entry.
    for_each_equal_run(w, [&](std::int32_t first, std::int32_t end) {
      if (tr.store_full) return;
      const RunMean r = mean_of_run(st, w, first, end);
      // Runs with negligible weight, or a mean that is not clearly positive (NaN included), are
      // left out of the trace.
      if (r.weight_sum < 0.000001 || !(r.mean >= 0.000001)) return;
      const std::int32_t e = w.order[first];
      const int h = w.h[e], k = w.k[e], l = w.l[e];
      // sin^2(theta) = lambda^2 / (4 d^2). For example, d = lambda gives sin2 = 0.25, theta = 30
      // and two_theta = 60.
      const double sin2 = lam * lam * inverse_d2(h, k, l) / 4;
      // The clamp keeps cos_t real when rounding pushes sin2 just above 1.
      const double sin_t = std::sqrt(sin2), cos_t = std::sqrt(std::max(1 - sin2, 0.0));
      const double two_theta = 2 * std::atan2(sin_t, cos_t) / kRadian;
      // Powder multiplicity is proportional to the inverse of the stabiliser count.
      double weight = r.mean / stabiliser_count(frame.operators, frame.operator_count, h, k, l);
      if (set.lp) {
        const double cos_2t = 1 - 2 * sin2;
        // Lorentz-polarisation factor (1 + cos^2 2theta) / (sin^2 theta cos theta). The 0.01 floor
        // on sin^2 keeps reflections near 2-theta = 0 from dominating the trace.
        weight *= (1 + cos_2t * cos_2t) / (std::max(sin2, 0.01) * cos_t);
      }
      // A height beyond single precision would leave the profile no number.
      if (!std::isfinite(static_cast<float>(weight))) return;
      // Once room is used up, store_full is set and every later run is skipped.
      if (static_cast<std::int64_t>(list.size()) + 1 > room) {
        tr.store_full = true;
        return;
      }
      list.h.push_back(h);
      list.k.push_back(k);
      list.l.push_back(l);
      list.two_theta.push_back(static_cast<float>(two_theta));
      list.intensity.push_back(static_cast<float>(r.mean));
      list.sigma.push_back(static_cast<float>(r.sigma));
      list.weight.push_back(static_cast<float>(weight));
    });
    if (tr.store_full) return tr;
    tr.ends.push_back(static_cast<std::int32_t>(list.size()));
  }
  return tr;
}

// ---------------------------------------------------------------------------
// The profile

PowderProfile::PowderProfile(const PowderReflections& list, std::int32_t begin, std::int32_t end, double W,
                             double V)
    : W_(W), V_(V) {
  // A reversed or empty range gives a profile with no entries.
  const std::size_t n = end > begin ? static_cast<std::size_t>(end - begin) : 0;
  std::vector<std::int32_t> order(n);
  std::iota(order.begin(), order.end(), begin);
  const std::vector<float>& two_theta = list.two_theta;
  // The stable sort keeps equal angles in list order, as the header promises.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::int32_t x, std::int32_t y) { return two_theta[x] < two_theta[y]; });
  a_.reserve(n);
  b_.reserve(n);
  pos_ = order;
  for (std::int32_t p : order) {
    a_.push_back(list.two_theta[p]);
    b_.push_back(list.weight[p]);
  }
  // With no entries, levels_ stays empty and at() returns 0.
  if (n == 0) return;

  // Leaves of some 32 reflections each, in a tree of halving bins.
  std::size_t leaves = 1;
  while (leaves * 32 < n && leaves < (std::size_t{1} << 17)) leaves *= 2;
  // The number of leaves is a power of two, so each halving level pairs every bin. The span is
  // floored so that a trace whose entries share one angle still gets a non-zero bin width.
  const double low = a_.front();
  const double span = std::max(a_.back() - low, 1e-6);
  const double width = span / static_cast<double>(leaves);
  std::vector<Bin> leaf(leaves);
  // Leaves left unset would give empty ranges at n.
  leaf_start_.assign(leaves + 1, n);
  for (std::size_t i = 0; i < leaves; ++i) {
    leaf[i].centre = low + (static_cast<double>(i) + 0.5) * width;
    leaf[i].half = width / 2;
    leaf[i].moment.fill(0);
  }
  std::size_t current = 0;
  leaf_start_[0] = 0;
  for (std::size_t j = 0; j < n; ++j) {
    // The clamp puts the entry at a_.back() into the last leaf. Because a_ is sorted, index never
    // decreases, which the leaf_start_ fill relies on.
    const auto index = std::min(leaves - 1, static_cast<std::size_t>(std::max(0.0, (a_[j] - low) / width)));
    while (current < index) leaf_start_[++current] = j;
    Bin& b = leaf[index];
    // t is the reduced offset, within [-1, 1] for entries in the leaf.
    const double t = (a_[j] - b.centre) / b.half;
    double power = b_[j];
    for (int k = 0; k <= kOrder; ++k) {
      b.moment[k] += power;
      power *= t;
    }
  }
  while (current < leaves) leaf_start_[++current] = n;
  levels_.push_back(std::move(leaf));

  // A parent's moments from its two children: with t the child's reduced
  // offset, the parent's is t/2 -+ 1/2, and the binomial theorem shifts them.
  std::array<std::array<double, kOrder + 1>, kOrder + 1> binomial{};
  // Pascal's triangle up to kOrder.
  for (int k = 0; k <= kOrder; ++k) {
    binomial[k][0] = 1;
    for (int i = 1; i <= k; ++i) binomial[k][i] = binomial[k - 1][i - 1] + (i < k ? binomial[k - 1][i] : 0);
  }
  while (levels_.back().size() > 1) {
    const std::vector<Bin>& children = levels_.back();
    std::vector<Bin> parents(children.size() / 2);
    for (std::size_t i = 0; i < parents.size(); ++i) {
      Bin& p = parents[i];
      p.centre = (children[2 * i].centre + children[2 * i + 1].centre) / 2;
      p.half = 2 * children[2 * i].half;
      p.moment.fill(0);
      for (int side = 0; side < 2; ++side) {
        const Bin& c = children[2 * i + side];
        // The child's centre is the parent's centre minus or plus the child's half-width.
        const double shift = side == 0 ? -0.5 : 0.5;
        std::array<double, kOrder + 1> half_power{}, shift_power{};
        half_power[0] = shift_power[0] = 1;
        for (int k = 1; k <= kOrder; ++k) {
          half_power[k] = half_power[k - 1] * 0.5;
          shift_power[k] = shift_power[k - 1] * shift;
        }
        for (int k = 0; k <= kOrder; ++k) {
          double sum = 0;
          // (t/2 + s)^k = sum_j C(k, j) (1/2)^j s^(k-j) t^j, so parent moment k mixes child
          // moments 0..k.
          for (int j = 0; j <= k; ++j) sum += binomial[k][j] * half_power[j] * shift_power[k - j] * c.moment[j];
          p.moment[k] += sum;
        }
      }
    }
    levels_.push_back(std::move(parents));
  }
}

double PowderProfile::squared_width(double x) const { return W_ + V_ * tan_theta(x); }

double PowderProfile::visit(int level, std::size_t index, double x, double w) const {
  const Bin& bin = levels_[level][index];
  // A bin with zero total weight adds nothing.
  if (bin.moment[0] == 0) return 0;
  const double dx = x - bin.centre;
  // In the far field the ratio half/|z - c| is at most 1/4, so 21 terms leave an error near 4^-21
  // of the bin's weight.
  if (std::abs(dx) >= 4 * bin.half) {
    // sum B/(A - z) = -1/(z - c) sum_k m_k (half/(z - c))^k, |half/(z - c)| <= 1/4.
    const std::complex<double> zc(dx, w);
    const std::complex<double> u = bin.half / zc;
    std::complex<double> sum = bin.moment[kOrder];
    // Horner evaluation of the polynomial in u.
    for (int k = kOrder - 1; k >= 0; --k) sum = sum * u + bin.moment[k];
    // Im(1/(A - z)) = w / ((A - x)^2 + w^2), so multiplying by w gives each Lorentzian's height
    // form 1/(1 + ((A - x)/w)^2).
    return -w * (sum / zc).imag();
  }
  if (level == 0) {
    double sum = 0;
    const double inv_w = 1 / w;
    // In the near field the leaf's entries are summed directly. Each term equals B at its line
    // centre and B/2 at a distance w.
    for (std::size_t j = leaf_start_[index]; j < leaf_start_[index + 1]; ++j) {
      const double t = (a_[j] - x) * inv_w;
      sum += b_[j] / (1 + t * t);
    }
    return sum;
  }
  return visit(level - 1, 2 * index, x, w) + visit(level - 1, 2 * index + 1, x, w);
}

double PowderProfile::at(double x) const {
  if (levels_.empty()) return 0;
  // w is the half width, half of sqrt(W + V tan theta).
  const double w = std::sqrt(squared_width(x)) / 2;
  return visit(static_cast<int>(levels_.size()) - 1, 0, x, w);
}

double PowderProfile::plain_sum(double x) const {
  const double f2 = squared_width(x);
  double sum = 0;
  // 4 (A - x)^2 / f2 equals ((A - x)/w)^2, so this matches visit term for term.
  for (std::size_t j = 0; j < a_.size(); ++j) sum += b_[j] / (1 + 4 * (a_[j] - x) * (a_[j] - x) / f2);
  return sum;
}

void sample_profile(const PowderProfile& profile, double lo, double step, std::int64_t count, float* out) {
  // A negative count leaves y empty and writes nothing to out.
  std::vector<double> y(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  double largest = 0;
  for (std::int64_t k = 0; k < count; ++k) {
    y[k] = profile.at(lo + static_cast<double>(k) * step);
    largest = std::max(largest, y[k]);
  }
  // A trace whose reflections were all dropped is drawn flat.
  const double scale = largest > 0 ? 1 / largest : 0;
  for (std::int64_t k = 0; k < count; ++k) out[k] = static_cast<float>(y[k] * scale);
}

// ---------------------------------------------------------------------------
// Peaks

std::vector<PowderPeak> powder_peaks(const PowderReflections& list, const PowderProfile& profile,
                                     const PowderSettings& set) {
  // 100 samples per degree: lo 0 and hi 60 give n = 6000 and 6001 samples.
  const auto n = static_cast<std::int64_t>(std::llround(100 * (set.hi - set.lo)));
  std::vector<double> raw(static_cast<std::size_t>(n + 1));
  double ymax = 0;
  for (std::int64_t p = 0; p <= n; ++p) {
    raw[p] = profile.at(set.lo + 0.01 * static_cast<double>(p));
    ymax = std::max(ymax, raw[p]);
  }
  std::vector<PowderPeak> peaks;
  // The negated test also returns no peaks when ymax is NaN.
  if (!(ymax > 0)) return peaks;
  const double scale = 99 / ymax;
  std::vector<float> y(raw.size());
  for (std::size_t p = 0; p < raw.size(); ++p) y[p] = static_cast<float>(raw[p] * scale);

  const std::vector<double>& a = profile.two_theta();
  for (std::int64_t p = 1; p < n; ++p) {
    // Only strict interior maxima count; a flat top of equal samples gives no peak.
    if (!(y[p - 1] < y[p] && y[p + 1] < y[p])) continue;
    const double ym = y[p - 1], y0 = y[p], yp = y[p + 1];
    // This is the vertex of the parabola through the three samples, in sample steps. For example,
    // 50, 60 and 55 give delta = 1/6 and height 60 + 5/24.
    const double delta = (yp - ym) / (2 * (2 * y0 - ym - yp));
    PowderPeak peak;
    peak.height = y0 + (yp - ym) * delta / 4;
    peak.position = set.lo + 0.01 * (static_cast<double>(p) + delta);
    const double f2 = profile.squared_width(peak.position);
    const double reach = 2.5 * f2;
    // a is sorted, so the entries within reach form one contiguous range.
    const auto from = std::lower_bound(a.begin(), a.end(), peak.position - reach);
    const auto to = std::upper_bound(a.begin(), a.end(), peak.position + reach);
    for (auto it = from; it != to; ++it) {
      const std::size_t j = static_cast<std::size_t>(it - a.begin());
      const double d = a[j] - peak.position;
      if (std::abs(d) > reach) continue;
      // The reflection's Lorentzian at the peak position, on the same 0-99 scale as the peak list.
      const double share = profile.weight()[j] * scale / (1 + 4 * d * d / f2);
      // A negative threshold lets every reflection within reach through.
      if (share < set.threshold / 100 * peak.height) continue;
      // position() maps the sorted index back to the list entry for its indices, intensity and
      // sigma.
      const std::int32_t pos = profile.position()[j];
      peak.contributors.push_back(
          {a[j], list.h[pos], list.k[pos], list.l[pos], share, list.intensity[pos], list.sigma[pos]});
    }
    peaks.push_back(std::move(peak));
  }
  return peaks;
}

std::vector<double> powder_marks(double lo, double hi, int step) {
  std::vector<double> marks;
  if (step <= 0) return marks;
  const double m = step;
  double mark = lo;
  // A range wider than three steps whose rounded lo is not a multiple of step starts at the next
  // multiple above lo. For example, lo 3, hi 60 and step 5 give marks at 5, 10, ..., 60. Otherwise
  // the marks start at lo itself.
  if (hi - lo > 3 * m && std::llround(lo) % step != 0) mark = std::trunc(lo / m + 1) * m;
  // The 0.01 margin lets a mark that lands on hi through despite rounding.
  for (; mark < hi + 0.01; mark += m) marks.push_back(mark);
  return marks;
}

}  // namespace tarvo
