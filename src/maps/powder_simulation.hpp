// Simulated powder diagrams from single-crystal intensities: each dataset
// merged to unique reflections, weighted by powder multiplicity (and, on
// request, the Lorentz-polarisation factor), and broadened by Lorentzians
// whose full width at half height is sqrt(W + V tan(theta)).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/store.hpp"

namespace tarvo {

inline constexpr int kMaxPowderTraces = 30;

struct PowderSettings {
  double lambda = 1.54178;    // Angstrom
  double lo = 0, hi = 60;     // 2-theta range, degrees
  int mark_step = 5;          // degrees between marks
  double W = 0.02, V = 0.08;  // line width parameters
  std::vector<int> datasets;  // one trace each, in order
  double threshold = -1;      // contributor threshold in percent; negative: no peak analysis
  bool lp = true;             // the data lack the Lp correction: simulate it
};

// The 2-theta range the dialogue takes: in order, lo >= -0.01, hi below 180
// (tan(theta) grows without bound there), at least 0.99 degrees wide.
bool two_theta_range_accepted(double lo, double hi);
// True when W + V tan(theta) is positive and finite over the whole range, so
// that every line has a real, non-zero width.
bool line_width_positive(double W, double V, double lo, double hi);

// The dataset list typed by the user: runs of digits are numbers, anything
// else separates them, 0 ends the list, at most 30 numbers are taken. A
// number above `dataset_count` (however many digits it has) makes the answer
// unknown.
struct DatasetListAnswer {
  bool unknown = false;
  std::vector<int> datasets;
};
DatasetListAnswer parse_dataset_list(std::string_view answer, int dataset_count);
// The default answer: "1 2 ..." up to min(dataset_count, 5).
std::string default_dataset_list(int dataset_count);

// Count of the operators 1..count (the identity included) whose rotation
// takes (h, k, l) to itself or to (-h, -k, -l); the powder multiplicity is
// proportional to its inverse.
int stabiliser_count(const Symm& symm, int h, int k, int l);

// The simulated reflections, trace after trace: for entry j (from 0) the
// unique indices on the current cell, 2-theta in degrees, the mean intensity
// and its standard uncertainty, and the weight (the height of its
// Lorentzian). The list lives only while the plot runs.
struct PowderReflections {
  std::vector<std::int32_t> h, k, l;
  std::vector<float> two_theta, intensity, sigma, weight;
  std::size_t size() const { return two_theta.size(); }
};

struct PowderTraces {
  PowderReflections list;
  std::vector<std::int32_t> ends;  // one past the last entry of each trace
  int empty_dataset = 0;           // the dataset that has no reflection in the range
  bool store_full = false;         // list and stored reflections would pass the store's capacity
  bool no_working_space = false;   // the sort got no memory
  std::int32_t begin(std::size_t trace) const { return trace == 0 ? 0 : ends[trace - 1]; }
  std::int32_t end(std::size_t trace) const { return ends[trace]; }  // one past the last
};
// The traces of set.datasets from the first `reflection_count` stored
// records, on the frame's cell (of volume `cell_volume`, or the cell's own
// when that is not positive) and with its operators.
PowderTraces simulate_powder(const Store& st, std::int32_t reflection_count, const CrystalFrame& frame,
                             double cell_volume, const PowderSettings& set);

// The profile of one trace: the sum of its Lorentzians at any 2-theta.
//
// Every Lorentzian reaches over the whole diagram, so a plain sum costs the
// number of reflections at each sample. Here the sum is P(x) = w Im sum_j
// B_j / (A_j - z) with z = x + i w, w = sqrt(W + V tan(x/2))/2: a Cauchy sum,
// which a tree of 2-theta bins with multipole moments (Greengard & Rokhlin,
// 1987) evaluates to near double precision with far fewer terms; reflections
// close to x are summed one by one.
class PowderProfile {
 public:
  // Entries begin..end-1 of the list.
  PowderProfile(const PowderReflections& list, std::int32_t begin, std::int32_t end, double W, double V);
  // The profile at 2-theta x (degrees).
  double at(double x) const;
  // The same by the plain sum, for checks.
  double plain_sum(double x) const;
  // The entries in ascending 2-theta (ties in list order) and their places in the list.
  const std::vector<double>& two_theta() const { return a_; }
  const std::vector<double>& weight() const { return b_; }
  const std::vector<std::int32_t>& position() const { return pos_; }
  double squared_width(double x) const;  // W + V tan(x/2)

 private:
  static constexpr int kOrder = 20;  // terms of each expansion
  struct Bin {
    double centre, half;
    std::array<double, kOrder + 1> moment;  // sum B ((A - centre)/half)^k
  };
  double visit(int level, std::size_t index, double x, double w) const;

  double W_, V_;
  std::vector<double> a_, b_;
  std::vector<std::int32_t> pos_;
  std::vector<std::vector<Bin>> levels_;  // levels_[0] the leaves, the last one the whole range
  std::vector<std::size_t> leaf_start_;   // entries of leaf i: leaf_start_[i] .. leaf_start_[i + 1] - 1
};

// Samples of a profile at lo, lo + step, ..., divided by the largest (a
// profile that is zero everywhere stays zero).
void sample_profile(const PowderProfile& profile, double lo, double step, std::int64_t count, float* out);

struct PowderContributor {
  double two_theta;
  std::int32_t h, k, l;
  double share;  // its height at the peak on the scale of the peak list
  double intensity, sigma;
};
struct PowderPeak {
  double height, position;
  std::vector<PowderContributor> contributors;
};
// The peaks of one trace, its profile sampled every 0.01 degree from lo and
// scaled so that the highest sample is 99, with the reflections that reach
// threshold percent of each peak's height. A trace that is zero everywhere
// has none.
std::vector<PowderPeak> powder_peaks(const PowderReflections& list, const PowderProfile& profile,
                                     const PowderSettings& set);

// The 2-theta values of the marks on the axis.
std::vector<double> powder_marks(double lo, double hi, int step);

}  // namespace tarvo
