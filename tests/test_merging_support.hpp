// A session with a small store, a cell, a space group and datasets typed in
// the test, for the merging, statistics and correlation tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "core/dataset_store.hpp"
#include "core/reflection_records.hpp"
#include "core/space_groups.hpp"
#include "dialogue_harness.hpp"

namespace tarvo_test {

using namespace tarvo;

struct Measurement {
  int h, k, l;
  float f, sigma;
};

// The reciprocal metric of a cell from the inverse of its direct metric
// tensor: X = a*^2, b*^2, c*^2, 2 b*.c*, 2 a*.c*, 2 a*.b*.
inline std::array<float, 9> reciprocal_metric(const Cell& c) {
  constexpr double kRad = 3.14159265358979323846 / 180.0;
  const double a = c[0], b = c[1], cc = c[2];
  const double ca = std::cos(c[3] * kRad), cb = std::cos(c[4] * kRad), cg = std::cos(c[5] * kRad);
  const double g[3][3] = {{a * a, a * b * cg, a * cc * cb}, {a * b * cg, b * b, b * cc * ca}, {a * cc * cb, b * cc * ca, cc * cc}};
  const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                     g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                     g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
  auto cof = [&](int i, int j) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
    return (g[i1][j1] * g[i2][j2] - g[i1][j2] * g[i2][j1]) / det;
  };
  std::array<float, 9> X{};
  X[0] = static_cast<float>(cof(0, 0));
  X[1] = static_cast<float>(cof(1, 1));
  X[2] = static_cast<float>(cof(2, 2));
  X[3] = static_cast<float>(2 * cof(1, 2));
  X[4] = static_cast<float>(2 * cof(0, 2));
  X[5] = static_cast<float>(2 * cof(0, 1));
  return X;
}

// The table entry printed as `symbol`, on hexagonal axes for a rhombohedral
// group when `lattice` is 'O'.
inline int entry_named(std::string_view symbol, char lattice = '\0') {
  for (int e = 1; e <= kSpaceGroupEntries; ++e) {
    if (trimmed(spgnam(e)) != symbol) continue;
    if (lattice != '\0' && lattice_letter(e) != lattice) continue;
    return e;
  }
  ADD_FAILURE() << "no entry " << symbol;
  return 0;
}

class MergeSession {
 public:
  explicit MergeSession(std::string answers = {}, int capacity = 1000) : con(std::move(answers)), s(con) {
    s.gui.frontend_mode = 1;  // escape sequences become NULs, which visible() drops
    s.store.allocate(capacity);
    s.laue.cell_transform = kIdentity3;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) s.sabs.index_matrix[i][j] = i == j ? 1.0f : 0.0f;
    }
    s.laue.lattice_current = 'P';
    s.listing.open((dir / "run.tvo").string());
  }

  void set_cell(const Cell& cell) {
    s.laue.cell_original = cell;
    s.laue.cell_current = cell;
    s.run.X = reciprocal_metric(cell);
  }

  // As the dataset menu leaves it: operators expanded, the centring letter of
  // the group with R (rhombohedral axes) taken as P.
  void set_space_group(std::string_view symbol, char lattice = '\0') {
    const int e = entry_named(symbol, lattice);
    s.spag.space_group_entry = e;
    expsym(s);
    const char letter = lattice_letter(e);
    s.laue.lattice_current = letter == 'R' ? 'P' : letter;
  }

  int add_dataset(const std::vector<Measurement>& data, std::string_view label = "data") {
    DatasetAppender out(s);
    for (const Measurement& m : data) EXPECT_TRUE(out.add(m.h, m.k, m.l, m.f, m.sigma));
    out.commit(label);
    return s.laue.dataset_count;
  }

  // Reads the HKLF 4 columns of a reflection file up to its end record.
  int add_hklf_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::vector<Measurement> data;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ReflectionRecord r;
      const RecordStatus status = parse_hklf_record(line, r);
      if (status == RecordStatus::kEnd) break;
      if (status == RecordStatus::kReflection) data.push_back({r.h, r.k, r.l, r.f, r.sigma});
    }
    return add_dataset(data, path.substr(path.rfind('/') + 1));
  }

  std::string out() const { return visible(con.output()); }
  std::string listing() {
    s.listing.close();
    return dir.read("run.tvo");
  }

  ScratchDir dir;
  ScriptedConsole con;
  Session s;
};

// The listing lines, without line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The reals of a fixed-column text, field by field.
inline std::vector<double> fields(const std::string& text, const std::vector<int>& widths) {
  std::vector<double> values;
  std::size_t p = 0;
  for (int w : widths) {
    values.push_back(std::stod(text.substr(p, static_cast<std::size_t>(w))));
    p += static_cast<std::size_t>(w);
  }
  return values;
}

// The real datasets with their published space groups and cells (from their
// model files).
struct RealDataset {
  const char* folder;
  const char* file;
  const char* symbol;  // the published space group as the program prints it
  char lattice;
  Cell cell;
};

inline const RealDataset kReal[] = {
    {"ylid", "ylid.hkl", "P2(1)2(1)2(1)", 'P', {5.9541f, 9.0263f, 18.3688f, 90, 90, 90}},
    {"b10f12", "hibflq.hkl", "I4(1)/a", 'I', {6.4118f, 6.4118f, 27.5508f, 90, 90, 90}},
    {"ccdc677069", "CCDC677069.hkl", "C2/m", 'C', {19.0547f, 5.9001f, 23.5604f, 90, 94.4109f, 90}},
    {"ga_al_pftb", "p21c.hkl", "P2(1)/c", 'P', {10.5086f, 20.9035f, 20.5072f, 90, 94.13f, 90}},
    {"c22h16f6o3s", "p21n_cf3.hkl", "P2(1)/n", 'P', {17.2012f, 6.5879f, 17.8587f, 90, 98.492f, 90}},
    {"me3snh", "me3snh.hkl", "P-1", 'P', {6.262f, 6.822f, 8.64f, 67.41f, 80.92f, 62.62f}},
    {"oz167", "oz167.hkl", "P-1", 'P', {7.2855f, 12.3954f, 16.4708f, 98.32998f, 90.80698f, 99.245f}},
    {"fe_perchlorate_2240189", "2240189.hkl", "R-3c", 'O', {16.193f, 16.193f, 11.2421f, 90, 90, 120}},
};

// A real dataset loaded as the dataset menu would have it: cell, space group,
// then the reflections.
inline void load_real(MergeSession& m, const RealDataset& d) {
  m.set_cell(d.cell);
  m.set_space_group(d.symbol, d.lattice);
  m.add_hklf_file(std::string(TARVO_TEST_DATA) + "/real/" + d.folder + "/" + d.file);
}

// One row of tests/data/merging/real_datasets.txt (every group, as merging
// keeps them) or real_statistics.txt (systematic absences left out, as the
// statistics tables count): the figures of a real dataset and sub-menu letter
// formed independently by tools/make_merging_fixture.py.
struct RealExpected {
  std::string folder;
  int it_number = 0;
  std::string mode;
  long groups = 0, measurements = 0, theory = 0, acentric = 0;
  double dmin = 0, dmax = 0, rint = 0, rsigma = 0, mean_i = 0, mean_isig = 0, rrim = 0, rpim = 0, ranom = 0,
         anom_signal = 0;
  long pairs = 0;
  int merged = 0;
};

// The rows of one of those files by folder and letter.
inline std::map<std::pair<std::string, std::string>, RealExpected> read_real_expected(
    const std::string& file = "real_datasets.txt") {
  std::map<std::pair<std::string, std::string>, RealExpected> out;
  std::ifstream in(std::string(TARVO_TEST_DATA) + "/merging/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    RealExpected e;
    std::string lattice;
    w >> e.folder >> e.it_number >> lattice >> e.mode >> e.groups >> e.measurements >> e.theory >> e.acentric >>
        e.dmin >> e.dmax >> e.rint >> e.rsigma >> e.mean_i >> e.mean_isig >> e.rrim >> e.rpim >> e.ranom >>
        e.anom_signal >> e.pairs >> e.merged;
    out[{e.folder, e.mode}] = e;
  }
  return out;
}

}  // namespace tarvo_test
