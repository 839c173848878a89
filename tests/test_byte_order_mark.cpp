// A UTF-8 byte-order mark (EF BB BF), as many Windows editors write it before
// the first line of a text file, in every reader of text: it is no part of
// the first record, which keeps its columns. Each text is read from memory
// and from a file, and whole runs of the program read data, instrument file
// and condensed data that begin with one.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/condensed_reader.hpp"
#include "core/reflection_formats.hpp"
#include "dialogue_harness.hpp"
#include "stored_records.hpp"

namespace tarvo {
namespace {

const std::string kMark = "\xEF\xBB\xBF";

using Read = ReadByFormat;

const char* const kCell =
    "_cell_length_a 10.0\n_cell_length_b 11.0\n_cell_length_c 12.0\n"
    "_cell_angle_alpha 90\n_cell_angle_beta 100.0\n_cell_angle_gamma 90\n";

TEST(ByteOrderMark, EveryReflectionFormatReadsItsFirstRecord) {
  // DORMEK columns: h k l, 26 unread, value, sigma, mate, its sigma, flag 1
  // (h k l only); RALIST the same columns holding F.
  const std::string dormek = "   1   1   1                          " "  100.00" " " "    1.00" " "
                             "    0.00" " " "    0.00" "  1\n"
                             "   2   2   2                          " "   50.00" " " "    5.00" " "
                             "    0.00" " " "    0.00" "  1\n";
  struct Case {
    const char* what;
    DataType type;
    std::string text;  // after the mark
    std::vector<Record> stored;
  };
  const Case cases[] = {
      {"HKLF 4", DataType::kHklf4, "   1   1   1  100.00    1.00\n   2   2   2   50.00    5.00\n",
       {{1, 1, 1, 100.0f, 1.0f}, {2, 2, 2, 50.0f, 5.0f}}},
      // A .raw file: HKLF 4 records with a batch and direction cosines.
      {".raw records", DataType::kHklf4,
       "   1   1   1  100.00    1.00   1 0.10000 0.20000 0.30000 0.40000 0.50000 0.60000\n",
       {{1, 1, 1, 100.0f, 1.0f}}},
      {"HKLF 3", DataType::kHklf3, "   1   1   1  100.00    1.00\n", {{1, 1, 1, 100.0f, 1.0f}}},
      {"DORMEK list", DataType::kDormek, dormek, {{1, 1, 1, 100.0f, 1.0f}, {2, 2, 2, 50.0f, 5.0f}}},
      {"RALIST list", DataType::kRalist, dormek, {{1, 1, 1, 100.0f, 1.0f}, {2, 2, 2, 50.0f, 5.0f}}},
      // Checked below by its own reader, which tells the ends of the data.
      {"condensed data", DataType::kCondensed, "HKLF -1 1 1 0 0 0 1 0 0 0 1 1 20304\n12505010   06260\n", {}},
      {"merged Scalepack", DataType::kScalepack, "    1\n -987\n 10 10 10 90 90 90 p1\n   1   1   1   100.0     1.0\n",
       {{1, 1, 1, 100.0f, 1.0f}}},
      {"XDS_ASCII", DataType::kXdsAscii, "!FORMAT=XDS_ASCII\n"
          "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n 1 1 1 100.0 1.0\n!END_OF_DATA\n",
       {{1, 1, 1, 100.0f, 1.0f}}},
      {"CIF loop", DataType::kCif,
       std::string("data_x\n") + kCell +
           "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n_refln_F_squared_sigma\n"
           "1 1 1 100.0 1.0\n",
       {{1, 1, 1, 100.0f, 1.0f}}},
      // The cell item on the first line must still be read.
      {"HKLF 4 embedded in a CIF", DataType::kCifEmbeddedHklf4,
       std::string(kCell) + "_tambro_hkl_file\n;\n   1   1   1  100.00    1.00\n;\n", {{1, 1, 1, 100.0f, 1.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.type == DataType::kCondensed) {
      // Without the mark passed over, the first line is no "HKLF" header
      // and the file is not condensed data. The worked example of the
      // format: from P = 20304 items 1250 and 5010 give h 5, k 3, l 2 with
      // F = 100^2 and S = 200 sqrt(20); checksum 1250 + 5010 = 6260.
      ScriptedConsole console;
      Session s(console);
      s.store.allocate(10);
      LineReader in;
      in.open_text(kMark + c.text);
      DatasetAppender out(s);
      EXPECT_EQ(read_condensed(in, out).end, CondensedEnd::kChecksumMatched);
      ASSERT_EQ(out.count(), 1);
      out.commit("test");
      EXPECT_EQ((std::array{s.store.H[1], s.store.K[1], s.store.L[1]}), (std::array{5, 3, 2}));
      EXPECT_FLOAT_EQ(s.store.F[1], 10000.0f);
      EXPECT_FLOAT_EQ(s.store.S[1], static_cast<float>(200.0 * std::sqrt(20.0)));
      continue;
    }
    LineReader memory;
    memory.open_text(kMark + c.text);
    Read m(c.type, memory);
    EXPECT_EQ(m.records(), c.stored);
    EXPECT_EQ(m.bad, std::vector<std::int32_t>{});

    tarvo_test::ScratchDir dir;
    dir.write("f.txt", kMark + c.text);
    LineReader file;
    ASSERT_TRUE(file.open((dir / "f.txt").string()));
    Read f(c.type, file);
    EXPECT_EQ(f.records(), c.stored);
    EXPECT_EQ(f.bad, std::vector<std::int32_t>{});
  }
}

TEST(ByteOrderMark, ThroughTheProgram) {
  // Mean I/sigma by hand: (100 / 1 + 50 / 5) / 2 = 55.00, unchanged by the
  // factor 10 that the largest intensity, 100, asks for. The cell comes from
  // t.zwp, whose CELL line is its first.
  struct Case {
    const char* what;
    std::string hkl;
    const char* answers;
    std::vector<const char*> shown;
  };
  const Case cases[] = {
      {"HKLF 4 with its instrument file", kMark + "   1   1   1  100.00    1.00\n   2   2   2   50.00    5.00\n",
       "\nP\nQ\n",
       {"       2 reflections read from file t.hkl\r\n   Mean (I/sigma) =   55.00",
        " Original cell:  10.000  11.000  12.000   90.00  100.00   90.00"}},
      // Answers: the name, C for condensed data, the chiral flag, P and Q.
      // I/sigma of the worked example: 10000 / 894.43 = 11.18.
      {"condensed data", kMark + "HKLF -1 1 1 0 0 0 1 0 0 0 1 1 20304\n12505010   06260\n", "t\nC\n\nP\nQ\n",
       {" Checksum O.K.\r\n", "       1 reflections read from file t.hkl\r\n   Mean (I/sigma) =   11.18"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvo_test::ScratchDir dir;
    dir.write("t.hkl", c.hkl);
    dir.write("t.zwp", kMark + "CELL 10 11 12 90 100 90\n");
    const bool condensed = c.hkl.find("HKLF") != std::string::npos;
    const tarvo_test::RunResult r = tarvo_test::run_tarvo(
        dir.path(), condensed ? std::vector<std::string>{"-t"} : std::vector<std::string>{"-t", "t"}, c.answers, 30);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    const std::string out = tarvo_test::visible(r.out);
    for (const char* text : c.shown) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    EXPECT_EQ(out.find("incorrectly formatted"), std::string::npos) << out;
    EXPECT_EQ(out.find("Impossible"), std::string::npos) << out;
    EXPECT_EQ(out.find("Enter cell"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace tarvo
