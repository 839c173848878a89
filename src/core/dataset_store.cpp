#include "core/dataset_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "core/absence_tests.hpp"
#include "core/equivalents.hpp"

namespace tarvo {

namespace {

constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

bool fits_int32(std::int64_t v) { return v >= kInt32Min && v <= kInt32Max; }

// Rounds x to the nearest integer, halves away from zero. False when x is not
// a number or its integer cannot be held by an int32 index. (Written out
// rather than std::lround, which is a library call, because it runs for every
// index of every selection.)
inline bool round_index(double x, std::int64_t& out) {
  out = 0;
  if (!(x > -2147483648.5 && x < 2147483647.5)) return false;
  std::int64_t i = static_cast<std::int64_t>(x);  // towards zero
  const double rest = x - static_cast<double>(i);  // exact
  if (rest >= 0.5) ++i;
  else if (rest <= -0.5) --i;
  out = i;
  return fits_int32(i);
}

// One index triple with its Friedel sign, ordered as the unique equivalent is
// chosen: larger l first, then k, then h, then +1 before -1.
struct Image {
  std::int64_t h, k, l;
  int sign;
  bool operator>(const Image& o) const {
    if (l != o.l) return l > o.l;
    if (k != o.k) return k > o.k;
    if (h != o.h) return h > o.h;
    return sign > o.sign;
  }
};

// Folds an image into the Friedel half of reciprocal space; an image that had
// to be negated gets -1.
Image fold(std::int64_t h, std::int64_t k, std::int64_t l) {
  const int sign = fold_friedel(h, k, l);
  return {h, k, l, sign};
}

}  // namespace

// ---------------------------------------------------------------------------
// Appending and deleting datasets

DatasetAppender::DatasetAppender(StoredDatasets to) : to_(to), first_(to.reflection_count + 1) {}

bool DatasetAppender::add(std::int32_t h, std::int32_t k, std::int32_t l, float f, float sigma) {
  const std::int64_t at = static_cast<std::int64_t>(first_) + added_;
  if (at > to_.store.capacity) return false;
  Store& st = to_.store;
  st.H[at] = h;
  st.K[at] = k;
  st.L[at] = l;
  st.NDS[at] = to_.laue.dataset_count + 1;
  st.F[at] = f;
  st.S[at] = sigma;
  ++added_;
  return true;
}

void DatasetAppender::commit(std::string_view label) {
  Laue& laue = to_.laue;
  if (!store_has_room_for_dataset(laue)) {
    throw std::logic_error("dataset appended with " + std::to_string(laue.dataset_count) +
                           " datasets already stored");
  }
  to_.reflection_count = first_ + added_ - 1;
  laue.dataset_count += 1;
  laue.dataset_labels[laue.dataset_count] = label;
  laue.dataset_current = laue.dataset_count;
}

bool store_has_room_for_dataset(const Laue& laue) { return laue.dataset_count < kMaxDatasets; }

void delete_dataset(StoredDatasets datasets, int d) {
  Laue& laue = datasets.laue;
  if (d < 1 || d > laue.dataset_count) return;
  Store& st = datasets.store;
  std::int32_t kept = 0;
  for (std::int32_t i = 1; i <= datasets.reflection_count; ++i) {
    const std::int32_t nds = st.NDS[i];
    if (nds == d) continue;
    ++kept;
    st.H[kept] = st.H[i];
    st.K[kept] = st.K[i];
    st.L[kept] = st.L[i];
    st.F[kept] = st.F[i];
    st.S[kept] = st.S[i];
    st.NDS[kept] = nds > d ? nds - 1 : nds;
  }
  datasets.reflection_count = kept;

  for (int j = d; j < laue.dataset_count; ++j) laue.dataset_labels[j] = laue.dataset_labels[j + 1];
  laue.dataset_labels[laue.dataset_count] = FixedText<50>{};
  laue.dataset_count -= 1;

  // A later current dataset keeps its identity under its new number; when d
  // itself was current the one before it takes over, and when d was the first
  // the new first one does, so that the current number stays a dataset.
  if (laue.dataset_current >= d) laue.dataset_current -= 1;
  if (laue.dataset_current < 1 && laue.dataset_count > 0) laue.dataset_current = 1;
  if (laue.dataset_current > laue.dataset_count) laue.dataset_current = laue.dataset_count;
}

// ---------------------------------------------------------------------------
// Reflection selection
//
// The unique equivalent is the image greatest in the order l, then k, then h,
// then sign. While every index is below 2^20 in size, an image (h, k, l) with
// sign bit s (1 for +1, 0 for -1) has the ordering key
//     key = 2^43 l + 2^22 k + 2 h + s,
// a mixed-radix number whose digits are small enough to keep that order, so
// the greatest image is the one with the greatest key, found without
// branches. With lin = 2^43 l + 2^22 k + 2 h, the Friedel fold is
// max(lin + 1, -lin): of a non-zero image and its opposite the one in the
// upper half has the larger key, and (0, 0, 0) keeps the sign +1. Larger
// indices take the plain comparison of Image.
//
// The key is linear in the indices, so for an operator R with whole-number
// entries lin = w . (h, k, l) with integer weights
//     w_i = 2 R_i1 + 2^22 R_i2 + 2^43 R_i3,
// which a ReflectionSelector works out once for a whole pass.

namespace {

constexpr std::int64_t kKeyLimit = std::int64_t{1} << 20;
constexpr std::int64_t kKeyK = std::int64_t{1} << 22;
constexpr std::int64_t kKeyL = std::int64_t{1} << 43;

std::int64_t key_base(std::int64_t h, std::int64_t k, std::int64_t l) { return kKeyL * l + kKeyK * k + 2 * h; }

std::int64_t index_size(std::int64_t h, std::int64_t k, std::int64_t l) {
  return std::max({std::abs(h), std::abs(k), std::abs(l)});
}

Image key_to_image(std::int64_t key) {
  const int sign = (key & 1) != 0 ? +1 : -1;
  const std::int64_t mask = (std::int64_t{1} << 21) - 1;
  const std::int64_t t = key >> 1;  // 2^42 l + 2^21 k + h
  const std::int64_t h = ((t + kKeyLimit) & mask) - kKeyLimit;
  const std::int64_t t2 = (t - h) >> 21;  // 2^21 l + k
  const std::int64_t k = ((t2 + kKeyLimit) & mask) - kKeyLimit;
  return {h, k, (t2 - k) >> 21, sign};
}

// Steps 1 to 4 of a selection: the indices on the current cell, rounded,
// unless they are not whole within 0.01, too large for an index, or absent
// by the centring.
bool current_indices(std::int32_t h_in, std::int32_t k_in, std::int32_t l_in, const std::array<double, 9>& m,
                     char lattice, std::int64_t& ih, std::int64_t& ik, std::int64_t& il) {
  const double h = h_in, k = k_in, l = l_in;
  const double hp = m[0] * h + m[1] * k + m[2] * l;
  const double kp = m[3] * h + m[4] * k + m[5] * l;
  const double lp = m[6] * h + m[7] * k + m[8] * l;
  if (!round_index(hp, ih) || !round_index(kp, ik) || !round_index(lp, il)) return false;
  const double deviation = std::fabs(hp - static_cast<double>(ih)) + std::fabs(kp - static_cast<double>(ik)) +
                           std::fabs(lp - static_cast<double>(il));
  if (deviation > 0.01) return false;
  // round_index has checked that each index fits an int32.
  return latabs(lattice, static_cast<std::int32_t>(ih), static_cast<std::int32_t>(ik),
                static_cast<std::int32_t>(il)) == 0;
}

// The image of the row vector (h, k, l) under the rotation part of an
// operator: h'' = R11 h + R21 k + R31 l, and so on, rounded. Computed in
// double, which is exact for whole-number entries; false when a component is
// no int32 index.
inline bool operator_image(const SymOp& r, double h, double k, double l, std::int64_t& hn, std::int64_t& kn,
                           std::int64_t& ln) {
  const bool ok_h = round_index(r[0] * h + r[3] * k + r[6] * l, hn);
  const bool ok_k = round_index(r[1] * h + r[4] * k + r[7] * l, kn);
  const bool ok_l = round_index(r[2] * h + r[5] * k + r[8] * l, ln);
  return ok_h && ok_k && ok_l;
}

// The greatest key over all operators while every image is whole and below
// 2^20 in size, which covers real data; false when an image is not, and the
// general path has to decide.
template <bool kFriedel>
bool greatest_key(const ReflectionSelector::Operators& ops, int count, std::int64_t h, std::int64_t k, std::int64_t l,
                  std::int64_t& key) {
  const double dh = static_cast<double>(h), dk = static_cast<double>(k), dl = static_cast<double>(l);
  constexpr double kLimit = static_cast<double>(kKeyLimit);
  key = key_base(h, k, l) + 1;
  for (int n = 1; n <= count; ++n) {
    const SymOp& r = ops[n];
    const double x = r[0] * dh + r[3] * dk + r[6] * dl;
    const double y = r[1] * dh + r[4] * dk + r[7] * dl;
    const double z = r[2] * dh + r[5] * dk + r[8] * dl;
    if (!(std::fabs(x) < kLimit && std::fabs(y) < kLimit && std::fabs(z) < kLimit)) return false;
    const std::int64_t hn = static_cast<std::int64_t>(x), kn = static_cast<std::int64_t>(y),
                       ln = static_cast<std::int64_t>(z);
    if (static_cast<double>(hn) != x || static_cast<double>(kn) != y || static_cast<double>(ln) != z) return false;
    const std::int64_t lin = key_base(hn, kn, ln);
    key = std::max(key, kFriedel ? std::max(lin + 1, -lin) : lin + 1);
  }
  return true;
}

// Step 7 of a selection: best enters as (h, k, l) with sign +1 and leaves as
// the unique equivalent. Every operator is applied to the same (h, k, l).
// False when an equivalent lies outside the int32 index range; such a
// reflection is not taken, so that no index is ever wrapped.
bool unique_equivalent(const ReflectionSelector::Operators& ops, int count, bool friedel, Image& best) {
  const std::int64_t h = best.h, k = best.k, l = best.l;
  if (index_size(h, k, l) < kKeyLimit) {
    std::int64_t key;
    if (friedel ? greatest_key<true>(ops, count, h, k, l, key) : greatest_key<false>(ops, count, h, k, l, key)) {
      best = key_to_image(key);
      return true;
    }
  }
  const double dh = static_cast<double>(h), dk = static_cast<double>(k), dl = static_cast<double>(l);
  for (int n = 1; n <= count; ++n) {
    std::int64_t hn, kn, ln;
    if (!operator_image(ops[n], dh, dk, dl, hn, kn, ln)) return false;
    const Image image = friedel ? fold(hn, kn, ln) : Image{hn, kn, ln, +1};
    if (!fits_int32(image.h) || !fits_int32(image.k) || !fits_int32(image.l)) return false;
    if (image > best) best = image;
  }
  return true;
}

// Step 5 and 8: the new work entry.
void add_work_entry(WorkList& w, std::int32_t i, std::int32_t& nw, const Image& best, bool with_sign,
                    bool with_order) {
  const std::int32_t j = ++nw;
  w.record[j] = i;
  if (with_order) w.order[j] = j;
  w.h[j] = static_cast<std::int32_t>(best.h);
  w.k[j] = static_cast<std::int32_t>(best.k);
  w.l[j] = static_cast<std::int32_t>(best.l);
  if (with_sign) w.sign[j] = best.sign;
}

std::array<double, 9> transform_of(const Matrix3& transform) {
  std::array<double, 9> m;
  for (int e = 0; e < 9; ++e) m[e] = transform[e];
  return m;
}

// Whether every entry is a whole number of size at most 64: the products with
// int32 indices and their sums are then exact in double as in int64.
bool whole_numbers(const std::array<double, 9>& m, std::array<std::int64_t, 9>& whole) {
  for (int e = 0; e < 9; ++e) {
    if (!(m[e] >= -64.0 && m[e] <= 64.0 && m[e] == std::trunc(m[e]))) return false;
    whole[e] = static_cast<std::int64_t>(m[e]);
  }
  return true;
}

}  // namespace

ReflectionSelector::ReflectionSelector(const RecordsView& records, WorkList& out, const CrystalFrame& frame,
                                       int mode, bool prepare)
    : H_(records.H), K_(records.K), L_(records.L), out_(out), mode_(mode), lattice_(frame.lattice), transform_(transform_of(frame.transform)),
      operators_(frame.operators), operator_count_(std::clamp(frame.operator_count, 0, Symm::kMaxOperators)) {
  whole_transform_ = whole_numbers(transform_, whole_);
  if (mode >= 2 && prepare) prepare_weights();
}

void ReflectionSelector::prepare_weights() {
  const int count = operator_count_;
  weighted_ = true;
  for (int n = 1; n <= count && weighted_; ++n) {
    const SymOp& op = operators_[n];
    std::int64_t r[9];
    for (int e = 0; e < 9 && weighted_; ++e) {
      weighted_ = op[e] >= -64.0f && op[e] <= 64.0f && op[e] == std::trunc(op[e]);
      if (weighted_) r[e] = static_cast<std::int64_t>(op[e]);
    }
    if (!weighted_) break;
    for (int j = 0; j < 3; ++j) weight_[n][j] = 2 * r[3 * j] + kKeyK * r[3 * j + 1] + kKeyL * r[3 * j + 2];
    for (int j = 0; j < 3; ++j) gain_ = std::max(gain_, std::abs(r[j]) + std::abs(r[3 + j]) + std::abs(r[6 + j]));
  }
  weighted_count_ = weighted_ ? count : 0;
  // With Friedel opposites equivalent, an operator R and its negation -R
  // give lin and -lin, whose keys together come to max(lin + 1, -lin + 1,
  // lin, -lin) = |lin| + 1. When every operator's negation is among them (a
  // group with the inversion), one of each pair with that key does the work
  // of both.
  if (!weighted_ || mode_ < 3 || count < 2) return;
  auto negated = [](const std::array<std::int64_t, 3>& a, const std::array<std::int64_t, 3>& b) {
    return a[0] == -b[0] && a[1] == -b[1] && a[2] == -b[2];
  };
  for (int n = 1; n <= count; ++n) {
    bool found = false;
    for (int m = 1; m <= count && !found; ++m) found = negated(weight_[m], weight_[n]);
    if (!found) return;
  }
  int kept = 0;
  for (int n = 1; n <= count; ++n) {
    bool partner_kept = false;
    for (int m = 1; m <= kept && !partner_kept; ++m) partner_kept = negated(weight_[m], weight_[n]);
    if (!partner_kept) weight_[++kept] = weight_[n];
  }
  weighted_count_ = kept;
  paired_ = true;
}

void ReflectionSelector::take(std::int32_t i, std::int32_t& nw, bool with_order) {
  std::int64_t ih, ik, il;
  if (whole_transform_) {
    // Exact: no rounding, no deviation from whole numbers to test.
    const std::int64_t h = H_[i], k = K_[i], l = L_[i];
    const std::array<std::int64_t, 9>& m = whole_;
    ih = m[0] * h + m[1] * k + m[2] * l;
    ik = m[3] * h + m[4] * k + m[5] * l;
    il = m[6] * h + m[7] * k + m[8] * l;
    if (!fits_int32(ih) || !fits_int32(ik) || !fits_int32(il)) return;
    if (latabs(lattice_, static_cast<std::int32_t>(ih), static_cast<std::int32_t>(ik),
               static_cast<std::int32_t>(il)) != 0) {
      return;
    }
  } else if (!current_indices(H_[i], K_[i], L_[i], transform_, lattice_, ih, ik, il)) {
    return;
  }
  Image best{ih, ik, il, +1};
  if (mode_ >= 2) {
    const std::int64_t size = index_size(ih, ik, il);
    if (weighted_ && size < kKeyLimit && size * gain_ < kKeyLimit) {
      // Every image is below 2^20 in size: keys straight from the weights.
      std::int64_t key = key_base(ih, ik, il) + 1;
      if (paired_) {
        for (int n = 1; n <= weighted_count_; ++n) {
          const std::array<std::int64_t, 3>& w = weight_[n];
          const std::int64_t lin = w[0] * ih + w[1] * ik + w[2] * il;
          key = std::max(key, std::max(lin, -lin) + 1);
        }
      } else {
        for (int n = 1; n <= weighted_count_; ++n) {
          const std::array<std::int64_t, 3>& w = weight_[n];
          const std::int64_t lin = w[0] * ih + w[1] * ik + w[2] * il;
          key = std::max(key, mode_ >= 3 ? std::max(lin + 1, -lin) : lin + 1);
        }
      }
      best = key_to_image(key);
    } else if (!unique_equivalent(operators_, operator_count_, mode_ >= 3, best)) {
      return;
    }
  }
  add_work_entry(out_, i, nw, best, mode_ >= 2, with_order);
}

void maxhkl(const RecordsView& records, WorkList& out, const CrystalFrame& frame, std::int32_t i, std::int32_t& nw,
            int mode) {
  ReflectionSelector(records, out, frame, mode, false).offer(i, nw);
}

void compact_work_entries(WorkList& w, const std::vector<std::int32_t>& made, bool with_sign, bool with_values) {
  std::int32_t nw = 0;
  for (std::size_t b = 0; b < made.size(); ++b) {
    const std::int64_t begin = 1 + static_cast<std::int64_t>(b) * kSelectionBlock;
    const std::int32_t count = made[b];
    if (begin != nw + 1 && count > 0) {
      // Forward moves onto lower positions: what is read has not been written.
      auto move = [&](auto& a) { std::copy(a.data() + begin, a.data() + begin + count, a.data() + nw + 1); };
      move(w.record);
      move(w.h);
      move(w.k);
      move(w.l);
      if (with_sign) move(w.sign);
      if (with_values) {
        move(w.intensity);
        move(w.sigma);
        move(w.tag);
      }
    }
    nw += count;
  }
  parallel_blocks(1, std::int64_t{nw} + 1, kSelectionBlock, [&](std::int64_t, std::int64_t begin, std::int64_t end) {
    for (std::int64_t j = begin; j < end; ++j) w.order[j] = static_cast<std::int32_t>(j);
  });
  w.count = nw;
}

// ---------------------------------------------------------------------------
// Sorting the work list

namespace {

// A counting table costs one counter per key value; beyond this many counters
// per entry a comparison sort is cheaper and needs no table at all.
constexpr std::int64_t kCountersPerEntry = 4;
constexpr std::int64_t kSmallTable = 1 << 16;
// Key values counted in the first pass without a table of their own.
constexpr std::int64_t kWindow = 2048;
// Fewest entries worth a thread of their own in a sort.
constexpr std::int64_t kSortStretch = 1 << 14;

// The placement of a counting sort: count[slot] holds how many entries have
// each slot 0..range-1; the counts become the start positions of their slots
// and each entry goes to the next free position of its slot, so that equal
// slots keep their source order.
template <typename SlotOf>
void place_counted(std::int32_t* count, std::int64_t range, std::int32_t n, const std::int32_t* src,
                   std::int32_t* dst, SlotOf slot_of) {
  std::int32_t position = 0;
  for (std::int64_t v = 0; v < range; ++v) {
    const std::int32_t c = count[v];
    count[v] = position;
    position += c;
  }
  for (std::int32_t j = 1; j <= n; ++j) {
    const std::int32_t e = src[j];
    dst[++count[slot_of(e)]] = e;
  }
}

}  // namespace

bool try_insort(std::int32_t n, const StoreArray<std::int32_t>& source, StoreArray<std::int32_t>& destination,
                const StoreArray<std::int32_t>& key) {
  if (n <= 0) return true;
  const std::int32_t* src = source.data();
  std::int32_t* dst = destination.data();
  const std::int32_t* kv = key.data();

  // One pass finds the key range and, as long as the keys stay within a
  // window around the first one (as the indices of real data do), counts
  // them too; the entries are then read only once more, to place them.
  std::array<std::int32_t, kWindow> window{};
  const std::int64_t window_base = static_cast<std::int64_t>(kv[src[1]]) - kWindow / 2;
  bool in_window = true;
  std::int32_t lo = kv[src[1]], hi = lo;
  for (std::int32_t j = 1; j <= n; ++j) {
    const std::int32_t v = kv[src[j]];
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    const std::uint64_t slot = static_cast<std::uint64_t>(v - window_base);
    if (slot < kWindow) ++window[slot];
    else in_window = false;
  }
  const std::int64_t range = static_cast<std::int64_t>(hi) - lo + 1;

  std::unique_ptr<std::int32_t[]> table;
  std::int32_t* count = nullptr;  // count[v - lo] belongs to key value v
  if (in_window) {
    count = window.data() + (lo - window_base);
  } else if (range > kSmallTable && range > kCountersPerEntry * n) {
    // Keys spread far wider than the entries: a stable comparison sort, which
    // manages with less memory when it has to.
    std::copy(src + 1, src + n + 1, dst + 1);
    std::stable_sort(dst + 1, dst + n + 1, [kv](std::int32_t a, std::int32_t b) { return kv[a] < kv[b]; });
    return true;
  } else {
    table.reset(new (std::nothrow) std::int32_t[range]());
    if (!table) return false;
    count = table.get();
    for (std::int32_t j = 1; j <= n; ++j) ++count[static_cast<std::int64_t>(kv[src[j]]) - lo];
  }

  place_counted(count, range, n, src, dst, [kv, lo](std::int32_t e) { return static_cast<std::int64_t>(kv[e]) - lo; });
  return true;
}

namespace {

// run_starts[j] for the sorted list order[1..count], from the indices themselves.
void mark_run_starts(const WorkList& w, std::vector<std::uint8_t>& run_starts, KeepAlive& alive) {
  parallel_blocks(alive, 1, std::int64_t{w.count} + 1, kSelectionBlock, [&](std::int64_t, std::int64_t begin, std::int64_t end) {
    for (std::int64_t j = begin; j < end; ++j) {
      const std::int32_t e = w.order[j], p = w.order[j - 1];
      run_starts[static_cast<std::size_t>(j)] = j == 1 || w.h[e] != w.h[p] || w.k[e] != w.k[p] || w.l[e] != w.l[p] ? 1 : 0;
    }
  });
}

// The counting sort of a long list, in two steps that each keep their
// counters, and the places they write to, few enough to stay in the caches:
// the entries of `order` are spread into buckets by the high part of their
// key (into `spare`, with the key beside each in `keys`), then each bucket is
// counted out by the low part back into `order`, which is free once every
// entry is spread. Both steps keep equal keys in source order, stretch by
// stretch and bucket by bucket, so the result is the one stable sort there
// is, whatever the number of threads. With run_starts the runs of equal keys
// are marked on the way. False, with `order` unchanged, when memory for the
// counting tables cannot be had.
template <typename KeyOf>
bool sort_in_buckets(std::int32_t* order, std::int32_t* spare, std::int32_t* keys, std::int32_t nw,
                     std::int64_t range, KeyOf key_of, std::vector<std::uint8_t>* run_starts, KeepAlive& alive) {
  // About half the bits of the key in each step.
  int low_bits = 0;
  while ((std::int64_t{1} << (2 * low_bits)) < range) ++low_bits;
  const std::int64_t buckets = ((range - 1) >> low_bits) + 1;
  const std::int32_t low_mask = static_cast<std::int32_t>((std::int64_t{1} << low_bits) - 1);
  const std::int64_t stretches =
      std::max<std::int64_t>(1, std::min<std::int64_t>(worker_threads(), nw / kSortStretch));
  const std::int64_t length = (nw + stretches - 1) / stretches;
  std::unique_ptr<std::int32_t[]> tables(new (std::nothrow) std::int32_t[stretches * buckets]());
  if (!tables) return false;
  const std::int32_t* src = order;
  std::int32_t* spread = spare;
  std::int32_t* sorted = order;  // free once every entry is spread
  std::int32_t* key = keys;
  std::int32_t* all = tables.get();

  // Step 1: each stretch counts its entries by bucket; the buckets are then
  // laid out one after another, and within a bucket stretch after stretch.
  parallel_blocks(alive, 1, std::int64_t{nw} + 1, length, [&](std::int64_t c, std::int64_t begin, std::int64_t end) {
    std::int32_t* count = all + c * buckets;
    for (std::int64_t j = begin; j < end; ++j) ++count[key_of(src[j]) >> low_bits];
  });
  std::vector<std::int32_t> bucket_start(static_cast<std::size_t>(buckets) + 1);
  std::int32_t position = 0;
  for (std::int64_t v = 0; v < buckets; ++v) {
    bucket_start[static_cast<std::size_t>(v)] = position + 1;
    for (std::int64_t c = 0; c < stretches; ++c) {
      const std::int32_t n_here = all[c * buckets + v];
      all[c * buckets + v] = position;
      position += n_here;
    }
  }
  bucket_start[static_cast<std::size_t>(buckets)] = position + 1;
  parallel_blocks(alive, 1, std::int64_t{nw} + 1, length, [&](std::int64_t c, std::int64_t begin, std::int64_t end) {
    std::int32_t* next = all + c * buckets;
    for (std::int64_t j = begin; j < end; ++j) {
      const std::int32_t e = src[j];
      const auto k = static_cast<std::int32_t>(key_of(e));
      const std::int32_t p = ++next[k >> low_bits];
      spread[p] = e;
      key[p] = k;
    }
  });

  // Step 2: each bucket counted out by the low part of its keys, over the
  // low values it holds only.
  constexpr std::int64_t kBucketsPerBlock = 16;
  parallel_blocks(alive, 0, buckets, kBucketsPerBlock, [&](std::int64_t, std::int64_t first_bucket, std::int64_t end_bucket) {
    std::vector<std::int32_t> next(static_cast<std::size_t>(low_mask) + 1, 0);
    for (std::int64_t v = first_bucket; v < end_bucket; ++v) {
      const std::int32_t first = bucket_start[static_cast<std::size_t>(v)];
      const std::int32_t end = bucket_start[static_cast<std::size_t>(v) + 1];
      if (first == end) continue;
      std::int32_t low = low_mask, high = 0;
      for (std::int32_t p = first; p < end; ++p) {
        const std::int32_t u = key[p] & low_mask;
        ++next[static_cast<std::size_t>(u)];
        low = std::min(low, u);
        high = std::max(high, u);
      }
      std::int32_t at = first - 1;
      for (std::int32_t u = low; u <= high; ++u) {
        const std::int32_t n_here = next[static_cast<std::size_t>(u)];
        next[static_cast<std::size_t>(u)] = at;
        if (n_here > 0 && run_starts != nullptr) (*run_starts)[static_cast<std::size_t>(at) + 1] = 1;
        at += n_here;
      }
      for (std::int32_t p = first; p < end; ++p) sorted[++next[static_cast<std::size_t>(key[p] & low_mask)]] = spread[p];
      std::fill(next.begin() + low, next.begin() + high + 1, 0);
    }
  });
  return true;
}

// Room for a sort of `w` in `room`, taken anew only when the room is smaller
// than the list: false when memory cannot be had.
bool make_room(const WorkList& w, SortRoom& room) {
  if (room.capacity >= w.capacity() && room.spare.data() != nullptr) return true;
  try {
    room.capacity = 0;
    room.spare = {};
    room.keys = {};
    room.spare.allocate(w.capacity());
    if (!room.keys_in_sign) room.keys.allocate(w.capacity());
    room.capacity = w.capacity();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The sort of try_sort_work_list; with run_starts, the runs are marked too.
bool sort_and_mark(WorkList& w, std::vector<std::uint8_t>* run_starts, SortRoom& room, KeepAlive& alive) {
  const std::int32_t nw = w.count;
  if (run_starts != nullptr) run_starts->assign(static_cast<std::size_t>(std::max(nw, 0)) + 1, 0);
  if (nw <= 0) return true;
  // Every sort but the one in buckets leaves the marks to be made after.
  auto marked = [&](bool sorted) {
    if (sorted && run_starts != nullptr) mark_run_starts(w, *run_starts, alive);
    return sorted;
  };
  // The entries are read from `order` as they stand while the sort writes
  // into the spare buffer; the new order ends in `order`.
  if (!make_room(w, room)) return false;
  const std::int32_t* src = w.order.data();
  std::int32_t* spare = room.spare.data();
  const std::int32_t* hh = w.h.data();
  const std::int32_t* hk = w.k.data();
  const std::int32_t* hl = w.l.data();

  // Sorting by h, then stably by k, then stably by l is one stable sort by
  // the combined key (l, k, h); while the index box is small, as it is for
  // real data, one counting table over the box does it in a single placement
  // pass.
  struct Box {
    std::int32_t hmin, hmax, kmin, kmax, lmin, lmax;
  };
  const Box start{hh[src[1]], hh[src[1]], hk[src[1]], hk[src[1]], hl[src[1]], hl[src[1]]};
  std::vector<Box> boxes(static_cast<std::size_t>(block_count(1, std::int64_t{nw} + 1, kSortStretch)), start);
  parallel_blocks(alive, 1, std::int64_t{nw} + 1, kSortStretch, [&](std::int64_t b, std::int64_t begin, std::int64_t end) {
    Box x = start;  // on this thread until the block ends: neighbouring boxes share cache lines
    for (std::int64_t j = begin; j < end; ++j) {
      const std::int32_t e = src[j];
      x.hmin = std::min(x.hmin, hh[e]);
      x.hmax = std::max(x.hmax, hh[e]);
      x.kmin = std::min(x.kmin, hk[e]);
      x.kmax = std::max(x.kmax, hk[e]);
      x.lmin = std::min(x.lmin, hl[e]);
      x.lmax = std::max(x.lmax, hl[e]);
    }
    boxes[static_cast<std::size_t>(b)] = x;
  });
  std::int32_t hmin = start.hmin, hmax = hmin, kmin = start.kmin, kmax = kmin, lmin = start.lmin, lmax = lmin;
  for (const Box& x : boxes) {
    hmin = std::min(hmin, x.hmin);
    hmax = std::max(hmax, x.hmax);
    kmin = std::min(kmin, x.kmin);
    kmax = std::max(kmax, x.kmax);
    lmin = std::min(lmin, x.lmin);
    lmax = std::max(lmax, x.lmax);
  }
  const std::int64_t nh = static_cast<std::int64_t>(hmax) - hmin + 1;
  const std::int64_t nk = static_cast<std::int64_t>(kmax) - kmin + 1;
  const std::int64_t nl = static_cast<std::int64_t>(lmax) - lmin + 1;
  const std::int64_t limit = std::max(kSmallTable, kCountersPerEntry * nw);
  const bool small_box = nh <= limit && nk <= limit / nh && nl <= limit / (nh * nk);
  // The sorts below that end in the spare buffer copy it back: they serve
  // short lists and index boxes too wide for a table, which real data seldom have.
  auto back_to_order = [&] {
    std::copy(spare + 1, spare + nw + 1, w.order.data() + 1);
    return true;
  };
  if (!small_box) {
    auto pass = [&alive](bool sorted) {
      alive.tick();
      return sorted;
    };
    return marked(pass(try_insort(nw, w.order, room.spare, w.h)) && pass(try_insort(nw, room.spare, w.order, w.k)) &&
                  pass(try_insort(nw, w.order, room.spare, w.l)) && back_to_order());
  }
  const std::int64_t range = nh * nk * nl;
  auto box = [&](std::int32_t e) {
    return ((static_cast<std::int64_t>(hl[e]) - lmin) * nk + (static_cast<std::int64_t>(hk[e]) - kmin)) * nh +
           (static_cast<std::int64_t>(hh[e]) - hmin);
  };
  std::int32_t* keys = room.keys_in_sign ? w.sign.data() : room.keys.data();
  if (nw >= kSortStretch && sort_in_buckets(w.order.data(), spare, keys, nw, range, box, run_starts, alive)) {
    return true;
  }
  // A short list, or no memory for the bucket tables: one table.
  std::unique_ptr<std::int32_t[]> table(new (std::nothrow) std::int32_t[range]());
  if (!table) return false;
  std::int32_t* count = table.get();
  for (std::int32_t j = 1; j <= nw; ++j) ++count[box(src[j])];
  place_counted(count, range, nw, src, spare, box);
  return marked(back_to_order());
}

}  // namespace

bool try_sort_work_list(WorkList& w) {
  SortRoom room;
  KeepAlive idle;
  return sort_and_mark(w, nullptr, room, idle);
}

bool try_sort_work_list(WorkList& w, SortRoom& room) {
  KeepAlive idle;
  return sort_and_mark(w, nullptr, room, idle);
}

bool try_sort_work_list(WorkList& w, std::vector<std::uint8_t>& run_starts) {
  SortRoom room;
  KeepAlive idle;
  return sort_and_mark(w, &run_starts, room, idle);
}

bool try_sort_work_list(WorkList& w, std::vector<std::uint8_t>& run_starts, SortRoom& room) {
  KeepAlive idle;
  return sort_and_mark(w, &run_starts, room, idle);
}

bool try_sort_work_list(WorkList& w, KeepAlive& alive) {
  SortRoom room;
  return sort_and_mark(w, nullptr, room, alive);
}

bool try_sort_work_list(WorkList& w, std::vector<std::uint8_t>& run_starts, KeepAlive& alive) {
  SortRoom room;
  return sort_and_mark(w, &run_starts, room, alive);
}

bool try_sort_work_list(WorkList& w, SortRoom& room, KeepAlive& alive) {
  return sort_and_mark(w, nullptr, room, alive);
}

bool try_sort_work_list(WorkList& w, std::vector<std::uint8_t>& run_starts, SortRoom& room, KeepAlive& alive) {
  return sort_and_mark(w, &run_starts, room, alive);
}

}  // namespace tarvo
