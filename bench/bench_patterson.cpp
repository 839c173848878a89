// Times a Patterson section of 1,000,000 reflections in P2(1)2(1)2(1) (cell
// 100 x 120 x 150 A, data to 2.5 A) and its contour plot in sigma units drawn
// into the recording window.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "console/console.hpp"
#include "console/recording_plot.hpp"
#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/space_groups.hpp"
#include "maps/contours.hpp"
#include "maps/maps_menu.hpp"
#include "maps/patterson.hpp"

namespace {

using namespace tarvo;
using namespace tarvo_bench;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kReflections = 1000000;

}  // namespace

int main() {
  // The console answers in order: Z, three empty answers that take the defaults, then E.
  ScriptedConsole con("Z\n\n\n\nE\n");
  Session s(con);
  s.gui.frontend_mode = 1;
  s.store.allocate(2 * kReflections);
  const Cell cell = {100, 120, 150, 90, 90, 90};
  s.laue.cell_original = s.laue.cell_current = cell;
  s.laue.cell_transform = kIdentity3;
  s.disp.volume_original = s.disp.volume_current = volume(cell);
  s.spag.space_group_entry = entry_named("P2(1)2(1)2(1)");
  s.laue.lattice_current = 'P';
  expsym(s);

  // Random indices in the sphere to 2.5 A, Wilson-distributed intensities
  // falling off with resolution, sigmas of a few percent.
  std::mt19937 rng(1);
  // The index ranges are the cell edges over the resolution: 100 / 2.5 = 40, 120 / 2.5 = 48, 150 /
  // 2.5 = 60.
  std::uniform_int_distribution<int> hd(-40, 40), kd(-48, 48), ld(-60, 60);
  std::exponential_distribution<float> wilson(1.0f);
  const auto m = reciprocal_metric(cell, volume(cell));
  DatasetAppender app(s);
  while (app.count() < kReflections) {
    const int h = hd(rng), k = kd(rng), l = ld(rng);
    // For this orthogonal cell, ss sums the diagonal reciprocal-metric terms over h, k and l.
    const double ss = m[0] * h * h + m[1] * k * k + m[2] * l * l;
    // Drops 0 0 0 and points past the limit 1 / 2.5² = 0.16, then draws again, so the loop ends
    // only with exactly kReflections accepted.
    if (ss == 0 || ss > 1 / (2.5 * 2.5)) continue;
    // The fall-off is exp(-10 ss): 1 at the origin and exp(-1.6), about 0.20, at the 2.5 A limit.
    const float i = 1000.0f * wilson(rng) * static_cast<float>(std::exp(-2 * 20 * ss / 4));
    app.add(h, k, l, i, 0.03f * i + 1.0f);
  }
  app.commit("benchmark");

  auto t = Clock::now();
  const PattersonSection sec = patterson_section(s.store, s.symm.reflection_count, s.laue.dataset_current,
                                                 crystal_frame(s), s.disp.volume_current, s.patt, {2, 0.5f, 0.38f});
  const double section_time = seconds_since(t);
  std::printf("section z = 1/2: %d x %d grid, %d unique reflections, rms %.2f: %.3f s\n", sec.n1, sec.n2, sec.groups,
              sec.rms, section_time);

  // The contour levels in sigma units, as the plot draws them.
  t = Clock::now();
  // A step of 1.0 in sigma units, scaled by the section's rms.
  const ContourLevels levels = contour_levels(1.0f, 'S', sec.rms);
  std::vector<ContourPiece> pieces;
  std::size_t segments = 0;
  int k = 1;
  // Stops at the first level that draws nothing, so k is that level's number, or kMaxLevels + 1
  // when every level draws something.
  for (; k <= ContourLevels::kMaxLevels; ++k) {
    const bool any = contour_level(sec.map, levels.level(k), pieces);
    segments += pieces.size();
    if (!any) break;
  }
  std::printf("contours at 1 sigma steps: %d levels, %zu segments: %.3f s\n", k, segments, seconds_since(t));

  RecordingPlot plot(100000000);
  // Queues the carriage-return key code for the plot to read.
  plot.add_key(13);
  s.plot = &plot;
  // The section harker works on, at z = 1/2 as in the direct call above.
  s.patt.pat_section_coord = {0.0f, 0.0f, 0.5f};
  t = Clock::now();
  harker(s);
  const double whole = seconds_since(t);
  std::size_t lines = 0;
  // Counts log entries that begin with "line" (rfind at position 0 is a prefix test).
  for (const std::string& e : plot.log()) lines += e.rfind("line", 0) == 0;
  std::printf("menu Z: section, peak list and contour plot into the recording window (%zu lines): %.3f s\n", lines,
              whole);
  return 0;
}
