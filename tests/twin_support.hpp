// A session holding one dataset of hand-made or generated reflections on the
// identity cell, for the twinning tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "core/cell_geometry.hpp"
#include "core/session.hpp"
#include "dialogue_harness.hpp"

namespace tarvo::twin_test {

struct Refl {
  int h, k, l;
  float i, sigma;
};

// One dataset on the identity cell, in a store with room to spare.
struct Data {
  Data(const Cell& cell, char lattice, const std::vector<Refl>& refls, std::string answers = "")
      : con(std::move(answers)), s(con) {
    s.store.allocate(static_cast<std::int32_t>(refls.size()) * 10 + 20);
    std::int32_t n = 0;
    for (const Refl& r : refls) {
      ++n;
      s.store.H[n] = r.h;
      s.store.K[n] = r.k;
      s.store.L[n] = r.l;
      s.store.F[n] = r.i;
      s.store.S[n] = r.sigma;
      s.store.NDS[n] = 1;
    }
    s.symm.reflection_count = n;
    s.laue.dataset_count = 1;
    s.laue.dataset_current = 1;
    s.laue.cell_transform = kIdentity3;
    s.laue.cell_original = cell;
    s.laue.cell_current = cell;
    s.disp.volume_current = volume(cell);
    s.laue.lattice_current = lattice;
  }
  std::string out() const { return tarvo_test::visible(con.output()); }
  ScriptedConsole con;
  Session s;
};

}  // namespace tarvo::twin_test
