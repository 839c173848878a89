// The console dialogue and the file helpers, through a scripted console.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "console/stop_signals.hpp"
#include "dialogue_harness.hpp"
#include "small_disk.hpp"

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

// An answer longer than the field is refused, never cut: the error line
// gives the limit, the question is written again on its line (warn's
// cursor movements bring it back there) and the next answer counts.
TEST(Getstr, LongerAnswerIsRefusedWithTheLimitAndTheQuestionAskedAgain) {
  struct Case { std::string line; int field; std::string error; };
  const Case cases[] = {
      {"abcdefghijk", 10, "Answer longer than 10 characters - give a shorter one"},
      {"ab", 1, "Answer longer than 1 character - give a shorter one"},
      {std::string(31, 'n'), 30, "Answer longer than 30 characters - give a shorter one"},
      // Beyond what any answer may hold: refused too, not cut to 4095.
      {std::string(5000, 'x'), 4095, "Answer longer than 4095 characters - give a shorter one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Fixture f(c.line + "\nz\n");
    prompt(f.s, " Name: ");
    std::string answer;
    EXPECT_EQ(getstr(f.s, c.field, answer), 1);
    EXPECT_EQ(answer, "z");
    const std::string blanks(79, ' ');
    const std::string prompt_colour = ESC + "[34;34m", error_colour = ESC + "[31;31m";
    EXPECT_EQ(f.con.output(), prompt_colour + "\n Name: " +                                        // the question
                                  "\n" + blanks + "\r" +                                            // below the answer
                                  error_colour + " ** ERROR - " + c.error + " **" + prompt_colour + "\r" +
                                  ESC + "[2A" + blanks + "\r" + ESC + "[1A" +                       // back up
                                  "\n Name: ");                                                    // asked again
  }
}

// The limit is in characters, as the message says: sixteen e acutes are
// sixteen characters (32 bytes) and fit a field of 30; a field of 3 takes
// three alphas, or three ASCII letters, but not four.
TEST(Getstr, LimitCountsCharactersNotBytes) {
  const std::string e_acute = "\xC3\xA9", alpha = "\xCE\xB1";
  struct Case { std::string line; int field; bool taken; };
  const Case cases[] = {
      {[&] { std::string t; for (int i = 0; i < 16; ++i) t += e_acute; return t; }(), 30, true},
      {alpha + alpha + alpha, 3, true},
      {alpha + alpha + alpha + alpha, 3, false},
      {"abc", 3, true},
      {"abcd", 3, false},
      {"\xE2\x82\xAC", 1, true},  // the euro sign: three bytes, one character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Fixture f(c.line + "\nz\n");
    std::string answer;
    const int n = getstr(f.s, c.field, answer);
    EXPECT_EQ(answer, c.taken ? c.line : "z");
    EXPECT_EQ(n, static_cast<int>(answer.size()));  // bytes, for the callers that cut the answer
    EXPECT_EQ(f.con.output().find("Answer longer than") != std::string::npos, !c.taken) << f.con.output();
  }
}

// A control character would go into a file name or the listing as it
// stands, and bytes that are no UTF-8 would make them text of no encoding:
// the answer is refused with its own error line, the question is asked
// again, and the next answer counts. A TAB is no control character here.
// One-letter questions refuse them as well. Byte sequences from the table of
// well-formed UTF-8 in the Unicode Standard (3.9); the C1 controls are
// U+0080 to U+009F.
TEST(Getstr, ControlCharactersAreRefused) {
  const std::string control = " ** ERROR - Answer holds a control character - give it again **";
  const std::string not_utf8 = " ** ERROR - Answer holds bytes that are not UTF-8 text - give it again **";
  struct Case { const char* what; std::string line; std::string error; };  // no error: taken
  const Case cases[] = {
      {"ESC", "run" + ESC + "[2J", control},
      {"BEL", "a\ab", control},
      {"a NUL", std::string("a\0b", 3), control},
      {"code 31", "x\x1F", control},
      {"a lone CR inside", "a\rb", control},
      {"a form feed first", "\fname", control},
      {"DEL", "a\x7F" "b", control},
      {"U+0080, the first C1 control", "a\xC2\x80", control},
      {"U+0085, next line", "\xC2\x85name", control},
      {"U+009B, the C1 escape", "run\xC2\x9B" "2J", control},
      {"a lone continuation byte", "a\x80", not_utf8},
      {"an overlong slash", "..\xC0\xAF" "x", not_utf8},
      {"a surrogate", "x\xED\xA0\x80", not_utf8},
      {"a Latin-1 e acute", "caf\xE9", not_utf8},
      {"TAB", "a\tb", ""},
      {"DOS line end", "ab\r", ""},
      {"U+00A0, the first after the C1 controls", "a\xC2\xA0" "b", ""},
      {"e acute and alpha", "caf\xC3\xA9 \xCE\xB1", ""},
      {"the replacement character typed", "\xEF\xBF\xBD", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.line + "\nz\n", 1);
    putraw(f.s, " Name: ");
    std::string answer;
    getstr(f.s, 80, answer);
    const std::string shown = tarvo_test::visible(f.con.output());
    if (c.error.empty()) {
      EXPECT_NE(answer, "z");
      EXPECT_EQ(shown.find("ERROR"), std::string::npos) << shown;
    } else {
      EXPECT_EQ(answer, "z");
      EXPECT_EQ(tarvo_test::occurrences(shown, c.error), 1) << shown;
      EXPECT_EQ(tarvo_test::occurrences(shown, " Name: "), 2) << shown;
    }
  }
  for (const std::string& refused : {ESC, std::string("\x7F"), std::string("\xC2\x9F"), std::string("\xFF")}) {
    SCOPED_TRACE(tarvo_test::visible(refused));
    Fixture f(refused + "\nS\n");
    EXPECT_EQ(getopt(f.s, 'E'), 'S');
    EXPECT_NE(f.con.output().find(refused == "\xFF" ? not_utf8 : control), std::string::npos);
  }
}

// In front-end mode the driving program sees the error, the question again
// and its " ?" line.
TEST(Getstr, LongerAnswerInFrontEndMode) {
  Fixture f(std::string(81, 'x') + "\nname\n", 1);
  putraw(f.s, f.s.disp.colour_prompt + "\r Filename [run.eps]: ");
  std::string answer;
  EXPECT_EQ(getstr(f.s, 80, answer), 4);
  EXPECT_EQ(answer, "name");
  const std::string shown = tarvo_test::visible(f.con.output());
  const std::string question = " Filename [run.eps]: ";
  EXPECT_EQ(tarvo_test::occurrences(shown, question + "\r\n ?\r\n"), 2) << shown;
  EXPECT_EQ(tarvo_test::occurrences(shown, " ** ERROR - Answer longer than 80 characters - give a shorter one **"), 1);
  EXPECT_LT(shown.find("ERROR"), shown.rfind(question));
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

// Only bounds that no machine's speed can break: a wait lasts at least as
// long as asked, and a negative time of a minute returns long before the
// minute a wait of that length would take (however busy the machine).
TEST(Sleepqq, NegativeReturnsAtOnceAndPositiveWaits) {
  using clock = std::chrono::steady_clock;
  for (int negative : {-5, -60000}) {
    SCOPED_TRACE(negative);
    const auto t0 = clock::now();
    sleepqq(negative);
    EXPECT_LT(clock::now() - t0, std::chrono::seconds(30));
  }
  const auto t0 = clock::now();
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

// A name that is a symbolic link is written through: its target gets the
// new text and the link stays a link to it, whether the link is relative,
// absolute, one of a chain, or leads to no file yet. Nothing else is left.
TEST(OpenFiles, SymbolicLinksAreWrittenThrough) {
  struct Case {
    const char* what;
    std::string to;       // what links/l.hkl points to ("@" stands for the scratch folder)
    const char* target;   // the file written, in the scratch folder
    bool target_existed;
  };
  const Case cases[] = {
      {"relative, to another folder", "../data/t.hkl", "data/t.hkl", true},
      {"absolute", "@/data/t.hkl", "data/t.hkl", true},
      {"a chain of two", "m.hkl", "data/t.hkl", true},  // m.hkl leads on to ../data/t.hkl
      {"to no file yet", "../data/new.hkl", "data/new.hkl", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvo_test::ScratchDir dir;
    std::filesystem::create_directory(dir / "data");
    std::filesystem::create_directory(dir / "links");
    dir.write("data/t.hkl", "old\n");
    std::filesystem::create_symlink("../data/t.hkl", dir / "links" / "m.hkl");
    std::string to = c.to;
    if (to[0] == '@') to = dir.path().string() + to.substr(1);
    std::filesystem::create_symlink(to, dir / "links" / "l.hkl");
    Fixture f("y\n", 1);
    const std::string link = (dir / "links" / "l.hkl").string();
    OutputFile out;
    ASSERT_EQ(openw(f.s, out, link, "hkl"), kOpenOk);
    // A link to no file yet is asked about as such, naming the file it makes.
    const std::string question =
        c.target_existed ? " File " + link + " exists - replace it (Y or N)? [N]: "
                         : " Link " + link + " leads to " + (dir / "links").string() + "/" + to +
                               ", which does not exist - write " + (dir / "links").string() + "/" + to + " (Y or N)? [N]: ";
    EXPECT_NE(f.con.output().find(question), std::string::npos) << f.con.output();
    out << "new\n";
    ASSERT_TRUE(out.close()) << error_text(out.error());
    EXPECT_EQ(out.path(), link);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "links" / "l.hkl"));
    EXPECT_EQ(std::filesystem::read_symlink(dir / "links" / "l.hkl"), to);
    EXPECT_EQ(dir.read(c.target), "new\n");
    EXPECT_EQ(dir.read("links/l.hkl"), "new\n");
    if (!c.target_existed) {
      EXPECT_EQ(dir.read("data/t.hkl"), "old\n");
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "links"), {}), 2);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "data"), {}), c.target_existed ? 1 : 2);
  }
}

// A folder of the name is not a matter of permissions: the message says
// what the name is, and the folder stays as it was.
TEST(OpenFiles, AFolderOfTheNameIsSaidToBeOne) {
  tarvo_test::ScratchDir dir;
  std::filesystem::create_directory(dir / "x.hkl");
  std::filesystem::create_directory_symlink("x.hkl", dir / "y.hkl");
  for (const char* name : {"x", "y"}) {
    SCOPED_TRACE(name);
    OutputFile out;
    const std::string stem = (dir / name).string();
    EXPECT_EQ(openw(out, stem, "hkl"), kOpenFailed);
    EXPECT_EQ(out.error(), EISDIR);
    EXPECT_EQ(cannot_open_text(out, "Cannot open file - check write permission"),
              "Cannot open file - " + stem + ".hkl is a folder");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir / "x.hkl"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// A replaced file keeps its owner and group where the program may set them
// (root may), and its permissions but for set-user-ID and set-group-ID: new
// contents do not inherit the right to run as their owner.
TEST(OpenFiles, ReplacedFileKeepsOwnerAndPermissionsButNoSetIdBits) {
  tarvo_test::ScratchDir dir;
  dir.write("x.hkl", "old\n");
  const std::string path = (dir / "x.hkl").string();
  const bool root = geteuid() == 0;
  const uid_t owner = root ? 4321 : geteuid();
  const gid_t group = root ? 1234 : getegid();
  ASSERT_EQ(chown(path.c_str(), owner, group), 0);
  ASSERT_EQ(chmod(path.c_str(), 06754), 0);
  OutputFile out;
  ASSERT_EQ(openw(out, (dir / "x").string(), "hkl"), kOpenOk);
  out << "new\n";
  ASSERT_TRUE(out.close());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(dir.read("x.hkl"), "new\n");
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 0754u);
}

// A second stop signal ends the process at once: its handler removes the
// temporary files still being written, those waiting to be placed too, and
// nothing else.
TEST(OpenFiles, TemporaryFilesGoWhenTheProcessEndsAtOnce) {
  tarvo_test::ScratchDir dir;
  dir.write("x.hkl", "old\n");
  OutputFile writing, waiting;
  ASSERT_EQ(openw(writing, (dir / "x").string(), "hkl"), kOpenOk);
  ASSERT_EQ(openw(waiting, (dir / "y").string(), "ins"), kOpenOk);
  writing << "half";
  waiting << "all\n";
  ASSERT_TRUE(waiting.finish());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
  remove_temporary_files();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_EQ(dir.read("x.hkl"), "old\n");
  writing.abandon();
  waiting.abandon();
}

// The stop-signal handler that both front ends stop through: installed
// twice, it keeps its one wake-up pipe; the first SIGTERM is the console's
// stop reason, wakes a wait at once and leaves a read nothing to read; the
// second ends the process by the signal. In a child process, as the
// handler's state is the process's.
TEST(StopSignals, FirstStopsTheRunAndTheSecondEndsTheProcess) {
  const auto run = [] {
    const auto open_files = [] {
      return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    };
    const auto fail = [](const char* what) {
      std::fprintf(stderr, "%s\n", what);
      std::_Exit(1);
    };
    catch_stop_signals();
    const auto open_after_first = open_files();
    catch_stop_signals();
    if (open_files() != open_after_first) fail("a second install opened another pipe");
    StdioConsole console;
    if (console.stop_reason() != nullptr || stop_signal_reason() != nullptr) fail("a stop reason before any signal");
    std::raise(SIGTERM);
    const char* why = console.stop_reason();
    if (why == nullptr || std::string_view(why) != "terminated") fail("the console did not stop on SIGTERM");
    pollfd wake{stop_signal_wake_fd(), POLLIN, 0};
    if (::poll(&wake, 1, 0) != 1) fail("the wake-up pipe was not readable");
    std::string line;
    if (console.read_line(line)) fail("a read went on after the stop");
    std::raise(SIGTERM);
    fail("the second SIGTERM left the process running");
  };
  EXPECT_EXIT(run(), testing::KilledBySignal(SIGTERM), "");
}

// A file that cannot be made says why: links that go round in a loop, a
// folder that does not exist, a folder without write permission (where a
// writable old file does not help: the new file is made beside it). Never
// the catch-all the caller offers, which names none of these.
TEST(OpenFiles, FailuresNameTheirCause) {
  tarvo_test::ScratchDir dir;
  const std::string here = dir.path().string();
  std::filesystem::create_symlink("b.hkl", dir / "a.hkl");
  std::filesystem::create_symlink("a.hkl", dir / "b.hkl");
  std::filesystem::create_directory(dir / "ro");
  dir.write("ro/old.hkl", "old\n");
  chmod((dir / "ro").c_str(), 0555);
  struct Case { const char* what; std::string name; int error; std::string said; bool as_root; };
  const Case cases[] = {
      {"links in a loop", here + "/a", ELOOP, "Cannot open file - the links of " + here + "/a.hkl go round in a loop",
       true},
      {"no such folder", here + "/none/x", ENOENT, "Cannot open file - folder " + here + "/none does not exist", true},
      {"a writable file in a read-only folder", here + "/ro/old", EACCES,
       "Cannot open file - no write permission in folder " + here + "/ro", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.as_root && geteuid() == 0) continue;  // root may write anywhere
    OutputFile out;
    EXPECT_EQ(openw(out, c.name, "hkl"), kOpenFailed);
    EXPECT_EQ(out.error(), c.error);
    EXPECT_EQ(cannot_open_text(out, "Cannot open file - check write permission"), c.said);
  }
  chmod((dir / "ro").c_str(), 0755);
  EXPECT_EQ(dir.read("ro/old.hkl"), "old\n");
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

namespace tarvo {
namespace {

// A full disk: the temporary file can be made, but what is written to it
// cannot reach the disk. The close says so with the system's cause, the old
// file stays as it was and nothing else is left in the folder.
TEST(OpenFiles, FullDiskFailsWithItsCauseAndLeavesNoFile) {
  struct Case {
    const char* what;
    bool old_file;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"a short text, new file", false, 4},
      {"a short text over an old file", true, 4},
      {"more than the write buffer holds", true, 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvo_test::ScratchDir dir;
    tarvo_test::SmallDisk disk(dir / "full", 16);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    if (c.old_file) std::ofstream(disk.path() / "x.hkl") << "old\n";
    disk.fill();
    OutputFile out;
    ASSERT_EQ(openw(out, (disk.path() / "x").string(), "hkl"), kOpenOk);
    out << std::string(c.bytes, 'n');
    EXPECT_FALSE(out.close());
    EXPECT_EQ(out.error(), ENOSPC);
    EXPECT_EQ(error_text(out.error()), "no space left on device");  // glibc's text, first letter lowered
    if (c.old_file) {
      EXPECT_EQ(dir.read("full/x.hkl"), "old\n");
      EXPECT_EQ(disk.files(), std::vector<std::string>{"x.hkl"});
    } else {
      EXPECT_TRUE(disk.files().empty());
    }
  }
}

// The program ends while a file is being written (Ctrl-B at a question): the
// unfinished file is dropped and an older one stays.
TEST(OpenFiles, UnclosedFileIsDroppedWhenLeft) {
  tarvo_test::ScratchDir dir;
  dir.write("x.hkl", "old\n");
  {
    OutputFile out;
    ASSERT_EQ(openw(out, (dir / "x").string(), "hkl"), kOpenOk);
    out << "half of it";
  }
  EXPECT_EQ(dir.read("x.hkl"), "old\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// No writer replaces a file the session read, however it is named; other
// existing files only after a question that names them.
TEST(SessionFiles, ReadFilesAreKeptOthersReplacedOnlyWhenConfirmed) {
  struct Case {
    const char* what;
    std::vector<std::string> names;  // in the scratch folder
    std::string answer;
    bool go_on;
    std::string said;  // on the console
  };
  const Case cases[] = {
      {"the file read", {"data.hkl"}, "", false, "data.hkl was read in this session and is not replaced **"},
      {"a link to it", {"link.hkl"}, "", false, "link.hkl was read in this session and is not replaced **"},
      {"a second name of it", {"hard.hkl"}, "", false, "hard.hkl was read in this session and is not replaced **"},
      {"written with ./", {"./data.hkl"}, "", false, "./data.hkl was read in this session and is not replaced **"},
      {"one of a set", {"new.tcf", "data.hkl"}, "", false, "data.hkl was read in this session"},
      {"the listing file", {"x.tvo"}, "", false, "x.tvo is the listing file of this run and is not replaced **"},
      {"a pipe", {"pipe.hkl"}, "", false, "pipe.hkl is not a regular file **"},
      {"a new file", {"new.hkl"}, "", true, ""},
      {"an old file, Enter", {"old.hkl"}, "\n", false, "old.hkl exists - replace it (Y or N)? [N]: "},
      {"an old file, n", {"old.hkl"}, "n\n", false, "old.hkl exists - replace it (Y or N)? [N]: "},
      {"an old file, y", {"old.hkl"}, "y\n", true, "old.hkl exists - replace it (Y or N)? [N]: "},
      {"two old files, one question", {"old.hkl", "new.ins", "old.tcf"}, "Y\n", true,
       " Files old.hkl and old.tcf exist - replace them (Y or N)? [N]: "},
      {"a write-protected file", {"ro.hkl"}, "y\n", true, " File ro.hkl (write-protected) exists - replace it"},
      {"one of two write-protected", {"old.hkl", "ro.hkl"}, "\n", false,
       " Files old.hkl and ro.hkl (write-protected) exist - replace them (Y or N)? [N]: "},
      // Writing through a link that leads nowhere makes a file where the
      // user may have meant to keep the name: asked as what it is, a link to
      // a file that does not exist, never as a file that exists.
      {"a link that leads nowhere", {"nowhere.hkl"}, "\n", false,
       " Link nowhere.hkl leads to missing.hkl, which does not exist - write missing.hkl (Y or N)? [N]: "},
      {"a link that leads nowhere, y", {"nowhere.hkl"}, "y\n", true, " Link nowhere.hkl leads to missing.hkl"},
      {"one of two", {"old.hkl", "nowhere.hkl"}, "\n", false,
       " Names old.hkl and nowhere.hkl (a link to missing.hkl, which does not exist) are in use - write them"},
      // Links in a loop lead to no file at all: nothing to ask, the open
      // fails and says why.
      {"links in a loop", {"loop1.hkl"}, "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.answer, 1);
    tarvo_test::ScratchDir dir;
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    dir.write("data.hkl", "data\n");
    dir.write("old.hkl", "old\n");
    dir.write("old.tcf", "old\n");
    std::filesystem::create_symlink("data.hkl", dir / "link.hkl");
    std::filesystem::create_hard_link(dir / "data.hkl", dir / "hard.hkl");
    dir.write("ro.hkl", "old\n");
    chmod((dir / "ro.hkl").c_str(), 0444);
    std::filesystem::create_symlink("missing.hkl", dir / "nowhere.hkl");
    std::filesystem::create_symlink("loop2.hkl", dir / "loop1.hkl");
    std::filesystem::create_symlink("loop1.hkl", dir / "loop2.hkl");
    ASSERT_EQ(mkfifo((dir / "pipe.hkl").c_str(), 0600), 0);
    ASSERT_TRUE(f.s.listing.open("x.tvo"));
    remember_file_read(f.s, "data.hkl");
    EXPECT_EQ(may_write(f.s, c.names), c.go_on);
    const std::string out = tarvo_test::visible(f.con.output());
    if (c.said.empty()) {
      EXPECT_EQ(out.find(" ?"), std::string::npos) << "no question: " << out;
    } else {
      EXPECT_NE(out.find(c.said), std::string::npos) << out;
    }
    f.s.listing.close();
    EXPECT_EQ(dir.read("data.hkl"), "data\n");
    std::filesystem::current_path(here);
  }
}

// The question names each existing file of a set, and only those.
TEST(SessionFiles, OneQuestionNamesEachExistingFile) {
  Fixture f("\n", 1);
  tarvo_test::ScratchDir dir;
  dir.write("a.tcf", "");
  dir.write("a.ins", "");
  const std::string tcf = (dir / "a.tcf").string(), ins = (dir / "a.ins").string(), hkl = (dir / "a.hkl").string();
  EXPECT_FALSE(may_write(f.s, {tcf, ins, hkl}));
  EXPECT_EQ(tarvo_test::occurrences(f.con.output(), "(Y or N)"), 1);
  EXPECT_NE(f.con.output().find(" Files " + tcf + " and " + ins + " exist - replace them (Y or N)? [N]: "),
            std::string::npos)
      << f.con.output();
}

// openw with the session: a file kept says so once, and the caller gets
// kOpenKept to ask for another name; the file read is untouched.
TEST(SessionFiles, OpenwKeepsTheFileRead) {
  Fixture f("", 1);
  tarvo_test::ScratchDir dir;
  dir.write("data.hkl", "data\n");
  remember_file_read(f.s, (dir / "data.hkl").string());
  OutputFile out;
  EXPECT_EQ(openw(f.s, out, (dir / "data").string(), "hkl"), kOpenKept);
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(openw(f.s, out, (dir / "other").string(), "hkl"), kOpenOk);
  out << "x\n";
  EXPECT_TRUE(out.close());
  EXPECT_EQ(dir.read("data.hkl"), "data\n");
}

}  // namespace
}  // namespace tarvo
