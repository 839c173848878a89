// Times the anomalous analysis on 1,000,000 unique reflections per dataset,
// each measured twice on each Friedel side (4,000,000 measurements per
// dataset), with local scaling to a target of 100: SAD on one dataset, then
// MAD on three wavelengths, each run through its whole dialogue (merging,
// signal/noise, local and overall scaling, correlation, fit, normalisation,
// the new dataset; no files).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "bench_support.hpp"
#include "console/console.hpp"
#include "core/dataset_store.hpp"
#include "core/space_group_table.hpp"
#include "core/space_groups.hpp"
#include "setup/anomalous_menu.hpp"

namespace {

using namespace tarvo;
using namespace tarvo_bench;

// A digest of the stored results (indices, F and S bit for bit), so that a
// faster version can be shown to give the same dataset.
unsigned long long digest(const Session& s, std::int32_t from) {
  unsigned long long d = 1469598103934665603ull;
  auto mix = [&d](const void* p, std::size_t n) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) d = (d ^ c[i]) * 1099511628211ull;
  };
  for (std::int32_t i = from; i <= s.symm.reflection_count; ++i) {
    mix(&s.store.H[i], 4);
    mix(&s.store.K[i], 4);
    mix(&s.store.L[i], 4);
    mix(&s.store.F[i], 4);
    mix(&s.store.S[i], 4);
  }
  return d;
}

// 100 x 100 x 100 unique indices in P1, I+ and I- twice each; the
// anomalous difference and the overall level change with the wavelength.
void add_dataset(Session& s, int wave) {
  std::mt19937 random(static_cast<unsigned>(wave));
  std::normal_distribution<float> noise(0.0f, 1.0f);
  DatasetAppender out(s);
  const float level = 1.0f + 0.05f * static_cast<float>(wave);
  for (int l = 1; l <= 100; ++l)
    for (int k = 1; k <= 100; ++k)
      for (int h = 1; h <= 100; ++h) {
        const float i = level * (200.0f + static_cast<float>((h * 7919 + k * 104729 + l * 1299709) % 5000));
        const float d = 0.02f * i * static_cast<float>(((h + 2 * k + 3 * l) % 5) - 2) * static_cast<float>(wave % 2 + 1);
        for (int n = 0; n < 2; ++n) {
          const float sigma = 0.03f * i + 5.0f;
          out.add(h, k, l, i + d + sigma * noise(random), sigma);
          out.add(-h, -k, -l, i - d + sigma * noise(random), sigma);
        }
      }
  out.commit("wave " + std::to_string(wave));
}

void prepare(Session& s) {
  const Cell cell{40, 45, 50, 90, 90, 90};
  s.laue.cell_original = cell;
  s.laue.cell_current = cell;
  s.laue.cell_transform = kIdentity3;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s.sabs.index_matrix[i][j] = i == j ? 1.0f : 0.0f;
  s.run.X = {1.0f / 1600, 1.0f / 2025, 1.0f / 2500, 0, 0, 0, 0, 0, 0};
  s.spag.space_group_entry = entry_of(1);
  expsym(s);
  s.laue.lattice_current = 'P';
}

}  // namespace

int main() {
  {
    // SAD: experiment A, target 100, B 20, no FA file, continue.
    ScriptedConsole console("A\n\n\n\n\n");
    Session s(console);
    s.store.allocate(7000000);
    prepare(s);
    add_dataset(s, 1);
    const double t0 = wall_seconds(), c0 = cpu_seconds();
    anomalous_analysis(s);
    const double t1 = wall_seconds(), c1 = cpu_seconds();
    std::printf("SAD, 1000000 unique from 4000000 measurements, target 100: %d stored in %.2f s (processor %.2f s, digest %016llx)\n",
                s.symm.reflection_count - 4000000, t1 - t0, c1 - c0, digest(s, 4000001));
  }
  {
    // MAD: three wavelengths, no refinement, weight 1, B 20, no FA file.
    ScriptedConsole console("M\n\n1\n-3 4\n2\n-8 3\n3\n-10 1\n\n\n\n\n\n\n");
    Session s(console);
    s.store.allocate(20000000);
    prepare(s);
    for (int wave = 1; wave <= 3; ++wave) add_dataset(s, wave);
    const double t0 = wall_seconds(), c0 = cpu_seconds();
    anomalous_analysis(s);
    const double t1 = wall_seconds(), c1 = cpu_seconds();
    std::printf("MAD, 3 x 1000000 unique from 3 x 4000000 measurements, target 100: %d stored in %.2f s (processor %.2f s, digest %016llx)\n",
                s.symm.reflection_count - 12000000, t1 - t0, c1 - c0, digest(s, 12000001));
  }
  return 0;
}
