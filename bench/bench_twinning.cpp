// Option M on 1,000,000 reflections: a tetragonal dataset (the 4/m / 4/mmm
// comparison, then again with crude detwinning), and a trigonal one on
// hexagonal axes answered N at the obverse/reverse test (six comparisons).
//
//   bench_twinning [reflections]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.hpp"
#include "console/console.hpp"
#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/session.hpp"
#include "lattice/twinning_menu.hpp"

namespace {

using namespace tarvo_bench;

// Every reflection of the cell out to the resolution that gives `wanted`,
// measured once, with intensities drawn from Wilson's acentric distribution
// (not symmetric: the merges then have work to do).
void fill(tarvo::Session& s, const tarvo::Cell& cell, long wanted) {
  s.store.allocate(static_cast<std::int32_t>(wanted * 5 / 2));
  s.laue.cell_original = s.laue.cell_current = cell;
  s.laue.cell_transform = tarvo::kIdentity3;
  s.laue.lattice_original = s.laue.lattice_current = 'P';
  s.disp.volume_original = s.disp.volume_current = tarvo::volume(cell);
  const auto x = tarvo::reciprocal_metric(cell, s.disp.volume_current);
  const double v = s.disp.volume_current;
  const double dmin = std::cbrt(4.18879 * v / static_cast<double>(wanted));
  const int hmax = static_cast<int>(cell[0] / dmin * 1.2), kmax = static_cast<int>(cell[1] / dmin * 1.2),
            lmax = static_cast<int>(cell[2] / dmin);
  tarvo::DatasetAppender app(s);
  for (int h = -hmax; h <= hmax; ++h)
    for (int k = -kmax; k <= kmax; ++k)
      for (int l = -lmax; l <= lmax; ++l) {
        const double s2 = x[0] * h * h + x[1] * k * k + x[2] * l * l + x[3] * k * l + x[4] * h * l + x[5] * h * k;
        if (s2 * dmin * dmin > 1.0 || (h == 0 && k == 0 && l == 0)) continue;
        const double mean = 1000.0 * std::exp(-2.0 * s2);
        const double e2 = -std::log(1.0 - hash01(h + 1000, k + 1000, l + 1000));
        const double sigma = 0.02 * mean + 1.0;
        if (!app.add(h, k, l, static_cast<float>(mean * e2), static_cast<float>(sigma))) break;
      }
  app.commit("bench");
}

double run(const char* answers, const tarvo::Cell& cell, long wanted, const char* what) {
  tarvo::ScriptedConsole console(answers);
  tarvo::Session s(console);
  fill(s, cell, wanted);
  const auto start = std::chrono::steady_clock::now();
  tarvo::untwin(s);
  const auto stop = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(stop - start).count();
  int comparisons = 0;
  for (std::size_t at = console.output().find("), <|E^2-1|> "); at != std::string::npos;
       at = console.output().find("), <|E^2-1|> ", at + 1))
    ++comparisons;
  std::printf("option M on %d reflections (%s): %.3f s, %d comparisons, %d datasets after\n", s.symm.reflection_count,
              what, seconds, comparisons, s.laue.dataset_count);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const long wanted = argc > 1 ? std::atol(argv[1]) : 1000000;
  run("T\n\n", {30.0f, 30.0f, 45.0f, 90, 90, 90}, wanted, "tetragonal, 4/m / 4/mmm");
  run("T\n0.3\n4/m\n\n", {30.0f, 30.0f, 45.0f, 90, 90, 90}, wanted, "tetragonal, with crude detwinning");
  run("H\nN\n\n", {30.0f, 30.0f, 45.0f, 90, 90, 120}, wanted, "hexagonal axes, path N, six comparisons");
  return 0;
}
