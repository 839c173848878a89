// The face-indexed absorption correction, option F of the dataset menu: the
// record tests, the copy's records and names, and whole runs of the dialogue
// on small files written here and on a measured-like file made by
// tools/make_face_absorption_fixture.py (a box crystal whose transmission
// factors numpy worked out), after which symmetry equivalents must agree.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "scaling/face_absorption_menu.hpp"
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
    try {
      gausab(t.s, tolerance, name);
    } catch (const ProgramEnd&) {
      ADD_FAILURE() << "the answers ran out\n" << t.out();
    }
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
  // An alpha (CE B1) across the 40th byte is left out whole, never cut.
  EXPECT_EQ(face_correction_label(std::string(39, 'n') + "\xCE\xB1.raw"), std::string(39, 'n') + " abscor[F]");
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

namespace tarvo {
namespace {

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// Whole runs over small files: which records end up in the new dataset,
// what is asked and what the listing and the console say.
TEST(FaceAbsorption, ReadingRules) {
  struct Case {
    const char* what;
    std::vector<std::string> file;
    std::string answers;  // after the file name
    int stored;           // -1: no dataset added
    std::vector<std::string> listing, console;
    int questions = 0;  // " Enter C to continue or <CR> to abort: " asked
    int copy_questions = 1;
  };
  const std::string bad = record(6, 100, 1, 0.1);
  const Case cases[] = {
      {"first record 0 0 0: an empty dataset", {kEnd, record(2, 100, 1)}, "N\n", 0,
       {"\n       0 Reflections corrected from file ", "\n\nMinimum and maximum transmission = 1.00000 0.00000\n"},
       {}},
      {"no terminator", {record(2, 100, 1), record(3, 50, 1)}, "N\n", 2, {}, {}},
      {"yes to the copy question is too long: asked again", {record(2, 100, 1), kEnd}, "yes\nN\n", 1, {}, {}, 0, 2},
      {"sigma 0 is passed over", {record(2, 100, 0), record(3, 100, 1), kEnd}, "N\n", 1, {}, {}},
      {"bad cosines: C goes on, later ones counted without a question",
       {record(2, 100, 1), bad, record(3, 100, 1), record(5, 100, 1, -0.2), kEnd}, "N\nC\n", 2,
       {"\n       2 Reflections with bad direction cosines ignored;\nworst was number       3 with error in "
        "sinsq(theta) =  0.0444\n"},
       {"      2 Bad direction cosines; worst error is  0.04442 (reflection #3)"}, 1},
      {"bad cosines: an empty answer abandons", {record(2, 100, 1), bad, kEnd}, "N\n\n", -1, {}, {}, 1},
      {"sin(theta) > 1", {record(23, 100, 1), record(2, 100, 1), record(24, 100, 1), kEnd}, "N\nc\n", 1,
       {"\n       2 Reflections with sin(theta) > 1 ignored;\nworst was number       2 with sin(theta) =  1.0661\n"},
       {" ** Sin(theta) greater than one **",
        "      2 Reflections with sin(theta) > 1; worst is  1.0661", "(reflection #2)"},
       1},
      {"zero cosines end the data", {record(2, 100, 1), record(1, 100, 1, 0, true), record(3, 100, 1), kEnd},
       "N\n\n", 1, {"\n       1 Reflections corrected from file "},
       {"Zero direction cosines for reflection number       2"}},
      {"bad format: an empty answer abandons", {record(2, 100, 1), "   1   0   0   x", kEnd}, "N\n\n", -1, {},
       {" ** Bad file format or missing cosines **"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Correction r;
    r.write("x.raw", c.file);
    r.answer(to_file(r.path("x")) + c.answers);
    r.run();
    Session& s = r.t.s;
    const std::string out = r.t.out();
    if (c.stored < 0) {
      EXPECT_EQ(s.laue.dataset_count, 1);
      EXPECT_EQ(s.symm.reflection_count, 3);
      EXPECT_EQ(s.p3.absorption_type, 0);
    } else {
      ASSERT_EQ(s.laue.dataset_count, 2) << out;
      EXPECT_EQ(s.laue.dataset_labels[2].text(), r.path("x.raw") + " abscor[F]");
      EXPECT_EQ(s.symm.reflection_count, 3 + c.stored);
      // Nothing corrected: the CIF items keep what they had.
      EXPECT_EQ(s.p3.absorption_type, c.stored > 0 ? 1 : 0);
      if (c.stored == 0) {
        EXPECT_EQ(s.p3.transmission_min, 1.0f);
        EXPECT_EQ(s.p3.transmission_max, 1.0f);
      }
    }
    for (std::int32_t i = 1; i <= 3; ++i) EXPECT_EQ(s.store.F[i], 10.0f * i);
    EXPECT_EQ(occurrences(out, " Enter C to continue or <CR> to abort: "), c.questions);
    EXPECT_EQ(occurrences(out, " Copy whole of input file with updated I and sigma(I) ? [N]: "), c.copy_questions);
    for (const auto& text : c.console) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    const std::string listing = r.t.listing();
    for (const auto& text : c.listing) EXPECT_NE(listing.find(text), std::string::npos) << text << "\n" << listing;
  }
}

// A retry after a bad line reads the new file from its start and keeps
// nothing of the first.
TEST(FaceAbsorption, RetryWithAnotherFile) {
  Correction r;
  r.write("x.raw", {record(2, 100, 1), record(3, 100, 1), "   1   0   0   x", kEnd});
  r.write("y.raw", {record(4, 100, 1), kEnd});
  r.answer(to_file(r.path("x")) + "N\nR\n" + r.path("y.raw") + "\nN\n");
  r.run();
  Session& s = r.t.s;
  ASSERT_EQ(s.laue.dataset_count, 2);
  EXPECT_EQ(s.symm.reflection_count, 4);
  EXPECT_EQ(s.store.H[4], 4);
  EXPECT_EQ(s.laue.dataset_labels[2].text(), r.path("y.raw") + " abscor[F]");
  EXPECT_EQ(r.default_name, r.path("y.raw"));
}

TEST(FaceAbsorption, StoreFull) {
  Correction r;
  std::vector<std::string> file;
  for (int i = 0; i < 250; ++i) file.push_back(record(2 + i % 5, 100, 1));
  r.write("x.raw", file);
  r.answer(to_file(r.path("x")) + "N\n");
  r.run();
  EXPECT_EQ(r.t.s.laue.dataset_count, 2);
  EXPECT_EQ(r.t.s.symm.reflection_count, 200);
  EXPECT_NE(r.t.out().find(" ** Too many reflections; rest of input file ignored **"), std::string::npos);
}

// Corrected values too large for the copy's columns: the whole copy is
// written again with a factor 0.1, and the store is brought below 9999.99.
TEST(FaceAbsorption, CopyFactorAndRescaling) {
  Correction r;
  // (2 0 0) and (3 0 0) have T near 0.83 in the cube at mu = 1: 99999.99/T
  // is beyond the copy's columns.
  r.write("x.raw", {record(3, 500, 5), record(2, 99999.99, 10), record(2, -9000, 20), kEnd});
  r.answer(to_file(r.path("x")) + "Y\n\n");
  r.run();
  Session& s = r.t.s;
  ASSERT_EQ(s.symm.reflection_count, 6);
  const std::string copy = r.t.dir.read("x.abc");
  EXPECT_EQ(copy.find('*'), std::string::npos) << copy;
  std::vector<std::string> lines;
  std::istringstream in(copy);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  // The store holds I/T times 0.01 (the largest, near 120000, brought below
  // 9999.99); the copy the same values times 0.1.
  const std::string out = r.t.out();
  EXPECT_NE(out.find(" ** Data multiplied by 0.0100  to bring onto reasonable scale **"), std::string::npos) << out;
  for (int j = 0; j < 3; ++j) {
    CosineRecord rec;
    ASSERT_EQ(parse_cosine_record(lines[static_cast<std::size_t>(j)], rec), CosineRecordStatus::kReflection);
    EXPECT_NEAR(rec.intensity, 10.0 * s.store.F[4 + j], std::fabs(10.0 * s.store.F[4 + j]) * 1e-4 + 0.5);
  }
  const double t = 99999.99 / (100.0 * s.store.F[5]);
  EXPECT_GT(t, 0.7);
  EXPECT_LT(t, 0.9);
}

// A corrected intensity below -9999.99 with a small sigma: written without
// decimals, never as asterisks, and read back as it was.
TEST(FaceAbsorption, LargeNegativeIntensityCopied) {
  Correction r;
  r.write("x.raw", {record(2, 100, 1), record(2, -9000, 20), kEnd});
  r.answer(to_file(r.path("x")) + "Y\n\n");
  r.run();
  Session& s = r.t.s;
  ASSERT_EQ(s.symm.reflection_count, 5);
  const std::string copy = r.t.dir.read("x.abc");
  EXPECT_EQ(copy.find('*'), std::string::npos) << copy;
  const std::string second = copy.substr(copy.find('\n') + 1);
  CosineRecord rec;
  ASSERT_EQ(parse_cosine_record(second, rec), CosineRecordStatus::kReflection);
  // The store was brought below 9999.99 by 0.1; the copy has the factor 1.
  EXPECT_NEAR(rec.intensity, 10.0 * s.store.F[5], 0.51);
  EXPECT_LT(rec.intensity, -9999.99f);
  EXPECT_EQ(second[19], '.');  // (F8.0)
}

TEST(FaceAbsorption, CopyMayNotReplaceTheInput) {
  Correction r;
  r.write("x.raw", {record(2, 100, 1), kEnd});
  const std::string original = r.t.dir.read("x.raw");
  r.answer(to_file(r.path("x")) + "Y\n" + r.path("x.raw") + "\nN\n");
  r.run();
  EXPECT_NE(r.t.out().find("Output file must differ from input file"), std::string::npos);
  EXPECT_EQ(r.t.dir.read("x.raw"), original);
  EXPECT_EQ(r.t.s.laue.dataset_count, 2);
}

// The crystal stage's questions, as answers to them go. The session starts
// with mu = 4 mm^-1 (Z times mu per formula unit).
TEST(FaceAbsorption, CrystalStage) {
  struct Case {
    const char* what;
    std::string answers;
    bool corrected;
    std::vector<std::string> console;
    std::vector<std::string> not_in_console;
    float wavelength = 0.71073f;
    float mu = 4.0f;  // Z times mu per formula unit afterwards
    float formula_units = 1.0f;
    bool empty_list = false;
    std::string after_file = "N\n";
  };
  const Case cases[] = {
      {"Q at the entry", "q\n", false, {}, {"Crystal face indices"}},
      {"empty list: the incomplete-crystal question at once", "\n\n\n", false,
       {" ** Incomplete crystal or face outside crystal **"}, {"Current wavelength"}, 0.71073f, 4.0f, 1.0f, true},
      // The cosines were made for 0.71073 A: with the new wavelength they fail.
      {"wavelength 0 and -1 asked again", "\n\n0\n-1\n1.54178\n\n\n", true,
       {" ** Zero or negative wavelength not allowed **", " ** Bad direction cosines **"}, {}, 1.54178f, 4.0f,
       1.0f, false, "N\nC\n"},
      {"mu 0 asked again", "\n\n\n0\n\n3\n\n", true,
       {" ** Zero or negative absorption coefficient not allowed **"}, {}, 0.71073f, 3.0f},
      {"mu kept per formula unit", "\n\n\n8\n\n", true, {" Current absorption coefficient is   4.000 mm-1"}, {},
       0.71073f, 8.0f, 4.0f},
      {"no formula units: mu per formula unit unchanged", "\n\n\n8\n\n", true,
       {" Current absorption coefficient is   0.000 mm-1"}, {}, 0.71073f, 0.0f, 0.0f},
      {"precision 100.001 and 0 refused, 100 taken", "\n\n\n\n100.001\n0\n100\n", true,
       {" ** Percentage precision outside allowed range **", "Percentage precision =100.000       8 Grid points"}, {}},
      {"a face wholly outside, then deleted", "\n1 1 1 1.0\n\n\n\n\nF\n1 1 1\n\n\n\n\n", true,
       {"    7 Faces  +   8 Corners  =  12 Edges  +  2", " ** Incomplete crystal or face outside crystal **",
        "    6 Faces  +   8 Corners  =  12 Edges  +  2"},
       {}},
      {"a face missing, then abandoned", "\n0 0 -1\n\n\n\n\n\n", false,
       {" ** Incomplete crystal or face outside crystal **"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Correction r;
    Session& s = r.t.s;
    s.cont.formula_units = c.formula_units;
    s.cont.mu_per_formula = c.formula_units > 0 ? 4.0f / c.formula_units : 1.0f;
    if (c.empty_list) s.p3.face_count = 0;
    r.write("x.raw", {record(2, 100, 1), kEnd});
    r.answer(c.answers + (c.corrected ? r.path("x") + "\n" + c.after_file : ""));
    r.run();
    const std::string out = r.t.out() + r.t.listing();
    EXPECT_EQ(s.laue.dataset_count, c.corrected ? 2 : 1) << out;
    EXPECT_FLOAT_EQ(s.disp.wavelength, c.wavelength);
    if (c.formula_units > 0) {
      EXPECT_FLOAT_EQ(s.cont.mu_per_formula * c.formula_units, c.mu);
    } else {
      EXPECT_EQ(s.cont.mu_per_formula, 1.0f);
    }
    for (const auto& text : c.console) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    for (const auto& text : c.not_in_console) EXPECT_EQ(out.find(text), std::string::npos) << text;
  }
}

// A crystal so absorbing that the computed transmission underflows: the
// factor is held at 0.0001 and the data stay finite.
TEST(FaceAbsorption, TransmissionFloor) {
  Correction r;
  r.write("x.raw", {record(2, 100, 1), kEnd});
  r.answer("\n\n\n100000\n\n" + r.path("x") + "\nN\n");
  r.run();
  Session& s = r.t.s;
  ASSERT_EQ(s.symm.reflection_count, 4);
  EXPECT_TRUE(std::isfinite(s.store.F[4]));
  // 100 / 0.0001 = 10^6, brought below 9999.99 by 0.001.
  EXPECT_NEAR(s.store.F[4], 1000.0f, 0.01f);
  EXPECT_NEAR(s.p3.transmission_min, 1.0e-4f, 1e-9f);
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// The measured file me3snh, copied to a .raw name, on its own cell with a
// crystal of the six {100} faces: every record is corrected, none has bad
// cosines at the tolerance 0.01, and every T lies between 0 and 1.
TEST(FaceAbsorption, MeasuredFile) {
  Correction r;
  Session& s = r.t.s;
  s.store.allocate(10000);
  s.symm.reflection_count = 0;
  s.laue.dataset_count = 0;
  DatasetAppender first(s);
  first.add(1, 0, 0, 10.0f, 1.0f);
  first.commit("first");
  s.laue.cell_original = {6.2620f, 6.8220f, 8.6400f, 67.410f, 80.920f, 62.620f};
  s.disp.volume_original = volume(s.laue.cell_original);
  s.laue.lattice_class = 0;
  r.t.dir.copy_in(std::string(TARVO_TEST_DATA) + "/real/me3snh/me3snh.hkl", "me3snh.raw");
  r.answer(to_file(r.path("me3snh")) + "N\n\n");
  r.run();
  ASSERT_EQ(s.laue.dataset_count, 2);
  EXPECT_EQ(s.symm.reflection_count, 1 + 3569);
  const std::string listing = r.t.listing();
  EXPECT_EQ(listing.find("bad direction cosines"), std::string::npos);
  EXPECT_NE(listing.find("\n    3569 Reflections corrected from file "), std::string::npos);
  EXPECT_GT(s.p3.transmission_min, 0.0f);
  EXPECT_LE(s.p3.transmission_max, 1.0f);
  EXPECT_LT(s.p3.transmission_min, s.p3.transmission_max);
  // Without a lattice class the run ends with an Enter.
  EXPECT_NE(r.t.out().rfind(" Enter <CR> to continue"), std::string::npos);
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// The whole program: me3snh read with its cell, then the dataset menu's F
// with six faces typed in, mu typed (no cell contents are known), the
// default file me3snh.raw and a copy under its default name.
TEST(FaceAbsorption, WholeProgram) {
  tarvo_test::ScratchDir dir;
  const std::string me3snh = std::string(TARVO_TEST_DATA) + "/real/me3snh/me3snh.hkl";
  dir.copy_in(me3snh, "me3snh.hkl");
  dir.copy_in(me3snh, "me3snh.raw");
  const std::string answers =
      "6.2620 6.8220 8.6400 67.410 80.920 62.620\n0 0 0 0 0 0\nMo\n\n\n"
      "D\nF\n\n1 0 0 0.1\n-1 0 0 0.1\n0 1 0 0.12\n0 -1 0 0.12\n0 0 1 0.08\n0 0 -1 0.08\n\n"
      "\n1.5\n\n\nY\n\n\nE\nQ\n";
  const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir.path(), {"-t", "me3snh.hkl"}, answers, 60);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  const std::string out = tarvo_test::visible(r.out);
  EXPECT_NE(out.find(" (no extension needed if .raw) [me3snh.raw]: "), std::string::npos) << out;
  EXPECT_NE(out.find(" Output file name [me3snh.abc]: "), std::string::npos) << out;
  EXPECT_NE(out.find("\n    3569 Reflections corrected, min. and max. transmission:"), std::string::npos) << out;
  EXPECT_NE(out.find("me3snh.raw abscor[F]"), std::string::npos);  // the dataset list
  const std::string copy = dir.read("me3snh.abc");
  EXPECT_EQ(std::count(copy.begin(), copy.end(), '\n'), 3569);
  const std::string listing = dir.read("me3snh.tvo");
  EXPECT_NE(listing.find("GAUSSIAN FACE-INDEXED ABSORPTION CORRECTIONS\n\nReflection data read from file me3snh.raw\n"),
            std::string::npos);
  EXPECT_NE(listing.find("Input file copied to me3snh.abc with corrected I and sigma(I)\n"), std::string::npos);
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// The program ends at a question half-way through a run with a copy: the
// partial copy does not take the place of the older file of that name.
TEST(FaceAbsorption, RunEndedHalfWayLeavesNoPartialCopy) {
  Correction r;
  r.write("x.raw", {record(2, 100, 1), record(6, 100, 1, 0.1), kEnd});
  r.t.dir.write("x.abc", "older copy\n");
  r.answer(to_file(r.path("x")) + "Y\n\n");
  std::string name = "x";
  float tolerance = 0.01f;
  EXPECT_THROW(gausab(r.t.s, tolerance, name), ProgramEnd);
  EXPECT_EQ(r.t.dir.read("x.abc"), "older copy\n");
  EXPECT_EQ(r.t.s.laue.dataset_count, 1);
}

}  // namespace
}  // namespace tarvo
