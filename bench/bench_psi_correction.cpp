// Times the two costly steps of the psi-scan absorption correction: the
// ellipsoid fit on a full work list of 100,000 entries (10,000 groups of ten
// equivalents, each entry with its own beams), and a processing pass that
// corrects a file of 1,000,000 records into a new dataset.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench_support.hpp"
#include "console/console.hpp"
#include "core/cosine_records.hpp"
#include "scaling/conjugate_search.hpp"
#include "scaling/psi_correction.hpp"
#include "scaling/psi_models.hpp"
#include "scaling/psi_scan_menu.hpp"

namespace {

using namespace tarvo;
using namespace tarvo_bench;

// A random unit vector.
std::array<float, 3> direction(std::mt19937& rng) {
  // Normalised independent normal components give a direction spread evenly over the sphere.
  std::normal_distribution<float> n;
  float x = n(rng), y = n(rng), z = n(rng);
  const float r = std::sqrt(x * x + y * y + z * z);
  return {x / r, y / r, z / r};
}

// Interleaves two independent directions component by component: x of a, x of b, then y, then z.
Cosines beams(std::mt19937& rng) {
  const auto a = direction(rng), b = direction(rng);
  return {a[0], b[0], a[1], b[1], a[2], b[2]};
}

void fit_benchmark() {
  constexpr std::int32_t kGroups = 10000, kMembers = 10, kEntries = kGroups * kMembers;
  std::mt19937 rng(24);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  // The parameters that generate the data and that the fit should approach.
  const PsiParams truth = {0.9f, 1.1f, 1.0f, 0.05f, -0.1f, 0.02f};
  PsiWorkList w;
  w.resize(kEntries);
  for (std::int32_t g = 0; g < kGroups; ++g) {
    // All ten members of a group share one s2 and one true intensity, drawn from 100 to 5000 on a
    // log scale.
    const float s2 = std::uniform_real_distribution<float>(0.0f, 0.3f)(rng);
    const float ln_true = std::log(std::uniform_real_distribution<float>(100.0f, 5000.0f)(rng));
    for (int j = 0; j < kMembers; ++j) {
      const std::int32_t e = g * kMembers + j;
      const Cosines u = beams(rng);
      for (int k = 0; k < 6; ++k) w.u[k][e] = u[k];
      w.s2[e] = s2;
      // The log intensity is the true one times the model factor for this entry's own beams, plus
      // noise of about 1% (sd 0.01 in the log).
      w.ln_i[e] = ln_true + std::log(xelps(truth, u, s2)) + noise(rng);
      // Sigma is 1% of the noisy observed intensity.
      w.sigma[e] = 0.01f * std::exp(w.ln_i[e]);
      w.order[e] = e;
      // Every member but the last of a group is marked 1; the last is marked -1.
      w.mark[e] = j + 1 < kMembers ? 1 : -1;
      w.group_size[e] = kMembers;
      w.use[e] = 1;
    }
  }
  EmpiricalModel model;
  model.param_count = 6;
  model.entry_count = kEntries;
  model.obs_count = kEntries;
  model.restraint_target = 1.0f;  // mean mu*r 0.5
  // The search starts from unit scales, and every parameter steps by 0.01.
  PsiParams x = {1, 1, 1, 0.0014f, 0.0014f, 0.0014f};
  const SearchPoint d = {0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f};
  const double t0 = cpu_seconds();
  const SearchResult r = xpow(6, x, d, 50, [&](const SearchPoint& p) { return xfun(p, model, w).value(); });
  const double t = cpu_seconds() - t0;
  std::printf("ellipsoid fit, %d entries: %.2f s, %zu cycles, %d evaluations, target %.5f\n", kEntries, t,
              r.cycles.size(), r.evaluations, r.value);
  std::printf("  parameters %.3f %.3f %.3f %.3f %.3f %.3f\n", x[0], x[1], x[2], x[3], x[4], x[5]);
}

void pass_benchmark() {
  constexpr std::int32_t kRecords = 1000000;
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "tarvo-bench-psi.raw";
  {
    // Cubic cell of 10 A: (h 0 0) with beams at sin(theta) to a*.
    std::mt19937 rng(7);
    // The enclosing block closes this stream before the reader opens the file, so every record
    // reaches the file first.
    std::ofstream out(path);
    char line[96];
    for (std::int32_t i = 0; i < kRecords; ++i) {
      const int h = 1 + static_cast<int>(rng() % 25);
      // Reflections are h 0 0 with h from 1 to 25, and sin(theta) = h * 0.71073 / 20. At h = 25, s
      // = 0.888, so c = sqrt(1 - s²) = 0.46 stays real. Psi spans 0 to 6.282 rad.
      const double s = h * 0.71073 / 20, c = std::sqrt(1 - s * s), psi = (rng() % 6283) * 0.001;
      // Intensities run from 100 to 5099.99, each record carries a sigma of 1.5, and the two
      // beams' cosines come in pairs.
      std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f%4d%8.5f%8.5f%8.5f%8.5f%8.5f%8.5f\n", h, 0, 0,
                    100.0 + (rng() % 500000) * 0.01, 1.5, 1, s, s, -c * std::cos(psi), c * std::cos(psi),
                    -c * std::sin(psi), c * std::sin(psi));
      out << line;
    }
  }
  ScriptedConsole console;
  Session s(console);
  s.store.allocate(kRecords + 10);
  PsiPassSettings cfg;
  cfg.x = {0.9f, 1.1f, 1.0f, 0.05f, -0.1f, 0.02f};
  cfg.param_count = 6;
  // Uses the same cubic 10 A cell and 0.71073 A wavelength as the generated records.
  cfg.metric = psi_metric({10, 10, 10, 90, 90, 90}, 0.71073f);
  CosineLineReader in;
  // If the file cannot be opened, the pass is skipped and nothing is printed.
  if (in.open(path.string()) != CosineLineReader::OpenStatus::kOk) return;
  const double t0 = cpu_seconds();
  const PsiPass pass = store_psi_pass(s, in, cfg, "bench abscor[E]");
  const double t = cpu_seconds() - t0;
  std::printf("processing pass, %d records: %.2f s, %d corrected, %d bad cosines, T %.4f-%.4f\n", kRecords, t,
              pass.corrected, pass.bad_cosines.count, pass.range.min, pass.range.max);
  std::filesystem::remove(path);
}

}  // namespace

int main() {
  fit_benchmark();
  pass_benchmark();
  return 0;
}
