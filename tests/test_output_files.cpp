// The rules every writer keeps, on Windows as on Linux (this test is one of
// the Windows build's): the session's input is refused under any name that
// reaches it, any other existing file is replaced only after a question that
// names it, a failed write leaves no temporary file, and the temporary files
// of two runs do not share names.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/files.hpp"
#include "core/session.hpp"
#include "dialogue_harness.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// A scratch folder and a session whose answers come from a string.
struct Writing {
  explicit Writing(const std::string& answers = {}) : console(answers), s(console) { s.gui.frontend_mode = 1; }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // The temporary files in the folder.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      if (name.find(".tmp") != std::string::npos) names.push_back(name);
    }
    return names;
  }
  std::string said() const { return tarvo_test::visible(console.output()); }

  tarvo_test::ScratchDir dir;
  ScriptedConsole console;
  Session s;
};

// The data read, named another way: refused, and kept as it was. Windows
// names do not tell case apart and take either slash.
TEST(Writers, TheSessionsInputIsRefusedUnderAnyName) {
  struct Case {
    std::string name;  // in the scratch folder
  };
  std::vector<Case> cases = {{"data.hkl"}, {"./data.hkl"}, {"sub/../data.hkl"}};
#if defined(_WIN32)
  cases.insert(cases.end(), {{"DATA.HKL"}, {"Data.hkl"}, {".\\data.hkl"}, {"sub\\..\\DATA.hkl"}});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Writing w;
    w.dir.write("data.hkl", "data\n");
    fs::create_directory(w.dir / "sub");
    remember_file_read(w.s, w.path("data.hkl"));
    OutputFile out;
    const std::string name = w.path(c.name);
    EXPECT_EQ(openw(w.s, out, name, "hkl"), kOpenKept);
    EXPECT_FALSE(out.is_open());
    EXPECT_NE(w.said().find(" ** " + name + " was read in this session and is not replaced **"), std::string::npos)
        << w.said();
    EXPECT_EQ(w.dir.read("data.hkl"), "data\n");
    EXPECT_TRUE(w.temporaries().empty());
  }
}

// Another existing file: one question that names it; anything but Y keeps it.
TEST(Writers, AnExistingFileIsReplacedOnlyAfterAYes) {
  struct Case {
    const char* answer;
    bool replaced;
  };
  const Case cases[] = {{"\n", false}, {"n\n", false}, {"y\n", true}, {"Y\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Writing w(c.answer);
    w.dir.write("old.hkl", "old\n");
    OutputFile out;
    const int status = openw(w.s, out, w.path("old"), "hkl");
    EXPECT_EQ(tarvo_test::occurrences(w.said(), " File " + w.path("old.hkl") + " exists - replace it (Y or N)? [N]: "),
              1)
        << w.said();
    EXPECT_EQ(status, c.replaced ? kOpenOk : kOpenKept);
    if (status == kOpenOk) {
      out << "new\n";
      EXPECT_TRUE(out.close());
    }
    EXPECT_EQ(w.dir.read("old.hkl"), c.replaced ? "new\n" : "old\n");
    EXPECT_TRUE(w.temporaries().empty());
  }
}

// Whatever ends a write before its file is in place, the temporary file goes
// and the old file stays: the writer gives up, the dialogue is left, or the
// final move fails (here a folder took the name meanwhile).
TEST(Writers, AWriteThatDoesNotCompleteLeavesNoTemporaryFile) {
  enum class End { abandoned, left, move_failed };
  struct Case {
    const char* what;
    End end;
  };
  const Case cases[] = {
      {"abandoned", End::abandoned}, {"left unclosed", End::left}, {"the final move fails", End::move_failed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Writing w;
    w.dir.write("kept.hkl", "old\n");
    {
      OutputFile out;
      ASSERT_EQ(openw(out, w.path("new"), "hkl"), kOpenOk);
      OutputFile over;
      ASSERT_EQ(openw(over, w.path("kept"), "hkl"), kOpenOk);
      out << "new\n";
      over << "new\n";
      EXPECT_EQ(w.temporaries().size(), 2u);
      if (c.end == End::abandoned) {
        out.abandon();
        over.abandon();
      } else if (c.end == End::move_failed) {
        fs::create_directory(w.dir / "new.hkl");
        EXPECT_FALSE(out.close()) << "a move that failed is no success";
        EXPECT_NE(out.error(), 0);
        EXPECT_EQ(out.path(), w.path("new.hkl"));
        ASSERT_TRUE(fs::is_directory(w.dir / "new.hkl"));
        fs::remove(w.dir / "new.hkl");
        over.abandon();
      }
    }
    EXPECT_TRUE(w.temporaries().empty());
    EXPECT_FALSE(w.dir.exists("new.hkl"));
    EXPECT_EQ(w.dir.read("kept.hkl"), "old\n");
  }
}

// The end of the process in the middle of a write (the end of the Windows
// session, a second stop signal) removes the temporary files, the one still
// open for writing too, which Windows does not remove while it is open; the
// old file stays, and the writer's own end afterwards does no harm.
TEST(Writers, TheEndOfTheProcessRemovesATemporaryFileStillOpen) {
  Writing w;
  w.dir.write("kept.hkl", "old\n");
  OutputFile over;
  ASSERT_EQ(openw(over, w.path("kept"), "hkl"), kOpenOk);
  over << std::string(200000, 'x') << '\n';
  over.stream().flush();
  ASSERT_EQ(w.temporaries().size(), 1u);
  remove_temporary_files();
  EXPECT_TRUE(w.temporaries().empty());
  EXPECT_EQ(w.dir.read("kept.hkl"), "old\n");
  EXPECT_FALSE(over.close());
  EXPECT_TRUE(w.dir.read("kept.hkl") == "old\n") << "the old file was replaced";
}

// A write-protected file is named so in the question; with a Y it is
// replaced all the same, and the new file is write-protected as it was.
TEST(Writers, AWriteProtectedFileIsNamedSoAndReplacedAfterAYes) {
  struct Case {
    const char* answer;
    bool replaced;
  };
  const Case cases[] = {{"\n", false}, {"y\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Writing w(c.answer);
    w.dir.write("ro.hkl", "old\n");
    const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(w.dir / "ro.hkl", write, fs::perm_options::remove);
    OutputFile out;
    const int status = openw(w.s, out, w.path("ro"), "hkl");
    EXPECT_EQ(tarvo_test::occurrences(
                  w.said(), " File " + w.path("ro.hkl") + " (write-protected) exists - replace it (Y or N)? [N]: "),
              1)
        << w.said();
    EXPECT_EQ(status, c.replaced ? kOpenOk : kOpenKept);
    if (status == kOpenOk) {
      out << "new\n";
      EXPECT_TRUE(out.close()) << error_text(out.error());
    }
    EXPECT_EQ(w.dir.read("ro.hkl"), c.replaced ? "new\n" : "old\n");
    EXPECT_EQ(fs::status(w.dir / "ro.hkl").permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_TRUE(w.temporaries().empty());
    fs::permissions(w.dir / "ro.hkl", fs::perms::owner_write, fs::perm_options::add);
  }
}

// The names of the temporary files come from no generator the program
// seeds (or forgets to): the C library's, seeded alike, gives other names
// each time, so two runs that write in one folder do not race for the same
// first name. Files open at once all get names of their own.
TEST(Writers, TemporaryNamesDoNotRepeatFromRunToRun) {
  Writing w;
  std::set<std::string> names;
  for (int run = 0; run < 4; ++run) {
    std::srand(1);
    OutputFile out;
    ASSERT_EQ(openw(out, w.path("out"), "hkl"), kOpenOk);
    const std::vector<std::string> temporaries = w.temporaries();
    ASSERT_EQ(temporaries.size(), 1u);
    names.insert(temporaries[0]);
  }
  EXPECT_EQ(names.size(), 4u);

  std::array<OutputFile, 20> at_once;
  for (OutputFile& out : at_once) ASSERT_EQ(openw(out, w.path("out"), "hkl"), kOpenOk);
  EXPECT_EQ(w.temporaries().size(), at_once.size());
}

}  // namespace
}  // namespace tarvo
