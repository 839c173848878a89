// The CIF readers over text in memory and over files read or written by
// gemmi: the block header, the item names, the loop columns, the rows, the
// XD flag, and the HKLF 4 records embedded in a TAMBROP .cif.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <cstdlib>
#include <tuple>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/cif_reader.hpp"
#include "core/reflection_formats.hpp"
#include "core/utf8.hpp"
#include "dialogue_harness.hpp"

namespace tarvo {
namespace {

struct Row {
  std::int32_t h, k, l;
  float f, sigma, calc;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Row& r) {
  return o << '(' << r.h << ' ' << r.k << ' ' << r.l << ' ' << r.f << ' ' << r.sigma << ' ' << r.calc << ')';
}

// Reads `text` with a CIF reader into a fresh store; the reflection loop's
// reader takes every block `take` answers yes to.
struct Read {
  ScriptedConsole console;
  Session s{console};
  CifRead r;
  std::vector<std::string> blocks;  // names offered
  std::vector<std::int32_t> bad_numbers;
  std::vector<float> calculated;  // the calculated records' intensities beside observed ones

  enum Kind { kLoop, kEmbedded };
  Read(Kind kind, const std::string& text, std::function<bool(std::string_view)> take = nullptr,
       std::int32_t capacity = 1000) {
    s.store.allocate(capacity);
    LineReader in;
    in.open_text(text);
    DatasetAppender out(s);
    if (kind == kLoop) {
      r = read_cif_reflections(in, out, [&](std::string_view name) {
        blocks.emplace_back(name);
        return take ? take(name) : true;
      });
      for (const auto& c : r.calculated_records) calculated.push_back(c.intensity);
      calculated.insert(calculated.end(), r.calculated_mates.begin(), r.calculated_mates.end());
    } else {
      r = read_cif_embedded_hklf4(in, out, [this](std::int32_t n) { bad_numbers.push_back(n); });
    }
    if (r.status == CifStatus::kRead && !r.records.store_full) out.commit("test");
  }
  std::vector<Row> rows() const {
    std::vector<Row> v;
    const Store& st = s.store;
    for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
      const auto j = static_cast<std::size_t>(i - 1);
      // -7: none; calculated values alone are the records' own.
      float calc = j < calculated.size() ? calculated[j] : -7.0f;
      if (!r.observed && r.calculated) calc = st.F[i];
      v.push_back({st.H[i], st.K[i], st.L[i], st.F[i], st.S[i], calc});
    }
    return v;
  }
};

const char* const kCell =
    "_cell_length_a 10.0\n_cell_length_b 11.0\n_cell_length_c 12.0\n"
    "_cell_angle_alpha 90\n_cell_angle_beta 100.0(1)\n_cell_angle_gamma 90\n";

// A TAMBROP .fcf with LIST 4 columns.
std::string fcf(const std::string& rows) {
  return std::string("data_list4\n") + kCell +
         "_symmetry_space_group_name_H-M 'P 21/c'\n\nloop_\n _refln_index_h\n _refln_index_k\n _refln_index_l\n"
         " _refln_F_squared_calc\n _refln_F_squared_meas\n _refln_F_squared_sigma\n _refln_observed_status\n" +
         rows;
}

TEST(CifReader, RowsOfAnFcf) {
  Read x(Read::kLoop, fcf("   1   0   0  188.70  173.17  0.67 o\n\n  -2   1   3   10.68   11.61  2.79 o\n"));
  ASSERT_EQ(x.r.status, CifStatus::kRead);
  EXPECT_TRUE(x.r.observed);
  EXPECT_TRUE(x.r.calculated);
  EXPECT_EQ(x.blocks, std::vector<std::string>{"list4"});
  EXPECT_EQ(x.r.cell, (std::array<double, 6>{10, 11, 12, 90, 100, 90}));
  EXPECT_EQ(x.rows(), (std::vector<Row>{{1, 0, 0, 173.17f, 0.67f, 188.70f}, {-2, 1, 3, 11.61f, 2.79f, 10.68f}}));
  EXPECT_EQ(x.r.ignored, 0);
}

TEST(CifReader, ColumnsAndRowValues) {
  // Rows of other loops, each read alone; the values by hand from the
  // rules: I = Fo^2, sigma(I) = 2 Fo sigma(F) raised to 0.01, Icalc from
  // Fc^2 or A^2 + B^2.
  struct Case {
    const char* what;
    const char* items;  // the loop's item lines
    const char* row;
    bool observed, calculated;
    std::vector<Row> stored;
  };
  const Case cases[] = {
      {"amplitudes", "_refln_index_h _refln_index_k _refln_index_l _refln_F_meas _refln_F_sigma _refln_F_calc",
       "1 2 3 12.0 0.5 10.0", true, true, {{1, 2, 3, 144.0f, 12.0f, 100.0f}}},
      {"A and B", "_refln_index_h _refln_index_k _refln_index_l _refln_F_squared_meas _refln_F_squared_sigma "
                  "_refln_A_calc _refln_B_calc",
       "1 2 3 50.0 0.001 3.0 -4.0", true, true, {{1, 2, 3, 50.0f, 0.01f, 25.0f}}},
      {"calculated only", "_refln_index_h _refln_index_k _refln_index_l _refln_F_calc _refln_F_sigma",
       "-1 0 2 7.0 0.5", false, true, {{-1, 0, 2, 49.0f, 0.01f, 49.0f}}},
      {"observed only", "_refln_index_h _refln_index_k _refln_index_l _refln_F_squared_meas _refln_F_squared_sigma",
       "-1 0 2 7.0 0.5", true, false, {{-1, 0, 2, 7.0f, 0.5f, 0.0f}}},
      {"negative F: sigma from max(I, 0)", "_refln_index_h _refln_index_k _refln_index_l _refln_F_meas _refln_F_sigma",
       "1 1 1 -3.0 0.5", true, false, {{1, 1, 1, 9.0f, 3.0f, 0.0f}}},
      {"indices within 0.01 of a whole number taken as it",
       "_refln_index_h _refln_index_k _refln_index_l _refln_F_squared_meas _refln_F_squared_sigma",
       "1.009 -2.009 -0.004 7.0 0.5", true, false, {{1, -2, 0, 7.0f, 0.5f, 0.0f}}},
      {"XD flag -1 excludes", "_refln_index_h _refln_index_k _refln_index_l _refln_F_squared_meas "
                             "_refln_F_squared_sigma _refln_XD_refine_code",
       "1 1 1 7.0 0.5 -1", true, false, {}},
      {"XD flag -0.4 is 0", "_refln_index_h _refln_index_k _refln_index_l _refln_F_squared_meas "
                            "_refln_F_squared_sigma _refln_XD_refine_code",
       "1 1 1 7.0 0.5 -0.4", true, false, {{1, 1, 1, 7.0f, 0.5f, 0.0f}}},
      {"a status letter after the last column used", "_refln_index_h _refln_index_k _refln_index_l "
                                                     "_refln_F_squared_meas _refln_F_squared_sigma _refln_status",
       "1 1 1 7.0 0.5 o", true, false, {{1, 1, 1, 7.0f, 0.5f, 0.0f}}},
      {"a status letter before the last column used", "_refln_index_h _refln_index_k _refln_index_l "
                                                      "_refln_F_squared_meas _refln_status _refln_F_squared_sigma",
       "1 1 1 7.0 o 0.5", true, false, {{1, 1, 1, 7.0f, 0.5f, 0.0f}}},
      {"other items in the loop are passed over", "_refln_index_h _refln_index_k _refln_index_l _other_item "
                                                  "_refln_F_squared_meas _refln_F_squared_sigma",
       "1 1 1 x 7.0 0.5", true, false, {{1, 1, 1, 7.0f, 0.5f, 0.0f}}},
      // The DDL2 spelling of the macromolecular archive: amplitudes and
      // their sigmas in arbitrary units, I = 12^2, sigma(I) = 2 x 12 x 0.5.
      {"dotted names, amplitudes", "_refln.index_h _refln.index_k _refln.index_l _refln.F_meas_au "
                                   "_refln.F_meas_sigma_au _refln.F_calc_au",
       "1 2 3 12.0 0.5 10.0", true, true, {{1, 2, 3, 144.0f, 12.0f, 100.0f}}},
      {"dotted names, intensities", "_refln.index_h _refln.index_k _refln.index_l _refln.intensity_meas "
                                    "_refln.intensity_sigma _refln.intensity_calc",
       "-1 0 2 7.0 0.5 6.5", true, true, {{-1, 0, 2, 7.0f, 0.5f, 6.5f}}},
      {"intensities in arbitrary units, underscored", "_refln_index_h _refln_index_k _refln_index_l "
                                                      "_refln_intensity_meas _refln_intensity_sigma",
       "-1 0 2 7.0 0.5", true, false, {{-1, 0, 2, 7.0f, 0.5f, 0.0f}}},
      // Only the first point of a name: "_refln.F.meas" is not "_refln_F_meas".
      {"a second point stays", "_refln.index_h _refln.index_k _refln.index_l _refln.F_squared_meas "
                              "_refln.F_squared_sigma _refln.F.meas",
       "1 1 1 7.0 0.5 99", true, false, {{1, 1, 1, 7.0f, 0.5f, 0.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string items;
    std::istringstream words(c.items);
    for (std::string w; words >> w;) items += w + "\n";
    Read x(Read::kLoop, std::string("data_x\n") + kCell + "loop_\n" + items + c.row + "\n");
    ASSERT_EQ(x.r.status, CifStatus::kRead);
    EXPECT_EQ(x.r.observed, c.observed);
    EXPECT_EQ(x.r.calculated, c.calculated);
    std::vector<Row> rows = x.rows();
    if (!c.calculated) {
      for (Row& r : rows) r.calc = 0.0f;  // nothing calculated: 0 squared is given
    }
    EXPECT_EQ(rows, c.stored);
    EXPECT_EQ(x.r.ignored, c.stored.empty() ? 1 : 0);
  }
}

TEST(CifReader, UnsuitableFiles) {
  const std::string loop = "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
                           "_refln_F_squared_sigma\n";
  // What the file lacked, told for a file refused for want of items: "cell"
  // (before the loop when a loop came first), "indices", "value" (an
  // intensity or amplitude), "sigma"; nothing for a file refused otherwise.
  struct Case {
    const char* what;
    std::string text;
    CifStatus status;
    const char* missing = "";
  };
  const Case cases[] = {
      {"the cell after the loop is never seen",
       "data_x\n" + loop + "1 1 1 7.0 0.5\n" + kCell, CifStatus::kUnsuitable, "cell-before-loop"},
      // Text in a column used; "?" and "." pass a row over, other text
      // spoils the file.
      {"a letter in a column used",
       std::string("data_x\n") + kCell + loop + "1 1 1 7.0 0.5\n1 1 2 o 0.5\n", CifStatus::kUnsuitable},
      {"a quoted text in a column used",
       std::string("data_x\n") + kCell + loop + "1 1 1 '7.0' 0.5\n", CifStatus::kUnsuitable},
      {"a slash in a column used", std::string("data_x\n") + kCell + loop + "1 1 1 7.0/ 0.5\n", CifStatus::kUnsuitable},
      {"a row with too few words after a text column",
       std::string("data_x\n") + kCell +
           "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_status\n_refln_F_squared_meas\n"
           "_refln_F_squared_sigma\n1 1 1 o 7.0 0.5\n1 1 2 o 7.0\n",
       CifStatus::kUnsuitable},
      {"a row with too few values", std::string("data_x\n") + kCell + loop + "1 1 1 7.0 0.5\n1 1 2 7.0\n",
       CifStatus::kUnsuitable},
      // The values of a loop fill whole rows, however the lines run.
      {"a row cut short at the end", std::string("data_x\n") + kCell + loop + "1 1 1\n 7.0 0.5\n1 1 2 7.0\n",
       CifStatus::kUnsuitable},
      {"a row cut short by a second block",
       std::string("data_x\n") + kCell + loop + "1 1 1 7.0 0.5\n1 1\ndata_y\n", CifStatus::kUnsuitable},
      {"a quote in a column used", std::string("data_x\n") + kCell + loop + "1 1 1 \"7.0\" 0.5\n",
       CifStatus::kUnsuitable},
      {"a text field in a column used", std::string("data_x\n") + kCell + loop + "1 1 1\n;7.0\n;\n 0.5\n",
       CifStatus::kUnsuitable},

      {"no sigma column",
       std::string("data_x\n") + kCell + "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_meas\n1 1 1 7\n",
       CifStatus::kUnsuitable, "sigma"},
      {"no intensity column, A without B",
       std::string("data_x\n") + kCell +
           "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_A_calc\n_refln_F_sigma\n1 1 1 7 1\n",
       CifStatus::kUnsuitable, "value"},
      {"no l column",
       std::string("data_x\n") + kCell +
           "loop_\n_refln_index_h\n_refln_index_k\n_refln_F_squared_meas\n_refln_F_squared_sigma\n1 1 7 1\n",
       CifStatus::kUnsuitable, "indices"},
      {"the file ends in the header", std::string("data_x\n") + kCell + loop, CifStatus::kUnsuitable},
      {"an incomplete cell", "data_x\n_cell_length_a 10\n" + loop + "1 1 1 7.0 0.5\n", CifStatus::kUnsuitable,
       "cell-before-loop"},
      {"no cell at all", "data_x\n_symmetry_cell_setting monoclinic\n", CifStatus::kUnsuitable, "cell"},
      // Dotted items of another category do not make a reflection loop.
      {"a loop of reflection statistics", std::string("data_x\n") + kCell +
           "loop_\n_reflns_shell.d_res_high\n_reflns_shell.number_measured_obs\n1.5 200\n",
       CifStatus::kUnsuitable, "indices value sigma"},
      {"a dotted loop without sigmas", std::string("data_x\n") + kCell +
           "loop_\n_refln.index_h\n_refln.index_k\n_refln.index_l\n_refln.intensity_meas\n1 1 1 7\n",
       CifStatus::kUnsuitable, "sigma"},
      {"a loop of other items and no loop after it",
       std::string("data_x\n") + kCell + "loop_\n_space_group_symop_operation_xyz\n'x, y, z'\n", CifStatus::kUnsuitable,
       "indices value sigma"},
      {"the cell and no loop", std::string("data_x\n") + kCell, CifStatus::kUnsuitable, "indices value sigma"},
      {"an index beyond any reflection", std::string("data_x\n") + kCell + loop + "1e10 1 1 7.0 0.5\n",
       CifStatus::kUnsuitable},
      {"an intensity whose square leaves single precision",
       std::string("data_x\n") + kCell +
           "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_meas\n_refln_F_sigma\n1 1 1 1e20 1\n",
       CifStatus::kUnsuitable},
      {"no block", kCell + loop + "1 1 1 7.0 0.5\n", CifStatus::kNoBlock},
      {"an empty file", "", CifStatus::kNoBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(Read::kLoop, c.text);
    EXPECT_EQ(x.r.status, c.status);
    EXPECT_EQ(x.s.symm.reflection_count, 0);
    const CifMissing& m = x.r.missing;
    std::string missing;
    for (const auto& [lacking, word] : {std::pair{m.cell, m.loop_first ? "cell-before-loop" : "cell"},
                                        std::pair{m.indices, "indices"}, std::pair{m.value, "value"},
                                        std::pair{m.sigma, "sigma"}}) {
      if (lacking) missing += (missing.empty() ? "" : " ") + std::string(word);
    }
    EXPECT_EQ(missing, c.missing);
    EXPECT_EQ(m.any(), !missing.empty());
  }
}

TEST(CifReader, TextColumnsAndUnknownValues) {
  // As in a structure-factor file of the macromolecular archive: a status
  // flag (o observed, f free set, x not measured) before the columns used,
  // and "?" (unknown) or "." (inapplicable) where a value is missing. The
  // columns not used may hold any word, a quoted text with blanks too.
  const std::string loop = std::string("data_r1xyzsf\n") + kCell +
                           "loop_\n_refln.crystal_id\n_refln.index_h\n_refln.index_k\n_refln.index_l\n"
                           "_refln.status\n_refln.F_meas_au\n_refln.F_meas_sigma_au\n_refln.pdbx_note\n"
                           "_refln.F_calc_au\n";
  // I = F^2 and sigma(I) = 2 F sigma(F): 10^2 = 100, 2 x 10 x 0.5 = 10;
  // 20^2 = 400, 2 x 20 x 1 = 40; Icalc = Fc^2.
  Read x(Read::kLoop, loop +
                          "1 1 0 2 o 10.0 0.5 'a b' 9.0\n"
                          "1 1 0 3 x ? ? . 8.0\n"
                          "1 1 0 4 f 20.0 1.0 x/y 19.0\n"
                          "1 1 0 5 o 30.0 . . 29.0\n"
                          "1 1 0 6 o 40.0 2.0 \"it's\" ?\n"
                          "? 1 0 7 o 50.0 2.0 . 49.0\n"
                          "1 ? 0 8 o 50.0 2.0 . 49.0\n"
                          ". -1 0 9 o 50.0 2.0 . 49.0\n");
  ASSERT_EQ(x.r.status, CifStatus::kRead);
  EXPECT_TRUE(x.r.observed);
  EXPECT_TRUE(x.r.calculated);
  // Each dataset passes over the rows that lack a value it needs: the
  // observed one rows 2, 4 and 7 (F, its sigma, h), the calculated one
  // these and row 5 (F calc); row 5 is an observed record. The crystal
  // number is not used, so rows 6 and 8 are read: 50^2 = 2500,
  // 2 x 50 x 2 = 200, 49^2 = 2401; 40^2 = 1600, 2 x 40 x 2 = 160.
  std::vector<Row> observed = x.rows();
  for (Row& r : observed) r.calc = 0.0f;
  EXPECT_EQ(observed, (std::vector<Row>{{1, 0, 2, 100.0f, 10.0f, 0.0f},
                                        {1, 0, 4, 400.0f, 40.0f, 0.0f},
                                        {1, 0, 6, 1600.0f, 160.0f, 0.0f},
                                        {1, 0, 7, 2500.0f, 200.0f, 0.0f},
                                        {-1, 0, 9, 2500.0f, 200.0f, 0.0f}}));
  std::vector<Row> calculated;
  for (const auto& c : x.r.calculated_records) calculated.push_back({c.h, c.k, c.l, c.intensity, c.sigma, 0.0f});
  EXPECT_EQ(calculated, (std::vector<Row>{{1, 0, 2, 81.0f, 10.0f, 0.0f},
                                          {1, 0, 4, 361.0f, 40.0f, 0.0f},
                                          {1, 0, 7, 2401.0f, 200.0f, 0.0f},
                                          {-1, 0, 9, 2401.0f, 200.0f, 0.0f}}));
  EXPECT_EQ(x.r.unknown, 3);
  EXPECT_EQ(x.r.calculated_unknown, 4);
  EXPECT_EQ(x.r.ignored, 0);
}

TEST(CifReader, LoopsBeforeTheReflections) {
  // As in a reflection CIF of the Crystallography Open Database: a loop of
  // symmetry operators, and items between the loops.
  const std::string text = std::string("data_cod\n") + kCell +
                           "_tambro_refln_list_code 4\nloop_\n_space_group_symop_operation_xyz\n'x, y, z'\n"
                           "'-x, -y, -z'\n_exptl_crystal_F_000 54\nloop_\n_refln_index_h\n_refln_index_k\n"
                           "_refln_index_l\n_refln_F_squared_meas\n_refln_F_squared_sigma\n1 1 0 173.17 0.67\n";
  Read x(Read::kLoop, text);
  ASSERT_EQ(x.r.status, CifStatus::kRead);
  EXPECT_EQ(x.rows().size(), 1u);
  // However many columns a loop has, and wherever those used stand: 200
  // unused ones before them and 200 after, a row over five lines.
  std::string many = std::string("data_x\n") + kCell + "loop_\n";
  std::string words;
  for (int i = 0; i < 200; ++i) {
    many += "_refln_before_" + std::to_string(i) + "\n";
    words += i % 50 == 49 ? "x\n" : "x ";
  }
  many += "_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n_refln_F_squared_sigma\n";
  for (int i = 0; i < 200; ++i) many += "_refln_after_" + std::to_string(i) + "\n";
  Read y(Read::kLoop, many + words + "1 1 1 7 1\n" + words);
  EXPECT_EQ(y.r.status, CifStatus::kRead);
  EXPECT_EQ(y.rows(), (std::vector<Row>{{1, 1, 1, 7.0f, 1.0f, -7.0f}}));
}

TEST(CifReader, BlockChoice) {
  const std::string loop = "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
                           "_refln_F_squared_sigma\n";
  // "data_" in a comment, a quoted value or an item name opens no block;
  // each block's loop ends where the next block begins.
  const std::string text = "# data_ in a comment\ndata_first  \n_computing_data_collection 'from data_set 2'\n" +
                           std::string(kCell) + loop + "1 1 1 7.0 0.5\n#\ndata_second\n" + kCell + loop +
                           "2 2 2 8.0 0.5\n";
  struct Case {
    const char* what;
    std::string text;
    const char* taken;  // the block taken, "*" each one
    CifStatus status;
    std::vector<std::string> offered;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"the first", text, "first", CifStatus::kRead, {"first"}, {{1, 1, 1, 7.0f, 0.5f, -7.0f}}},
      {"the second", text, "second", CifStatus::kRead, {"first", "second"}, {{2, 2, 2, 8.0f, 0.5f, -7.0f}}},
      {"none", text, "", CifStatus::kNoBlock, {"first", "second"}, {}},
      // A block taken without reflections passes on to the next block.
      {"a block of the structure first", "data_global\n" + std::string(kCell) + "data_hkl\n" + kCell + loop +
       "1 1 1 7.0 0.5\n", "*", CifStatus::kRead, {"global", "hkl"}, {{1, 1, 1, 7.0f, 0.5f, -7.0f}}},
      {"no block with reflections", "data_a\n" + std::string(kCell) + "data_b\n", "*", CifStatus::kUnsuitable,
       {"a", "b"}, {}},
      {"block and loop names in any case", "DATA_Upper\n" + std::string(kCell) + "LOOP_\n_REFLN_INDEX_H\n"
       "_Refln_Index_K\n_refln_index_l\n_REFLN_F_SQUARED_MEAS\n_refln_F_squared_SIGMA\n1 1 1 7.0 0.5\n",
       "*", CifStatus::kRead, {"Upper"}, {{1, 1, 1, 7.0f, 0.5f, -7.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string taken = c.taken;
    Read x(Read::kLoop, c.text, [&taken](std::string_view name) { return taken == "*" || name == taken; });
    EXPECT_EQ(x.blocks, c.offered);
    EXPECT_EQ(x.r.status, c.status);
    if (c.status == CifStatus::kRead) {
      EXPECT_EQ(x.rows(), c.rows);
    }
  }
}

TEST(CifReader, XdFlagsAndAFullStore) {
  const std::string text = std::string("data_x\n") + kCell +
                           "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
                           "_refln_F_squared_sigma\n_refln_XD_refine_code\n"
                           "1 1 1 7 1 1\n1 1 2 7 1 -1\n1 1 3 7 1 0\n1 1 4 7 1 -0.5\n1 1 5 7 1 -0.49\n";
  Read x(Read::kLoop, text);
  EXPECT_EQ(x.r.ignored, 2);
  EXPECT_EQ(x.rows().size(), 3u);
  Read full(Read::kLoop, text, nullptr, 2);
  EXPECT_TRUE(full.r.records.store_full);
  EXPECT_EQ(full.r.records.stored, 2);
}

TEST(CifReader, ManyRowsKeepFileOrder) {
  // 500000 rows of an .fcf, more than one round of the pieces parsed side by
  // side: row j holds h = j mod 97 - 48, k = j mod 101 - 50, l = j mod 50,
  // Fc^2 = j / 2, Fo^2 = (j + 1) / 2 and sigma 1.5; a blank line after every
  // 1000th row.
  constexpr int kRows = 500000;
  std::string rows;
  std::vector<Row> all;
  char line[96];
  for (int j = 1; j <= kRows; ++j) {
    const int h = j % 97 - 48, k = j % 101 - 50, l = j % 50;
    std::snprintf(line, sizeof line, "%4d%4d%4d %10.1f %10.1f %6.2f o\n", h, k, l, j / 2.0, (j + 1) / 2.0, 1.5);
    rows += line;
    if (j % 1000 == 0) rows += "\n";
    // A row of the indices 0 0 0 (j = 161650) is passed over.
    if (h != 0 || k != 0 || l != 0) {
      all.push_back({h, k, l, static_cast<float>((j + 1) / 2.0), 1.5f, static_cast<float>(j / 2.0)});
    }
  }
  ASSERT_GT(rows.size(), std::size_t{16} << 20);
  const auto n = static_cast<std::int32_t>(all.size());
  Read x(Read::kLoop, fcf(rows), nullptr, n);
  ASSERT_EQ(x.r.status, CifStatus::kRead);
  EXPECT_FALSE(x.r.records.store_full);
  EXPECT_TRUE(x.rows() == all);
  EXPECT_EQ(x.r.records.zero_indices, 1);

  // The store fills at the last row.
  Read full(Read::kLoop, fcf(rows), nullptr, n - 1);
  EXPECT_TRUE(full.r.records.store_full);
  EXPECT_EQ(full.r.records.stored, n - 1);

  // A row that is no reflection, far into the loop, makes the file
  // unsuitable whatever follows it.
  const std::size_t half = rows.find('\n', rows.size() / 2) + 1;
  Read broken(Read::kLoop, fcf(rows.substr(0, half) + "1 1 END 5.0 5.0 1.0 o\n" + rows), nullptr, 2 * n);
  EXPECT_EQ(broken.r.status, CifStatus::kUnsuitable);
  // A comment there is white space.
  Read comment(Read::kLoop, fcf(rows.substr(0, half) + "#END of something\n" + rows.substr(half)), nullptr, n);
  EXPECT_TRUE(comment.rows() == all);
}

// Rows read in pieces cut at line ends: rows wrapped over two lines, and
// text fields in a column not used whose lines look like items, so that
// pieces begin inside a row and inside a text field. Row j holds
// h = j mod 31 - 15, k = j mod 17, l = 2, Fc^2 = j, Fo^2 = j + 0.5, sigma 2.
TEST(CifReader, RowsAcrossPieces) {
  constexpr int kRows = 120000;
  std::string rows;
  std::vector<Row> all;
  char line[96];
  for (int j = 1; j <= kRows; ++j) {
    std::snprintf(line, sizeof line, "%d %d 2\n %d.0 %d.5 2.0", j % 31 - 15, j % 17, j, j);
    rows += line;
    rows += j % 997 == 0 ? "\n;a note\n_refln_index_h 1 2\nloop_ data_x\n;\n" : " o\n";
    all.push_back({j % 31 - 15, j % 17, 2, j + 0.5f, 2.0f, static_cast<float>(j)});
  }
  ASSERT_GT(rows.size(), std::size_t{3} << 20);
  Read x(Read::kLoop, fcf(rows) + "_refln_end_item 5\n", nullptr, kRows);
  ASSERT_EQ(x.r.status, CifStatus::kRead) << x.r.refusal;
  EXPECT_TRUE(x.rows() == all);

  // A value that is no number far into the loop names its line.
  const std::size_t at = rows.find(" 100000.0 ");
  ASSERT_NE(at, std::string::npos);
  const std::string text = fcf(rows.substr(0, at) + " x" + rows.substr(at));
  Read broken(Read::kLoop, text, nullptr, kRows);
  EXPECT_EQ(broken.r.status, CifStatus::kUnsuitable);
  const auto line_of_x = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.find(" x ") + 1), '\n') + 1;
  EXPECT_EQ(broken.r.refusal, "line " + std::to_string(line_of_x) + ": the value of _refln_F_squared_calc is no number");

  // A text field never closed far into the loop.
  std::string after;
  for (int j = 0; j < 100000; ++j) after += "1 2 3 4 5 6 o\n";
  const std::string opened = fcf(rows + "1 1 1 1 1 1\n;never closed\n" + after);
  Read open(Read::kLoop, opened, nullptr, 2 * kRows);
  EXPECT_EQ(open.r.status, CifStatus::kUnsuitable);
  const auto line_of_field =
      std::count(opened.begin(), opened.begin() + static_cast<std::ptrdiff_t>(opened.find(";never")), '\n') + 1;
  EXPECT_EQ(open.r.refusal, "line " + std::to_string(line_of_field) + ": a text field opened on this line is never closed");

  // A loop without names far into the rows, and one after them whose values
  // fill no whole row.
  const std::string before = fcf(rows);
  const auto line_after = std::to_string(std::count(before.begin(), before.end(), '\n') + 1);
  Read bare(Read::kLoop, before + "loop_\n" + rows, nullptr, 2 * kRows);
  EXPECT_EQ(bare.r.refusal, "line " + line_after + ": the loop that begins here has no item names");
  Read partial(Read::kLoop, before + "loop_\n_g_a\n_g_b\n" + std::string(200000, ' ') + "1 2 3\n", nullptr, kRows);
  EXPECT_EQ(partial.r.refusal, "line " + line_after + ": the loop that begins here ends inside a row");
}

TEST(CifReader, EmbeddedHklf4) {
  // The field ends at its ";": the record in the next item's field is not
  // read.
  const std::string records = "   1   0   0  100.00    2.00   1\n  -1   2   x  100.00    2.00   1\n"
                              "   0   0   3   50.00    1.00   1\n;\n_after\n;\n   9   9   9    1.00    1.00\n;\n";
  struct Case {
    const char* what;
    std::string text;
    CifStatus status;
    std::int32_t stored;
  };
  const Case cases[] = {
      {"records up to the closing semicolon", std::string(kCell) + "_tambro_hkl_file\n;\n" + records,
       CifStatus::kRead, 2},
      {"cell items after the item are not read", "_tambro_hkl_file\n;\n" + records + kCell, CifStatus::kUnsuitable, 0},
      {"no text field", std::string(kCell) + "_tambro_hkl_file\n" + records, CifStatus::kUnsuitable, 0},
      {"no item", std::string(kCell) + "_tambro_res_file\n;\n" + records, CifStatus::kUnsuitable, 0},
      {"a cell value of 0", std::string(kCell) + "_cell_length_b 0\n_tambro_hkl_file\n;\n" + records,
       CifStatus::kUnsuitable, 0},
      // The item carries the prefix of the program that wrote the file.
      {"another program's prefix", std::string(kCell) + "_other_hkl_file\n;\n" + records, CifStatus::kRead, 2},
      {"a prefix with an underscore", std::string(kCell) + "_my_prog_hkl_file\n;\n" + records, CifStatus::kRead, 2},
      {"the DDL2 spelling", std::string(kCell) + "_other.hkl_file\n;\n" + records, CifStatus::kRead, 2},
      {"a dotted cell", "_cell.length_a 10.0\n_cell.length_b 11.0\n_cell.length_c 12.0\n_cell.angle_alpha 90\n"
                        "_cell.angle_beta 100.0(1)\n_cell.angle_gamma 90\n_other_hkl_file\n;\n" + records,
       CifStatus::kRead, 2},
      {"the first of two items", std::string(kCell) + "_one_hkl_file\n;\n" + records + "_two_hkl_file\n;\n" +
                                     "   5   5   5    1.00    1.00\n;\n",
       CifStatus::kRead, 2},
      {"no prefix", std::string(kCell) + "_hkl_file\n;\n" + records, CifStatus::kUnsuitable, 0},
      {"an empty prefix", std::string(kCell) + "__hkl_file\n;\n" + records, CifStatus::kUnsuitable, 0},
      {"a longer name", std::string(kCell) + "_other_hkl_file_copy\n;\n" + records, CifStatus::kUnsuitable, 0},
      {"the checksum item alone", std::string(kCell) + "_other_hkl_checksum 4242\n;\n" + records,
       CifStatus::kUnsuitable, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(Read::kEmbedded, c.text);
    EXPECT_EQ(x.r.status, c.status);
    EXPECT_EQ(x.r.records.stored, c.stored);
    if (c.status == CifStatus::kRead) {
      EXPECT_EQ(x.bad_numbers, std::vector<std::int32_t>{2});  // the HKLF 4 reader's report
      EXPECT_EQ(x.r.cell, (std::array<double, 6>{10, 11, 12, 90, 100, 90}));
    }
  }
}

// The embedded records' file is read to its end by the grammar the loop
// reader keeps, and the cell is that of the records' own block.
TEST(CifReader, EmbeddedHklf4FileReadToItsEnd) {
  const std::string item = std::string(kCell) + "_tambro_hkl_file\n;\n   1   0   0  100.00    2.00\n;\n";  // lines 1-10
  const std::string other_cell = "_cell_length_a 20.0\n_cell_length_b 21.0\n_cell_length_c 22.0\n"
                                 "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n";
  struct Case {
    const char* what;
    std::string text;
    std::string refusal;  // empty: read
  };
  const Case cases[] = {
      {"a second item of the records", item + "_tambro_hkl_file\n;\n   5   5   5    1.00    1.00\n;\n",
       "line 11: the item _tambro_hkl_file is given a second time"},
      {"an item given twice after it", item + "_exptl_crystal_colour red\n_exptl_crystal_colour blue\n",
       "line 12: the item _exptl_crystal_colour is given a second time"},
      {"a quote never closed after it", item + "_exptl_crystal_colour 'red\n",
       "line 11: a quote opened on this line is not closed on it"},
      {"a text field never closed after it", item + "_exptl_crystal_colour\n;red\n",
       "line 12: a text field opened on this line is never closed"},
      {"a value where a name is due after it", item + "_exptl_crystal_colour red 5\n",
       "line 11: a value stands here where an item name is due"},
      {"a save frame never closed after it", item + "save_frame\n_exptl_crystal_colour red\n",
       "line 11: a save frame opened on this line is never closed"},
      {"a save frame within a frame after it", item + "save_a\nsave_b\nsave_\nsave_\n",
       "line 12: a save frame opens here, in the one opened on line 11"},
      {"a loop without names after it", item + "loop_\n1 2\n", "line 11: the loop that begins here has no item names"},
      {"a loop that ends inside a row after it", item + "loop_\n_g_a\n_g_b\n1 2 3\n",
       "line 11: the loop that begins here ends inside a row"},
      {"a loop that ends inside a row before it", "loop_\n_g_a\n_g_b\n1 2 3\n" + item,
       "line 1: the loop that begins here ends inside a row"},
      {"the item twice in the next block", item + "data_next\n_a 1\n_a 2\n", ""},
      {"an empty field", std::string(kCell) + "_tambro_hkl_file\n;\n;\n",
       "line 7: the item _tambro_hkl_file holds no records"},
      {"a field that ends at once", std::string(kCell) + "_tambro_hkl_file\n;\n   0   0   0    0.00    0.00\n;\n",
       "line 7: the item _tambro_hkl_file holds no records"},
      {"a field of bad records alone", std::string(kCell) + "_tambro_hkl_file\n;\n   1   x   0    1.00    1.00\n;\n",
       "line 7: the item _tambro_hkl_file holds no record that can be read"},
      // An earlier block's cell is not the records' block's.
      {"no cell in the records' block", "data_a\n" + other_cell + "data_b\n_tambro_hkl_file\n;\n   1   0   0 1 1\n;\n",
       "line 9: the item _tambro_hkl_file comes before a whole cell"},
      {"a cell in each block", "data_a\n" + other_cell + "data_b\n" + item, ""},
      {"the cell in both spellings, equal",
       "_cell.length_a 10.0\n_cell.length_b 11\n_cell.length_c 12.0\n_cell.angle_alpha 90\n_cell.angle_beta 100.0\n"
       "_cell.angle_gamma 90\n" + item,
       ""},
      {"the cell in both spellings, differing", "_cell.length_c 12.5\n" + item,
       "line 4: _cell_length_c differs from _cell.length_c of line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(Read::kEmbedded, c.text);
    EXPECT_EQ(x.r.refusal, c.refusal);
    EXPECT_EQ(x.r.status, c.refusal.empty() ? CifStatus::kRead : CifStatus::kUnsuitable);
    if (c.refusal.empty()) {
      EXPECT_EQ(x.rows(), (std::vector<Row>{{1, 0, 0, 100.0f, 2.0f, -7.0f}}));
      EXPECT_EQ(x.r.cell, (std::array<double, 6>{10, 11, 12, 90, 100, 90}));
    }
  }
}

// Item names are compared as written (but for case) to find one given
// twice; the DDL2 spelling is the same item only where a name is looked up.
TEST(CifReader, ItemNamesAsWritten) {
  const std::string loop = "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
                           "_refln_F_squared_sigma\n1 1 1 7.0 0.5\n";
  const std::string dotted_cell = "_cell.length_a 10.0\n_cell.length_b 11.0\n_cell.length_c 12.0\n"
                                  "_cell.angle_alpha 90\n_cell.angle_beta 100.0\n_cell.angle_gamma 90\n";  // lines 2-7
  // The refusal holds a name whole, however long: the console's lines are
  // fitted by the table's readers (RefusalsFitTheConsole).
  const std::string long_name = "_diffrn_radiation_wavelength.id";
  const std::string ninety = "_a_name_of_ninety_characters" + std::string(62, 'x');
  std::string greek = "_";  // 90 characters of two bytes but the first
  for (int i = 0; i < 89; ++i) greek += "\xce\xb1";
  struct Case {
    const char* what;
    std::string text;
    std::string refusal;  // empty: read
  };
  const std::string head = "data_x\n" + std::string(kCell);  // lines 1-7
  const Case cases[] = {
      // As gemmi's mtz2cif writes every unmerged file.
      {"two items of the macromolecular dictionary",
       head + "_diffrn_radiation.wavelength_id 1\n_diffrn_radiation_wavelength.id 1\n" + loop, ""},
      {"the cell in both spellings, equal", "data_x\n" + dotted_cell + kCell + loop, ""},
      {"the cell in both spellings, differing", "data_x\n" + dotted_cell + "_cell_angle_beta 100.1\n" + loop,
       "line 8: _cell_angle_beta differs from _cell.angle_beta of line 6"},
      {"one item in two cases", head + "_Exptl_Crystal_Colour red\n_exptl_crystal_colour red\n" + loop,
       "line 9: the item _exptl_crystal_colour is given a second time"},
      {"a long name twice, shown whole", head + long_name + " 1\n" + long_name + " 1\n" + loop,
       "line 9: the item " + long_name + " is given a second time"},
      {"a longer name twice", head + ninety + " 1\n" + ninety + " 1\n" + loop,
       "line 9: the item " + ninety + " is given a second time"},
      {"a name of two-byte characters twice", head + greek + " 1\n" + greek + " 1\n" + loop,
       "line 9: the item " + greek + " is given a second time"},
      // Which of the two holds the indices is no choice to make silently;
      // a column no dataset reads may come twice (gemmi reads both).
      {"a column used in both spellings in one loop",
       head + "loop_\n_refln_index_h\n_refln.index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
              "_refln_F_squared_sigma\n1 2 1 1 7.0 0.5\n",
       "line 10: _refln.index_h is a second spelling of _refln_index_h"},
      {"a column not used in both spellings in one loop",
       head + "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
              "_refln_F_squared_sigma\n_refln_note\n_refln.note\n1 1 1 7.0 0.5 a b\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(Read::kLoop, c.text);
    EXPECT_EQ(x.r.refusal, c.refusal);
    EXPECT_EQ(x.r.status, c.refusal.empty() ? CifStatus::kRead : CifStatus::kUnsuitable);
    if (c.refusal.empty()) {
      EXPECT_EQ(x.rows(), (std::vector<Row>{{1, 1, 1, 7.0f, 0.5f, -7.0f}}));
      EXPECT_EQ(x.r.cell, (std::array<double, 6>{10, 11, 12, 90, 100, 90}));
    }
  }
}

// A file read through the format table's CIF readers, as the import reads
// it: its refusal is broken for the console.
FileRead read_through_table(const std::string& text, bool embedded) {
  ScriptedConsole console;
  Session s{console};
  s.store.allocate(1000);
  LineReader in;
  in.open_text(text);
  DatasetAppender out(s);
  return embedded ? read_cif_embedded(in, out, nullptr) : read_cif(in, out, nullptr);
}

// An unmerged file of two datasets as gemmi's mtz2cif writes one (from an
// MTZ file of two wavelengths): each row names its diffraction experiment
// in _diffrn_refln.diffrn_id. The first row's that names one is read, the
// other's rows counted, wherever they stand. Records by hand from the rows.
TEST(CifReader, UnmergedRowsOfTwoDatasets) {
  const std::string head =
      "data_mtz\n_cell.length_a 10.0\n_cell.length_b 11.0\n_cell.length_c 12.0\n_cell.angle_alpha 90\n"
      "_cell.angle_beta 100.0\n_cell.angle_gamma 90\n"
      "loop_\n_diffrn.id\n_diffrn.crystal_id\n_diffrn.details\n1 1 'unmerged data'\n2 1 'unmerged data'\n"
      "loop_\n_diffrn_radiation.diffrn_id\n_diffrn_radiation.wavelength_id\n1 1\n2 2\n"
      "loop_\n_diffrn_radiation_wavelength.id\n_diffrn_radiation_wavelength.wavelength\n1 0.9763\n2 1.2\n";
  const std::string loop = "loop_\n_diffrn_refln.diffrn_id\n_diffrn_refln.id\n_diffrn_refln.index_h\n"
                           "_diffrn_refln.index_k\n_diffrn_refln.index_l\n_diffrn_refln.intensity_net\n"
                           "_diffrn_refln.intensity_sigma\n_diffrn_refln.pdbx_image_id\n";
  const std::vector<Row> first = {{1, 2, 3, 100.5f, 5.25f, -7.0f}, {2, 0, 1, 110.5f, 6.25f, -7.0f},
                                  {3, 1, 1, -2.5f, 4.0f, -7.0f}};
  struct Case {
    const char* what;
    std::string text;
    std::vector<Row> rows;
    std::int32_t other_diffrn, other_wavelength;
  };
  const Case cases[] = {
      {"as mtz2cif writes them", head + loop +
           "1 1 1 2 3 100.5 5.25 1\n1 2 2 0 1 110.5 6.25 2\n2 3 0 0 4 120.5 7.25 1\n2 4 1 2 3 130.5 8.25 2\n"
           "1 5 3 1 1 -2.5 4 1\n",
       first, 2, 0},
      {"the second dataset first", head + loop + "2 3 0 0 4 120.5 7.25 1\n1 1 1 2 3 100.5 5.25 1\n",
       {{0, 0, 4, 120.5f, 7.25f, -7.0f}}, 1, 0},
      // A row that names none is read, and does not choose.
      {"a row that names none", head + loop +
           "? 1 1 2 3 100.5 5.25 1\n2 2 2 0 1 110.5 6.25 2\n1 3 0 0 4 120.5 7.25 1\n",
       {{1, 2, 3, 100.5f, 5.25f, -7.0f}, {2, 0, 1, 110.5f, 6.25f, -7.0f}}, 1, 0},
      {"names as words, quoted or not", head + loop +
           "'A' 1 1 2 3 100.5 5.25 1\nB 2 2 0 1 110.5 6.25 2\nA 3 3 1 1 -2.5 4 1\n",
       {{1, 2, 3, 100.5f, 5.25f, -7.0f}, {3, 1, 1, -2.5f, 4.0f, -7.0f}}, 1, 0},
      // A row of another wavelength and another experiment is counted once.
      {"with a wavelength column too", head +
           "loop_\n_diffrn_refln.diffrn_id\n_diffrn_refln.wavelength_id\n_diffrn_refln.index_h\n"
           "_diffrn_refln.index_k\n_diffrn_refln.index_l\n_diffrn_refln.intensity_net\n"
           "_diffrn_refln.intensity_sigma\n"
           "1 1 1 2 3 100.5 5.25\n2 2 2 0 1 110.5 6.25\n2 1 0 0 4 120.5 7.25\n1 1 3 1 1 -2.5 4\n",
       {{1, 2, 3, 100.5f, 5.25f, -7.0f}, {3, 1, 1, -2.5f, 4.0f, -7.0f}}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(Read::kLoop, c.text);
    ASSERT_EQ(x.r.status, CifStatus::kRead) << x.r.refusal;
    EXPECT_EQ(x.rows(), c.rows);
    EXPECT_EQ(x.r.other_diffrn, c.other_diffrn);
    EXPECT_EQ(x.r.other_wavelength, c.other_wavelength);
    EXPECT_EQ(x.r.cell, (std::array<double, 6>{10, 11, 12, 90, 100, 90}));
  }

  // Rows wrapped so that the diffrn_id stands on the next line, over many
  // pieces of the loop read side by side: a row begun in one piece takes
  // the name from the next. Row j is of experiment 1 + j mod 2, its
  // intensity 100 in experiment 1 and 200 in 2.
  constexpr int kRows = 40000;
  std::string rows;
  std::vector<Row> of_first;
  for (int j = 0; j < kRows; ++j) {
    const int h = j % 29 + 1, k = j % 7, diffrn = 1 + j % 2;
    rows += std::to_string(j) + " " + std::to_string(h) + " " + std::to_string(k) + " 1 " +
            (diffrn == 1 ? "100.0" : "200.0") + " 2.5 7\n" + std::to_string(diffrn) + "\n";
    if (diffrn == 1) of_first.push_back({h, k, 1, 100.0f, 2.5f, -7.0f});
  }
  const std::string wrapped = "loop_\n_diffrn_refln.id\n_diffrn_refln.index_h\n_diffrn_refln.index_k\n"
                              "_diffrn_refln.index_l\n_diffrn_refln.intensity_net\n_diffrn_refln.intensity_sigma\n"
                              "_diffrn_refln.pdbx_image_id\n_diffrn_refln.diffrn_id\n";
  ASSERT_GT(rows.size(), std::size_t{4} << 17);
  Read x(Read::kLoop, head + wrapped + rows, nullptr, kRows);
  ASSERT_EQ(x.r.status, CifStatus::kRead) << x.r.refusal;
  EXPECT_TRUE(x.rows() == of_first);
  EXPECT_EQ(x.r.other_diffrn, kRows / 2);
}

// The lines of embedded records after the end record are counted as left
// unread, as those of an HKLF 4 file of its own are; blank ones are not.
TEST(CifReader, EmbeddedLinesAfterTheEndRecord) {
  const std::string one = "   1   0   0  100.00    2.00\n", two = "   2   0   0  100.00    2.00\n";
  const std::string end = "   0   0   0    0.00    0.00\n";
  struct Case {
    const char* what;
    std::string records;
    std::int32_t stored, after_end;
  };
  const Case cases[] = {
      {"nothing after the end", one + end, 1, 0},
      {"two after the end, and a blank line", one + end + two + "\n" + one, 1, 2},
      {"a blank line ends the records", one + "\n" + two, 1, 1},
      {"no end record", one + two, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(Read::kEmbedded, std::string(kCell) + "_tambro_hkl_file\n;\n" + c.records + ";\n");
    ASSERT_EQ(x.r.status, CifStatus::kRead) << x.r.refusal;
    EXPECT_EQ(x.r.records.stored, c.stored);
    EXPECT_EQ(x.r.records.after_end, c.after_end);
    const FileRead f = read_through_table(std::string(kCell) + "_tambro_hkl_file\n;\n" + c.records + ";\n", true);
    EXPECT_EQ(f.after_end, c.after_end);
  }
}

// A cell item in both spellings is read when the two copies agree to the
// places the shorter one gives (its standard uncertainty aside): the finer,
// rounded there with halves away from zero, is the other. The finer is
// kept. Either copy may come first. By hand: 5.95416 rounds to 5.9542,
// 99.99 to 100.0, 15.5 to 16 (1.5E1 gives the units).
TEST(CifReader, CellInBothSpellings) {
  struct Case {
    const char* coarse;
    const char* fine;
    double read;  // 0: refused
  };
  const Case cases[] = {
      {"10.0", "10.0000001", 10.0000001}, {"5.9541", "5.95410(3)", 5.9541}, {"5.9541", "5.95414", 5.95414},
      {"5.9541", "5.95416", 0},           {"5.9541", "5.95405", 5.95405},   {"5.9540", "5.95405", 0},
      {"100", "100.0", 100},              {"100.0", "100.1", 0},            {"100.0", "99.99", 99.99},
      {"1.5E1", "15.04", 15.04},          {"1.5E1", "15.5", 0},             {"12.0(2)", "12.5", 0},
      {"90", "90.00(2)", 90},             {".5", "0.50", 0.5},
  };
  const std::string loop = "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
                           "_refln_F_squared_sigma\n1 1 1 7.0 0.5\n";
  for (const Case& c : cases) {
    for (const auto& [first, second] : {std::pair{c.coarse, c.fine}, std::pair{c.fine, c.coarse}}) {
      SCOPED_TRACE(testing::Message() << first << " then " << second);
      // The a axis on lines 2 and 8.
      const std::string text = std::string("data_x\n_cell.length_a ") + first + "\n" + std::string(kCell).substr(20) +
                               "_cell_length_a " + second + "\n" + loop;
      Read x(Read::kLoop, text);
      if (c.read == 0) {
        EXPECT_EQ(x.r.status, CifStatus::kUnsuitable);
        EXPECT_EQ(x.r.refusal, "line 8: _cell_length_a differs from _cell.length_a of line 2");
        continue;
      }
      ASSERT_EQ(x.r.status, CifStatus::kRead) << x.r.refusal;
      EXPECT_EQ(x.r.cell, (std::array<double, 6>{c.read, 11, 12, 90, 100, 90}));
    }
  }
}

// A refusal as the console shows it: broken at blanks into lines of 73
// characters at most (with " ** " or four blanks before and " **" after, 80
// columns), whatever its line number; a name that does not fit on a line
// with the words around it stands whole on a line of its own, and only a
// name longer than a line is cut, between characters. The breaks are
// Python's textwrap at 73 columns.
TEST(CifReader, RefusalsFitTheConsole) {
  const std::string loop = "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
                           "_refln_F_squared_sigma\n1 1 1 7.0 0.5\n";
  const std::string head = "data_x\n" + std::string(kCell);  // lines 1-7
  const std::string name = "_diffrn_refln_intensity_sigma_of_the_second_measurement_run";  // 59 characters
  const std::string ninety = "_a_name_of_ninety_characters" + std::string(62, 'x');
  std::string greek = "_";  // 90 characters of two bytes but the first
  for (int i = 0; i < 89; ++i) greek += "\xce\xb1";
  const std::string many_lines(1000000, '\n');
  const std::string prefix = "_a_program_with_a_rather_long_name_of_its_very_own";
  struct Case {
    const char* what;
    std::string text;
    bool embedded;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a value in triple quotes over lines in a CIF 1.1 file", head + "_t '''a\nb'''\n" + loop, false,
       {"line 8: a value in triple quotes opened on this line goes on over several",
        "lines, as only a CIF 2.0 file (first line #\\#CIF_2.0) may have it"}},
      {"a value in triple quotes never closed, far into the file",
       "#\\#CIF_2.0" + many_lines + head + "_t '''a title\n" + loop, false,
       {"line 1000008: a value in triple quotes opened on this line is never", "closed"}},
      {"a loop lacking everything", head + "loop_\n_refln_note\nx\n", false,
       {"line 8: the loop of reflections that begins here lacks the indices and an",
        "intensity or amplitude with its sigma"}},
      {"a loop where embedded records are sought", head + loop, true,
       {"line 8: the file holds no embedded HKLF 4 records but a loop of", "reflections, which type F reads"}},
      {"a refusal that fits stays one line", head + "_cell.angle_beta 100.1\n" + loop, false,
       {"line 8: _cell.angle_beta differs from _cell_angle_beta of line 6"}},
      // Names.
      {"a long name twice", head + name + " 1\n" + name + " 2\n" + loop, false,
       {"line 9: the item", name, "is given a second time"}},
      {"a name that fits after the words before it", head + name.substr(0, 55) + " 1\n" + name.substr(0, 55) +
           " 2\n" + loop,
       false, {"line 9: the item " + name.substr(0, 55), "is given a second time"}},
      {"a name longer than a line twice", head + ninety + " 1\n" + ninety + " 2\n" + loop, false,
       {"line 9: the item", ninety.substr(0, 70) + "...", "is given a second time"}},
      {"a name of two-byte characters longer than a line", head + greek + " 1\n" + greek + " 2\n" + loop, false,
       {"line 9: the item", greek.substr(0, 1 + 2 * 69) + "...", "is given a second time"}},
      {"a long column name with a value that is no number",
       head + "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n" + name + "\n_refln_F_squared_meas\n" +
           "_refln_F_squared_sigma\n1 1 1 x 7.0 0.5\n",
       false, {"line 15: the value of", name, "is no number"}},
      {"embedded records under a long prefix", std::string(kCell) + prefix + "_hkl_file\n;\n;\n", true,
       {"line 7: the item", prefix + "_hkl_file", "holds no records"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FileRead f = read_through_table(c.text, c.embedded);
    EXPECT_EQ(f.refusal, FileRead::Refusal::kUnsuitable);
    std::vector<std::string> lines;
    std::istringstream in(f.refusal_detail);
    for (std::string line; std::getline(in, line);) {
      EXPECT_LE(character_count(line), 73u) << line;
      lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines);
  }
}

// Every format, both CIF types among them, is read through its row of the
// table by one call: the records of the first dataset, the cell given as
// numbers, the rows passed over, the refusal, the label and a second
// dataset. The questions answer as a user who passes over blocks named
// "skip". Values by hand from the rows.
TEST(CifReader, EveryFormatThroughTheTable) {
  struct Answers : ReadQuestions {
    mutable std::vector<std::string> offered;
    bool take_block(std::string_view name) const override {
      offered.emplace_back(name);
      return name != "skip";
    }
  };
  const std::string loop = "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n";
  const std::string obs = loop + "_refln_F_squared_meas\n_refln_F_squared_sigma\n";
  const std::string calc_obs = loop + "_refln_F_squared_calc\n_refln_F_squared_meas\n_refln_F_squared_sigma\n";
  const std::string calc = loop + "_refln_F_squared_calc\n_refln_F_squared_sigma\n";
  const std::string flagged = obs + "_refln_XD_refine_code\n";
  const std::string block = std::string("data_a\n") + kCell;
  const std::string skipped = std::string("data_skip\n") + kCell + obs + "9 9 9 9 9\n";
  using enum FileRead::Refusal;
  struct Case {
    const char* what;
    DataType type;
    std::string text;
    std::vector<Row> records;  // calc: the second dataset's intensity, -7 without one
    bool cell;                 // 10 11 12 90 100 90 given as numbers
    std::int32_t bad, ignored, unknown;
    FileRead::Refusal refusal;
    std::string_view label_suffix;
    std::vector<std::string> offered;  // blocks asked about
  };
  const Case cases[] = {
      {"HKLF 4", DataType::kHklf4, "   1   0   0  100.00    2.00\n   x\n", {{1, 0, 0, 100, 2, -7}}, false, 1, 0, 0,
       kNone, "", {}},
      // Anomalous pairs: I+ at hkl, I- at -h-k-l.
      {"Scalepack", DataType::kScalepack,
       "    1\n -987\n 10 10 10 90 90 90 p1\n   1   0   0   100.0     1.0   200.0     2.0\n",
       {{1, 0, 0, 100, 1, -7}, {-1, 0, 0, 200, 2, -7}}, false, 0, 0, 0, kNone, "", {}},
      {"Scalepack unmerged", DataType::kScalepackUnmerged,
       "    0 P1\n   1   0   0   1   0   0     1 0 0  1   100.0     1.0\n", {{1, 0, 0, 100, 1, -7}}, false, 0, 0, 0,
       kNone, "", {}},
      {"XDS", DataType::kXdsAscii, "!FORMAT=XDS_ASCII\n"
          "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n"
          " 1 0 0 100.0 1.0\n", {{1, 0, 0, 100, 1, -7}}, false, 0, 0,
       0, kNone, "", {}},
      {"obs and calc after a block passed over", DataType::kCif,
       skipped + block + calc_obs + "1 1 1 5 7 1\n2 2 2 6 8 0.5\n", {{1, 1, 1, 7, 1, 5}, {2, 2, 2, 8, 0.5, 6}},
       true, 0, 0, 0, kNone, " obs", {"skip", "a"}},
      {"calc alone", DataType::kCif, block + calc + "1 1 1 5 1\n", {{1, 1, 1, 5, 1, -7}}, true, 0, 0, 0, kNone,
       " calc", {"a"}},
      {"rows flagged out and unknown", DataType::kCif, block + flagged + "1 1 1 7 1 1\n2 2 2 ? 1 1\n3 3 3 9 1 -1\n",
       {{1, 1, 1, 7, 1, -7}}, true, 0, 1, 1, kNone, " obs", {"a"}},
      {"no block taken", DataType::kCif, skipped, {}, false, 0, 0, 0, kNoMoreData, "", {"skip"}},
      {"no sigma", DataType::kCif, block + loop + "_refln_F_squared_meas\n1 1 1 7\n", {}, false, 0, 0, 0,
       kUnsuitable, "", {"a"}},
      {"row too short", DataType::kCif, block + obs + "1 1 1 7 1\n2 2 2 8\n", {}, false, 0, 0, 0, kUnsuitable, "",
       {"a"}},
      {"embedded", DataType::kCifEmbeddedHklf4,
       std::string(kCell) + "_tambro_hkl_file\n;\n   1   0   0  100.00    2.00\n;\n", {{1, 0, 0, 100, 2, -7}}, true,
       0, 0, 0, kNone, "", {}},
      {"embedded without a cell", DataType::kCifEmbeddedHklf4, "_tambro_hkl_file\n;\n   1   0   0  100.00    2.00\n",
       {}, false, 0, 0, 0, kUnsuitable, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedConsole console;
    Session s(console);
    s.store.allocate(10);
    LineReader in;
    in.open_text(c.text);
    DatasetAppender out(s);
    std::vector<std::int32_t> bad;
    const Answers answers;
    const FileRead r = reflection_format(c.type).read(
        in, out, [&bad](std::int32_t n) { bad.push_back(n); }, answers);
    EXPECT_EQ(r.refusal, c.refusal);
    EXPECT_EQ(answers.offered, c.offered);
    EXPECT_EQ(r.bad, c.bad);
    EXPECT_EQ(static_cast<std::int32_t>(bad.size()), c.bad);
    EXPECT_EQ(r.ignored, c.ignored);
    EXPECT_EQ(r.unknown, c.unknown);
    EXPECT_EQ(r.cell.has_value(), c.cell);
    if (r.cell) {
      EXPECT_EQ(*r.cell, (std::array<double, 6>{10.0, 11.0, 12.0, 90.0, 100.0, 90.0}));
    }
    if (c.refusal != kNone) {
      EXPECT_FALSE(r.second.has_value());
      continue;
    }
    EXPECT_FALSE(r.store_full);
    EXPECT_EQ(r.label_suffix, c.label_suffix);
    out.commit("test");
    std::vector<Row> records;
    const Store& st = s.store;
    const bool two = std::any_of(c.records.begin(), c.records.end(), [](const Row& row) { return row.calc != -7; });
    ASSERT_EQ(r.second.has_value(), two);
    if (two) {
      EXPECT_EQ(r.second->label_suffix, " calc");
      // Every row gives both kinds here: each record's mate, the same
      // reflection with the same sigma, is kept as its intensity alone.
      EXPECT_TRUE(r.second->records.empty());
      ASSERT_EQ(r.second->mates.size(), static_cast<std::size_t>(r.stored));
    }
    EXPECT_EQ(r.stored, s.symm.reflection_count);
    for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
      float second = -7.0f;
      if (two) second = r.second->mates[static_cast<std::size_t>(i - 1)];
      records.push_back({st.H[i], st.K[i], st.L[i], st.F[i], st.S[i], second});
    }
    EXPECT_EQ(records, c.records);
  }
}

// ---------------------------------------------------------------------------
// Against gemmi

bool have_gemmi() { return std::system("/usr/bin/python3 -c 'import gemmi' > /dev/null 2>&1") == 0; }

std::string tool(const std::string& name) { return std::string(TARVO_TEST_DATA) + "/../../tools/" + name; }

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "cell" and six numbers, then rows of numbers, `width` to a row.
struct Reference {
  std::array<double, 6> cell{};
  std::vector<std::vector<double>> rows;
};
Reference reference(const std::string& text, std::size_t width, bool cell_word) {
  Reference r;
  std::istringstream in(text);
  std::string word;
  if (cell_word) in >> word;
  for (double& v : r.cell) in >> v;
  for (std::vector<double> row(width); in >> row[0];) {
    for (std::size_t i = 1; i < width; ++i) in >> row[i];
    r.rows.push_back(row);
  }
  return r;
}

void expect_value(float stored, double expected) {
  EXPECT_NEAR(stored, expected, 2e-7 * std::fabs(expected) + 1e-6);
}

// Rows of h k l, intensity and sigma, record for record as the reference has them.
void expect_rows(const std::vector<Row>& rows, const Reference& ref) {
  ASSERT_EQ(rows.size(), ref.rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    EXPECT_EQ(rows[i].h, ref.rows[i][0]);
    EXPECT_EQ(rows[i].k, ref.rows[i][1]);
    EXPECT_EQ(rows[i].l, ref.rows[i][2]);
    expect_value(rows[i].f, ref.rows[i][3]);
    expect_value(rows[i].sigma, ref.rows[i][4]);
  }
}

TEST(CifReader, MeasuredFilesAgainstGemmi) {
  if (!have_gemmi()) GTEST_SKIP() << "python3-gemmi is not installed";
  const std::string folder = std::string(TARVO_TEST_DATA) + "/real/fen4/";
  {
    SCOPED_TRACE("2242624.cif: embedded HKLF 4 records");
    const auto python = tarvo_test::command_output("/usr/bin/python3 " + tool("cif_reflections_reference.py") +
                                                   " embedded " + folder + "2242624.cif");
    ASSERT_EQ(python.status, 0) << python.text;
    const Reference ref = reference(python.text, 5, true);
    ASSERT_EQ(ref.rows.size(), 117u);
    Read x(Read::kEmbedded, file_text(folder + "2242624.cif"));
    ASSERT_EQ(x.r.status, CifStatus::kRead);
    expect_rows(x.rows(), ref);
    EXPECT_EQ(x.r.cell, ref.cell);
    EXPECT_TRUE(x.bad_numbers.empty());

    // The same file with another program's prefix on its items.
    std::string other = file_text(folder + "2242624.cif");
    for (std::size_t at = other.find("_tambro_"); at != std::string::npos; at = other.find("_tambro_", at)) {
      other.replace(at, 8, "_other_");
    }
    ASSERT_EQ(other.find("_tambro"), std::string::npos);
    Read y(Read::kEmbedded, other);
    ASSERT_EQ(y.r.status, CifStatus::kRead);
    EXPECT_TRUE(y.rows() == x.rows());
    EXPECT_EQ(y.r.cell, ref.cell);
  }
  {
    SCOPED_TRACE("2242624.hkl: a reflection CIF with a symmetry loop first");
    const auto python = tarvo_test::command_output("/usr/bin/python3 " + tool("cif_reflections_reference.py") +
                                                   " loop " + folder + "2242624.hkl");
    ASSERT_EQ(python.status, 0) << python.text;
    const Reference ref = reference(python.text, 6, true);
    ASSERT_EQ(ref.rows.size(), 71u);
    Read x(Read::kLoop, file_text(folder + "2242624.hkl"));
    ASSERT_EQ(x.r.status, CifStatus::kRead);
    EXPECT_EQ(x.blocks, std::vector<std::string>{"2242624"});
    EXPECT_TRUE(x.r.observed && x.r.calculated);
    const std::vector<Row> rows = x.rows();
    ASSERT_EQ(rows.size(), ref.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i]);
      EXPECT_EQ(rows[i].h, ref.rows[i][0]);
      EXPECT_EQ(rows[i].k, ref.rows[i][1]);
      EXPECT_EQ(rows[i].l, ref.rows[i][2]);
      expect_value(rows[i].calc, ref.rows[i][3]);
      expect_value(rows[i].f, ref.rows[i][4]);
      expect_value(rows[i].sigma, ref.rows[i][5]);
    }
    EXPECT_EQ(x.r.cell, ref.cell);
  }
}

// Unmerged data as gemmi's mtz2cif program writes them: two loops hold
// _diffrn_radiation.wavelength_id and _diffrn_radiation_wavelength.id, two
// items of the macromolecular dictionary. The rows as gemmi reads them.
TEST(CifReader, UnmergedFileOfMtz2cifAgainstGemmi) {
  if (!have_gemmi()) GTEST_SKIP() << "python3-gemmi is not installed";
  tarvo_test::ScratchDir dir;
  const auto python = tarvo_test::command_output("/usr/bin/python3 " + tool("cif_reflections_reference.py") +
                                                 " unmerged " + dir.path().string());
  if (python.status == 3 << 8 || python.status == 3) GTEST_SKIP() << python.text;
  ASSERT_EQ(python.status, 0) << python.text;
  const std::string text = file_text(dir / "unmerged.cif");
  ASSERT_NE(text.find("_diffrn_radiation.wavelength_id"), std::string::npos) << text;
  ASSERT_NE(text.find("_diffrn_radiation_wavelength.id"), std::string::npos) << text;
  const Reference ref = reference(python.text, 5, true);
  ASSERT_EQ(ref.rows.size(), 5u);
  Read x(Read::kLoop, text);
  ASSERT_EQ(x.r.status, CifStatus::kRead) << x.r.refusal;
  EXPECT_EQ(x.r.cell, ref.cell);
  expect_rows(x.rows(), ref);
}

// An unmerged MTZ file of two datasets (two wavelengths; written by cctbx)
// as gemmi's mtz2cif program writes it: the rows of the first row's
// _diffrn_refln.diffrn_id as gemmi reads them, the others counted.
TEST(CifReader, TwoDatasetsOfMtz2cifAgainstGemmi) {
  if (!have_gemmi()) GTEST_SKIP() << "python3-gemmi is not installed";
  tarvo_test::ScratchDir dir;
  const auto python = tarvo_test::command_output("/usr/bin/python3 " + tool("cif_reflections_reference.py") +
                                                 " datasets " + dir.path().string());
  if (python.status == 3 << 8 || python.status == 3) GTEST_SKIP() << python.text;
  ASSERT_EQ(python.status, 0) << python.text;
  const std::string text = file_text(dir / "datasets.cif");
  ASSERT_NE(text.find("_diffrn_refln.diffrn_id"), std::string::npos) << text;
  const Reference ref = reference(python.text, 5, true);
  const std::size_t others = python.text.find("others ");
  ASSERT_NE(others, std::string::npos) << python.text;
  Read x(Read::kLoop, text);
  ASSERT_EQ(x.r.status, CifStatus::kRead) << x.r.refusal;
  EXPECT_EQ(x.r.cell, ref.cell);
  expect_rows(x.rows(), ref);
  EXPECT_EQ(x.r.other_diffrn, std::stoi(python.text.substr(others + 7)));
  EXPECT_GT(x.r.other_diffrn, 0);
}

TEST(CifReader, FilesWrittenByGemmi) {
  if (!have_gemmi()) GTEST_SKIP() << "python3-gemmi is not installed";
  tarvo_test::ScratchDir dir;
  const auto made =
      tarvo_test::command_output("/usr/bin/python3 " + tool("make_cif_fixtures.py") + " " + dir.path().string());
  ASSERT_EQ(made.status, 0) << made.text;
  for (const char* name : {"amplitudes.fco", "parts.fcf", "calc_only.fcf", "dotted.cif"}) {
    SCOPED_TRACE(name);
    const std::string stem = std::string(name).substr(0, std::string(name).find('.'));
    std::istringstream expected(file_text(dir / (stem + ".expected")));
    int observed = 0, calculated = 0, ignored = 0;
    expected >> observed >> calculated >> ignored;
    std::stringstream rest;
    rest << expected.rdbuf();
    const Reference ref = reference(rest.str(), 6, false);
    ASSERT_GT(ref.rows.size(), 10u);

    Read x(Read::kLoop, file_text(dir / name));
    ASSERT_EQ(x.r.status, CifStatus::kRead);
    EXPECT_EQ(x.r.observed, observed == 1);
    EXPECT_EQ(x.r.calculated, calculated == 1);
    EXPECT_EQ(x.r.ignored, ignored);
    EXPECT_EQ(x.r.cell, ref.cell);
    const std::vector<Row> rows = x.rows();
    ASSERT_EQ(rows.size(), ref.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i]);
      EXPECT_EQ(rows[i].h, ref.rows[i][0]);
      EXPECT_EQ(rows[i].k, ref.rows[i][1]);
      EXPECT_EQ(rows[i].l, ref.rows[i][2]);
      // Squares formed in single precision against double: a few parts in 10^7.
      EXPECT_NEAR(rows[i].f, ref.rows[i][3], 5e-7 * std::fabs(ref.rows[i][3]) + 1e-6);
      EXPECT_NEAR(rows[i].sigma, ref.rows[i][4], 5e-7 * std::fabs(ref.rows[i][4]) + 1e-6);
      EXPECT_NEAR(rows[i].calc, ref.rows[i][5], 5e-7 * std::fabs(ref.rows[i][5]) + 1e-6);
    }
  }
}

// ---------------------------------------------------------------------------
// Files laid out as other programs and editors write them, each compared
// record for record with what gemmi's CIF parser reads from the same file
// (tools/make_cif_layout_fixtures.py).

struct Record5 {
  std::int32_t h, k, l;
  double i, sigma;
};

std::ostream& operator<<(std::ostream& o, const Record5& r) {
  return o << '(' << r.h << ' ' << r.k << ' ' << r.l << ' ' << r.i << ' ' << r.sigma << ')';
}

// One dataset of an .expected file: "first|second SUFFIX N SKIPPED" and N
// records, or "second none".
struct ExpectedDataset {
  bool present = false;
  std::string suffix;
  std::int32_t skipped = 0;
  std::vector<Record5> records;
};

struct ExpectedRead {
  std::vector<std::string> blocks;
  std::optional<std::array<double, 6>> cell;
  ExpectedDataset first, second;
};

ExpectedRead expected_read(const std::string& text) {
  ExpectedRead e;
  std::istringstream in(text);
  std::string line, word;
  std::getline(in, line);
  std::istringstream blocks(line);
  blocks >> word;
  for (std::string b; blocks >> b;) e.blocks.push_back(b);
  in >> word;
  if (in >> std::ws && in.peek() == 'n') {
    in >> word;
  } else {
    std::array<double, 6> cell;
    for (double& v : cell) in >> v;
    e.cell = cell;
  }
  for (ExpectedDataset* d : {&e.first, &e.second}) {
    in >> word >> d->suffix;
    if (d->suffix == "none") continue;
    d->present = true;
    std::size_t n;
    in >> n >> d->skipped;
    d->records.resize(n);
    for (Record5& r : d->records) in >> r.h >> r.k >> r.l >> r.i >> r.sigma;
  }
  return e;
}

// Records read against gemmi's: the counts and the first record that
// differs (values formed in single precision against double).
void expect_records(const std::vector<Record5>& ours, const std::vector<Record5>& gemmi) {
  const std::size_t n = std::min(ours.size(), gemmi.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Record5& a = ours[i];
    const Record5& b = gemmi[i];
    const bool same = a.h == b.h && a.k == b.k && a.l == b.l && std::fabs(a.i - b.i) <= 5e-7 * std::fabs(b.i) + 1e-6 &&
                      std::fabs(a.sigma - b.sigma) <= 5e-7 * std::fabs(b.sigma) + 1e-6;
    if (!same) {
      ADD_FAILURE() << ours.size() << " records read of " << gemmi.size() << "; first differing record " << i + 1
                    << ": " << a << " where gemmi reads " << b;
      return;
    }
  }
  EXPECT_EQ(ours.size(), gemmi.size()) << ours.size() << " records read of " << gemmi.size()
                                       << "; first differing record " << n + 1;
}

TEST(CifReader, LayoutsOfOtherProgramsAgainstGemmi) {
  if (!have_gemmi()) GTEST_SKIP() << "python3-gemmi is not installed";
  tarvo_test::ScratchDir dir;
  const auto made = tarvo_test::command_output("/usr/bin/python3 " + tool("make_cif_layout_fixtures.py") + " " +
                                               dir.path().string());
  ASSERT_EQ(made.status, 0) << made.text;
  struct Answers : ReadQuestions {
    std::string wanted;
    mutable std::vector<std::string> offered;
    bool take_block(std::string_view name) const override {
      offered.emplace_back(name);
      return name == wanted;
    }
  };
  struct Case {
    const char* file;
    const char* block;  // the block taken; the ones before it are passed over
  };
  const Case cases[] = {
      {"archive_comments.cif", "r1abcsf"},      // "#" between categories and inside the loop
      {"after_loop.fcf", "after"},              // an item and another loop after the reflections
      {"wrapped_rows.fcf", "wrapped"},          // each row over two lines
      {"two_rows_a_line.fcf", "pairs"},         // the last line holds two rows
      {"text_field.fcf", "text"},               // a text field in a column not used
      {"long_sigma.fcf", "long"},               // sigma from column 79 on
      {"wide_rows.fcf", "wide"},                // 97-column rows
      {"lower_case.fcf", "lower"},              // item names in lower case
      {"upper_case.fcf", "upper"},              // and in upper case
      {"value_next_line.fcf", "next"},          // cell values on the line after their names
      {"merged_unmerged.cif", "merged"},        // two blocks: the first
      {"merged_unmerged.cif", "unmerged"},      // and the second, unmerged intensities
      {"unmerged.cif", "unmerged"},             // unmerged alone
      {"names_holding_data.hkl", "first"},      // "data_" inside names and quoted values
      {"names_holding_data.hkl", "second"},
      {"intensities_amplitudes.cif", "r1ifsf"},  // a value missing in a column not needed
      {"anomalous_pairs.cif", "r1anomsf"},      // I(+) and I(-) only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.block);
    ExpectedRead e = expected_read(file_text(dir / (std::string(c.file) + "." + c.block + ".expected")));
    // gemmi keeps a row of the indices 0 0 0, which is no reflection: the
    // reader passes it over and counts it.
    const auto zero = [](const Record5& r) { return r.h == 0 && r.k == 0 && r.l == 0; };
    const auto zero_rows = std::erase_if(e.first.records, zero);
    std::erase_if(e.second.records, zero);
    ScriptedConsole console;
    Session s(console);
    s.store.allocate(10000);
    LineReader in;
    ASSERT_TRUE(in.open((dir / c.file).string()));
    DatasetAppender out(s);
    Answers answers;
    answers.wanted = c.block;
    const FileRead r = reflection_format(DataType::kCif).read(in, out, [](std::int32_t) {}, answers);
    // Offered: every block up to the one taken.
    const auto taken = std::find(e.blocks.begin(), e.blocks.end(), std::string(c.block));
    EXPECT_EQ(answers.offered, std::vector<std::string>(e.blocks.begin(), taken + 1));
    if (r.refusal != FileRead::Refusal::kNone) {
      ADD_FAILURE() << "refused: 0 records read of " << e.first.records.size();
      continue;
    }
    EXPECT_EQ(r.cell, e.cell);
    EXPECT_EQ(r.label_suffix, " " + e.first.suffix);
    EXPECT_EQ(r.unknown, e.first.skipped);
    EXPECT_EQ(static_cast<std::size_t>(r.zero_indices), zero_rows);
    out.commit("test");
    std::vector<Record5> first;
    const Store& st = s.store;
    for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) first.push_back({st.H[i], st.K[i], st.L[i], st.F[i], st.S[i]});
    expect_records(first, e.first.records);
    EXPECT_EQ(r.second.has_value(), e.second.present);
    if (r.second && e.second.present) {
      EXPECT_EQ(r.second->label_suffix, " " + e.second.suffix);
      EXPECT_EQ(r.second->unknown, e.second.skipped);
      std::vector<Record5> second;
      for (const auto& x : r.second->records) second.push_back({x.h, x.k, x.l, x.intensity, x.sigma});
      // Mates: the first dataset's reflections and sigmas.
      for (std::size_t i = 0; i < r.second->mates.size(); ++i) {
        second.push_back({first[i].h, first[i].k, first[i].l, r.second->mates[i], first[i].sigma});
      }
      expect_records(second, e.second.records);
    }
  }
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// The records of a read as Record5, for the tables of reads.
std::vector<Record5> records_of(const Read& x) {
  std::vector<Record5> records;
  for (const Row& r : x.rows()) records.push_back({r.h, r.k, r.l, r.f, r.sigma});
  return records;
}

// The cases of the table below.
struct RowsCounts {
  std::int32_t negative_sigma = 0, non_integral = 0, other_wavelength = 0, unknown = 0, zero_indices = 0;
  bool operator==(const RowsCounts&) const = default;
};
struct RowsCase {
  const char* what;
  std::string text;
  bool gemmi;  // compared with gemmi's reading
  std::vector<Record5> records;
  RowsCounts counts = {};
  std::string refusal = {};  // empty: read
  bool anomalous_amplitudes = false;
};
std::vector<RowsCase> rows_cases() {
  const std::string head = std::string("data_g\n") + kCell;  // lines 1-7
  // Lines 8-14; the rows begin on line 15.
  const std::string loop = "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
                           "_refln_F_squared_sigma\n_refln_note\n";
  const std::string rows = "1 1 1 5.0 0.5 x\n2 2 2 6.0 0.5 x\n";
  const std::vector<Record5> two = {{1, 1, 1, 5.0, 0.5}, {2, 2, 2, 6.0, 0.5}};
  const std::string pairs = "loop_\n_refln.index_h\n_refln.index_k\n_refln.index_l\n_refln.pdbx_I_plus\n"
                            "_refln.pdbx_I_plus_sigma\n_refln.pdbx_I_minus\n_refln.pdbx_I_minus_sigma\n";
  return {
      // The grammar.
      {"a # begins a comment only where a token would", head + loop +
           "1 1 1 5.0 0.5 a#b # note 9 9\n   # an indented comment 8 8 8 8 8 8\n2 2 2 6.0 0.5 x\n",
       true, two},
      {"a quote closes only at its quote before white space", head + loop +
           "1 1 1 5.0 0.5 'O'Brien's crystal'\n2 2 2 6.0 0.5 x\n", true, two},
      {"a text field ends only at a ; that begins a line", head + loop +
           "1 1 1 5.0 0.5\n;a note; with\n more ; here\n;\n2 2 2 6.0 0.5 x\n", true, two},
      {"save_ is no value: a frame after the rows ends the loop", head + loop + rows +
           "save_frame\n_cell_length_a 99.0\nsave_\n", true, two},
      {"a frame's items are not the block's", head + "save_frame\n_cell_length_a 99.0\nsave_\n" + loop + rows, true,
       two},
      {"one value beyond the last whole row", head + loop + rows + "3\n", true, {}, {},
       "line 17: the last row, begun here, is not whole"},
      {"I(-) only where its value is given", head + pairs + "1 1 1 7.0 0.5 6.0 0.5\n2 2 2 8.0 0.5 ? 0.5\n", true,
       {{1, 1, 1, 7.0, 0.5}, {-1, -1, -1, 6.0, 0.5}, {2, 2, 2, 8.0, 0.5}}},
      {"a text field never closed", head + loop + rows + ";opened\n3 3 3 7.0 0.5 x\n", true, {}, {},
       "line 17: a text field opened on this line is never closed"},
      {"a quote not closed on its line", "data_g\n_publ_section_title 'A study\n" + std::string(kCell) + loop + rows,
       true, {}, {}, "line 2: a quote opened on this line is not closed on it"},
      {"an item twice in a loop", head + loop + "_refln_F_squared_meas\n" + "1 1 1 5.0 0.5 x 5.0\n", true, {}, {},
       "line 15: the item _refln_F_squared_meas is given a second time"},
      {"a single item twice", head + "_cell_length_a 10.0\n" + loop + rows, true, {}, {},
       "line 8: the item _cell_length_a is given a second time"},
      // The loop of reflections.
      {"standard reflections first", head + "loop_\n_diffrn_standard_refln_index_h\n_diffrn_standard_refln_index_k\n"
           "_diffrn_standard_refln_index_l\n1 0 0\n0 1 0\n0 0 1\n" + loop + rows, true, two},
      {"systematically absent reflections first", head + "loop_\n_refln_sys_abs.index_h\n_refln_sys_abs.index_k\n"
           "_refln_sys_abs.index_l\n_refln_sys_abs.I\n_refln_sys_abs.sigmaI\n1 0 0 5.0 1.0\n" + loop + rows, true, two},
      {"anomalous amplitudes alone", head + "loop_\n_refln.index_h\n_refln.index_k\n_refln.index_l\n"
           "_refln.pdbx_F_plus\n_refln.pdbx_F_plus_sigma\n_refln.pdbx_F_minus\n_refln.pdbx_F_minus_sigma\n"
           "1 1 1 7.0 0.5 6.0 0.5\n", false, {}, {},
       "line 8: the loop of reflections that begins here lacks an intensity or amplitude with its sigma", true},
      {"a loop of reflections without sigmas", head + "loop_\n_refln.index_h\n_refln.index_k\n_refln.index_l\n"
           "_refln.intensity_meas\n1 1 1 7.0\n", false, {}, {},
       "line 8: the loop of reflections that begins here lacks the sigma of its intensity or amplitude"},
      {"a loop of reflections without indices", head + "loop_\n_refln.intensity_meas\n_refln.intensity_sigma\n"
           "7.0 0.5\n", false, {}, {}, "line 8: the loop of reflections that begins here lacks the indices"},
      // A value where an item name is due, in the block and in a frame, and
      // a frame never closed.
      {"a value after an item's value", "data_g\n_cell_length_a 10 .5\n" + std::string(kCell).substr(20) + loop + rows,
       true, {}, {}, "line 2: a value stands here where an item name is due"},
      {"a value after an item's value after the loop", head + loop + rows + "_exptl_crystal_colour red blue\n", true,
       {}, {}, "line 17: a value stands here where an item name is due"},
      {"a value after an item's value in a frame", head + "save_frame\n_exptl_crystal_colour red blue\nsave_\n" + loop +
           rows, true, {}, {}, "line 9: a value stands here where an item name is due"},
      {"a value before the first item", "data_g\n5\n" + std::string(kCell) + loop + rows, true, {}, {},
       "line 2: a value stands here where an item name is due"},
      {"a frame never closed around the loop", head + "save_frame\n" + loop + rows, true, {}, {},
       "line 8: a save frame opened on this line is never closed"},
      {"a frame never closed after the loop", head + loop + rows + "save_frame\n_exptl_crystal_colour red\n", true,
       {}, {}, "line 17: a save frame opened on this line is never closed"},
      // Frames do not nest: the inner one is the fault, though both close.
      {"a frame within a frame", head + "save_a\nsave_b\n_exptl_crystal_colour red\nsave_\nsave_\n" + loop + rows,
       true, {}, {}, "line 9: a save frame opens here, in the one opened on line 8"},
      // A loop needs a name, and its values fill whole rows, wherever it
      // stands: among the rows, after them, in a frame, before the loop read.
      {"a loop without names among the rows", head + loop + "1 1 1 5.0 0.5 x\nloop_\n2 2 2 6.0 0.5 x\n", true, {}, {},
       "line 16: the loop that begins here has no item names"},
      {"a loop without names after the rows", head + loop + rows + "loop_\n", true, {}, {},
       "line 17: the loop that begins here has no item names"},
      {"a loop without names in a frame", head + loop + rows + "save_f\nloop_\n1 2\nsave_\n", true, {}, {},
       "line 18: the loop that begins here has no item names"},
      {"a loop without names before the loop read", head + "loop_\n" + loop + rows, true, {}, {},
       "line 8: the loop that begins here has no item names"},
      {"a loop passed over that ends inside a row", head + "loop_\n_g_a\n_g_b\n1 2 3\n" + loop + rows, true, {},
       {}, "line 8: the loop that begins here ends inside a row"},
      {"a loop of reflections passed over that ends inside a row", head + "loop_\n_refln.index_h\n_refln.index_k\n"
           "1 2 3\n" + loop + rows, true, {}, {}, "line 8: the loop that begins here ends inside a row"},
      {"a loop after the rows that ends inside a row", head + loop + rows + "loop_\n_g_a\n_g_b\n1 2\n3\n", true,
       {}, {}, "line 17: the loop that begins here ends inside a row"},
      {"a loop in a frame that ends inside a row", head + loop + rows + "save_f\nloop_\n_g_a\n_g_b\n1 2 3\nsave_\n",
       true, {}, {}, "line 18: the loop that begins here ends inside a row"},
      {"loops of whole rows", head + "loop_\n_g_a\n_g_b\n1 2\n3 4\n" + loop + rows + "loop_\n_g_c\n5\n", true, two},
      // Rows passed over and counted.
      {"negative sigmas", head + loop + "1 1 1 5.0 -4 x\n2 2 2 6.0 -1e30 x\n3 3 3 7.0 0.5 x\n", false,
       {{3, 3, 3, 7.0, 0.5}}, {.negative_sigma = 2}},
      {"a negative sigma of I(+)", head + pairs + "1 1 1 7.0 -0.5 6.0 0.5\n", false, {{-1, -1, -1, 6.0, 0.5}},
       {.negative_sigma = 1}},
      {"an index that is no whole number", head + loop + "1.5 0 0 5.0 0.5 x\n2 2 2.02 6.0 0.5 x\n" + rows, false,
       two, {.non_integral = 2}},
      {"the intensity column decides", head + "loop_\n_refln.index_h\n_refln.index_k\n_refln.index_l\n"
           "_refln.intensity_meas\n_refln.intensity_sigma\n_refln.F_meas_au\n_refln.F_meas_sigma_au\n"
           "1 1 1 ? ? 10.0 0.5\n2 2 2 6.0 0.5 7.0 0.5\n3 3 3 ? 0.5 10.0 0.5\n4 4 4 8.0 0.5 ? ?\n", false,
       {{2, 2, 2, 6.0, 0.5}, {4, 4, 4, 8.0, 0.5}}, {.unknown = 2}},
      {"the first wavelength of two", head + "loop_\n_refln.wavelength_id\n_refln.index_h\n_refln.index_k\n"
           "_refln.index_l\n_refln.intensity_meas\n_refln.intensity_sigma\n"
           "1 1 1 1 5.0 0.5\n2 1 1 1 9.0 0.5\n1 2 2 2 6.0 0.5\n2 2 2 2 9.0 0.5\n", false, two,
       {.other_wavelength = 2}},
      // A row that names no wavelength is read, and does not choose it.
      {"the first wavelength named", head + "loop_\n_refln.wavelength_id\n_refln.index_h\n_refln.index_k\n"
           "_refln.index_l\n_refln.intensity_meas\n_refln.intensity_sigma\n"
           "? 1 1 1 5.0 0.5\n2 2 2 2 6.0 0.5\n1 3 3 3 9.0 0.5\n", false, two, {.other_wavelength = 1}},
      // 0 0 0 is no reflection, wherever it stands.
      {"rows of the indices 0 0 0", head + loop + "0 0 0 9.0 0.5 x\n" + rows + "0 0 0 1.0 0.5 x\n", false, two,
       {.zero_indices = 2}},
      // A value that cannot be read names its line.
      {"a value beyond single precision", head + loop + rows + "3 3 3 1e39 0.5 x\n", false, {}, {},
       "line 17: a value of this row is too large"},
      {"an unclosed parenthesis", head + loop + rows + "3 3 3 55.0(3 0.5 x\n", false, {}, {},
       "line 17: the value of _refln_F_squared_meas is no number"},
      // A CIF number's exponent is E; D is Fortran's.
      {"a D exponent", head + loop + rows + "3 3 3 1.5D2 0.5 x\n", false, {}, {},
       "line 17: the value of _refln_F_squared_meas is no number"},
  };
}

// The grammar's rules and the rows passed over or refused, in small files:
// the records by hand, the counts of rows passed over, and for a refused
// file the line and what is wrong there. Where the file is valid CIF or its
// fault one of the grammar, gemmi's reading of the same file is compared:
// the same records, or a refusal too.
TEST(CifReader, GrammarRowsPassedOverAndRefusals) {
  const bool gemmi = have_gemmi();
  tarvo_test::ScratchDir dir;
  for (const RowsCase& c : rows_cases()) {
    SCOPED_TRACE(c.what);
    Read x(Read::kLoop, c.text);
    EXPECT_EQ(x.r.status, c.refusal.empty() ? CifStatus::kRead : CifStatus::kUnsuitable);
    EXPECT_EQ(x.r.refusal, c.refusal);
    EXPECT_EQ(x.r.anomalous_amplitudes, c.anomalous_amplitudes);
    const std::vector<Record5> records = records_of(x);
    expect_records(records, c.records);
    EXPECT_EQ((RowsCounts{x.r.records.negative_sigma, x.r.non_integral, x.r.other_wavelength, x.r.unknown,
                      x.r.records.zero_indices}),
              c.counts);
    if (!c.gemmi || !gemmi) continue;
    dir.write("g.cif", c.text);
    const auto python = tarvo_test::command_output("/usr/bin/python3 " + tool("cif_reflections_reference.py") +
                                                   " records " + (dir / "g.cif").string());
    ASSERT_EQ(python.status, 0) << python.text;
    if (!c.refusal.empty()) {
      EXPECT_TRUE(python.text.starts_with("refused")) << python.text;
      continue;
    }
    const Reference ref = reference(python.text, 5, true);
    EXPECT_EQ(x.r.cell, ref.cell);
    std::vector<Record5> theirs;
    for (const auto& v : ref.rows) {
      theirs.push_back({static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                        static_cast<std::int32_t>(v[2]), v[3], v[4]});
    }
    expect_records(records, theirs);
  }
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// Each rule of the grammar twice: in the value of an item the reader does
// not use, before the loop (read by the tokenizer of the items), and in the
// loop's column it does not use (read by the reader of the rows). Both scan
// with the same rules, and a slip in either fails here. What follows the
// value shows how far it reached: the cell item given a second time is
// refused where it stands, and nothing else changes the reading.
TEST(CifReader, GrammarInAnItemAndInTheRows) {
  const std::string loop = "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
                           "_refln_F_squared_sigma\n_refln_note\n";
  const std::vector<Record5> two = {{1, 1, 1, 5.0, 0.5}, {2, 2, 2, 6.0, 0.5}};
  // A refusal at the value's line + `line`, or the first `records` of two read.
  struct Outcome {
    int line = 0;
    std::string refusal = {};
    std::size_t records = 2;
  };
  const std::string twice = "the item _cell_length_a is given a second time";
  const std::string misplaced = "a value stands here where an item name is due";
  struct Case {
    const char* what;
    std::string value;
    Outcome item, row;
    bool a_in_value = false;  // as an item's value it gives the cell's a
  };
  const Case cases[] = {
      {"a # within a word is part of it", "a#b _cell_length_a 99", {0, twice}, {0, twice}},
      {"a # where a token begins opens a comment", "x # _cell_length_a 99", {}, {}},
      {"a quote closes only before white space", "'O'Brien's _cell_length_a 99'", {}, {}},
      {"a quote closes before white space", "'a' _cell_length_a 99", {0, twice}, {0, twice}},
      {"a quote closes at the end of a line", "\"a\"\n_cell_length_a 99", {1, twice}, {1, twice}},
      {"a quote never spans a line", "'a study\nof _cell_length_a' x",
       {0, "a quote opened on this line is not closed on it"}, {0, "a quote opened on this line is not closed on it"}},
      {"a quote within a word is part of it", "a'b _cell_length_a 99", {0, twice}, {0, twice}},
      {"a ; after a blank opens no text field", "\n ;b _cell_length_a 99", {1, twice}, {1, twice}},
      {"a text field ends only at a ; that begins a line", "\n;a note; _cell_length_a\n more ; here\n;", {}, {}},
      {"a text field ends at a ; that begins a line", "\n;a note\n; _cell_length_a 99", {2, twice}, {2, twice}},
      {"a text field ends at a ; after CR LF", "\r\n;a note\r\n; _cell_length_a 99", {2, twice}, {2, twice}},
      {"a lone CR ends a line", "\r;a _cell_length_a\r;", {}, {}},
      {"a text field never closed", "\n;opened\n_cell_length_a 99",
       {1, "a text field opened on this line is never closed"}, {1, "a text field opened on this line is never closed"}},
      // Reserved words, in any case, end a loop; words that merely begin
      // like them are values.
      {"a word that begins with loop_ is a value", "loop_x _cell_length_a 10.0", {}, {0, twice}, true},
      {"a word that begins with global_ is a value", "global_x _cell_length_a 99", {0, twice}, {0, twice}},
      // In a row the loop ends there, and the next row's values stand
      // where a name is due.
      {"a block in capitals", "x DATA_b", {1, "the reflection loop begins here, before the whole cell", 0},
       {1, misplaced, 0}},
      {"global_ in capitals", "x GLOBAL_", {}, {1, misplaced, 0}},
      // In the column not used the loop ends inside the row.
      {"a block in capitals in place of a value", "DATA_b",
       {1, "the reflection loop begins here, before the whole cell", 0},
       {0, "the last row, begun here, is not whole", 0}},
      {"a save frame", "x Save_f\n_cell_length_a 99\nsave_", {}, {3, misplaced, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The value's first line: 8 as an item's, 15 in the first row.
    // Without a in the cell, in as many lines.
    const std::string cell = c.a_in_value ? std::string(kCell).substr(20) + "_g_a 1\n" : kCell;
    const std::string as_item = "data_g\n" + cell + "_g_note " + c.value + "\n" + loop +
                                "1 1 1 5.0 0.5 x\n2 2 2 6.0 0.5 x\n";
    const std::string in_row = std::string("data_g\n") + kCell + loop + "1 1 1 5.0 0.5 " + c.value +
                               "\n2 2 2 6.0 0.5 x\n";
    for (const auto& [text, first, expected] : {std::tuple{as_item, 8, c.item}, std::tuple{in_row, 15, c.row}}) {
      SCOPED_TRACE(first == 8 ? "as an item's value" : "in a row");
      Read x(Read::kLoop, text);
      const std::string refusal =
          expected.refusal.empty() ? "" : "line " + std::to_string(first + expected.line) + ": " + expected.refusal;
      EXPECT_EQ(x.r.refusal, refusal);
      EXPECT_EQ(x.r.status, refusal.empty() ? CifStatus::kRead : CifStatus::kUnsuitable);
      expect_records(records_of(x),
                     refusal.empty() ? std::vector<Record5>(two.begin(), two.begin() + expected.records)
                                     : std::vector<Record5>{});
    }
  }
}

// A file whose first line is "#\#CIF_2.0" may hold values in triple quotes
// over several lines (CIF 2.0); in any other such a value is refused,
// naming that cause.
TEST(CifReader, TripleQuotedValuesOfCif2) {
  const std::string loop = "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
                           "_refln_F_squared_sigma\n_refln_note\n";
  const std::vector<Record5> two = {{1, 1, 1, 5.0, 0.5}, {2, 2, 2, 6.0, 0.5}};
  // Line 9 begins the item's value.
  const auto file = [&](const char* first_line, const std::string& item, const std::string& note) {
    return std::string(first_line) + "\ndata_g\n" + kCell + "_g_title " + item + "\n" + loop + "1 1 1 5.0 0.5 " +
           note + "\n2 2 2 6.0 0.5 x\n";
  };
  const std::string over_lines = "\"\"\"A title\nover 'lines', \"quoted\" and # not a comment\n_cell_length_a 99\"\"\"";
  const std::string single_over_lines = "'''one\n;two\n'''";
  struct Case {
    const char* what;
    std::string text;
    std::string refusal;  // empty: read
  };
  const Case cases[] = {
      {"over lines in an item", file("#\\#CIF_2.0", over_lines, "x"), ""},
      {"single quotes over lines in an item", file("#\\#CIF_2.0 ", single_over_lines, "x"), ""},
      {"on one line in a row", file("#\\#CIF_2.0", "x", "'''a''b\"\"\"c'''"), ""},
      {"never closed", file("#\\#CIF_2.0", "\"\"\"A title", "x") + "_g_more x\n",
       "line 9: a value in triple quotes opened on this line is never closed"},
      {"over lines in a row, which is read line by line", file("#\\#CIF_2.0", "x", over_lines),
       "line 17: a value in triple quotes over several lines stands among the rows of reflections, which are read "
       "line by line"},
      {"over lines in a CIF 1.1 file", file("#\\#CIF_1.1", over_lines, "x"),
       "line 9: a value in triple quotes opened on this line goes on over several lines, as only a CIF 2.0 file "
       "(first line #\\#CIF_2.0) may have it"},
      {"the magic is a word of its own", file("#\\#CIF_2.0x", over_lines, "x"),
       "line 9: a value in triple quotes opened on this line goes on over several lines, as only a CIF 2.0 file "
       "(first line #\\#CIF_2.0) may have it"},
      {"the magic only on the first line", "\n" + file("#\\#CIF_2.0", over_lines, "x"),
       "line 10: a value in triple quotes opened on this line goes on over several lines, as only a CIF 2.0 file "
       "(first line #\\#CIF_2.0) may have it"},
      {"over lines in a row of a CIF 1.1 file", file("#\\#CIF_1.1", "x", over_lines),
       "line 17: a value in triple quotes opened on this line goes on over several lines, as only a CIF 2.0 file "
       "(first line #\\#CIF_2.0) may have it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(Read::kLoop, c.text);
    EXPECT_EQ(x.r.refusal, c.refusal);
    EXPECT_EQ(x.r.status, c.refusal.empty() ? CifStatus::kRead : CifStatus::kUnsuitable);
    expect_records(records_of(x), c.refusal.empty() ? two : std::vector<Record5>{});
  }
  // Values longer than the tokenizer's buffer, passed over unkept: the
  // closing quotes wherever the buffer's end falls, and never closed.
  for (std::size_t extra = 0; extra < 3; ++extra) {
    SCOPED_TRACE(extra);
    const std::string value = "\"\"\"" + std::string((std::size_t{3} << 20) + extra, 'x') + "\n'''\"\"\n";
    Read x(Read::kLoop, file("#\\#CIF_2.0", value + "\"\"\"", "x"));
    EXPECT_EQ(x.r.refusal, "");
    expect_records(records_of(x), two);
    Read open(Read::kLoop, file("#\\#CIF_2.0", value + "\"\"", "x"));
    EXPECT_EQ(open.r.refusal, "line 9: a value in triple quotes opened on this line is never closed");
  }
}

// A file whose first line is "#\#CIF_2.0" may hold lists "[...]" and tables
// "{...}" (CIF 2.0), each one value however nested, quotes and text fields
// within it; in any other file "[" and "{" are characters of a word. Among
// the rows, which are read line by line, one on a single line in a column
// not used is passed over. No library at hand reads them (gemmi 0.5.7 and
// iotbx.cif split them), so the outcomes follow CIF 2.0's rules by hand.
TEST(CifReader, ListsAndTablesOfCif2) {
  const std::string loop = "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
                           "_refln_F_squared_sigma\n_refln_note\n";
  const std::vector<Record5> two = {{1, 1, 1, 5.0, 0.5}, {2, 2, 2, 6.0, 0.5}};
  // The item's value begins on line 9, the rows on line 17 (after a value
  // of one line).
  const auto file = [&](const char* first_line, const std::string& item, const std::string& rows) {
    return std::string(first_line) + "\ndata_g\n" + kCell + "_g_title " + item + "\n" + loop + rows;
  };
  const auto rows = [](const std::string& note) { return "1 1 1 5.0 0.5 " + note + "\n2 2 2 6.0 0.5 x\n"; };
  const char* const cif2 = "#\\#CIF_2.0";
  const std::string over_lines =
      "[1 # a comment, not the end ]\n  '''a value\n] in triple quotes''' \"]\" '}'\n;a text field ]\n;\n"
      " {'k':[2 {'j':3}] \"l\": 'x y' '''m''':{}} [[[]]] _cell_length_a\n]";
  struct Case {
    const char* what;
    std::string text;
    std::string refusal = {};  // empty: read
    std::vector<Record5> records = {};
  };
  const Case cases[] = {
      {"a nested list in an item", file(cif2, "[1 2 [3 4]]", rows("x")), "", two},
      {"a table in an item", file(cif2, "{'k':1 'j':[2]}", rows("x")), "", two},
      {"over lines in an item", file(cif2, over_lines, rows("x")), "", two},
      {"a list never closed", file(cif2, "[1 2", rows("x")),
       "line 9: a list or table opened on this line is never closed"},
      {"a list closed as a table", file(cif2, "[1 {2 3}}", rows("x")),
       "line 9: a list or table is closed on this line by a bracket of the other kind"},
      {"a quote in a list not closed on its line", file(cif2, "[1\n'a\nb']", rows("x")),
       "line 10: a quote opened on this line is not closed on it"},
      {"a list after an item's value", file(cif2, "x [1 2]", rows("x")),
       "line 9: a value stands here where an item name is due"},
      // Among the rows.
      {"a list of what looks like a row, in a column not used", file(cif2, "x", rows("[a 2 2 2 6.0 0.5 b]")), "",
       two},
      {"a table in a column not used", file(cif2, "x", rows("{'k':[1 2] 'j':'x y' 'l':'''z'''}")), "", two},
      {"a list in a column used", file(cif2, "x", "1 1 1 [5.0] 0.5 x\n2 2 2 6.0 0.5 x\n"),
       "line 17: the value of _refln_F_squared_meas is no number"},
      {"a list over lines among the rows", file(cif2, "x", rows("[a\nb]")),
       "line 17: a list or table over several lines stands among the rows of reflections, which are read line by "
       "line"},
      {"a list never closed among the rows", file(cif2, "x", rows("x") + "3 3 3 7.0 0.5 {'k':1\n"),
       "line 19: a list or table opened on this line is never closed"},
      // In a CIF 1.1 file "[" and "{" begin words as any other character.
      {"words in a CIF 1.1 file", file("#\\#CIF_1.1", "[1", rows("[a 2 2 2 6.0 0.5 b]")), "",
       {{1, 1, 1, 5.0, 0.5}, {2, 2, 2, 6.0, 0.5}, {2, 2, 2, 6.0, 0.5}}},
      {"two words in an item of a CIF 1.1 file", file("#\\#CIF_1.1", "[1 2]", rows("x")),
       "line 9: a value stands here where an item name is due"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read x(Read::kLoop, c.text);
    EXPECT_EQ(x.r.refusal, c.refusal);
    EXPECT_EQ(x.r.status, c.refusal.empty() ? CifStatus::kRead : CifStatus::kUnsuitable);
    expect_records(records_of(x), c.records);
  }
  // Many rows, each with a list in the column not used (the rows' fast
  // path, over many pieces), then one over lines far into the loop.
  std::string many;
  std::vector<Record5> all;
  for (int j = 1; j <= 30000; ++j) {
    many += std::to_string(j % 7 + 1) + " 1 2 " + std::to_string(j) + ".5 2.0 [" + std::to_string(j) +
            " 'a b' {'k':[1]}]\n";
    all.push_back({j % 7 + 1, 1, 2, j + 0.5f, 2.0f});
  }
  ASSERT_GT(many.size(), std::size_t{4} << 17);
  Read x(Read::kLoop, file(cif2, "x", many), nullptr, 40000);
  EXPECT_EQ(x.r.refusal, "");
  expect_records(records_of(x), all);
  Read broken(Read::kLoop, file(cif2, "x", many + "1 1 1 5.0 0.5 [a\nb]\n" + many), nullptr, 80000);
  EXPECT_EQ(broken.r.refusal,
            "line 30017: a list or table over several lines stands among the rows of reflections, which are read line "
            "by line");
}

// A file of reflections in which a text field never closed opens just
// after another one, closed: `before` rows, a note of `note_lines` lines,
// two rows, the field never closed, `after` rows. Gives the line where
// that field opens.
std::string field_after_field(int before, int note_lines, int after, long& line, bool in_numbers = false) {
  std::string text = fcf("");
  for (int j = 0; j < before; ++j) text += "1 2 3 4.5 6.5 7.5 o\n";
  text += "1 2 3 4 5 6\n;a long note\n";
  for (int j = 0; j < note_lines; ++j) text += "of the measurement, line after line, that spans pieces\n";
  // The field never closed in the status column, or in that of Fc^2.
  text += in_numbers ? ";\n1 1 1 1 1 1 o\n2 2 2 2 2 2 o\n3 3 3\n" : ";\n1 1 1 1 1 1 o\n2 2 2 2 2 2 o\n3 3 3 3 3 3\n";
  line = std::count(text.begin(), text.end(), '\n') + 1;
  text += ";never closed\n";
  for (int j = 0; j < after; ++j) text += "1 2 3 4.5 6.5 7.5 o\n";
  return text;
}

// The field never closed is named by its own line whatever the file's size
// (within one piece of the loop read in parallel, or many, the closed field
// spanning pieces), in a column not used or in one of numbers, and on one
// thread as on several.
TEST(CifReader, FieldNeverClosedAfterAClosedOne) {
  struct Case {
    int before, note_lines, after;
    bool in_numbers;
  };
  const Case cases[] = {{3, 3, 3, false},           {3, 3, 60000, false},        {20000, 8000, 3, false},
                        {20000, 8000, 60000, false}, {100, 20000, 200000, false}, {3, 3, 3, true},
                        {3, 3, 60000, true},         {20000, 8000, 60000, true},  {100, 20000, 200000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << ' ' << c.note_lines << ' ' << c.after << ' ' << c.in_numbers);
    long line = 0;
    const std::string text = field_after_field(c.before, c.note_lines, c.after, line, c.in_numbers);
    Read x(Read::kLoop, text, nullptr, 1000000);
    EXPECT_EQ(x.r.status, CifStatus::kUnsuitable);
    EXPECT_EQ(x.r.refusal, "line " + std::to_string(line) + ": a text field opened on this line is never closed");
  }
#if !defined(_WIN32)
  // The whole program on one thread and on four.
  for (const bool in_numbers : {false, true}) {
    long line = 0;
    tarvo_test::ScratchDir dir;
    dir.write("f.fcf", field_after_field(20000, 20000, 200000, line, in_numbers));
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(testing::Message() << threads << ' ' << in_numbers);
      setenv("TARVO_THREADS", threads, 1);
      const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir.path(), {"-t", "f.fcf"}, "\n\n\n\nq\n", 120);
      unsetenv("TARVO_THREADS");
      EXPECT_FALSE(r.timed_out);
      const std::string out = tarvo_test::visible(r.out);
      EXPECT_NE(out.find("** Line " + std::to_string(line) + ": a text field opened on this line is never closed **"),
                std::string::npos)
          << out;
    }
  }
#endif
}

}  // namespace
}  // namespace tarvo
