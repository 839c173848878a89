// The console dialogue and the file helpers, through a scripted console.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "dialogue_harness.hpp"

namespace tarvo {
namespace {

const std::string ESC(1, '\x1b');

struct Fixture {
  explicit Fixture(std::string answers = {}, int frontend = 0) : con(std::move(answers)), s(con) {
    s.gui.frontend_mode = frontend;
    s.disp.colour_prompt = ESC + "[34;34m";
    s.disp.colour_label = ESC + "[30;30m";
    s.disp.colour_error = ESC + "[31;31m";
    s.disp.colour_text = ESC + "[30;30m";
  }
  ScriptedConsole con;
  Session s;
};

TEST(Lens, CountsToLastNonBlankAndStopsAtNul) {
  struct Case { std::string text; int length; };
  const Case cases[] = {{"abc   ", 3}, {std::string("abc \0xyz", 8), 4}, {"", 0}, {"      ", 0},
                        {std::string("\0abc", 4), 0}, {"  a b", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lens(c.text), c.length);
  }
}

TEST(Putstr, WritesUpToLastNonBlankOrNul) {
  struct Case { std::string text; std::string written; };
  const Case cases[] = {{"abc   ", "abc"}, {std::string("abc \0", 5), "abc "}, {std::string("\0abc", 4), ""}};
  for (const Case& c : cases) {
    Fixture f;
    putstr(f.s, c.text);
    EXPECT_EQ(f.con.output(), c.written);
  }
}

TEST(Putstr, FrontEndModeTurnsEscapeSequencesIntoNuls) {
  struct Case { std::string text; std::string written; };
  const Case cases[] = {
      {ESC + "[34;34mx", std::string(8, '\0') + "x"},
      {ESC + "[2J" + ESC + "[1;1H", std::string(10, '\0')},
      {"a" + ESC + "[0m" + "b", "a" + std::string(4, '\0') + "b"},
      {ESC + "[2A" + ESC + "[1A", std::string(8, '\0')},
      {ESC + "[39;49m", std::string(8, '\0')},
  };
  for (const Case& c : cases) {
    Fixture f("", 1);
    putraw(f.s, c.text);
    EXPECT_EQ(f.con.output(), c.written);
  }
}

TEST(Cls, FrontEndMode) {
  Fixture f("", 1);
  cls(f.s);
  EXPECT_EQ(f.con.output(), "\n\r\n\r" + std::string(10, '\0'));
  Fixture g;
  cls(g.s);
  EXPECT_EQ(g.con.output(), "\n\r\n\r" + ESC + "[2J" + ESC + "[1;1H");
}

TEST(Getstr, LengthsAndAnswers) {
  struct Case { std::string line; int field; int n; std::string answer; };
  const Case cases[] = {
      {"", 10, 0, ""},
      {"     ", 10, 0, ""},
      {"  ab", 10, 4, "  ab"},
      {"abcdefghijkl", 10, -1, ""},
      {"abcdefghij   ", 10, 10, "abcdefghij"},
      {"ab\r", 10, 2, "ab"},  // a line from a file with DOS line ends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Fixture f(c.line + "\n");
    std::string answer = "junk";
    EXPECT_EQ(getstr(f.s, c.field, answer), c.n);
    EXPECT_EQ(answer, c.answer);
  }
}

TEST(Getstr, FrontEndModeAnnouncesEveryRead) {
  Fixture f("a\nb\n", 1);
  std::string answer;
  getstr(f.s, 10, answer);
  getstr(f.s, 10, answer);
  EXPECT_EQ(f.con.output(), "\r\n ?\r\n\r\n ?\r\n");
}

TEST(Getstr, CtrlBEndsTheProgram) {
  for (const std::string& line : {std::string("\x02"), std::string("abc\x02"), std::string(100, 'x') + "\x02",
                                  std::string(5000, 'x') + "\x02"}) {
    Fixture f(line + "\n");
    std::string answer;
    bool ended = false;
    try {
      getstr(f.s, 1, answer);
    } catch (const ProgramEnd& e) {
      ended = true;
      EXPECT_EQ(e.status, 0);
    }
    EXPECT_TRUE(ended) << "line of length " << line.size();
    EXPECT_EQ(f.con.output(), ESC + "[0m\r\n");
  }
}

TEST(Getstr, EndOfInputFromAFileEndsTheRun) {
  Fixture f("");
  std::string answer;
  EXPECT_THROW(getstr(f.s, 10, answer), ProgramEnd);
}

TEST(Getopt, DefaultFoldingAndQuit) {
  struct Case { std::string answer; char result; };
  const Case cases[] = {{"", 'H'}, {"s", 'S'}, {"S", 'S'}, {"ab", 'H'}, {" s", 'H'}, {"{", '['}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Fixture f(c.answer + "\n");
    EXPECT_EQ(getopt(f.s, 'H'), c.result);
    EXPECT_EQ(f.con.output(), ESC + "[34;34m\n Select option [H]: ");
  }
  Fixture f("q\n");
  EXPECT_THROW(getopt(f.s, 'H'), ProgramEnd);
  EXPECT_EQ(f.con.output(), ESC + "[34;34m\n Select option [H]: " + ESC + "[39;49m" + ESC + "[0m\r\n");
}

TEST(Warn, ErrorLineAndCursorMoves) {
  Fixture f;
  warn(f.s, "Unknown option");
  const std::string b79(79, ' ');
  EXPECT_EQ(f.con.output(), "\n" + b79 + "\r" + ESC + "[31;31m ** ERROR - Unknown option **" + ESC +
                                "[34;34m\r" + ESC + "[2A" + b79 + "\r" + ESC + "[1A");
}

TEST(Final, ConsoleAndFrontEndMode) {
  Fixture f;
  EXPECT_THROW(final(f.s), ProgramEnd);
  EXPECT_EQ(f.con.output(), ESC + "[0m\r\n");
  Fixture g("", 1);
  EXPECT_THROW(final(g.s), ProgramEnd);
  EXPECT_EQ(g.con.output(), "");
}

TEST(Badmem, ThreeCases) {
  {
    Fixture f;
    EXPECT_THROW(badmem(f.s, 8), ProgramEnd);
    EXPECT_NE(f.con.output().find(" with -Ln on the command line and n < 8.\r\n"), std::string::npos);
  }
  {
    Fixture f;
    EXPECT_THROW(badmem(f.s, -1), ProgramEnd);
    EXPECT_NE(f.con.output().find(" the command line to assign space for 1000000n reflections.\r\n"),
              std::string::npos);
  }
  {
    Fixture f("\n");
    badmem(f.s, 0);  // waits for Enter and returns
    EXPECT_NE(f.con.output().find(" 1000000n reflections (default n=4).\r\n"), std::string::npos);
    EXPECT_TRUE(f.con.output().ends_with(" Enter <CR> to continue"));
  }
}

TEST(Sleepqq, NegativeReturnsAtOnceAndPositiveWaits) {
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  sleepqq(-5);
  EXPECT_LT(clock::now() - t0, std::chrono::milliseconds(20));
  t0 = clock::now();
  sleepqq(150);
  EXPECT_GE(clock::now() - t0, std::chrono::milliseconds(150));
}

TEST(Fnam, DefaultExtensions) {
  struct Case { std::string name, ext, result; };
  const Case cases[] = {
      {"x.hkl", "tvo", "x.hkl"}, {"x", "tvo", "x.tvo"},       {"x.spin", "hkl", "x.spin.hkl"},
      {"x.Hkl", "hkl", "x.Hkl.hkl"}, {"x.mu", "mu", "x.mu"},  {"a.hkl", "hkl", "a.hkl"},
      {".hkl", "hkl", ".hkl.hkl"}, {"x   ", "hkl", "x.hkl"}, {"dir/x._rf", "hkl", "dir/x._rf"},
      {"x.HKL", "hkl", "x.HKL"}, {"x.ent", "hkl", "x.ent"},   {"x.eps", "eps", "x.eps.eps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.ext);
    EXPECT_EQ(fnam(c.name, c.ext), c.result);
  }
}

TEST(OpenFiles, StatusValues) {
  tarvo_test::ScratchDir dir;
  std::ifstream in;
  EXPECT_EQ(openr(in, "   ", "hkl"), kOpenBlankName);
  EXPECT_EQ(openr(in, (dir / "missing").string(), "hkl"), kOpenFailed);
  dir.write("there.hkl", "1\n");
  EXPECT_EQ(openr(in, (dir / "there").string(), "hkl"), kOpenOk);

  OutputFile out;
  EXPECT_EQ(openw(out, "", "hkl"), kOpenBlankName);
}

TEST(OpenFiles, OpenwReplacesOnlyAfterAGoodClose) {
  tarvo_test::ScratchDir dir;
  dir.write("x.hkl", "old contents\n");
  {
    OutputFile out;
    ASSERT_EQ(openw(out, (dir / "x").string(), "hkl"), kOpenOk);
    out << "new";
    // Still being written: the old file is whole.
    EXPECT_EQ(dir.read("x.hkl"), "old contents\n");
    out.abandon();
  }
  EXPECT_EQ(dir.read("x.hkl"), "old contents\n");
  {
    OutputFile out;
    ASSERT_EQ(openw(out, (dir / "x").string(), "hkl"), kOpenOk);
    out << "new\n";
    EXPECT_TRUE(out.close());
  }
  EXPECT_EQ(dir.read("x.hkl"), "new\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A name is never cut: two long names that agree in their first hundred
// characters name two files.
TEST(OpenFiles, LongNamesAreUsedWhole) {
  tarvo_test::ScratchDir dir;
  const std::filesystem::path folder = dir / std::string(90, 'd');
  std::filesystem::create_directory(folder);
  const std::string stems[] = {(folder / (std::string(40, 'n') + "1")).string(),
                               (folder / (std::string(40, 'n') + "2")).string()};
  for (const std::string& stem : stems) {
    SCOPED_TRACE(stem.size());
    OutputFile out;
    ASSERT_EQ(openw(out, stem, "hkl"), kOpenOk);
    out << stem;
    EXPECT_TRUE(out.close());
    EXPECT_EQ(out.path(), stem + ".hkl");
  }
  for (const std::string& stem : stems) {
    std::ifstream in;
    ASSERT_EQ(openr(in, stem, "hkl"), kOpenOk);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, stem);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
}

TEST(OpenFiles, OpenwInAReadOnlyFolderFails) {
  if (geteuid() == 0) GTEST_SKIP() << "root can write anywhere";
  tarvo_test::ScratchDir dir;
  std::filesystem::create_directory(dir / "ro");
  chmod((dir / "ro").c_str(), 0555);
  OutputFile out;
  EXPECT_NE(openw(out, (dir / "ro" / "x").string(), "hkl"), kOpenOk);
}

}  // namespace
}  // namespace tarvo
