// Times the reciprocal-space layer display of main-menu R on a dataset of
// 4,000,000 measurements in P2(1)2(1)2(1) with every equivalent shown: the
// spot list (selection, sort and merge, once per plot) and each redraw of a
// layer into the recording window (a redraw re-projects every spot under
// every operator, both signs). Measurements are drawn at random from every
// reflection of a 60 x 70 x 80 Angstrom cell to 1.0 Angstrom.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "console/console.hpp"
#include "console/recording_plot.hpp"
#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/space_groups.hpp"
#include "maps/layer_plot.hpp"
#include "maps/maps_menu.hpp"

namespace {

using namespace tarvo;
using namespace tarvo_bench;

constexpr std::int32_t kMeasurements = 4000000;
constexpr double kDmin = 1.0;

}  // namespace

int main() {
  ScriptedConsole console;
  Session s(console);
  s.store.allocate(kMeasurements + 1000000);
  const Cell cell = {60, 70, 80, 90, 90, 90};
  s.laue.cell_original = cell;
  s.laue.cell_current = cell;
  s.laue.cell_transform = kIdentity3;
  s.disp.volume_current = volume(cell);
  s.laue.lattice_current = 'P';
  s.spag.space_group_entry = entry_of(19);
  expsym(s);

  std::mt19937 random(27);
  std::uniform_int_distribution<int> hd(-60, 60), kd(-70, 70), ld(-80, 80);
  std::uniform_real_distribution<float> noise(0.0f, 1.0f);
  DatasetAppender out(s);
  while (out.count() < kMeasurements) {
    const int h = hd(random), k = kd(random), l = ld(random);
    const double q = h * h / 3600.0 + k * k / 4900.0 + l * l / 6400.0;
    if (q == 0 || q > 1 / (kDmin * kDmin)) continue;
    const float mean = 50.0f + static_cast<float>((std::abs(h) * 7 + std::abs(k) * 13 + std::abs(l) * 17) % 997);
    out.add(h, k, l, mean * (0.9f + 0.2f * noise(random)), 1.0f + 0.05f * mean);
  }
  out.commit("benchmark");
  s.run.KEQ = 'A';
  std::printf("%d measurements in P2(1)2(1)2(1), every equivalent shown\n", s.symm.reflection_count);

  auto start = std::chrono::steady_clock::now();
  const SpotList list =
      build_spot_list(s.store, s.symm.reflection_count, s.laue.dataset_current, crystal_frame(s), 'A');
  const double list_time = seconds_since(start);
  std::printf("spot list: %d spots                       %7.3f s\n", list.count, list_time);

  // The whole option: the spot list once, then the first layer and `redraws`
  // more (Up), each drawn into the recording window; the redraws cost the
  // difference.
  const int redraws = 5;
  RecordingPlot plot(200000000);
  s.plot = &plot;
  for (int i = 0; i < redraws; ++i) plot.add_key(kKeyUp);
  plot.add_key(kKeyEnter);
  console.add_answers("Z\nE\n");
  start = std::chrono::steady_clock::now();
  recisp(s);
  const double total = seconds_since(start);
  std::size_t spans = 0;
  for (const std::string& e : plot.log()) spans += e.rfind("line ", 0) == 0;
  std::printf("option R, Z: list and %d layers (%zu lines)  %7.3f s\n", redraws + 1, spans, total);
  std::printf("per layer drawn                            %7.3f s\n", (total - list_time) / (redraws + 1));
  return 0;
}
