// Robustness of the readers: measured reflection files and instrument files,
// mutated at random, fed to the import and the start-up questions: a fixed
// number of seeded cases, the same on any machine. Nothing may crash or hang (run under the sanitizer build to
// catch memory faults), every stored value stays finite, and a later import
// never disturbs the datasets already stored.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/cosine_records.hpp"
#include "core/dataset_store.hpp"
#include "core/reflection_records.hpp"
#include "core/space_groups.hpp"
#include "dialogue_harness.hpp"
#include "driver/instrument_files.hpp"
#include "driver/road.hpp"
#include "scaling/face_absorption_menu.hpp"
#include "setup/rfree_menu.hpp"

namespace tarvo {
namespace {

// A longer pass: TARVO_FUZZ_FACTOR multiplies the number of cases of each
// test and TARVO_FUZZ_SEED sets their random sequence.
int cases(int usual) {
  const char* factor = std::getenv("TARVO_FUZZ_FACTOR");
  return factor != nullptr && std::atoi(factor) > 1 ? usual * std::atoi(factor) : usual;
}
unsigned fuzz_seed() {
  const char* seed = std::getenv("TARVO_FUZZ_SEED");
  return seed != nullptr ? static_cast<unsigned>(std::atol(seed)) : 12345u;
}

// The first lines of a measured file, as a seed.
std::string seed(const std::string& relative, int lines) {
  std::ifstream in(std::string(TARVO_TEST_DATA) + "/real/" + relative, std::ios::binary);
  std::string text, line;
  for (int i = 0; i < lines && std::getline(in, line); ++i) text += line + "\n";
  return text;
}

const char* const kInstrumentSeed =
    "FILEID Vordane-1.0\nCELL 10.0 11.0 12.0 90 100.5 90\nCELLSD 0.001 0.002 0.003 0.01 0.02 0.03\n"
    "CHEM C6 H6 O2\nAUTO 1 2 3 4 5 6 omega\nMORP block\nSOUR Mo\nCCOL 'pale red'\n"
    "CSIZ 0.30 0.10 0.20 1.45 293K\nDNSM flotation\nREDU a b c 1.5\nCHECKR 3 100\n"
    "QUELGL 25 3.5 27.8 1 0 0\nFACE 1 0 0 0.05\nFACE 0 -1 0 0.1\nREFL 1 2 3 a b 10.0\n";

class Mutator {
 public:
  explicit Mutator(unsigned seed) : random_(seed) {}

  std::string mutate(std::string text) {
    const int edits = 1 + pick(8);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = text.empty() ? 0 : pick(static_cast<int>(text.size()));
      switch (pick(7)) {
        case 0:  // replace a byte
          if (!text.empty()) text[at] = byte();
          break;
        case 1:  // insert bytes
          text.insert(at, std::string(1 + pick(4), byte()));
          break;
        case 2:  // delete a stretch
          if (!text.empty()) text.erase(at, 1 + pick(40));
          break;
        case 3:  // insert a troublesome token
          text.insert(at, kTokens[pick(static_cast<int>(std::size(kTokens)))]);
          break;
        case 4: {  // a very long line, now and then longer than the longest a line may be, with
                   // a record after it that must never be read
          const bool overlong = pick(4) == 0;
          char c = byte();
          if (overlong && (c == '\n' || c == '\r')) c = ' ';
          std::string run(overlong ? LineReader::kLongestLine + 1 + pick(3000) : 100 + pick(5000), c);
          if (overlong) run += "   3   3   3  777.00    7.00";
          text.insert(at, run);
          break;
        }
        case 5:  // cut the file
          text.resize(at);
          break;
        default:  // repeat a stretch
          if (!text.empty()) text.insert(at, text.substr(pick(static_cast<int>(text.size())), 1 + pick(200)));
          break;
      }
    }
    return text;
  }

  int pick(int n) { return n <= 0 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(random_); }

 private:
  char byte() {
    static const char kFavourites[] = "0123456789 .-+EeDdK?;'\t\r\n\x01\x7f\xff";
    if (pick(3) == 0) return static_cast<char>(pick(256));
    return kFavourites[pick(static_cast<int>(sizeof kFavourites) - 1)];
  }
  static constexpr const char* kTokens[] = {"1E+38",  "9E99",   "-3.4E38", "1D-45", "nan", "inf", "99999999",
                                            "-999",   "\n\n",    ";",       "CELL ", "CSIZ ", "K",   "0   0   0",
                                            "FACE 1", "?",       "1.E39",   "-0.00", "\0",  "  "};
  std::mt19937 random_;
};

// Lines of a text as the line reader counts them: LF, CR LF and a lone CR
// each end one; a last line without an end counts too.
std::int32_t count_lines(const std::string& text) {
  std::int32_t lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++lines;
  }
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') ++lines;
  return lines;
}

// No dataset added since `first` holds more records than `per_line` for each
// line of the file: a reader that took the rest of a line for records of
// their own (the rest of an over-long line, say) breaks this.
void expect_records_within_lines(const Session& s, int first, const std::string& text, int per_line) {
  const std::int32_t lines = count_lines(text);
  for (int d = first; d <= s.laue.dataset_count; ++d) {
    std::int32_t n = 0;
    for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) n += s.store.NDS[i] == d ? 1 : 0;
    ASSERT_LE(n, per_line * lines) << "dataset " << d;
  }
}

void expect_store_sound(const Session& s) {
  ASSERT_LE(s.symm.reflection_count, s.store.capacity);
  ASSERT_LE(s.laue.dataset_count, kMaxDatasets);
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
    ASSERT_TRUE(std::isfinite(s.store.F[i])) << i;
    ASSERT_TRUE(std::isfinite(s.store.S[i])) << i;
    ASSERT_GT(s.store.S[i], 0.0f) << i;  // floored, then perhaps scaled down
    ASSERT_GE(s.store.NDS[i], 1);
    ASSERT_LE(s.store.NDS[i], s.laue.dataset_count);
  }
  for (int c = 1; c <= 9; ++c) ASSERT_TRUE(std::isfinite(s.sabs.absence_class_mean_i_over_sigma[c]));
}

TEST(ImportFuzz, RecordParserOnRandomLines) {
  Mutator m(20240611u);
  const std::string seeds[] = {"   1   2   3    1234    10.5", "   0   0  21-119.407 318.291  78",
                               "  -7  -5   0    0.38    1.13   1-0.56594-0.05313 0.24694-0.48340 0.74666-0.54790"};
  for (long n = 0; n < cases(25000); ++n) {
    std::string line = m.mutate(seeds[n % 3]);
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 32) c = ' ';
    }
    ReflectionRecord r;
    for (bool amplitudes : {false, true}) {
      if (parse_hklf_record(line, r, amplitudes) == RecordStatus::kReflection) {
        ASSERT_TRUE(std::isfinite(r.f)) << line;
        ASSERT_TRUE(std::isfinite(r.sigma)) << line;
        ASSERT_FALSE(r.h == 0 && r.k == 0 && r.l == 0) << line;
        if (amplitudes) {
          ASSERT_TRUE(std::isfinite(r.f * r.f)) << line;
        }
      }
    }
  }
}

// The reader of records with direction cosines, line by line and through
// its line reader: a record that reads has finite numbers, a terminator
// has zero indices, and no line given out is longer than 256 characters or
// holds a control character.
TEST(ImportFuzz, CosineRecordsOnRandomText) {
  Mutator m(fuzz_seed() + 7);
  const std::string file_seed = seed("me3snh/me3snh.hkl", 40);
  long n = 0;
  for (int run = 0; run < cases(3000); ++run) {
    CosineLineReader in;
    in.open_text(m.mutate(file_seed));
    std::string_view line;
    CosineRecord r;
    for (int pass = 0; pass < 2; ++pass) {
      while (in.next(line)) {
        ASSERT_LE(line.size(), CosineLineReader::kWidth);
        for (char c : line) ASSERT_GE(static_cast<unsigned char>(c), 32u);
        const CosineRecordStatus status = parse_cosine_record(line, r);
        if (status == CosineRecordStatus::kBad) continue;
        ASSERT_TRUE(std::isfinite(r.intensity) && std::isfinite(r.sigma)) << line;
        for (float u : r.u) ASSERT_TRUE(std::isfinite(u)) << line;
        ASSERT_EQ(status == CosineRecordStatus::kEnd, r.h == 0 && r.k == 0 && r.l == 0) << line;
        ++n;
      }
      ASSERT_TRUE(in.rewind());
    }
  }
  EXPECT_GT(n, 1000);
}

// Mutated files with direction cosines through the whole face-indexed
// correction: whatever the file holds, the store stays sound, the earlier
// dataset stays as it was and at most one dataset is added.
TEST(ImportFuzz, MutatedCosineFilesThroughTheFaceCorrection) {
  const std::string file_seed = seed("me3snh/me3snh.hkl", 60);
  Mutator m(fuzz_seed() + 8);
  tarvo_test::ScratchDir dir;
  int runs = 0;
  while (runs < cases(100)) {
    dir.write("x.raw", m.mutate(file_seed));
    SCOPED_TRACE(testing::Message() << "run " << runs);
    // Entry, faces, wavelength, mu, precision, the file, a copy (every other
    // run), then C to go on past bad cosines or R to read the file again.
    const std::string copy = runs % 2 == 0 ? "N\n" : "Y\n\n";
    ScriptedConsole console("\n\n\n1.5\n\n" + (dir / "x").string() + "\n" + copy + "C\nC\nR\n\n" + copy + "C\n");
    Session s(console);
    s.store.allocate(runs % 5 == 4 ? 40 : 2000);  // sometimes too small
    DatasetAppender first(s);
    for (int i = 0; i < 5; ++i) first.add(i + 1, 0, 0, 100.0f * (i + 1), 1.0f);
    first.commit("first");
    s.laue.cell_original = {6.2620f, 6.8220f, 8.6400f, 67.410f, 80.920f, 62.620f};
    s.disp.volume_original = 316.5f;
    s.laue.lattice_class = 1;
    const float faces[6][4] = {{1, 0, 0, 0.1f}, {-1, 0, 0, 0.1f}, {0, 1, 0, 0.1f},
                               {0, -1, 0, 0.1f}, {0, 0, 1, 0.1f}, {0, 0, -1, 0.1f}};
    s.p3.face_count = 6;
    for (int f = 0; f < 6; ++f)
      for (int j = 0; j < 4; ++j) s.p3.faces[f + 1][j] = faces[f][j];
    float tolerance = 0.01f;
    std::string name = "x";
    try {
      gausab(s, tolerance, name);
    } catch (const ProgramEnd&) {
    }
    expect_store_sound(s);
    ASSERT_LE(s.laue.dataset_count, 2);
    for (int i = 1; i <= 5; ++i) {
      ASSERT_EQ(s.store.H[i], i);
      ASSERT_EQ(s.store.F[i], 100.0f * i);
      ASSERT_EQ(s.store.NDS[i], 1);
    }
    if (s.laue.dataset_count == 2) {
      ASSERT_TRUE(s.p3.absorption_type == 0 || s.p3.absorption_type == 1);
      ASSERT_TRUE(std::isfinite(s.p3.transmission_min) && std::isfinite(s.p3.transmission_max));
    }
    if (HasFatalFailure()) return;
    ++runs;
  }
}

TEST(ImportFuzz, InstrumentLines) {
  Mutator m(77u);
  std::vector<std::string> lines;
  std::istringstream in(kInstrumentSeed);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ScriptedConsole console;
  Session s(console);
  start_instrument_file(instrument_records(s));
  for (int run = 0; run < cases(32000); ++run) {
    std::string line = m.mutate(lines[static_cast<std::size_t>(m.pick(static_cast<int>(lines.size())))]);
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 32) c = ' ';
    }
    apply_instrument_line(instrument_records(s), line);
    const int n = m.pick(14) - 2;
    const std::size_t length = 2 + static_cast<std::size_t>(m.pick(30));
    ASSERT_LE(exstr(line, n, length).size(), length) << line;
    ASSERT_GE(s.p3.face_count, 0);
    ASSERT_LE(s.p3.face_count, P3::kMaxFaces);
    for (float v : s.laue.cell_current) ASSERT_TRUE(std::isfinite(v)) << line;
    for (float v : s.disp.cell_esd) ASSERT_TRUE(std::isfinite(v)) << line;
    ASSERT_TRUE(std::isfinite(s.p3.cell_theta_min) && std::isfinite(s.p3.cell_theta_max)) << line;
  }
}

TEST(ImportFuzz, MutatedFilesThroughImportAndStartup) {
  const std::string hkl_seeds[] = {seed("ccdc677069/CCDC677069.hkl", 150), seed("me3snh/me3snh.hkl", 150),
                                   seed("oz167/oz167.hkl", 150), seed("ga_al_pftb/p21c.hkl", 150)};
  Mutator m(fuzz_seed());
  tarvo_test::ScratchDir dir;
  const std::string stem = (dir / "x").string();
  int runs = 0;
  while (runs < cases(1250)) {
    const std::string hkl = m.mutate(hkl_seeds[runs % 4]);
    dir.write("x.hkl", hkl);
    dir.write("x.zwp", m.mutate(kInstrumentSeed));
    const bool later = runs % 3 == 2;
    SCOPED_TRACE(testing::Message() << "run " << runs << (later ? " (later import)" : ""));

    // Whatever the file holds, a cell and a lattice type finish the
    // start-up; answers that run out end the run, which is allowed too.
    ScriptedConsole console(later ? "\n\n" : "10 10 10 90 90 90\nP\n0 0 0 0 0 0\nMo\n\nP\n");
    Session s(console);
    s.store.allocate(runs % 5 == 4 ? 40 : 2000);  // sometimes too small
    s.gui.frontend_mode = runs % 2;
    std::vector<float> before;
    if (later) {
      DatasetAppender first(s);
      for (int i = 0; i < 5; ++i) first.add(i + 1, 0, 0, 100.0f * (i + 1), 1.0f);
      first.commit("first");
      s.run.import_count = 1;
      s.sabs.index_matrix = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
      for (int i = 1; i <= 5; ++i) before.push_back(s.store.F[i]);
    }
    s.disp.file_stem = stem;
    s.cont.data_file_type = "hkl";
    s.laue.data_type_code = '4';
    try {
      const ImportEnd end = import_reflections(s);
      if (!later && (end == ImportEnd::kRead || end == ImportEnd::kNoData)) startup_cell_and_lattice(s);
    } catch (const ProgramEnd&) {
    }
    expect_store_sound(s);
    expect_records_within_lines(s, later ? 2 : 1, hkl, 1);
    if (later) {
      ASSERT_GE(s.laue.dataset_count, 1);
      for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(s.store.H[i], i);
        ASSERT_EQ(s.store.F[i], before[static_cast<std::size_t>(i - 1)]);
        ASSERT_EQ(s.store.NDS[i], 1);
      }
    }
    if (s.laue.lattice_original != '\0') {
      const float v = s.disp.volume_original;
      ASSERT_TRUE(std::isfinite(v) && v > 0.0f);
    }
    if (HasFatalFailure()) return;
    ++runs;
  }
}

// The readers of other programs' files, each from its own seed: Scalepack
// merged and unmerged, XDS_ASCII, the reflection loop of a CIF and the HKLF 4
// records embedded in one.
TEST(ImportFuzz, MutatedFilesOfOtherFormats) {
  struct Format {
    const char* name;  // the file read
    char type;
    std::string seed;
  };
  const Format formats[] = {
      {"x.sca", 'D',
       "    1\n -987\n    79.336    79.336    37.797    90.000    90.000    90.000 p43212\n"
       "   1   2   3  1234.5    12.3   -99.0     0.0\n   1   2   4    1234      12    1000      15\n"
       "   0   0   6 8241985    65.1\n   2   0   0                   777.7     7.7\n"},
      {"x.sca", 'D',
       "    2 P 1 21 1\n  1  0  0  0  1  0  0  0  1\n  0  0  0\n -1  0  0  0  1  0  0  0 -1\n  0  6  0\n"
       "   0   0  -2   0   0   2     0 0 0  2 23742.8   113.8\n   1   0  -2   1   0   2    14 0 0  2 -7907.2   177.9\n"
       "   1   1  -2   1   1   2    14 1 0  2  1901.0     0.0\n"},
      {"XDS_ASCII.HKL", 'X', seed("protein_301_helical/XDS_ASCII.HKL", 120)},
      {"x.fcf", 'F', seed("fen4/2242624.hkl", 90)},
      {"x.fco", 'F',
       "data_xd\n_cell_length_a 10.1234(5)\n_cell_length_b 11.5(2)\n_cell_length_c 12.25\n_cell_angle_alpha 90\n"
       "_cell_angle_beta 101.3(1)\n_cell_angle_gamma 90.0\nloop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n"
       "_refln_F_meas\n_refln_F_sigma\n_refln_A_calc\n_refln_B_calc\n_refln_XD_refine_code\n"
       "-9 2 7 86.902 2.340 13.2 -1.5 1\n-9 8 1 91.665 0.741 10.1 2.2 0\n-8 -8 1 97.097 1.878 7.19 3.3 -1\n"},
      {"x.cif", 'B', seed("fen4/2242624.cif", 300)},
      // Other programs' spellings: the DDL2 names of the macromolecular
      // archive, HKLF 4 records under another prefix, an overflowing I(-).
      {"x.cif", 'F',
       "data_r1xyzsf\n_cell.length_a 50.000\n_cell.length_b 50.000\n_cell.length_c 80.000\n_cell.angle_alpha 90.00\n"
       "_cell.angle_beta 90.00\n_cell.angle_gamma 120.00\n#\nloop_\n_refln.crystal_id\n_refln.index_h\n"
       "_refln.index_k\n_refln.index_l\n_refln.intensity_meas\n_refln.intensity_sigma\n_refln.F_meas_au\n"
       "_refln.F_meas_sigma_au\n_refln.status\n1 1 0 2 510.8 13.6 22.6 0.3 o\n1 19 2 3 16332.8 536.8 127.8 2.1 f\n"
       "1 -3 4 1 88.1 3.2 9.4 0.17 o\n"},
      {"x.cif", 'B',
       std::string("_cell_length_a 10.0\n_cell_length_b 11.0\n_cell_length_c 12.0\n_cell_angle_alpha 90\n"
                   "_cell_angle_beta 100.0(1)\n_cell_angle_gamma 90\n_other_hkl_checksum 1234\n_other_hkl_file\n;\n") +
           "   1   0   0 2000.00   20.00   1\n  -1   2   3  100.00    2.00   1\n   0   0   0    0.00    0.00   0\n;\n"},
      {"x.sca", 'D',
       "    1\n -987\n    50.000    50.000    80.000    90.000    90.000   120.000 p3121\n"
       "   1   0   2   512.3    10.2   498.7    11.0\n  19   2   3 16333.4 17143.9 ******* 26861.1\n"
       "   4   0   0********    12.3   100.0     1.0\n"},
  };
  Mutator m(fuzz_seed() + 1);
  tarvo_test::ScratchDir dir;
  int runs = 0;
  while (runs < cases(2400)) {
    const Format& f = formats[runs % std::size(formats)];
    const std::string name = f.name;
    const std::string text = m.mutate(f.seed);
    dir.write(name, text);
    const bool later = runs % 3 == 2;
    SCOPED_TRACE(testing::Message() << "run " << runs << ' ' << name << (later ? " (later import)" : ""));

    // The block question, the refusal's Enter, the cell of the file or the
    // prompt, the crystal data and the lattice; answers that run out end
    // the run, which is allowed too.
    ScriptedConsole console(later ? std::string(1, f.type) + "\n\n\n\n"
                                  : "\n\n10 10 10 90 90 90\n0 0 0 0 0 0\nMo\n\nP\n");
    Session s(console);
    s.store.allocate(runs % 5 == 4 ? 40 : 2000);  // sometimes too small
    s.gui.frontend_mode = runs % 2;
    std::vector<float> before;
    if (later) {
      DatasetAppender first(s);
      for (int i = 0; i < 5; ++i) first.add(i + 1, 0, 0, 100.0f * (i + 1), 1.0f);
      first.commit("first");
      s.run.import_count = 1;
      s.run.main_menu_reached = true;
      s.run.ask_file_type = true;
      s.sabs.index_matrix = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
      for (int i = 1; i <= 5; ++i) before.push_back(s.store.F[i]);
    }
    s.disp.file_stem = (dir / name.substr(0, name.find('.'))).string();
    s.cont.data_file_type = name.substr(name.find('.') + 1);
    s.laue.data_type_code = f.type;
    try {
      const ImportEnd end = import_reflections(s);
      if (!later && (end == ImportEnd::kRead || end == ImportEnd::kNoData)) startup_cell_and_lattice(s);
    } catch (const ProgramEnd&) {
    }
    expect_store_sound(s);
    expect_records_within_lines(s, later ? 2 : 1, text, f.type == 'D' ? 2 : 1);
    if (later) {
      ASSERT_GE(s.laue.dataset_count, 1);
      for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(s.store.H[i], i);
        ASSERT_EQ(s.store.F[i], before[static_cast<std::size_t>(i - 1)]);
        ASSERT_EQ(s.store.NDS[i], 1);
      }
    }
    if (s.laue.lattice_original != '\0') {
      const float v = s.disp.volume_original;
      ASSERT_TRUE(std::isfinite(v) && v > 0.0f);
    }
    if (HasFatalFailure()) return;
    ++runs;
  }
}

// Model files for ideal data, mutated: the model reader, the generation and
// the cell questions after it. Besides the store, the crystal must stay as it
// was unless a dataset was generated, and a generated cell must be real.
TEST(ImportFuzz, MutatedModelFiles) {
  const std::string seeds[] = {
      "TITL test\nCELL 1.5418 7.1 8.2 9.3 90 97.5 90\nLATT -7\nSYMM -X, 1/2+Y, -Z\nSFAC C O S\n"
      "DISP $S 0.3 0.55\nFVAR 1.0 0.6\nS1 3 0.1 0.2 0.3 11 0.02 0.03 0.025 0.004 0.006 -0.003\n"
      "O1 2 0.4 0.1 0.2 21 0.04\nAFIX 43\nH1 1 0.3 0.3 0.3 11 -1.2\nAFIX 0\nC1 1 0.35 0.62 0.05 =\n"
      "   -31 0.03\nHKLF 4\n",
      seed("fe_perchlorate_2240189/2240189.res", 60),
      seed("oz167/oz167.ins", 40),
  };
  Mutator m(fuzz_seed() + 2);
  tarvo_test::ScratchDir dir;
  int runs = 0;
  while (runs < cases(3600)) {
    dir.write("model.ins", m.mutate(seeds[runs % std::size(seeds)]));
    const bool later = runs % 3 == 2;
    SCOPED_TRACE(testing::Message() << "run " << runs << (later ? " (later import)" : ""));
    // Resolution and kind, then the cell questions and the lattice.
    const char* answers[] = {"2.5\nU\n", "3\nS\n", "2\nF\nU\n"};
    ScriptedConsole console(std::string(answers[runs % 3]) + "0 0 0 0 0 0\nMo\n\nP\n");
    Session s(console);
    s.store.allocate(runs % 5 == 4 ? 40 : 20000);  // sometimes too small
    s.gui.frontend_mode = 1;
    if (later) {
      DatasetAppender first(s);
      for (int i = 0; i < 5; ++i) first.add(i + 1, 0, 0, 100.0f * (i + 1), 1.0f);
      first.commit("first");
      s.run.import_count = 1;
      s.run.main_menu_reached = true;
    }
    s.disp.file_stem = (dir / "model").string();
    s.cont.data_file_type = "ins";
    s.laue.data_type_code = 'G';
    s.disp.wavelength = 0.5f;
    s.laue.cell_original = {5, 5, 5, 90, 90, 90};
    s.laue.cell_current = s.laue.cell_original;
    const int datasets = s.laue.dataset_count;
    ImportEnd end = ImportEnd::kNoData;
    try {
      end = import_reflections(s);
      if (end == ImportEnd::kRead || end == ImportEnd::kGenerated) startup_cell_and_lattice(s);
    } catch (const ProgramEnd&) {
    }
    expect_store_sound(s);
    if (s.laue.dataset_count == datasets) {
      ASSERT_EQ(s.disp.wavelength, 0.5f);
      ASSERT_EQ(s.laue.cell_original[0], 5.0f);
    } else {
      ASSERT_EQ(s.laue.dataset_count, datasets + 1);
      const float v = s.disp.volume_original;
      ASSERT_TRUE(std::isfinite(v) && v > 0.0f);
    }
    if (later) {
      for (int i = 1; i <= 5; ++i) ASSERT_EQ(s.store.H[i], i);
    }
    if (HasFatalFailure()) return;
    ++runs;
  }
}

// The R(free) reference readers, HKLF and X-PLOR/CNS, through the whole
// transfer: whatever the reference holds, the stored datasets stay as they
// were and nothing crashes or hangs.
TEST(ImportFuzz, MutatedRfreeReferences) {
  struct Reference {
    const char* name;
    std::string seed;
  };
  const Reference references[] = {
      {"ref.hkl", "   1   2   3  100.00    1.00  -1\n  -1   2  -3  100.00    1.00   1\n   0   0   2   50.00    1.00  -1\n"
                  "   2   1   1   20.00    2.00   0\n   0   0   0    0.00    0.00   0\n"},
      {"ref.fob", "NREFlection=         3\nANOMalous=FALSe { equiv. to HERMitian=TRUE}\n"
                  "DECLare NAME=TEST         DOMAin=RECIprocal   TYPE=INTE END\n"
                  "INDE    1    2    3 FOBS=   10.00 SIGMA=    1.00 TEST= 1\n"
                  "INDE    0    0    2 FOBS=    7.07 SIGMA=    0.10 TEST= 0\n"
                  " INDEx 2 1 1 FOBS= 4.5 SIGMA= 0.2 TEST= 1\n"},
  };
  int entry = 0;
  for (int e = 1; e <= kSpaceGroupEntries && entry == 0; ++e) {
    if (trimmed(spgnam(e)) == "P2(1)2(1)2(1)") entry = e;
  }
  ASSERT_GT(entry, 0);
  Mutator m(fuzz_seed() + 2);
  tarvo_test::ScratchDir dir;
  int runs = 0;
  while (runs < cases(2300)) {
    const Reference& r = references[runs % 2];
    dir.write(r.name, m.mutate(r.seed));
    SCOPED_TRACE(testing::Message() << "run " << runs << ' ' << r.name);
    const std::string cell = runs % 3 == 0 ? "C" : "O";
    ScriptedConsole console(cell + "\n" + (dir / r.name).string() + "\n100\nY\n5\nS\n0.001\n" +
                            (dir / "out.hkl").string() + "\n\n");
    Session s(console);
    s.store.allocate(runs % 5 == 4 ? 12 : 2000);  // sometimes no room for the work list
    s.laue.cell_transform = runs % 3 == 0 ? Matrix3{0, 1, 0, 1, 0, 0, 0, 0, -1} : kIdentity3;
    s.sabs.index_matrix = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
    s.laue.lattice_current = 'P';
    s.run.X = {0.01f, 0.02f, 0.015f, 0, 0, 0};
    s.spag.space_group_entry = entry;
    expsym(s);
    DatasetAppender first(s);
    for (int i = 0; i < 8; ++i) first.add(i - 3, (i * 5) % 4 - 1, i % 3 + 1, 100.0f * (i + 1) - 250.0f, 1.0f + i);
    first.commit("first");
    std::vector<float> before;
    for (int i = 1; i <= 8; ++i) before.push_back(s.store.F[i]);
    try {
      rfree_flags(s);
    } catch (const ProgramEnd&) {
    }
    ASSERT_EQ(s.symm.reflection_count, 8);
    ASSERT_EQ(s.laue.dataset_count, 1);
    for (int i = 1; i <= 8; ++i) {
      ASSERT_EQ(s.store.H[i], i - 4);
      ASSERT_EQ(s.store.F[i], before[static_cast<std::size_t>(i - 1)]);
      ASSERT_EQ(s.store.NDS[i], 1);
    }
    const std::string written = dir.read("out.hkl");
    for (const char* bad : {"nan", "inf"}) ASSERT_EQ(written.find(bad), std::string::npos);
    ++runs;
  }
}

}  // namespace
}  // namespace tarvo
