#include "scaling/psi_selection.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/dataset_store.hpp"

namespace tarvo {

PsiMetric psi_metric(const Cell& cell, float wavelength) {
  constexpr double kRad = 0.0174533;
  const double a = cell[0], b = cell[1], c = cell[2];
  const double ca = std::cos(cell[3] * kRad), cb = std::cos(cell[4] * kRad), cg = std::cos(cell[5] * kRad);
  const double sa2 = 1 - ca * ca, sb2 = 1 - cb * cb, sg2 = 1 - cg * cg;
  const double v2 = a * a * b * b * c * c * (1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
  PsiMetric m;
  if (!(v2 > 0) || !std::isfinite(v2)) return m;
  const double q = 0.25 * static_cast<double>(wavelength) * wavelength / v2;
  m.g11 = static_cast<float>(q * b * b * c * c * sa2);
  m.g22 = static_cast<float>(q * a * a * c * c * sb2);
  m.g33 = static_cast<float>(q * a * a * b * b * sg2);
  m.g12 = static_cast<float>(q * 2 * a * b * c * c * (ca * cb - cg));
  m.g13 = static_cast<float>(q * 2 * a * b * b * c * (ca * cg - cb));
  m.g23 = static_cast<float>(q * 2 * a * a * b * c * (cb * cg - ca));
  m.f = {std::sqrt(m.g11), std::sqrt(m.g22), std::sqrt(m.g33)};
  return m;
}

namespace {

// One parked entry, in the order h, k, l, ln I, sigma(I), s2, u1, u3, u5,
// u2, u4, u6, group size: thirteen 4-byte fields.
struct ParkedEntry {
  std::int32_t h, k, l;
  float ln_i, sigma, s2;
  float u1, u3, u5, u2, u4, u6;
  std::int32_t m;
};
static_assert(sizeof(ParkedEntry) == 52);

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

constexpr int kLargestCounted = 100;

// The selector reads the arrays it is made over: they are taken first.
Store allocated_store(std::int32_t capacity) {
  Store st;
  st.allocate(capacity);
  return st;
}

class Selection {
 public:
  Selection(const CrystalFrame& frame, CosineLineReader& in, const PsiSelectionSettings& cfg)
      : records_(allocated_store(cfg.capacity)), entries_(cfg.capacity), in_(in), cfg_(cfg),
        selector_(records_, entries_, frame, cfg.maxhkl_mode) {
    for (auto& v : u_) v.assign(static_cast<std::size_t>(cfg.capacity) + 1, 0.0f);
    ln_i_.assign(static_cast<std::size_t>(cfg.capacity) + 1, 0.0f);
    s2_.assign(static_cast<std::size_t>(cfg.capacity) + 1, 0.0f);
    mark_.assign(static_cast<std::size_t>(cfg.capacity) + 2, 0);
    size_.assign(static_cast<std::size_t>(cfg.capacity) + 2, 0);
  }

  PsiSelection run(PsiWorkList& w);

 private:
  // Puts a record in place as entry e (not yet counted); false when maxhkl
  // rejects its indices.
  bool place(std::int32_t e, std::int32_t h, std::int32_t k, std::int32_t l, float sigma) {
    records_.H[e] = h;
    records_.K[e] = k;
    records_.L[e] = l;
    records_.S[e] = sigma;
    std::int32_t nw = e - 1;
    selector_.offer(e, nw);
    return nw == e;
  }
  void set_entry(std::int32_t e, float ln_i, float s2, const std::array<float, 6>& u) {
    ln_i_[static_cast<std::size_t>(e)] = ln_i;
    s2_[static_cast<std::size_t>(e)] = s2;
    for (int k = 0; k < 6; ++k) u_[k][e] = u[k];
  }
  void move_entry(std::int32_t from, std::int32_t to);
  bool read_pass(bool first_pass);
  void compact();
  bool group(bool final);
  bool park();
  bool read_back();
  void copy_out(PsiWorkList& w) const;
  PsiSelection finish(PsiWorkList& w);

  // The file's records of entries 1..W (indices and sigma(I)), record e
  // for entry e: a store of their own, where the selector reads the indices.
  Store records_;
  WorkList entries_;  // unique indices, Friedel sign and sorted order of entries 1..W
  CosineLineReader& in_;
  const PsiSelectionSettings& cfg_;
  ReflectionSelector selector_;
  std::array<std::vector<float>, 6> u_;     // cosines by entry [1..W]
  std::vector<float> ln_i_, s2_;            // ln I and sin^2(theta) by entry [1..W]
  std::vector<std::int8_t> mark_;           // by position [1..n]
  std::vector<std::int32_t> size_;          // group size by position [1..n]
  std::int32_t n_ = 0;
  float lower_ = -0.01f, upper_ = 1.01f, largest_s2_ = 0;
  bool compacted_ = false;
  bool band_full_ = false;
  bool candidate_seen_ = false;
  std::array<std::int64_t, kLargestCounted + 1> jn_{};
  std::unique_ptr<std::FILE, FileCloser> scratch_;
  PsiSelection result_;
};

void Selection::move_entry(std::int32_t from, std::int32_t to) {
  records_.H[to] = records_.H[from];
  records_.K[to] = records_.K[from];
  records_.L[to] = records_.L[from];
  records_.S[to] = records_.S[from];
  entries_.h[to] = entries_.h[from];
  entries_.k[to] = entries_.k[from];
  entries_.l[to] = entries_.l[from];
  entries_.sign[to] = entries_.sign[from];
  ln_i_[static_cast<std::size_t>(to)] = ln_i_[static_cast<std::size_t>(from)];
  s2_[static_cast<std::size_t>(to)] = s2_[static_cast<std::size_t>(from)];
  for (auto& v : u_) v[to] = v[from];
}

// The list is full: the entries of the highest sin^2(theta) go, and the rest
// of the pass keeps below them. When every entry lies within 0.001 of the
// highest (more equivalents or near-equivalents than the list holds), the
// band cannot be cut lower: it keeps what it holds and later records of it
// are passed over, so that every pass still ends above where it began.
void Selection::compact() {
  const float limit = largest_s2_ - 0.001f;
  if (!(limit > lower_)) {
    band_full_ = true;
    upper_ = largest_s2_;
    compacted_ = true;
    return;
  }
  upper_ = limit;
  compacted_ = true;
  std::int32_t kept = 0;
  largest_s2_ = 0;
  for (std::int32_t e = 1; e <= n_; ++e) {
    if (s2_[static_cast<std::size_t>(e)] > upper_) continue;
    ++kept;
    if (kept != e) move_entry(e, kept);
    largest_s2_ = std::max(largest_s2_, s2_[static_cast<std::size_t>(kept)]);
  }
  n_ = kept;
}

// One pass over the file. False when the first candidate of the selection
// has no cosines.
bool Selection::read_pass(bool first_pass) {
  upper_ = 1.01f;
  compacted_ = band_full_ = false;
  result_.bad_cosines = {};
  result_.beyond_one = {};
  n_ = 0;
  largest_s2_ = 0;
  std::int64_t record = 0;
  const std::int32_t capacity = cfg_.capacity;
  std::string_view line;
  CosineRecord r;
  while (in_.next(line)) {
    const CosineRecordStatus status = parse_cosine_record(line, r);
    if (status != CosineRecordStatus::kReflection) continue;  // unreadable, or 0 0 0
    ++record;
    if (r.sigma < 0.01f) continue;
    if (cfg_.isig_threshold * r.sigma > r.intensity) continue;
    if (!(r.intensity > 0)) continue;  // no logarithm for I <= 0
    const float s2 = cfg_.metric.s2(r.h, r.k, r.l);
    if (s2 > cfg_.s2_max) continue;
    if (band_full_ && n_ >= capacity) continue;
    const std::int32_t e = n_ + 1;
    if (!place(e, r.h, r.k, r.l, r.sigma)) continue;
    const auto& u = r.u;
    if (u[0] * u[0] + u[2] * u[2] + u[4] * u[4] < 0.0001f || u[1] * u[1] + u[3] * u[3] + u[5] * u[5] < 0.0001f) {
      if (first_pass && !candidate_seen_) return false;
      candidate_seen_ = true;
      continue;
    }
    candidate_seen_ = true;
    set_entry(e, std::log(r.intensity), s2, u);
    if (s2 > 1) {
      result_.beyond_one.add(std::sqrt(s2), record);
      continue;
    }
    const float e1 = cfg_.metric.cosine_error(r.h, r.k, r.l, u, 0, s2);
    const float e2 = cfg_.metric.cosine_error(r.h, r.k, r.l, u, 1, s2);
    if (e1 > cfg_.tolerance || e2 > cfg_.tolerance) {
      result_.bad_cosines.add(e1 > cfg_.tolerance ? e1 : e2, record);
      continue;
    }
    if (s2 > upper_ || !(s2 > lower_)) continue;
    n_ = e;
    largest_s2_ = std::max(largest_s2_, s2);
    if (n_ >= capacity && !band_full_) compact();
  }
  return true;
}

// Sorts entries 1..n by their unique indices and marks the groups. False
// when the sort gets no working space.
bool Selection::group(bool final) {
  // Entry order first: moved entries do not carry their place in a sort.
  for (std::int32_t e = 1; e <= n_; ++e) entries_.order[e] = e;
  entries_.count = n_;
  if (n_ > 0 && !try_sort_work_list(entries_)) return false;
  const WorkList& w = entries_;
  const auto same = [&](std::int32_t p, std::int32_t q) {
    const std::int32_t a = w.order[p], b = w.order[q];
    return w.h[a] == w.h[b] && w.k[a] == w.k[b] && w.l[a] == w.l[b];
  };
  for (std::int32_t p = 1; p <= n_; ++p) mark_[p] = (p < n_ && same(p, p + 1)) ? 1 : -1;
  std::int32_t start = 1;
  for (std::int32_t p = 1; p <= n_; ++p) {
    if (mark_[p] != -1) continue;
    for (std::int32_t q = start; q <= p; ++q) size_[q] = p - start + 1;
    start = p + 1;
  }
  if (n_ >= 1 && mark_[1] == -1) mark_[1] = 0;
  for (std::int32_t p = 2; p <= n_; ++p)
    if (mark_[p] <= 0 && mark_[p - 1] <= 0) mark_[p] = 0;
  if (final) {
    result_.selected = 0;
    for (std::int32_t p = 1; p <= n_; ++p) result_.selected += mark_[p] != 0 ? 1 : 0;
  }
  return true;
}

// Writes the groups of two or more of the band to the scratch file.
bool Selection::park() {
  if (!scratch_) {
    scratch_.reset(std::tmpfile());
    if (!scratch_) return false;
  }
  for (std::int32_t p = 1; p <= n_; ++p) {
    if (mark_[p] == 0) continue;
    const std::int32_t e = entries_.order[p];
    const auto at = static_cast<std::size_t>(e);
    const ParkedEntry r{records_.H[e], records_.K[e], records_.L[e], ln_i_[at], records_.S[e],
                        s2_[at],       u_[0][at],     u_[2][at],     u_[4][at], u_[1][at],
                        u_[3][at],     u_[5][at],     size_[p]};
    if (std::fwrite(&r, sizeof r, 1, scratch_.get()) != 1) return false;
    ++jn_[std::min(size_[p], kLargestCounted)];
  }
  return true;
}

// Takes back the parked groups with the most equivalents. Groups of the
// threshold size m0 are taken whole while they fit, so none is cut.
bool Selection::read_back() {
  const std::int32_t capacity = cfg_.capacity;
  int m0 = 1;
  std::int64_t larger = 0;  // entries of groups above m
  for (int m = kLargestCounted; m >= 2; --m) {
    if (larger + jn_[m] > capacity) {
      m0 = m;
      break;
    }
    larger += jn_[m];
  }
  result_.m0 = m0;
  std::FILE* f = scratch_.get();
  if (f == nullptr || std::fflush(f) != 0) return false;
  std::rewind(f);
  n_ = 0;
  std::int32_t remaining = 0;  // records left of the current group
  bool take = false;
  ParkedEntry r;
  while (std::fread(&r, sizeof r, 1, f) == 1) {
    const std::int32_t m = std::max(r.m, 1);
    if (remaining <= 0) {
      remaining = m;
      const int counted = std::min(m, kLargestCounted);
      take = counted >= m0 && static_cast<std::int64_t>(n_) + m <= capacity;
    }
    --remaining;
    if (!take) continue;
    const std::int32_t e = n_ + 1;
    if (!place(e, r.h, r.k, r.l, r.sigma)) continue;
    set_entry(e, r.ln_i, r.s2, {r.u1, r.u2, r.u3, r.u4, r.u5, r.u6});
    n_ = e;
  }
  scratch_.reset();  // an anonymous file: closing it deletes it
  lower_ = -0.01f;
  return true;
}

void Selection::copy_out(PsiWorkList& w) const {
  w.resize(n_);
  for (std::int32_t e = 1; e <= n_; ++e) {
    const std::size_t i = static_cast<std::size_t>(e - 1);
    w.h[i] = records_.H[e];
    w.k[i] = records_.K[e];
    w.l[i] = records_.L[e];
    w.sigma[i] = records_.S[e];
    w.ln_i[i] = ln_i_[static_cast<std::size_t>(e)];
    w.s2[i] = s2_[static_cast<std::size_t>(e)];
    for (int k = 0; k < 6; ++k) w.u[k][i] = u_[k][e];
  }
  for (std::int32_t p = 1; p <= n_; ++p) {
    const std::size_t i = static_cast<std::size_t>(p - 1);
    w.order[i] = entries_.order[p] - 1;
    w.mark[i] = mark_[p];
    w.group_size[i] = size_[p];
  }
}

PsiSelection Selection::run(PsiWorkList& w) {
  w.resize(0);
  for (int pass = 1;; ++pass) {
    if (pass > 1 && !in_.rewind()) break;
    if (!read_pass(pass == 1)) {
      result_.outcome = PsiSelectionOutcome::kNoCosines;
      return result_;
    }
    if (!compacted_ && pass == 1) {
      if (n_ == 0) {
        result_.outcome = PsiSelectionOutcome::kNoReflections;
        return result_;
      }
      return finish(w);
    }
    result_.single_pass = false;
    const bool last_band = !compacted_;
    if (last_band && lower_ <= 0.01f) result_.restricted = true;
    if (!group(false)) {
      result_.outcome = PsiSelectionOutcome::kNoWorkingSpace;
      return result_;
    }
    if (!park()) {
      // No scratch file: the band in hand is all the list gets.
      result_.scratch_failed = true;
      break;
    }
    if (last_band) break;
    lower_ = upper_;
  }
  if (!result_.scratch_failed && !read_back()) result_.scratch_failed = true;
  return finish(w);
}

// The last grouping over everything kept, and the list handed out.
PsiSelection Selection::finish(PsiWorkList& w) {
  if (!group(true)) {
    result_.outcome = PsiSelectionOutcome::kNoWorkingSpace;
    return result_;
  }
  copy_out(w);
  result_.outcome = PsiSelectionOutcome::kSelected;
  return result_;
}

}  // namespace

PsiSelection select_psi_reflections(const CrystalFrame& frame, CosineLineReader& in,
                                    const PsiSelectionSettings& settings, PsiWorkList& w) {
  if (settings.capacity <= 0) return {};
  Selection selection(frame, in, settings);
  return selection.run(w);
}

}  // namespace tarvo
