// Option S on 1,000,000 reflections of an orthorhombic P dataset: the lattice
// exceptions, the E-statistics, the twelve absence classes, R(sym) and the
// absence test of the 120 settings of oP, with every answer the default.
//
//   bench_space_group [reflections]
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.hpp"
#include "console/console.hpp"
#include "core/dataset_store.hpp"
#include "core/session.hpp"
#include "core/space_groups.hpp"
#include "lattice/space_group_menu.hpp"

using tarvo_bench::hash01;

int main(int argc, char** argv) {
  const long wanted = argc > 1 ? std::atol(argv[1]) : 1000000;
  tarvo::ScriptedConsole console("S\n\n\n\n");
  tarvo::Session s(console);
  s.store.allocate(static_cast<std::int32_t>(wanted));
  const tarvo::Cell cell = {21.0f, 25.0f, 29.0f, 90, 90, 90};
  s.laue.cell_original = s.laue.cell_current = cell;
  s.laue.cell_transform = tarvo::kIdentity3;
  s.laue.lattice_original = s.laue.lattice_current = 'P';
  s.disp.volume_original = s.disp.volume_current = tarvo::volume(cell);

  // Every reflection out to the resolution that gives the wanted number,
  // measured once, with P2(1)2(1)2(1) absences and intensities equal for
  // the mmm equivalents.
  const double dmin = std::cbrt(4.18879 * 21.0 * 25.0 * 29.0 / static_cast<double>(wanted));
  const int hmax = static_cast<int>(21.0 / dmin), kmax = static_cast<int>(25.0 / dmin),
            lmax = static_cast<int>(29.0 / dmin);
  tarvo::DatasetAppender app(s);
  for (int h = -hmax; h <= hmax; ++h)
    for (int k = -kmax; k <= kmax; ++k)
      for (int l = -lmax; l <= lmax; ++l) {
        const double s2 = h * h / 441.0 + k * k / 625.0 + l * l / 841.0;
        if (s2 * dmin * dmin > 1.0 || (h == 0 && k == 0 && l == 0)) continue;
        const bool absent = (k == 0 && l == 0 && h % 2 != 0) || (h == 0 && l == 0 && k % 2 != 0) ||
                            (h == 0 && k == 0 && l % 2 != 0);
        const double mean = 1000.0 * std::exp(-2.0 * s2);
        const double e2 = -std::log(1.0 - hash01(std::abs(h), std::abs(k), std::abs(l)));
        const double noise = hash01(h + 7919, k, l) - 0.5;
        const double sigma = 0.02 * mean + 1.0;
        const double intensity = absent ? sigma * noise : mean * e2 + sigma * noise;
        if (!app.add(h, k, l, static_cast<float>(intensity), static_cast<float>(sigma))) break;
      }
  app.commit("bench");

  const auto start = std::chrono::steady_clock::now();
  tarvo::fispag(s);
  const auto stop = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(stop - start).count();
  std::printf("option S on %d reflections (orthorhombic P): %.3f s, proposed %s\n", s.symm.reflection_count,
              seconds, s.spag.space_group_entry != 0 ? tarvo::spgnam(s.spag.space_group_entry).c_str() : "nothing");
  return 0;
}
