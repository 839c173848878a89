// Times the self-rotation function at its default settings (kappa 180,
// 10 to 3.5 Angstrom, sphere radius 20, E^2 above 1.6, G above 0.1, 3 degree
// grid) on a synthetic P2(1)2(1)2(1) dataset of cell 100 x 120 x 150
// Angstrom: the unique reflections from 10 to 3.5 Angstrom with
// Wilson-distributed intensities. Reports the preparation, the mesh with its peaks, and the
// contours of the plot separately.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "bench_support.hpp"
#include "console/console.hpp"
#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/space_groups.hpp"
#include "maps/self_rotation.hpp"
#include "maps/self_rotation_plot.hpp"

namespace {

using namespace tarvo;
using namespace tarvo_bench;

}  // namespace

// Builds a synthetic dataset, then times the preparation, the function with its peaks, and the
// contours separately on the processor clock; returns 1 if the preparation stops.
int main() {
  ScriptedConsole con;
  Session s(con);
  s.store.allocate(4000000);
  const Cell cell = {100, 120, 150, 90, 90, 90};
  s.laue.cell_original = cell;
  s.laue.cell_current = cell;
  s.laue.cell_transform = kIdentity3;
  s.disp.volume_current = volume(cell);
  s.spag.space_group_entry = entry_named("P2(1)2(1)2(1)");
  expsym(s);
  s.laue.lattice_current = 'P';

  std::mt19937 random(7);
  // An exponential distribution with rate 1/1000 gives intensities with mean 1000.
  std::exponential_distribution<float> wilson(1.0f / 1000.0f);
  DatasetAppender out(s);
  const double dmin = 3.5, dmax = 10.0;
  // Only non-negative indices are generated; each bound is the cell edge over dmin, e.g. 100 / 3.5
  // gives h up to 28.
  for (int h = 0; h <= static_cast<int>(cell[0] / dmin); ++h) {
    for (int k = 0; k <= static_cast<int>(cell[1] / dmin); ++k) {
      for (int l = 0; l <= static_cast<int>(cell[2] / dmin); ++l) {
        const double q = h * h / (cell[0] * cell[0]) + k * k / (cell[1] * cell[1]) + l * l / (cell[2] * cell[2]);
        // For this orthogonal cell q is 1/d^2, so the shell 1/100 <= q <= 1/12.25 keeps d from 10
        // to 3.5 Angstrom; (10,0,0) gives q = 0.01 and d = 10, which is kept.
        if (q < 1 / (dmax * dmax) || q > 1 / (dmin * dmin)) continue;
        // The screw axes' absences.
        if ((k == 0 && l == 0 && h % 2 != 0) || (h == 0 && l == 0 && k % 2 != 0) || (h == 0 && k == 0 && l % 2 != 0)) {
          continue;
        }
        const float i = wilson(random);
        // The sigma grows with the intensity: i = 1000 gives 10 + 30 = 40.
        out.add(h, k, l, i, 10.0f + 0.03f * i);
      }
    }
  }
  out.commit("synthetic");
  std::printf("%d reflections stored\n", s.symm.reflection_count);

  const double t0 = cpu_seconds();
  const SelfRotationData d = prepare_self_rotation(s.store, s.symm.reflection_count, s.laue.dataset_current,
                                                   crystal_frame(s), s.disp.volume_current, s.patt, s.console);
  const double t1 = cpu_seconds();
  if (d.stop != SelfRotationStop::none) {
    std::printf("preparation stopped\n");
    return 1;
  }
  const GFunctionBox g = g_function_box(s.patt.srf_g_min, s.patt.srf_sphere_radius, cell);
  SelfRotationEvaluator ev(d, g);
  // Scales the function so that the identity sum maps to 999; the max keeps a zero or tiny sum
  // from dividing by zero.
  ev.set_scale(999.0 / std::max(ev.identity_sum(), 0.0001));
  const ProjectionMesh mesh = projection_mesh(s.patt.srf_grid_step);
  const SelfRotationMap map =
      evaluate_self_rotation(s.patt, s.laue.cell_current, ev, mesh, laue_number(s.spag.space_group_entry), s.console);
  const double t2 = cpu_seconds();
  long pieces = 0;
  // Levels run from the first contour up to 999, with a lower limit 1000 below the map minimum;
  // the pieces are only counted.
  for (double level : self_rotation_levels(s.patt.srf_contour_first, s.patt.srf_contour_step, map.minimum - 1000, 999)) {
    projection_contours(map, level, [&](const ProjectionPiece&) { ++pieces; });
  }
  const double t3 = cpu_seconds();
  std::printf("%d unique reflections employed, %d in the expanded list, box %lld elements\n", d.kept,
              d.count(), static_cast<long long>(d.box.size));
  // Each box side is 2w + 1 elements, and the max with 1 keeps the per-pair average defined when
  // no pairs were formed.
  std::printf("G box %d x %d x %d, %.1f G evaluations per reflection and point, %lld pairs\n", 2 * g.wh + 1,
              2 * g.wk + 1, 2 * g.wl + 1, static_cast<double>(map.g_evaluations) / std::max(map.pairs, 1LL),
              map.pairs);
  std::printf("min %.1f mean %.1f max %.1f, %zu peaks, %ld contour pieces\n", map.minimum, map.mean, map.maximum,
              map.peaks.size(), pieces);
  std::printf("preparation %.3f s, function and peaks %.3f s, contours %.3f s, total %.3f s\n", t1 - t0, t2 - t1,
              t3 - t2, t3 - t0);
  return 0;
}
