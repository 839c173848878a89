// Robustness of the condensed-data and DORMEK/RALIST readers and of the .raw
// copy: valid files mutated at random, read through the import (or copied),
// a fixed number of seeded cases. Nothing may crash or hang (run under the sanitizer
// build to catch memory faults), every stored value stays finite with a
// positive sigma and indices of a real reflection, a dataset stored before is
// left alone, and every written record keeps its columns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "console/console.hpp"
#include "core/cell_geometry.hpp"
#include "core/condensed_reader.hpp"
#include "core/dataset_store.hpp"
#include "core/raw_file_transform.hpp"
#include "dialogue_harness.hpp"
#include "driver/road.hpp"

namespace tarvo {
namespace {

// TARVO_FUZZ_FACTOR multiplies the number of cases of each test,
// TARVO_FUZZ_SEED changes its random sequence.
int cases(int usual) {
  const char* factor = std::getenv("TARVO_FUZZ_FACTOR");
  return factor != nullptr && std::atoi(factor) > 1 ? usual * std::atoi(factor) : usual;
}
unsigned fuzz_seed(unsigned fallback) {
  const char* seed = std::getenv("TARVO_FUZZ_SEED");
  return seed != nullptr ? static_cast<unsigned>(std::atol(seed)) : fallback;
}

// A few random edits: bytes replaced, inserted or deleted, tokens that sit
// at the edges of the formats, long lines (with `overlong`, now and then
// longer than the longest a line may be, a record-like text after them), cut
// files, repeated stretches.
std::string mutate(std::string text, std::mt19937& random, bool overlong = false) {
  static const char* const kTokens[] = {"-999", "9999", "   0", "1000", "HKLF", "-1", "\n", "1E+38", "9E99",
                                        "  -8", "-7", "99999999", "-", ".", "\t", "\r"};
  auto pick = [&random](std::size_t n) { return n == 0 ? std::size_t{0} : std::size_t{random() % n}; };
  const int edits = 1 + static_cast<int>(pick(6));
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = pick(text.size() + 1);
    switch (pick(overlong ? 7 : 6)) {
      case 0:
        if (!text.empty()) text[pick(text.size())] = static_cast<char>(random() % 3 ? "0123456789 -."[pick(13)] : random());
        break;
      case 1:
        text.insert(at, kTokens[pick(std::size(kTokens))]);
        break;
      case 2:
        text.erase(at, 1 + pick(30));
        break;
      case 3:
        text.insert(at, std::string(1 + pick(300), "9 -"[pick(3)]));
        break;
      case 4:
        text.resize(at);
        break;
      case 6:
        text.insert(at, std::string(LineReader::kLongestLine + 1 + pick(300), "9 -"[pick(3)]) +
                            "   3   3   3  777.00    7.00   9");
        break;
      default:
        if (!text.empty()) text.insert(at, text.substr(pick(text.size()), 1 + pick(160)));
        break;
    }
  }
  return text;
}

// Condensed data that read cleanly (checksum 9146): the worked example of
// the format, steps of both kinds, a reflection item at the end of a line.
const char* const kCondensedSeed =
    "HKLF -1 1 1 0 0 0 1 0 0 0 1 1 20304\n"
    "12505010  -5   3125050102310 999  -1   1120091231000 100  12 -50 -49  49 -991999\n"
    "9999   1   1   1   1   1   1   1   1   1   1   1   1   1   1   1   1   1   1   0\n"
    "9146\n";

const char* const kDormekSeed =
    "   1  -2   3                          " "   12.00" " " "    0.50" " " "   40.00" " " "    1.00" " " " 0\n"
    "   4   0  -1                          " "    1234" " " "      50" " " " -123.45" " " "   12.50" " " "10\n"
    "  -9   9   9                          " " 9999.99" " " " 9999.99" " " "    0.00" " " "    0.00" " " "-6\n";

void expect_store_sound(const Session& s) {
  ASSERT_LE(s.symm.reflection_count, s.store.capacity);
  ASSERT_LE(s.laue.dataset_count, kMaxDatasets);
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
    ASSERT_TRUE(std::isfinite(s.store.F[i])) << i;
    ASSERT_TRUE(std::isfinite(s.store.S[i])) << i;
    ASSERT_GT(s.store.S[i], 0.0f) << i;
    ASSERT_GE(s.store.NDS[i], 1);
    ASSERT_LE(s.store.NDS[i], s.laue.dataset_count);
  }
}

// Each mutated file through the import after the file-type menu's letter;
// answers run out at any further question, which ends the run: allowed too.
void fuzz_import(char letter, const char* seed, const char* file, unsigned seed_number, int usual_cases) {
  std::mt19937 random(fuzz_seed(seed_number));
  tarvo_test::ScratchDir dir;
  int runs = 0;
  while (runs < cases(usual_cases)) {
    const std::string text = mutate(seed, random, true);
    dir.write(file, text);
    const bool later = runs % 3 == 2;
    SCOPED_TRACE(testing::Message() << "run " << runs << (later ? " (later import)" : "") << "\n" << text);
    ScriptedConsole console(std::string(1, letter) + "\n");
    Session s(console);
    s.store.allocate(runs % 5 == 4 ? 3 : 500);  // sometimes too small
    s.gui.frontend_mode = runs % 2;
    s.run.ask_file_type = true;
    if (later) {
      DatasetAppender first(s);
      first.add(7, 7, 7, 1234.0f, 5.0f);
      first.commit("first");
      s.run.import_count = 1;
      s.run.main_menu_reached = true;
      s.sabs.index_matrix = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    }
    s.disp.file_stem = (dir / "x").string();
    s.cont.data_file_type = "hkl";
    s.laue.data_type_code = '4';
    try {
      import_reflections(s);
    } catch (const ProgramEnd&) {
    }
    expect_store_sound(s);
    // At most two records (a reflection and its Friedel mate) for each line
    // of a DORMEK list, ten (twenty items of two) for condensed data: the
    // rest of an over-long line gives none.
    {
      std::int32_t lines = 0;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++lines;
      }
      if (!text.empty() && text.back() != '\n' && text.back() != '\r') ++lines;
      std::int32_t added = 0;
      for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) added += s.store.NDS[i] == (later ? 2 : 1) ? 1 : 0;
      ASSERT_LE(added, (letter == 'C' ? 10 : 2) * lines);
    }
    if (later) {
      ASSERT_EQ(s.store.H[1], 7);
      ASSERT_EQ(s.store.F[1], 1234.0f);
    }
    if (letter == 'C') {
      // The reader alone: indices of a real reflection only.
      ScriptedConsole quiet;
      Session r(quiet);
      r.store.allocate(2000);
      LineReader in;
      in.open_text(text);
      DatasetAppender out(r);
      const CondensedRead c = read_condensed(in, out);
      for (std::int32_t j = 1; j <= c.stored; ++j) {
        const std::int32_t i = out.record(j);
        ASSERT_TRUE(r.store.L[i] >= 0 && r.store.L[i] <= 1678) << r.store.L[i];
        ASSERT_TRUE(std::abs(r.store.K[i]) <= 50 && std::abs(r.store.H[i]) <= 50);
        ASSERT_TRUE(std::isfinite(r.store.F[i]) && r.store.F[i] >= 0.0f);
        ASSERT_TRUE(std::isfinite(r.store.S[i]) && r.store.S[i] >= 0.0f);
      }
    }
    if (testing::Test::HasFatalFailure()) return;
    ++runs;
  }
}

TEST(ImportFuzzCondensed, CondensedData) {
  // The seed itself is good data: six reflections and a matching checksum.
  ScriptedConsole console;
  Session s(console);
  s.store.allocate(10);
  LineReader in;
  in.open_text(kCondensedSeed);
  DatasetAppender out(s);
  const CondensedRead c = read_condensed(in, out);
  EXPECT_EQ(c.end, CondensedEnd::kChecksumMatched);
  EXPECT_EQ(c.stored, 6);
  fuzz_import('C', kCondensedSeed, "x.hkl", 4242u, 1100);
}
TEST(ImportFuzzCondensed, DormekList) { fuzz_import('N', kDormekSeed, "x.mui", 5151u, 2100); }
TEST(ImportFuzzCondensed, RalistList) { fuzz_import('M', kDormekSeed, "x.mui", 6161u, 1900); }

TEST(ImportFuzzCondensed, RawCopy) {
  std::ifstream file(std::string(TARVO_TEST_DATA) + "/real/me3snh/me3snh.hkl", std::ios::binary);
  std::string seed, line;
  for (int i = 0; i < 60 && std::getline(file, line); ++i) seed += line + "\n";
  const Cell cell = {6.2620f, 6.8220f, 8.6400f, 67.410f, 80.920f, 62.620f};
  const Matrix3 matrices[] = {kIdentity3, {0.5f, 0.5f, 0, -0.5f, 0.5f, 0, 0, 0, 1}, {1, 1, 0, -1, 1, 0, 0, 0, 1},
                              {100, 0, 0, 0, -100, 0, 0, 0, 1}};
  std::mt19937 random(fuzz_seed(7373u));
  int runs = 0;
  while (runs < cases(16000)) {
    const std::string text = mutate(seed, random);
    const Matrix3& m = matrices[runs % 4];
    const Cell current = transformed_cell(cell, m);
    std::istringstream in(text);
    std::ostringstream out;
    const std::int32_t written = transform_raw_records(in, out, cell_change(m, current, volume(current)));
    SCOPED_TRACE(testing::Message() << "run " << runs << "\n" << text);
    std::istringstream copy(out.str());
    std::int32_t lines = 0;
    RawRecord r;
    for (std::string record; std::getline(copy, record); ++lines) {
      // Indices, intensity, sigma and batch keep their columns: no asterisks
      // there, and they read back.
      ASSERT_GE(record.size(), 81u) << record;
      ASSERT_EQ(record.substr(0, 32).find('*'), std::string::npos) << record;
      ASSERT_TRUE(parse_raw_record(record.substr(0, 32), r)) << record;
    }
    ASSERT_EQ(lines, written + 1);  // and the terminator
    ++runs;
  }
}

}  // namespace
}  // namespace tarvo
