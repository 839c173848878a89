// Ideal data from an atomic model: structure factors by direct summation over
// the atoms and the symmetry operators, with f', f'' and anisotropic
// displacement parameters.
#include "setup/ideal_data.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "core/dataset_store.hpp"

namespace tarvo {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kMinusTwoPiSquared = -2.0 * std::numbers::pi * std::numbers::pi;
// Phase tables are used while they need no more floats than this.
constexpr std::size_t kMaxTableFloats = std::size_t{32} << 20;

// The lattice weight g: the square of the number of lattice points (R counts
// 3, F 4, A, B and C 2), doubled for a centrosymmetric model, whose sums run
// over half of the operators.
double lattice_weight(int lattice) {
  const int n = std::abs(lattice);
  double g = n <= 4 ? static_cast<double>(n) * n : 4.0;
  if (lattice > 0) g *= 2.0;
  return g;
}

// False for a reflection that the centring of the lattice extinguishes.
bool centring_allows(int lattice, int h, int k, int l) {
  auto even = [](int v) { return v % 2 == 0; };
  switch (std::abs(lattice)) {
    case 2: return even(h + k + l);
    case 3: return (-h + k + l) % 3 == 0;
    case 4: return (even(h) && even(k) && even(l)) || (!even(h) && !even(k) && !even(l));
    case 5: return even(k + l);
    case 6: return even(h + l);
    case 7: return even(h + k);
    default: return true;
  }
}

// The image of h, k, l under operator op (h' = R^T h), rounded.
void image(const SymOp& op, int h, int k, int l, int& hi, int& ki, int& li) {
  hi = static_cast<int>(std::lround(op[0] * h + op[3] * k + op[6] * l));
  ki = static_cast<int>(std::lround(op[1] * h + op[4] * k + op[7] * l));
  li = static_cast<int>(std::lround(op[2] * h + op[5] * k + op[8] * l));
}

// The integers n with a n^2 + b n + c <= qmax, widened by one on each side
// against rounding and cut to -limit..limit; lo > hi when there are none.
void quadratic_range(double a, double b, double c, double qmax, int limit, int& lo, int& hi) {
  lo = -limit;
  hi = limit;
  if (!(a > 0.0)) return;  // no usable metric: the whole box
  const double disc = b * b - 4.0 * a * (c - qmax);
  if (disc < 0.0) {
    lo = 1;
    hi = 0;
    return;
  }
  const double root = std::sqrt(disc);
  lo = static_cast<int>(std::max(-static_cast<double>(limit), std::floor((-b - root) / (2.0 * a)) - 1.0));
  hi = static_cast<int>(std::min(static_cast<double>(limit), std::ceil((-b + root) / (2.0 * a)) + 1.0));
}

// Order of generation: l first, then k, then h.
bool greater(int h1, int k1, int l1, int h, int k, int l) {
  if (l1 != l) return l1 > l;
  if (k1 != k) return k1 > k;
  return h1 > h;
}

}  // namespace

StructureFactors::StructureFactors(const AtomicModel& model, int largest_index, bool tables)
    : model_(model),
      acentric_(model.lattice < 0),
      weight_(lattice_weight(model.lattice)),
      natoms_(static_cast<int>(model.atoms.size())),
      nops_(static_cast<int>(model.operators.size())),
      largest_(std::max(largest_index, 0)) {
  const std::size_t npos = static_cast<std::size_t>(natoms_) * nops_;
  px_.resize(npos);
  py_.resize(npos);
  pz_.resize(npos);
  const double as = std::sqrt(model.metric[0]), bs = std::sqrt(model.metric[1]), cs = std::sqrt(model.metric[2]);
  const double star[3] = {as, bs, cs};
  for (const ModelAtom& a : model.atoms) any_anisotropic_ = any_anisotropic_ || a.anisotropic;
  if (any_anisotropic_) beta_.assign(npos * 6, 0.0);
  for (int j = 0; j < nops_; ++j) {
    const SymOp& op = model.operators[j];
    for (int a = 0; a < natoms_; ++a) {
      const ModelAtom& at = model.atoms[a];
      const std::size_t p = static_cast<std::size_t>(j) * natoms_ + a;
      px_[p] = op[0] * at.x + op[1] * at.y + op[2] * at.z + op[9];
      py_[p] = op[3] * at.x + op[4] * at.y + op[5] * at.z + op[10];
      pz_[p] = op[6] * at.x + op[7] * at.y + op[8] * at.z + op[11];
      if (!at.anisotropic) continue;
      // M_ij = U_ij a*_i a*_j; the exponent of reflection h is h^T (R M R^T) h.
      const double U[3][3] = {{at.U[0], at.U[5], at.U[4]}, {at.U[5], at.U[1], at.U[3]}, {at.U[4], at.U[3], at.U[2]}};
      double M[3][3], RM[3][3], B[3][3];
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) M[r][c] = U[r][c] * star[r] * star[c];
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) RM[r][c] = op[3 * r] * M[0][c] + op[3 * r + 1] * M[1][c] + op[3 * r + 2] * M[2][c];
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) B[r][c] = RM[r][0] * op[3 * c] + RM[r][1] * op[3 * c + 1] + RM[r][2] * op[3 * c + 2];
      double* b = &beta_[p * 6];
      b[0] = kMinusTwoPiSquared * B[0][0];
      b[1] = kMinusTwoPiSquared * B[1][1];
      b[2] = kMinusTwoPiSquared * B[2][2];
      b[3] = kMinusTwoPiSquared * 2.0 * B[1][2];
      b[4] = kMinusTwoPiSquared * 2.0 * B[0][2];
      b[5] = kMinusTwoPiSquared * 2.0 * B[0][1];
    }
  }
  re_.resize(npos);
  im_.resize(npos);
  sum_re_.resize(natoms_);
  sum_im_.resize(natoms_);
  f_.resize(model.types.size());
  fdp_.resize(model.types.size());

  const std::size_t span = 2 * static_cast<std::size_t>(largest_) + 1;
  tables_ = tables && npos > 0 && span * npos * 6 <= kMaxTableFloats;
  if (!tables_) return;
  auto fill = [&](const std::vector<double>& pos, std::vector<float>& c, std::vector<float>& s) {
    c.resize(span * npos);
    s.resize(span * npos);
    for (std::size_t n = 0; n < span; ++n) {
      const double m = static_cast<double>(n) - largest_;
      for (std::size_t p = 0; p < npos; ++p) {
        const double phi = kTwoPi * std::remainder(m * pos[p], 1.0);
        c[n * npos + p] = static_cast<float>(std::cos(phi));
        s[n * npos + p] = static_cast<float>(std::sin(phi));
      }
    }
  };
  fill(px_, cx_, sx_);
  fill(py_, cy_, sy_);
  fill(pz_, cz_, sz_);
}

void StructureFactors::phases_direct(int h, int k, int l) {
  const std::size_t npos = px_.size();
  for (std::size_t p = 0; p < npos; ++p) {
    const double phi = kTwoPi * std::remainder(h * px_[p] + k * py_[p] + l * pz_[p], 1.0);
    re_[p] = std::cos(phi);
    im_[p] = std::sin(phi);
  }
}

void StructureFactors::phases_from_tables(int h, int k, int l) {
  const std::size_t npos = px_.size();
  const float* cx = &cx_[(h + largest_) * npos];
  const float* sx = &sx_[(h + largest_) * npos];
  const float* cy = &cy_[(k + largest_) * npos];
  const float* sy = &sy_[(k + largest_) * npos];
  const float* cz = &cz_[(l + largest_) * npos];
  const float* sz = &sz_[(l + largest_) * npos];
  double* re = re_.data();
  double* im = im_.data();
  for (std::size_t p = 0; p < npos; ++p) {
    const float c1 = cx[p] * cy[p] - sx[p] * sy[p];
    const float s1 = sx[p] * cy[p] + cx[p] * sy[p];
    re[p] = c1 * cz[p] - s1 * sz[p];
    im[p] = s1 * cz[p] + c1 * sz[p];
  }
}

StructureFactors::Intensities StructureFactors::compute(int h, int k, int l, double q) {
  // Form factors, once per type; a Gaussian whose exponent is -15 or less
  // adds nothing a single-precision intensity could show.
  for (std::size_t t = 0; t < model_.types.size(); ++t) {
    const ModelType& ty = model_.types[t];
    double f = ty.gauss[8] + ty.fp;
    for (int i = 0; i < 4; ++i) {
      const double e = ty.gauss[2 * i + 1] * q / 4.0;
      if (e < 15.0) f += ty.gauss[2 * i] * std::exp(-e);
    }
    f_[t] = f;
    fdp_[t] = ty.fdp;
  }
  const bool direct = !tables_ || std::abs(h) > largest_ || std::abs(k) > largest_ || std::abs(l) > largest_;
  if (direct) phases_direct(h, k, l);
  else phases_from_tables(h, k, l);

  if (any_anisotropic_) {
    for (int j = 0; j < nops_; ++j) {
      for (int a = 0; a < natoms_; ++a) {
        if (!model_.atoms[a].anisotropic) continue;
        const std::size_t p = static_cast<std::size_t>(j) * natoms_ + a;
        const double* b = &beta_[p * 6];
        const double t = std::exp(b[0] * h * h + b[1] * k * k + b[2] * l * l + b[3] * k * l + b[4] * h * l +
                                  b[5] * h * k);
        re_[p] *= t;
        im_[p] *= t;
      }
    }
  }
  std::fill(sum_re_.begin(), sum_re_.end(), 0.0);
  std::fill(sum_im_.begin(), sum_im_.end(), 0.0);
  for (int j = 0; j < nops_; ++j) {
    const double* re = &re_[static_cast<std::size_t>(j) * natoms_];
    const double* im = &im_[static_cast<std::size_t>(j) * natoms_];
    for (int a = 0; a < natoms_; ++a) {
      sum_re_[a] += re[a];
      sum_im_[a] += im[a];
    }
  }
  double A = 0, B = 0, A2 = 0, B2 = 0;
  for (int a = 0; a < natoms_; ++a) {
    const ModelAtom& at = model_.atoms[a];
    double w = at.sof * weight_;
    if (!at.anisotropic) w *= std::exp(kMinusTwoPiSquared * at.U[0] * q);
    const double fa = f_[at.type - 1] * w, fda = fdp_[at.type - 1] * w;
    A += fa * sum_re_[a];
    A2 += fda * sum_re_[a];
    if (acentric_) {
      B += fa * sum_im_[a];
      B2 += fda * sum_im_[a];
    }
  }
  Intensities r;
  r.plus = (A - B2) * (A - B2) + (B + A2) * (B + A2);
  r.minus = (A + B2) * (A + B2) + (B - A2) * (B - A2);
  return r;
}

IndexLimits index_limits(const Cell& cell, double d) {
  IndexLimits lim;
  lim.hmax = static_cast<int>(std::lround(cell[0] / d));
  lim.kmax = static_cast<int>(std::lround(cell[1] / d));
  lim.lmax = static_cast<int>(std::lround(cell[2] / d));
  // Inclusive: a reflection at exactly d is generated.
  lim.qmax = 1.0 / (d * d - 0.000001);
  return lim;
}

IdealDataResult generate_ideal_data(const AtomicModel& model, double d, IdealDataKind kind, DatasetAppender& out) {
  IdealDataResult result;
  const IndexLimits lim = index_limits(model.cell, d);
  const auto& X = model.metric;
  StructureFactors sf(model, std::max({lim.hmax, lim.kmax, lim.lmax}));
  const bool unique = kind != IdealDataKind::kFullSphere;
  const bool pairs = kind == IdealDataKind::kFriedelPairs;
  const int nops = static_cast<int>(model.operators.size());
  double imax = 0;
  // Each row of the loops runs over the stretch that the resolution sphere
  // cuts from it, so that the cost follows the reflections generated and not
  // the box around them (a long axis of an oblique cell would make the box
  // vastly larger).
  const double ka = X[1] - X[5] * X[5] / (4.0 * X[0]);
  const double kb = X[3] - X[5] * X[4] / (2.0 * X[0]);
  const double kc = X[2] - X[4] * X[4] / (4.0 * X[0]);
  for (int l = unique ? 0 : -lim.lmax; l <= lim.lmax; ++l) {
    int klo, khi;
    quadratic_range(ka, kb * l, kc * l * l, lim.qmax, lim.kmax, klo, khi);
    for (int k = std::max(klo, (unique && l == 0) ? 0 : -lim.kmax); k <= khi; ++k) {
      int hlo, hhi;
      quadratic_range(X[0], X[5] * k + X[4] * l, X[1] * k * k + X[2] * l * l + X[3] * k * l, lim.qmax, lim.hmax,
                      hlo, hhi);
      for (int h = std::max(hlo, (unique && l == 0 && k == 0) ? 1 : -lim.hmax); h <= hhi; ++h) {
        if (h == 0 && k == 0 && l == 0) continue;
        if (!centring_allows(model.lattice, h, k, l)) continue;
        const double q = X[0] * h * h + X[1] * k * k + X[2] * l * l + X[3] * k * l + X[4] * h * l + X[5] * h * k;
        if (q > lim.qmax) continue;
        bool centric = false;
        if (unique) {
          bool passed_over = false;
          for (int j = 1; j < nops && !passed_over; ++j) {
            int hi, ki, li;
            image(model.operators[j], h, k, l, hi, ki, li);
            bool folded = false;
            if (li < 0 || (li == 0 && ki < 0) || (li == 0 && ki == 0 && hi < 0)) {
              hi = -hi;
              ki = -ki;
              li = -li;
              folded = true;
            }
            // The greatest of the equivalents is the one generated.
            if (greater(hi, ki, li, h, k, l)) passed_over = true;
            else if (folded && hi == h && ki == k && li == l) centric = true;
          }
          if (passed_over) continue;
        }
        const StructureFactors::Intensities I = sf.compute(h, k, l, q);
        bool room = true;
        if (!unique) {
          room = out.add(h, k, l, static_cast<float>(I.plus), 0.0f);
        } else if (pairs && !centric) {
          room = out.add(h, k, l, static_cast<float>(I.plus), 0.0f) &&
                 out.add(-h, -k, -l, static_cast<float>(I.minus), 0.0f);
        } else {
          room = out.add(h, k, l, static_cast<float>(0.5 * (I.plus + I.minus)), 0.0f);
        }
        if (!room) {
          result.end = IdealDataResult::End::kStoreFull;
          return result;
        }
      }
    }
  }
  const std::int32_t n = out.count();
  const std::span<float> F = out.added_intensities();
  const std::span<float> S = out.added_sigmas();
  // The largest stored intensity fixes the scale, so that it lands within
  // 999 .. 9999.99 also when Friedel opposites were averaged.
  for (const float f : F) imax = std::max(imax, static_cast<double>(f));
  // No reflection, or a model that scatters nothing (all occupancies zero):
  // there is nothing to scale.
  if (n == 0 || !(imax > 0.0) || !std::isfinite(imax)) return result;

  double factor = 1.0;
  while (imax * factor >= 9999.99) factor *= 0.1;
  while (imax * factor <= 999.0) factor *= 10.0;
  double sum = 0;
  for (float& f : F) {
    f = static_cast<float>(f * factor);
    sum += f;
  }
  const double m = 0.001 * sum / n;
  for (std::size_t j = 0; j < F.size(); ++j) S[j] = static_cast<float>(0.02 * F[j] + m);
  result.end = IdealDataResult::End::kStored;
  result.stored = n;
  result.scale = static_cast<float>(factor);
  return result;
}

}  // namespace tarvo
