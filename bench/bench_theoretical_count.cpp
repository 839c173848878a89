// Times the count of theoretically possible reflections behind the
// completeness column, by rows and reflection by reflection, for a large
// cubic cell to very high resolution, a cell sheared almost flat, and a
// protein crystal of ordinary size.
#include <cstdio>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "console/console.hpp"
#include "core/cell_geometry.hpp"
#include "core/fixed_text.hpp"
#include "core/space_groups.hpp"
#include "scaling/intensity_statistics.hpp"

namespace {

using namespace tarvo;
using namespace tarvo_bench;

void run(const char* what, const Cell& cell, std::string_view symbol, double dmin, bool direct_too) {
  ScriptedConsole console;
  Session s(console);
  s.laue.cell_original = cell;
  s.laue.cell_current = cell;
  const std::array<double, 6> x = reciprocal_metric(cell, volume(cell));
  for (int i = 0; i < 6; ++i) s.run.X[static_cast<std::size_t>(i)] = static_cast<float>(x[static_cast<std::size_t>(i)]);
  s.spag.space_group_entry = entry_named(symbol);
  expsym(s);
  const char letter = lattice_letter(s.spag.space_group_entry);
  s.laue.lattice_current = letter == 'R' ? 'P' : letter;
  for (int by_rows = 1; by_rows >= (direct_too ? 0 : 1); --by_rows) {
    std::vector<StatisticsSums> bins(kFineBins + 1, StatisticsSums{});
    const double t0 = cpu_seconds();
    if (by_rows) {
      count_theoretical_reflections(crystal_frame(s), kMergeAll, dmin, bins);
    } else {
      count_theoretical_reflections_directly(crystal_frame(s), kMergeAll, dmin, bins);
    }
    const double t = cpu_seconds() - t0;
    double n = 0;
    for (const StatisticsSums& b : bins) n += b[kTheory];
    std::printf("%-44s %-8s %13.0f unique  %8.3f s\n", what, by_rows ? "by rows" : "directly", n, t);
  }
}

}  // namespace

int main() {
  run("cube 100 A, P1, to 0.17 A", {100, 100, 100, 90, 90, 90}, "P1", 0.17, true);
  run("cell 5 6 7 90 179.6 90, P2/m, to 0.002 A", {5, 6, 7, 90, 179.6f, 90}, "P2/m", 0.002, true);
  run("78 x 90 x 110, P2(1)2(1)2(1), to 1.6 A", {78, 90, 110, 90, 90, 90}, "P2(1)2(1)2(1)", 1.6, true);
  run("cube 300 A, P2(1)3, to 1.0 A", {300, 300, 300, 90, 90, 90}, "P2(1)3", 0.999999, true);
  return 0;
}
