// Times ideal-data generation from a model of 2,000 atoms in P2(1)2(1)2(1)
// (8,000 in the cell of 48 x 52 x 58 Angstrom) to 1.0 Angstrom, with Friedel
// pairs and Cu radiation: once with isotropic atoms, once with every atom
// anisotropic. Then the Parsons quotients of 4,000,000 measurements: the
// generated pairs of a larger cell measured several times each.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "bench_support.hpp"
#include "console/console.hpp"
#include "core/dataset_store.hpp"
#include "core/line_reader.hpp"
#include "core/space_group_table.hpp"
#include "core/space_groups.hpp"
#include "setup/ideal_data.hpp"
#include "setup/ideal_data_menu.hpp"
#include "setup/model_reader.hpp"
#include "setup/parsons.hpp"

namespace {

using namespace tarvo;
using namespace tarvo_bench;

std::string model_text(const char* cell, int atoms, bool anisotropic) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::ostringstream t;
  t << "TITL bench\nCELL 1.54178 " << cell << " 90 90 90\nLATT -1\nSYMM 1/2-X, -Y, 1/2+Z\n"
    << "SYMM -X, 1/2+Y, 1/2-Z\nSYMM 1/2+X, 1/2-Y, -Z\nSFAC C N O S\n";
  for (int a = 0; a < atoms; ++a) {
    const int type = a % 50 == 0 ? 4 : 1 + a % 3;
    // Atom names of four characters at most: a letter and three digits.
    t << static_cast<char>('A' + a / 1000) << a % 1000 << " " << type << " " << u(random) << " " << u(random) << " " << u(random) << " 11.0";
    if (anisotropic) t << " =\n   0.03 0.04 0.05 0.002 -0.003 0.001\n";
    else t << " 0.04\n";
  }
  return t.str();
}

AtomicModel read_model(const std::string& text) {
  LineReader in;
  in.open_text(text);
  ModelReading r = read_atomic_model(in, 1000000);
  if (!r.good) {
    std::fprintf(stderr, "bad model at line %ld\n", r.line);
    std::exit(1);
  }
  return r.model;
}

}  // namespace

int main() {
  ScriptedConsole console;
  for (const bool anisotropic : {false, true}) {
    Session s(console);
    s.store.allocate(2000000);
    const AtomicModel m = read_model(model_text("48 52 58", 2000, anisotropic));
    const double t0 = cpu_seconds();
    const IdealDataResult r = store_ideal_data(s, m, 1.0, IdealDataKind::kFriedelPairs, "bench");
    const double t1 = cpu_seconds();
    std::printf("ideal data, 2000 %s atoms, P212121 to 1.0 A: %d reflections in %.2f s\n",
                anisotropic ? "anisotropic" : "isotropic", r.stored, t1 - t0);
  }

  // Parsons quotients: one carbon atom's Friedel pairs are measured four
  // times each (intensities with a little noise) to make 4,000,000 records.
  Session s(console);
  s.store.allocate(8000000);
  const AtomicModel m = read_model(model_text("60 70 80", 10, false));
  store_ideal_data(s, m, 0.75, IdealDataKind::kFriedelPairs, "calc");
  const std::int32_t pairs = s.symm.reflection_count;
  std::mt19937 random(1);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  DatasetAppender out(s);
  for (std::int32_t n = 0; out.count() < 4000000; ++n) {
    const std::int32_t i = 1 + n % pairs;
    const float f = s.store.F[i];
    out.add(s.store.H[i], s.store.K[i], s.store.L[i], f + 0.02f * f * noise(random), 0.02f * f + 1.0f);
  }
  out.commit("obs");
  s.laue.cell_original = m.cell;
  s.laue.cell_current = m.cell;
  s.laue.cell_transform = kIdentity3;
  s.spag.space_group_entry = entry_of(19);
  expsym(s);
  s.laue.lattice_current = 'P';
  const double t0 = cpu_seconds();
  ParsonsEntries q = form_quotients(s.store, s.symm.reflection_count, s.laue.dataset_current, crystal_frame(s), 3.0);
  const double t1 = cpu_seconds();
  sort_by_significance(q);
  const double t2 = cpu_seconds();
  const CalculatedMatch c = match_calculated(s.store, s.symm.reflection_count, 1, crystal_frame(s), q);
  const FlackFit f = fit_flack(q);
  const double t3 = cpu_seconds();
  std::printf("Parsons quotients of %d records: %d pairs, %d matched, Flack x %.4f (%.4f) in %.2f s "
              "(quotients %.2f, sort %.2f, calculated and fit %.2f)\n",
              s.symm.reflection_count - pairs, q.count, c.matched, f.x, f.su, t3 - t0, t1 - t0, t2 - t1, t3 - t2);
  return 0;
}
