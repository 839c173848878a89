// Times one simulated powder diagram (dataset-menu G) of a dataset of
// 1,000,000 reflections in P1 (a 90 x 95 x 100 Angstrom cell to 1.5
// Angstrom, 2-theta 0 to 60 degrees with Cu radiation): merging and
// weighting, the peak analysis (6001 samples), the screen trace (577
// columns) and the PostScript trace (2501 samples). A plain sum of the
// Lorentzians would take some 10^10 terms; the profile is checked against
// it at 400 points.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "console/console.hpp"
#include "console/recording_plot.hpp"
#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/space_groups.hpp"
#include "maps/maps_menu.hpp"
#include "maps/powder_simulation.hpp"

namespace {

using namespace tarvo;
using namespace tarvo_bench;

constexpr std::int32_t kReflections = 1000000;
constexpr double kDmin = 1.5;

}  // namespace

int main() {
  ScriptedConsole console;
  Session s(console);
  s.store.allocate(kReflections + 2000000);
  const Cell cell = {90, 95, 100, 90, 90, 90};
  s.laue.cell_original = cell;
  s.laue.cell_current = cell;
  s.laue.cell_transform = kIdentity3;
  s.disp.volume_current = volume(cell);
  s.laue.lattice_current = 'P';
  s.spag.space_group_entry = 1;
  expsym(s);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tarvo-bench-powder";
  std::filesystem::create_directories(dir);
  s.listing.open((dir / "bench.tvo").string());

  std::mt19937 random(27);
  std::uniform_int_distribution<int> hd(-60, 60), kd(-63, 63), ld(-66, 66);
  DatasetAppender out(s);
  while (out.count() < kReflections) {
    const int h = hd(random), k = kd(random), l = ld(random);
    const double q = h * h / 8100.0 + k * k / 9025.0 + l * l / 10000.0;
    if (q == 0 || q > 1 / (kDmin * kDmin)) continue;
    const float mean = 20.0f + static_cast<float>((std::abs(h) * 7 + std::abs(k) * 13 + std::abs(l) * 17) % 997);
    out.add(h, k, l, mean, 1.0f + 0.05f * mean);
  }
  out.commit("benchmark");
  std::printf("%d reflections in P1\n", s.symm.reflection_count);

  PowderSettings set;
  set.datasets = {1};
  set.threshold = 20;
  auto start = std::chrono::steady_clock::now();
  const PowderTraces tr =
      simulate_powder(s.store, s.symm.reflection_count, crystal_frame(s), s.disp.volume_current, set);
  std::printf("merge and weight: %d unique             %7.3f s\n", tr.end(0) - tr.begin(0), seconds_since(start));
  start = std::chrono::steady_clock::now();
  const PowderProfile profile(tr.list, tr.begin(0), tr.end(0), set.W, set.V);
  std::printf("profile tree                            %7.3f s\n", seconds_since(start));
  start = std::chrono::steady_clock::now();
  const std::vector<PowderPeak> peaks = powder_peaks(tr.list, profile, set);
  std::printf("peak analysis: %zu peaks                %7.3f s\n", peaks.size(), seconds_since(start));

  // Against the plain sum, relative to the highest sample.
  double largest = 0, worst = 0;
  std::vector<double> xs;
  for (int i = 0; i < 400; ++i) xs.push_back(0.15 * i + 0.0037);
  std::vector<double> plain(xs.size());
  start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < xs.size(); ++i) plain[i] = profile.plain_sum(xs[i]);
  const double plain_time = seconds_since(start);
  for (std::size_t i = 0; i < xs.size(); ++i) largest = std::max(largest, plain[i]);
  for (std::size_t i = 0; i < xs.size(); ++i) worst = std::max(worst, std::abs(profile.at(xs[i]) - plain[i]));
  std::printf("largest difference from the plain sum: %.2e of the highest (plain sum %.3f s per 400 points)\n",
              worst / largest, plain_time);

  // The whole option, window and PostScript copy included.
  RecordingPlot plot(10000000);
  s.plot = &plot;
  plot.add_key(kKeyEnter);
  console.add_answers("\n\n\n\n20\n\n" + (dir / "bench").string() + "\n");
  start = std::chrono::steady_clock::now();
  powder(s);
  std::printf("option G: peak list, screen and PostScript %7.3f s\n", seconds_since(start));
  s.listing.close();
  std::filesystem::remove_all(dir);
  return 0;
}
