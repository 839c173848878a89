/*
 * Turns a selected dataset into the text of one export file. select_for_export gathers the records
 * of one dataset into a work list of unique indices, sorts it so that equivalents lie together,
 * and notes the largest magnitude. write_export then scales every value so that this magnitude
 * becomes the format's top, writes any header, and passes the sorted list to one of two writers.
 * write_records writes one record per reflection and draws a test flag per group of equivalents;
 * write_merged, used for Scalepack, writes one record per group. Records build up in a Chunked
 * buffer that is written to the stream in pieces of about a megabyte.
 */
#include "setup/export.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/format.hpp"
#include "core/record_ticks.hpp"
#include "core/space_groups.hpp"
#include "core/weighted_mean.hpp"

namespace tarvo {

namespace {

// Fixed-width fields appended to a record, as fmt_i and fmt_f write them but
// without a string of their own: an export writes millions of them.
void put_i(std::string& out, long long value, int width) {
  // Formats the digits with to_chars; a value wider than the field is written as asterisks. For
  // example, 12345 in width 4 gives "****", while -123 in width 4 fits exactly.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  const int n = static_cast<int>(res.ptr - buf);
  if (n > width) {
    out.append(static_cast<std::size_t>(width), '*');
    return;
  }
  out.append(static_cast<std::size_t>(width - n), ' ');
  out.append(buf, static_cast<std::size_t>(n));
}

void put_f(std::string& out, double value, int width, int decimals) {
  static constexpr double kHalfUnit[] = {0.5, 0.05, 0.005, 0.0005, 0.00005};
  // The fast path handles only finite values with 0 to 4 decimals. A value below half a unit of
  // the last decimal is set to zero, so -0.004 with 2 decimals prints "0.00" rather than "-0.00".
  if (std::isfinite(value) && decimals >= 0 && decimals <= 4) {
    if (std::fabs(value) < kHalfUnit[decimals]) value = 0.0;  // no "-0.00"
    char buf[48];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    const int n = static_cast<int>(res.ptr - buf);
    if (res.ec == std::errc() && n <= width) {
      out.append(static_cast<std::size_t>(width - n), ' ');
      out.append(buf, static_cast<std::size_t>(n));
      return;
    }
  }
  // A value that is too wide, not finite or has more decimals goes to fmt_f, whatever that
  // function writes for it.
  out += fmt_f(value, width, decimals);  // overflow and the rarer layouts
}

void put_indices(std::string& out, std::int32_t h, std::int32_t k, std::int32_t l, int width) {
  put_i(out, h, width);
  put_i(out, k, width);
  put_i(out, l, width);
}

}  // namespace

bool indices_fit(std::int32_t h, std::int32_t k, std::int32_t l, int width) {
  // Written with a minus sign, a negative index takes a column more.
  std::int64_t top = 1;
  // top = 10^width is built in 64 bits. For width 4, values up to 9999 fit and negatives down to
  // -999, because -1000 needs five columns.
  for (int i = 0; i < width; ++i) top *= 10;
  const auto fits = [&](std::int32_t v) { return v < top && -static_cast<std::int64_t>(v) < top / 10; };
  return fits(h) && fits(k) && fits(l);
}

bool in_thin_shell(double d_star_sq, double period, double thickness) {
  // A zero, negative or non-finite period flags nothing; this also keeps fmod away from a zero
  // divisor.
  if (!(period > 0.0) || !std::isfinite(period)) return false;
  // Example: P = 0.1, t = 0.001 and 1/d^2 = 0.0505 give fmod(0.1005, 0.1) = 0.0005, which is below
  // t, so the reflection is flagged.
  const double phase = std::fmod(d_star_sq + 0.5 * period, period);
  return phase < thickness;
}

double d_star_sq(const std::array<double, 6>& x, std::int64_t h64, std::int64_t k64, std::int64_t l64) {
  // The indices become doubles before any product, so squares of large indices cannot overflow an
  // integer type.
  const double h = static_cast<double>(h64), k = static_cast<double>(k64), l = static_cast<double>(l64);
  return x[0] * h * h + x[1] * k * k + x[2] * l * l + x[3] * k * l + x[4] * h * l + x[5] * h * k;
}

bool is_systematically_absent(const std::array<SymOp, Symm::kMaxOperators + 1>& ops, int count,
                              bool centrosymmetric, std::int32_t h32, std::int32_t k32, std::int32_t l32) {
  const double h = h32, k = k32, l = l32;
  // Operators are stored from slot 1, and count is capped at the array's size. r[0..8] holds the
  // rotation and r[9..11] the translation.
  for (int n = 1; n <= std::min(count, Symm::kMaxOperators); ++n) {
    const SymOp& r = ops[static_cast<std::size_t>(n)];
    // The row vector (h, k, l) times the rotation, as the selection applies it.
    const double x = std::round(r[0] * h + r[3] * k + r[6] * l);
    const double y = std::round(r[1] * h + r[4] * k + r[7] * l);
    const double z = std::round(r[2] * h + r[5] * k + r[8] * l);
    const bool same = x == h && y == k && z == l;
    const bool opposite = centrosymmetric && x == -h && y == -k && z == -l;
    if (!same && !opposite) continue;
    const double phase = h * r[9] + k * r[10] + l * r[11];
    // The test allows 0.1 of tolerance. A 2_1 screw with t = (0, 1/2, 0) gives 0 1 0 a phase of
    // 0.5, so that reflection is absent, while 0 2 0 has phase 1.0 and is kept.
    if (std::fabs(phase - std::floor(phase + 0.5)) >= 0.1) return true;
  }
  return false;
}

double format_top(ExportFormat format) {
  switch (format) {
    case ExportFormat::kHklf4: return 9999.0;
    case ExportFormat::kScalepack: return 99990.0;
    default: return 999900.0;  // the amplitudes' squares: F up to about 999.95
  }
}

// For example, top 9999 and vmax 50000 give a scale of 0.19998.
double export_scale(double top, double vmax) { return vmax > 0.0 && std::isfinite(vmax) ? top / vmax : 1.0; }

ExportSelection select_for_export(const Store& st, std::int32_t reflection_count, int dataset,
                                  const CrystalFrame& frame, bool drop_absences, KeepAlive& alive) {
  const bool centrosymmetric = frame.centrosymmetric();
  ExportSelection sel(reflection_count);
  WorkList& w = sel.entries;
  ReflectionSelector selector(st, w, frame, 3);
  double vmax = 0;
  RecordTicks ticks(alive);
  // Records are numbered from 1. offer_reflection either appends one entry at index w.count or
  // appends nothing, and the check against `before` tells which happened.
  for (std::int32_t i = 1; i <= reflection_count; ++i) {
    ticks.at(i);
    if (st.NDS[i] != dataset) continue;
    const std::int32_t before = w.count;
    selector.offer_reflection(i, w.count);
    if (w.count == before) continue;
    if (drop_absences && is_systematically_absent(frame.operators, frame.operator_count, centrosymmetric,
                                                  w.h[w.count], w.k[w.count], w.l[w.count])) {
      // An absent reflection takes back the entry just appended, so it adds nothing to vmax.
      --w.count;
      continue;
    }
    const double f = st.F[i], sigma = st.S[i];
    // vmax comes from unscaled values of the accepted entries only. A negative intensity counts
    // ten times over, so f = -500 lifts vmax to 5000.
    vmax = std::max({vmax, f, sigma, -10.0 * f, -10.0 * sigma});
  }
  sel.vmax = vmax;
  // A failed sort is reported through `sorted`, but the selection is still returned with its
  // entries.
  sel.sorted = try_sort_work_list(w, alive);
  return sel;
}

int hklf_decimals(double m) { return m >= 100.0 ? 2 : m >= 10.0 ? 3 : 4; }

void append_hklf4_record(std::string& out, std::int32_t h, std::int32_t k, std::int32_t l, double intensity,
                         double sigma, double m, int flag, bool always_flag) {
  static constexpr double kUnit[] = {1.0, 0.1, 0.01, 0.001, 0.0001};
  const int d = hklf_decimals(m);
  put_indices(out, h, k, l, 4);
  put_f(out, intensity, 8, d);
  // A sigma is at least one unit of the last decimal: with d = 2, a sigma of 0.003 is written as
  // 0.01.
  put_f(out, std::max(sigma, kUnit[d]), 8, d);
  if (flag != 0 || always_flag) put_i(out, flag, 4);
}

std::string hklf4_record(std::int32_t h, std::int32_t k, std::int32_t l, double intensity, double sigma, double m,
                         int flag, bool always_flag) {
  std::string r;
  append_hklf4_record(r, h, k, l, intensity, sigma, m, flag, always_flag);
  return r;
}

Amplitude amplitude_of(double intensity, double sigma) {
  const double i = std::max(intensity, 0.0);
  Amplitude a;
  a.f = std::sqrt(i);
  // Example: I = 100 and sigma = 21 give F = 10 and sigma(F) = sqrt(121) - 10 = 1. I = -5 and
  // sigma = 4 give F = 0 and sigma(F) = 2.
  a.sigma = std::max(std::sqrt(std::max(i + sigma, 0.0)) - a.f, 0.01);
  return a;
}

void append_hklf3_record(std::string& out, std::int32_t h, std::int32_t k, std::int32_t l, const Amplitude& a,
                         int flag) {
  put_indices(out, h, k, l, 4);
  put_f(out, a.f, 8, 2);
  put_f(out, a.sigma, 8, 2);
  if (flag != 0) put_i(out, flag, 4);
}

std::string hklf3_record(std::int32_t h, std::int32_t k, std::int32_t l, const Amplitude& a, int flag) {
  std::string r;
  append_hklf3_record(r, h, k, l, a, flag);
  return r;
}

void append_xplor_record(std::string& out, std::int32_t h, std::int32_t k, std::int32_t l, const Amplitude& a,
                         int flag) {
  // The record is read by words: an index that fills its five columns, or
  // needs more, keeps a blank before it.
  out += "INDE";
  append_apart(out, fmt_i_wide(h, 5));
  append_apart(out, fmt_i_wide(k, 5));
  append_apart(out, fmt_i_wide(l, 5));
  out += " FOBS=";
  put_f(out, a.f, 8, 2);
  out += " SIGMA=";
  put_f(out, a.sigma, 8, 2);
  out += " TEST=";
  // Only flag -1, the test set, writes TEST=1. Flags 0 and 1 both write 0.
  put_i(out, flag == -1 ? 1 : 0, 2);
}

std::string xplor_record(std::int32_t h, std::int32_t k, std::int32_t l, const Amplitude& a, int flag) {
  std::string r;
  append_xplor_record(r, h, k, l, a, flag);
  return r;
}

std::vector<std::string> cns_header(std::int32_t reflections) {
  auto declare = [](std::string_view name, std::string_view type) {
    // Each declaration pads the name to five characters, so FOBS and TEST line up with SIGMA.
    return "DECLare NAME=" + fmt_a(name, 5) + blanks(8) + "DOMAin=RECIprocal   TYPE=" + std::string(type) + " END";
  };
  // NREFlection is the count passed in. write_export passes the number of selected entries, which
  // is what the CNS writer writes, since it refuses no record.
  return {"NREFlection=" + fmt_i(reflections, 10), "ANOMalous=FALSe { equiv. to HERMitian=TRUE}",
          declare("FOBS", "REAL"), declare("SIGMA", "REAL"), declare("TEST", "INTE")};
}

std::string scalepack_symbol(int entry) {
  std::string symbol;
  for (char c : spgnam(entry)) {
    if (c != '(' && c != ')' && c != ' ') symbol += c;
  }
  // Only the first character is lowered, after the parentheses and blanks are removed.
  if (!symbol.empty()) symbol[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(symbol[0])));
  return symbol;
}

std::vector<std::string> scalepack_header(const Cell& cell, int entry) {
  std::string line;
  // The six cell values follow each other in F10.3 fields with no separator, and the symbol comes
  // after one blank.
  for (float v : cell) line += fmt_f(v, 10, 3);
  return {"    1", " -987", line + " " + scalepack_symbol(entry)};
}

void append_scalepack_record(std::string& out, std::int32_t h, std::int32_t k, std::int32_t l, const FriedelPair& p) {
  put_indices(out, h, k, l, 4);
  if (p.plus) {
    put_f(out, p.i_plus, 8, 1);
    put_f(out, p.sigma_plus, 8, 1);
  } else {
    // A missing I+ is written as the integers 0 and -1 in eight columns each. A missing I- is left
    // out, so that record is shorter.
    put_i(out, 0, 8);
    put_i(out, -1, 8);
  }
  if (p.minus) {
    put_f(out, p.i_minus, 8, 1);
    put_f(out, p.sigma_minus, 8, 1);
  }
}

std::string scalepack_record(std::int32_t h, std::int32_t k, std::int32_t l, const FriedelPair& p) {
  std::string r;
  append_scalepack_record(r, h, k, l, p);
  return r;
}

bool append_file_to_label(FixedText<50>& label, std::string_view name) {
  if (label.text().find(" > ") != std::string_view::npos) return false;
  // The limit counts the label and the name but not the three characters of " > ". A 20-character
  // label and an 8-character name are refused, because 28 is not below 28.
  if (label.length() + static_cast<int>(name.size()) >= 28) return false;
  label = std::string(label.text()) + " > " + std::string(name);
  return true;
}

namespace {

// Gathers records into large pieces before they go to the stream.
class Chunked {
 public:
  // The extra 256 bytes leave room for the record that pushes the buffer over kSize before it is
  // flushed.
  explicit Chunked(std::ostream& out) : out_(out) { text_.reserve(kSize + 256); }
  // The destructor writes out whatever remains. A Chunked must therefore be destroyed before its
  // stream is closed, as it is when write_export returns.
  ~Chunked() { flush(); }
  void line(const std::string& record) {
    text_ += record;
    end_line();
  }
  // The text a record is appended to; end_line closes it.
  std::string& text() { return text_; }
  void end_line() {
    text_ += '\n';
    if (text_.size() > kSize) flush();
  }
  void flush() {
    out_ << text_;
    text_.clear();
  }

 private:
  static constexpr std::size_t kSize = 1 << 20;
  std::ostream& out_;
  std::string text_;
};

// The mean of the scaled intensities of one Friedel half, and the sigma of
// that mean from the inverse variances, at least `floor`.
struct HalfSum {
  int count = 0;
  WeightedMean scaled;
  double inverse_variance = 0;
  bool zero_sigma = false;
  // The mean is unweighted, while the sigma comes from the summed inverse variances. Two sigmas of
  // 2 give 0.5 and a sigma of sqrt(2), about 1.41.
  void add(double i, double sigma) {
    ++count;
    scaled.add_unweighted(i);
    // Any member with a zero or negative sigma makes the half's sigma fall back to the floor.
    if (sigma > 0.0) inverse_variance += 1.0 / (sigma * sigma);
    else zero_sigma = true;
  }
  double mean() const { return scaled.mean(); }
  double sigma(double floor) const {
    if (zero_sigma || !(inverse_variance > 0.0) || !std::isfinite(inverse_variance)) return floor;
    return std::max(std::sqrt(1.0 / inverse_variance), floor);
  }
};

// The stored indices of record i on the current cell; the selection has
// found them whole.
void current_indices(const Store& st, const Matrix3& m, std::int32_t i, std::int32_t& hc, std::int32_t& kc,
                     std::int32_t& lc) {
  const double h = st.H[i], k = st.K[i], l = st.L[i];
  const auto row = [&](int r) {
    // Each row of the frame's transform is applied to the stored indices, and the result is
    // rounded to the nearest integer.
    return static_cast<std::int32_t>(std::lround(m[3 * r] * h + m[3 * r + 1] * k + m[3 * r + 2] * l));
  };
  hc = row(0);
  kc = row(1);
  lc = row(2);
}

// The records of HKLF 4, HKLF 3, CNS and X-PLOR: every selected reflection
// in list order, the flag drawn for the first of each group of equivalents.
// The list visits the store out of order, so the arrays of entries a little
// ahead are fetched into the cache while the current one is written.
void write_records(const Store& st, const CrystalFrame& frame, ExportFormat format, const FlagChoice& flags,
                   const std::array<double, 6>& x, const ExportSelection& sel, double scale, ExportSummary& summary,
                   Chunked& text, KeepAlive& alive) {
  const WorkList& w = sel.entries;
  const std::int32_t nw = w.count;
  const Matrix3& m = frame.transform;
  // The period is computed only in shell mode; in every other mode it is 0, which is never used
  // for a shell test.
  const double period = flags.mode == FlagMode::kShells ? flags.period() : 0.0;
  // The entry arrays are fetched further ahead than the store arrays, because the store index has
  // to be read from an entry first.
  constexpr std::int32_t kEntryAhead = 24, kRecordAhead = 12;
  ExportDraws draws;
  int flag = 0;
  std::int32_t group_h = 0, group_k = 0, group_l = 0;
  RecordTicks ticks(alive);
  for (std::int32_t p = 1; p <= nw; ++p) {
    ticks.at(p);
    if (p + kEntryAhead <= nw) {
      const std::int32_t ea = w.order[p + kEntryAhead];
      __builtin_prefetch(&w.h[ea]);
      __builtin_prefetch(&w.k[ea]);
      __builtin_prefetch(&w.l[ea]);
      __builtin_prefetch(&w.record[ea]);
    }
    if (p + kRecordAhead <= nw) {
      const std::int32_t ia = w.record[w.order[p + kRecordAhead]];
      __builtin_prefetch(&st.H[ia]);
      __builtin_prefetch(&st.K[ia]);
      __builtin_prefetch(&st.L[ia]);
      __builtin_prefetch(&st.F[ia]);
      __builtin_prefetch(&st.S[ia]);
    }
    const std::int32_t e = w.order[p];
    // A new group starts whenever the sorted list moves to other unique indices. Every member of a
    // group keeps the group's flag, so equivalents are either all in the test set or all out of
    // it.
    if (p == 1 || w.h[e] != group_h || w.k[e] != group_k || w.l[e] != group_l) {
      group_h = w.h[e];
      group_k = w.k[e];
      group_l = w.l[e];
      if (flags.mode == FlagMode::kRandom) {
        // One draw is made per group, in list order, so the same data and percentage give the same
        // test set. In kNone mode the flag stays 0.
        flag = draws.flagged(flags.percent) ? -1 : 1;
      } else if (flags.mode == FlagMode::kShells) {
        flag = in_thin_shell(d_star_sq(x, group_h, group_k, group_l), period, flags.thickness) ? -1 : 0;
      }
    }
    const std::int32_t i = w.record[e];
    std::int32_t hc, kc, lc;
    current_indices(st, m, i, hc, kc, lc);
    // An index wider than its columns would run into the next field of a
    // file read by columns; CNS and X-PLOR are read by words, and keep a
    // blank before every index instead.
    const bool by_columns = format == ExportFormat::kHklf4 || format == ExportFormat::kHklf3;
    // A refused record still used up its group's draw, so refusals do not shift which later groups
    // are flagged.
    if (by_columns && !indices_fit(hc, kc, lc, 4)) {
      summary.refused.refuse(hc, kc, lc);
      continue;
    }
    const double fi = st.F[i] * scale, si = st.S[i] * scale;
    switch (format) {
      case ExportFormat::kHklf4:
        // m comes from each record's own scaled values, so the number of decimals can differ from
        // one record to the next.
        append_hklf4_record(text.text(), hc, kc, lc, fi, si, std::max({fi, si, -10.0 * fi, -10.0 * si}), flag, false);
        break;
      case ExportFormat::kHklf3: append_hklf3_record(text.text(), hc, kc, lc, amplitude_of(fi, si), flag); break;
      default: append_xplor_record(text.text(), hc, kc, lc, amplitude_of(fi, si), flag); break;
    }
    text.end_line();
    ++summary.records;
    if (flag == -1) ++summary.flagged;
  }
}

// Scalepack: one record per group of equivalents, I+ and I- the means of the
// members of each Friedel sign.
void write_merged(const Store& st, const ExportSelection& sel, double scale, ExportSummary& summary, Chunked& text,
                  KeepAlive& alive) {
  const WorkList& w = sel.entries;
  RecordTicks ticks(alive);
  // for_each_equal_run hands over each run [first, end) of equal unique indices in the sorted
  // order.
  for_each_equal_run(w, [&](std::int32_t first, std::int32_t end) {
    ticks.at(first);
    HalfSum plus, minus;
    for (std::int32_t p = first; p < end; ++p) {
      const std::int32_t e = w.order[p];
      const std::int32_t i = w.record[e];
      (w.sign[e] > 0 ? plus : minus).add(st.F[i] * scale, st.S[i] * scale);
    }
    FriedelPair pair;
    pair.plus = plus.count > 0;
    pair.minus = minus.count > 0;
    const std::int32_t e0 = w.order[first];
    if (!indices_fit(w.h[e0], w.k[e0], w.l[e0], 4)) {
      // A refused group counts one record per Friedel half present, to match how `records` is
      // counted.
      summary.refused.refuse(w.h[e0], w.k[e0], w.l[e0], (pair.plus ? 1 : 0) + (pair.minus ? 1 : 0));
      return;
    }
    if (pair.plus) {
      pair.i_plus = plus.mean();
      // The floor is 0.1 for the I+ sigma and 0.01 for the I- sigma.
      pair.sigma_plus = plus.sigma(0.1);
      ++summary.records;
    }
    if (pair.minus) {
      pair.i_minus = minus.mean();
      pair.sigma_minus = minus.sigma(0.01);
      ++summary.records;
    }
    append_scalepack_record(text.text(), w.h[e0], w.k[e0], w.l[e0], pair);
    text.end_line();
  });
}

}  // namespace

ExportSummary write_export(const Store& st, const CrystalFrame& frame, ExportFormat format, const FlagChoice& flags,
                           const std::array<double, 6>& x, const ExportSelection& sel, std::ostream& out,
                           KeepAlive& alive) {
  // One scale serves the whole file, so every value keeps its ratio to the others.
  const double scale = export_scale(format_top(format), sel.vmax);
  ExportSummary summary;
  Chunked text(out);
  switch (format) {
    case ExportFormat::kScalepack:
      for (const std::string& line : scalepack_header(frame.cell, frame.space_group_entry)) text.line(line);
      write_merged(st, sel, scale, summary, text, alive);
      break;
    case ExportFormat::kCns:
      // The CNS header comes before any record, so it uses the selection's count rather than the
      // summary's.
      for (const std::string& line : cns_header(sel.entries.count)) text.line(line);
      write_records(st, frame, format, flags, x, sel, scale, summary, text, alive);
      break;
    case ExportFormat::kXplor:
      write_records(st, frame, format, flags, x, sel, scale, summary, text, alive);
      break;
    default:
      write_records(st, frame, format, flags, x, sel, scale, summary, text, alive);
      // The HKLF end record follows the data. X-PLOR gets neither a header nor an end record.
      text.line(std::string(kHklfEndRecord));
      break;
  }
  return summary;
}

}  // namespace tarvo
