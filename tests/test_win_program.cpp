// The Windows program, tarvo.exe, run under wine on a virtual X server of
// its own: its console window and plot window are X windows there, read
// back pixel by pixel, and typed into with xdotool as a user would.
//
// Built into the Linux suite; it runs when CMake is given the program
// (-DTARVO_WINDOWS_PROGRAM=/path/to/tarvo.exe) and wine, Xvfb and xdotool are
// installed, and is skipped otherwise.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "dialogue_harness.hpp"
#include "long_work_files.hpp"
#include "virtual_display.hpp"

namespace {

#ifdef TARVO_WINDOWS_PROGRAM
constexpr const char* kProgram = TARVO_WINDOWS_PROGRAM;
#else
constexpr const char* kProgram = "";
#endif
#ifdef TARVO_WINE_PREFIX
constexpr const char* kPrefix = TARVO_WINE_PREFIX;
#else
constexpr const char* kPrefix = "";
#endif

constexpr const char* kConsoleTitle = "TARVO Version 2019/1 for Windows";
constexpr const char* kPlotTitle = "TARVO Data statistics";

// The kit's text colours as the screen shows them (0xRRGGBB).
constexpr unsigned long kPromptGreen = 0x55FF55;  // colour 11, the prompt colour
constexpr unsigned long kTextCyan = 0x55FFFF;     // colour 12, the text colour
// Palette colours 1 and 2 of a statistics plot: the grid and the curve.
constexpr unsigned long kGridRed = 0xAA0000;
constexpr unsigned long kCurveCyan = 0x00FFFF;

// The cell of ylid, as its instrument file gives it, with Windows line ends.
constexpr const char* kInstrumentFile =
    "CELL 5.9541 9.0263 18.3688 90 90 90\r\n"
    "CELLSD 0.0003 0.0005 0.0009 0 0 0\r\n"
    "SOUR MO\r\n";

// Pixels of one colour in a band of rows of a window: how many, and the
// columns of the first and last.
struct Band {
  int count = 0;
  int first = -1, last = -1;
};

class WinProgram : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string(kProgram).empty()) GTEST_SKIP() << "no Windows program given (-DTARVO_WINDOWS_PROGRAM)";
    if (!std::filesystem::exists(kProgram)) GTEST_SKIP() << kProgram << " is not built";
    for (const char* tool : {"wine", "wineboot", "wineserver", "Xvfb", "xdotool"}) {
      if (!tarvo_test::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    alarm(280);
    server = std::make_unique<tarvo_test::VirtualDisplay>();
    ASSERT_TRUE(server->started());
    viewer = std::make_unique<tarvo_test::Viewer>(server->name());
    ASSERT_TRUE(viewer->connected());
    // A window read back while wine still maps it, or after it has gone, is
    // a failed read, not the end of the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    setenv("WINEDEBUG", "-all", 1);
    // No downloads of the prefix's optional parts are offered.
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    const std::string base = kPrefix;
    if (!std::filesystem::exists(std::filesystem::path(base) / "system.reg")) {
      setenv("WINEPREFIX", kPrefix, 1);
      ASSERT_EQ(std::system(("DISPLAY=" + server->name() + " wineboot -i >/dev/null 2>&1").c_str()), 0);
      std::system("timeout 60 wineserver -w");
    }
    // Each run has a prefix of its own, and so a wine server of its own that
    // knows no other display: the files linked, the registry copied (wine
    // writes it anew).
    prefix = base + "-run-" + std::to_string(getpid());
    std::filesystem::remove_all(prefix);
    const std::string copy = "cp -al '" + base + "' '" + prefix + "' && rm -f '" + prefix + "'/*.reg && cp '" + base +
                             "'/*.reg '" + prefix + "'/";
    ASSERT_EQ(std::system(copy.c_str()), 0) << copy;
    setenv("WINEPREFIX", prefix.c_str(), 1);
    const std::string real = std::string(TARVO_TEST_DATA) + "/real/ylid/";
    dir.copy_in(real + "ylid.hkl", "ylid.hkl");
    dir.write("ylid.zwp", kInstrumentFile);
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (!prefix.empty()) {
      wine_gone();
      std::error_code ec;
      std::filesystem::remove_all(prefix, ec);
    }
    viewer.reset();
    server.reset();
    alarm(0);
  }

  // Waits until the run's wine server has ended with its helper processes.
  void wine_gone() { std::system("timeout 30 wineserver -w >/dev/null 2>&1"); }

  void start(const std::vector<std::string>& args) {
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      setenv("DISPLAY", server->name().c_str(), 1);
      std::vector<std::string> words = {"wine", kProgram};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execvp("wine", argv.data());
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(tarvo_test::wait_until([&] { return (console = viewer->find(kConsoleTitle)) != 0; }, 90));
  }

  // The exit status once the program has ended, or -1 after the time limit.
  int ended(double seconds = 30) { return tarvo_test::exit_status_within(pid, seconds); }
  void wait_idle() { tarvo_test::wait_idle(pid, 300); }
  // Lets the stopped program run in short stretches, 20 ms in every 400,
  // until it has ended: its exit status, or -1 when it still runs after
  // `seconds`. Work that might outrun an event on its way to the program
  // (sent by another program, which takes a while to start) goes twenty
  // times slower meanwhile; the event does not.
  int ended_at_a_twentieth_of_the_pace(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      kill(pid, SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      kill(pid, SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(380));
    }
    kill(pid, SIGCONT);
    return -1;
  }
  // The bytes in the temporary file a writer fills in place of `name`, -1
  // when there is none.
  long long temporary_size(const std::string& name) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir.path(), ec)) {
      if (e.path().filename().string().rfind(name + ".tmp", 0) != 0) continue;
      const auto size = e.file_size(ec);
      return ec ? -1 : static_cast<long long>(size);
    }
    return -1;
  }
  // Keys through the X server's test extension, to the window that has the
  // focus, as from the keyboard.
  void keys(const std::string& xdotool_arguments) {
    const std::string command = "DISPLAY=" + server->name() + " xdotool " + xdotool_arguments + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // The answer typed once the console's editor shows its cursor, and the
  // program waits; then until the cursor has left its place.
  // Until a question waits for its answer; where its cursor stands.
  std::pair<int, int> wait_question() {
    std::pair<int, int> at{-1, -1};
    EXPECT_TRUE(tarvo_test::wait_until([&] { return (at = cursor()).first >= 0; }, 60));
    wait_idle();
    return at;
  }
  void answer(const std::string& text) {
    SCOPED_TRACE("answer '" + text + "'");
    const std::pair<int, int> at = wait_question();
    if (!text.empty()) keys("type --delay 20 -- '" + text + "'");
    keys("key Return");
    tarvo_test::wait_until([&] { return cursor() != at; }, 20);
  }
  // Types the UTF-8 text into the console's editor a character at a time,
  // each once the cursor has moved on from the last; a character that did
  // not arrive is typed again. Where the cursor ends.
  std::pair<int, int> type_each(const std::string& text, std::pair<int, int> at) {
    for (std::size_t p = 0; p < text.size();) {
      const unsigned char lead = static_cast<unsigned char>(text[p]);
      const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      const std::string character = text.substr(p, n);
      const std::pair<int, int> next{at.first + 8, at.second};
      for (int tries = 0; tries < 3; ++tries) {
        keys("type -- '" + character + "'");
        if (tarvo_test::wait_until([&] { return cursor() == next; }, 30)) break;
      }
      if (cursor() != next) return cursor();
      at = next;
      p += n;
    }
    return at;
  }
  // Where the line editor's cursor stands on the console, (-1, -1) when
  // nowhere: a cell of 8 by 16 pixels wholly in the prompt colour (the
  // character under it blank, its colours exchanged).
  std::pair<int, int> cursor() {
    int width = 0;
    const auto size = viewer->size(console);
    const std::vector<unsigned long> c = rows(console, 0, size.second, width);
    const int height = width > 0 ? static_cast<int>(c.size()) / width : 0;
    auto green = [&](int x, int y) { return c[static_cast<std::size_t>(y * width + x)] == kPromptGreen; };
    for (int y = 0; y + kCellHeight <= height; ++y) {
      for (int x = 0; x + 8 <= width; x += 8) {
        bool all = true;
        for (int dy = 0; dy < kCellHeight && all; ++dy) {
          for (int dx = 0; dx < 8 && all; ++dx) all = green(x + dx, y + dy);
        }
        if (all) return {x, y};
      }
    }
    return {-1, -1};
  }
  static constexpr int kCellHeight = 14;

  // The colours of the rows y1 to y2 - 1 of a window, row by row.
  std::vector<unsigned long> rows(Window w, int y1, int y2, int& width) {
    std::vector<unsigned long> colours;
    const auto size = viewer->size(w);
    width = size.first;
    y2 = std::min(y2, size.second);
    if (y2 <= y1) return colours;
    XImage* image = XGetImage(viewer->display(), w, 0, y1, static_cast<unsigned>(width),
                              static_cast<unsigned>(y2 - y1), AllPlanes, ZPixmap);
    if (image == nullptr) return colours;
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < width; ++x) colours.push_back(rgb(image, XGetPixel(image, x, y)));
    }
    XDestroyImage(image);
    return colours;
  }
  Band band(Window w, int y1, int y2, unsigned long colour) {
    Band b;
    int width = 0;
    const std::vector<unsigned long> colours = rows(w, y1, y2, width);
    for (std::size_t i = 0; i < colours.size(); ++i) {
      if (colours[i] != colour) continue;
      const int x = static_cast<int>(i % static_cast<std::size_t>(width));
      ++b.count;
      if (b.first < 0 || x < b.first) b.first = x;
      b.last = std::max(b.last, x);
    }
    return b;
  }
  // Pixels of a rectangle that are not black.
  int ink_in(Window w, int x, int y, int width, int height) {
    int row_width = 0;
    int n = 0;
    const std::vector<unsigned long> c = rows(w, y, y + height, row_width);
    for (std::size_t i = 0; i < c.size(); ++i) {
      const int column = static_cast<int>(i % static_cast<std::size_t>(std::max(1, row_width)));
      if (column >= x && column < x + width && c[i] != 0) ++n;
    }
    return n;
  }
  // Pixels in the rows that are not black.
  int ink(Window w, int y1, int y2) {
    int width = 0;
    int n = 0;
    for (const unsigned long c : rows(w, y1, y2, width)) n += c != 0 ? 1 : 0;
    return n;
  }
  static unsigned long rgb(XImage* image, unsigned long pixel) {
    auto channel = [pixel](unsigned long mask) {
      if (mask == 0) return 0ul;
      int shift = 0;
      while (((mask >> shift) & 1ul) == 0) ++shift;
      return ((pixel & mask) >> shift) * 255ul / (mask >> shift);
    };
    return channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
  }

  void screenshot(Window w, const std::string& name) {
    for (const char* tool : {"xwd", "xwdtopnm", "pnmtopng"}) {
      if (!tarvo_test::have_program(tool)) return;
    }
    const std::filesystem::path folder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "artefacts";
    std::filesystem::create_directories(folder);
    const std::string command = "xwd -silent -display " + server->name() + " -id " + std::to_string(w) +
                                " | xwdtopnm 2>/dev/null | pnmtopng > '" + (folder / name).string() +
                                "' 2>/dev/null";
    std::system(command.c_str());
  }

  tarvo_test::ScratchDir dir;
  std::unique_ptr<tarvo_test::VirtualDisplay> server;
  std::unique_ptr<tarvo_test::Viewer> viewer;
  pid_t pid = -1;
  Window console = 0;
  std::string prefix;
};

// Rows of the console are 16 pixels high: the window is 667 pixels high on
// the test's 768-pixel screen, a row 240 window units.
constexpr int kRow = 16;
int row_top(int row) { return row * kRow; }

TEST_F(WinProgram, StartUpReportThenTheStatisticsPlotOfARealDataset) {
  start({});
  wait_idle();
  screenshot(console, "win_program_start.png");
  // The drawing area is 640 by the screen's height less 101; the kit's
  // status line lies below it.
  EXPECT_EQ(viewer->size(console), std::make_pair(640, 768 - 101 + 20));

  // Row 0 empty; the title box in the prompt colour on rows 1 to 3, a blank
  // and 72 plus signs (columns 1 to 72); the size report in the text colour
  // from row 5.
  EXPECT_EQ(ink(console, row_top(0), row_top(1)), 0);
  for (const int row : {1, 2, 3}) {
    SCOPED_TRACE("title row " + std::to_string(row));
    const Band green = band(console, row_top(row), row_top(row + 1), kPromptGreen);
    EXPECT_GT(green.count, 100);
    EXPECT_GE(green.first, 8);
    EXPECT_LT(green.first, 16);
    EXPECT_GE(green.last, 72 * 8);
    EXPECT_LT(green.last, 73 * 8);
    EXPECT_EQ(band(console, row_top(row), row_top(row + 1), kTextCyan).count, 0);
  }
  EXPECT_EQ(ink(console, row_top(4), row_top(5)), 0);
  for (const int row : {5, 6, 7, 8}) {
    SCOPED_TRACE("report row " + std::to_string(row));
    EXPECT_GT(band(console, row_top(row), row_top(row + 1), kTextCyan).count, 50);
    EXPECT_EQ(band(console, row_top(row), row_top(row + 1), kPromptGreen).count, 0);
  }

  // The file name asked, then its data type (HKLF 4); ylid.zwp beside
  // ylid.hkl gives the cell. Then the lattice type (P), the search for
  // higher metric symmetry and its first option, the space group determined
  // (crystal system O, lattice type P, the first group proposed), the dataset
  // menu's statistics merged over all equivalents, and the plot of
  // <I/sigma> with its default range.
  for (const char* a : {"ylid", "", "", "H", "A", "S", "S", "O", "P", "A", "D", "S", "", "1", "", ""}) answer(a);
  Window plot = 0;
  ASSERT_TRUE(tarvo_test::wait_until([&] { return (plot = viewer->find(kPlotTitle)) != 0; }, 60));
  wait_idle();
  screenshot(plot, "win_program_plot.png");
  EXPECT_EQ(viewer->size(plot), std::make_pair(600, 450));
  // The grid in colour 1, the curve in colour 2, the labels in the kit's
  // text colour 12.
  EXPECT_GT(band(plot, 0, 450, kGridRed).count, 1000);
  EXPECT_GT(band(plot, 0, 450, kCurveCyan).count, 100);
  EXPECT_GT(band(plot, 0, 450, kTextCyan).count, 100);
  // The console is still there beside the plot.
  EXPECT_NE(viewer->find(kConsoleTitle), 0u);

  // The user enlarges the plot window: it is drawn again at its new size,
  // the grid reaching its new right edge.
  viewer->resize(plot, 700, 500);
  ASSERT_TRUE(tarvo_test::wait_until([&] { return viewer->size(plot) == std::make_pair(700, 500); }, 60));
  EXPECT_TRUE(tarvo_test::wait_until([&] { return band(plot, 0, 500, kGridRed).last > 600; }, 60));
  wait_idle();
  screenshot(plot, "win_program_plot_resized.png");

  // Esc in the plot window counts as Enter and closes it; no PostScript
  // copy.
  wait_idle();
  keys("key Escape");
  EXPECT_TRUE(tarvo_test::wait_until([&] { return viewer->find(kPlotTitle) == 0; }, 60));
  answer("");

  // The next plot (R(merge)) opens at the size the user gave the last one;
  // closing its window ends the plot as a key does.
  for (const char* a : {"2", "", ""}) answer(a);
  ASSERT_TRUE(tarvo_test::wait_until([&] { return (plot = viewer->find(kPlotTitle)) != 0; }, 60));
  EXPECT_EQ(viewer->size(plot), std::make_pair(700, 500));
  wait_idle();
  viewer->request_close(plot);
  EXPECT_TRUE(tarvo_test::wait_until([&] { return viewer->find(kPlotTitle) == 0; }, 60));
  // No PostScript copy, no further plot; Ctrl-B ends.
  answer("");
  answer("");
  wait_question();
  keys("key ctrl+b");
  EXPECT_EQ(ended(), 0);
  // What each step wrote to the listing, in the order of the steps.
  const char* const steps[] = {
      "4430 Reflections read from file ylid.hkl",
      "Lattice type: P chosen",
      // The search for higher symmetry: the cell of ylid.zwp is reduced as
      // it stands (a < b < c, right angles), and an orthorhombic P lattice
      // fits it with no angle off. R(sym) 0.0179 over 1952 sets beyond the
      // first of their group: a python3-gemmi script grouped the
      // measurements by their reciprocal-ASU indices in Pmmm, averaged the
      // repeats of each index (Friedel opposites together) with the weights
      // max(I/s, 3)/s, and summed |group mean - set mean| / sum of set means.
      "Unitcell:       5.954    9.026   18.369   90.00   90.00   90.00",
      "Option A: FOM = 0.000 deg.   ORTHORHOMBIC P-lattice   R(sym) = 0.018 [   1952]",
      "Option A selected",
      "SPACE GROUP DETERMINATION",
      "Crystal system O and Lattice type P selected",
      "[A] P2(1)2(1)2(1)  # 19",
      "Option [A] chosen",
      "INTENSITY STATISTICS FOR DATASET # 1  ylid.hkl",
      " Resolution   #Data #Theory %Complete Redundancy Mean I Mean I/s Rmerge  Rsigma",
      // All resolutions: 862 unique reflections of P2(1)2(1)2(1) to 0.90
      // Angstrom, each measured, 4407 measurements of them (23 more are
      // systematic absences), as python3-gemmi counts them.
      "  Inf - 0.90     862    862    100.0     5.11",
      // The largest spacing, of 0 0 1: c.
      "Merged [A],  lowest resolution = 18.37 Angstroms",
  };
  const std::string listing = dir.read("ylid.tvo");
  std::size_t at = 0;
  for (const char* line : steps) {
    SCOPED_TRACE(line);
    at = listing.find(line, at);
    ASSERT_NE(at, std::string::npos) << listing;
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().extension(), ".eps") << entry.path();
  }
}

// The self-rotation function on 33,000 reflections of a large cell runs for
// about ten seconds without writing. The user closes the console window two
// seconds into it: the run ends within a few seconds, not at the end of the
// calculation, with status 0 and its window gone, and the listing keeps what
// it held before the calculation. (That the windows are repainted meanwhile
// wine does not show as Windows does: the tests over the in-memory kit show
// the messages taken all through.)
TEST_F(WinProgram, ClosingTheConsoleDuringLongWorkEndsTheRun) {
  dir.write("srf.hkl", tarvo_test::self_rotation_records(120, 140, 160));
  start({"srf.hkl"});
  for (const std::string& a : tarvo_test::self_rotation_answers("120 140 160 90 90 90")) answer(a);
  // The close once the calculation is seen at work, however long the way
  // there took: 1.5 s of processor time since the last answer, where a
  // program waiting at a question uses none.
  long before = -1;
  ASSERT_TRUE(tarvo_test::wait_until([&] {
    char state = '?';
    const long now = tarvo_test::cpu_ticks(pid, state);
    if (before < 0) before = now;
    return before >= 0 && now >= before + 3 * sysconf(_SC_CLK_TCK) / 2;
  }, 120));
  viewer->request_close(console);
  EXPECT_EQ(ended(60), 0);
  EXPECT_EQ(viewer->find(kConsoleTitle), 0u);
  const std::string listing = dir.read("srf.tvo");
  EXPECT_NE(listing.find("Reflections read from file srf.hkl"), std::string::npos);
  EXPECT_NE(listing.find("unique reflections employed"), std::string::npos);
  EXPECT_NE(listing.find("G-function integration box:"), std::string::npos);
  EXPECT_EQ(listing.find("Minimum, mean and maximum function values"), std::string::npos);
}

TEST_F(WinProgram, EveryEndKeepsTheListing) {
  // 0 close request, 1 Ctrl-B, 2 Ctrl-C, 3 the end of the session (as when
  // the user logs off: wine's own tool sends what Windows sends then)
  struct Case { const char* what; int how; };
  const Case cases[] = {{"close request", 0}, {"Ctrl-B", 1}, {"Ctrl-C", 2}, {"end of the session", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "ylid.tvo");
    start({"ylid", "ylid.zwp"});
    // The lattice type, then the end at the main menu.
    answer("");
    wait_question();
    if (c.how == 0) viewer->request_close(console);
    if (c.how == 1) keys("key ctrl+b");
    if (c.how == 2) keys("key ctrl+c");
    if (c.how == 3) {
      std::system(("DISPLAY=" + server->name() + " timeout 60 wineboot --end-session >/dev/null 2>&1").c_str());
    }
    EXPECT_EQ(ended(), 0);
    EXPECT_EQ(viewer->find(kConsoleTitle), 0u);
    const std::string listing = dir.read("ylid.tvo");
    EXPECT_NE(listing.find("+  TARVO - DATA PREPARATION & RECIPROCAL SPACE EXPLORATION - Version 2019/1  +"),
              std::string::npos);
    EXPECT_NE(listing.find("4430 Reflections read from file ylid.hkl"), std::string::npos) << listing;
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    wine_gone();
  }
}

// With the screen set to 200 % (192 dots per inch), the program, aware of
// the resolution through its manifest, makes its console twice as large in
// each direction and draws the same page in it, with characters twice as
// large, instead of the system stretching a small window's pixels. The
// test's screen of 1024 x 768 is one of 512 x 384 to the program: a console
// of 512 x 283, so 1024 x 566 and the status line of 40 below.
TEST_F(WinProgram, ConsoleAtTwiceTheScreensResolution) {
  const std::string reg = "DISPLAY=" + server->name() +
                          " wine reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t REG_DWORD /d 192 /f"
                          " >/dev/null 2>&1";
  ASSERT_EQ(std::system(reg.c_str()), 0) << reg;
  start({});
  wait_idle();
  screenshot(console, "win_program_200_percent.png");
  EXPECT_EQ(viewer->size(console), std::make_pair(1024, 566 + 40));
  // The file-name question waits with its cursor, a cell wholly in the
  // prompt colour: nint(1024 x 125 / 10000) = 13 pixels wide, and as high
  // as a row, 283 / 16.5 rows of 566 pixels: 33. At 96 dots per inch it is
  // 8 by 16.
  // The window reaches past the screen's right edge, which cannot be read
  // back: its left 960 columns are.
  const int width = 960, height = 566;
  XImage* image = XGetImage(viewer->display(), console, 0, 0, width, height, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  const auto green = [&](int x, int y) { return rgb(image, XGetPixel(image, x, y)) == kPromptGreen; };
  int widest = 0, tallest = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0, run = 0; x < width; ++x) widest = std::max(widest, run = green(x, y) ? run + 1 : 0);
  }
  for (int x = 0; x < width; ++x) {
    for (int y = 0, run = 0; y < height; ++y) tallest = std::max(tallest, run = green(x, y) ? run + 1 : 0);
  }
  XDestroyImage(image);
  EXPECT_GE(widest, 12);
  EXPECT_LE(widest, 14);
  EXPECT_GE(tallest, 30);
  EXPECT_LE(tallest, 36);
  keys("key ctrl+b");
  EXPECT_EQ(ended(), 0);
}

// A dataset whose name has characters outside every ANSI code page, α and
// é: given on the command line, and typed at the file-name question, where
// the editor takes each as one character. The listing keeps the name as
// given.
TEST_F(WinProgram, FileNamesBeyondTheAnsiCodePage) {
  const std::string stem = "ylid\u03b1\u00e9";  // ylidαé
  const std::string real = std::string(TARVO_TEST_DATA) + "/real/ylid/";
  dir.copy_in(real + "ylid.hkl", stem + ".hkl");
  dir.write(stem + ".zwp", kInstrumentFile);
  // α and é get keys of their own before the program starts. Otherwise
  // xdotool binds a spare key to a character the keyboard lacks only for
  // the moment of typing it, and wine, reading the new map late on a loaded
  // machine, sees a key without a symbol: the character is lost, however
  // often it is typed again.
  for (const char* name : {"Greek_alpha", "eacute"}) ASSERT_NE(viewer->bind(XStringToKeysym(name)), 0) << name;
  struct Case { const char* what; bool typed; };
  const Case cases[] = {{"on the command line", false}, {"typed at the question", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / (stem + ".tvo"));
    start(c.typed ? std::vector<std::string>{} : std::vector<std::string>{stem});
    if (c.typed) {
      const std::pair<int, int> at = wait_question();
      // Each character moves the cursor one cell on, drawn in a cell of its
      // own.
      const std::pair<int, int> typed_at = type_each(stem, at);
      EXPECT_EQ(typed_at, std::make_pair(at.first + 6 * 8, at.second));
      wait_idle();
      for (int cell = 4; cell < 6; ++cell) {
        SCOPED_TRACE("cell " + std::to_string(cell));
        EXPECT_GT(ink_in(console, at.first + cell * 8, at.second, 8, kCellHeight), 0);
      }
      keys("key Return");
      tarvo_test::wait_until([&] { return cursor() != typed_at; }, 20);
    }
    // The file type, asked for a name typed (HKLF 4), and the lattice type;
    // then the end at the main menu.
    if (c.typed) answer("");
    answer("");
    wait_question();
    screenshot(console, c.typed ? "win_program_name_typed.png" : "win_program_name_given.png");
    keys("key ctrl+b");
    EXPECT_EQ(ended(), 0);
    const std::string listing = dir.read(stem + ".tvo");
    EXPECT_NE(listing.find("4430 Reflections read from file " + stem + ".hkl"), std::string::npos) << listing;
    if (pid > 0) {  // still running after the time limit
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    wine_gone();
  }
}

// Keys typed while long work runs are kept and answer the questions after
// it, in order. The search for higher metric symmetry works through a
// million observations; the program is stopped as soon as it has taken H,
// and with no question waiting, A, Return, L, Return, P and Return are typed
// then: they come during the search however fast the machine is. A takes
// option A, L resets the lattice type and P answers it; the listing records
// the three in that order.
TEST_F(WinProgram, KeysTypedDuringLongWorkAnswerTheNextQuestionsInOrder) {
  dir.write("big.hkl", tarvo_test::lattice_search_records(1000000));
  dir.write("big.zwp", "CELL 6.40 6.42 6.44 90.3 89.8 90.2\r\n");
  start({"big"});
  answer("");  // the lattice type
  answer("H");
  ASSERT_TRUE(tarvo_test::stop_process(pid));
  ASSERT_EQ(cursor(), std::make_pair(-1, -1)) << "a question waits: the search was over before the keys";
  for (const char* k : {"type -- 'A'", "key Return", "type -- 'L'", "key Return", "type -- 'P'", "key Return"}) keys(k);
  kill(pid, SIGCONT);
  // The main menu once more, with no key left.
  wait_question();
  keys("key ctrl+b");
  EXPECT_EQ(ended(), 0);
  const std::string listing = dir.read("big.tvo");
  const char* const steps[] = {
      " 1000000 Reflections read from file big.hkl", "Lattice type: P chosen", "Search for higher metric symmetry",
      "Option A selected",                  "Lattice exceptions:",    "Lattice type: P chosen",
  };
  std::size_t at = 0;
  for (const char* line : steps) {
    SCOPED_TRACE(line);
    at = listing.find(line, at);
    ASSERT_NE(at, std::string::npos) << listing;
  }
  EXPECT_EQ(tarvo_test::occurrences(listing, "Option A selected"), 1);
  EXPECT_EQ(tarvo_test::occurrences(listing, "Lattice type: P chosen"), 2);
}

// The run ended while W writes two million reflections in place of an old
// out.hkl: by closing the console window, or by the end of the Windows
// session (wine's own tool sends what Windows sends then). The end is sent
// with the program stopped once the new file has begun to fill, so it comes
// during the write however fast the machine is: the run ends there with
// status 0, out.hkl keeps its old text, no temporary file is left beside it,
// and the listing holds the run whole up to W, without W's record.
TEST_F(WinProgram, AnEndDuringAWriteKeepsTheOldFileAndTheListing) {
  struct Case { const char* what; bool session_end; };
  const Case cases[] = {{"close request", false}, {"end of the session", true}};
  dir.write("big.hkl", tarvo_test::lattice_search_records(2000000));
  dir.write("big.zwp", "CELL 6.40 6.42 6.44 90.3 89.8 90.2\r\n");
  const std::string old_text = "   1   2   3  100.00    1.00\r\n   0   0   0    0.00    0.00\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("out.hkl", old_text);
    std::filesystem::remove(dir / "big.tvo");
    start({"big"});
    // The lattice type; D, W, HKLF 4, the name, the old file replaced, no
    // test set.
    for (const char* a : {"", "D", "W", "4", "out", "Y", "0"}) answer(a);
    ASSERT_TRUE(tarvo_test::wait_until([&] { return temporary_size("out.hkl") > 0; }, 120)) << "the write never began";
    ASSERT_TRUE(tarvo_test::stop_process(pid));
    ASSERT_GT(temporary_size("out.hkl"), 0);
    ASSERT_EQ(dir.read("out.hkl"), old_text) << "the write was over";
    pid_t tool = -1;
    if (c.session_end) {
      // wine's tool takes a while to start, longer than the rest of the
      // write may take: the program is held back meanwhile.
      const std::string command =
          "DISPLAY=" + server->name() + " timeout 60 wineboot --end-session >/dev/null 2>&1";
      tool = fork();
      if (tool == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      EXPECT_EQ(ended_at_a_twentieth_of_the_pace(120), 0);
    } else {
      viewer->request_close(console);
      kill(pid, SIGCONT);
      EXPECT_EQ(ended(60), 0);
    }
    if (tool > 0) waitpid(tool, nullptr, 0);
    EXPECT_EQ(viewer->find(kConsoleTitle), 0u);
    const std::string now = dir.read("out.hkl");
    EXPECT_TRUE(now == old_text) << "out.hkl begins " << now.substr(0, 80);
    EXPECT_EQ(temporary_size("out.hkl"), -1);
    const std::string listing = dir.read("big.tvo");
    EXPECT_NE(listing.find("+  TARVO - DATA PREPARATION & RECIPROCAL SPACE EXPLORATION - Version 2019/1  +"),
              std::string::npos);
    EXPECT_NE(listing.find(" 2000000 Reflections read from file big.hkl"), std::string::npos) << listing;
    // The block of the lattice type, the last before W, closed by its rule;
    // nothing of W.
    EXPECT_LT(listing.find("Lattice type: P chosen"), listing.size());
    EXPECT_TRUE(listing.ends_with("\n\n" + std::string(79, '-') + "\n\n")) << listing;
    EXPECT_EQ(listing.find("Reflections written"), std::string::npos);
    if (pid > 0) {
      kill(pid, SIGCONT);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    wine_gone();
  }
}

}  // namespace
