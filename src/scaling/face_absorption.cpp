#include "scaling/face_absorption.hpp"

#include <algorithm>
#include <cstdint>

#include "core/fixed_text.hpp"
#include "core/format.hpp"
#include "core/parallel.hpp"
#include "core/utf8.hpp"

namespace tarvo {

namespace {
// Reflections handed to a thread at a time.
constexpr std::int64_t kPerBlock = 256;

}  // namespace

CosineCheck check_cosines(const CrystalMetric& metric, const CosineRecord& r, double tolerance) {
  CosineCheck c;
  const double h = r.h, k = r.k, l = r.l;
  const double s2 = metric.sin2theta(h, k, l);
  const double half = metric.wavelength / 2.0;
  const double ha = h * metric.a_star, kb = k * metric.b_star, lc = l * metric.c_star;
  const double e1 = std::fabs(half * (ha * r.u[0] + kb * r.u[2] + lc * r.u[4]) - s2);
  const double e2 = std::fabs(half * (ha * r.u[1] + kb * r.u[3] + lc * r.u[5]) - s2);
  c.error = std::max(e1, e2);
  // A negative sin^2(theta) is clamped to zero, so sin_theta is 0 rather than NaN.
  c.sin_theta = std::sqrt(std::max(s2, 0.0));
  const double n1 = static_cast<double>(r.u[0]) * r.u[0] + static_cast<double>(r.u[2]) * r.u[2] +
                    static_cast<double>(r.u[4]) * r.u[4];
  const double n2 = static_cast<double>(r.u[1]) * r.u[1] + static_cast<double>(r.u[3]) * r.u[3] +
                    static_cast<double>(r.u[5]) * r.u[5];
  // A record failing the first test keeps only that verdict, even if the later tests would also
  // fail.
  if (c.error > tolerance) {
    c.verdict = CosineVerdict::kBadCosines;
  } else if (s2 > 1.0) {
    c.verdict = CosineVerdict::kSinThetaAboveOne;
  } else if (n1 <= 0.01 || n2 <= 0.01) {
    c.verdict = CosineVerdict::kZeroCosines;
  }
  return c;
}

int transmission_threads() { return worker_threads(); }

void transmissions(const CrystalModel& model, std::span<const std::array<float, 6>> u, std::span<float> t,
                   int threads) {
  // Only the shorter span's length is worked; extra entries of the longer span are left untouched.
  const auto n = static_cast<std::int64_t>(std::min(u.size(), t.size()));
  auto run = [&](std::int64_t first, std::int64_t last) {
    for (auto i = static_cast<std::size_t>(first); i < static_cast<std::size_t>(last); ++i) t[i] = gstran(model, u[i]);
  };
  if (threads <= 1) {
    run(0, n);
    return;
  }
  // Each block writes only its own t[i], so blocks never share an output slot.
  parallel_blocks(0, n, kPerBlock, [&](std::int64_t, std::int64_t first, std::int64_t last) { run(first, last); });
}

void append_copy_line(std::string& out, std::string_view line, double i, double sigma) {
  const std::size_t start = out.size();
  out.append(line.substr(0, std::min<std::size_t>(line.size(), 12)));
  // Pads a name part shorter than 12 characters, so i always starts in column 13.
  out.append(12 - (out.size() - start), ' ');
  // Example: i = 12345.6 and sigma = 50 give magnitude 12345.6, which is at least 9999.99, so both
  // are written with no decimals.
  const int decimals = copy_magnitude(i, sigma) >= kCopyWhole ? 0 : 2;
  out += fmt_f8_point(i, decimals);
  out += fmt_f8_point(sigma, decimals);
  // Text from column 29 on is kept; a line of 28 characters or fewer ends after sigma.
  if (line.size() > 28) out.append(line.substr(28));
  std::size_t end = out.size();
  while (end > start && out[end - 1] == ' ') --end;
  out.resize(end);
}

std::string copy_stem(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  const std::size_t file = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = name.find_last_of('.');
  // A dot before the file part, as in "v1.2/run", belongs to a directory, so the whole name is
  // kept. "dir/run.raw" gives "dir/run".
  if (dot == std::string_view::npos || dot < file) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string face_correction_label(std::string_view completed_name) {
  const std::string_view name = trimmed(completed_name);
  // Whole characters only, so that a name beyond ASCII keeps the label UTF-8.
  return std::string(name.substr(0, whole_characters_in(name, 40))) + " abscor[F]";
}

}  // namespace tarvo
