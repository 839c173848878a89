// Whole runs through the window front end: the same dialogue through the
// terminal and through the window console on the in-memory kit; and, when
// tarvo is built with the window front end, the program itself on a virtual
// X server.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "console/console.hpp"
#include "console/recording_plot.hpp"
#include "core/line_pieces.hpp"
#include "core/parallel.hpp"
#include "core/session.hpp"
#include "dialogue_harness.hpp"
#include "driver/startup.hpp"
#include "driver/window_program.hpp"
#include "long_work_files.hpp"
#include "scaling/statistics_plot_menu.hpp"
#include "virtual_display.hpp"
#include "winfront/fake_kit.hpp"
#include "winfront/kit_plot.hpp"
#include "winfront/wcinit.hpp"
#include "winfront/window_console.hpp"

namespace tarvo {
namespace {

// A tick clock the test drives: each reading is a whole tick interval after
// the last, so that every tick of the work on the dialogue's thread takes the
// kit's messages, however fast or slow the machine.
WindowConsole::TickClock every_tick_due() {
  return [t = std::chrono::steady_clock::time_point{}]() mutable { return t += WindowConsole::kTickInterval; };
}

// Work done, as processor time: by the calling thread, or by the whole
// program on all its threads.
double work_done(clockid_t whose) {
  timespec t{};
  clock_gettime(whose, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

using tarvo_test::lattice_search_records;

using tarvo_test::ScratchDir;
using tarvo_test::self_rotation_answers;
using tarvo_test::self_rotation_records;
using tarvo_test::without_start_time;

// A dataset of n records near a cubic cell, as big.hkl and as the .raw
// file T copies, with its cell in big.zwp.
void write_big_dataset(const ScratchDir& dir, int n) {
  const std::string records = lattice_search_records(n);
  dir.write("big.hkl", records);
  dir.write("big.raw", records);
  dir.write("big.zwp", "CELL 6.40 6.42 6.44 90.3 89.8 90.2\n");
}

// Two reflections of an orthorhombic crystal; the cell is asked for.
const char kReflections[] =
    "   1   0   0  100.00    1.00\n"
    "   0   1   0  200.00    2.00\n"
    "   0   0   0    0.00    0.00\n";

// The answers: the cell, the lattice type, H at the main menu, option A of
// the lattice options, S at the main menu, and Q in the space-group menu.
const std::vector<std::string> kAnswers = {"10 11 12 90 90 90", "", "", "", "", "Q"};

// Runs in a folder, and goes back when done.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// What a terminal shows of the output since its last clear (ESC "[2J"):
// text placed by carriage returns, line feeds, "1;1H" and "nA"; colour
// sequences draw nothing. Its output processing writes CR LF for LF, so a
// line feed also goes back to column 0.
std::vector<std::string> terminal_page(const std::string& out) {
  const std::size_t clear = out.rfind("\x1b[2J");
  std::vector<std::string> rows(1);
  std::size_t row = 0, column = 0;
  for (std::size_t i = clear == std::string::npos ? 0 : clear + 4; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '\x1b') {
      std::size_t end = i + 2;
      while (end < out.size() && !std::isalpha(static_cast<unsigned char>(out[end]))) ++end;
      const char command = end < out.size() ? out[end] : '\0';
      if (command == 'H') row = column = 0;
      if (command == 'A') row -= std::min(row, static_cast<std::size_t>(std::stoul(out.substr(i + 2, end - i - 2))));
      i = end;
      continue;
    }
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      ++row;
      column = 0;
    } else if (static_cast<unsigned char>(c) >= 32) {
      if (rows.size() <= row) rows.resize(row + 1);
      if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
      rows[row][column++] = c;
    }
  }
  for (std::string& r : rows) r.erase(r.find_last_not_of(' ') + 1);
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

TEST(KitFrontEnd, SameDialogueThroughTheTerminalAndTheWindowConsole) {
  ScratchDir terminal_dir, window_dir;
  terminal_dir.write("name.hkl", kReflections);
  window_dir.write("name.hkl", kReflections);

  std::string terminal_out;
  {
    InFolder here(terminal_dir.path());
    std::string answers;
    for (const std::string& a : kAnswers) answers += a + "\n";
    ScriptedConsole con(answers);
    auto s = std::make_unique<Session>(con);
    EXPECT_THROW(run_program(*s, {"name.hkl"}), ProgramEnd);
    terminal_out = con.output();
  }

  FakeKit kit;
  {
    InFolder here(window_dir.path());
    WindowConsole con(kit);
    auto s = std::make_unique<Session>(con);
    KitPlot plot(con);
    s->plot = &plot;
    kit.script_answers(kConsoleWindow, kAnswers);
    wcinit(*s, con, [] { return std::tm{}; });
    EXPECT_THROW(run_program(*s, {"name.hkl"}, /*console_started=*/true), ProgramEnd);
    EXPECT_EQ(kit.scripted(), 0u) << "every answer was asked for";
  }

  const std::vector<std::string> terminal = terminal_page(terminal_out);
  std::vector<std::string> window = kit.rows(kConsoleWindow);
  while (!window.empty() && window.back().empty()) window.pop_back();
  ASSERT_GT(terminal.size(), 10u);
  ASSERT_EQ(window.size(), terminal.size());
  // The window shows the last answer where it was typed.
  EXPECT_EQ(terminal.back(), " Select option [S]:");
  EXPECT_EQ(window.back(), " Select option [S]: Q");
  window.back() = terminal.back();
  EXPECT_EQ(window, terminal);
  // Both runs list the same results.
  const std::string listing = terminal_dir.read("name.tvo");
  EXPECT_NE(listing.find("Unitcell:"), std::string::npos);
  EXPECT_EQ(without_start_time(window_dir.read("name.tvo")), without_start_time(listing));
}

// The first question of a run, the lattice type, follows a line that ends in
// LF alone: the window shows the option prompt at column 0 of the next row,
// where a terminal shows it, and the rows above it as the terminal does.
TEST(KitFrontEnd, OptionPromptAfterTheLatticeLineStartsAtColumnZero) {
  ScratchDir terminal_dir, window_dir;
  terminal_dir.write("name.hkl", kReflections);
  window_dir.write("name.hkl", kReflections);
  const std::string cell = "10 11 12 90 90 90";

  // Both runs stop at the lattice-type question: the terminal's input has
  // run out, and the kit has no key left.
  std::string terminal_out;
  {
    InFolder here(terminal_dir.path());
    ScriptedConsole con(cell + "\n");
    auto s = std::make_unique<Session>(con);
    EXPECT_THROW(run_program(*s, {"name.hkl"}), ProgramEnd);
    terminal_out = con.output();
  }
  FakeKit kit;
  std::vector<WindowConsole::Line> lines;
  {
    InFolder here(window_dir.path());
    WindowConsole con(kit);
    auto s = std::make_unique<Session>(con);
    KitPlot plot(con);
    s->plot = &plot;
    kit.script_answers(kConsoleWindow, {cell});
    wcinit(*s, con, [] { return std::tm{}; });
    EXPECT_THROW(run_program(*s, {"name.hkl"}, /*console_started=*/true), FakeKit::NoMessage);
    for (int i = 1; i <= con.line_count(); ++i) lines.push_back(con.line(i));
  }

  // The prompt and the answer field after it.
  const std::string prompt = " Select option [P]: ";
  ASSERT_GE(lines.size(), 3u);
  const WindowConsole::Line& asked = lines[lines.size() - 2];
  EXPECT_EQ(std::string(asked.view()), prompt);
  EXPECT_EQ(asked.column, 0);
  EXPECT_EQ(lines.back().column, static_cast<int>(prompt.size()));
  const WindowConsole::Line& lattice = lines[lines.size() - 3];
  EXPECT_EQ(std::string(lattice.view()).rfind(" Lattice type [P, A, B, C, I, F", 0), 0u);
  EXPECT_EQ(lattice.column, 0);
  EXPECT_EQ(asked.row, lattice.row + 1);

  // The page as the terminal shows it, row for row, from the lattice
  // exceptions on.
  std::vector<std::string> window = kit.rows(kConsoleWindow);
  while (!window.empty() && window.back().empty()) window.pop_back();
  const std::vector<std::string> terminal = terminal_page(terminal_out);
  const std::size_t shown = 10;
  ASSERT_GE(window.size(), shown);
  ASSERT_GE(terminal.size(), shown);
  EXPECT_EQ(std::vector<std::string>(window.end() - shown, window.end()),
            std::vector<std::string>(terminal.end() - shown, terminal.end()));
  EXPECT_EQ(window.back(), " Select option [P]:");
}

// The statistics plot's PostScript name through the window console: 100
// characters typed at its 80-character question are all kept, refused with
// the limit, and the question asked again; no file but the one named next
// is written.
TEST(KitFrontEnd, FileNameLongerThanItsQuestionIsRefusedAndAskedAgain) {
  ScratchDir dir;
  const std::string folder = (dir.path() / "").string();
  ASSERT_LT(folder.size(), 40u);
  const std::string too_long = folder + std::string(100 - folder.size(), 'n');

  FakeKit kit;
  WindowConsole con(kit);
  Session s(con);
  RecordingPlot plot;
  s.plot = &plot;
  plot.add_key(kKeyEnter);
  s.disp.file_stem = folder + "run";
  wcinit(s, con, [] { return std::tm{}; });
  // The highest resolution and the maximum as offered, Y for a copy, then
  // the names.
  kit.script_answers(kConsoleWindow, {"", "", "y", too_long, folder + "plot"});
  plstat(s, 2, std::vector<float>{2.0f, 1.0f}, std::vector<float>{0.1f, 0.2f}, 1.0f, "data");
  EXPECT_EQ(kit.scripted(), 0u) << "every answer was asked for";

  const std::string question = " Filename [" + folder + "run_rm.eps]: ";
  const std::string error = " ** ERROR - Answer longer than 80 characters - give a shorter one **";
  std::vector<std::string> asked;
  std::vector<int> question_rows, error_rows;
  for (int i = 1; i <= con.line_count(); ++i) {
    const std::string text(con.line(i).view());
    if (text == question) {
      question_rows.push_back(con.line(i).row);
      asked.emplace_back(con.line(i + 1).view());
    }
    if (text == error) error_rows.push_back(con.line(i).row);
  }
  // Each question and the answer typed after it: the refused one from its
  // start, as far as the row has room; the error two rows below the
  // question, which is asked again on its own row.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], too_long.substr(0, 79 - question.size()));
  EXPECT_EQ(asked[1], folder + "plot");
  ASSERT_EQ(error_rows.size(), 1u);
  EXPECT_EQ(question_rows[0], question_rows[1]);
  EXPECT_EQ(error_rows[0], question_rows[0] + 2);
  // The page at the end: the question with the name given, and the copy
  // written under it.
  const std::vector<std::string> rows = kit.rows(kConsoleWindow);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[rows.size() - 3], question + folder + "plot");
  EXPECT_EQ(rows.back(), " Postscript file " + folder + "plot.eps written successfully");

  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"plot.eps"});
}

// During long work the console's messages are taken, as the kit shows them
// taken, after every short stretch of work: the windows are repainted, moved
// and closed while nothing is written. The work is counted as processor time
// from the line the console shows as it begins to the line it shows once it
// is done, through the writes at both ends: no stretch of work of the thread
// that runs the dialogue (and takes the messages) between two of its looks
// at the messages may be more than a small share of that thread's work. A
// share of the work, not a time, so the verdict is the same on a machine ten
// times slower or busy with other work, over any number of threads. In a
// virtual machine on a busy host, though, time the host takes from the
// processor counts as the thread's own, and now and then makes one stretch
// long: a run whose longest stretch is too long is made again, up to four
// times. A stretch the work makes long is long in every run.
TEST(KitFrontEnd, LongWorkTakesTheKitsMessagesAfterEveryShortStretchOfWork) {
  struct Case {
    const char* what;
    std::vector<std::string> args, answers;
    const char* begins;
    const char* done;
    double longest_share;  // of the work between two looks
  };
  const Case cases[] = {
      // A look after every one of its thousand mesh points at least.
      {"self-rotation function",
       {"srf.hkl"},
       self_rotation_answers("80 90 100 90 90 90"),
       "please be patient",
       "Minimum, mean and maximum function values",
       0.1},
      // Its sort of 2 million records looks once per stretch, one stretch per
      // thread: each a tenth of the thread's work or so.
      {"search for higher metric symmetry",
       {"big"},
       {"", "H"},
       "Search for higher METRIC symmetry",
       "FOM =",
       1.0 / 3},
  };
  ScratchDir dir;
  dir.write("srf.hkl", self_rotation_records(80, 90, 100));
  dir.write("big.hkl", lattice_search_records(2000000));
  dir.write("big.zwp", "CELL 6.40 6.42 6.44 90.3 89.8 90.2\n");
  InFolder here(dir.path());
  // One run of a case: the longest stretch between two looks, as a share of
  // the work, and what the message says of it.
  struct Run {
    double share = 1e9;
    std::string said;
  };
  auto run_case = [](const Case& c) {
    Run run;
    FakeKit kit;
    WindowConsole con(kit, every_tick_due());
    auto s = std::make_unique<Session>(con);
    KitPlot plot(con);
    s->plot = &plot;
    // Whether one of the last lines of the console holds the text.
    auto shows = [&con](const char* text) {
      for (int i = std::max(1, con.line_count() - 3); i <= con.line_count(); ++i) {
        if (std::string(con.line(i).view()).find(text) != std::string::npos) return true;
      }
      return false;
    };
    // The work done by each look at the messages: by the dialogue's thread,
    // and by the whole program.
    std::vector<double> taken, program;
    bool done = false;
    kit.on_peek = [&] {
      if (done || (taken.empty() && !shows(c.begins))) return;
      taken.push_back(work_done(CLOCK_THREAD_CPUTIME_ID));
      program.push_back(work_done(CLOCK_PROCESS_CPUTIME_ID));
      done = shows(c.done);
    };
    kit.script_answers(kConsoleWindow, c.answers);
    wcinit(*s, con, [] { return std::tm{}; });
    // The run ends at the question after the work, with no key left.
    EXPECT_THROW(run_program(*s, c.args, /*console_started=*/true), FakeKit::NoMessage);
    EXPECT_TRUE(done) << "the work began and was done";
    EXPECT_GT(taken.size(), 20u);
    if (!done || taken.size() < 2) return run;
    double longest = 0;
    std::size_t after = 0;
    for (std::size_t i = 1; i < taken.size(); ++i) {
      if (taken[i] - taken[i - 1] > longest) {
        longest = taken[i] - taken[i - 1];
        after = i;
      }
    }
    // The work of the dialogue's thread, or its share of the program's when
    // that is more: in parallel steps, what it does itself depends on how
    // the other threads are scheduled.
    const double whole = std::max(taken.back() - taken.front(), (program.back() - program.front()) / worker_threads());
    run.share = longest / whole;
    run.said = "the longest stretch, before look " + std::to_string(after) + " of " + std::to_string(taken.size()) +
               ", took " + std::to_string(longest) + " s of the work's " + std::to_string(whole) +
               " s of processor time";
    return run;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string runs;
    bool within = false;
    const bool failed_before = HasFailure();
    for (int attempt = 1; attempt <= 4 && !within; ++attempt) {
      const Run run = run_case(c);
      within = run.share < c.longest_share;
      runs += "\n run " + std::to_string(attempt) + ": " + run.said;
      // A run that failed otherwise is not made again.
      if (!failed_before && HasFailure()) break;
    }
    EXPECT_TRUE(within) << "no run kept every stretch under " << c.longest_share << " of the work:" << runs;
  }
}

// Keys typed while a long step works are kept and answer the next questions
// in order, as a terminal keeps them: Return takes the offered lattice
// option, then D at the main menu opens the dataset menu; the listing is the
// terminal's for the same typing. Ctrl-B typed meanwhile ends the run before
// the step is done, with the listing kept as it stood: typed as the search's
// heading is shown, before any of its work, it is taken at the search's first
// tick, which comes before the search can list an option however the threads
// share the work.
TEST(KitFrontEnd, KeysTypedDuringLongWorkAnswerTheNextQuestions) {
  struct Case {
    const char* what;
    std::vector<int> keys;
    int look;  // typed at this look at the messages since the search began
    bool ends;
  };
  const Case cases[] = {
      {"Return, D, Return", {kit_key::enter, 'D', kit_key::enter}, 3, false},
      {"Ctrl-B", {kit_key::ctrl_b}, 1, true},
  };
  ScratchDir dir;
  dir.write("big.hkl", lattice_search_records(300000));
  dir.write("big.zwp", "CELL 6.40 6.42 6.44 90.3 89.8 90.2\n");
  InFolder here(dir.path());
  // The terminal, typed ahead alike: the lattice type as offered, H, Return
  // and D; its input then runs out at the dataset menu.
  std::string terminal_listing;
  {
    ScriptedConsole con("\nH\n\nD\n");
    auto s = std::make_unique<Session>(con);
    EXPECT_THROW(run_program(*s, {"big"}), ProgramEnd);
    s.reset();
    terminal_listing = dir.read("big.tvo");
  }
  ASSERT_NE(terminal_listing.find(" selected"), std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("big.tvo");
    FakeKit kit;
    WindowConsole con(kit, every_tick_due());
    auto s = std::make_unique<Session>(con);
    KitPlot plot(con);
    s->plot = &plot;
    int looks = 0;  // since the search began
    kit.on_peek = [&] {
      if (looks >= c.look) return;
      bool begun = looks > 0;
      for (int i = std::max(1, con.line_count() - 3); i <= con.line_count() && !begun; ++i) {
        begun = std::string(con.line(i).view()).find("Search for higher METRIC") != std::string::npos;
      }
      if (begun) ++looks;
      if (looks == c.look) {
        for (const int k : c.keys) kit.key(kConsoleWindow, k);
      }
    };
    // The lattice type as offered, then H; nothing more is scripted.
    kit.script_answers(kConsoleWindow, {"", "H"});
    wcinit(*s, con, [] { return std::tm{}; });
    if (c.ends) {
      EXPECT_THROW(run_program(*s, {"big"}, /*console_started=*/true), ProgramEnd);
      EXPECT_TRUE(kit.all_closed());
      // The search was not done.
      for (int i = 1; i <= con.line_count(); ++i) EXPECT_EQ(std::string(con.line(i).view()).find("FOM ="), std::string::npos);
    } else {
      // The run waits at the dataset menu, with no key left.
      EXPECT_THROW(run_program(*s, {"big"}, /*console_started=*/true), FakeKit::NoMessage);
      EXPECT_EQ(con.typed_ahead(), 0u);
      const std::vector<std::string> page = kit.rows(kConsoleWindow);
      EXPECT_NE(std::find(page.begin(), page.end(), " [K] Check for consistent indexing"), page.end());
      EXPECT_EQ(page.back(), " Select option [S]:");
    }
    ASSERT_EQ(looks, c.look) << "the search took the console's messages while it ran";
    s.reset();
    const std::string listing = dir.read("big.tvo");
    if (c.ends) {
      EXPECT_NE(listing.find("300000 Reflections read from file big.hkl"), std::string::npos);
      EXPECT_NE(listing.find("Search for higher metric symmetry"), std::string::npos);
      EXPECT_EQ(listing.find("FOM ="), std::string::npos);
      EXPECT_EQ(listing.find(" selected"), std::string::npos);
    } else {
      EXPECT_EQ(without_start_time(listing), without_start_time(terminal_listing));
    }
  }
}

// Reading a large file, the import lets its console tick at least once for
// every piece of the file read, whatever the number of threads.
TEST(LongWork, ReadingALargeFileTicksOncePerPieceAtLeast) {
  // Answers from a script; the ticks counted, from every thread, and how
  // many there were when the import reported what it read.
  class Counting final : public Console {
   public:
    explicit Counting(std::string answers) : script_(std::move(answers)) {}
    void write(std::string_view bytes) override {
      if (bytes.find("reflections read from file") != std::string_view::npos) at_report = ticks;
    }
    bool read_line(std::string& line) override { return script_.read_line(line); }
    bool interactive() const override { return false; }
    void tick() override { ++ticks; }
    std::atomic<long> ticks{0};
    long at_report = -1;

   private:
    ScriptedConsole script_;
  };
  ScratchDir dir;
  const std::string records = lattice_search_records(300000);
  dir.write("big.hkl", records);
  dir.write("big.zwp", "CELL 6.40 6.42 6.44 90.3 89.8 90.2\n");
  InFolder here(dir.path());
  Counting con("\n");
  auto s = std::make_unique<Session>(con);
  EXPECT_THROW(run_program(*s, {"big"}), ProgramEnd);
  EXPECT_GE(con.at_report, static_cast<long>(records.size() / kPieceCharacters));
}

// Writers and analyses that go through many records let their console tick
// as they go: at least once for every 65536 records, counted from the answer
// that starts the work to the text that follows it (a counting console, so
// that no verdict depends on the machine's speed). One case of each kind of
// work: the writers of W, F, I, T, X and A's FA file, and the twinning test,
// Parsons' quotients, the anomalous merge and the Patterson section. A writer
// that lists its file has done so, on the disk, by the time the console
// reports it: a run that ends then keeps the record.
TEST(LongWork, WritersAndAnalysesTickAsTheirRecordsGoBy) {
  constexpr std::int64_t kRecords = 300000;
  constexpr std::int64_t kLongestWithoutTick = 65536;
  // Answers from a script; the ticks since the last answer, from every
  // thread, when a text is first written.
  class Counting final : public Console {
   public:
    Counting(std::string answers, std::string awaited, std::filesystem::path listing)
        : script_(std::move(answers)), awaited_(std::move(awaited)), listing_(std::move(listing)) {}
    void write(std::string_view bytes) override {
      output.append(bytes);
      if (at_text < 0 && output.find(awaited_) != std::string::npos) {
        at_text = ticks;
        std::ifstream in(listing_, std::ios::binary);
        listed_then.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
    bool read_line(std::string& line) override {
      ticks = 0;
      return script_.read_line(line);
    }
    bool interactive() const override { return false; }
    void tick() override { ++ticks; }
    std::atomic<long> ticks{0};
    long at_text = -1;
    std::string output;
    std::string listed_then;  // the listing file as the text appeared

   private:
    ScriptedConsole script_;
    std::string awaited_;
    std::filesystem::path listing_;
  };
  const std::vector<std::string> p1 = {"", "S", "I", "P1", ""};
  auto with_p1 = [&p1](std::vector<std::string> more) {
    std::vector<std::string> all = p1;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    const char* after;         // the text the work is done by
    std::int64_t records;      // how many the work goes over
    const char* file;          // what it writes, or nullptr
    std::int64_t file_lines;   // the lines of that file, or -1 when the
                               // console's count of records tells
    const char* listed = nullptr;  // in the listing file as `after` appears
  };
  const Case cases[] = {
      {"W writes the dataset", {"", "D", "W", "4", "out", "0"}, "  300000  Reflections written to file", kRecords,
       "out.hkl", kRecords + 1, "  300000 Reflections written from dataset # 1 to file out.hkl\n"},
      {"T copies a .raw file", {"", "D", "T", "big", "copied"}, "  300000 Reflections processed", kRecords,
       "copied.raw", kRecords + 1, "  300000 Reflections processed\n"},
      {"X forms Parsons' quotients", with_p1({"D", "X", ""}), "Filename for Q-values", kRecords, nullptr, 0},
      {"X writes the quotients", with_p1({"D", "X", "", ""}), " sorted Q-values written to file temp.ano", 40000,
       "temp.ano", -1},
      {"F writes the reflection file", with_p1({"C", "C H O", "", "F", "sol", "", ""}), "File sol.ins set up",
       kRecords, "sol.hkl", kRecords + 1},
      {"I reads the reference", with_p1({"D", "I", "", "big"}), "unique data in reference file", kRecords, nullptr,
       0},
      {"I writes the flags", with_p1({"D", "I", "", "big", "", "rf"}), "  300000  Reflections written to file, of",
       kRecords, "rf.hkl", kRecords + 1, "  300000 Reflections written from dataset # 1 to file rf.hkl\n"},
      {"M tests tetragonal twin laws", {"", "M", "T"}, "4/m / 4/mmm: R(int)", kRecords, nullptr, 0},
      {"A merges the SAD dataset", with_p1({"D", "A", "A", ""}), "Anomalous signal/noise ratios", kRecords, nullptr,
       0},
      {"A writes the FA file", with_p1({"D", "A", "A", "", "", "fa"}), "SAD delta(F)", 40000, "fa.hkl", -1},
      {"P computes a Patterson section", with_p1({"P", "P", "pat", "X", "", ""}), "Rms =", kRecords, nullptr, 0},
  };
  ScratchDir dir;
  write_big_dataset(dir, static_cast<int>(kRecords));
  InFolder here(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* old : {"out.hkl", "copied.raw", "temp.ano", "fa.hkl", "rf.hkl"}) std::filesystem::remove(old);
    std::string answers;
    for (const std::string& a : c.answers) answers += a + "\n";
    Counting con(answers, c.after, dir / "big.tvo");
    auto s = std::make_unique<Session>(con);
    EXPECT_THROW(run_program(*s, {"big"}), ProgramEnd);
    ASSERT_GE(con.at_text, 0) << "the work was done: " << con.output.substr(con.output.size() - std::min<std::size_t>(con.output.size(), 400));
    EXPECT_GE(con.at_text, std::max<std::int64_t>(1, c.records / kLongestWithoutTick));
    if (c.listed != nullptr) {
      EXPECT_NE(con.listed_then.find(c.listed), std::string::npos) << con.listed_then;
    }
    if (c.file == nullptr) continue;
    const std::string text = dir.read(c.file);
    const auto lines = std::count(text.begin(), text.end(), '\n');
    if (c.file_lines >= 0) {
      EXPECT_EQ(lines, c.file_lines);
    } else {
      // The console gives the count of what the file holds besides its end
      // record, if any.
      const std::size_t at = con.output.find(c.after);
      const std::size_t count_end = con.output.find_last_not_of(' ', at - 1);
      const std::size_t count_begin = con.output.find_last_not_of("0123456789", count_end) + 1;
      const long stated = std::stol(con.output.substr(count_begin, count_end + 1 - count_begin));
      EXPECT_GT(stated, 1000);
      EXPECT_GE(lines, stated);
      EXPECT_LE(lines, stated + 1);
    }
  }
}

// Runs tarvo over the kit with these arguments, as its main does.
int run_window_program(FakeKit& kit, const std::vector<std::string>& args,
                       WindowConsole::TickClock clock = std::chrono::steady_clock::now) {
  std::vector<std::string> words = {"tarvo"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return run_window_program(kit, static_cast<int>(argv.size()), argv.data(), std::move(clock));
}

// The user closes the console window while the self-rotation function is
// being worked out, at its third look at the messages: the run ends before
// the calculation is done, with status 0, every window closed and the
// listing file kept with all it held before the calculation.
TEST(KitFrontEnd, ACloseRequestDuringLongWorkEndsTheRunWithTheListingKept) {
  ScratchDir dir;
  dir.write("srf.hkl", self_rotation_records(80, 90, 100));
  InFolder here(dir.path());
  FakeKit kit;
  int looks = 0;  // at the messages, since the calculation began
  kit.on_peek = [&] {
    if (looks >= 3) return;
    const std::vector<FakeKit::Text>& texts = kit.window(kConsoleWindow).texts;
    const bool patient =
        std::any_of(texts.rbegin(), texts.rbegin() + std::min<std::size_t>(texts.size(), 4),
                    [](const FakeKit::Text& t) { return t.text.find("please be patient") != std::string::npos; });
    if (looks > 0 || patient) ++looks;
    if (looks == 3) kit.close_request(kConsoleWindow);
  };
  kit.script_answers(kConsoleWindow, self_rotation_answers("80 90 100 90 90 90"));
  EXPECT_EQ(run_window_program(kit, {"srf.hkl"}, every_tick_due()), 0);
  ASSERT_EQ(looks, 3) << "the calculation took the console's messages while it ran";
  EXPECT_EQ(kit.queued(), 0u);
  EXPECT_TRUE(kit.all_closed());
  EXPECT_TRUE(kit.alerts.empty());
  const std::string listing = dir.read("srf.tvo");
  EXPECT_NE(listing.find("+  TARVO - DATA PREPARATION & RECIPROCAL SPACE EXPLORATION - Version 2019/1  +"),
            std::string::npos);
  EXPECT_NE(listing.find("9102 Reflections read from file srf.hkl"), std::string::npos);
  EXPECT_NE(listing.find("unique reflections employed"), std::string::npos);
  EXPECT_NE(listing.find("G-function integration box:"), std::string::npos);
  EXPECT_EQ(listing.find("Minimum, mean and maximum function values"), std::string::npos);
}

// The user closes the console window as a writer begins (the request waits
// at the first look at the messages after the last answer): the run ends
// during the write, the file it replaced keeps its old text, no temporary
// file is left beside it, and the listing is kept without the writer's
// report.
TEST(KitFrontEnd, ACloseDuringAWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    const char* file;
    const char* report;  // in the listing once the file is written
  };
  const Case cases[] = {
      {"W", {"", "D", "W", "4", "out", "Y", "0"}, "out.hkl", "Reflections written from dataset"},
      {"T", {"", "D", "T", "big", "copied", "Y"}, "copied.raw", "Reflections processed"},
      {"X", {"", "S", "I", "P1", "", "D", "X", "", "", "Y"}, "temp.ano", "sorted Q-values written"},
  };
  ScratchDir dir;
  write_big_dataset(dir, 300000);
  InFolder here(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string old_text = "   1   2   3  100.00    1.00\n";
    dir.write(c.file, old_text);
    FakeKit kit;
    bool closed = false;
    kit.on_peek = [&] {
      if (closed || kit.scripted() > 0) return;
      kit.close_request(kConsoleWindow);
      closed = true;
    };
    kit.script_answers(kConsoleWindow, c.answers);
    EXPECT_EQ(run_window_program(kit, {"big"}, every_tick_due()), 0);
    ASSERT_TRUE(closed);
    EXPECT_TRUE(kit.all_closed());
    const std::string now = dir.read(c.file);
    EXPECT_TRUE(now == old_text) << "the file begins " << now.substr(0, 80);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      if (name.find(".tmp") != std::string::npos) left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
    const std::string listing = dir.read("big.tvo");
    EXPECT_NE(listing.find("300000 Reflections read from file big.hkl"), std::string::npos);
    EXPECT_EQ(listing.find(c.report), std::string::npos);
  }
}

// The user closes the console window while the export reports the file it
// wrote: the run ends at the next question, with status 0, the file complete
// and the listing holding its record.
TEST(KitFrontEnd, ACloseRequestDuringTheExportsReportKeepsItsListingLine) {
  ScratchDir dir;
  dir.write("name.hkl", kReflections);
  InFolder here(dir.path());
  FakeKit kit;
  {
    WindowConsole con(kit);
    auto s = std::make_unique<Session>(con);
    KitPlot plot(con);
    s->plot = &plot;
    // The close comes as the report's first line is written.
    bool closed = false;
    kit.on_peek = [&] {
      if (closed || con.line_count() == 0) return;
      if (std::string(con.line(con.line_count()).view()).find("Reflections written to file") == std::string::npos) {
        return;
      }
      kit.close_request(kConsoleWindow);
      closed = true;
    };
    // The cell, the lattice type, D at the main menu, W, HKLF 4, the name
    // and no test set; nothing after.
    kit.script_answers(kConsoleWindow, {"10 11 12 90 90 90", "", "D", "W", "4", "out", "0"});
    wcinit(*s, con, [] { return std::tm{}; });
    EXPECT_THROW(run_program(*s, {"name.hkl"}, /*console_started=*/true), ProgramEnd);
    ASSERT_TRUE(closed);
    EXPECT_EQ(kit.scripted(), 0u);
    EXPECT_TRUE(kit.all_closed());
    // The report was written whole before the run ended.
    const std::vector<std::string> page = kit.rows(kConsoleWindow);
    EXPECT_NE(std::find(page.begin(), page.end(), "       2  Reflections written to file, of which       0  flagged for R(free)"), page.end());
  }
  // The whole file: the largest intensity brought to 9999.00, by 9999 / 200
  // = 49.995, and the end record.
  EXPECT_EQ(dir.read("out.hkl"),
            "   1   0   0 4999.50   50.00\n   0   1   0 9999.00   99.99\n   0   0   0    0.00    0.00   0\n");
  EXPECT_NE(dir.read("name.tvo").find("       2 Reflections written from dataset # 1 to file out.hkl\n"), std::string::npos);
}

// An error that no part of the program expected, from the work or from the
// kit, ends the run with status 1; its text is left in the console window,
// at the end of the listing file and in an alert, before the windows close.
TEST(KitFrontEnd, AnUnexpectedErrorIsShownInTheConsoleTheListingAndAnAlert) {
  struct Case {
    const char* what;
    bool thrown_by_the_test;  // else the kit's own: a wait with no key left
    const char* message;
  };
  const Case cases[] = {
      {"an error of the work", true, "the test's own failure"},
      {"a failure of the kit", false, "FakeKit: wait for a message with none queued"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("name.hkl", kReflections);
    InFolder here(dir.path());
    FakeKit kit;
    bool thrown = false;
    // Thrown on the first message taken after the last answer, H, was typed.
    if (c.thrown_by_the_test) {
      kit.on_peek = [&] {
        if (thrown || kit.scripted() > 0) return;
        thrown = true;
        throw std::runtime_error(c.message);
      };
    }
    kit.script_answers(kConsoleWindow, {"10 11 12 90 90 90", "", "H"});
    EXPECT_EQ(run_window_program(kit, {"name.hkl"}), 1);
    EXPECT_EQ(thrown, c.thrown_by_the_test);
    const std::string text = std::string("tarvo: internal error: ") + c.message;
    const std::vector<std::string> page = kit.rows(kConsoleWindow);
    EXPECT_TRUE(std::find(page.begin(), page.end(), " ** " + text + " **") != page.end());
    const std::string listing = dir.read("name.tvo");
    EXPECT_NE(listing.find("Lattice type: P chosen"), std::string::npos);
    EXPECT_TRUE(listing.ends_with("\n" + text + "\n")) << listing;
    ASSERT_EQ(kit.alerts.size(), 1u);
    EXPECT_EQ(kit.alerts[0].title, "TARVO");
    EXPECT_EQ(kit.alerts[0].text, text + "\n\nThe listing file name.tvo keeps the run up to here.");
    EXPECT_TRUE(kit.all_closed());
  }
}

// The program built with the window front end, on a virtual X server.
class KitProgram : public testing::Test {
 protected:
  void SetUp() override {
#ifndef TARVO_FRONTEND_KIT
    GTEST_SKIP() << "tarvo is built with the terminal front end (-DTARVO_FRONTEND=kit builds the other)";
#endif
    if (!tarvo_test::have_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    alarm(120);
    server = std::make_unique<tarvo_test::VirtualDisplay>();
    ASSERT_TRUE(server->started());
    viewer = std::make_unique<tarvo_test::Viewer>(server->name());
    ASSERT_TRUE(viewer->connected());
    dir.write("name.hkl", kReflections);
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    viewer.reset();
    server.reset();
    alarm(0);
  }

  void start(const char* file = "name.hkl") {
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      setenv("DISPLAY", server->name().c_str(), 1);
      execl(TARVO_BINARY, TARVO_BINARY, file, static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(tarvo_test::wait_until([&] { return (console = viewer->find("TARVO Version 2019/1 for Windows")) != 0; },
                                       20));
  }
  // The exit status once the program has ended, or -1 after the time limit.
  int ended(double seconds = 20) { return tarvo_test::exit_status_within(pid, seconds); }
  void wait_idle() { tarvo_test::wait_idle(pid, 250); }
  // Keys typed once the program waits, as a user answers what is asked.
  void answer(const std::string& text) {
    wait_idle();
    for (const char c : text) {
      viewer->press(console, c == ' ' ? XK_space : static_cast<KeySym>(static_cast<unsigned char>(c)));
    }
    viewer->press(console, XK_Return);
  }

  // The console window as the user sees it, kept beside the test program
  // as artefacts/<name>.
  void screenshot(const std::string& name) {
    for (const char* tool : {"xwd", "xwdtopnm", "pnmtopng"}) {
      if (!tarvo_test::have_program(tool)) return;
    }
    const std::filesystem::path folder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "artefacts";
    std::filesystem::create_directories(folder);
    const std::string command = "xwd -silent -display " + server->name() + " -id " + std::to_string(console) +
                                " | xwdtopnm 2>/dev/null | pnmtopng > '" + (folder / name).string() +
                                "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

  ScratchDir dir;
  std::unique_ptr<tarvo_test::VirtualDisplay> server;
  std::unique_ptr<tarvo_test::Viewer> viewer;
  pid_t pid = -1;
  Window console = 0;
};

TEST_F(KitProgram, EveryEndKeepsTheListing) {
  // 0 close request, 1 Ctrl-B, 2 Q at a menu, 3 a stop signal
  struct Case { const char* what; int how; int signal = 0; };
  const Case cases[] = {{"close request", 0}, {"Ctrl-B", 1},          {"Q", 2},
                        {"SIGTERM", 3, SIGTERM}, {"SIGINT", 3, SIGINT}, {"SIGHUP", 3, SIGHUP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "name.tvo");
    start();
    wait_idle();
    if (c.how == 0) viewer->request_close(console);
    if (c.how == 1) {
      XKeyEvent key{};
      // Ctrl-B: the key b with the Control modifier.
      key.type = KeyPress;
      key.display = viewer->display();
      key.window = console;
      key.root = DefaultRootWindow(viewer->display());
      key.same_screen = True;
      key.state = ControlMask;
      key.keycode = XKeysymToKeycode(viewer->display(), XK_b);
      XEvent e{};
      e.xkey = key;
      XSendEvent(viewer->display(), console, True, KeyPressMask, &e);
      XSync(viewer->display(), False);
    }
    if (c.how == 3) kill(pid, c.signal);
    if (c.how == 2) {
      for (std::size_t i = 0; i + 1 < kAnswers.size(); ++i) answer(kAnswers[i]);
      wait_idle();
      screenshot("kit_program.png");
      answer(kAnswers.back());
    }
    EXPECT_EQ(ended(), 0);
    const std::string listing = dir.read("name.tvo");
    EXPECT_NE(listing.find("+  TARVO - DATA PREPARATION & RECIPROCAL SPACE EXPLORATION - Version 2019/1  +"),
              std::string::npos);
    if (c.how == 2) {
      EXPECT_NE(listing.find("2 Reflections read from file name.hkl"), std::string::npos);
      EXPECT_NE(listing.find("Unitcell:"), std::string::npos);
    }
  }
}

// Return, D and Return typed at once after H, while the search over 300000
// observations works, are kept: the program takes the offered lattice option
// and opens the dataset menu, where Q ends the run; its listing is the
// terminal's for the same answers.
TEST_F(KitProgram, KeysTypedDuringLongWorkAnswerTheNextQuestions) {
  dir.write("big.hkl", lattice_search_records(300000));
  dir.write("big.zwp", "CELL 6.40 6.42 6.44 90.3 89.8 90.2\n");
  std::string terminal_listing;
  {
    InFolder here(dir.path());
    ScriptedConsole con("\nH\n\nD\nQ\n");
    auto s = std::make_unique<Session>(con);
    EXPECT_THROW(run_program(*s, {"big"}), ProgramEnd);
    s.reset();
    terminal_listing = dir.read("big.tvo");
    std::filesystem::remove(dir / "big.tvo");
  }
  ASSERT_NE(terminal_listing.find(" selected"), std::string::npos);
  start("big");
  answer("");
  answer("H");
  // No wait: the search has begun.
  for (const KeySym k : {static_cast<KeySym>(XK_Return), static_cast<KeySym>(XK_D), static_cast<KeySym>(XK_Return)}) {
    viewer->press(console, k);
  }
  answer("Q");
  EXPECT_EQ(ended(), 0);
  EXPECT_EQ(without_start_time(dir.read("big.tvo")), without_start_time(terminal_listing));
}

}  // namespace
}  // namespace tarvo
