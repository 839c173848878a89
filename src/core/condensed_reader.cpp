#include "core/condensed_reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "core/reflection_records.hpp"

namespace tarvo {

namespace {

constexpr int kItemsPerLine = 20;

// The packed index is a single-precision number in the writers of the
// format: beyond 2^24 it no longer holds every whole number, so h and k are
// lost and no real reflection can stand there.
constexpr std::int64_t kLargestPackedIndex = (std::int64_t{1} << 24) - 1;

// Header numbers are kept below this; a larger one only ever stands for an
// index beyond any reflection, which the packed-index check refuses.
constexpr std::int64_t kHeaderNumberCap = 1000000000000000;

constexpr double kPowersOfTen[] = {1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5};

// 10^p for p in -5 .. 5.
double power_of_ten(int p) { return kPowersOfTen[p + 5]; }

// The numbers of the header after "HKLF": runs of digits, a minus sign right
// before a run makes it negative, points are skipped and blanks separate.
// Gives false for any other character or a first number other than -1;
// `start` is the 13th number, or 0 when there are fewer.
bool read_header(std::string_view line, std::int64_t& start) {
  int count = 0;
  std::int64_t first = 0;
  start = 0;
  std::int64_t value = 0;
  bool digits = false, negative = false;
  auto finish = [&] {
    if (digits) {
      const std::int64_t v = negative ? -value : value;
      ++count;
      if (count == 1) first = v;
      if (count == 13) start = v;
    }
    value = 0;
    digits = false;
    negative = false;
  };
  for (char c : line.substr(std::min<std::size_t>(4, line.size()))) {
    if (c >= '0' && c <= '9') {
      value = std::min(value * 10 + (c - '0'), kHeaderNumberCap);
      digits = true;
    } else if (c == '-') {
      finish();  // a minus after digits ends the number and signs the next
      negative = true;
    } else if (c == '.') {
      continue;
    } else if (c == ' ') {
      finish();
    } else {
      return false;
    }
  }
  finish();
  return count >= 1 && first == -1;
}

// The items of the data lines, one at a time, with the line multiplier of
// the line each came from: 1 for the first data line, then 2 .. 99 and round.
class ItemSource {
 public:
  explicit ItemSource(LineReader& in) : in_(in) {}

  // False at the end of the file, at a line that is not 20 integers, and at
  // one longer than LineReader::kLongestLine, whose rest cannot be items.
  bool next(std::int32_t& v) {
    if (taken_ == kItemsPerLine) {
      std::string_view line;
      if (!in_.next(line) || in_.overlong()) return false;
      for (int i = 0; i < kItemsPerLine; ++i) {
        if (!read_integer_field(line.substr(4 * static_cast<std::size_t>(i), 4), items_[i])) return false;
      }
      multiplier_ = multiplier_ % 99 + 1;
      taken_ = 0;
    }
    v = items_[taken_++];
    return true;
  }
  int multiplier() const { return multiplier_; }

 private:
  LineReader& in_;
  std::array<std::int32_t, kItemsPerLine> items_{};
  int taken_ = kItemsPerLine;
  int multiplier_ = 0;
};

// The checksum after item v: the remainder keeps the sign of the sum, as
// fmod does; the sums stay far inside the whole numbers that single precision
// holds exactly, so integers give the same values.
std::int32_t add_to_checksum(std::int32_t c, int multiplier, std::int32_t v) { return (c + multiplier * v) % 10000; }

// Unpacks |P| = 10000 l + 100 k + h. The writers round l and k to the
// nearest and take h as what remains (their factor 101 on the remainder only
// guards against the rounding of 0.01 in single precision).
void unpack(std::int64_t p, std::int32_t& h, std::int32_t& k, std::int32_t& l) {
  const std::int64_t a = p < 0 ? -p : p;
  const std::int64_t ll = (a + 5000) / 10000;
  const std::int64_t r = a - 10000 * ll;  // -5000 .. 4999
  const std::int64_t kk = r >= 0 ? (r + 50) / 100 : -((-r + 50) / 100);
  h = static_cast<std::int32_t>(r - 100 * kk);
  k = static_cast<std::int32_t>(kk);
  l = static_cast<std::int32_t>(ll);
}

}  // namespace

CondensedRead read_condensed(LineReader& in, DatasetAppender& out) {
  CondensedRead r;
  std::string_view header;
  if (!in.next(header) || header.substr(0, 4) != "HKLF") {
    r.end = CondensedEnd::kNotCondensed;
    return r;
  }
  std::int64_t p = 0;
  if (!read_header(header, p)) return r;

  ItemSource items(in);
  std::int32_t c = 0;
  for (;;) {
    std::int32_t v;
    if (!items.next(v)) return r;
    c = add_to_checksum(c, items.multiplier(), v);
    if (v < 0) {
      p -= v;
    } else if (v == 0) {
      std::int32_t check;
      if (!items.next(check)) return r;
      if (check == 0) {
        r.end = CondensedEnd::kChecksumSkipped;
      } else if (check == c) {
        r.end = CondensedEnd::kChecksumMatched;
      }
      return r;
    } else if (v < 1000) {
      p += 100 * static_cast<std::int64_t>(v);
    } else {
      p += v / 1000;
      const double x = (v % 100) * power_of_ten((v / 100) % 10 - 5);
      std::int32_t w;
      if (!items.next(w)) return r;
      c = add_to_checksum(c, items.multiplier(), w);
      // A negative amplitude item would give a negative amplitude and the
      // square root of a negative weight.
      if (w < 0) return r;
      const double t = (w % 1000) * power_of_ten(w / 1000 - 4);
      double u = 100.0 * t;
      if (x > 0.0) u = std::min(u, std::max(1.0 / x, 0.001 * t));
      if (p > kLargestPackedIndex || p < -kLargestPackedIndex) return r;
      std::int32_t h, k, l;
      unpack(p, h, k, l);
      // 0 0 0 is no reflection; the data go on after it.
      if (h == 0 && k == 0 && l == 0) {
        ++r.zero_indices;
        continue;
      }
      if (!out.add(h, k, l, static_cast<float>(t * t), static_cast<float>(2.0 * t * std::sqrt(u)))) {
        r.store_full = true;
        r.stored = out.count();
        return r;
      }
      r.stored = out.count();
    }
  }
}

FileRead read_condensed_records(LineReader& in, DatasetAppender& out, const BadRecordReport&, const ReadQuestions&) {
  const CondensedRead c = read_condensed(in, out);
  FileRead r;
  r.stored = c.stored;
  r.store_full = c.store_full;
  r.zero_indices = c.zero_indices;
  if (c.store_full) return r;
  switch (c.end) {
    case CondensedEnd::kChecksumMatched:
      r.check = FileRead::Check::kPassed;
      break;
    case CondensedEnd::kChecksumSkipped:
      break;
    case CondensedEnd::kNotCondensed:
      r.check = FileRead::Check::kNotOfFormat;
      break;
    case CondensedEnd::kBad:
      r.check = FileRead::Check::kFailed;
      break;
  }
  return r;
}

}  // namespace tarvo
