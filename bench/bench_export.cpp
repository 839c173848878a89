// Times the export of 4,000,000 reflections as HKLF 4 (with 5 % random
// R(free) flags) and as merged Scalepack, through the dataset menu's W
// dialogue, in a store of 8 million reflections (as with -L8). The data are
// those of an orthorhombic crystal in P2(1)2(1)2(1), each unique reflection
// measured several times.
//
// usage: bench_export [folder for the written files]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "bench_support.hpp"
#include "console/console.hpp"
#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/session.hpp"
#include "core/space_groups.hpp"
#include "setup/export_menu.hpp"

namespace {

using namespace tarvo_bench;
using Clock = std::chrono::steady_clock;
constexpr int kReflections = 4000000;

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  tarvo::ScriptedConsole console;
  tarvo::Session s(console);
  s.gui.frontend_mode = 1;
  s.store.allocate(8000000);
  s.laue.cell_transform = tarvo::kIdentity3;
  s.laue.cell_original = s.laue.cell_current = {23.1f, 31.7f, 45.2f, 90, 90, 90};
  s.disp.volume_original = s.disp.volume_current = tarvo::volume(s.laue.cell_current);
  s.spag.space_group_entry = entry_named("P2(1)2(1)2(1)");
  s.laue.lattice_current = 'P';
  tarvo::expsym(s);

  std::mt19937 random(4711);
  std::uniform_int_distribution<int> h(-30, 30), k(-40, 40), l(-55, 55);
  std::uniform_real_distribution<float> intensity(-50.0f, 9000.0f), sigma(0.5f, 60.0f);
  tarvo::DatasetAppender add(s);
  for (int i = 0; i < kReflections; ++i) add.add(h(random), k(random), l(random), intensity(random), sigma(random));
  add.commit("bench.hkl");

  struct Run {
    const char* name;
    std::string answers;
  };
  const std::string hkl = (folder / "bench_export.hkl").string(), sca = (folder / "bench_export.sca").string();
  const Run runs[] = {{"HKLF 4 with 5 % R(free) flags", "4\n" + hkl + "\n5\nR\n\n"}, {"Scalepack", "H\n" + sca + "\n\n"}};
  for (const Run& r : runs) {
    double best = 1e30;
    for (int repeat = 0; repeat < 3; ++repeat) {
      // A file left by the repeat before would now be asked about.
      fs::remove(hkl);
      fs::remove(sca);
      console.add_answers(r.answers);
      const auto start = Clock::now();
      tarvo::export_dataset(s);
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("%s export of %d reflections: best of 3 %.3f s\n", r.name, kReflections, best);
  }
  fs::remove(hkl);
  fs::remove(sca);
  return 0;
}
