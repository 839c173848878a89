// Parsons quotients and the Flack parameter: weighted Friedel means worked by
// hand, the fit on quotients with known answers, the Flack parameter of a
// random P2(1)2(1)2(1) model against intensities from cctbx, the quotients
// of measured data against Friedel pairs found by cctbx, and the dialogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "setup/ideal_data.hpp"
#include "setup/ideal_data_menu.hpp"
#include "setup/model_reader.hpp"
#include "setup/parsons.hpp"
#include "setup/parsons_menu.hpp"
#include "test_merging_support.hpp"

namespace {

using namespace tarvo;
using tarvo_test::Measurement;
using tarvo_test::MergeSession;
using Index = std::tuple<int, int, int>;

struct Quotient {
  int h, k, l;
  double q, sigma;
};

// The quotients of the session's current dataset on its current cell.
ParsonsEntries form_quotients(Session& s, double threshold) {
  return tarvo::form_quotients(s.store, s.symm.reflection_count, s.laue.dataset_current, crystal_frame(s), threshold);
}

CalculatedMatch match_calculated(const Session& s, ParsonsEntries& q, int dataset) {
  return tarvo::match_calculated(s.store, s.symm.reflection_count, dataset, crystal_frame(s), q);
}

std::vector<Quotient> quotients(const ParsonsEntries& q) {
  const RecordList& st = q.quotients;
  std::vector<Quotient> v;
  for (std::int32_t i = 1; i <= q.count; ++i) v.push_back({st.H[i], st.K[i], st.L[i], st.F[i], st.S[i]});
  return v;
}

// The weighted mean of one Friedel side: w = max(I/sigma, 3)/sigma.
struct Side {
  double mean, sigma;
};
Side side_of(std::vector<std::pair<double, double>> m) {
  double w = 0, wi = 0, inv = 0;
  for (auto [i, s] : m) {
    const double wt = std::max(i / s, 3.0) / s;
    w += wt;
    wi += wt * i;
    inv += 1 / (s * s);
  }
  return {wi / w, 1 / std::sqrt(inv)};
}

// The quotients are records of their own: a store with no room, or one
// record of room, after the stored ones gives them all.
TEST(Parsons, QuotientsNeedNoRoomInTheStore) {
  for (const std::int32_t room : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "room " << room);
    MergeSession m;
    m.set_cell({7, 8, 9, 90, 100, 90});
    m.set_space_group("P2");
    m.add_dataset({{1, 1, 1, 200, 4}, {-1, -1, -1, 240, 4}, {1, 2, 3, 100, 10}, {-1, -2, -3, 80, 10}});
    m.s.store.capacity = m.s.symm.reflection_count + room;
    const ParsonsEntries q = form_quotients(m.s, 3.0);
    const std::vector<Quotient> got = quotients(q);
    ASSERT_EQ(got.size(), 2u);
    // One measurement a side: Q = (I+ - I-)/(I+ + I-).
    EXPECT_NEAR(got[0].q, -40.0 / 440.0, 1e-6);
    EXPECT_NEAR(got[1].q, 20.0 / 180.0, 1e-6);
  }
}

TEST(Parsons, QuotientsOfFriedelPairs) {
  MergeSession m;
  m.set_cell({7, 8, 9, 90, 100, 90});
  m.set_space_group("P2");
  const std::vector<Measurement> data = {
      {1, 2, 3, 100, 10}, {-1, 2, -3, 120, 5}, {-1, -2, -3, 80, 10},  // pair with two on the + side
      {2, 1, 1, 50, 5},                                                 // no Friedel mate measured
      {1, 0, 3, 60, 5},   {-1, 0, -3, 60, 5},                           // centric: both on the + side
      {3, 1, 1, 40, 10},  {-3, -1, -1, 20, 10},                         // I- = 2 sigma: below t = 3
      {0, 1, 2, 70, 0},   {0, -1, -2, 50, 5},                           // sigma 0 takes no part
      {1, 1, 1, 200, 4},  {-1, -1, -1, 240, 4},
  };
  m.add_dataset(data);
  const ParsonsEntries q = form_quotients(m.s, 3.0);
  EXPECT_EQ(q.quotients.count(), q.count);
  const std::vector<Quotient> got = quotients(q);
  ASSERT_EQ(got.size(), 2u);
  // Ascending l, then k, then h; the indices as the selection's unique ones.
  EXPECT_EQ(std::make_tuple(got[0].h, got[0].k, got[0].l), Index(1, 1, 1));
  EXPECT_EQ(std::make_tuple(got[1].h, got[1].k, got[1].l), Index(1, 2, 3));
  const std::pair<Side, Side> pairs[] = {{side_of({{200, 4}}), side_of({{240, 4}})},
                                         {side_of({{100, 10}, {120, 5}}), side_of({{80, 10}})}};
  for (int n = 0; n < 2; ++n) {
    const auto [p, mi] = pairs[n];
    const double sum = p.mean + mi.mean;
    EXPECT_NEAR(got[n].q, (p.mean - mi.mean) / sum, 1e-6);
    EXPECT_NEAR(got[n].sigma, 2 * std::hypot(mi.mean * p.sigma, p.mean * mi.sigma) / (sum * sum), 1e-6);
  }
  // Worked through: I+ = (1 x 100 + 4.8 x 120)/5.8 = 116.55, I- = 80.
  EXPECT_NEAR(got[1].q, 0.18597, 1e-5);
  // The stored records are untouched.
  EXPECT_EQ(m.s.symm.reflection_count, static_cast<std::int32_t>(data.size()));

  // With t = 0 the pair 3 1 1 counts too; a pair of zero intensities gives
  // no quotient (and no division by zero).
  m.add_dataset({{3, 1, 1, 40, 10}, {-3, -1, -1, 20, 10}, {1, 1, 1, 0, 1}, {-1, -1, -1, 0, 1}});
  const ParsonsEntries all = form_quotients(m.s, 0.0);
  const std::vector<Quotient> zero = quotients(all);
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_NEAR(zero[0].q, 20.0 / 60.0, 1e-6);
}

TEST(Parsons, SortedBySignificance) {
  MergeSession m;
  m.set_cell({7, 8, 9, 90, 90, 90});
  m.set_space_group("P1");
  // Q/sigma(Q) of the pairs differ in size and sign.
  std::vector<Measurement> data;
  const double plus[] = {1000, 500, 300, 800, 900, 400, 700, 600, 350, 450, 1200, 650};
  const double minus[] = {900, 700, 310, 200, 880, 390, 300, 650, 330, 600, 1000, 640};
  for (int n = 0; n < 12; ++n) {
    data.push_back({n + 1, 1, 1, static_cast<float>(plus[n]), 10});
    data.push_back({-n - 1, -1, -1, static_cast<float>(minus[n]), 10});
  }
  m.add_dataset(data);
  ParsonsEntries q = form_quotients(m.s, 3.0);
  ASSERT_EQ(q.count, 12);
  const std::vector<Quotient> found = quotients(q);
  sort_by_significance(q);
  std::vector<double> significance;
  for (std::int32_t j = 0; j < q.count; ++j) {
    const std::string record = quotient_record(q, j);
    ASSERT_EQ(record.size(), 32u);
    const int h = std::stoi(record.substr(0, 4));
    const double qv = std::stod(record.substr(12, 10)), sv = std::stod(record.substr(22, 10));
    // The record is the quotient of pair h as found.
    const Quotient& f = found[static_cast<std::size_t>(h - 1)];
    EXPECT_NEAR(qv, f.q, 1e-5);
    EXPECT_NEAR(sv, f.sigma, 1e-5);
    significance.push_back(std::fabs(f.q / f.sigma));
  }
  EXPECT_TRUE(std::is_sorted(significance.rbegin(), significance.rend()));
  // The order of finding stays in H, K, L, F, S for the comparison.
  for (std::int32_t j = 0; j < q.count; ++j) EXPECT_EQ(q.quotients.H[j + 1], j + 1);
}

// Quotients set directly: Qo, sigma and Qc.
ParsonsEntries entries(const std::vector<std::tuple<double, double, double>>& v) {
  ParsonsEntries q;
  q.count = static_cast<std::int32_t>(v.size());
  for (std::size_t j = 0; j < v.size(); ++j) {
    const auto [qo, s, qc] = v[j];
    q.quotients.add(0, 0, 0, 1, static_cast<float>(qo), static_cast<float>(s));
    q.calculated.push_back(static_cast<float>(qc));
  }
  return q;
}

TEST(Parsons, FitOfTheQuotients) {
  struct Case {
    const char* what;
    std::vector<std::tuple<double, double, double>> v;
    bool fitted;
    double x = 0, su = 0, goof = 0, cc = 0;
  };
  const Case cases[] = {
      {"equal", {{0.1, 0.01, 0.1}, {-0.2, 0.02, -0.2}, {0.05, 0.01, 0.05}}, true, 0.0, 0.0, 0.0, 100.0},
      {"negated", {{-0.1, 0.01, 0.1}, {0.2, 0.02, -0.2}, {-0.05, 0.01, 0.05}}, true, 1.0, 0.0, 0.0, -100.0},
      // w = 1, Qc = 1, 2, 3, Qo = 1, 1, 4: slope = (1 + 2 + 12)/14 = 15/14;
      // residual sum 18 - 225/14 = 27/14 over n - 1 = 2 gives GooF sqrt(27/28);
      // su = 0.5 GooF / sqrt(14); CC = 100 (3 x 15 - 6 x 6)/sqrt((18 x 3 - 36)(3 x 14 - 36)).
      {"three by hand", {{1, 1, 1}, {1, 1, 2}, {4, 1, 3}}, true, 0.5 - 0.5 * 15 / 14.0,
       0.5 * std::sqrt(27 / 28.0) / std::sqrt(14.0), std::sqrt(27 / 28.0), 100 * 9 / std::sqrt(18 * 6.0)},
      {"a calculated one missing", {{0.1, 0.01, 0.1}, {-0.2, 0.02, -0.2}, {0.05, 0.01, kNoCalculated}}, false},
      {"no calculated Friedel differences", {{0.1, 0.01, 0}, {-0.2, 0.02, 0}, {0.05, 0.01, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FlackFit f = fit_flack(entries(c.v));
    ASSERT_EQ(f.fitted, c.fitted);
    if (!c.fitted) continue;
    EXPECT_NEAR(f.x, c.x, 1e-6);
    EXPECT_NEAR(f.su, c.su, 1e-6);
    EXPECT_NEAR(f.goof, c.goof, 1e-6);
    EXPECT_NEAR(f.cc, c.cc, 1e-4);
  }
}

TEST(Parsons, CalculatedQuotientsMatchedByIndices) {
  MergeSession m;
  m.set_cell({7, 8, 9, 90, 90, 90});
  m.set_space_group("P1");
  const int calc = m.add_dataset({{1, 1, 1, 300, 1}, {-1, -1, -1, 100, 1},  // Qcalc 0.5
                                  {2, 1, 1, 0, 1},   {-2, -1, -1, 0, 1},    // sum below 1e-8: none
                                  {3, 1, 1, 50, 1}});                        // one side only
  m.add_dataset({{1, 1, 1, 330, 3}, {-1, -1, -1, 110, 3}, {2, 1, 1, 100, 3}, {-2, -1, -1, 90, 3},
                 {3, 1, 1, 100, 3}, {-3, -1, -1, 90, 3}, {4, 1, 1, 100, 3}, {-4, -1, -1, 80, 3}});
  ParsonsEntries q = form_quotients(m.s, 3.0);
  ASSERT_EQ(q.count, 4);
  EXPECT_EQ(match_calculated(m.s, q, calc).matched, 1);
  EXPECT_NEAR(q.calculated[0], 0.5, 1e-6);
  for (int j = 1; j < 4; ++j) EXPECT_EQ(q.calculated[static_cast<std::size_t>(j)], kNoCalculated);
}

// cctbx's |F(h)|^2 and |F(-h)|^2 of the given reflections of a model.
std::map<Index, std::pair<double, double>> cctbx_intensities(const tarvo_test::ScratchDir& dir,
                                                             const std::string& model_path, const AtomicModel& m,
                                                             const std::vector<Index>& hkl) {
  std::ostringstream in;
  in.precision(9);
  in << "model " << model_path << "\n";
  for (const ModelType& t : m.types) in << "type " << t.name.text() << " " << t.fp << " " << t.fdp << "\n";
  for (const ModelAtom& a : m.atoms) {
    in << "atom " << m.types[a.type - 1].name.text() << " " << a.x << " " << a.y << " " << a.z << " " << a.sof << " "
       << a.U[0] << "\n";
  }
  for (const auto& [h, k, l] : hkl) in << "hkl " << h << " " << k << " " << l << "\n";
  dir.write("reference.txt", in.str());
  const tarvo_test::CommandOutput out = tarvo_test::command_output(
      "/usr/bin/python3 " TARVO_TEST_DATA "/../../tools/ideal_data_reference.py " + (dir / "reference.txt").string() +
      " 2>/dev/null");
  std::map<Index, std::pair<double, double>> r;
  if (out.status != 0) return r;
  std::istringstream lines(out.text);
  for (std::string word; lines >> word;) {
    if (word != "i") continue;
    int h, k, l;
    double p, q;
    lines >> h >> k >> l >> p >> q;
    r[{h, k, l}] = {p, q};
  }
  return r;
}

TEST(Parsons, FlackParameterOfARandomModel) {
  // A random P2(1)2(1)2(1) model with one sulfur atom, Cu K-alpha radiation.
  std::mt19937 random(2013);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  std::string text =
      "TITL random\nCELL 1.54178 7.3 9.1 11.4 90 90 90\nLATT -1\nSYMM 1/2-X, -Y, 1/2+Z\n"
      "SYMM -X, 1/2+Y, 1/2-Z\nSYMM 1/2+X, 1/2-Y, -Z\nSFAC C N O S\n";
  const char* names[] = {"S1 4", "O1 3", "O2 3", "N1 2", "C1 1", "C2 1", "C3 1", "C4 1", "C5 1", "C6 1", "C7 1"};
  for (const char* name : names) {
    std::ostringstream atom;
    atom << name << " " << coordinate(random) << " " << coordinate(random) << " " << coordinate(random)
         << " 11.0 0.03\n";
    text += atom.str();
  }
  tarvo_test::ScratchDir dir;
  dir.write("random.ins", text);
  LineReader in((dir / "random.ins").string());
  const ModelReading model = read_atomic_model(in, 1000);
  ASSERT_TRUE(model.good) << model.line << ": " << model.instruction;

  std::map<Index, std::pair<double, double>> ref;
  for (const double x_true : {0.0, 0.3, 1.0}) {
    for (const bool noise : {false, true}) {
      SCOPED_TRACE(testing::Message() << "x = " << x_true << (noise ? " with noise" : ""));
      MergeSession m({}, 100000);
      m.set_cell(model.model.cell);
      m.set_space_group("P2(1)2(1)2(1)");
      // The calculated dataset: this program's ideal data with Friedel pairs.
      ASSERT_EQ(store_ideal_data(m.s, model.model, 0.9, IdealDataKind::kFriedelPairs, "calc").end,
                IdealDataResult::End::kStored);
      std::vector<Index> hkl;
      for (int i = 1; i <= m.s.symm.reflection_count; ++i) hkl.emplace_back(m.s.store.H[i], m.s.store.K[i], m.s.store.L[i]);
      if (ref.empty()) ref = cctbx_intensities(dir, (dir / "random.ins").string(), model.model, hkl);
      if (ref.empty()) GTEST_SKIP() << "python3-cctbx not installed";
      // Observed: a twin of the two hands in the ratio 1 - x : x.
      std::normal_distribution<double> gauss(0.0, 1.0);
      std::vector<Measurement> obs;
      for (const Index& h : hkl) {
        const auto [ip, im] = ref.at(h);
        const double i = (1 - x_true) * ip + x_true * im;
        const double sigma = 0.005 * i + 0.02;
        const double measured = noise ? i + sigma * gauss(random) : i;
        obs.push_back({std::get<0>(h), std::get<1>(h), std::get<2>(h), static_cast<float>(measured),
                       static_cast<float>(sigma)});
      }
      m.add_dataset(obs, "obs");
      ParsonsEntries q = form_quotients(m.s, 3.0);
      ASSERT_GT(q.count, 100);
      EXPECT_GT(match_calculated(m.s, q, 1).matched, 100);
      const FlackFit f = fit_flack(q);
      ASSERT_TRUE(f.fitted);
      if (noise) {
        EXPECT_LT(std::fabs(f.x - x_true), 3 * f.su) << f.x << " (" << f.su << ")";
        EXPECT_LT(f.su, 0.1);
      } else {
        EXPECT_NEAR(f.x, x_true, 0.01);
      }
    }
  }
}

// Friedel pairs of measured data without a model: the quotients at t = 0
// against the pairs that cctbx finds (merged with the same weights).
TEST(Parsons, QuotientsOfMeasuredData) {
  struct Case {
    const char* file;
    const char* group;
    Cell cell;
  };
  const Case cases[] = {
      {"ylid/ylid.hkl", "P2(1)2(1)2(1)", {5.9541f, 9.0263f, 18.3688f, 90, 90, 90}},
      {"ccdc677069/CCDC677069.hkl", "C2", {19.0547f, 5.9001f, 23.5604f, 90, 94.4109f, 90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MergeSession m({}, 200000);
    m.set_cell(c.cell);
    m.set_space_group(c.group);
    const std::string path = std::string(TARVO_TEST_DATA "/real/") + c.file;
    m.add_hklf_file(path);
    const ParsonsEntries q = form_quotients(m.s, 0.0);
    ASSERT_GT(q.count, 100);
    std::map<Index, std::pair<double, double>> ours;
    for (const Quotient& v : quotients(q)) ours[{v.h, v.k, v.l}] = {v.q, v.sigma};

    const std::string script =
        "/usr/bin/python3 -c '\n"
        "import sys\n"
        "from cctbx import crystal, miller\n"
        "from cctbx.array_family import flex\n"
        "cs = crystal.symmetry(unit_cell=sys.argv[2], space_group_symbol=sys.argv[3])\n"
        "idx, i, s = flex.miller_index(), flex.double(), flex.double()\n"
        "for line in open(sys.argv[1]):\n"
        "    h, k, l = int(line[0:4]), int(line[4:8]), int(line[8:12])\n"
        "    if h == k == l == 0: break\n"
        "    f, sg = float(line[12:20]), float(line[20:28])\n"
        "    if sg <= 0: continue\n"
        "    idx.append((h, k, l)); i.append(f); s.append(max(sg, 0.0001))\n"
        "ma = miller.array(miller.set(cs, idx, anomalous_flag=True), i, s).map_to_asu()\n"
        "ma = ma.select(~ma.sys_absent_flags().data())\n"
        "groups = {}\n"
        "for h, f, sg in zip(ma.indices(), ma.data(), ma.sigmas()):\n"
        "    groups.setdefault(h, []).append((f, sg))\n"
        "def side(m):\n"
        "    w = [max(f / sg, 3) / sg for f, sg in m]\n"
        "    return sum(a * f for a, (f, sg) in zip(w, m)) / sum(w), sum(1 / sg ** 2 for f, sg in m) ** -0.5\n"
        "for h, m in groups.items():\n"
        "    mate = tuple(-x for x in h)\n"
        "    if mate not in groups or h < mate: continue\n"
        "    (ip, sp), (im, sm) = side(groups[h]), side(groups[mate])\n"
        "    if ip < 0 or im < 0 or ip + im < 1e-8: continue\n"
        "    print(*sorted([abs(x) for x in h]), (ip - im) / (ip + im), 2 * ((im * sp) ** 2 + (ip * sm) ** 2) ** 0.5 / (ip + im) ** 2)\n"
        "' " + path + " '" + std::to_string(c.cell[0]) + " " + std::to_string(c.cell[1]) + " " + std::to_string(c.cell[2]) +
        " " + std::to_string(c.cell[3]) + " " + std::to_string(c.cell[4]) + " " + std::to_string(c.cell[5]) + "' " +
        (std::string(c.group) == "C2" ? "C2" : "P212121") + " 2>/dev/null";
    const tarvo_test::CommandOutput out = tarvo_test::command_output(script);
    if (out.status != 0 || out.text.empty()) GTEST_SKIP() << "python3-cctbx not installed";
    // cctbx's pairs, keyed by their sorted |h|, |k|, |l| with the size of Q:
    // the two programs choose different representatives of a pair.
    std::multiset<std::tuple<int, int, int, long>> theirs, mine;
    std::istringstream lines(out.text);
    int a, b, d;
    double qv, sv;
    int n = 0;
    while (lines >> a >> b >> d >> qv >> sv) {
      theirs.insert({a, b, d, std::lround(std::fabs(qv) * 1e4)});
      ++n;
    }
    for (const auto& [h, v] : ours) {
      int x[3] = {std::abs(std::get<0>(h)), std::abs(std::get<1>(h)), std::abs(std::get<2>(h))};
      std::sort(x, x + 3);
      mine.insert({x[0], x[1], x[2], std::lround(std::fabs(v.first) * 1e4)});
    }
    EXPECT_EQ(n, q.count);
    std::vector<std::tuple<int, int, int, long>> differ;
    std::set_symmetric_difference(theirs.begin(), theirs.end(), mine.begin(), mine.end(), std::back_inserter(differ));
    // Rounding to 1e-4 may put a handful of quotients either side of a step.
    EXPECT_LE(differ.size(), 4u) << differ.size() << " of " << n;
  }
}

TEST(Parsons, Dialogue) {
  const std::vector<Measurement> obs = {{1, 1, 1, 330, 3}, {-1, -1, -1, 110, 3}, {2, 1, 1, 100, 3},
                                        {-2, -1, -1, 90, 3}, {3, 1, 1, 100, 3},  {-3, -1, -1, 80, 3}};
  const std::vector<Measurement> calc = {{1, 1, 1, 300, 1}, {-1, -1, -1, 100, 1}, {2, 1, 1, 110, 1},
                                         {-2, -1, -1, 90, 1}, {3, 1, 1, 100, 1},  {-3, -1, -1, 80, 1}};
  {
    // Two datasets: no number asked; a negative threshold asked again; the
    // file written and the fit reported.
    MergeSession m("-1\n\n\n\n");
    m.set_cell({7, 8, 9, 90, 90, 90});
    m.set_space_group("P1");
    m.add_dataset(calc, "calc");
    m.add_dataset(obs, "obs");
    m.s.disp.file_stem = (m.dir / "x").string();
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(m.dir.path());
    parsons_quotients(m.s, kMergeSymmetry);
    std::filesystem::current_path(cwd);
    const std::string out = m.out();
    EXPECT_EQ(tarvo_test::occurrences(out, " I/sigma threshold for I+ and I- [3.0]: "), 2);
    EXPECT_NE(out.find("       3 sorted Q-values written to file temp.ano"), std::string::npos) << out;
    EXPECT_EQ(out.find("Dataset number"), std::string::npos);
    EXPECT_NE(out.find(" Comparing experimental Parsons' Q-values with those from calculated data"), std::string::npos);
    EXPECT_NE(out.find(" Correlation coefficient"), std::string::npos) << out;
    const std::string file = m.dir.read("temp.ano");
    EXPECT_EQ(tarvo_test::lines_of(file).size(), 3u);
    // The most significant pair first: 1 1 1, Q = 0.5.
    EXPECT_EQ(file.substr(0, 22), "   1   1   1   0.50000");
    const std::string listing = m.listing();
    EXPECT_NE(listing.find("Correlation coefficient"), std::string::npos);
    EXPECT_NE(listing.find(std::string(79, '-')), std::string::npos);
  }
  {
    // A file that cannot be created: asked again, and an empty answer then
    // gives up. Three datasets would ask for a number; none is reached.
    MergeSession m("\nno/such/folder/q\n\n\n");
    m.set_cell({7, 8, 9, 90, 90, 90});
    m.set_space_group("P1");
    m.add_dataset(obs, "obs");
    parsons_quotients(m.s, kMergeSymmetry);
    const std::string out = m.out();
    EXPECT_EQ(tarvo_test::occurrences(out, "Cannot open file - folder no/such/folder does not exist"), 1) << out;
    EXPECT_EQ(out.find("sorted Q-values"), std::string::npos);
    EXPECT_NE(out.find(" Enter <CR> to continue"), std::string::npos);
  }
  {
    MergeSession m("\n");
    parsons_quotients(m.s, kMergeAll);
    EXPECT_NE(m.out().find("Non-centrosymmetric space group required"), std::string::npos);
  }
}

}  // namespace
