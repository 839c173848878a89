// Ideal intensities from an atomic model: |F|^2 of every reflection to a
// resolution limit, stored as a new dataset that stands in for measured data
// (for the space-group determination, or as the calculated data of the Flack
// parameter).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/dataset_store.hpp"
#include "setup/model_reader.hpp"

namespace tarvo {

// Which reflections are generated.
enum class IdealDataKind : char {
  kUnique = 'U',         // one per set of equivalents, Friedel opposites averaged
  kFriedelPairs = 'F',   // as U, but acentric reflections as (h, k, l) and (-h, -k, -l)
  kFullSphere = 'S',     // every reflection
};

// The structure factor of a model: per reflection, F(h) and F(-h) with
// anomalous dispersion. Built once per model; the images of a reflection under
// the operators and the form factors are worked out once per reflection, the
// temperature factor of an isotropic atom once per atom.
class StructureFactors {
 public:
  // largest_index bounds |h|, |k|, |l| of the reflections asked for; with
  // tables false, every phase is computed directly (a check of the tables).
  StructureFactors(const AtomicModel& model, int largest_index, bool tables = true);

  struct Intensities {
    double plus = 0;   // |F(h)|^2
    double minus = 0;  // |F(-h)|^2
  };
  // q is 1/d^2 of the reflection.
  Intensities compute(int h, int k, int l, double q);

 private:
  void phases_direct(int h, int k, int l);
  void phases_from_tables(int h, int k, int l);

  const AtomicModel& model_;
  bool acentric_;
  double weight_;  // lattice weight g
  int natoms_ = 0;
  int nops_ = 0;
  int largest_ = 0;
  bool tables_ = false;
  bool any_anisotropic_ = false;
  // Atom positions under every operator, operator-major: p = j * natoms + a.
  std::vector<double> px_, py_, pz_;
  // Exponent coefficients of the anisotropic temperature factor of each
  // position in terms of h, k, l: -2 pi^2 (b11 h^2 + b22 k^2 + b33 l^2 +
  // b23 kl + b13 hl + b12 hk).
  std::vector<double> beta_;
  // cos and sin of 2 pi n x for n = -largest..largest, index (n + largest) * npos + p.
  std::vector<float> cx_, sx_, cy_, sy_, cz_, sz_;
  // Per reflection: phase terms of every position, sums per atom.
  std::vector<double> re_, im_, sum_re_, sum_im_;
  std::vector<double> f_, fdp_;  // per type
};

struct IdealDataResult {
  enum class End { kStored, kNothing, kStoreFull } end = End::kNothing;
  std::int32_t stored = 0;  // records of the new dataset
  float scale = 1.0f;       // factor that put the largest intensity into 999 .. 9999.99
};

// The index limits and the inclusive 1/d^2 limit of a resolution d.
struct IndexLimits {
  int hmax = 0, kmax = 0, lmax = 0;
  double qmax = 0;
};
IndexLimits index_limits(const Cell& cell, double d);

// Generates the reflections of `kind` to resolution d and adds them through
// `out`, the appender of a new dataset, whose added records are then
// rescaled: intensities so that the largest lies in 999 .. 9999.99, sigmas
// 2 % of the intensity plus a thousandth of the mean. The caller commits the
// dataset when the result's end is kStored; nothing is to be stored when no
// reflection has intensity, or when the store fills up.
IdealDataResult generate_ideal_data(const AtomicModel& model, double d, IdealDataKind kind, DatasetAppender& out);

}  // namespace tarvo
