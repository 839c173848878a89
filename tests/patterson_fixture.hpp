// A session holding one dataset on a given cell and space group, for the
// Patterson tests: intensities of point atoms worked out here, independently
// of the program.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/session.hpp"
#include "core/space_groups.hpp"
#include "maps/patterson.hpp"

namespace tarvo_test {

// The entry whose printed symbol is `symbol`; 0 when there is none.
inline int entry_of(const std::string& symbol) {
  for (int e = 1; e <= tarvo::kSpaceGroupEntries; ++e) {
    std::string name = tarvo::spgnam(e);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == symbol) return e;
  }
  return 0;
}

struct PointAtom {
  double x, y, z, f;
};
using Hkl = std::array<int, 3>;

// |sum f exp(2 pi i h.x)|^2 over the atoms.
inline double point_intensity(const std::vector<PointAtom>& atoms, const Hkl& h) {
  std::complex<double> sum = 0;
  for (const PointAtom& a : atoms) {
    sum += a.f * std::polar(1.0, 2 * M_PI * (h[0] * a.x + h[1] * a.y + h[2] * a.z));
  }
  return std::norm(sum);
}

// Every index triple but 0 0 0 with d of at least d_min on the cell.
inline std::vector<Hkl> sphere(const tarvo::Cell& cell, double d_min, int limit) {
  const auto m = tarvo::reciprocal_metric(cell, tarvo::volume(cell));
  std::vector<Hkl> all;
  for (int h = -limit; h <= limit; ++h)
    for (int k = -limit; k <= limit; ++k)
      for (int l = -limit; l <= limit; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        const double s = m[0] * h * h + m[1] * k * k + m[2] * l * l + m[3] * k * l + m[4] * h * l + m[5] * h * k;
        if (s <= 1.0 / (d_min * d_min)) all.push_back({h, k, l});
      }
  return all;
}

// A session with a store of `capacity`, the cell as current cell and the
// space group set and expanded.
struct PattersonSession {
  PattersonSession(const tarvo::Cell& cell, const std::string& symbol, std::int32_t capacity = 400000,
                   std::string answers = {})
      : con(std::move(answers)), s(con) {
    s.gui.frontend_mode = 1;
    s.store.allocate(capacity);
    s.laue.cell_original = cell;
    s.laue.cell_current = cell;
    s.laue.cell_transform = tarvo::kIdentity3;
    s.disp.volume_original = s.disp.volume_current = tarvo::volume(cell);
    s.spag.space_group_entry = entry_of(symbol);
    s.laue.lattice_current = s.laue.lattice_original = tarvo::lattice_letter(s.spag.space_group_entry);
    tarvo::expsym(s);
  }
  // Appends a dataset of the reflections with intensity(h) and a sigma of
  // 1 + I/100.
  void add_dataset(const std::vector<Hkl>& hkl, const std::function<double(const Hkl&)>& intensity,
                   const std::string& label = "test data") {
    tarvo::DatasetAppender app(s);
    for (const Hkl& h : hkl) {
      const float i = static_cast<float>(intensity(h));
      app.add(h[0], h[1], h[2], i, 1.0f + std::abs(i) / 100.0f);
    }
    app.commit(label);
  }
  // The section of the current dataset, with the session's settings.
  tarvo::PattersonSection section(const tarvo::SectionRequest& request) const {
    return tarvo::patterson_section(s.store, s.symm.reflection_count, s.laue.dataset_current, tarvo::crystal_frame(s),
                                    s.disp.volume_current, s.patt, request);
  }
  tarvo::ScriptedConsole con;
  tarvo::Session s;
};

}  // namespace tarvo_test
