// Times the least-squares scaling (option L) of four datasets of 1,000,000
// measurements each into a merged dataset (model I), and, on one dataset of
// 1,000,000 in Pmmm, the anisotropic scaling H, the local scaling M at the
// default target and the expansion to the triclinic set (option Z). The
// store holds 12 million. Measurements are drawn at random from every
// reflection of a 50 x 60 x 70 Angstrom cell to 0.6 Angstrom.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_orthogonal.hpp"
#include "bench_support.hpp"
#include "console/console.hpp"
#include "core/dataset_store.hpp"
#include "core/space_groups.hpp"
#include "scaling/anisotropic_scaling_menu.hpp"
#include "scaling/least_squares_scaling_menu.hpp"

namespace {

using namespace tarvo;
using namespace tarvo_bench;

constexpr std::int32_t kCapacity = 12000000;
constexpr double kDmin = 0.6;

// Orthorhombic cell, Pmmm, the metric of the cell in run.X.
void set_cell(Session& s, const Cell& cell) {
  set_orthogonal_cell(s, cell, 47);
  s.run.X = {};
  for (int i = 0; i < 3; ++i) s.run.X[static_cast<std::size_t>(i)] = 1.0f / (cell[static_cast<std::size_t>(i)] * cell[static_cast<std::size_t>(i)]);
}

// n measurements drawn at random, on the scale `scale` exp(-b q).
void add_dataset(Session& s, const Cell& cell, const std::vector<Index>& from, std::size_t n, float scale, float b,
                 std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> pick(0, from.size() - 1);
  std::exponential_distribution<float> wilson(1.0f);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  DatasetAppender out(s);
  for (std::size_t i = 0; i < n; ++i) {
    const Index& r = from[pick(random)];
    const float q = static_cast<float>(r.h * r.h) / (cell[0] * cell[0]) + static_cast<float>(r.k * r.k) / (cell[1] * cell[1]) +
                    static_cast<float>(r.l * r.l) / (cell[2] * cell[2]);
    const float mean = 1000.0f * wilson(random) * scale * std::exp(-b * q);
    const float sigma = 1.0f + 0.05f * mean;
    out.add(r.h, r.k, r.l, mean + sigma * noise(random), sigma);
  }
  out.commit("benchmark");
}

void run(const char* name, Session& s, ScriptedConsole& console, const char* answers, char letter,
         void (*operation)(Session&, char)) {
  console.add_answers(answers);
  const int before = s.laue.dataset_count;
  const double start = cpu_seconds();
  operation(s, letter);
  std::printf("%-44s %7.3f s  (%d records in the new dataset)\n", name, cpu_seconds() - start,
              s.laue.dataset_count > before ? [&] {
                int n = 0;
                for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) n += s.store.NDS[i] == s.laue.dataset_count;
                return n;
              }()
                                            : 0);
}

}  // namespace

int main() {
  std::mt19937 random(2024);
  const Cell cell = {50, 60, 70, 90, 90, 90};
  const std::vector<Index> all = reflections_to(cell, kDmin);
  {
    ScriptedConsole console;
    Session s(console);
    s.store.allocate(kCapacity);
    set_cell(s, cell);
    const float scales[] = {1.0f, 0.7f, 1.6f, 2.2f}, bs[] = {0.0f, 1.0f, -0.5f, 2.0f};
    for (int p = 0; p < 4; ++p) add_dataset(s, cell, all, 1000000, scales[p], bs[p], random);
    std::printf("four datasets, %d measurements, store of %d\n", s.symm.reflection_count, kCapacity);
    run("least-squares scaling (L), model I, merged", s, console, "I\n1\n2\n3\n4\n\nM\n\n", 'L',
        [](Session& x, char) { lscale(x); });
  }
  {
    ScriptedConsole console;
    Session s(console);
    s.store.allocate(kCapacity);
    set_cell(s, cell);
    add_dataset(s, cell, all, 1000000, 1.0f, 0.0f, random);
    std::printf("one dataset, %d measurements, Pmmm\n", s.symm.reflection_count);
    auto u = [](Session& x, char letter) { scanis(x, letter, kMergeAll); };
    run("anisotropic scaling (U, H)", s, console, "H\n\n", 'U', u);
    s.laue.dataset_current = 1;
    run("local scaling (U, M), target 1000", s, console, "M\n\n\n", 'U', u);
    s.laue.dataset_current = 1;
    run("expansion to triclinic (Z)", s, console, "", 'Z', u);
  }
  return 0;
}
