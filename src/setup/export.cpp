#include "setup/export.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/format.hpp"
#include "core/space_groups.hpp"

namespace tarvo {

bool in_thin_shell(double d_star_sq, double period, double thickness) {
  if (!(period > 0.0) || !std::isfinite(period)) return false;
  const double phase = std::fmod(d_star_sq + 0.5 * period, period);
  return phase < thickness;
}

double d_star_sq(const std::array<double, 6>& x, std::int64_t h64, std::int64_t k64, std::int64_t l64) {
  const double h = static_cast<double>(h64), k = static_cast<double>(k64), l = static_cast<double>(l64);
  return x[0] * h * h + x[1] * k * k + x[2] * l * l + x[3] * k * l + x[4] * h * l + x[5] * h * k;
}

bool is_systematically_absent(const std::array<SymOp, Symm::kMaxOperators + 1>& ops, int count,
                              bool centrosymmetric, std::int32_t h32, std::int32_t k32, std::int32_t l32) {
  const double h = h32, k = k32, l = l32;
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

double export_scale(double top, double vmax) { return vmax > 0.0 && std::isfinite(vmax) ? top / vmax : 1.0; }

ExportSelection select_for_export(Session& s, bool drop_absences) {
  const int entry = s.spag.space_group_entry;
  const bool established = entry >= 1 && entry <= kSpaceGroupEntries;
  if (established) {
    expsym(s);
  } else {
    // P1: Friedel mates still fall together through the fold.
    s.symm.symmetry_operators[1] = kIdentityOp;
    s.symm.symmetry_operator_count = 1;
  }
  const bool centrosymmetric = established && is_centrosymmetric(entry);

  Store& st = s.store;
  ExportSelection sel;
  ReflectionSelector selector(s, 3);
  const int dataset = s.laue.dataset_current;
  double vmax = 0;
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
    if (st.NDS[i] != dataset) continue;
    const std::int32_t before = sel.nw;
    selector.offer(i, sel.nw);
    if (sel.nw == before) continue;
    if (drop_absences && is_systematically_absent(s.symm.symmetry_operators, s.symm.symmetry_operator_count,
                                                  centrosymmetric, st.HH[sel.nw], st.HK[sel.nw], st.HL[sel.nw])) {
      --sel.nw;
      continue;
    }
    const double f = st.F[i], sigma = st.S[i];
    vmax = std::max({vmax, f, sigma, -10.0 * f, -10.0 * sigma});
  }
  sel.vmax = vmax;
  sel.sorted = try_sort_work_list(st, sel.nw);
  return sel;
}

int hklf_decimals(double m) { return m >= 100.0 ? 2 : m >= 10.0 ? 3 : 4; }

std::string hklf4_record(std::int32_t h, std::int32_t k, std::int32_t l, double intensity, double sigma, double m,
                         int flag, bool always_flag) {
  const int d = hklf_decimals(m);
  const double floor = std::pow(10.0, -d);
  std::string r = fmt_i(h, 4) + fmt_i(k, 4) + fmt_i(l, 4) + fmt_f(intensity, 8, d) + fmt_f(std::max(sigma, floor), 8, d);
  if (flag != 0 || always_flag) r += fmt_i(flag, 4);
  return r;
}

Amplitude amplitude_of(double intensity, double sigma) {
  const double i = std::max(intensity, 0.0);
  Amplitude a;
  a.f = std::sqrt(i);
  a.sigma = std::max(std::sqrt(std::max(i + sigma, 0.0)) - a.f, 0.01);
  return a;
}

std::string hklf3_record(std::int32_t h, std::int32_t k, std::int32_t l, const Amplitude& a, int flag) {
  std::string r = fmt_i(h, 4) + fmt_i(k, 4) + fmt_i(l, 4) + fmt_f(a.f, 8, 2) + fmt_f(a.sigma, 8, 2);
  if (flag != 0) r += fmt_i(flag, 4);
  return r;
}

std::string xplor_record(std::int32_t h, std::int32_t k, std::int32_t l, const Amplitude& a, int flag) {
  return "INDE" + fmt_i(h, 5) + fmt_i(k, 5) + fmt_i(l, 5) + " FOBS=" + fmt_f(a.f, 8, 2) + " SIGMA=" +
         fmt_f(a.sigma, 8, 2) + " TEST=" + fmt_i(flag == -1 ? 1 : 0, 2);
}

std::vector<std::string> cns_header(std::int32_t reflections) {
  auto declare = [](std::string_view name, std::string_view type) {
    return "DECLare NAME=" + fmt_a(name, 5) + blanks(8) + "DOMAin=RECIprocal   TYPE=" + std::string(type) + " END";
  };
  return {"NREFlection=" + fmt_i(reflections, 10), "ANOMalous=FALSe { equiv. to HERMitian=TRUE}",
          declare("FOBS", "REAL"), declare("SIGMA", "REAL"), declare("TEST", "INTE")};
}

std::string scalepack_symbol(int entry) {
  std::string symbol;
  for (char c : spgnam(entry)) {
    if (c != '(' && c != ')' && c != ' ') symbol += c;
  }
  if (!symbol.empty()) symbol[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(symbol[0])));
  return symbol;
}

std::vector<std::string> scalepack_header(const Cell& cell, int entry) {
  std::string line;
  for (float v : cell) line += fmt_f(v, 10, 3);
  return {"    1", " -987", line + " " + scalepack_symbol(entry)};
}

std::string scalepack_record(std::int32_t h, std::int32_t k, std::int32_t l, const FriedelPair& p) {
  std::string r = fmt_i(h, 4) + fmt_i(k, 4) + fmt_i(l, 4);
  r += p.plus ? fmt_f(p.i_plus, 8, 1) + fmt_f(p.sigma_plus, 8, 1) : fmt_i(0, 8) + fmt_i(-1, 8);
  if (p.minus) r += fmt_f(p.i_minus, 8, 1) + fmt_f(p.sigma_minus, 8, 1);
  return r;
}

bool append_file_to_label(FixedText<50>& label, std::string_view name) {
  if (label.text().find(" > ") != std::string_view::npos) return false;
  if (label.length() + static_cast<int>(name.size()) >= 28) return false;
  label = std::string(label.text()) + " > " + std::string(name);
  return true;
}

namespace {

// Gathers records into large pieces before they go to the stream.
class Chunked {
 public:
  explicit Chunked(std::ostream& out) : out_(out) { text_.reserve(kSize + 256); }
  ~Chunked() { flush(); }
  void line(const std::string& record) {
    text_ += record;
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
  double sum = 0, inverse_variance = 0;
  bool zero_sigma = false;
  void add(double i, double sigma) {
    ++count;
    sum += i;
    if (sigma > 0.0) inverse_variance += 1.0 / (sigma * sigma);
    else zero_sigma = true;
  }
  double mean() const { return sum / count; }
  double sigma(double floor) const {
    if (zero_sigma || !(inverse_variance > 0.0) || !std::isfinite(inverse_variance)) return floor;
    return std::max(std::sqrt(1.0 / inverse_variance), floor);
  }
};

}  // namespace

ExportSummary write_export(Session& s, ExportFormat format, const FlagChoice& flags,
                           const std::array<double, 6>& x, const ExportSelection& sel, std::ostream& out) {
  const Store& st = s.store;
  const double scale = export_scale(format_top(format), sel.vmax);
  const Matrix3& m = s.laue.cell_transform;
  ExportSummary summary;
  Chunked text(out);

  if (format == ExportFormat::kCns) {
    for (const std::string& line : cns_header(sel.nw)) text.line(line);
  }
  if (format == ExportFormat::kScalepack) {
    for (const std::string& line : scalepack_header(s.laue.cell_current, s.spag.space_group_entry)) text.line(line);
  }

  const double period = flags.mode == FlagMode::kShells ? flags.period() : 0.0;
  ExportDraws draws;
  for_each_equal_run(st, sel.nw, [&](std::int32_t first, std::int32_t end) {
    const std::int32_t e0 = st.JR[first];
    if (format == ExportFormat::kScalepack) {
      HalfSum plus, minus;
      for (std::int32_t p = first; p < end; ++p) {
        const std::int32_t e = st.JR[p];
        const std::int32_t i = st.JC[e];
        (st.JQ[e] > 0 ? plus : minus).add(st.F[i] * scale, st.S[i] * scale);
      }
      FriedelPair pair;
      pair.plus = plus.count > 0;
      pair.minus = minus.count > 0;
      if (pair.plus) {
        pair.i_plus = plus.mean();
        pair.sigma_plus = plus.sigma(0.1);
        ++summary.records;
      }
      if (pair.minus) {
        pair.i_minus = minus.mean();
        pair.sigma_minus = minus.sigma(0.01);
        ++summary.records;
      }
      text.line(scalepack_record(st.HH[e0], st.HK[e0], st.HL[e0], pair));
      return;
    }

    int flag = 0;
    if (flags.mode == FlagMode::kRandom) {
      flag = draws.flagged(flags.percent) ? -1 : 1;
    } else if (flags.mode == FlagMode::kShells) {
      flag = in_thin_shell(d_star_sq(x, st.HH[e0], st.HK[e0], st.HL[e0]), period, flags.thickness) ? -1 : 0;
    }
    for (std::int32_t p = first; p < end; ++p) {
      const std::int32_t i = st.JC[st.JR[p]];
      // The stored indices on the current cell; the selection has found them whole.
      const double h = st.H[i], k = st.K[i], l = st.L[i];
      const auto row = [&](int r) {
        return static_cast<std::int32_t>(std::lround(m[3 * r] * h + m[3 * r + 1] * k + m[3 * r + 2] * l));
      };
      const std::int32_t hc = row(0), kc = row(1), lc = row(2);
      const double fi = st.F[i] * scale, si = st.S[i] * scale;
      switch (format) {
        case ExportFormat::kHklf4:
          text.line(hklf4_record(hc, kc, lc, fi, si, std::max({fi, si, -10.0 * fi, -10.0 * si}), flag, false));
          break;
        case ExportFormat::kHklf3: text.line(hklf3_record(hc, kc, lc, amplitude_of(fi, si), flag)); break;
        default: text.line(xplor_record(hc, kc, lc, amplitude_of(fi, si), flag)); break;
      }
      ++summary.records;
      if (flag == -1) ++summary.flagged;
    }
  });
  if (format == ExportFormat::kHklf4 || format == ExportFormat::kHklf3) text.line(std::string(kHklfEndRecord));
  return summary;
}

}  // namespace tarvo
