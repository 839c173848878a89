/*
 * Fits sigma factors at eleven intensity nodes from the scatter of symmetry equivalents. Records
 * of one dataset are offered to a selector and sorted so that equivalents form runs. Each run of
 * two or more adds its sqrt(chi^2) and sqrt(n - 1) to the two nodes around its mean intensity, and
 * the ratio of these sums gives each node's factor. normalised_sigma interpolates that factor for
 * each record, and the mean I/sigma under the new sigmas then sets the absence tolerances.
 */
#include "scaling/sigma_normalisation.hpp"

#include <algorithm>
#include <cmath>

#include "core/crystal_frame.hpp"
#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/weighted_mean.hpp"
#include "core/space_groups.hpp"

namespace tarvo {

namespace {

// Weighted mean and the scatter about it, sqrt(chi^2), of the group at
// sorted positions first..last of the work list.
struct GroupScatter {
  double mean = 0;
  double root_chi2 = 0;
};
// Works in two passes: first the inverse-variance mean, then chi^2 about that mean. For example,
// two equal intensities give a root_chi2 of 0.
GroupScatter scatter(const Store& st, const WorkList& w, std::int32_t first, std::int32_t last) {
  WeightedMean mean;
  for (std::int32_t j = first; j <= last; ++j) {
    const std::int32_t c = w.record[w.order[j]];
    mean.add_inverse_variance(st.F[c], st.S[c]);
  }
  GroupScatter g;
  g.mean = mean.mean();
  double chi2 = 0;
  for (std::int32_t j = first; j <= last; ++j) {
    const std::int32_t c = w.record[w.order[j]];
    const double z = (g.mean - st.F[c]) / st.S[c];
    chi2 += z * z;
  }
  g.root_chi2 = std::sqrt(chi2);
  return g;
}

}  // namespace

bool usable_for_sigmas(float intensity, float sigma) {
  return std::isfinite(intensity) && sigma > 0 && std::isfinite(sigma);
}

float normalised_sigma(const SigmaNormalisation& r, float intensity, float sigma) {
  const IntensityNode node = intensity_node(intensity, r.imax);
  // Interpolates linearly between the two node factors and caps the result at 99. Since m is at
  // most 10, m + 1 stays within the factor array's 1..11.
  const double factor = std::min((1 - node.f) * r.factor[node.m] + node.f * r.factor[node.m + 1], 99.0);
  return static_cast<float>(factor * sigma);
}

IntensityNode intensity_node(double intensity, double imax) {
  const double x = std::max(intensity / imax, 0.0);
  // The fourth root spreads out the low intensities. For example, I/Imax 0.0001 gives 10 * 0.1 =
  // 1, so u = 2 (node 2, f 0). A negative intensity clamps to x 0, giving u 1.00001, which is node
  // 1. The cap at 9.99999 keeps m at 10 or below.
  const double u = 1 + std::max(std::min(10 * std::sqrt(std::sqrt(x)), 9.99999), 0.00001);
  IntensityNode n;
  n.m = static_cast<int>(u);
  n.f = u - n.m;
  return n;
}

int stand_in_space_group(int lattice_class) {
  switch (lattice_class) {
    case kAP: return 1;    // P-1
    case kMP: case kMC: return 4;  // P2/m
    case kOP: case kOA: case kOB: case kOC: case kOI: case kOF: return 26;  // Pmmm
    case kTP: case kTI: return 84;  // P4/m
    case kHR: return 156;  // R-3 on rhombohedral axes
    case kHP: return 151;  // P-3
    case kCP: case kCI: case kCF: return 210;  // Pm-3
    default: return 0;
  }
}

std::array<float, 2> absence_tolerances(double mean_i_over_sigma) {
  // For example, a mean I/sigma of 12 gives a gap of 2.4 and a maximum of 0.5 * 2.4 + 1.5 = 2.7.
  const float gap = static_cast<float>(std::max(1.0, std::min(5.0, 0.2 * mean_i_over_sigma)));
  return {gap, 0.5f * gap + 1.5f};
}

SigmaNormalisation normalise_sigmas(const Store& store, std::int32_t reflection_count, int dataset,
                                    const CrystalFrame& crystal, int lattice_class) {
  SigmaNormalisation r;
  const int entry = crystal.space_group_entry;
  if (lattice_class == kLatticeUnknown && entry == 0) {
    r.outcome = SigmaOutcome::no_symmetry;
    return r;
  }
  CrystalFrame frame = crystal;
  if (entry == 0) {
    frame.operators = {};
    frame.operators[1] = kIdentityOp;
    frame.operator_count = expsym(stand_in_space_group(lattice_class), frame.operators);
  }

  const Store& st = store;
  const std::int32_t n = reflection_count;
  WorkList w(n);
  ReflectionSelector selector(st, w, frame, 3);
  std::int32_t nw = 0;
  double imax = -1;
  for (std::int32_t i = 1; i <= n; ++i) {
    // imax is taken over every finite intensity, including records whose sigma is unusable, while
    // only usable records enter the selector.
    if (st.NDS[i] != dataset || !std::isfinite(st.F[i])) continue;
    imax = std::max(imax, static_cast<double>(st.F[i]));
    if (usable_for_sigmas(st.F[i], st.S[i])) selector.offer(i, nw);
  }
  r.imax = imax;
  // imax starts at -1, so a dataset with no finite intensity also ends here.
  if (imax <= 0) {
    r.outcome = SigmaOutcome::no_positive_intensity;
    return r;
  }
  w.count = nw;
  if (!try_sort_work_list(w)) {
    r.outcome = SigmaOutcome::no_working_space;
    return r;
  }

  std::array<double, kIntensityNodes + 1> observed, expected;
  observed.fill(1.0);
  expected.fill(1.0);
  for_each_equal_run(w, [&](std::int32_t first, std::int32_t end) {
    const std::int32_t last = end - 1;
    if (last > first) {
      const GroupScatter g = scatter(st, w, first, last);
      const IntensityNode node = intensity_node(g.mean, imax);
      // A group of n members has n - 1 degrees of freedom, which here is last - first. The square
      // root of that is the expected sqrt(chi^2).
      const double dof = std::sqrt(static_cast<double>(last - first));
      observed[node.m] += (1 - node.f) * g.root_chi2;
      observed[node.m + 1] += node.f * g.root_chi2;
      expected[node.m] += (1 - node.f) * dof;
      expected[node.m + 1] += node.f * dof;
    }
  });
  for (int k = 1; k <= kIntensityNodes; ++k) r.factor[k] = observed[k] / expected[k];

  double sum_i_over_sigma = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    if (st.NDS[i] != dataset || !usable_for_sigmas(st.F[i], st.S[i])) continue;
    const float sigma = normalised_sigma(r, st.F[i], st.S[i]);
    ++r.corrected;
    sum_i_over_sigma += st.F[i] / sigma;
  }
  // The 0.1 floor keeps the division finite when nothing was corrected, in which case the mean is
  // 0.
  r.mean_i_over_sigma = sum_i_over_sigma / std::max(static_cast<double>(r.corrected), 0.1);
  const auto tolerances = absence_tolerances(r.mean_i_over_sigma);
  r.absence_isig_gap_min = tolerances[0];
  r.absence_isig_max = tolerances[1];
  return r;
}

}  // namespace tarvo
