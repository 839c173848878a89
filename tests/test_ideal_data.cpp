// Ideal data from a model: which reflections are generated, their scale and
// sigmas, and their intensities against cctbx's direct summation for real
// models (python3-cctbx, tools/ideal_data_reference.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "console/console.hpp"
#include "dialogue_harness.hpp"
#include "setup/element_table.hpp"
#include "setup/ideal_data.hpp"
#include "setup/ideal_data_menu.hpp"
#include "setup/model_reader.hpp"

namespace {

using namespace tarvo;
using Index = std::tuple<int, int, int>;

struct Generated {
  std::vector<Index> hkl;
  std::vector<float> I, sigma;
};

struct TestSession {
  explicit TestSession(std::int32_t capacity = 200000) : s(con) { s.store.allocate(capacity); }
  Generated records(int dataset) const {
    Generated g;
    for (int i = 1; i <= s.symm.reflection_count; ++i) {
      if (s.store.NDS[i] != dataset) continue;
      g.hkl.emplace_back(s.store.H[i], s.store.K[i], s.store.L[i]);
      g.I.push_back(s.store.F[i]);
      g.sigma.push_back(s.store.S[i]);
    }
    return g;
  }
  ScriptedConsole con;
  Session s;
};

AtomicModel model_of(const std::string& text) {
  LineReader in;
  in.open_text(text);
  const ModelReading r = read_atomic_model(in, 100000);
  EXPECT_TRUE(r.good) << r.line << ": " << r.instruction;
  return r.model;
}

AtomicModel model_file(const std::string& path) {
  LineReader in(path);
  const ModelReading r = read_atomic_model(in, 1000000);
  EXPECT_TRUE(r.good) << path << " " << r.line << ": " << r.instruction;
  return r.model;
}

// The one-carbon model: a 10 A cube, no LATT line (centrosymmetric P).
std::string one_carbon(const char* latt = "") {
  return std::string("CELL 0.71073 10 10 10 90 90 90\n") + latt + "SFAC C\nC1 1 0.1 0.2 0.3 11.0 0.05\n";
}

TEST(IdealData, OneCarbonSets) {
  struct Case {
    const char* latt;
    IdealDataKind kind;
    std::size_t records;
  };
  // 32 reflections with 0 < h^2 + k^2 + l^2 <= 4 lie within 5 A.
  const Case cases[] = {{"", IdealDataKind::kUnique, 16},
                        {"", IdealDataKind::kFullSphere, 32},
                        {"LATT -1\n", IdealDataKind::kFriedelPairs, 32},
                        {"LATT -1\n", IdealDataKind::kUnique, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.latt) + static_cast<char>(c.kind));
    TestSession t;
    const AtomicModel m = model_of(one_carbon(c.latt));
    const IdealDataResult r = store_ideal_data(t.s, m, 5.0, c.kind, "generated from c.ins");
    ASSERT_EQ(r.end, IdealDataResult::End::kStored);
    EXPECT_EQ(r.stored, static_cast<std::int32_t>(c.records));
    EXPECT_EQ(t.s.laue.dataset_count, 1);
    EXPECT_EQ(t.s.laue.dataset_current, 1);
    EXPECT_EQ(t.s.laue.dataset_labels[1], "generated from c.ins");
    const Generated g = t.records(1);
    ASSERT_EQ(g.hkl.size(), c.records);
    std::set<Index> seen;
    for (const auto& [h, k, l] : g.hkl) {
      EXPECT_GT(h * h + k * k + l * l, 0);
      EXPECT_LE(h * h + k * k + l * l, 4);
      EXPECT_TRUE(seen.insert({h, k, l}).second);
      if (c.kind == IdealDataKind::kUnique) {
        EXPECT_TRUE(l > 0 || (l == 0 && (k > 0 || (k == 0 && h > 0))));
      }
      if (c.kind == IdealDataKind::kFriedelPairs) {
        EXPECT_EQ(std::count(g.hkl.begin(), g.hkl.end(), Index{-h, -k, -l}), 1);
      }
    }
    // The largest intensity within 999 .. 9999.99; sigma 2 % of I plus a
    // thousandth of the mean.
    const float imax = *std::max_element(g.I.begin(), g.I.end());
    EXPECT_GT(imax, 999.0f);
    EXPECT_LT(imax, 9999.99f);
    double mean = 0;
    for (float v : g.I) mean += v;
    mean /= g.I.size();
    for (std::size_t i = 0; i < g.I.size(); ++i) EXPECT_NEAR(g.sigma[i], 0.02 * g.I[i] + 0.001 * mean, 1e-3);
  }
}

// The label holds at most 50 bytes, whole characters only: a model name
// whose alpha (CE B1) would stand in bytes 50 and 51 loses the alpha whole,
// so that the listing and the screen stay UTF-8.
TEST(IdealData, LabelCutBetweenCharacters) {
  const std::string fifteen = "generated from ";
  struct Case { std::string label, kept; };
  const Case cases[] = {
      {fifteen + std::string(34, 'a') + "\xCE\xB1.ins", fifteen + std::string(34, 'a')},
      {fifteen + std::string(33, 'a') + "\xCE\xB1.ins", fifteen + std::string(33, 'a') + "\xCE\xB1"},
      {fifteen + std::string(40, 'a') + ".ins", fifteen + std::string(35, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestSession t;
    ASSERT_EQ(store_ideal_data(t.s, model_of(one_carbon("")), 5.0, IdealDataKind::kUnique, c.label).end,
              IdealDataResult::End::kStored);
    EXPECT_EQ(t.s.laue.dataset_labels[1].text(), c.kept);
  }
}

TEST(IdealData, TwofoldAxisAndCentricReflections) {
  // P2 (LATT -1 with -x, y, -z): (1, 2, 3) stands for its three equivalents
  // with l >= 0 or its Friedel mate; (1, 0, 3) is centric and gets one record.
  TestSession t;
  const AtomicModel m = model_of(
      "CELL 1.5418 6 7 8 90 90 90\nLATT -1\nSYMM -X, Y, -Z\nSFAC S C\n"
      "S1 1 0.1 0.2 0.3 11 0.03\nC1 2 0.3 0.1 0.4 11 0.03\n");
  ASSERT_EQ(store_ideal_data(t.s, m, 1.5, IdealDataKind::kFriedelPairs, "x").end,
            IdealDataResult::End::kStored);
  const Generated g = t.records(1);
  auto count = [&](int h, int k, int l) { return std::count(g.hkl.begin(), g.hkl.end(), Index{h, k, l}); };
  EXPECT_EQ(count(1, 2, 3), 1);
  EXPECT_EQ(count(-1, -2, -3), 1);
  EXPECT_EQ(count(1, -2, 3), 0);
  EXPECT_EQ(count(-1, 2, -3), 0);
  EXPECT_EQ(count(1, 0, 3), 1);
  EXPECT_EQ(count(-1, 0, -3), 0);
  // With sulfur and Cu radiation the Friedel pair differs, the centric
  // reflection has nothing to differ from.
  const auto at = [&](int h, int k, int l) {
    return g.I[std::find(g.hkl.begin(), g.hkl.end(), Index{h, k, l}) - g.hkl.begin()];
  };
  EXPECT_GT(std::fabs(at(1, 2, 3) - at(-1, -2, -3)), 1e-3 * at(1, 2, 3));
}

TEST(IdealData, NothingStored) {
  struct Case {
    const char* what;
    std::string model;
    double d;
    std::int32_t capacity;
    IdealDataResult::End end;
  };
  const Case cases[] = {
      // Every occupancy zero: no intensity to scale.
      {"no scattering", "CELL 0.71073 10 10 10 90 90 90\nSFAC C\nC1 1 0.1 0.2 0.3 0 0.05\n", 2.0, 100000,
       IdealDataResult::End::kNothing},
      // Nothing within a resolution longer than the cell.
      {"nothing within the limit", one_carbon(), 30.0, 100000, IdealDataResult::End::kNothing},
      {"store full", one_carbon(), 1.0, 100, IdealDataResult::End::kStoreFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestSession t(c.capacity);
    t.s.symm.reflection_count = 5;
    t.s.laue.dataset_count = 1;
    const IdealDataResult r = store_ideal_data(t.s, model_of(c.model), c.d, IdealDataKind::kUnique, "x");
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(t.s.symm.reflection_count, 5);
    EXPECT_EQ(t.s.laue.dataset_count, 1);
  }
}

TEST(IdealData, PhaseTablesAgreeWithDirectSums) {
  // An acentric C-centred model with anisotropic atoms and f''.
  const AtomicModel m = model_of(
      "CELL 1.5418 9 10 11 90 105 90\nLATT -7\nSYMM -X, Y, -Z\nSFAC C O FE\n"
      "FE1 3 0.12 0.23 0.34 11 0.02 0.03 0.025 0.004 0.006 -0.003\n"
      "O1 2 0.7 0.1 0.9 11 0.04\nC1 1 0.35 0.62 0.05 10.5 0.03 0.02 0.05 -0.01 0.002 0.001\n");
  StructureFactors tables(m, 12), direct(m, 12, false);
  for (int h = -6; h <= 6; h += 3)
    for (int k = -5; k <= 5; ++k)
      for (int l = -4; l <= 4; l += 2) {
        const double q = m.metric[0] * h * h + m.metric[1] * k * k + m.metric[2] * l * l + m.metric[4] * h * l;
        const auto a = tables.compute(h, k, l, q), b = direct.compute(h, k, l, q);
        EXPECT_NEAR(a.plus, b.plus, 1e-5 * (b.plus + 1));
        EXPECT_NEAR(a.minus, b.minus, 1e-5 * (b.minus + 1));
      }
}

// cctbx's structure factors of the given records of a model: Ip = |F(h)|^2,
// Im = |F(-h)|^2, and the set comparison lines.
struct Reference {
  std::map<char, std::tuple<int, int, bool>> sets;  // kind: reference count, ours, equal
  std::vector<double> Ip, Im;
};

std::string python_reference(const std::string& input_path) {
  const std::string command = "/usr/bin/python3 " TARVO_TEST_DATA "/../../tools/ideal_data_reference.py " +
                              input_path + " 2>/dev/null";
  const tarvo_test::CommandOutput out = tarvo_test::command_output(command);
  return out.status == 0 ? out.text : std::string();
}

// Runs the reference on the model, its types and atoms as the reader read
// them, and the generated records; empty when cctbx is missing.
std::optional<Reference> reference_of(const tarvo_test::ScratchDir& dir, const std::string& model_path,
                                      const AtomicModel& m, double dmin, const Generated& g) {
  std::ostringstream in;
  in.precision(9);
  in << "model " << model_path << "\n";
  in << "dmin " << dmin << "\n";
  for (const ModelType& t : m.types) in << "type " << t.name.text() << " " << t.fp << " " << t.fdp << "\n";
  for (const ModelAtom& a : m.atoms) {
    in << "atom " << m.types[a.type - 1].name.text() << " " << a.x << " " << a.y << " " << a.z << " " << a.sof;
    const int nu = a.anisotropic ? 6 : 1;
    for (int i = 0; i < nu; ++i) in << " " << a.U[i];
    in << "\n";
  }
  for (const auto& [h, k, l] : g.hkl) in << "hkl " << h << " " << k << " " << l << "\n";
  dir.write("reference.txt", in.str());
  const std::string text = python_reference((dir / "reference.txt").string());
  if (text.empty()) return std::nullopt;
  Reference r;
  std::istringstream lines(text);
  for (std::string word; lines >> word;) {
    if (word == "set") {
      char kind;
      int nref, nours, equal;
      lines >> kind >> nref >> nours >> equal;
      r.sets[kind] = {nref, nours, equal == 1};
    } else if (word == "i") {
      int h, k, l;
      double p, m2;
      lines >> h >> k >> l >> p >> m2;
      r.Ip.push_back(p);
      r.Im.push_back(m2);
    }
  }
  return r;
}

// The generated intensities against the reference: the records it expects
// (U and centric F records the mean of the pair), one scale, within 0.1 %
// for every intensity above 1 % of the largest.
void expect_same_intensities(const Generated& g, const Reference& r, IdealDataKind kind) {
  ASSERT_EQ(r.Ip.size(), g.I.size());
  std::set<Index> indices(g.hkl.begin(), g.hkl.end());
  std::vector<double> expected(g.I.size());
  for (std::size_t i = 0; i < g.I.size(); ++i) {
    const auto [h, k, l] = g.hkl[i];
    const bool own = kind == IdealDataKind::kFullSphere ||
                     (kind == IdealDataKind::kFriedelPairs && indices.count({-h, -k, -l}) > 0);
    expected[i] = own ? r.Ip[i] : 0.5 * (r.Ip[i] + r.Im[i]);
  }
  const float imax = *std::max_element(g.I.begin(), g.I.end());
  double oc = 0, cc = 0;
  for (std::size_t i = 0; i < g.I.size(); ++i) {
    if (g.I[i] < 0.01f * imax) continue;
    oc += g.I[i] * expected[i];
    cc += expected[i] * expected[i];
  }
  ASSERT_GT(cc, 0.0);
  const double scale = oc / cc;
  int compared = 0, off = 0;
  for (std::size_t i = 0; i < g.I.size(); ++i) {
    if (g.I[i] < 0.01f * imax) continue;
    ++compared;
    if (std::fabs(g.I[i] - scale * expected[i]) > 0.001 * g.I[i]) {
      if (++off <= 5) {
        const auto [h, k, l] = g.hkl[i];
        ADD_FAILURE() << h << " " << k << " " << l << ": " << g.I[i] << " against " << scale * expected[i];
      }
    }
  }
  EXPECT_EQ(off, 0) << "of " << compared;
  EXPECT_GT(compared, 50);
}

TEST(IdealData, RealModelsAgainstCctbx) {
  struct Case {
    const char* file;
    double d;
    IdealDataKind kind;
  };
  const Case cases[] = {
      {"ga_al_pftb/p21c.res", 1.0, IdealDataKind::kUnique},
      {"c22h16f6o3s/p21n_cf3.res", 1.5, IdealDataKind::kFullSphere},
      {"oz167/oz167.ins", 1.0, IdealDataKind::kUnique},
      {"fe_perchlorate_2240189/2240189.res", 0.9, IdealDataKind::kUnique},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(TARVO_TEST_DATA "/real/") + c.file;
    const AtomicModel m = model_file(path);
    TestSession t(2000000);
    ASSERT_EQ(store_ideal_data(t.s, m, c.d, c.kind, "x").end, IdealDataResult::End::kStored);
    const Generated g = t.records(1);
    tarvo_test::ScratchDir dir;
    const std::optional<Reference> r = reference_of(dir, path, m, c.d, g);
    if (!r) GTEST_SKIP() << "python3-cctbx not installed";
    const auto [nref, nours, equal] = r->sets.at(static_cast<char>(c.kind));
    EXPECT_TRUE(equal) << nref << " reflections in cctbx's set, " << nours << " generated";
    expect_same_intensities(g, *r, c.kind);
  }
}

}  // namespace
