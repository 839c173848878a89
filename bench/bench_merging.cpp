// Times merging and the intensity statistics table of a dataset of 4,000,000
// measurements in a store of 8 million (as with -L8), space group Pmmm: every
// reflection of a 50 x 60 x 70 Angstrom cell to 0.6 Angstrom measured about
// once in each of its eight equivalent orientations, in random order. The
// first run also pays for the first use of the store's work arrays.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "console/console.hpp"
#include "core/dataset_store.hpp"
#include "core/space_groups.hpp"
#include "scaling/correlation_menu.hpp"
#include "scaling/merging_menu.hpp"

namespace {

using namespace tarvo;
using namespace tarvo_bench;

constexpr std::int32_t kCapacity = 8000000;
constexpr std::int32_t kMeasurements = 4000000;
constexpr float kCell[3] = {50, 60, 70};
constexpr double kDmin = 0.6;

void fill(Session& s) {
  s.laue.cell_original = {kCell[0], kCell[1], kCell[2], 90, 90, 90};
  s.laue.cell_current = s.laue.cell_original;
  s.laue.cell_transform = kIdentity3;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) s.sabs.index_matrix[i][j] = i == j ? 1.0f : 0.0f;
    s.run.X[i] = 1.0f / (kCell[i] * kCell[i]);
  }
  s.spag.space_group_entry = entry_of(47);  // Pmmm
  s.laue.lattice_current = 'P';

  struct Index { std::int32_t h, k, l; };
  std::vector<Index> sphere;
  const int hmax = static_cast<int>(kCell[0] / kDmin), kmax = static_cast<int>(kCell[1] / kDmin),
            lmax = static_cast<int>(kCell[2] / kDmin);
  for (int l = -lmax; l <= lmax; ++l) {
    for (int k = -kmax; k <= kmax; ++k) {
      for (int h = -hmax; h <= hmax; ++h) {
        const double q = s.run.X[0] * h * h + s.run.X[1] * k * k + s.run.X[2] * l * l;
        if (q > 0 && q <= 1.0 / (kDmin * kDmin)) sphere.push_back({h, k, l});
      }
    }
  }
  std::mt19937 random(2024);
  std::shuffle(sphere.begin(), sphere.end(), random);
  std::uniform_real_distribution<float> intensity(0.0f, 1000.0f);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  DatasetAppender out(s);
  const auto n = std::min<std::size_t>(sphere.size(), kMeasurements);
  for (std::size_t i = 0; i < n; ++i) {
    // Equivalents share a mean set by |h|, |k|, |l|, so that R(int) means something.
    const Index& r = sphere[i];
    const float mean = 10.0f + static_cast<float>((std::abs(r.h) * 7 + std::abs(r.k) * 13 + std::abs(r.l) * 17) % 997);
    const float sigma = 1.0f + 0.05f * mean;
    out.add(r.h, r.k, r.l, mean + sigma * noise(random), sigma);
  }
  out.commit("benchmark");
  std::printf("%d measurements of %zu possible, store of %d\n", out.count(), sphere.size(), kCapacity);
}

}  // namespace

int main() {
  ScriptedConsole console;
  Session s(console);
  s.store.allocate(kCapacity);
  fill(s);

  struct Run { const char* name; char option; float t; };
  const Run runs[] = {{"merge (A), first touch", 'M', 0.0f}, {"merge (A)", 'M', 0.0f}, {"merge (A), damping t = 3", 'M', 3.0f},
                      {"statistics table (A)", 'S', 0.0f}, {"statistics table (P)", 'S', 0.0f}};
  for (const Run& r : runs) {
    s.laue.dataset_current = 1;
    s.run.merge_outlier_t = r.t;
    const bool anomalous = std::string(r.name).find("(P)") != std::string::npos;
    console.add_answers(anomalous ? "P\n\n" : "A\n\n");
    const double start = cpu_seconds();
    merge_or_statistics(s, r.option);
    const double seconds = cpu_seconds() - start;
    std::printf("%-28s %7.3f s\n", r.name, seconds);
    if (r.option == 'M') delete_dataset(s.datasets(), s.laue.dataset_count);
  }
  return 0;
}
