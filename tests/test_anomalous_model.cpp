// The MAD, SAD and SIR analyses on noise-free data of a light-atom model with
// two Se atoms in P2(1)2(1)2(1): intensities, |F_A| and the phases of the
// model and of its substructure from cctbx's direct summation, f' and f'' of
// Se from gemmi's Cromer-Liberman calculation (tools/anomalous_reference.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "setup/anomalous.hpp"
#include "setup/anomalous_fa.hpp"
#include "setup/anomalous_menu.hpp"
#include "test_merging_support.hpp"

namespace {

using namespace tarvo;
using tarvo_test::Measurement;
using tarvo_test::MergeSession;

struct Wave {
  double fp = 0, fdp = 0;
  std::vector<Measurement> obs;
};
// Key: |h|, |k|, |l|; the sign pattern tells a Friedel mate in P2(1)2(1)2(1),
// whose rotations change the signs of two indices.
using Key = std::tuple<int, int, int>;
Key key_of(int h, int k, int l) { return {std::abs(h), std::abs(k), std::abs(l)}; }
int parity(int h, int k, int l) { return (h < 0) + (k < 0) + (l < 0); }

struct Reference {
  std::vector<Wave> waves;
  std::vector<Measurement> native;
  struct Sub {
    int h, k, l;
    double fa, phi_t, phi_a;
  };
  std::map<Key, Sub> sub;
  std::map<std::tuple<int, int, int>, double> intensity[4];  // [wave][index] for the Friedel mates
};

// The model computed at the given energies (eV).
Reference load_reference(const std::string& energies) {
  Reference r;
  const auto out = tarvo_test::command_output("/usr/bin/python3 " TARVO_TEST_DATA
                                              "/../../tools/anomalous_reference.py 7 2.5 " +
                                                  energies);
  EXPECT_EQ(out.status, 0);
  std::istringstream in(out.text);
  std::string word;
  while (in >> word) {
    if (word == "cell") {
      double v;
      for (int i = 0; i < 6; ++i) in >> v;
    } else if (word == "wave") {
      int n;
      double e;
      Wave w;
      in >> n >> e >> w.fp >> w.fdp;
      r.waves.push_back(w);
    } else if (word == "obs") {
      int n, h, k, l;
      double i;
      in >> n >> h >> k >> l >> i;
      // Sigmas of one per cent, and a floor for the weakest.
      r.waves[static_cast<std::size_t>(n - 1)].obs.push_back(
          {h, k, l, static_cast<float>(i), static_cast<float>(0.01 * i + 0.5)});
      r.intensity[n][{h, k, l}] = i;
    } else if (word == "native") {
      int h, k, l;
      double i;
      in >> h >> k >> l >> i;
      r.native.push_back({h, k, l, static_cast<float>(i), static_cast<float>(0.01 * i + 0.5)});
    } else if (word == "ref") {
      Reference::Sub s;
      in >> s.h >> s.k >> s.l >> s.fa >> s.phi_t >> s.phi_a;
      r.sub[key_of(s.h, s.k, s.l)] = s;
    }
  }
  return r;
}

// Remote, peak and a point 3 eV below the Se K edge, at the foot of the edge
// (f'' 0.5, f' only 0.4 below the peak's).
const Reference& reference() {
  static const Reference ref = load_reference("13000 12661.8 12655");
  return ref;
}

// Remote, peak and inflection: the inflection taken at the edge itself, where
// f' has its minimum.
const Reference& reference_at_edge() {
  static const Reference ref = load_reference("13000 12661.8 12658");
  return ref;
}

void prepare(MergeSession& m) {
  m.set_cell({36, 40, 44, 90, 90, 90});
  m.set_space_group("P2(1)2(1)2(1)");
}

double correlation(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    syy += y[i] * y[i];
    sxy += x[i] * y[i];
  }
  return (n * sxy - sx * sy) / std::sqrt((n * sxx - sx * sx) * (n * syy - sy * sy));
}

// The angle between two phases, 0 .. 180 degrees.
double phase_error(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 360.0);
  return d > 180.0 ? 360.0 - d : d;
}

// Each value divided by the rms value of its shell of 100 neighbours in 1/d^2.
std::vector<double> normalised(const std::vector<double>& v, const std::vector<double>& s2) {
  std::vector<std::size_t> order(v.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return s2[a] < s2[b]; });
  std::vector<double> out(v.size());
  for (std::size_t start = 0; start < order.size(); start += 100) {
    const std::size_t end = std::min(order.size(), start + 100);
    double sum = 0;
    for (std::size_t j = start; j < end; ++j) sum += v[order[j]] * v[order[j]];
    const double rms = std::sqrt(sum / static_cast<double>(end - start));
    for (std::size_t j = start; j < end; ++j) out[order[j]] = v[order[j]] / rms;
  }
  return out;
}

struct FaRecord {
  int h, k, l;
  double fa, sigma;
  int phase;
};

std::vector<FaRecord> read_fa_file(const std::string& text) {
  std::vector<FaRecord> v;
  for (const std::string& line : tarvo_test::lines_of(text)) {
    const std::vector<double> f = tarvo_test::fields(line, {4, 4, 4, 8, 8, 4});
    v.push_back({static_cast<int>(f[0]), static_cast<int>(f[1]), static_cast<int>(f[2]), f[3], f[4],
                 static_cast<int>(f[5])});
  }
  return v;
}

std::string f_answer(const Wave& w, double factor = 1.0) {
  std::ostringstream o;
  o << w.fp * factor << ' ' << w.fdp * factor << '\n';
  return o.str();
}

// Counting-statistics sigmas for exact intensities: sigma^2 = 0.002 <I> I +
// (0.02 I)^2, so that the mean intensity is measured to I/sigma 20 and one of
// 1/500 of the mean to I/sigma 1.
std::vector<Measurement> with_counting_sigmas(std::vector<Measurement> obs) {
  double mean = 0;
  for (const Measurement& m : obs) mean += m.f;
  mean /= static_cast<double>(obs.size());
  for (Measurement& m : obs) m.sigma = static_cast<float>(std::sqrt(0.002 * mean * m.f + 0.0004 * m.f * m.f));
  return obs;
}

TEST(AnomalousModel, MadFaAndPhaseDifferencesAgreeWithTheSubstructure) {
  struct Case {
    const char* what;
    const Reference& (*model)();
    bool counting;
    double min_cc;
  };
  // The overall scale of each wavelength to the remote (G exp(b s2), fitted to
  // ln(F_remote/F) over every reflection with F > S) also takes up the mean
  // change of the amplitudes with f' and f'', which is real dispersive signal:
  // left unscaled, the same data give a correlation of 0.99. The fit leans on
  // the weakest reflections, whose ratio the f''^2 |F_A|^2 term moves most.
  // With the third wavelength at the foot of the edge (f'' 0.5 against 3.6
  // and 3.8) and one-per-cent sigmas that let reflections at 1/500 of the mean
  // intensity into the fit, the FA values correlate only to about 0.8; with
  // the inflection at the edge and counting sigmas, to about 0.91.
  const Case cases[] = {
      {"inflection at the edge, counting sigmas", reference_at_edge, true, 0.9},
      {"third wavelength below the edge, sigmas of one per cent", reference, false, 0.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reference& ref = c.model();
    ASSERT_EQ(ref.waves.size(), 3u);
    // Remote as dataset 1, then peak and inflection; no local scaling, unit
    // dispersive weight, B = 20, an FA file, no instruction file.
    tarvo_test::ScratchDir dir;
    const std::string fa = (dir / "mad.hkl").string();
    const std::string answers = "M\n0\n1\n" + f_answer(ref.waves[0]) + "2\n" + f_answer(ref.waves[1]) + "3\n" +
                                f_answer(ref.waves[2]) + "\n\n\n\n" + fa + "\nN\n\n";
    MergeSession m(answers, 200000);
    prepare(m);
    for (const Wave& w : ref.waves) m.add_dataset(c.counting ? with_counting_sigmas(w.obs) : w.obs, "wave");
    const int before = m.s.laue.dataset_count;
    anomalous_analysis(m.s);
    ASSERT_EQ(m.s.laue.dataset_count, before + 1) << m.out();
    EXPECT_EQ(m.s.laue.dataset_current, before + 1);
    const std::vector<FaRecord> recs = read_fa_file(dir.read("mad.hkl"));
    ASSERT_GT(recs.size(), 1000u);
    EXPECT_EQ(recs.back().h, 0);
    std::vector<double> ours, theirs, resolutions;
    std::vector<std::pair<double, double>> strong;  // (|F_A|, phase error)
    for (std::size_t i = 0; i + 1 < recs.size(); ++i) {
      const FaRecord& r = recs[i];
      const auto it = ref.sub.find(key_of(r.h, r.k, r.l));
      ASSERT_NE(it, ref.sub.end());
      const Reference::Sub& s = it->second;
      ours.push_back(r.fa);
      theirs.push_back(s.fa);
      resolutions.push_back(r.h * r.h / (36.0 * 36.0) + r.k * r.k / (40.0 * 40.0) + r.l * r.l / (44.0 * 44.0));
      // A Friedel mate of cctbx's index has the opposite phase difference.
      double delta = s.phi_t - s.phi_a;
      if ((parity(r.h, r.k, r.l) - parity(s.h, s.k, s.l)) % 2 != 0) delta = -delta;
      strong.push_back({s.fa, phase_error(r.phase, delta)});
    }
    // Both sets put on one fall-off with resolution (each value over the rms
    // of its shell of 100), as the FA values are normalised to an effective B.
    const std::vector<double> s2 = resolutions;
    const double cc = correlation(normalised(ours, s2), normalised(theirs, s2));
    EXPECT_GT(cc, c.min_cc);
    std::sort(strong.begin(), strong.end(), [](auto& a, auto& b) { return a.first > b.first; });
    double sum = 0;
    const std::size_t half = strong.size() / 2;
    for (std::size_t i = 0; i < half; ++i) sum += strong[i].second;
    EXPECT_LT(sum / static_cast<double>(half), 20.0);
  }
}

TEST(AnomalousModel, RefiningOneSetRecoversItsFprimeAndFdoubleprime) {
  const Reference& ref = reference();
  ASSERT_EQ(ref.waves.size(), 3u);
  // The peak (set 2) typed 20 % off, refined against the other two, accepted.
  const std::string answers = "M\n0\n1\n" + f_answer(ref.waves[0]) + "2\n" + f_answer(ref.waves[1], 1.2) + "3\n" +
                              f_answer(ref.waves[2]) + "\n2\nA\n\n\n\n\n\n";
  MergeSession m(answers, 200000);
  prepare(m);
  for (const Wave& w : ref.waves) m.add_dataset(w.obs, "wave");
  anomalous_analysis(m.s);
  // The last fit table in the listing: set, f', Rf', f'', Rf''.
  const std::vector<std::string> lines = tarvo_test::lines_of(m.listing());
  std::string set2;
  for (const std::string& l : lines) {
    if (l.size() > 40 && l.substr(0, 3) == "  2" && l.find('.') != std::string::npos) set2 = l;
  }
  ASSERT_FALSE(set2.empty()) << m.out();
  const std::vector<double> v = tarvo_test::fields(set2, {3, 10, 9, 10, 9});
  EXPECT_NEAR(v[1], ref.waves[1].fp, 0.1 * std::fabs(ref.waves[1].fp));
  EXPECT_NEAR(v[3], ref.waves[1].fdp, 0.1 * std::fabs(ref.waves[1].fdp));
}

TEST(AnomalousModel, SadAndSirDifferencesAreThoseOfTheAmplitudes) {
  const Reference& ref = reference();
  ASSERT_EQ(ref.waves.size(), 3u);
  struct Case {
    Experiment type;
    bool native;
  };
  for (const Case c : {Case{Experiment::kSad, false}, Case{Experiment::kSir, true}}) {
    SCOPED_TRACE(static_cast<char>(c.type));
    MergeSession m({}, 200000);
    prepare(m);
    AnomalousWork v;
    std::vector<Block> blocks;
    std::int32_t next = 0;
    if (c.native) {
      m.add_dataset(ref.native, "native");
    }
    m.add_dataset(ref.waves[1].obs, "peak");
    next = 1;
    for (int d = 1; d <= m.s.laue.dataset_count; ++d) {
      const MergedBlock b = merge_block(m.s.store, m.s.symm.reflection_count, d, crystal_frame(m.s), v, next);
      ASSERT_EQ(b.end, MergedBlock::End::kMerged);
      blocks.push_back(b.block);
      next = b.block.last + 1;
    }
    if (c.native) {
      const ReferenceScaling r = scale_to_reference(crystal_frame(m.s), v, blocks[0], blocks[1], ScalingSphere{});
      ASSERT_EQ(r.end, ReferenceScaling::End::kScaled);
    }
    delta_f(v, c.type, blocks);
    std::vector<double> ours, theirs;
    std::vector<std::tuple<double, double, double>> pairs;  // |F_P|, |F_PH|, 1/d^2
    for (std::int32_t i = blocks.back().first; i <= blocks.back().last; ++i) {
      const int h = v.H[i], k = v.K[i], l = v.L[i];
      const auto& peak = ref.intensity[2];
      // cctbx gave both (h, k, l) and its mate for its own unique set: find
      // the pair among the symmetry equivalents of ours.
      double ip = -1, im = -1;
      for (int sh : {1, -1})
        for (int sk : {1, -1})
          for (int sl : {1, -1}) {
            const auto f = peak.find({sh * h, sk * k, sl * l});
            if (f == peak.end()) continue;
            // Equivalent by a rotation (an even number of sign changes) or by
            // the Friedel opposite.
            const int flips = (sh < 0 && h != 0) + (sk < 0 && k != 0) + (sl < 0 && l != 0);
            (flips % 2 == 0 ? ip : im) = f->second;
          }
      if (c.type == Experiment::kSad) {
        // A centric reflection is measured on one side only: no difference.
        EXPECT_EQ(is_absent(v.anomalous[i]), h == 0 || k == 0 || l == 0);
        if (h != 0 && k != 0 && l != 0) {
          ASSERT_GE(ip, 0);
          ASSERT_GE(im, 0);
          EXPECT_NEAR(v.anomalous[i], std::sqrt(ip) - std::sqrt(im), 1e-3 * std::sqrt(ip)) << h << ' ' << k << ' ' << l;
        }
      } else {
        EXPECT_TRUE(is_absent(v.anomalous[i]));
        const auto sub = ref.sub.find(key_of(h, k, l));
        ASSERT_NE(sub, ref.sub.end());
        double native = -1;
        for (const Measurement& n : ref.native) {
          if (key_of(n.h, n.k, n.l) == key_of(h, k, l)) native = n.f;
        }
        if (native < 0 || is_absent(v.dispersive[i])) continue;
        if (im < 0) im = ip;  // centric: both halves are one
        ours.push_back(v.dispersive[i]);
        pairs.push_back({std::sqrt(native), std::sqrt(0.5 * (ip + im)),
                         h * h / (36.0 * 36.0) + k * k / (40.0 * 40.0) + l * l / (44.0 * 44.0)});
      }
    }
    if (c.type == Experiment::kSir) {
      ASSERT_GT(ours.size(), 1000u);
      // The derivative on the native's scale: the straight line
      // ln(|F_P|/|F_PH|) = ln G + b s2 fitted by least squares.
      double n = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
      for (const auto& [fp, fph, s2] : pairs) {
        const double t = std::log(fp / fph);
        n += 1;
        sx += s2;
        sxx += s2 * s2;
        sy += t;
        sxy += s2 * t;
      }
      const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx), lng = (sy - b * sx) / n;
      for (const auto& [fp, fph, s2] : pairs) theirs.push_back(std::exp(lng + b * s2) * fph - fp);
      EXPECT_GT(correlation(ours, theirs), 0.99);
    }
  }
}

TEST(AnomalousModel, FitComponentsFollowTheSubstructureOnACommonScale) {
  // Blocks on the absolute scale of the model, left unscaled: the dispersive
  // component is |F_A| cos(phi_T - phi_A)/f0 and the anomalous one
  // 2 |F_A| sin(phi_T - phi_A)/f0 (first order in f'/f0 and f''/f0).
  const Reference& ref = reference();
  ASSERT_EQ(ref.waves.size(), 3u);
  MergeSession m({}, 200000);
  prepare(m);
  for (const Wave& w : ref.waves) m.add_dataset(w.obs, "wave");
  AnomalousWork v;
  std::vector<Block> blocks;
  std::int32_t next = 1;
  for (int d = 1; d <= 3; ++d) {
    MergedBlock b = merge_block(m.s.store, m.s.symm.reflection_count, d, crystal_frame(m.s), v, next);
    ASSERT_EQ(b.end, MergedBlock::End::kMerged);
    b.block.fp = ref.waves[static_cast<std::size_t>(d - 1)].fp;
    b.block.fdp = ref.waves[static_cast<std::size_t>(d - 1)].fdp;
    blocks.push_back(b.block);
    next = b.block.last + 1;
  }
  const MadPass p = mad_fit_pass(v, blocks, 1.0, -1);
  std::vector<double> x, xr, y, yr;
  for (std::int32_t i = p.results.first; i <= p.results.last; ++i) {
    const int h = v.H[i], k = v.K[i], l = v.L[i];
    const Reference::Sub& s = ref.sub.at(key_of(h, k, l));
    double delta = (s.phi_t - s.phi_a) / 57.29578;
    if ((parity(h, k, l) - parity(s.h, s.k, s.l)) % 2 != 0) delta = -delta;
    ASSERT_FALSE(is_absent(v.dispersive[i]));
    x.push_back(v.dispersive[i]);
    xr.push_back(s.fa * std::cos(delta));
    if (h == 0 || k == 0 || l == 0) continue;
    ASSERT_FALSE(is_absent(v.anomalous[i]));
    y.push_back(v.anomalous[i]);
    yr.push_back(2 * s.fa * std::sin(delta));
  }
  EXPECT_GT(correlation(x, xr), 0.98);
  EXPECT_GT(correlation(y, yr), 0.99);
}

}  // namespace
