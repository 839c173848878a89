// Reflection-file export and R(free) flags: the record rules by hand, the
// dialogue's questions, and every file read back by cctbx
// (tools/export_readback.py), which also groups equivalents, gives 1/d^2 and
// decides systematic absences independently.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "core/format.hpp"
#include "core/hklf_reader.hpp"
#include "core/line_reader.hpp"
#include "core/scalepack_reader.hpp"
#include "core/space_groups.hpp"
#include "scripted_session.hpp"
#include "setup/export.hpp"
#include "setup/export_menu.hpp"
#include "setup/rfree_menu.hpp"
#include "setup/rfree.hpp"

namespace tarvo {
namespace {

using Index = std::tuple<int, int, int>;

// ---------------------------------------------------------------------------
// Records and rules, by hand

TEST(ExportRecords, HklfDecimalsFollowTheLargestMagnitude) {
  struct Case {
    double i, sigma;
    int flag;
    const char* record;
  };
  // m = max(I, sigma, -10 I, -10 sigma): 2 decimals from 100, 3 from 10, else
  // 4; sigma at least one unit of the last decimal; flag only when not 0.
  const Case cases[] = {
      {9999.0, 20.0, 0, "   1   2   3 9999.00   20.00"},
      {5.0, 0.0, -1, "   1   2   3  5.0000  0.0001  -1"},
      {50.0, 0.0002, 1, "   1   2   3  50.000   0.001   1"},
      {-20.0, 1.0, 0, "   1   2   3  -20.00    1.00"},  // -10 I = 200
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    const double m = std::max({c.i, c.sigma, -10 * c.i, -10 * c.sigma});
    EXPECT_EQ(hklf4_record(1, 2, 3, c.i, c.sigma, m, c.flag, false), c.record);
  }
  // R(free) output writes the flag always.
  EXPECT_EQ(hklf4_record(-1, 0, 4, 5.0, 0.00002, 5.0, 1, true), "  -1   0   4  5.0000  0.0001   1");
  EXPECT_EQ(std::string(kHklfEndRecord), "   0   0   0    0.00    0.00   0");
}

TEST(ExportRecords, AmplitudesXplorCnsAndScalepack) {
  // I' = 400, sigma' = 41: F = 20, sigma(F) = sqrt(441) - 20 = 1.
  const Amplitude a = amplitude_of(400.0, 41.0);
  EXPECT_DOUBLE_EQ(a.f, 20.0);
  EXPECT_DOUBLE_EQ(a.sigma, 1.0);
  EXPECT_DOUBLE_EQ(amplitude_of(-5.0, 0.0).sigma, 0.01);
  EXPECT_EQ(hklf3_record(1, -2, 3, a, -1), "   1  -2   3   20.00    1.00  -1");
  EXPECT_EQ(xplor_record(1, -2, 3, a, -1), "INDE    1   -2    3 FOBS=   20.00 SIGMA=    1.00 TEST= 1");
  EXPECT_EQ(xplor_record(1, -2, 3, a, 1), "INDE    1   -2    3 FOBS=   20.00 SIGMA=    1.00 TEST= 0");
  // The record is read by words: an index that fills its five columns, or
  // needs more, keeps a blank before it.
  EXPECT_EQ(xplor_record(-1000, 123456, -10000, a, 1),
            "INDE -1000 123456 -10000 FOBS=   20.00 SIGMA=    1.00 TEST= 0");
  const std::vector<std::string> header = cns_header(12);
  ASSERT_EQ(header.size(), 5u);
  EXPECT_EQ(header[0], "NREFlection=        12");
  EXPECT_EQ(header[4], "DECLare NAME=TEST         DOMAin=RECIprocal   TYPE=INTE END");

  FriedelPair missing_plus;
  missing_plus.minus = true;
  missing_plus.i_minus = 12.34;
  missing_plus.sigma_minus = 1.2;
  EXPECT_EQ(scalepack_record(1, 2, 3, missing_plus), "   1   2   3       0      -1    12.3     1.2");
  FriedelPair plus_only;
  plus_only.plus = true;
  plus_only.i_plus = 99990.0;
  plus_only.sigma_plus = 0.1;
  EXPECT_EQ(scalepack_record(0, 0, 2, plus_only), "   0   0   2 99990.0     0.1");
}

int entry_named(const std::string& symbol) {
  for (int e = 1; e <= kSpaceGroupEntries; ++e) {
    if (std::string(trimmed(spgnam(e))) == symbol) return e;
  }
  return 0;
}

TEST(ExportRecords, ScalepackSymbolAndLabels) {
  EXPECT_EQ(scalepack_symbol(entry_named("P2(1)/c")), "p21/c");
  EXPECT_EQ(scalepack_symbol(entry_named("P2(1)2(1)2(1)")), "p212121");
  struct Case {
    const char* label;
    const char* name;
    const char* after;
  };
  const Case cases[] = {
      {"abc.hkl", "x.hkl", "abc.hkl > x.hkl"},
      {"abc.hkl > x.hkl", "y.hkl", "abc.hkl > x.hkl"},            // one " > " only
      {"a_rather_long_label", "file.hkl", "a_rather_long_label > file.hkl"},  // 19 + 8 = 27
      {"a_rather_long_labels", "file.hkl", "a_rather_long_labels"},           // 20 + 8 = 28: too long
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FixedText<50> label(c.label);
    append_file_to_label(label, c.name);
    EXPECT_EQ(label.str(), c.after);
  }
}

TEST(ExportRules, ThinShellsScaleAndDraws) {
  // p = 5, t = 0.001: P = 0.02; flagged where (1/d^2 + 0.01) mod 0.02 < 0.001.
  FlagChoice f;
  f.mode = FlagMode::kShells;
  f.percent = 5;
  f.thickness = 0.001f;
  EXPECT_NEAR(f.period(), 0.02, 1e-9);
  struct Case {
    double dss;
    bool in;
  };
  const Case cases[] = {{0.0101, true}, {0.0305, true}, {0.0095, false}, {0.0199, false}, {0.0, false}, {0.0509, true}, {0.0512, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dss);
    EXPECT_EQ(in_thin_shell(c.dss, 0.02, 0.001), c.in);
  }
  EXPECT_FALSE(in_thin_shell(0.01, 0.0, 0.001));  // no period: nothing, and no NaN
  // A vmax of 0 (every value zero) writes the values as they are.
  EXPECT_EQ(export_scale(9999.0, 0.0), 1.0);
  EXPECT_EQ(export_scale(9999.0, 50000.0), 9999.0 / 50000.0);
  // The sequences by hand: W = (106 * 3924 + 1283) mod 6075 = 4127, not
  // below 60.75 p for p = 67 (4070.25), but below for p = 68 (4131).
  ExportDraws a, b;
  EXPECT_FALSE(a.flagged(67.0f));
  EXPECT_TRUE(b.flagged(68.0f));
  TransferDraws t;
  EXPECT_EQ(t.next(), (3613 * 3924 + 45289) % 214326);
}

// ---------------------------------------------------------------------------
// Sessions with data

// A scripted session with a store, a cell and a space group, the lattice
// letter of the group current as the dataset menu sets it.
struct Crystal {
  explicit Crystal(const std::string& symbol, Cell cell = {10, 11, 12, 90, 90, 90}, std::string answers = {})
      : t(std::move(answers)) {
    Session& s = t.s;
    s.store.allocate(200000);
    s.laue.cell_original = s.laue.cell_current = cell;
    s.disp.volume_original = s.disp.volume_current = volume(cell);
    entry = symbol.empty() ? 0 : entry_named(symbol);
    s.spag.space_group_entry = entry;
    if (entry > 0) {
      expsym(s);
      const char c = lattice_letter(entry);
      s.laue.lattice_current = c == 'R' ? 'P' : c;
    } else {
      s.laue.lattice_current = 'P';
    }
    const auto x = reciprocal_metric(cell, s.disp.volume_current);
    for (int i = 0; i < 6; ++i) s.run.X[static_cast<std::size_t>(i)] = static_cast<float>(x[static_cast<std::size_t>(i)]);
  }
  // Every index of a box, some twice, with intensities that vary and are
  // sometimes negative; with `zero_first`, a record of the indices 0 0 0
  // before them, stronger than any of them.
  void add_box(int n, bool all_zero = false, bool zero_first = false) {
    DatasetAppender a(t.s);
    if (zero_first) a.add(0, 0, 0, 99999.0f, 50.0f);
    int count = 0;
    for (int h = -n; h <= n; ++h)
      for (int k = -n; k <= n; ++k)
        for (int l = -n; l <= n; ++l) {
          if (h == 0 && k == 0 && l == 0) continue;
          const int repeat = (h + 2 * k + 3 * l) % 4 == 0 ? 2 : 1;
          for (int r = 0; r < repeat; ++r, ++count) {
            const float f = all_zero ? 0.0f : static_cast<float>((count * 7919) % 5000) - 300.0f + 0.37f * r;
            const float sigma = all_zero ? 0.0f : 1.0f + static_cast<float>(count % 37);
            a.add(h, k, l, f, sigma);
          }
        }
    a.commit("box.hkl");
  }
  std::string path(const std::string& name) const { return (t.dir / name).string(); }

  tarvo_test::ScriptedSession t;
  int entry = 0;
};

// ---------------------------------------------------------------------------
// The dialogue

TEST(ExportDialogue, ThinShellThicknessBelowTheFloorIsAskedAgain) {
  Crystal c("P2(1)2(1)2(1)");
  c.add_box(3);
  const std::string out = c.path("shells.hkl");
  c.t.con.add_answers("4\n" + out + "\n5\nS\n0\n-0.5\n0.000000001\n0.001\n\n");
  export_dataset(c.t.s);
  EXPECT_EQ(tarvo_test::occurrences(c.t.out(), "Shell thickness in Angstrom^-2 [0.001]:"), 4);
  EXPECT_TRUE(c.t.dir.exists("shells.hkl"));
  EXPECT_NE(c.t.out().find("flagged for R(free)"), std::string::npos);
}

// HKLF 4 under names of the user's: a name that ends in an extension the
// program knows keeps it (out.sca holds HKLF 4 records), any other gets
// .hkl. The largest intensity is written as 9999.00.
TEST(ExportDialogue, NameWithAnotherKnownExtensionIsKept) {
  struct Case { const char* typed; const char* written; };
  const Case cases[] = {{"out.sca", "out.sca"}, {"out.txt", "out.txt.hkl"}, {"out", "out.hkl"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Crystal x("P1");
    x.add_box(1);
    x.t.con.add_answers("4\n" + x.path(c.typed) + "\n\n\n");
    export_dataset(x.t.s);
    ASSERT_TRUE(x.t.dir.exists(c.written));
    const std::string text = x.t.dir.read(c.written);
    EXPECT_NE(text.find(" 9999.00"), std::string::npos) << text;
    EXPECT_NE(text.find("\n   0   0   0    0.00    0.00"), std::string::npos) << text;
    EXPECT_EQ(text.find("    1\n -987"), std::string::npos);  // no Scalepack header
  }
}

TEST(ExportDialogue, RefusalsAndLabel) {
  {
    Crystal c("");  // no space group: flags and Scalepack are refused
    c.add_box(1);
    c.t.con.add_answers("4\n" + c.path("a.hkl") + "\n5\n\n");
    export_dataset(c.t.s);
    EXPECT_NE(c.t.out().find("Space-group required for this operation"), std::string::npos);
    c.t.con.add_answers("H\n" + c.path("a.sca") + "\n\n");
    export_dataset(c.t.s);
    EXPECT_EQ(tarvo_test::occurrences(c.t.out(), "Space-group required for this operation"), 2);
    EXPECT_FALSE(c.t.dir.exists("a.hkl"));
    EXPECT_FALSE(c.t.dir.exists("a.sca"));
    // Without flags HKLF 4 works, in P1, and leaves the group unset; the
    // label gets the name written (a name given without its folder).
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(c.t.dir.path());
    c.t.con.add_answers("4\nx\n\n\n");
    export_dataset(c.t.s);
    std::filesystem::current_path(here);
    EXPECT_TRUE(c.t.dir.exists("x.hkl"));
    EXPECT_EQ(c.t.s.spag.space_group_entry, 0);
    EXPECT_EQ(c.t.s.symm.symmetry_operator_count, 1);
    EXPECT_EQ(c.t.s.laue.dataset_labels[1].str(), "box.hkl > x.hkl");
  }
  {
    Crystal c("P2(1)2(1)2(1)");
    c.add_box(1);
    c.t.s.laue.dataset_labels[1] = "abc.hkl";
    // The CNS reminder answered with Enter goes back at once.
    c.t.con.add_answers("C\nx.fob\n\n");
    export_dataset(c.t.s);
    EXPECT_FALSE(c.t.dir.exists("x.fob"));
    // An empty dataset writes nothing.
    c.t.s.laue.dataset_current = 2;
    c.t.con.add_answers("4\n" + c.path("none.hkl") + "\n\n\n");
    export_dataset(c.t.s);
    EXPECT_NE(c.t.out().find("File would contain no data"), std::string::npos);
    EXPECT_FALSE(c.t.dir.exists("none.hkl"));
  }
}

TEST(ExportDialogue, IndicesWiderThanTheirColumnsAreRefusedByName) {
  // k = -1000 and k = 10000 need five columns; HKLF has four: the records
  // are named and not written, and the count says what was. Scalepack
  // writes the unique index of a Friedel pair, 0 1000 0 for 0 -1000 0, which
  // fits. An index wider than the six columns of the message is named whole.
  // The listing holds the names and the count as the console does.
  struct Case {
    const char* format;
    const char* name;
    std::int32_t written, refused;
  };
  const Case cases[] = {{"4", "a.hkl", 2, 3}, {"3", "a.hkl", 2, 3}, {"H", "a.sca", 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Crystal x("P1");
    DatasetAppender a(x.t.s);
    a.add(1, 2, 3, 100.0f, 2.0f);
    a.add(0, -1000, 0, 50.0f, 1.0f);
    a.add(0, 10000, 0, 50.0f, 1.0f);
    a.add(2, 0, 0, 80.0f, 3.0f);
    a.add(0, 0, -123456, 80.0f, 3.0f);
    a.commit("wide.hkl");
    const bool scalepack = c.format[0] == 'H';
    x.t.con.add_answers(std::string(c.format) + "\n" + x.path(c.name) + "\n" + (scalepack ? "" : "\n") + "\n");
    export_dataset(x.t.s);
    const std::string text = x.t.dir.read(c.name);
    EXPECT_EQ(text.find('*'), std::string::npos) << text;
    EXPECT_EQ(text.find("10000"), std::string::npos) << text;
    const std::string out = x.t.out();
    EXPECT_NE(out.find(fmt_i(c.written, 8) + "  Reflections written to file"), std::string::npos) << out;
    EXPECT_NE(out.find(fmt_i(c.refused, 8) + " reflections not written: indices too wide"), std::string::npos) << out;
    EXPECT_NE(out.find(" ** Reflection     0 10000     0 does not fit"), std::string::npos) << out;
    // In P1 the unique index of 0 0 -123456 is itself or its opposite.
    const std::string widest = scalepack ? " ** Reflection     0     0 123456 does not fit the columns of the file"
                                         : " ** Reflection     0     0 -123456 does not fit the columns of the file";
    EXPECT_NE(out.find(widest), std::string::npos) << out;
    const std::string listing = x.t.listing();
    EXPECT_NE(listing.find(widest), std::string::npos) << listing;
    EXPECT_NE(listing.find(" ** Reflection     0 10000     0 does not fit"), std::string::npos) << listing;
    EXPECT_NE(listing.find(fmt_i(c.refused, 8) + " reflections not written: indices too wide\n"), std::string::npos)
        << listing;
    if (!scalepack) {
      EXPECT_NE(out.find(" ** Reflection     0 -1000     0 does not fit the columns of the file - not written **"),
                std::string::npos)
          << out;
      EXPECT_EQ(text.find("1000"), std::string::npos) << text;
      // Two records and the end record, each of its columns.
      EXPECT_EQ(tarvo_test::occurrences(text, "\n"), 3) << text;
    }
  }
}

TEST(ExportDialogue, AllZeroDataAreWrittenUnscaled) {
  for (const char* format : {"4", "3", "H"}) {
    SCOPED_TRACE(format);
    Crystal c("P2(1)2(1)2(1)");
    c.add_box(2, true);
    c.t.con.add_answers(std::string(format) + "\n" + c.path("zero") + "\n" + (format[0] == 'H' ? "" : "0\n") + "\n");
    export_dataset(c.t.s);
    const std::string name = format[0] == 'H' ? "zero.sca" : "zero.hkl";
    const std::string text = c.t.dir.read(name);
    ASSERT_FALSE(text.empty());
    for (const char* bad : {"inf", "nan", "*"}) EXPECT_EQ(text.find(bad), std::string::npos) << bad;
  }
  // R(free): the same data against a reference of themselves.
  Crystal c("P2(1)2(1)2(1)");
  c.add_box(2, true);
  c.t.dir.write("ref.hkl", "   1   1   1    0.00    0.00  -1\n   0   0   0    0.00    0.00   0\n");
  c.t.con.add_answers("O\n" + c.path("ref.hkl") + "\n\nN\n" + c.path("out.hkl") + "\n\n");
  rfree_flags(c.t.s);
  const std::string text = c.t.dir.read("out.hkl");
  ASSERT_FALSE(text.empty());
  for (const char* bad : {"inf", "nan", "*"}) EXPECT_EQ(text.find(bad), std::string::npos) << bad;
}

// A record of the indices 0 0 0 in the store (as a reader that kept it left
// it) is no reflection: every layout writes the file it writes without it,
// on the same scale, and no such record comes before the end record, where
// a reader would stop. Below, in a dataset with the 0 0 0 record first and
// 99999 as its intensity.
TEST(ExportDialogue, ZeroIndicesAreNeitherWrittenNorScaledBy) {
  const auto written = [](bool zero, const std::string& format, bool rfree) {
    Crystal c("P2(1)2(1)2(1)");
    c.add_box(2, false, zero);
    if (rfree) {
      c.t.dir.write("ref.hkl", "   1   1   1    0.00    0.00  -1\n   0   0   0    0.00    0.00   0\n");
      c.t.con.add_answers("O\n" + c.path("ref.hkl") + "\n\nN\n" + c.path("out.hkl") + "\n\n");
      rfree_flags(c.t.s);
      return c.t.dir.read("out.hkl");
    }
    const bool by_words = format == "C" || format == "X";
    c.t.con.add_answers(format + "\n" + c.path("out") + "\n" + (by_words ? "Y\n" : "") +
                        (format == "H" ? "" : "0\n") + "\n");
    export_dataset(c.t.s);
    return c.t.dir.read(format == "H" ? "out.sca" : by_words ? "out.fob" : "out.hkl");
  };
  for (const char* format : {"4", "3", "C", "X", "H", "R(free)"}) {
    SCOPED_TRACE(format);
    const bool rfree = format[0] == 'R';
    const std::string with_zero = written(true, format, rfree), without = written(false, format, rfree);
    ASSERT_FALSE(without.empty());
    EXPECT_EQ(with_zero, without);
  }
  // The HKLF 4 file reads back whole: 5^3 - 1 indices, a sixth of them twice.
  Crystal c("P2(1)2(1)2(1)");
  c.add_box(2, false, true);
  c.t.con.add_answers("4\n" + c.path("out") + "\n0\n\n");
  export_dataset(c.t.s);
  Crystal back("P2(1)2(1)2(1)");
  LineReader in;
  ASSERT_TRUE(in.open(c.path("out.hkl")));
  DatasetAppender a(back.t.s);
  const FileRead r = read_hklf4(in, a, nullptr, ReadQuestions());
  EXPECT_EQ(r.stored, c.t.s.symm.reflection_count - 1);
  EXPECT_EQ(r.after_end, 0);
}

// ---------------------------------------------------------------------------
// Against cctbx

bool have_cctbx() {
  return std::system("/usr/bin/python3 -c 'import iotbx.cns.reflection_reader, iotbx.scalepack.merge' > /dev/null 2>&1") ==
         0;
}

std::string tool() { return std::string(TARVO_TEST_DATA) + "/../../tools/export_readback.py"; }

struct Read {
  int h, k, l;
  double value, sigma;
  int flag;
};
struct Look {
  Index asu;
  double dss;
  bool absent;
};
struct Readback {
  std::map<std::string, std::vector<Read>> files;
  std::map<Index, Look> hkl;
  std::map<Index, int> reference;  // asu index -> 1 in the test set
};

// Writes the job for the crystal, runs cctbx over it and parses the answer.
Readback read_back(Crystal& c, const std::vector<std::pair<std::string, std::string>>& files,
                   const std::set<Index>& look_at, const std::string& rfree_line = {}) {
  Session& s = c.t.s;
  std::ostringstream job;
  job.precision(9);
  job << "cell";
  for (float v : s.laue.cell_current) job << ' ' << v;
  job << '\n';
  const int entry = c.entry > 0 ? c.entry : 1;
  std::array<SymOp, Symm::kMaxOperators + 1> ops{};
  ops[1] = kIdentityOp;
  const int n = expsym(entry, ops);
  for (int i = 1; i <= n; ++i) {
    job << "op";
    for (float v : ops[static_cast<std::size_t>(i)]) job << ' ' << v;
    job << '\n';
  }
  const auto centrings = centring_translations(lattice_letter(entry));
  for (std::size_t i = 1; i < centrings.size(); ++i)
    job << "centring " << centrings[i][0] << ' ' << centrings[i][1] << ' ' << centrings[i][2] << '\n';
  job << "centric " << (is_centrosymmetric(entry) ? 1 : 0) << '\n';
  for (const auto& [kind, path] : files) job << kind << ' ' << path << '\n';
  for (const Index& h : look_at) job << "hkl " << std::get<0>(h) << ' ' << std::get<1>(h) << ' ' << std::get<2>(h) << '\n';
  if (!rfree_line.empty()) job << rfree_line << '\n';
  c.t.dir.write("job.txt", job.str());

  const auto out = tarvo_test::command_output("/usr/bin/python3 " + tool() + " " + (c.t.dir / "job.txt").string());
  Readback r;
  EXPECT_EQ(out.status, 0) << out.text;
  std::istringstream in(out.text);
  std::string word, current;
  while (in >> word) {
    if (word == "file") {
      in >> current;
      r.files[current];
    } else if (word == "rec") {
      Read x;
      in >> x.h >> x.k >> x.l >> x.value >> x.sigma >> x.flag;
      r.files[current].push_back(x);
    } else if (word == "hkl") {
      int h, k, l, a, b, cc, absent;
      double dss;
      in >> h >> k >> l >> a >> b >> cc >> dss >> absent;
      r.hkl[{h, k, l}] = {{a, b, cc}, dss, absent != 0};
    } else if (word == "ref") {
      int a, b, cc, flag;
      in >> a >> b >> cc >> flag;
      r.reference[{a, b, cc}] = flag;
    }
  }
  return r;
}

// The stored reflections of the current dataset on the current cell.
std::vector<std::pair<Index, std::int32_t>> stored(const Session& s) {
  std::vector<std::pair<Index, std::int32_t>> v;
  const Matrix3& m = s.laue.cell_transform;
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
    if (s.store.NDS[i] != s.laue.dataset_current) continue;
    const int h = s.store.H[i], k = s.store.K[i], l = s.store.L[i];
    v.push_back({{static_cast<int>(std::lround(m[0] * h + m[1] * k + m[2] * l)),
                  static_cast<int>(std::lround(m[3] * h + m[4] * k + m[5] * l)),
                  static_cast<int>(std::lround(m[6] * h + m[7] * k + m[8] * l))},
                 i});
  }
  return v;
}

std::set<Index> index_set(const std::vector<std::pair<Index, std::int32_t>>& v) {
  std::set<Index> set;
  for (const auto& p : v) set.insert(p.first);
  return set;
}

// The export's scale by the format's rule, from the stored values.
double scale_of(const Session& s, double top, bool drop_absent, const Readback& r) {
  double vmax = 0;
  for (const auto& [h, i] : stored(s)) {
    if (drop_absent && r.hkl.at(h).absent) continue;
    const double f = s.store.F[i], sg = s.store.S[i];
    vmax = std::max({vmax, f, sg, -10 * f, -10 * sg});
  }
  return top / vmax;
}

void export_with(Crystal& c, const std::string& answers) {
  c.t.con.add_answers(answers);
  export_dataset(c.t.s);
}

TEST(ExportCctbx, HklfAndCnsReadBackWithSharedRandomFlags) {
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  // P222 has no absences, so HKLF and CNS files hold the same groups and
  // draw the same flags. The current cell swaps a and b (and turns c).
  Crystal c("P222", {10, 11, 12, 90, 90, 90});
  c.add_box(4);
  Session& s = c.t.s;
  s.laue.cell_transform = {0, 1, 0, 1, 0, 0, 0, 0, -1};
  s.laue.cell_current = {11, 10, 12, 90, 90, 90};
  const std::string h4 = c.path("f.hkl"), h3 = c.path("a.hkl"), cns = c.path("c.fob"), again = c.path("g.hkl");
  export_with(c, "4\n" + h4 + "\n10\nR\n\n");
  export_with(c, "3\n" + h3 + "\n\n\n");
  export_with(c, "C\n" + cns + "\nY\n10\nR\n\n");
  export_with(c, "4\n" + again + "\n10\nR\n\n");
  EXPECT_EQ(c.t.dir.read("f.hkl"), c.t.dir.read("g.hkl"));  // the flags repeat from run to run

  const auto data = stored(s);
  const Readback r = read_back(c, {{"hklf4", h4}, {"hklf3", h3}, {"cns", cns}}, index_set(data));
  const auto& f4 = r.files.at(h4);
  const auto& f3 = r.files.at(h3);
  const auto& fc = r.files.at(cns);
  ASSERT_EQ(f4.size(), data.size());
  ASSERT_EQ(f3.size(), data.size());
  ASSERT_EQ(fc.size(), data.size());

  // Records come in sorted groups; the stored reflection of each record is
  // found by its index and value among those not yet matched.
  std::multimap<Index, std::int32_t> by_index;
  for (const auto& p : data) by_index.insert(p);
  const double scale4 = scale_of(s, 9999.0, false, r), scale3 = scale_of(s, 999900.0, false, r);
  std::map<Index, int> group_flag;
  int flagged = 0;
  std::set<Index> unique, unique_flagged;
  for (std::size_t n = 0; n < f4.size(); ++n) {
    const Read& a = f4[n];
    const Index h{a.h, a.k, a.l};
    SCOPED_TRACE(testing::Message() << a.h << ' ' << a.k << ' ' << a.l);
    auto [lo, hi] = by_index.equal_range(h);
    ASSERT_NE(lo, hi);
    std::int32_t i = 0;
    auto best = lo;
    for (auto it = lo; it != hi; ++it) {
      if (std::fabs(s.store.F[it->second] * scale4 - a.value) < std::fabs(s.store.F[best->second] * scale4 - a.value))
        best = it;
    }
    i = best->second;
    by_index.erase(best);
    const double fi = s.store.F[i] * scale4, si = s.store.S[i] * scale4;
    const double m = std::max({fi, si, -10 * fi, -10 * si});
    const double half = 0.5 * std::pow(10.0, -(m >= 100 ? 2 : m >= 10 ? 3 : 4)) + 1e-9;
    EXPECT_NEAR(a.value, fi, half);
    EXPECT_NEAR(a.sigma, std::max(si, 2 * half - 2e-9), half);
    // HKLF 3 and CNS hold the same reflection in the same place.
    const Read& b = f3[n];
    const Read& x = fc[n];
    EXPECT_EQ(std::tie(b.h, b.k, b.l), std::tie(a.h, a.k, a.l));
    EXPECT_EQ(std::tie(x.h, x.k, x.l), std::tie(a.h, a.k, a.l));
    const double i3 = s.store.F[i] * scale3, s3 = s.store.S[i] * scale3;
    const double f = std::sqrt(std::max(i3, 0.0));
    EXPECT_NEAR(b.value, f, 0.0051);
    EXPECT_NEAR(b.sigma, std::max(std::sqrt(std::max(i3, 0.0) + s3) - f, 0.01), 0.0051);
    EXPECT_NEAR(x.value, b.value, 1e-9);
    EXPECT_NEAR(x.sigma, b.sigma, 1e-9);
    EXPECT_EQ(b.flag, 0);                      // no flags asked for HKLF 3
    EXPECT_EQ(x.flag, a.flag == -1 ? 1 : 0);  // TEST = 1 exactly where the flag is -1
    EXPECT_TRUE(a.flag == -1 || a.flag == 1);
    // Equivalents and Friedel mates, by cctbx's asymmetric unit, share a flag.
    const Index asu = r.hkl.at(h).asu;
    const auto [it, fresh] = group_flag.emplace(asu, a.flag);
    EXPECT_EQ(it->second, a.flag);
    unique.insert(asu);
    if (a.flag == -1) {
      ++flagged;
      unique_flagged.insert(asu);
    }
  }
  EXPECT_TRUE(by_index.empty());
  // About 10 % of the unique reflections, within four binomial sigmas.
  const double n = static_cast<double>(unique.size());
  EXPECT_NEAR(static_cast<double>(unique_flagged.size()), 0.1 * n, 4.0 * std::sqrt(n * 0.1 * 0.9));
  EXPECT_NE(c.t.out().find(fmt_i(flagged, 8) + "  flagged for R(free)"), std::string::npos);
}


TEST(ExportCctbx, ThinShellsFallWhereCctbxPutsThem) {
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  Crystal c("P2(1)/c", {7.5, 9.25, 11.0, 90, 104.5, 90});
  c.add_box(5);
  const std::string path = c.path("shells.hkl");
  export_with(c, "4\n" + path + "\n5\nS\n0.004\n\n");
  const auto data = stored(c.t.s);
  const Readback r = read_back(c, {{"hklf4", path}}, index_set(data));
  const auto& f = r.files.at(path);
  ASSERT_EQ(f.size(), data.size());
  const double period = 100.0 * 0.004 / 5.0;
  int flagged = 0, near_edge = 0;
  for (const Read& a : f) {
    SCOPED_TRACE(testing::Message() << a.h << ' ' << a.k << ' ' << a.l);
    const double phase = std::fmod(r.hkl.at({a.h, a.k, a.l}).dss + 0.5 * period, period);
    if (std::fabs(phase - 0.004) < 1e-6 || phase < 1e-6 || period - phase < 1e-6) {
      ++near_edge;  // single against double precision may differ on the edge
      continue;
    }
    EXPECT_EQ(a.flag, phase < 0.004 ? -1 : 0);
    if (a.flag == -1) ++flagged;
  }
  EXPECT_GT(flagged, 20);
  EXPECT_LT(near_edge, 5);
}

TEST(ExportCctbx, CnsDropsExactlyTheSystematicAbsences) {
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  struct Case {
    const char* symbol;
    Cell cell;
  };
  const Case cases[] = {
      {"P2(1)", {6, 7, 8, 90, 100, 90}},          {"P2(1)/c", {6, 7, 8, 90, 100, 90}},
      {"C2/c", {12, 7, 8, 90, 110, 90}},          {"P2(1)2(1)2(1)", {6, 7, 8, 90, 90, 90}},
      {"Pna2(1)", {6, 7, 8, 90, 90, 90}},         {"I2(1)2(1)2(1)", {6, 7, 8, 90, 90, 90}},
      {"P4(1)2(1)2", {7, 7, 9, 90, 90, 90}},      {"P6(1)", {7, 7, 9, 90, 90, 120}},
      {"Fdd2", {9, 10, 11, 90, 90, 90}},          {"P2(1)3", {8, 8, 8, 90, 90, 90}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.symbol);
    Crystal c(cs.symbol, cs.cell);
    ASSERT_GT(c.entry, 0);
    c.add_box(4);
    const std::string path = c.path("x.fob");
    export_with(c, "X\n" + path + "\nY\n\n\n");
    const auto data = stored(c.t.s);
    const Readback r = read_back(c, {{"xplor", path}}, index_set(data));
    std::multiset<Index> expected, written;
    for (const auto& [h, i] : data) {
      if (!r.hkl.at(h).absent) expected.insert(h);
    }
    for (const Read& a : r.files.at(path)) written.insert({a.h, a.k, a.l});
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
  }
}

// CNS and X-PLOR files are read by words: an index that fills its five
// columns (-1000, 10000) keeps a blank before it, and a wider one takes the
// columns it needs, so that cctbx reads every record, and the CNS header
// counts them all.
TEST(ExportCctbx, CnsAndXplorIndicesNeverRunTogether) {
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  struct Case {
    const char* format;
    const char* kind;
  };
  const Case cases[] = {{"C", "cns"}, {"X", "xplor"}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.kind);
    Crystal c("P1");
    DatasetAppender a(c.t.s);
    a.add(1, 2, 3, 100.0f, 2.0f);
    a.add(0, -1000, 1, 50.0f, 1.0f);
    a.add(10000, 0, 1, 50.0f, 1.0f);
    a.add(-1, 1, -123456, 80.0f, 3.0f);
    a.commit("wide.hkl");
    const std::string path = c.path("w.fob");
    export_with(c, std::string(cs.format) + "\n" + path + "\nY\n\n\n");
    const std::string text = c.t.dir.read("w.fob");
    EXPECT_NE(text.find("INDE    0 -1000    1 FOBS="), std::string::npos) << text;
    EXPECT_NE(text.find("INDE 10000    0    1 FOBS="), std::string::npos) << text;
    if (cs.format[0] == 'C') {
      EXPECT_EQ(text.rfind("NREFlection=         4\n", 0), 0u) << text;
    }
    EXPECT_NE(c.t.out().find("       4  Reflections written to file"), std::string::npos) << c.t.out();
    const Readback r = read_back(c, {{cs.kind, path}}, {});
    ASSERT_EQ(r.files.count(path), 1u) << "cctbx did not read the file";
    std::set<Index> written;
    for (const Read& x : r.files.at(path)) written.insert({x.h, x.k, x.l});
    EXPECT_EQ(written, index_set(stored(c.t.s)));
    EXPECT_EQ(written.size(), 4u);
  }
}

TEST(ExportCctbx, ScalepackMeansOfEachFriedelHalf) {
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  // In P1 the Friedel sign is the fold alone, so I+ of u comes from u and
  // I- from -u.
  Crystal c("P1", {8, 9, 10, 80, 95, 100});
  c.add_box(3);
  {  // (1, 2, 3) is measured only as its Friedel mate: I+ missing
    Session& s = c.t.s;
    std::int32_t kept = 0;
    for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
      if (s.store.H[i] == 1 && s.store.K[i] == 2 && s.store.L[i] == 3) continue;
      ++kept;
      s.store.H[kept] = s.store.H[i];
      s.store.K[kept] = s.store.K[i];
      s.store.L[kept] = s.store.L[i];
      s.store.F[kept] = s.store.F[i];
      s.store.S[kept] = s.store.S[i];
      s.store.NDS[kept] = 1;
    }
    s.symm.reflection_count = kept;
  }
  const std::string path = c.path("m.sca");
  export_with(c, "H\n" + path + "\n\n");
  EXPECT_NE(c.t.dir.read("m.sca").find("   1   2   3       0      -1"), std::string::npos);
  Session& s = c.t.s;
  const auto data = stored(s);
  const Readback r = read_back(c, {{"sca", path}}, {});
  const double scale = 99990.0 / [&] {
    double v = 0;
    for (const auto& [h, i] : data) v = std::max({v, double(s.store.F[i]), double(s.store.S[i]), -10.0 * s.store.F[i], -10.0 * s.store.S[i]});
    return v;
  }();
  std::map<Index, std::vector<std::int32_t>> by_index;
  for (const auto& [h, i] : data) by_index[h].push_back(i);
  const auto& f = r.files.at(path);
  EXPECT_EQ(f.size(), by_index.size());  // every index once, (1, 2, 3) not at all
  for (const Read& a : f) {
    SCOPED_TRACE(testing::Message() << a.h << ' ' << a.k << ' ' << a.l);
    const auto it = by_index.find({a.h, a.k, a.l});
    ASSERT_NE(it, by_index.end());
    double sum = 0, inverse = 0;
    for (std::int32_t i : it->second) {
      sum += s.store.F[i] * scale;
      inverse += 1.0 / std::pow(s.store.S[i] * scale, 2);
    }
    EXPECT_NEAR(a.value, sum / it->second.size(), 0.0501);
    EXPECT_NEAR(a.sigma, std::max(std::sqrt(1.0 / inverse), 0.1), 0.0501);
  }
  EXPECT_NE(c.t.out().find(fmt_i(static_cast<long long>(f.size()), 8) + "  Reflections written to file"), std::string::npos);

  // Our own Scalepack reader takes the file back: the same intensities.
  LineReader in(path);
  DatasetAppender back(s);
  const FileRead got = read_scalepack(in, back, [](std::int32_t) {});
  EXPECT_EQ(got.stored, static_cast<std::int32_t>(f.size()));
  EXPECT_FALSE(got.unmerged);
}

TEST(ExportCctbx, ReferenceTestSetCarriedOverOnOriginalAndCurrentCell) {
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  for (const bool current : {false, true}) {
    for (const char* kind : {"hkl", "fob"}) {
      SCOPED_TRACE(testing::Message() << (current ? "current cell " : "original cell ") << kind);
      Crystal c("P2(1)2(1)2(1)", {6, 7, 8, 90, 90, 90});
      c.add_box(4);
      Session& s = c.t.s;
      if (current) {
        // The current cell takes b, a, -c of the original one; the reference
        // is indexed on it.
        s.laue.cell_transform = {0, 1, 0, 1, 0, 0, 0, 0, -1};
        s.laue.cell_current = {7, 6, 8, 90, 90, 90};
        const Matrix3 inv = matinv(s.laue.cell_transform);
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) s.sabs.index_matrix[i][j] = inv[3 * i + j];
      }
      const auto data = stored(s);
      const std::string ref_hkl = c.path("ref.hkl"), ref_fob = c.path("ref.fob"), out = c.path("out.hkl");
      const Readback ref = read_back(c, {}, index_set(data), "rfree " + ref_hkl + " " + ref_fob + " 0.1");
      ASSERT_GT(ref.reference.size(), 100u);
      const std::string reference = std::string(kind) == "hkl" ? ref_hkl : ref_fob;
      c.t.con.add_answers(std::string(current ? "C" : "O") + "\n" + reference + "\n100\n" + out + "\n\n");
      rfree_flags(s);
      const Readback r = read_back(c, {{"hklf4", out}}, {});
      const auto& f = r.files.at(out);
      ASSERT_EQ(f.size(), data.size());
      // Written on the original cell; the flag is the reference's for the
      // unique reflection of the record's current-cell indices.
      std::multiset<Index> original;
      for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) original.insert({s.store.H[i], s.store.K[i], s.store.L[i]});
      std::multiset<Index> written;
      const Matrix3& m = s.laue.cell_transform;
      for (const Read& a : f) {
        SCOPED_TRACE(testing::Message() << a.h << ' ' << a.k << ' ' << a.l);
        written.insert({a.h, a.k, a.l});
        const Index h{static_cast<int>(m[0] * a.h + m[1] * a.k + m[2] * a.l),
                      static_cast<int>(m[3] * a.h + m[4] * a.k + m[5] * a.l),
                      static_cast<int>(m[6] * a.h + m[7] * a.k + m[8] * a.l)};
        const auto it = ref.reference.find(ref.hkl.at(h).asu);
        ASSERT_NE(it, ref.reference.end());
        EXPECT_EQ(a.flag, it->second == 1 ? -1 : 1);
      }
      EXPECT_TRUE(written == original);
    }
  }
}

TEST(RfreeDialogue, InconsistentGroupsAndExtraFlags) {
  Crystal c("P2(1)2(1)2(1)", {6, 7, 8, 90, 90, 90});
  c.add_box(3);
  // (1, 2, 3) and its equivalent (-1, 2, -3) disagree; (0, 0, 2) flagged.
  c.t.dir.write("ref.hkl",
                "   1   2   3  100.00    1.00  -1\n  -1   2  -3  100.00    1.00   0\n   0   0   2   50.00    1.00  -1\n"
                "   0   0   0    0.00    0.00   0\n");
  c.t.con.add_answers("\n" + c.path("ref.hkl") + "\n\nY\n20\n\n" + c.path("out.hkl") + "\n\n");
  rfree_flags(c.t.s);
  const std::string out = c.t.out();
  EXPECT_NE(out.find("       1 unique data in reference file have inconsistent Rfree flags for"), std::string::npos);
  EXPECT_NE(out.find("       2 unique data in reference file, of which     1 (50.00%) have Rfree flag"), std::string::npos);
  // Written: (1, 2, 3) and its equivalents unflagged, (0, 0, 2) flagged, and
  // about 20 % of the rest.
  std::istringstream in(c.t.dir.read("out.hkl"));
  std::string line;
  int records = 0, flagged = 0;
  std::map<Index, int> flags;
  while (std::getline(in, line)) {
    if (line.size() < 32) continue;
    const int h = std::stoi(line.substr(0, 4)), k = std::stoi(line.substr(4, 4)), l = std::stoi(line.substr(8, 4));
    const int flag = std::stoi(line.substr(28, 4));
    if (h == 0 && k == 0 && l == 0) break;
    ++records;
    if (flag == -1) ++flagged;
    if (std::abs(h) == 1 && std::abs(k) == 2 && std::abs(l) == 3) {
      EXPECT_EQ(flag, 1);
    }
    if (h == 0 && k == 0 && std::abs(l) == 2) {
      EXPECT_EQ(flag, -1);
    }
  }
  EXPECT_EQ(records, c.t.s.symm.reflection_count);
  EXPECT_NEAR(static_cast<double>(flagged) / records, 0.2, 0.06);
}

// Index triples and flag columns of an HKLF file, up to its end record.
std::vector<std::pair<Index, int>> hklf_flags(const std::string& text) {
  std::vector<std::pair<Index, int>> v;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    line.resize(32, ' ');
    const Index h{std::stoi(line.substr(0, 4)), std::stoi(line.substr(4, 4)), std::stoi(line.substr(8, 4))};
    if (h == Index{0, 0, 0}) break;
    const std::string flag = line.substr(28, 4);
    v.push_back({h, flag == "    " ? 0 : std::stoi(flag)});
  }
  return v;
}

TEST(RfreeDialogue, ExportedTestSetComesBackWhole) {
  // P222 has no absences, so the CNS file holds every group the HKLF file
  // does, with the same draws.
  Crystal c("P222", {6, 7, 8, 90, 90, 90});
  c.add_box(4);
  const std::string exported = c.path("exp.hkl"), fob = c.path("exp.fob");
  export_with(c, "4\n" + exported + "\n10\nR\n\n");
  export_with(c, "C\n" + fob + "\nY\n10\nR\n\n");
  const auto reference = hklf_flags(c.t.dir.read("exp.hkl"));
  ASSERT_EQ(reference.size(), static_cast<std::size_t>(c.t.s.symm.reflection_count));
  for (const char* from : {"exp.hkl", "exp.fob"}) {
    SCOPED_TRACE(from);
    // The second time out.hkl exists: it is replaced after the question.
    const std::string replace = c.t.dir.exists("out.hkl") ? "Y\n" : "";
    c.t.con.add_answers("O\n" + c.path(from) + "\n100\n" + c.path("out.hkl") + "\n" + replace + "\n");
    rfree_flags(c.t.s);
    // Same order (identity cell, same sort), same indices, same flags.
    EXPECT_EQ(hklf_flags(c.t.dir.read("out.hkl")), reference);
  }
  // With q = 0 no reference flag survives.
  c.t.con.add_answers("O\n" + exported + "\n0\n" + c.path("none.hkl") + "\n\n");
  rfree_flags(c.t.s);
  for (const auto& [h, flag] : hklf_flags(c.t.dir.read("none.hkl"))) EXPECT_EQ(flag, 1);
}

// An X-PLOR/CNS reference as CNS writes a long record: TEST= beyond column
// 80, on the line after INDE, and its value on a line after that. The test
// set is cctbx's reading of the same file (tools/foreign_reflections_reference.py).
TEST(RfreeDialogue, CnsReferenceWithTestAnywhereInItsRecord) {
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  const std::string fob =
      " NREFlection=     4\n"
      " ANOMalous=FALSe { equiv. to HERMitian }\n"
      " DECLare NAME=FOBS  DOMAin=RECIprocal   TYPE=REAL END\n"
      " DECLare NAME=SIGMA DOMAin=RECIprocal   TYPE=REAL END\n"
      " DECLare NAME=FOM   DOMAin=RECIprocal   TYPE=REAL END\n"
      " DECLare NAME=TEST  DOMAin=RECIprocal   TYPE=INTE END\n"
      " INDE     1    2    3 FOBS=   100.000 SIGMA=     1.000 FOM=     0.000   FOM=     0.000 TEST=         1\n"
      " INDE     2    2    3 FOBS=   100.000 SIGMA=     1.000\n"
      "                   TEST=         0\n"
      " INDE     3    2    3 FOBS=   100.000 SIGMA=     1.000 TEST=         1\n"
      " INDE     1    1    1 FOBS=   100.000 SIGMA=     1.000 FOM=\n"
      "   0.5 TEST=\n"
      "   1\n";
  Crystal c("P222", {6, 7, 8, 90, 90, 90});
  c.add_box(3);
  c.t.dir.write("ref.fob", fob);
  const auto cctbx = tarvo_test::command_output("/usr/bin/python3 " + std::string(TARVO_TEST_DATA) +
                                                "/../../tools/foreign_reflections_reference.py cns " + c.path("ref.fob"));
  ASSERT_EQ(cctbx.status, 0) << cctbx.text;
  std::map<Index, int> test;
  std::istringstream in(cctbx.text);
  for (int h, k, l, t; in >> h >> k >> l >> t;) test[{h, k, l}] = t;
  ASSERT_EQ(test.size(), 4u);
  int flagged = 0;
  for (const auto& [h, t] : test) flagged += t == 1 ? 1 : 0;
  c.t.con.add_answers("O\n" + c.path("ref.fob") + "\n100\n\n" + c.path("out.hkl") + "\n\n");
  rfree_flags(c.t.s);
  const std::string out = c.t.out();
  EXPECT_NE(out.find("       4 unique data in reference file, of which" + fmt_i(flagged, 6)), std::string::npos) << out;
  // q = 100 keeps the whole test set: each record of a reference
  // reflection (its equivalents in P222 are the sign changes) carries its
  // flag.
  int seen = 0;
  for (const auto& [h, flag] : hklf_flags(c.t.dir.read("out.hkl"))) {
    const auto [a, b, l] = h;
    const auto it = test.find({std::abs(a), std::abs(b), std::abs(l)});
    if (it == test.end()) continue;
    ++seen;
    EXPECT_EQ(flag, it->second == 1 ? -1 : 1) << a << ' ' << b << ' ' << l;
  }
  EXPECT_GT(seen, 8);
}

// A reference that cannot be used is refused with the line at fault and
// what is wrong there, wherever in the file that line stands: nothing of it
// is carried over, and no file is written.
TEST(RfreeDialogue, BadReferenceSaysWhy) {
  const std::string header = " NREFlection=     2\n";
  // Six reflections of the P222 box, each with its flag; a fault put in
  // the middle must not leave the first three to stand for the whole set.
  auto records = [](const std::string& fourth) {
    return " NREFlection=     6\n INDE 1 1 1 FOBS= 10.0 SIGMA= 1.0 TEST= 1\n INDE 1 1 2 FOBS= 10.0 SIGMA= 1.0 TEST= 0\n"
           " INDE 1 2 1 FOBS= 10.0 SIGMA= 1.0 TEST= 1\n" +
           fourth + "\n INDE 2 1 1 FOBS= 10.0 SIGMA= 1.0 TEST= 1\n INDE 2 2 1 FOBS= 10.0 SIGMA= 1.0 TEST= 1\n";
  };
  struct Case {
    const char* name;
    std::string text;
    std::string why;
  };
  const Case cases[] = {
      {"ref.fob", header + " INDE 1 2 3 TEST=1\n INDE 1 x 3 TEST=0\n", " ** Line 3: the indices after INDE cannot be read **"},
      {"ref.fob", header + " INDE 1 2 3 TEST=1\n INDE 2 2 3\n  TEST=no\n", " ** Line 3: the value after TEST= cannot be read **"},
      {"ref.fob", header + " INDE 1 2 3 FOBS=1.0\n INDE 2 2 3 TEST=1\n",
       " ** Line 2: the reflection that begins here has no TEST= **"},
      {"ref.fob", records(" INDE 1 2 2 FOBS= 10.0 SIGMA= 1.0"), " ** Line 5: the reflection that begins here has no TEST= **"},
      // A comment never closed would hide every record after it.
      {"ref.fob", records(" INDE 1 2 2 FOBS= 10.0 SIGMA= 1.0 TEST= 1 { SIGMA is sigma(F)"),
       " ** Line 5: the comment { that begins here is never closed **"},
      {"ref.fob", header, " ** The file holds no reflection **"},
      {"ref.hkl", "   0   0   0    0.00    0.00   0\n   1   2   3  100.00    1.00  -1\n",
       " ** Line 1: the end record comes before the first reflection **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Crystal x("P222", {6, 7, 8, 90, 90, 90});
    x.add_box(2);
    x.t.dir.write(c.name, c.text);
    // The answers that would carry the test set over had the file been read.
    x.t.con.add_answers("O\n" + x.path(c.name) + "\n100\n\n" + x.path("out.hkl") + "\n\n");
    rfree_flags(x.t.s);
    const std::string out = x.t.out();
    EXPECT_NE(out.find("Bad reference reflection data file"), std::string::npos) << out.substr(0, 4000);
    EXPECT_NE(out.find(c.why), std::string::npos) << out.substr(0, 4000);
    EXPECT_EQ(out.find("unique data in reference file"), std::string::npos) << out.substr(0, 4000);
    EXPECT_FALSE(x.t.dir.exists("out.hkl"));
  }
}

// The transfer keeps the reference and the dataset in a work list of its
// own: a store with room for one more record only still carries the whole
// test set over.
TEST(RfreeDialogue, StoreFullButOneTransfersEveryFlag) {
  Crystal c("P222", {6, 7, 8, 90, 90, 90});
  c.add_box(4);
  const std::string exported = c.path("exp.hkl");
  export_with(c, "4\n" + exported + "\n10\nR\n\n");
  const auto reference = hklf_flags(c.t.dir.read("exp.hkl"));
  ASSERT_EQ(reference.size(), static_cast<std::size_t>(c.t.s.symm.reflection_count));
  c.t.s.store.capacity = c.t.s.symm.reflection_count + 1;
  c.t.con.add_answers("O\n" + exported + "\n100\n" + c.path("out.hkl") + "\n\n");
  rfree_flags(c.t.s);
  EXPECT_EQ(c.t.out().find("Not enough working space"), std::string::npos) << c.t.out();
  EXPECT_EQ(hklf_flags(c.t.dir.read("out.hkl")), reference);
}

TEST(ExportCctbx, YlidInEveryLayout) {
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  Crystal c("P2(1)2(1)2(1)", {5.9541f, 9.0263f, 18.3688f, 90, 90, 90});
  {
    LineReader in(std::string(TARVO_TEST_DATA) + "/real/ylid/ylid.hkl");
    DatasetAppender a(c.t.s);
    ASSERT_GT(read_hklf4(in, a, [](std::int32_t) {}).stored, 4000);
    a.commit("ylid.hkl");
  }
  const auto data = stored(c.t.s);
  std::vector<std::pair<std::string, std::string>> files;
  const struct {
    const char* answers;
    const char* kind;
    const char* name;
  } layouts[] = {{"4\n%s\n5\n\n\n", "hklf4", "y4.hkl"}, {"3\n%s\n5\nS\n\n\n", "hklf3", "y3.hkl"},
                 {"C\n%s\nY\n5\n\n\n", "cns", "yc.fob"},  {"X\n%s\nY\n\n\n", "xplor", "yx.fob"},
                 {"H\n%s\n\n", "sca", "yh.sca"}};
  for (const auto& l : layouts) {
    std::string answers = l.answers;
    answers.replace(answers.find("%s"), 2, c.path(l.name));
    export_with(c, answers);
    files.push_back({l.kind, c.path(l.name)});
  }
  const Readback r = read_back(c, files, index_set(data));
  std::size_t present = 0;
  std::set<Index> unique;
  for (const auto& [h, i] : data) {
    if (!r.hkl.at(h).absent) ++present;
    unique.insert(r.hkl.at(h).asu);
  }
  EXPECT_EQ(r.files.at(c.path("y4.hkl")).size(), data.size());
  EXPECT_EQ(r.files.at(c.path("y3.hkl")).size(), data.size());
  EXPECT_EQ(r.files.at(c.path("yc.fob")).size(), present);
  EXPECT_EQ(r.files.at(c.path("yx.fob")).size(), present);
  EXPECT_GE(r.files.at(c.path("yh.sca")).size(), unique.size());
  int flagged = 0;
  for (const Read& a : r.files.at(c.path("y4.hkl"))) flagged += a.flag == -1;
  EXPECT_GT(flagged, 0);
}

}  // namespace
}  // namespace tarvo
