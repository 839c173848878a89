// Times sigma normalisation (option N) on one dataset of 4,000,000
// measurements in a store of 8 million (as with -L8), space group Pmmm, and
// the indexing check (option K) of two datasets of 2,000,000 in P4/m, the
// second turned by (k, h, -l). Measurements are drawn from every reflection
// of a large cell to 0.6 Angstrom, in random order.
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
#include "scaling/indexing_check_menu.hpp"
#include "scaling/sigma_normalisation_menu.hpp"

namespace {

using namespace tarvo;
using namespace tarvo_bench;

constexpr std::int32_t kCapacity = 8000000;
constexpr double kDmin = 0.6;

// Every reflection of an orthogonal cell to kDmin, shuffled.
std::vector<Index> sphere(const Cell& cell, std::mt19937& random) {
  std::vector<Index> all = reflections_to(cell, kDmin);
  std::shuffle(all.begin(), all.end(), random);
  return all;
}

float mean_of(const Index& r) {
  return 10.0f + static_cast<float>((std::abs(r.h) * 7 + std::abs(r.k) * 13 + std::abs(r.l) * 17) % 997);
}

// A dataset of n measurements; `turn` swaps h and k and negates l.
void add_dataset(Session& s, const std::vector<Index>& from, std::size_t n, bool turn, std::mt19937& random) {
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  DatasetAppender out(s);
  for (std::size_t i = 0; i < std::min(n, from.size()); ++i) {
    const Index& r = from[i];
    const float mean = mean_of(r), sigma = 1.0f + 0.05f * mean;
    if (turn) out.add(r.k, r.h, -r.l, mean + sigma * noise(random), sigma);
    else out.add(r.h, r.k, r.l, mean + sigma * noise(random), sigma);
  }
  out.commit("benchmark");
}

void run(const char* name, Session& s, ScriptedConsole& console, const char* answers, void (*operation)(Session&)) {
  console.add_answers(answers);
  const double start = cpu_seconds();
  operation(s);
  std::printf("%-40s %7.3f s\n", name, cpu_seconds() - start);
}

}  // namespace

int main() {
  std::mt19937 random(2024);
  {
    ScriptedConsole console;
    Session s(console);
    s.store.allocate(kCapacity);
    const Cell cell = {50, 60, 70, 90, 90, 90};
    set_orthogonal_cell(s, cell, 47);  // Pmmm
    add_dataset(s, sphere(cell, random), 4000000, false, random);
    std::printf("%d measurements, store of %d\n", s.symm.reflection_count, kCapacity);
    run("sigma normalisation (N), first touch", s, console, "N\n", signor);
    run("sigma normalisation (N)", s, console, "N\n", signor);
  }
  {
    ScriptedConsole console;
    Session s(console);
    s.store.allocate(kCapacity);
    const Cell cell = {60, 60, 50, 90, 90, 90};
    set_orthogonal_cell(s, cell, 83);  // P4/m
    const std::vector<Index> all = sphere(cell, random);
    add_dataset(s, all, 2000000, false, random);
    add_dataset(s, all, 2000000, true, random);
    std::printf("two datasets, %d measurements, store of %d\n", s.symm.reflection_count, kCapacity);
    // The default letter (A, which restores the turned copy) reindexes it.
    run("indexing check (K), reindexing", s, console, "\n2\n\n\n", chkind);
  }
  return 0;
}
