// The MAD fit, delta-F values, normalisation, the FA file and the
// substructure instruction file.
#include "setup/anomalous_fa.hpp"

#include <algorithm>
#include <cmath>

#include "core/cell_geometry.hpp"
#include "core/format.hpp"
#include "core/record_ticks.hpp"
#include "core/space_groups.hpp"
#include "setup/solution_files.hpp"

namespace tarvo {

namespace {

// True for any value that is_absent does not flag; throughout this file it tests whether F+, F-,
// x, y or a component was stored.
bool present(double v) { return !is_absent(v); }

// The fit of one reflection over the blocks that hold it: F0 (and F0 held at
// 0 or above), the components x and y, the sums they came from.
struct ReflectionFit {
  std::int32_t h = 0, k = 0, l = 0;
  // n counts the blocks that hold the reflection and na those among them with both F+ and F-. sdd
  // sums f''^2 over those pairs, sinv sums 1/S^2 over all of them, and W sums the per-block
  // weights, with a pair counted twice.
  double n = 0, na = 0, sdd = 0, sinv = 0, W = 0;
  // x and y stay kAbsent when their least-squares system is too close to singular, and later code
  // tests them with present().
  double F0p = 0, x = kAbsent, y = kAbsent;
};

// One pass of the MAD fit as a walk over the blocks, all in (l, k, h) order:
// a cursor per block, the reflection under the cursors with the smallest
// indices fitted and stored next, the cursors on it moved on.
class MadFitWalk {
 public:
  // Each block's records must be in (l, k, h) order for the merge to see each reflection once. The
  // den sums start at 1e-6, so a block that never meets the Rf conditions gives Rf 0 rather than a
  // division by zero.
  MadFitWalk(AnomalousWork& work, const std::vector<Block>& blocks, int refine, MadPass& r)
      : work_(work), blocks_(blocks), refine_(refine), r_(r), nb_(blocks.size()),
        num1_(nb_, 0.0), den1_(nb_, 1e-6), num2_(nb_, 0.0), den2_(nb_, 1e-6), cursor_(nb_), here_(nb_) {
    for (std::size_t k = 0; k < nb_; ++k) cursor_[k] = blocks[k].first;
  }

  // The block whose cursor holds the smallest (l, k, h); -1 when every block
  // is done.
  int lead() const {
    const std::size_t nb = nb_;
    const Block* blocks = blocks_.data();
    const std::int32_t* cursor = cursor_.data();
    const std::int32_t* H = work_.H.data();
    const std::int32_t* K = work_.K.data();
    const std::int32_t* L = work_.L.data();
    int lead = -1;
    // A block whose cursor has passed its last record is skipped. On equal indices only a strictly
    // smaller one replaces the lead, so the earliest block holding the smallest reflection wins.
    for (std::size_t k = 0; k < nb; ++k) {
      const std::int32_t c = cursor[k];
      if (c > blocks[k].last) continue;
      if (lead < 0) {
        lead = static_cast<int>(k);
        continue;
      }
      const std::int32_t b = cursor[static_cast<std::size_t>(lead)];
      if (compare_lkh(H[c], K[c], L[c], H[b], K[b], L[b]) < 0) lead = static_cast<int>(k);
    }
    return lead;
  }

  // Fits the reflection under the cursor of block `lead` from the blocks
  // that hold it (marked in here_).
  ReflectionFit fit(int lead) {
    // Locals, not members, in the loop: the marks written to here_ could
    // otherwise alias everything reached through this.
    const float* fplus = work_.f_plus.data();
    const float* fminus = work_.f_minus.data();
    const std::size_t nb = nb_;
    const Block* blocks = blocks_.data();
    const std::int32_t* cursor = cursor_.data();
    char* here = here_.data();
    const std::int32_t* H = work_.H.data();
    const std::int32_t* K = work_.K.data();
    const std::int32_t* L = work_.L.data();
    const float* Fs = work_.F.data();
    const float* Ss = work_.S.data();
    ReflectionFit f;
    const std::int32_t li = cursor[static_cast<std::size_t>(lead)];
    const std::int32_t h = H[li], kk = K[li], l = L[li];
    double n = 0, sf = 0, sff = 0, sF = 0, sfF = 0, sinv = 0, W = 0, na = 0, sdF = 0, sdd = 0;
    for (std::size_t k = 0; k < nb; ++k) {
      const std::int32_t c = cursor[k];
      // here_ marks every block whose cursor sits on this (h, k, l). add_agreement reads these
      // marks, so no cursor may move between fit and add_agreement for the same reflection.
      here[k] = c <= blocks[k].last && H[c] == h && K[c] == kk && L[c] == l;
      if (!here[k]) continue;
      const Block& b = blocks[k];
      const double F = Fs[c], S = Ss[c];
      // F holds squared values and the fit runs on amplitudes, so a negative F counts as amplitude
      // 0.
      const double Fk = std::sqrt(std::max(F, 0.0));
      n += 1;
      sf += b.fp;
      sff += b.fp * b.fp;
      sF += Fk;
      sfF += b.fp * Fk;
      sinv += 1.0 / (S * S);
      // sqrt(S + |F|) - sqrt(F) is the uncertainty carried to the amplitude scale, and its inverse
      // square is the weight. For example, F = 100 and S = 21 give 11 - 10 = 1 and weight 1.
      const double spread_k = 1.0 / (std::sqrt(S + std::fabs(F)) - Fk);
      const double wk = spread_k * spread_k;
      const bool pair = present(fplus[c]) && present(fminus[c]);
      W += pair ? 2 * wk : wk;
      if (pair) {
        na += 1;
        sdF += b.fdp * (fplus[c] - fminus[c]);
        sdd += b.fdp * b.fdp;
      }
    }
    // This is a weighted-free straight-line fit of Fk against f'(k). For example, f' = -10 and -5
    // with Fk = 100 and 105 give D = 25, F0 = 2750/25 = 110 and x = 25/25 = 1, since 110 - 10 =
    // 100. When D is about 0, as with one block or equal f', F0 is the plain mean of Fk.
    const double D = n * sff - sf * sf;
    const double F0 = D > 0.0001 ? (sff * sF - sf * sfF) / D : sF / n;
    // A negative F0 is replaced by a line through the origin (F0 taken as 0), so x becomes
    // sfF/sff.
    if (D >= 0.0001) f.x = F0 < 0 ? sfF / sff : (n * sfF - sF * sf) / D;
    // y is the least-squares slope through the origin of F+ - F- against f''.
    if (sdd > 0.0001) f.y = sdF / sdd;
    f.h = h;
    f.k = kk;
    f.l = l;
    f.F0p = std::max(F0, 0.0);
    f.n = n;
    f.na = na;
    f.sdd = sdd;
    f.sinv = sinv;
    f.W = W;
    return f;
  }

  // Adds the fit as the next result record; gives the spread of its
  // components, of which `weight` times is their sigma.
  double add(const ReflectionFit& f, double weight) {
    // N counts every observation, amplitudes and differences. The floor of 1.5 keeps N - 1
    // positive for a single observation: n = 1 and na = 0 give spread = sqrt(3/W).
    const double N = std::max(f.n + f.na, 1.5);
    const double spread = std::sqrt(N / ((N - 1) * f.W));
    // F0p is squared back to the input scale, and the sigma is 1/sqrt(sum of 1/S^2) over the
    // blocks that hold the reflection.
    work_.add_result(f.h, f.k, f.l, static_cast<float>(f.F0p * f.F0p), static_cast<float>(1.0 / std::sqrt(f.sinv)),
                     static_cast<float>(f.x), static_cast<float>(f.y), static_cast<float>(weight * spread));
    return spread;
  }

  // Adds how well the fit reproduces each block that holds the reflection
  // to the Rf' and Rf'' sums, the refinement sums of the chosen set and the
  // weight estimate, and moves those blocks' cursors on.
  void add_agreement(const ReflectionFit& f, double spread) {
    const float* fplus = work_.f_plus.data();
    const float* fminus = work_.f_minus.data();
    const float* Fs = work_.F.data();
    const std::size_t nb = nb_;
    const Block* blocks = blocks_.data();
    std::int32_t* cursor = cursor_.data();
    const char* here = here_.data();
    double* num1 = num1_.data();
    double* den1 = den1_.data();
    double* num2 = num2_.data();
    double* den2 = den2_.data();
    const double n = f.n, na = f.na, x = f.x, y = f.y, F0p = f.F0p;
    double e2 = 0;
    for (std::size_t ks = 0; ks < nb; ++ks) {
      if (!here[ks]) continue;
      // Each marked block advances by exactly one record, past this reflection. Unmarked blocks
      // keep their cursor for a later lead().
      const std::int32_t c = cursor[ks]++;
      const Block& b = blocks[ks];
      const double Fk = std::sqrt(std::max(static_cast<double>(Fs[c]), 0.0));
      // Rf' needs at least three amplitudes, since two fit the line exactly; n - 2 weights the
      // denominator by the remaining degrees of freedom. Rf'' below needs two pairs, weighted by
      // na - 1.
      if (n >= 2.5 && present(x)) {
        num1[ks] += n * std::fabs((Fk - F0p) - x * b.fp);
        den1[ks] += (n - 2) * F0p;
      }
      const bool pair = present(fplus[c]) && present(fminus[c]);
      if (na >= 1.5 && present(y) && pair) {
        const double e = (fplus[c] - fminus[c]) - y * b.fdp;
        num2[ks] += na * std::fabs(e);
        den2[ks] += (na - 1) * F0p;
        e2 += e * e;
      }
      // The refinement sums collect only for block refine_, so -1 collects nothing.
      if (static_cast<int>(ks) == refine_) {
        if (present(x)) {
          r_.Sx += x * (Fk - F0p);
          r_.Sxx += x * x;
        }
        if (present(y) && pair) {
          r_.Sy += y * (fplus[c] - fminus[c]);
          r_.Syy += y * y;
        }
      }
    }
    // For each reflection with enough pairs, the observed rms residual of the differences is set
    // beside its predicted spread. finish turns the ratio of the two sums into the weight for the
    // next pass.
    if ((na - 1) * f.sdd >= 0.0001) {
      pe_ += std::sqrt(e2 / ((na - 1) * f.sdd));
      pc_ += spread;
    }
  }

  // Rf'(k), Rf''(k) and the weight for the next pass, into the result.
  void finish() {
    for (std::size_t ks = 0; ks < nb_; ++ks) {
      r_.rf1[ks] = num1_[ks] / den1_[ks];
      r_.rf2[ks] = num2_[ks] / den2_[ks];
    }
    // pc_ starts at 1e-6, so a pass where no reflection qualified gives next_weight 0.
    r_.next_weight = pe_ / pc_;
  }

 private:
  AnomalousWork& work_;
  const std::vector<Block>& blocks_;
  int refine_;
  MadPass& r_;
  std::size_t nb_;
  std::vector<double> num1_, den1_, num2_, den2_;
  std::vector<std::int32_t> cursor_;
  std::vector<char> here_;
  double pe_ = 0, pc_ = 1e-6;
};

}  // namespace

MadPass mad_fit_pass(AnomalousWork& work, const std::vector<Block>& blocks, double weight, int refine) {
  MadPass r;
  r.rf1.assign(blocks.size(), 0.0);
  r.rf2.assign(blocks.size(), 0.0);
  // Starting at 1e-6 keeps ratios over Sxx and Syy finite when block refine_ adds nothing.
  r.Sxx = r.Syy = 1e-6;
  // blocks must not be empty, since back() is read. Results follow directly after the last block's
  // records, and truncate first drops anything left there by an earlier pass.
  r.results.first = blocks.back().last + 1;
  work.truncate(blocks.back().last);
  // No more results than block records: the walk never grows the room.
  std::int64_t most = work.count();
  for (const Block& b : blocks) most += std::max(b.size(), 0);
  work.reserve(most);
  MadFitWalk walk(work, blocks, refine, r);
  // Each round calls fit, then add, then add_agreement, in that order: fit sets the marks, add
  // writes the record, and add_agreement reads the marks and moves the cursors. The loop ends when
  // lead() finds every block done.
  for (int lead = walk.lead(); lead >= 0; lead = walk.lead()) {
    const ReflectionFit f = walk.fit(lead);
    walk.add_agreement(f, walk.add(f, weight));
  }
  r.results.last = work.count();
  walk.finish();
  return r;
}

void delta_f(AnomalousWork& work, Experiment type, const std::vector<Block>& blocks) {
  const Block& b = blocks.back();
  const float* Fs = work.F.data();
  const float* Ss = work.S.data();
  for (std::int32_t i = b.first; i <= b.last; ++i) {
    const double F = std::max(static_cast<double>(Fs[i]), 0.0);
    // sqrt(2) times the amplitude-scale uncertainty sqrt(F + S) - sqrt(F). For example, F = 100
    // and S = 21 give 1.414.
    work.sigma[i] = static_cast<float>(1.4142135 * (std::sqrt(Ss[i] + F) - std::sqrt(F)));
    const float fp = work.f_plus[i], fm = work.f_minus[i];
    // Here a pair needs both values strictly above 0, a stricter test than present() used in the
    // MAD fit.
    const bool pair = fp > 0.0f && fm > 0.0f;
    work.anomalous[i] = type != Experiment::kSir && pair ? fp - fm : kAbsent;
    work.dispersive[i] = kAbsent;
  }
  // SAD, or a single block, keeps every dispersive value absent. Otherwise each record of the last
  // block that shares its indices with a record of the first block gets the amplitude difference
  // last minus first.
  if (type == Experiment::kSad || blocks.size() < 2) return;
  for_each_common_index(work, blocks.front(), b, [&](std::int32_t i, std::int32_t j) {
    work.dispersive[j] =
        static_cast<float>(std::sqrt(std::max(static_cast<double>(Fs[j]), 0.0)) -
                           std::sqrt(std::max(static_cast<double>(Fs[i]), 0.0)));
    return true;
  });
}

double multiplicity_factors(const CrystalFrame& frame, AnomalousWork& work, const ResultList& r) {
  const AnomalousWork& rec = work;
  // The count is clamped so that the operator table is read only at indices 1 up to kMaxOperators.
  const int nops = std::clamp(frame.operator_count, 1, Symm::kMaxOperators);
  const bool centric = frame.centrosymmetric();
  double s2max = 0;
  struct Image {
    std::int64_t h, k, l;
  };
  // The ordering is by l, then k, then h, descending. The image that is latest in this order is
  // the representative of the reflection's set of equivalents.
  auto later = [](const Image& a, const Image& b) {
    if (a.l != b.l) return a.l > b.l;
    if (a.k != b.k) return a.k > b.k;
    return a.h > b.h;
  };
  for (std::int32_t i = r.first; i <= r.last; ++i) {
    const double h = rec.H[i], k = rec.K[i], l = rec.L[i];
    s2max = std::max(s2max, s2_of(frame.metric, h, k, l));
    auto image = [&](int n) {
      const SymOp& R = frame.operators[static_cast<std::size_t>(n)];
      // Scaling by 1.0001 before truncation toward zero lifts a near-integer such as 2.9999999 or
      // -2.9999999 past the integer for either sign.
      return Image{static_cast<std::int64_t>(1.0001 * (h * R[0] + k * R[3] + l * R[6])),
                   static_cast<std::int64_t>(1.0001 * (h * R[1] + k * R[4] + l * R[7])),
                   static_cast<std::int64_t>(1.0001 * (h * R[2] + k * R[5] + l * R[8]))};
    };
    Image lead{rec.H[i], rec.K[i], rec.L[i]};
    for (int n = 1; n <= nops; ++n) {
      const Image m = image(n);
      if (later(m, lead)) lead = m;
      const Image neg{-m.h, -m.k, -m.l};
      // In a centrosymmetric frame the Friedel mates -m also compete to be the representative.
      if (centric && later(neg, lead)) lead = neg;
    }
    int eps = 0;
    // eps counts the operators that send the reflection onto the representative, plus in centric
    // frames those that send it onto its negative. The result is at least 1.
    for (int n = 1; n <= nops; ++n) {
      const Image m = image(n);
      if (m.h == lead.h && m.k == lead.k && m.l == lead.l) ++eps;
      if (centric && m.h == -lead.h && m.k == -lead.k && m.l == -lead.l) ++eps;
    }
    work.epsilon[i] = std::max(eps, 1);
  }
  // The margin keeps every record's s2 below s2top, so locate never reaches its clamp for these
  // records.
  return s2max + 0.0001;
}

void PointCurve::locate(double s2, int& p, double& u) const {
  // The upper clamp keeps p + 1 at most 20, within the 21 points. For example, s2 = 0.37 s2top
  // gives t = 7.4, so p = 7 and u = 0.4.
  const double t = std::clamp(20.0 * s2 / s2top_, 0.0, 19.999999);
  p = static_cast<int>(t);
  u = t - p;
}

void PointCurve::add(double s2, double value) {
  int p;
  double u;
  locate(s2, p, u);
  // Point p gets weight 1 - u and point p + 1 gets weight u, so a record exactly on a point adds
  // only to that point.
  points_[p].add(value, 1 - u);
  points_[p + 1].add(value, u);
}

double PointCurve::mean(double s2) const {
  int p;
  double u;
  locate(s2, p, u);
  return (1 - u) * mean_at_point(p) + u * mean_at_point(p + 1);
}

namespace {

// The factor is (1 + q^2)^(-1/4) with q = v2 / (9 eps mean). It is 1 at q = 0 and about 0.84 at q
// = 1. For large values it tends toward a magnitude of 3 sqrt(eps mean). The floor keeps an empty
// curve point from dividing by zero.
double damping(double v2, double eps, double mean) {
  const double q = v2 / (eps * std::max(9.0 * mean, 1e-8));
  return 1.0 / std::sqrt(std::sqrt(1.0 + q * q));
}

}  // namespace

void damp_components(const CrystalFrame& frame, AnomalousWork& work, const ResultList& r, double s2top) {
  StoreArray<float>& A = work.dispersive;
  StoreArray<float>& B = work.anomalous;
  PointCurve ca(s2top), cb(s2top);
  for (std::int32_t i = r.first; i <= r.last; ++i) {
    const double s2 = s2_at(work, frame, i), eps = work.epsilon[i];
    // Both curves are filled before any value changes, so the means come from the undamped values.
    if (present(A[i])) ca.add(s2, static_cast<double>(A[i]) * A[i] / eps);
    if (present(B[i])) cb.add(s2, static_cast<double>(B[i]) * B[i] / eps);
  }
  for (std::int32_t i = r.first; i <= r.last; ++i) {
    const double s2 = s2_at(work, frame, i), eps = work.epsilon[i];
    if (present(A[i])) {
      const double a = A[i];
      A[i] = static_cast<float>(a * damping(a * a, eps, ca.mean(s2)));
    }
    if (present(B[i])) {
      const double b = B[i];
      B[i] = static_cast<float>(b * damping(b * b, eps, cb.mean(s2)));
    }
  }
}

namespace {

double squares(const AnomalousWork& v, std::int32_t i) {
  const float a = v.dispersive[i], b = v.anomalous[i];
  double sum = 0;
  if (present(a)) sum += static_cast<double>(a) * a;
  if (present(b)) sum += static_cast<double>(b) * b;
  return sum;
}

bool any_component(const AnomalousWork& v, std::int32_t i) {
  return present(v.dispersive[i]) || present(v.anomalous[i]);
}

// A curve of per-point ratios, read back between points as a point curve is.
double interpolate(const std::array<double, 21>& v, double s2, double s2top) {
  const double t = std::clamp(20.0 * s2 / s2top, 0.0, 19.999999);
  const int p = static_cast<int>(t);
  const double u = t - p;
  return (1 - u) * v[p] + u * v[p + 1];
}

}  // namespace

void damp_jointly(const CrystalFrame& frame, AnomalousWork& work, const ResultList& r, double s2top) {
  StoreArray<float>& A = work.dispersive;
  StoreArray<float>& B = work.anomalous;
  PointCurve c(s2top);
  for (std::int32_t i = r.first; i <= r.last; ++i) {
    if (any_component(work, i)) c.add(s2_at(work, frame, i), squares(work, i) / work.epsilon[i]);
  }
  for (std::int32_t i = r.first; i <= r.last; ++i) {
    if (!any_component(work, i)) continue;
    // One factor for both components keeps the angle of (dispersive, anomalous), so the phase
    // difference is unchanged.
    const double f = damping(squares(work, i), work.epsilon[i], c.mean(s2_at(work, frame, i)));
    if (present(A[i])) A[i] = static_cast<float>(f * A[i]);
    if (present(B[i])) B[i] = static_cast<float>(f * B[i]);
  }
}

void weight_dispersive(const CrystalFrame& frame, AnomalousWork& work, const ResultList& r, double s2top,
                       double w) {
  StoreArray<float>& A = work.dispersive;
  const StoreArray<float>& B = work.anomalous;
  PointCurve ca(s2top), cb(s2top);
  for (std::int32_t i = r.first; i <= r.last; ++i) {
    // Only records with both components feed the curves, so the two curves have equal weights at
    // every point.
    if (!present(A[i]) || !present(B[i])) continue;
    const double s2 = s2_at(work, frame, i), eps = work.epsilon[i];
    ca.add(s2, static_cast<double>(A[i]) * A[i] / eps);
    cb.add(s2, static_cast<double>(B[i]) * B[i] / eps);
  }
  // Both curves carry the same weights, so the ratio of their means is the
  // ratio of their sums.
  std::array<double, 21> ratio{};
  for (int p = 0; p <= 20; ++p) {
    const double a = ca.mean_at_point(p), b = cb.mean_at_point(p);
    // The factor applied is the square root of this ratio. For example, w = 1 with mean
    // dispersive^2 4 and mean anomalous^2 1 gives a ratio of 0.25, which halves the dispersive
    // values there.
    ratio[static_cast<std::size_t>(p)] = w * w * b / std::max(a, 1e-8);
  }
  for (std::int32_t i = r.first; i <= r.last; ++i) {
    // Records that have a dispersive component but no anomalous one are scaled as well.
    if (!present(A[i])) continue;
    A[i] = static_cast<float>(A[i] * std::sqrt(std::max(interpolate(ratio, s2_at(work, frame, i), s2top), 0.0)));
  }
}

void normalise_to_b(const CrystalFrame& frame, AnomalousWork& work, const ResultList& r, double s2top,
                    double b_value) {
  StoreArray<float>& A = work.dispersive;
  StoreArray<float>& B = work.anomalous;
  PointCurve v(s2top), t(s2top);
  for (std::int32_t i = r.first; i <= r.last; ++i) {
    if (!any_component(work, i)) continue;
    const double s2 = s2_at(work, frame, i);
    v.add(s2, squares(work, i) / work.epsilon[i]);
    // The target curve is built with the same interpolation weights as v, so each point compares
    // the mean observed value with the mean target over the same records.
    t.add(s2, std::exp(-b_value * s2 / 4.0));
  }
  std::array<double, 21> scale{};
  for (int p = 0; p <= 20; ++p) {
    scale[static_cast<std::size_t>(p)] = 10000.0 * t.mean_at_point(p) / std::max(v.mean_at_point(p), 1e-8);
  }
  for (std::int32_t i = r.first; i <= r.last; ++i) {
    if (!any_component(work, i)) continue;
    // The square root converts the scale of squared values to the scale of amplitudes. sigma
    // scales with the components so their ratio is kept.
    const double g = std::sqrt(std::max(interpolate(scale, s2_at(work, frame, i), s2top), 1e-8));
    work.sigma[i] = static_cast<float>(g * work.sigma[i]);
    if (present(A[i])) A[i] = static_cast<float>(g * A[i]);
    if (present(B[i])) B[i] = static_cast<float>(g * B[i]);
  }
}

int phase_difference(double a, double b) {
  const double phi = std::atan2(b, a) * static_cast<double>(kDegreesPerRadian);
  // Adding 719.5 and then 1 before truncation rounds to the nearest degree inside 1 .. 360. For
  // example, -90 gives 270, 0 gives 360 and 0.6 gives 1.
  return static_cast<int>(std::fmod(phi + 719.5, 360.0) + 1.0);
}

std::string fa_record(std::int32_t h, std::int32_t k, std::int32_t l, double fa, double sigma, int phase) {
  // The fields are fixed widths of 4, 4, 4, 8.2, 8.2 and 4 characters with no separators.
  return fmt_i(h, 4) + fmt_i(k, 4) + fmt_i(l, 4) + fmt_f(fa, 8, 2) + fmt_f(sigma, 8, 2) + fmt_i(phase, 4);
}

std::int64_t result_records(const AnomalousWork& work, const ResultList& r) {
  std::int64_t n = 0;
  for (std::int32_t i = r.first; i <= r.last; ++i) n += any_component(work, i) ? 1 : 0;
  return n;
}

StoredResults add_results(const CrystalFrame& frame, const ToOriginalCell& index_matrix, const AnomalousWork& work,
                          const ResultList& r, RecordSink& sink, std::ostream* fa_file, KeepAlive& alive) {
  const AnomalousWork& rec = work;
  StoredResults out;
  double fa_max = 0;
  for (std::int32_t i = r.first; i <= r.last; ++i) {
    if (!any_component(work, i)) continue;
    // The largest of FA and sigma sets the scale, so after scaling to 99 every FA and sigma is at
    // most 99.
    fa_max = std::max({fa_max, std::sqrt(squares(work, i)), static_cast<double>(work.sigma[i])});
  }
  // Nothing to scale (every value zero): the records are written as zeros.
  const double scale = fa_max > 0 && std::isfinite(fa_max) ? 99.0 / fa_max : 0.0;
  const auto& M = index_matrix;
  RecordTicks ticks(alive);
  for (std::int32_t i = r.first; i <= r.last; ++i) {
    ticks.at(i - r.first);
    if (!any_component(work, i)) continue;
    const double a = present(work.dispersive[i]) ? work.dispersive[i] : 0.0;
    const double b = present(work.anomalous[i]) ? work.anomalous[i] : 0.0;
    const double c = work.sigma[i];
    const std::int32_t h = rec.H[i], k = rec.K[i], l = rec.L[i];
    // F is the scaled FA squared, and S is the scaled sigma times the scaled FA, floored at
    // 0.0001.
    const double F = (scale * a) * (scale * a) + (scale * b) * (scale * b);
    const double S = std::max(0.0001, scale * c * std::sqrt(F));
    auto orig = [&](int row) {
      // Indices are taken to the original cell by a matrix row and rounded to the nearest integer.
      return static_cast<std::int32_t>(std::lround(M[row][0] * h + M[row][1] * k + M[row][2] * l));
    };
    // On refusal the function returns at once: stored stays 0 and the FA file ends without its end
    // record.
    if (!sink.add(orig(0), orig(1), orig(2), static_cast<float>(F), static_cast<float>(S))) {
      out.store_full = true;
      return out;
    }
    const double s2 = s2_of(frame.metric, h, k, l);
    // The smallest d^2 covers every record handed to the sink, including those refused from the FA
    // file.
    if (s2 > 0) out.smallest_d2 = std::min(out.smallest_d2, 1.0 / s2);
    if (fa_file != nullptr && !indices_fit(h, k, l, 4)) {
      out.refused.refuse(h, k, l);
    } else if (fa_file != nullptr) {
      *fa_file << fa_record(h, k, l, 9.0 * scale * std::sqrt(a * a + b * b), std::max(5.0 * scale * c, 0.01),
                            phase_difference(a, b))
               << '\n';
    }
  }
  out.stored = sink.count();
  // The all-zero record closes the FA file.
  if (fa_file != nullptr) *fa_file << fa_record(0, 0, 0, 0, 0, 0) << '\n';
  return out;
}

std::string label_with_file(std::string_view label, std::string_view name) {
  const std::string_view l = trimmed(label), n = trimmed(name);
  if (l.size() + n.size() < 27) return std::string(l) + " -> " + std::string(n);
  return std::string(l);
}

std::string substructure_file_name(std::string_view fa_name) {
  std::string name(fa_name);
  // For example, "data.hkl" becomes "data.ins", while "a.fa" stays unchanged because it is too
  // short.
  if (name.size() >= 5 && name[name.size() - 4] == '.') name.replace(name.size() - 3, 3, "ins");
  return name;
}

double default_cutoff(double smallest_d2) {
  const double dmin = std::sqrt(std::max(smallest_d2, 0.0));
  // dmin is rounded to one decimal and 0.4 is added. For example, smallest_d2 = 4 gives dmin 2 and
  // a cutoff of 2.4.
  return (std::lround(10.0 * dmin) + 4) * 0.1;
}

std::vector<std::string> substructure_lines(const CrystalFrame& frame, const CellWithEsd& cell_with_esd,
                                            std::string_view name, std::string_view element, int atoms, double cutoff,
                                            double wavelength) {
  const int entry = frame.space_group_entry;
  const int latt = latt_number(entry);
  // Two for the inversion that the substructure program adds for every
  // group, times the centring and the operators.
  const int centring = std::abs(latt) <= 4 ? std::abs(latt) : 2;
  // For example, a centring of 2 with 4 operators gives z = 16.
  const int z = 2 * centring * frame.operator_count;
  const CellWithEsd& c = cell_with_esd;
  std::string title(name);
  // A trailing ".ins" is removed from the title.
  if (title.size() >= 4 && title.ends_with(".ins")) title.resize(title.size() - 4);
  std::vector<std::string> lines;
  lines.push_back("TITL " + title + " in " + std::string(trimmed(spgnam(entry))));
  const std::array<std::string, 2> cell = cell_lines(wavelength, z, c);
  lines.insert(lines.end(), cell.begin(), cell.end());
  lines.push_back("LATT" + fmt_i(latt, 3));
  // SYMM lines start at operator 2, so operator 1 gets no line.
  for (int n = 2; n <= frame.operator_count; ++n) {
    lines.push_back(symm_line(frame.operators[static_cast<std::size_t>(n)]));
  }
  lines.push_back("SFAC " + std::string(element));
  std::string unit = "UNIT", shel = "SHEL 999", find = "FIND";
  // The product is formed in long long, so a large atom count cannot overflow int.
  append_apart(unit, fmt_i(static_cast<long long>(z) * atoms, 6));
  append_apart(shel, fmt_f(cutoff, 6, 2));
  append_apart(find, fmt_i(atoms, 4));
  lines.push_back(unit);
  lines.push_back(shel);
  lines.push_back("PATS");
  lines.push_back(find);
  lines.push_back("MIND -1.5 -0.1");
  lines.push_back("NTRY 1000");
  lines.push_back("HKLF 3");
  lines.push_back("END ");
  return lines;
}

}  // namespace tarvo
