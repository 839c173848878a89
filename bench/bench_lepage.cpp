// Times option H (Niggli reduction and the search for higher metric
// symmetry) on 1,000,000 reflections of a slightly strained orthorhombic
// cell: the strain keeps every figure of merit above the threshold, so the
// search runs down to triclinic and measures R(sym) for the orthorhombic,
// the three monoclinic and the triclinic options.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "bench_support.hpp"
#include "console/console.hpp"
#include "core/dataset_store.hpp"
#include "lattice/lepage_menu.hpp"
#include "lattice/niggli_menu.hpp"

namespace {

using namespace tarvo;
using namespace tarvo_bench;

constexpr std::int32_t kReflections = 1000000;
constexpr int kMaxIndex = 40;

// Intensities with mmm symmetry: a function of |h|, |k|, |l| only.
float mmm_intensity(int h, int k, int l) {
  std::uint32_t x = static_cast<std::uint32_t>(std::abs(h) * 73856093 ^ std::abs(k) * 19349663 ^ std::abs(l) * 83492791);
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return 20.0f + static_cast<float>(x % 10000) / 10.0f;
}

}  // namespace

int main() {
  ScriptedConsole console("\n");
  Session s(console);
  s.store.allocate(kReflections);
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> index(-kMaxIndex, kMaxIndex);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  DatasetAppender app(s);
  for (std::int32_t i = 1; i <= kReflections; ++i) {
    const int h = index(random), k = index(random), l = index(random);
    const float intensity = mmm_intensity(h, k, l) * (1 + noise(random));
    app.add(h, k, l, intensity, 0.02f * intensity + 1);
  }
  app.commit("bench");
  s.laue.cell_original = {4.93f, 6.41f, 8.22f, 90.3f, 89.8f, 90.2f};
  s.laue.cell_transform = kIdentity3;
  s.laue.lattice_original = 'P';
  s.laue.lattice_current = 'P';
  s.disp.volume_original = volume(s.laue.cell_original);

  // Every round pays for the first touch of the work list its R(sym) values
  // share; the first round also for memory the program keeps.
  for (int round = 1; round <= 3; ++round) {
    console.clear_output();
    s.laue.cell_transform = kIdentity3;
    const auto t0 = std::chrono::steady_clock::now();
    niggli(s, 'H');
    lepage(s);
    const double t = seconds_since(t0);
    std::printf("round %d: option H on %d reflections: %.3f s, %d options (keep-the-cell option %c)\n", round,
                kReflections, t, s.laue.lattice_option_count - 1, 'A' - 1 + s.laue.lattice_option_count);
  }
  std::fwrite(console.output().data(), 1, console.output().size(), stdout);
  return 0;
}
