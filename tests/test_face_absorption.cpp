// The face-indexed absorption correction, option F of the dataset menu: the
// record tests, the copy's records and names, and whole runs of the dialogue
// on small files written here and on a measured-like file made by
// tools/make_face_absorption_fixture.py (a box crystal whose transmission
// factors numpy worked out), after which symmetry equivalents must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/cell_geometry.hpp"
#include "core/cosine_records.hpp"
#include "core/dataset_store.hpp"
#include "scaling/absorption_rescale.hpp"
#include "scaling/face_absorption.hpp"
#include "scaling/scaling.hpp"
#include "scripted_session.hpp"

namespace tarvo {
namespace {

using tarvo_test::ScriptedSession;

constexpr double kWavelength = 0.71073;

// A record (h 0 0) on the cubic cell of edge 8 A with both beams in the a-b
// plane, symmetric about a*: u1 = u2 = sin(theta), u3 = -u4 = -cos(theta),
// which pass the cosine test exactly. `skew` turns both beams away from
// that by adding to u1 and u2.
std::string record(int h, double i, double sigma, double skew = 0.0, bool zero = false) {
  const double s = kWavelength * h / 8.0 / 2.0;
  const double c = std::sqrt(std::max(0.0, 1.0 - s * s));
  double u[6] = {s + skew, s + skew, -c, c, 0, 0};
  if (zero) {
    for (double& v : u) v = 0;
  }
  char line[128];
  std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f%4d%8.5f%8.5f%8.5f%8.5f%8.5f%8.5f", h, 0, 0, i, sigma, 1, u[0],
                u[1], u[2], u[3], u[4], u[5]);
  return line;
}

const std::string kEnd = "   0   0   0    0.00    0.00   0";

// A session with a cube of edge 0.2 mm on a cubic cell of 8 A, mu 1 mm^-1
// per formula unit, one earlier dataset of three reflections.
struct Correction {
  explicit Correction(const std::string& answers = {}) : t(answers) {
    Session& s = t.s;
    s.store.allocate(200);
    s.laue.cell_original = {8, 8, 8, 90, 90, 90};
    s.laue.cell_current = s.laue.cell_original;
    s.disp.volume_original = 512;
    s.disp.wavelength = static_cast<float>(kWavelength);
    s.cont.formula_units = 1;
    s.cont.mu_per_formula = 1.0f;
    s.laue.lattice_class = 14;
    const float cube[6][4] = {{1, 0, 0, 0.1f}, {-1, 0, 0, 0.1f}, {0, 1, 0, 0.1f},
                              {0, -1, 0, 0.1f}, {0, 0, 1, 0.1f}, {0, 0, -1, 0.1f}};
    s.p3.face_count = 6;
    for (int f = 0; f < 6; ++f)
      for (int j = 0; j < 4; ++j) s.p3.faces[f + 1][j] = cube[f][j];
    DatasetAppender first(s);
    for (int i = 1; i <= 3; ++i) first.add(i, 0, 0, 10.0f * i, 1.0f);
    first.commit("first");
  }
  std::string path(const std::string& name) const { return (t.dir / name).string(); }
  void write(const std::string& name, const std::vector<std::string>& lines) const {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    t.dir.write(name, text);
  }
  void answer(const std::string& more) { t.con.add_answers(more); }
  void run() {
    std::string name = "unused";
    float tolerance = 0.01f;
    gausab(t.s, tolerance, name);
    default_name = name;
  }
  ScriptedSession t;
  std::string default_name;
};

// The answers up to the copy question: entry, faces kept, wavelength, mu,
// precision, the file.
std::string to_file(const std::string& path) { return "\n\n\n\n\n" + path + "\n"; }

TEST(FaceAbsorption, CosineTests) {
  struct Case {
    const char* what;
    std::string line;
    CosineVerdict verdict;
  };
  const Case cases[] = {
      {"exact cosines", record(3, 100, 1), CosineVerdict::kGood},
      {"cosines off by 0.1", record(6, 100, 1, 0.1), CosineVerdict::kBadCosines},
      {"sin(theta) above 1 with matching cosines", record(23, 100, 1), CosineVerdict::kSinThetaAboveOne},
      // (23 0 0): sin^2(theta) = 1.04; zero cosines give an error of 1.04.
      {"zero cosines beyond the tolerance: bad cosines first", record(23, 100, 1, 0, true),
       CosineVerdict::kBadCosines},
      {"zero cosines, sin^2(theta) within the tolerance", record(1, 100, 1, 0, true), CosineVerdict::kZeroCosines},
  };
  const Cell cell = {8, 8, 8, 90, 90, 90};
  const CrystalMetric metric = crystal_metric(cell, 512, kWavelength);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CosineRecord r;
    ASSERT_EQ(parse_cosine_record(c.line, r), CosineRecordStatus::kReflection);
    EXPECT_EQ(check_cosines(metric, r, 0.01).verdict, c.verdict);
  }
  // sin^2(theta) of (1 0 0) is (0.71073 / 16)^2 = 0.001973; the error of
  // all-zero cosines is that.
  CosineRecord r;
  parse_cosine_record(record(1, 100, 1, 0, true), r);
  EXPECT_NEAR(check_cosines(metric, r, 0.01).error, 0.001973, 1e-6);
}

TEST(FaceAbsorption, CopyRecordsAndNames) {
  struct Case {
    const char* what;
    double i, sigma;
    const char* columns_13_to_28;
  };
  const Case cases[] = {
      {"two decimals", 1234.567, 12.345, " 1234.57   12.35"},  // 12.345 is 12.3449... in binary
      {"no decimals from 9999.99", 9999.99, 10.0, "  10000.     10."},
      {"sigma decides", 100.0, 12345.6, "    100.  12346."},
      {"large negative intensity", -54321.0, 100.0, " -54321.    100."},
      {"the largest that fits", -99999.99, 1.0, "-100000.      1."},
      {"small negative", -9999.98, 1.0, "-9999.98    1.00"},
  };
  const std::string line = "   1   2   3 1111.11   22.22   7 0.10000 0.20000 0.30000 0.40000 0.50000 0.60000 extra";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    append_copy_line(out, line, c.i, c.sigma);
    EXPECT_EQ(out.substr(0, 12), line.substr(0, 12));
    EXPECT_EQ(out.substr(12, 16), c.columns_13_to_28);
    EXPECT_EQ(out.substr(28), line.substr(28));
    CosineRecord r;
    ASSERT_EQ(parse_cosine_record(out, r), CosineRecordStatus::kReflection);
    EXPECT_NEAR(r.intensity, c.i, 0.51);
  }
  std::string shorter;
  append_copy_line(shorter, "   1   2   3", 5.0, 1.0);
  EXPECT_EQ(shorter, "   1   2   3    5.00    1.00");

  struct Name {
    const char* typed;
    const char* stem;
  };
  const Name names[] = {{"x.raw", "x"}, {"./x.raw", "./x"}, {"../data/x.y.raw", "../data/x.y"}, {"dir.d/x", "dir.d/x"},
                        {"x", "x"}};
  for (const Name& n : names) EXPECT_EQ(copy_stem(n.typed), n.stem) << n.typed;
  EXPECT_EQ(face_correction_label("short.raw"), "short.raw abscor[F]");
  EXPECT_EQ(face_correction_label(std::string(45, 'n') + ".raw"), std::string(40, 'n') + " abscor[F]");
}

TEST(FaceAbsorption, TransmissionsAlikeWithAnyNumberOfThreads) {
  const Cell cell = {8, 8, 8, 90, 90, 90};
  const CrystalMetric metric = crystal_metric(cell, 512, kWavelength);
  P3 p3;
  const float faces[7][4] = {{1, 0, 0, 0.1f}, {-1, 0, 0, 0.1f}, {0, 1, 0, 0.12f}, {0, -1, 0, 0.1f},
                             {0, 0, 1, 0.2f}, {0, 0, -1, 0.1f}, {1, 1, 1, 0.2f}};
  p3.face_count = 7;
  for (int f = 0; f < 7; ++f)
    for (int j = 0; j < 4; ++j) p3.faces[f + 1][j] = faces[f][j];
  const Polyhedron poly = build_polyhedron(p3, metric);
  ASSERT_EQ(poly.status, PolyhedronStatus::kClosed);
  const CrystalModel model = CrystalModel::build(poly, metric, cell, 512, 3.0, 0.1);
  std::vector<std::array<float, 6>> u(3000);
  for (std::size_t i = 0; i < u.size(); ++i) {
    const float a = 0.001f * static_cast<float>(i);
    u[i] = {std::cos(a), std::sin(3 * a), std::sin(a), std::cos(5 * a), 0.3f, -0.4f};
  }
  std::vector<float> one(u.size()), many(u.size());
  transmissions(model, u, one, 1);
  transmissions(model, u, many, 5);
  EXPECT_EQ(one, many);
}

// The file of the box crystal: corrected, the equivalents agree and each
// reflection gets back the intensity it had before absorption.
TEST(FaceAbsorption, BoxCrystalEquivalentsAgree) {
  Correction r;
  Session& s = r.t.s;
  // The crystal of the file, typed into the editor over the cube.
  std::string answers = "\n";
  answers += "1 0 0 0.10\n-1 0 0 0.10\n0 1 0 0.15\n0 -1 0 0.15\n0 0 1 0.20\n0 0 -1 0.20\n\n";
  answers += "\n2.0\n\n";  // wavelength kept, mu 2, precision kept
  r.t.dir.copy_in(std::string(TARVO_TEST_DATA) + "/absorption/box.raw", "box.raw");
  answers += r.path("box") + "\nY\n\n";
  r.t.con.add_answers(answers);
  s.laue.cell_original = {5, 6, 7, 90, 90, 90};
  s.disp.volume_original = 210;
  r.run();

  ASSERT_EQ(s.laue.dataset_count, 2) << r.t.out();
  EXPECT_EQ(s.laue.dataset_current, 2);
  EXPECT_EQ(r.default_name, r.path("box.raw"));
  EXPECT_EQ(s.cont.mu_per_formula, 2.0f);

  // The file: its records with I0 and T in columns 81-100.
  std::vector<std::string> lines;
  {
    std::istringstream in(r.t.dir.read("box.raw"));
    for (std::string l; std::getline(in, l);) {
      if (l.size() > 80) lines.push_back(l);
    }
  }
  ASSERT_EQ(s.symm.reflection_count, 3 + static_cast<int>(lines.size()));
  double tmin = 1, tmax = 0, worst = 0;
  std::map<std::array<int, 3>, std::vector<double>> groups, raw_groups;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const std::int32_t i = 4 + static_cast<std::int32_t>(j);
    const double i0 = std::stod(lines[j].substr(80, 10)), t = std::stod(lines[j].substr(90, 10));
    const double observed = std::stod(lines[j].substr(12, 8));
    tmin = std::min(tmin, t);
    tmax = std::max(tmax, t);
    EXPECT_EQ(s.store.NDS[i], 2);
    worst = std::max(worst, std::fabs(s.store.F[i] / i0 - 1.0));
    const std::array<int, 3> key = {std::abs(s.store.H[i]), std::abs(s.store.K[i]), std::abs(s.store.L[i])};
    groups[key].push_back(s.store.F[i]);
    raw_groups[key].push_back(observed);
  }
  // The grid of 16 points per axis against numpy's 64: within 0.3 %.
  EXPECT_LT(worst, 0.003);
  // R(int) = sum |I - <I>| / sum I over groups of equivalents (mmm).
  auto rint = [](const std::map<std::array<int, 3>, std::vector<double>>& g) {
    double num = 0, den = 0;
    for (const auto& [key, v] : g) {
      double mean = 0;
      for (double x : v) mean += x;
      mean /= static_cast<double>(v.size());
      for (double x : v) {
        num += std::fabs(x - mean);
        den += x;
      }
    }
    return num / den;
  };
  EXPECT_GT(rint(raw_groups), 0.03);
  EXPECT_LT(rint(groups), 0.002);
  EXPECT_EQ(s.p3.absorption_type, 1);
  EXPECT_NEAR(s.p3.transmission_min, tmin, 0.003);
  EXPECT_NEAR(s.p3.transmission_max, tmax, 0.003);

  // The copy reads back as the new dataset.
  CosineLineReader copy;
  ASSERT_EQ(copy.open(r.path("box.abc")), CosineLineReader::OpenStatus::kOk);
  std::string_view line;
  std::int32_t i = 4;
  CosineRecord rec;
  while (copy.next(line)) {
    ASSERT_EQ(parse_cosine_record(line, rec), CosineRecordStatus::kReflection) << line;
    EXPECT_EQ(rec.h, s.store.H[i]);
    EXPECT_NEAR(rec.intensity, s.store.F[i], 0.0051);
    EXPECT_NEAR(rec.sigma, s.store.S[i], 0.0051);
    // Columns beyond 28 as they were.
    EXPECT_EQ(std::string(line.substr(28)), lines[static_cast<std::size_t>(i - 4)].substr(28));
    ++i;
  }
  EXPECT_EQ(i, s.symm.reflection_count + 1);

  const std::string listing = r.t.listing();
  for (const char* expected :
       {"GAUSSIAN FACE-INDEXED ABSORPTION CORRECTIONS\n\nReflection data read from file ",
        "Wavelength = 0.71073 Angstroms    Absorption coefficient =   2.000 mm^-1\n",
        "Percentage precision =  0.100    4096 Grid points employed\n\n",
        " with corrected I and sigma(I)\n\nCrystal face indices and distances from refrence point\n\n"
        "     H       K       L   Distance (mm)\n\n    1.00    0.00    0.00    0.100\n",
        "    0.00    0.00   -1.00    0.200\n\n    6 Faces  +   8 Corners  =  12 Edges  +  2\n",
        "\n     194 Reflections corrected from file ", "\n\nMinimum and maximum transmission ="}) {
    EXPECT_NE(listing.find(expected), std::string::npos) << expected << "\n" << listing;
  }
  EXPECT_NE(r.t.out().find("     194 Reflections corrected, min. and max. transmission:"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
