// Every writer of the program on a full disk, as the user meets it: tarvo run
// in front-end mode on real data, each output named into a folder whose file
// system has no room left. The failure is said with its cause on the console
// and in the listing, no success is claimed, and no file (partial or
// temporary) is left in the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dialogue_harness.hpp"
#include "small_disk.hpp"

namespace {

using tarvo_test::ScratchDir;
using tarvo_test::SmallDisk;

const std::string kData = std::string(TARVO_TEST_DATA) + "/real/";

// ylid.hkl with its cell, lattice P and the space group P2(1)2(1)2(1) as
// the determination proposes it: the main menu follows.
const std::string kYlid = "5.9541 9.0263 18.3688 90 90 90\n0 0 0 0 0 0\nMo\n\n\nP\nS\nS\nO\nP\nA\n";
// me3snh.hkl with its cell (lattice P by default): the main menu follows.
const std::string kMe3snh = "6.2620 6.8220 8.6400 67.410 80.920 62.620\n0 0 0 0 0 0\nMo\n\n\n";
const std::string kFaces = "1 0 0 0.1\n-1 0 0 0.1\n0 1 0 0.12\n0 -1 0 0.12\n0 0 1 0.08\n0 0 -1 0.08\n\n";

struct Case {
  const char* writer;
  const char* data;         // ylid or me3snh
  std::string answers;      // after the start-up
  const char* failed;       // the file that could not be written
  std::vector<const char*> claims;  // texts of success that must not appear
  bool full = true;         // false: a disk of 16 kB with room for small files only
};

TEST(WritersOnAFullDisk, SayWhatFailedClaimNothingAndLeaveNoFile) {
  const Case cases[] = {
      {"W: export", "ylid", "D\nW\n4\nfull/w\n\n\nE\nQ\n", "full/w.hkl", {"Reflections written"}},
      {"I: R(free) flags", "ylid", "D\nW\n4\nref\n5\n\n\nI\n\nref\n\nfull/i\n\nE\nQ\n", "full/i.hkl",
       {"Reflections written from dataset # 1 to file full"}},
      {"X: Parsons quotients", "ylid", "D\nX\n\nfull/q\n\nE\nQ\n", "full/q.ano", {"sorted Q-values written"}},
      {"A: FA file", "ylid", "D\nA\nA\n\n\nfull/fa\n\nE\nQ\n", "full/fa.hkl",
       {"Written to file", "-> full", "Write .ins file"}},
      {"A: substructure file", "ylid", "D\nA\nA\n\n\nfa\nY\nfull/fa\nS\n4\n0.71073\n\n\nE\nQ\n", "full/fa.ins",
       {"set up as follows"}},
      {"T: transformed .raw copy", "ylid", "D\nT\nylid\nfull/tcopy\n\nE\nQ\n", "full/tcopy.raw",
       {"Reflections processed"}},
      {"F: the set for structure solution", "ylid", "C\nC11H10O2S\nE\nF\nfull/f\nS\n\nQ\n", "full/f.tcf",
       {"set up as follows", "Do you wish"}},
      {"F: its reflection file", "ylid", "C\nC11H10O2S\nE\nF\nsmall/f\nS\n\n\nQ\n", "small/f.hkl",
       {"Reflections written to new reflection file", "set up as follows"}, false},
      {"R: EPS copy of a layer", "ylid", "R\nP\nfull/layer\n\n1\nE\nQ\n", "full/layer.eps", {}},
      {"P: EPS copy of a Patterson section", "ylid", "P\nP\nfull/pat\n\n\n\n\nE\nQ\n", "full/pat.eps", {}},
      {"F: face-indexed .abc copy", "me3snh", "D\nF\n\n" + kFaces + "\n1.5\n\n\nY\nfull/copy\n\nE\nQ\n",
       "full/copy.abc", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    ScratchDir dir;
    const std::string data = c.data;
    dir.copy_in(kData + data + "/" + data + ".hkl", data + ".hkl");
    dir.copy_in(kData + data + "/" + data + ".hkl", data + ".raw");
    SmallDisk disk(dir / (c.full ? "full" : "small"), 16);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    if (c.full) disk.fill();
    const std::string start = data == "ylid" ? kYlid : kMe3snh;
    const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir.path(), {"-t", data}, start + c.answers, 60);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    const std::string out = tarvo_test::visible(r.out);
    const std::string said = " ** Cannot write file " + std::string(c.failed) + " - no space left on device **";
    EXPECT_EQ(tarvo_test::occurrences(out, said), 1) << out.substr(out.size() > 5000 ? out.size() - 5000 : 0);
    const std::string listing = dir.read(data + ".tvo");
    EXPECT_EQ(tarvo_test::occurrences(listing, said + "\n"), 1) << listing;
    EXPECT_EQ(out.find("check write permission"), std::string::npos);
    EXPECT_EQ(out.find("check file permissions"), std::string::npos);
    for (const char* claim : c.claims) {
      EXPECT_EQ(out.find(claim), std::string::npos) << claim;
      EXPECT_EQ(listing.find(claim), std::string::npos) << claim;
    }
    // Not even the small files of the set, written in full, are left: they
    // belong with the reflection file that could not be written.
    const std::vector<std::string> left = disk.files();
    EXPECT_TRUE(left.empty()) << left.front();
    if (!c.full) {
      EXPECT_EQ(tarvo_test::occurrences(out, " ** small/f.tcf and small/f.ins are not written either **"), 1);
    }
  }
}

}  // namespace

namespace {

using tarvo_test::ScratchDir;

struct KeptCase {
  const char* what;
  const char* data;     // ylid, me3snh or model
  std::string answers;  // after the start-up
  const char* said;     // the refusal or the question
  int times;            // how often it is said
  std::vector<const char*> kept;     // files that stay as they were
  std::vector<const char*> written;  // files written under the next name
};

// No writer replaces a file the session read: the data, the model, a
// reference. The name is refused and asked again, and another is taken.
// Any other existing file is replaced only after a question that names it.
TEST(WritersInAProgram, FilesTheSessionReadAreKeptOthersReplacedWhenConfirmed) {
  const std::string faces = "1 0 0 0.1\n-1 0 0 0.1\n0 1 0 0.12\n0 -1 0 0.12\n0 0 1 0.08\n0 0 -1 0.08\n\n";
  const std::string refused = " was read in this session and is not replaced **";
  const KeptCase cases[] = {
      {"W over the data", "ylid", "D\nW\n4\nylid.hkl\nout\n\n\nE\nQ\n", " ** ylid.hkl" , 1, {"ylid.hkl"}, {"out.hkl"}},
      {"W over the model", "model", "D\nW\n4\nmodel.ins\nout\n\n\nE\nQ\n", " ** model.ins", 1, {"model.ins"},
       {"out.hkl"}},
      {"X over the data", "ylid", "D\nX\n\nylid.hkl\nq\n\nE\nQ\n", " ** ylid.hkl", 1, {"ylid.hkl"}, {"q.ano"}},
      {"A over the data", "ylid", "D\nA\nA\n\n\nylid.hkl\nfa\nN\n\nE\nQ\n", " ** ylid.hkl", 1, {"ylid.hkl"},
       {"fa.hkl"}},
      {"I over its reference", "ylid", "D\nW\n4\nref\n5\n\n\nI\n\nref\n\nref\nflags\n\nE\nQ\n", " ** ref.hkl", 1,
       {"ylid.hkl"}, {"flags.hkl"}},
      {"T over its input", "me3snh", "D\nT\nme3snh\nme3snh.hkl\ncopied\n\nE\nQ\n", " ** me3snh.raw", 1, {"me3snh.raw"},
       {"copied.raw"}},
      {"the .abc copy over the data", "me3snh", "D\nF\n\n" + faces + "\n1.5\n\n\nY\nme3snh.hkl\nY\ncopy\n\nE\nQ\n",
       " ** me3snh.hkl", 1, {"me3snh.hkl"}, {"copy.abc"}},
      {"F over other files: asked once, kept, then asked again and replaced", "ylid",
       "C\nC11H10O2S\nE\nF\nother\n\nother\ny\nS\n\n\nQ\n",
       " Files other.tcf and other.ins exist - replace them (Y or N)? [N]: ", 2, {"ylid.hkl"},
       {"other.tcf", "other.ins", "other.hkl"}},
  };
  const std::string model =
      "CELL 0.71073 10 12 9 90 100 90\nLATT -1\nSYMM -X, 0.5+Y, -Z\nSFAC C BR\n"
      "BR1 2 0.15 0.2 0.35 11.0 0.05\nC1 1 0.3 0.1 0.6 11.0 0.05\n";
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string data = c.data;
    std::string start, argument;
    if (data == "model") {
      dir.write("model.ins", model);
      start = "2\nU\n0 0 0 0 0 0\nMo\n\nP\n";  // ideal data to 2 A, unique, lattice P
      argument = "model.ins";
    } else {
      dir.copy_in(kData + data + "/" + data + ".hkl", data + ".hkl");
      dir.copy_in(kData + data + "/" + data + ".hkl", data + ".raw");
      start = data == "ylid" ? kYlid : kMe3snh;
      argument = data;
    }
    dir.write("other.tcf", "old\n");
    dir.write("other.ins", "old\n");
    std::vector<std::string> before;
    for (const char* name : c.kept) before.push_back(dir.read(name));
    const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir.path(), {"-t", argument}, start + c.answers, 60);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    const std::string out = tarvo_test::visible(r.out);
    const std::string said = std::string(c.said).rfind(" ** ", 0) == 0 ? c.said + refused : c.said;
    EXPECT_EQ(tarvo_test::occurrences(out, said), c.times) << out.substr(out.size() > 5000 ? out.size() - 5000 : 0);
    for (std::size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(dir.read(c.kept[i]), before[i]) << c.kept[i];
    for (const char* name : c.written) {
      EXPECT_TRUE(dir.exists(name)) << name;
      EXPECT_NE(dir.read(name), "old\n") << name;
    }
  }
}

}  // namespace

namespace {

using tarvo_test::ScratchDir;

struct NameCase {
  const char* what;
  std::string answers;  // after the start-up of ylid
  const char* said;     // on the console, once
  const char* written;  // the file written under the name that follows
};

// Names as users type them: a folder's name is said to be one (no talk of
// permissions) and the name is asked again; a plot's name typed with its
// ".eps" is used as it stands; a name too short for T is refused with the
// reason; a link to a file in a folder that is not there is not offered for
// writing: the folder is named.
TEST(WritersInAProgram, FolderNamesAreSaidToBeFoldersAndTypedEpsIsKept) {
  const NameCase cases[] = {
      {"W into a folder's name", "D\nW\n4\nsub\nout\n\n\nE\nQ\n",
       " ** ERROR - Cannot open file - sub.hkl is a folder **", "out.hkl"},
      {"P into a folder's name", "P\nP\nsub\npat\n\n\n\n\nE\nQ\n",
       " ** ERROR - Cannot open file - sub.eps is a folder **", "pat.eps"},
      {"F into a folder's name", "C\nC11H10O2S\nE\nF\nsub\nS\nf\nS\n\n\nQ\n",
       " ** Cannot open file - sub.tcf is a folder **", "f.ins"},
      {"P with .eps typed", "P\nP\npat.eps\n\n\n\n\nE\nQ\n", " Name of Postscript output file", "pat.eps"},
      {"T with a name of four characters", "D\nT\nylid\nabcd\ncopied\n\nE\nQ\n",
       " ** ERROR - Output filename too short - give at least 5 characters **", "copied.raw"},
      {"W to a link into a missing folder", "D\nW\n4\ngone\nout\n\n\nE\nQ\n",
       " ** ERROR - Cannot open file - folder nowhere does not exist **", "out.hkl"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.copy_in(kData + "ylid/ylid.hkl", "ylid.hkl");
    dir.copy_in(kData + "ylid/ylid.hkl", "ylid.raw");
    for (const char* folder : {"sub.hkl", "sub.eps", "sub.tcf"}) std::filesystem::create_directory(dir / folder);
    std::filesystem::create_symlink("nowhere/gone.hkl", dir / "gone.hkl");
    const tarvo_test::RunResult r = tarvo_test::run_tarvo(dir.path(), {"-t", "ylid"}, kYlid + c.answers, 60);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    const std::string out = tarvo_test::visible(r.out);
    EXPECT_EQ(tarvo_test::occurrences(out, c.said), 1) << out.substr(out.size() > 5000 ? out.size() - 5000 : 0);
    EXPECT_EQ(out.find("permission"), std::string::npos);
    EXPECT_EQ(out.find("which does not exist - write"), std::string::npos);
    EXPECT_TRUE(dir.exists(c.written)) << c.written;
    EXPECT_FALSE(dir.exists("pat.eps.eps"));
    for (const char* folder : {"sub.hkl", "sub.eps", "sub.tcf"}) {
      EXPECT_TRUE(std::filesystem::is_empty(dir / folder)) << folder;
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
  }
}

}  // namespace
