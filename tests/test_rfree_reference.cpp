// The X-PLOR/CNS reference of an R(free) transfer, read record by record:
// the shapes its records take (one a line, one over lines, two a line, TEST=
// apart from its value), the comments that must be dropped, and the
// refusals; each shape by hand and against cctbx's reading of the same file
// (tools/cns_rfree_reference.py), and one whole run of the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/line_reader.hpp"
#include "dialogue_harness.hpp"
#include "setup/rfree.hpp"

namespace tarvo {
namespace {

using Fault = ReferenceRead::Fault;

// h, k, l and the TEST value as the file gives it (the flag read is minus
// that value).
using Record = std::tuple<int, int, int, int>;

const std::array<std::array<float, 3>, 3> kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

ReferenceRead read_cns(const std::string& text) {
  LineReader lines;
  lines.open_text(text);
  return read_reference(kIdentity, lines, ReferenceFormat::kFob, false);
}

std::vector<Record> records_of(const ReferenceRead& r) {
  std::vector<Record> v;
  const RecordsView view = r.records.view();
  for (std::int32_t j = 1; j <= r.records.count(); ++j) {
    v.push_back({view.H[j], view.K[j], view.L[j], -r.flags[static_cast<std::size_t>(j)]});
  }
  return v;
}

// What cctbx needs before the records: every item the records use declared.
const std::string kHeader =
    " NREFlection=     2\n"
    " ANOMalous=FALSe { equiv. to HERMitian=TRUE }\n"
    " DECLare NAME=FOBS  DOMAin=RECIprocal   TYPE=REAL END\n"
    " DECLare NAME=SIGMA DOMAin=RECIprocal   TYPE=REAL END\n"
    " DECLare NAME=TEST  DOMAin=RECIprocal   TYPE=INTE END\n";

struct Shape {
  const char* name;
  std::string body;  // after kHeader
  std::vector<Record> records;
};

// The shapes of the reference, each with the records read by hand. Every
// file is one cctbx reads too.
std::vector<Shape> shapes() {
  const std::string long_comment = "{" + std::string(70000, 'x') + " INDE 9 9 9 TEST= 1 }";
  return {
      {"one record a line",
       " INDE 1 2 3 FOBS= 10.0 SIGMA= 1.0 TEST= 1\n INDE 2 2 3 FOBS= 20.0 SIGMA= 1.0 TEST= 0\n",
       {{1, 2, 3, 1}, {2, 2, 3, 0}}},
      {"one record over three lines", " INDE 1 2 3\n   FOBS= 10.0 SIGMA= 1.0\n   TEST= 1\n INDE 2 2 3 TEST= 0\n",
       {{1, 2, 3, 1}, {2, 2, 3, 0}}},
      {"two records a line",
       " INDEx 1 0 0 FOBS= 10 SIGMA= 1 TEST= 0 INDEx 0 2 0 FOBS= 20 SIGMA= 1 TEST= 1\n"
       " INDEx 0 0 3 FOBS= 30 SIGMA= 1 TEST= 1 INDEx 1 1 0 FOBS= 40 SIGMA= 1 TEST= 0\n"
       " INDEx 1 1 1 FOBS= 50 SIGMA= 1 TEST= 1 INDEx 2 1 1 FOBS= 60 SIGMA= 1 TEST= 1\n",
       {{1, 0, 0, 0}, {0, 2, 0, 1}, {0, 0, 3, 1}, {1, 1, 0, 0}, {1, 1, 1, 1}, {2, 1, 1, 1}}},
      {"TEST= on one line, its value on the next",
       " INDE 1 2 3 FOBS= 10.0 SIGMA= 1.0 TEST=\n   1\n INDE 2 2 3 FOBS= 10.0 SIGMA= 1.0 TEST\n = 0\n",
       {{1, 2, 3, 1}, {2, 2, 3, 0}}},
      {"a comment naming INDEx", " { the INDEx records follow, TEST= 1 marks the test set }\n INDE 1 2 3 TEST= 1\n",
       {{1, 2, 3, 1}}},
      {"a comment holding an example record",
       " INDE 1 2 3 TEST= 0\n { INDE 9 9 9 FOBS= 1.0 SIGMA= 1.0 TEST= 1 }\n INDE 2 2 3 TEST= 1\n",
       {{1, 2, 3, 0}, {2, 2, 3, 1}}},
      {"a comment line of 70,000 characters", " INDE 1 2 3 TEST= 1\n" + long_comment + "\n INDE 2 2 3 TEST= 0\n",
       {{1, 2, 3, 1}, {2, 2, 3, 0}}},
      {"a comment over lines inside a record",
       " INDE 1 2 3 FOBS= 10.0 { first line\n INDE 8 8 8 TEST= 1\n TEST= 1 } SIGMA= 1.0 TEST= 0\n"
       " INDE 2 2 3 TEST= {flag} 1\n",
       {{1, 2, 3, 0}, {2, 2, 3, 1}}},
      {"a comment from ! to the line's end", " ! INDE 7 7 7 TEST= 1\n INDE 1 2 3 TEST= 0 ! INDE 6 6 6 TEST= 1\n",
       {{1, 2, 3, 0}}},
      {"a REMARK line naming INDEx", "REMARK reflections indexed on the cell of INDE 5 5 5\n INDE 1 2 3 TEST= 1\n",
       {{1, 2, 3, 1}}},
      {"REMARK lines inside records", " INDE 1 2\nREMARK 4 TEST= 1\n 3 FOBS= 10.0\n  REMARK TEST= 1\n TEST= 0\n",
       {{1, 2, 3, 0}}},
      {"any case, four letters or more, = with or without blanks",
       " inde 1 2 3 fobs= 1 sigma= 1 test=1\n Index= -1 +2 3 Test =0\n INDEXX 0 0 4 TEST = -1\n",
       {{1, 2, 3, 1}, {-1, 2, 3, 0}, {0, 0, 4, -1}}},
      {"line ends CR and CR LF, none at the end", " INDE 1 2 3\r TEST= 1\r\n INDE 2 2 3 TEST= 0",
       {{1, 2, 3, 1}, {2, 2, 3, 0}}},
      {"TEST= beyond 65536 blanks", " INDE 1 2 3 FOBS= 10.0 SIGMA= 1.0" + std::string(LineReader::kLongestLine, ' ') +
                                        "TEST= 1\n INDE 2 2 3 TEST= 0\n",
       {{1, 2, 3, 1}, {2, 2, 3, 0}}},
  };
}

TEST(RfreeReference, CnsShapesByHand) {
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    const ReferenceRead r = read_cns(kHeader + s.body);
    EXPECT_FALSE(r.bad) << r.fault_line;
    EXPECT_EQ(records_of(r), s.records);
  }
}

// Only the word TEST is the flag's name: a name that holds it is another
// item.
TEST(RfreeReference, CnsFlagIsTheWordTestAlone) {
  const ReferenceRead r = read_cns(" INDE 1 2 3 FTEST= 5 TESTS= 6 TEST= 1\n");
  EXPECT_FALSE(r.bad);
  EXPECT_EQ(records_of(r), (std::vector<Record>{{1, 2, 3, 1}}));
}

TEST(RfreeReference, CnsRefusalsNameTheLine) {
  struct Case {
    const char* name;
    std::string body;
    Fault fault;
    long line;
  };
  const Case cases[] = {
      {"no TEST= in the second record on a line", " INDE 1 2 3 TEST= 1 INDE 2 2 3 FOBS= 1.0\n INDE 3 2 3 TEST= 1\n",
       Fault::kNoTest, 6},
      {"TEST= only in a comment", " INDE 1 2 3 { TEST= 1 }\n INDE 2 2 3 TEST= 1\n", Fault::kNoTest, 6},
      {"TEST= only after !", " INDE 1 2 3 ! TEST= 1\n INDE 2 2 3 TEST= 1\n", Fault::kNoTest, 6},
      {"no value after TEST=", " INDE 1 2 3 TEST= INDE 2 2 3 TEST= 1\n", Fault::kTest, 6},
      {"a value after TEST= that is no integer", " INDE 1 2 3 TEST= 1\n INDE 2 2 3\n TEST= 1.0\n", Fault::kTest, 7},
      {"TEST== 1", " INDE 1 2 3 TEST== 1\n", Fault::kTest, 6},
      {"two indices", " INDE 1 2\n TEST= 1\n", Fault::kIndices, 6},
      {"an index of 2^31", " INDE 1 2 2147483648 TEST= 1\n", Fault::kIndices, 6},
      {"a comment never closed", " INDE 1 2 3 TEST= 1\n { to the end\n INDE 2 2 3 TEST= 1\n", Fault::kOpenComment, 7},
      {"a comment never closed hiding TEST=", " INDE 1 2 3\n {TEST= 1\n", Fault::kOpenComment, 7},
      {"the record at the text's end without TEST=", " INDE 1 2 3 TEST= 1\n INDE 2 2 3 FOBS= 1", Fault::kNoTest, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReferenceRead r = read_cns(kHeader + c.body);
    EXPECT_TRUE(r.bad);
    EXPECT_EQ(r.fault, c.fault);
    EXPECT_EQ(r.fault_line, c.line);
  }
  // The extremes of 32 bits that are read.
  const ReferenceRead r = read_cns(" INDE -2147483648 2147483647 0 TEST= 2147483647\n");
  EXPECT_FALSE(r.bad);
  EXPECT_EQ(records_of(r), (std::vector<Record>{{-2147483648, 2147483647, 0, 2147483647}}));
}

// The text is read in pieces of kCnsPiece characters: a word, a CR LF
// pair, a comment or TEST apart from its = cut by a piece's end reads as
// whole, and the lines are counted once, at every place of the cut.
TEST(RfreeReference, CnsRecordsCutByThePiecesOfTheText) {
  const std::string records =
      "INDE 12 -34 56 FOBS= 1.0 SIGMA= 1.0 XTEST= 5 TEST\r\n= 1\r\n{c\r\nINDE 1 1 1}\r\n"
      "INDE 7 8 9 TEST=0 ! INDE 5 5 5\r\nREMARK INDE 4\r\ninde 3 3 3\n";
  // One text and one reader for every place: the room is kept.
  std::string text;
  LineReader lines;
  for (std::size_t shift = 0; shift <= records.size(); ++shift) {
    SCOPED_TRACE(shift);
    // The piece ends just before records[shift].
    text.assign(kCnsPiece - shift, ' ');
    text += records;
    lines.open_text(text);
    const ReferenceRead r = read_reference(kIdentity, lines, ReferenceFormat::kFob, false);
    EXPECT_EQ(records_of(r), (std::vector<Record>{{12, -34, 56, 1}, {7, 8, 9, 0}}));
    EXPECT_EQ(r.fault, Fault::kNoTest);
    EXPECT_EQ(r.fault_line, 7);
  }
}

// ---------------------------------------------------------------------------
// Against cctbx

bool have_cctbx() {
  return std::system("/usr/bin/python3 -c 'import iotbx.cns.reflection_reader' > /dev/null 2>&1") == 0;
}

TEST(RfreeReference, CnsShapesAsCctbxReadsThem) {
  if (!have_cctbx()) GTEST_SKIP() << "python3-cctbx is not installed";
  const std::vector<Shape> all = shapes();
  tarvo_test::ScratchDir dir;
  std::string command = "/usr/bin/python3 " + std::string(TARVO_TEST_DATA) + "/../../tools/cns_rfree_reference.py";
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string name = "s" + std::to_string(i) + ".fob";
    dir.write(name, kHeader + all[i].body);
    command += " " + (dir / name).string();
  }
  // A comment never closed: cctbx refuses the file too.
  const std::string open_comment = kHeader + " INDE 1 2 3 TEST= 1\n { to the end\n INDE 2 2 3 TEST= 1\n";
  dir.write("open.fob", open_comment);
  command += " " + (dir / "open.fob").string();
  const auto cctbx = tarvo_test::command_output(command);
  ASSERT_EQ(cctbx.status, 0) << cctbx.text;
  // cctbx's records of each file.
  std::map<std::string, std::vector<Record>> read;
  std::set<std::string> refused;
  std::istringstream in(cctbx.text);
  std::string file;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("file ")) {
      file = line.substr(5);
      read[file];
      continue;
    }
    if (line.starts_with("refused")) {
      refused.insert(file);
      continue;
    }
    std::istringstream words(line);
    int h, k, l, t;
    ASSERT_TRUE(words >> h >> k >> l >> t) << line;
    read[file].push_back({h, k, l, t});
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].name);
    const auto it = read.find((dir / ("s" + std::to_string(i) + ".fob")).string());
    ASSERT_NE(it, read.end());
    EXPECT_FALSE(refused.contains(it->first));
    EXPECT_EQ(records_of(read_cns(kHeader + all[i].body)), it->second);
  }
  EXPECT_TRUE(refused.contains((dir / "open.fob").string()));
  EXPECT_EQ(read_cns(open_comment).fault, Fault::kOpenComment);
}

// ---------------------------------------------------------------------------
// The whole program

// ylid's dataset takes its test set from a reference with two records on
// each line (dataset menu, I): the four reflections are all carried over,
// the second of each line too.
TEST(RfreeReferenceProgram, TwoRecordsALineCarryEveryFlag) {
  tarvo_test::ProgramRun run;
  run.dir.copy_in(std::string(TARVO_TEST_DATA) + "/real/ylid/ylid.hkl", "ylid.hkl");
  run.dir.write("ref.fob", kHeader +
                               " INDEx 1 2 3 FOBS= 10 SIGMA= 1 TEST= 0 INDEx 2 1 3 FOBS= 20 SIGMA= 1 TEST= 1\n"
                               " INDEx 1 1 1 FOBS= 30 SIGMA= 1 TEST= 1 INDEx 2 2 2 FOBS= 40 SIGMA= 1 TEST= 0\n");
  // ylid with its cell and space group P2(1)2(1)2(1); then the dataset
  // menu's I on the original cell, the whole test set, no extra flags.
  const std::string start = "5.9541 9.0263 18.3688 90 90 90\n0 0 0 0 0 0\nMo\n\n\nP\nS\nS\nO\nP\nA\n";
  run.go({"-t", "ylid"}, start + "D\nI\n\nref.fob\n100\n\nout\n\nE\nQ\n");
  const std::string summary = "       4 unique data in reference file, of which     2 (50.00%) have Rfree flag";
  EXPECT_TRUE(run.shows(summary)) << run.out;
  EXPECT_NE(run.listing("ylid.tvo").find(summary), std::string::npos);
  // Each written record of an equivalent of 2 1 3 or 1 1 1 (mmm: the signs
  // changed) carries the test flag -1; every other record 1.
  std::istringstream in(run.dir.read("out.hkl"));
  std::map<std::tuple<int, int, int>, int> flagged, unflagged;
  int records = 0;
  for (std::string line; std::getline(in, line);) {
    ASSERT_GE(line.size(), 32u) << line;
    const int h = std::stoi(line.substr(0, 4)), k = std::stoi(line.substr(4, 4)), l = std::stoi(line.substr(8, 4));
    if (h == 0 && k == 0 && l == 0) break;
    ++records;
    const std::tuple<int, int, int> unique{std::abs(h), std::abs(k), std::abs(l)};
    const int flag = std::stoi(line.substr(28, 4));
    const bool test = unique == std::tuple{2, 1, 3} || unique == std::tuple{1, 1, 1};
    EXPECT_EQ(flag, test ? -1 : 1) << line;
    ++(flag == -1 ? flagged : unflagged)[unique];
  }
  EXPECT_GT(records, 4000);
  EXPECT_EQ(flagged.size(), 2u);
  EXPECT_TRUE(unflagged.contains({1, 2, 3}) && unflagged.contains({2, 2, 2}));
}

}  // namespace
}  // namespace tarvo
