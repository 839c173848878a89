// The window console on the in-memory kit: escape sequences, scroll-back,
// the line editor, the ends of the run, and the start-up.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "console/dialogue.hpp"
#include "core/session.hpp"
#include "core/utf8.hpp"
#include "winfront/fake_kit.hpp"
#include "winfront/wcinit.hpp"
#include "winfront/window_console.hpp"

namespace tarvo {
namespace {

const std::string ESC(1, '\x1b');

// A console window open on a 1024 x 768 screen: 640 x 667 pixels, so the
// console font is nint(165000 / 667) = 247 window units high and a page holds
// 10000 / 247 = 40 rows.
struct Fixture {
  explicit Fixture(WindowConsole::TickClock clock = std::chrono::steady_clock::now) : con(kit, std::move(clock)) {
    kit.initialise();
    for (auto t : {KitMessageType::key_press, KitMessageType::resized, KitMessageType::exposed,
                   KitMessageType::close_request}) {
      kit.switch_messages(t, true);
    }
    kit.open_window(console_window_style({1024, 768}));
    con.wcpage();
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (int i = 1; i <= con.line_count(); ++i) t.emplace_back(con.line(i).view());
    return t;
  }
  FakeKit kit;
  WindowConsole con;
};

struct Placed {
  int row, column, colour;
  std::string text;
  bool operator==(const Placed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Placed& p) {
  return out << "(" << p.row << "," << p.column << ",c" << p.colour << ",\"" << p.text << "\")";
}

std::vector<Placed> placed(const WindowConsole& con) {
  std::vector<Placed> v;
  for (int i = 1; i <= con.line_count(); ++i) {
    const auto& l = con.line(i);
    v.push_back({l.row, l.column, l.colour, std::string(l.view())});
  }
  return v;
}

TEST(WindowConsole, EscapeSequencesAndControlCharacters) {
  struct Case {
    std::vector<std::string> writes;
    std::vector<Placed> lines;
    int row, column, colour;
  };
  const Case cases[] = {
      // Colour digits: error 1, prompt 2, text 6, label 7; 9 (reset) has no colours.
      {{"AB" + ESC + "[31;40mCD"}, {{0, 0, 7, "AB"}, {0, 2, 1, "CD"}}, 0, 4, 1},
      {{ESC + "[32;40mp" + ESC + "[36;40mt" + ESC + "[39;49mr"},
       {{0, 0, 2, "p"}, {0, 1, 6, "t"}, {0, 2, 9, "r"}}, 0, 3, 9},
      // CR, LF; a tab and other control characters are skipped.
      {{"X\r\nY"}, {{0, 0, 7, "X"}, {1, 0, 7, "Y"}}, 1, 1, 7},
      // LF alone also starts the next row at column 0, as on a terminal.
      {{"lattice\nprompt"}, {{0, 0, 7, "lattice"}, {1, 0, 7, "prompt"}}, 1, 6, 7},
      {{"ab", "\n", "c"}, {{0, 0, 7, "ab"}, {1, 0, 7, "c"}}, 1, 1, 7},
      {{"a\tb"}, {{0, 0, 7, "a"}, {0, 1, 7, "b"}}, 0, 2, 7},
      // "2J" empties the scroll-back and goes home.
      {{"abc\r\n\n" + ESC + "[2Jd"}, {{0, 0, 7, "d"}}, 0, 1, 7},
      // "1;1H" goes to the page top, column 0.
      {{"\n\nxy" + ESC + "[1;1Hz"}, {{2, 0, 7, "xy"}, {0, 0, 7, "z"}}, 0, 1, 7},
      // "1A" at row 0 stays at row 0; "2A" from row 3 to row 1.
      {{ESC + "[1Az"}, {{0, 0, 7, "z"}}, 0, 1, 7},
      {{"\n\n\n" + ESC + "[2Az"}, {{1, 0, 7, "z"}}, 1, 1, 7},
      // "1m" does nothing.
      {{ESC + "[1mxy"}, {{0, 0, 7, "xy"}}, 0, 2, 7},
      // Unknown, cut short, or without "[": the rest of that text is not
      // shown; the next text is.
      {{"ab" + ESC + "[0mcd", "e"}, {{0, 0, 7, "ab"}, {0, 2, 7, "e"}}, 0, 3, 7},
      {{"ab" + ESC + "[3"}, {{0, 0, 7, "ab"}}, 0, 2, 7},
      {{"ab" + ESC + "[31;40"}, {{0, 0, 7, "ab"}}, 0, 2, 7},
      {{"ab" + ESC + "Xcd"}, {{0, 0, 7, "ab"}}, 0, 2, 7},
      {{"ab" + ESC}, {{0, 0, 7, "ab"}}, 0, 2, 7},
      // A NUL ends the text.
      {{std::string("ab\0cd", 5)}, {{0, 0, 7, "ab"}}, 0, 2, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.writes));
    Fixture f;
    for (const std::string& w : c.writes) f.con.write(w);
    EXPECT_EQ(placed(f.con), c.lines);
    EXPECT_EQ(f.con.current_row(), c.row);
    EXPECT_EQ(f.con.current_column(), c.column);
    EXPECT_EQ(f.con.current_colour(), c.colour);
  }
}

TEST(WindowConsole, LongRunKeepsEightyCharactersAndAdvancesByAll) {
  Fixture f;
  f.con.write(std::string(100, 'x') + "y");
  ASSERT_EQ(f.con.line_count(), 1);
  EXPECT_EQ(f.con.line(1).length, 80);
  EXPECT_EQ(f.con.current_column(), 101);
}

// UTF-8 text takes a column a character: a name with alpha and e acute
// moves the column as far as its characters, and a long run keeps 80
// characters, not 80 bytes.
TEST(WindowConsole, TextBeyondAsciiIsPlacedByCharacter) {
  Fixture f;
  f.con.write("ylid\u03b1\u00e9.hkl|");
  EXPECT_EQ(f.con.current_column(), 11);
  f.con.write("x");
  EXPECT_EQ(f.kit.rows(kConsoleWindow).at(0), "ylid\u03b1\u00e9.hkl|x");
  EXPECT_EQ(f.con.line(2).column, 11);

  Fixture g;
  std::string run;
  for (int i = 0; i < 100; ++i) run += "\u00e9";
  g.con.write(run);
  EXPECT_EQ(std::string(g.con.line(1).view()), run.substr(0, 160));
  EXPECT_EQ(g.con.current_column(), 100);
}

TEST(WindowConsole, ColourDigitsReachTheKitAsTextColours) {
  // digit: text colour / background: 1 -> 9/0, 2 -> 11/0, 6 -> 12/0, 7 -> 15/5.
  Fixture f;
  f.con.write("L" + ESC + "[31;40mE" + ESC + "[32;40mP" + ESC + "[36;40mT" + ESC + "[39;49mU");
  const auto& texts = f.kit.window(kConsoleWindow).texts;
  struct Want { std::string text; int colour, background; };
  const Want wants[] = {{"L", 15, 5}, {"E", 9, 0}, {"P", 11, 0}, {"T", 12, 0}, {"U", 12, 0}};
  ASSERT_EQ(texts.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(wants[i].text);
    EXPECT_EQ(texts[i].text, wants[i].text);
    EXPECT_EQ(texts[i].style.colour, wants[i].colour);
    EXPECT_EQ(texts[i].style.background, wants[i].background);
    // Bottom-left of the cell: x = 125 x column, y = 247 x (row + 1).
    EXPECT_EQ(texts[i].x, 125 * static_cast<int>(i));
    EXPECT_EQ(texts[i].y, 247);
  }
}

TEST(WindowConsole, FullScrollBackDropsTheTwentyOldestLinesAtOnce) {
  Fixture f;
  for (int i = 0; i < WindowConsole::kMaxLines; ++i) f.con.write("L" + std::to_string(i) + "\r\n");
  ASSERT_EQ(f.con.line_count(), 9997);
  EXPECT_EQ(std::string(f.con.line(1).view()), "L0");
  f.con.write("new");
  ASSERT_EQ(f.con.line_count(), 9978);
  // Lines keep their rows: the oldest left is the old line 21, on row 20.
  EXPECT_EQ(std::string(f.con.line(1).view()), "L20");
  EXPECT_EQ(f.con.line(1).row, 20);
  EXPECT_EQ(std::string(f.con.line(9978).view()), "new");
  EXPECT_EQ(f.con.line(9978).row, 9997);
  // The page shows the last 40 rows, 9958 to 9997.
  EXPECT_EQ(f.con.page_top(), 9958);
  const auto rows = f.kit.rows(kConsoleWindow);
  ASSERT_EQ(rows.size(), 40u);
  EXPECT_EQ(rows.front(), "L9958");
  EXPECT_EQ(rows.back(), "new");
}

TEST(WindowConsole, PageFollowsTheLastWrittenRow) {
  Fixture f;
  for (int i = 0; i < 45; ++i) f.con.write("row " + std::to_string(i) + "\r\n");
  // Row 44 written, row 45 current: the last written row is the page's last.
  EXPECT_EQ(f.con.highest_row(), 44);
  EXPECT_EQ(f.con.page_top(), 5);
  const auto rows = f.kit.rows(kConsoleWindow);
  ASSERT_EQ(rows.size(), 40u);
  EXPECT_EQ(rows.front(), "row 5");
  EXPECT_EQ(rows.back(), "row 44");
}

// Keys for the editor: text, or one of the kit's special keys.
struct Key {
  int code;
};
constexpr Key BS{kit_key::backspace}, DEL{kit_key::del}, LEFT{kit_key::left}, RIGHT{kit_key::right};

void press(FakeKit& kit, const std::vector<std::variant<std::string, Key>>& keys) {
  for (const auto& k : keys) {
    if (const auto* text = std::get_if<std::string>(&k)) {
      kit.type(kConsoleWindow, *text);
    } else {
      kit.key(kConsoleWindow, std::get<Key>(k).code);
    }
  }
  kit.key(kConsoleWindow, kit_key::enter);
}

// A typed character goes in at the cursor and moves it on; nothing typed is
// ever written over. Backspace takes the character before the cursor,
// Delete the one under it, each a whole character however many bytes its
// UTF-8 has.
TEST(WindowConsole, LineEditorKeys) {
  struct Case {
    const char* what;
    std::vector<std::variant<std::string, Key>> keys;
    std::string answer;
  };
  const Case cases[] = {
      {"plain", {std::string("abc")}, "abc"},
      {"empty", {}, ""},
      {"backspace at the end", {std::string("abc"), BS}, "ab"},
      {"backspace inside closes the gap", {std::string("abcd"), LEFT, LEFT, BS}, "acd"},
      {"backspace at position 1 does nothing", {std::string("abc"), LEFT, LEFT, LEFT, BS}, "abc"},
      {"delete on the last character", {std::string("abc"), LEFT, DEL}, "ab"},
      {"delete then typing", {std::string("abc"), LEFT, DEL, std::string("X")}, "abX"},
      {"delete inside", {std::string("abcd"), LEFT, LEFT, LEFT, DEL}, "acd"},
      {"delete beyond the answer does nothing", {std::string("abc"), DEL}, "abc"},
      {"typing inside goes in before the cursor", {std::string("abc"), LEFT, LEFT, std::string("XY")}, "aXYbc"},
      {"right stops one past the answer", {std::string("ab"), RIGHT, RIGHT, std::string("c")}, "abc"},
      {"left stops at position 1", {std::string("ab"), LEFT, LEFT, LEFT, LEFT, std::string("Z")}, "Zab"},
      {"blanks inside are kept", {std::string("a b")}, "a b"},
      {"a hundred characters are all kept", {std::string(100, 'q')}, std::string(100, 'q')},
      // Characters beyond ASCII reach the answer as UTF-8.
      {"e acute and alpha", {std::string("ylid\u03b1\u00e9")}, "ylid\u03b1\u00e9"},
      {"backspace takes a whole alpha", {std::string("a\u03b1"), BS}, "a"},
      {"backspace takes a whole e acute inside", {std::string("\u00e9x"), LEFT, BS}, "x"},
      {"delete takes a whole alpha", {std::string("\u03b1b"), LEFT, LEFT, DEL}, "b"},
      {"alpha typed inside", {std::string("ab"), LEFT, std::string("\u03b1")}, "a\u03b1b"},
      {"beyond the basic plane", {std::string("\U0001D49C")}, "\U0001D49C"},
      {"a surrogate code is no character", {std::string("a"), Key{kit_key::unicode + 0xD800}}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    press(f.kit, c.keys);
    std::string answer = "old";
    ASSERT_TRUE(f.con.read_line(answer));
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(f.con.cursor(), 0);
    EXPECT_EQ(f.kit.queued(), 0u);
    // The answer line shows the answer from its start, as far as the row
    // has room (79 columns); the next output goes on the next row.
    const std::u32string typed = to_characters(c.answer);
    EXPECT_EQ(std::string(f.con.line(f.con.line_count()).view()), to_utf8(typed.substr(0, 79)));
    EXPECT_EQ(f.con.current_row(), 1);
    EXPECT_EQ(f.con.current_column(), 0);
  }
}

// Typed beyond the row's room, the answer scrolls: the row shows the part
// around the cursor, and after Enter the answer's start.
TEST(WindowConsole, LongAnswerScrollsInItsRow) {
  Fixture f;
  f.con.write(std::string(" Name: ") + '\0');
  std::string typed;
  for (int i = 0; i < 100; ++i) typed += static_cast<char>('A' + i % 26);
  f.kit.type(kConsoleWindow, typed);
  std::string answer;
  EXPECT_THROW(f.con.read_line(answer), FakeKit::NoMessage);
  // The answer starts in column 7; the row has room for 80 - 1 - 7 = 72
  // columns: 71 characters and the cursor's cell after them.
  EXPECT_EQ(f.con.cursor(), 101);
  EXPECT_EQ(f.con.scrolled(), 29);
  EXPECT_EQ(f.kit.rows(kConsoleWindow).at(0), " Name: " + typed.substr(29));
  const FakeKit::Text& cursor = f.kit.window(kConsoleWindow).texts.back();
  EXPECT_EQ(cursor.text, " ");
  EXPECT_EQ(cursor.x, 125 * (7 + 71));

  // Back 80 places: the cursor on character 21 (U), now the row's first.
  Fixture g;
  g.con.write(std::string(" Name: ") + '\0');
  g.kit.type(kConsoleWindow, typed);
  for (int i = 0; i < 80; ++i) g.kit.key(kConsoleWindow, kit_key::left);
  EXPECT_THROW(g.con.read_line(answer), FakeKit::NoMessage);
  EXPECT_EQ(g.con.cursor(), 21);
  EXPECT_EQ(g.con.scrolled(), 20);
  EXPECT_EQ(g.kit.rows(kConsoleWindow).at(0), " Name: " + typed.substr(20, 72));
  EXPECT_EQ(g.kit.window(kConsoleWindow).texts.back().text, "U");
  EXPECT_EQ(g.kit.window(kConsoleWindow).texts.back().x, 125 * 7);

  // Enter: the whole answer, and its first 72 characters stay in the row.
  Fixture h;
  h.con.write(std::string(" Name: ") + '\0');
  h.kit.type(kConsoleWindow, typed);
  h.kit.key(kConsoleWindow, kit_key::enter);
  ASSERT_TRUE(h.con.read_line(answer));
  EXPECT_EQ(answer, typed);
  EXPECT_EQ(std::string(h.con.line(h.con.line_count()).view()), typed.substr(0, 72));
  EXPECT_EQ(h.kit.rows(kConsoleWindow).at(0), " Name: " + typed.substr(0, 72));
}

TEST(WindowConsole, GetstrRefusesATooLongAnswerAndAsksAgain) {
  Fixture f;
  Session s(f.con);
  s.disp.colour_prompt = ESC + "[32;40m";
  s.disp.colour_error = ESC + "[31;40m";
  prompt(s, " Radiation type: ");
  f.kit.script_answers(kConsoleWindow, {"toolong", "Cu"});
  std::string answer;
  EXPECT_EQ(getstr(s, 2, answer), 2);
  EXPECT_EQ(answer, "Cu");
  EXPECT_EQ(f.kit.scripted(), 0u);
  // Nothing typed was overwritten: the refused answer came whole. The page:
  // the question again on its row with the new answer, the error two rows
  // below it.
  const std::vector<std::string> rows = f.kit.rows(kConsoleWindow);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], " Radiation type: Cu");
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3], " ** ERROR - Answer longer than 2 characters - give a shorter one **");
}

// An error line stays in view while the question is asked again; once it is
// answered, the dialogue's next line goes on the error's row and shows none
// of it, whichever is longer.
TEST(WindowConsole, AnAnsweredErrorLeavesNoTailOnTheNextLine) {
  struct Case {
    std::string error, next;
  };
  const Case cases[] = {
      {"Unknown option", " Enter new deviation: "},
      {"Space-group required for this operation", " Enter <CR> to continue"},
      {"x", " A question longer than the error line before it: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Fixture f;
    Session s(f.con);
    s.disp.colour_prompt = ESC + "[32;40m";
    s.disp.colour_error = ESC + "[31;40m";
    f.kit.script_answers(kConsoleWindow, {"Z", "D", "2"});
    std::string answer;
    prompt(s, " Select option [E]: ");
    EXPECT_EQ(getstr(s, 80, answer), 1);
    warn(s, c.error);
    prompt(s, " Select option [E]: ");
    EXPECT_EQ(getstr(s, 80, answer), 1);
    const std::string error = " ** ERROR - " + c.error + " **";
    EXPECT_EQ(f.kit.rows(kConsoleWindow), (std::vector<std::string>{"", " Select option [E]: D", "", error}));
    prompt(s, c.next);
    EXPECT_EQ(getstr(s, 80, answer), 1);
    EXPECT_EQ(f.kit.rows(kConsoleWindow),
              (std::vector<std::string>{"", " Select option [E]: D", "", c.next + "2"}));
    // A full repaint shows the same.
    f.con.spoil();
    f.con.wcpage();
    EXPECT_EQ(f.kit.rows(kConsoleWindow),
              (std::vector<std::string>{"", " Select option [E]: D", "", c.next + "2"}));
  }
}

// The option prompt takes the same choice from the same typing in both
// front ends: one character chooses; an empty answer or a word takes the
// default in the brackets, never a letter out of the word ("ylid", a file
// name typed at the dataset menu, is not D for DELETE).
TEST(WindowConsole, OptionPromptChoosesAsTheTerminalDoes) {
  struct Case {
    std::string typed;
    char choice;
  };
  const Case cases[] = {{"", 'S'},   {"d", 'D'},  {"D", 'D'},    {"ylid", 'S'},
                        {"ab", 'S'}, {" d", 'S'}, {"d ", 'D'}, {std::string(100, 'x'), 'S'}};
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.typed + "\"");
    ScriptedConsole terminal(c.typed + "\n");
    Session ts(terminal);
    EXPECT_EQ(getopt(ts, 'S'), c.choice) << "terminal";

    Fixture f;
    Session ws(f.con);
    f.kit.script_answers(kConsoleWindow, {c.typed});
    EXPECT_EQ(getopt(ws, 'S'), c.choice) << "window";
    EXPECT_EQ(f.kit.scripted(), 0u);
  }
}

// The one-letter questions of the sub-menus (scaling, absorption, anomalous
// analysis, layers) see the same answer in both front ends: a word is too
// long, never its last letter.
TEST(WindowConsole, OneLetterAnswerIsJudgedAsTheTerminalJudgesIt) {
  struct Case {
    std::string typed;
    int length;
    std::string answer;
  };
  const Case cases[] = {{"", 0, ""}, {"p", 1, "p"}, {"ylid", -1, ""}, {"pe", -1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.typed + "\"");
    ScriptedConsole terminal(c.typed + "\n");
    Session ts(terminal);
    std::string answer;
    EXPECT_EQ(getletter(ts, answer), c.length) << "terminal";
    if (c.length >= 0) {
      EXPECT_EQ(answer, c.answer) << "terminal";
    }

    Fixture f;
    Session ws(f.con);
    f.kit.script_answers(kConsoleWindow, {c.typed});
    EXPECT_EQ(getletter(ws, answer), c.length) << "window";
    if (c.length >= 0) {
      EXPECT_EQ(answer, c.answer) << "window";
    }
  }
}

TEST(WindowConsole, FrontEndModeChangesNothingOfTheWindowConsole) {
  for (const int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Fixture f;
    Session s(f.con);
    s.gui.frontend_mode = mode;
    // Escape sequences take effect; no " ?" line before an answer; no reset
    // sequence at the end.
    putstr(s, ESC + "[31;40mE");
    EXPECT_EQ(placed(f.con), (std::vector<Placed>{{0, 0, 1, "E"}}));
    f.kit.script_answers(kConsoleWindow, {"x"});
    std::string answer;
    EXPECT_EQ(getstr(s, 80, answer), 1);
    EXPECT_EQ(f.con.line_count(), 2);
    EXPECT_THROW(final(s), ProgramEnd);
    EXPECT_EQ(f.con.line_count(), 2);
    EXPECT_EQ(f.con.current_colour(), 1);
  }
}

TEST(WindowConsole, AnswerIsShownWithTheCursorInverted) {
  Fixture f;
  f.con.write(std::string(" Name: ") + '\0');
  f.kit.type(kConsoleWindow, "ab");
  f.kit.key(kConsoleWindow, kit_key::left);
  // Stop inside the edit: the wait on the empty queue throws.
  std::string answer;
  EXPECT_THROW(f.con.read_line(answer), FakeKit::NoMessage);
  // The prompt's last blank is kept: the answer starts in column 7.
  EXPECT_EQ(f.con.line(2).column, 7);
  EXPECT_EQ(f.con.cursor(), 2);
  const auto& texts = f.kit.window(kConsoleWindow).texts;
  ASSERT_FALSE(texts.empty());
  const FakeKit::Text& cursor = texts.back();
  EXPECT_EQ(cursor.text, "b");
  EXPECT_EQ(cursor.x, 125 * 8);
  EXPECT_EQ(cursor.style.colour, 5);  // label colours exchanged
  EXPECT_EQ(cursor.style.background, 15);
}

TEST(WindowConsole, PageUpAndDownWithinTheirLimits) {
  struct Case { std::vector<int> keys; int top; };
  // 100 rows written (0 to 99) and the answer on row 100: the page top is
  // 100 + 1 - 40 = 61; a step is 5000 / 247 = 20 rows.
  const Case cases[] = {
      {{kit_key::page_up}, 41},
      {{kit_key::page_up, kit_key::page_up, kit_key::page_up, kit_key::page_up}, 0},
      {{kit_key::page_down}, 61},
      {{kit_key::page_up, kit_key::page_up, kit_key::page_down}, 41},
      {{kit_key::page_up, kit_key::page_down, kit_key::page_down}, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    Fixture f;
    for (int i = 0; i < 100; ++i) f.con.write("row\r\n");
    f.con.write("?");
    EXPECT_EQ(f.con.page_top(), 61);
    for (const int k : c.keys) f.kit.key(kConsoleWindow, k);
    f.kit.key(kConsoleWindow, kit_key::enter);
    std::string answer;
    f.con.read_line(answer);
    EXPECT_EQ(f.con.page_top(), c.top);
  }
}

TEST(WindowConsole, OtherMessagesDuringAnAnswerRepaintAndAreOtherwiseIgnored) {
  Fixture f;
  f.con.write("question ");
  f.kit.type(kConsoleWindow, "a");
  f.kit.expose(kConsoleWindow);
  f.kit.resize(kConsoleWindow, {640, 500});
  f.kit.key(kConsoleWindow, 300);  // a key the editor does not know
  f.kit.type(kConsoleWindow, "b");
  f.kit.key(kConsoleWindow, kit_key::enter);
  const int clears = f.kit.window(kConsoleWindow).clears;
  std::string answer;
  f.con.read_line(answer);
  EXPECT_EQ(answer, "ab");
  EXPECT_GE(f.kit.window(kConsoleWindow).clears, clears + 2);
  // After the resize the font follows the new height: nint(165000 / 500) = 330.
  EXPECT_EQ(f.con.char_height(), 330);
}

TEST(WindowConsole, EndsOfTheRunCloseEveryWindowAndThrowProgramEnd) {
  struct Case { const char* what; KitMessage message; };
  const Case cases[] = {
      {"Ctrl-B", {KitMessageType::key_press, kConsoleWindow, kit_key::ctrl_b}},
      {"Ctrl-C", {KitMessageType::key_press, kConsoleWindow, kit_key::ctrl_c}},
      {"console closed", {KitMessageType::close_request, kConsoleWindow, 0}},
      {"another window closed", {KitMessageType::close_request, 5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.kit.type(kConsoleWindow, "ab");
    if (c.message.type == KitMessageType::close_request) {
      f.kit.close_request(c.message.window);
    } else {
      f.kit.key(c.message.window, c.message.key);
    }
    f.kit.key(kConsoleWindow, kit_key::enter);
    std::string answer;
    EXPECT_THROW(f.con.read_line(answer), ProgramEnd);
    EXPECT_TRUE(f.kit.all_closed());
  }
}

// Keys typed while text is written are kept for the next questions, in
// order, as a terminal keeps them.
TEST(WindowConsole, KeysTypedWhileTextIsWrittenAnswerTheNextQuestions) {
  Fixture f;
  f.kit.type(kConsoleWindow, "ab");
  f.kit.key(kConsoleWindow, kit_key::enter);
  f.kit.type(kConsoleWindow, "c");
  f.kit.key(kConsoleWindow, kit_key::enter);
  f.con.write("first? ");
  EXPECT_EQ(f.kit.queued(), 0u);
  EXPECT_EQ(f.con.typed_ahead(), 5u);
  std::string answer;
  ASSERT_TRUE(f.con.read_line(answer));
  EXPECT_EQ(answer, "ab");
  f.con.write("second? ");
  ASSERT_TRUE(f.con.read_line(answer));
  EXPECT_EQ(answer, "c");
  EXPECT_EQ(f.kit.rows(kConsoleWindow), (std::vector<std::string>{"first? ab", "second? c"}));
}

// A close request, Ctrl-B or Ctrl-C taken while text is written ends the run
// at the next question, or at the next tick of long work, never in the
// middle of what the dialogue writes and records.
TEST(WindowConsole, AnEndAskedForWhileTextIsWrittenComesAtTheNextQuestionOrTick) {
  struct Case {
    const char* what;
    KitMessage message;
  };
  const Case cases[] = {
      {"console closed", {KitMessageType::close_request, kConsoleWindow, 0}},
      {"another window closed", {KitMessageType::close_request, 5, 0}},
      {"Ctrl-B", {KitMessageType::key_press, kConsoleWindow, kit_key::ctrl_b}},
      {"Ctrl-C", {KitMessageType::key_press, kConsoleWindow, kit_key::ctrl_c}},
  };
  for (const Case& c : cases) {
    for (const bool question : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (question ? ", then a question" : ", then a tick"));
      Fixture f;
      if (c.message.type == KitMessageType::close_request) {
        f.kit.close_request(c.message.window);
      } else {
        f.kit.key(c.message.window, c.message.key);
      }
      f.kit.type(kConsoleWindow, "x");
      f.con.write("text");
      f.con.write(" and more");
      EXPECT_FALSE(f.kit.all_closed());
      EXPECT_EQ(f.kit.rows(kConsoleWindow).at(0), "text and more");
      f.kit.key(kConsoleWindow, kit_key::enter);
      std::string answer;
      if (question) {
        EXPECT_THROW(f.con.read_line(answer), ProgramEnd);
      } else {
        EXPECT_THROW(f.con.tick(), ProgramEnd);
      }
      EXPECT_TRUE(f.kit.all_closed());
    }
  }
}

TEST(WindowConsole, ListingIsKeptWhenTheWindowIsClosedAtAQuestion) {
  Fixture f;
  Session s(f.con);
  const std::string path = testing::TempDir() + "window_console_listing.tvo";
  ASSERT_TRUE(s.listing.open(path));
  s.listing.line("result before the question");
  f.kit.close_request(kConsoleWindow);
  std::string answer;
  EXPECT_THROW(ask(s, " Question: ", answer), ProgramEnd);
  s.listing.close();
  std::FILE* in = std::fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  char buffer[64] = {};
  ASSERT_NE(std::fgets(buffer, sizeof buffer, in), nullptr);
  std::fclose(in);
  EXPECT_STREQ(buffer, "result before the question\n");
}

TEST(WindowConsole, MinimisedWindowKeepsTheLastFontHeight) {
  Fixture f;
  f.kit.window(kConsoleWindow).size = {0, 0};
  f.con.spoil();
  f.con.write("still drawn");
  EXPECT_EQ(f.con.char_height(), 247);
  EXPECT_EQ(f.kit.rows(kConsoleWindow).at(0), "still drawn");
}

// Long work ticks: a tick takes the pending messages once its clock has gone
// on a whole interval since the last tick that took them, and never on a
// helper thread, whose ticks leave the windows alone.
TEST(WindowConsole, TicksTakeTheMessagesOncePerIntervalOfTheirClock) {
  using namespace std::chrono_literals;
  struct Step {
    std::chrono::milliseconds at;  // on the tick clock
    bool taken;
  };
  const Step steps[] = {{0ms, true}, {49ms, false}, {50ms, true}, {99ms, false}, {100ms, true}, {400ms, true},
                        {449ms, false}, {450ms, true}};
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  const auto start = now;
  Fixture f([&now] { return now; });
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    now = start + step.at;
    f.kit.expose(kConsoleWindow);
    const int clears = f.kit.window(kConsoleWindow).clears;
    f.con.tick();
    EXPECT_EQ(f.kit.queued(), step.taken ? 0u : 1u);
    // What the message spoilt is painted again at once.
    EXPECT_EQ(f.kit.window(kConsoleWindow).clears, clears + (step.taken ? 1 : 0));
    if (!step.taken) f.con.take_messages();  // for the next step
  }
  // A helper thread's tick, however late, takes nothing.
  now += std::chrono::hours(1);
  f.kit.close_request(kConsoleWindow);
  std::thread helper([&f] { f.con.tick(); });
  helper.join();
  EXPECT_EQ(f.kit.queued(), 1u);
  EXPECT_FALSE(f.kit.all_closed());
  EXPECT_THROW(f.con.tick(), ProgramEnd);
  EXPECT_TRUE(f.kit.all_closed());
}

// wcinit.

std::tm day(int year, int month, int mday, int hour = 9, int minute = 5, int second = 3) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(Wcinit, DateAndTimeFromTheClock) {
  struct Case { std::tm when; const char* date; const char* time; };
  const Case cases[] = {
      {day(2019, 12, 5, 9, 5, 3), "05-Dec-2019", "09:05:03   "},
      {day(2019, 1, 1, 0, 0, 0), "01-Jan-2019", "00:00:00   "},
      {day(2024, 2, 29, 23, 59, 59), "29-Feb-2024", "23:59:59   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    FakeKit kit;
    WindowConsole con(kit);
    Session s(con);
    wcinit(s, con, [&c] { return c.when; });
    EXPECT_EQ(s.run.start_date.view(), c.date);
    EXPECT_EQ(s.run.start_time.view(), c.time);
  }
}

TEST(Wcinit, WindowGeometryForSeveralScreens) {
  struct Case { PixelSize screen; WindowStyle window; };
  // x = max(0, width - 646), y = 0, width = min(width, 640), height = height - 101.
  const Case cases[] = {
      {{1024, 768}, {103, 378, 0, 640, 667, "", 64}},
      {{1920, 1080}, {103, 1274, 0, 640, 979, "", 64}},
      {{646, 600}, {103, 0, 0, 640, 499, "", 64}},
      {{640, 480}, {103, 0, 0, 640, 379, "", 64}},
      {{600, 400}, {103, 0, 0, 600, 299, "", 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen.width << " x " << c.screen.height);
    FakeKit kit(c.screen);
    WindowConsole con(kit);
    Session s(con);
    wcinit(s, con, [] { return day(2019, 12, 5); });
    const WindowStyle& w = kit.window(kConsoleWindow).style;
    EXPECT_EQ(w.flags, c.window.flags);
    EXPECT_EQ(w.x, c.window.x);
    EXPECT_EQ(w.y, c.window.y);
    EXPECT_EQ(w.width, c.window.width);
    EXPECT_EQ(w.height, c.window.height);
    EXPECT_EQ(w.extra, c.window.extra);
    EXPECT_EQ(w.title, "TARVO Version 2019/1 for Windows");
  }
}

TEST(Wcinit, ColoursTitleBoxAndSizeReport) {
  FakeKit kit({1024, 768}, 256);
  kit.log_calls = true;
  WindowConsole con(kit);
  Session s(con);
  wcinit(s, con, [] { return day(2019, 12, 5); });
  EXPECT_EQ(s.disp.colour_prompt, ESC + "[32;40m");
  EXPECT_EQ(s.disp.colour_label, ESC + "[37;44m");
  EXPECT_EQ(s.disp.colour_error, ESC + "[31;40m");
  EXPECT_EQ(s.disp.colour_text, ESC + "[36;40m");
  EXPECT_TRUE(kit.initialised());
  for (const int on : {1, 7, 8, 9}) EXPECT_TRUE(kit.message_type_on(on)) << on;
  for (const int off : {2, 3, 4, 5, 6, 10, 12}) EXPECT_FALSE(kit.message_type_on(off)) << off;
  EXPECT_EQ(kit.window(kConsoleWindow).status, "PgUp/PgDn scrolls text;   only graphics window may be resized");
  EXPECT_EQ(con.current_colour(), 6);

  const std::string rule = " " + std::string(72, '+');
  // Window 640 x 667; font nint(165000 / 667) = 247 units; cell
  // nint(640 x 125 / 10000) = 8 by nint(667 x 247 / 10000) = 16 pixels.
  const std::vector<std::string> page = {
      "",
      rule,
      " +  TARVO - Reciprocal space exploration  - Version 2019/1 for Windows  +",
      rule,
      "",
      " Screen size: 1024 x  768",
      " Window size:  640 x  667",
      " Font size:      8 x   16  (  125 x  247 )",
      " Number of colors:    256",
  };
  EXPECT_EQ(kit.rows(kConsoleWindow), page);
  // The title box in the prompt colour (kit colour 11), the report in the
  // text colour (12).
  for (const FakeKit::Text& t : kit.window(kConsoleWindow).texts) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(t.style.colour, t.text.find('+') != std::string::npos ? 11 : 12);
  }

  // The kit's operations in the order of the start-up.
  const std::vector<std::string> order = {"initialise", "switch_messages", "screen_size", "open_window",
                                          "clear_window", "status_text", "peek_message", "text_style",
                                          "draw_text", "window_size", "colour_count"};
  std::size_t at = 0;
  for (const std::string& call : kit.calls) {
    if (at < order.size() && call == order[at]) ++at;
  }
  EXPECT_EQ(at, order.size()) << "missing or out of order: " << (at < order.size() ? order[at] : "");
}

TEST(Wcinit, CloseRequestDuringStartUpEndsTheRun) {
  FakeKit kit;
  WindowConsole con(kit);
  Session s(con);
  kit.close_request(kConsoleWindow);
  kit.switch_messages(KitMessageType::close_request, true);
  EXPECT_THROW(wcinit(s, con, [] { return day(2019, 1, 1); }), ProgramEnd);
  EXPECT_TRUE(kit.all_closed());
}

TEST(Wcinit, ColourCountTooWideForSevenPlacesIsWrittenWhole) {
  FakeKit kit({1024, 768}, 16777216);
  WindowConsole con(kit);
  Session s(con);
  wcinit(s, con, [] { return day(2019, 1, 1); });
  EXPECT_EQ(kit.rows(kConsoleWindow).back(), " Number of colors: 16777216");
}

}  // namespace
}  // namespace tarvo
