// Reading in pieces on all threads gives the records of the line reader, in
// its order, whatever the size of the pieces: random texts with every kind of
// line end, control characters and over-long lines, from memory and from a
// file, also after some lines were read one by one.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/keep_alive.hpp"
#include "core/line_pieces.hpp"
#include "core/session.hpp"
#include "dialogue_harness.hpp"

namespace tarvo {
namespace {

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Memory that runs out while a file is read in pieces, on whichever thread,
// must come back as std::bad_alloc, which the program reports as out of
// memory; the C library must never be left to end the process on its own.
// Run in a fresh process (no thread has read in pieces yet) whose address
// space may not grow: the heap is used up but for room for the two rounds
// of pieces, so that the very next allocation, whichever it is, fails.
TEST(LinePiecesDeathTest, MemoryRunningOutIsAnErrorNotAnAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "   1   2   3  100.00    1.00\n";
    LineReader in;
    in.open_text(text);
    // The helper threads start while there is memory.
    parallel_blocks(0, 64, 1, [](std::int64_t, std::int64_t, std::int64_t) {});
    const std::size_t round = sizeof(TextPiece<int>) * static_cast<std::size_t>(kPiecesPerRound);
    // Volatile: the compiler would drop a malloc whose block is only freed.
    [[maybe_unused]] static void* volatile kept;
    void* volatile room[2];
    for (int i = 0; i < 2; ++i) {
      room[i] = std::malloc(round);
      kept = std::malloc(16);  // keeps the room apart from what lies after it
    }
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    setrlimit(RLIMIT_AS, &limit);
    // Every free block of every size taken, largest first.
    auto take_all = [](std::size_t size) {
      for (void* p = std::malloc(size); p != nullptr; p = std::malloc(size)) kept = p;
    };
    for (std::size_t size = std::size_t{1} << 20; size >= 2048; size /= 2) take_all(size);
    for (std::size_t size = 1024; size >= 8; size -= 8) take_all(size);
    std::free(room[0]);
    std::free(room[1]);
    try {
      read_rest_in_pieces<int>(
          in, [](std::string_view, bool, std::vector<int>& entries) { entries.push_back(1); return true; },
          [](int) { return true; }, 4096);
      std::fputs("read to the end\n", stderr);
    } catch (const std::bad_alloc&) {
      std::fputs("out of memory reported\n", stderr);
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "out of memory reported");
}
#endif

// A record, marked "+" at its end when its line was over-long.
std::string marked(std::string_view record, bool overlong) { return std::string(record) + (overlong ? "+" : ""); }

std::vector<std::string> records_one_by_one(LineReader& in) {
  std::vector<std::string> out;
  std::string_view record;
  while (in.next(record)) out.push_back(marked(record, in.overlong()));
  return out;
}

// The records of the rest of `in`, read in pieces of `piece` characters.
std::vector<std::string> records_in_pieces(LineReader& in, std::size_t piece) {
  std::vector<std::string> out;
  read_rest_in_pieces<std::string>(
      in,
      [](std::string_view record, bool overlong, std::vector<std::string>& entries) {
        entries.push_back(marked(record, overlong));
        return true;
      },
      [&out](const std::string& record) {
        out.push_back(record);
        return true;
      },
      piece);
  std::string_view after;
  EXPECT_FALSE(in.next(after));  // the reader is at the end
  return out;
}

// Lines of random length (some beyond column 80, a few about the longest
// line, and a few three times as long, over many pieces, whose rest is passed
// over) with LF, CR LF, lone CR or no end, blanks, tabs and DEL among them.
std::string random_text(std::mt19937& random, bool long_lines) {
  std::uniform_int_distribution<int> lines(0, 60), length(0, 120), end(0, 9), kind(0, 15);
  std::string text;
  const int n = lines(random);
  for (int i = 0; i < n; ++i) {
    int l = length(random);
    if (long_lines) {
      const int k = kind(random);
      if (k == 0) l = static_cast<int>(LineReader::kLongestLine) - 2 + length(random) % 5;
      if (k == 1 && end(random) < 3) l = 3 * static_cast<int>(LineReader::kLongestLine) + length(random);
    }
    for (int c = 0; c < l; ++c) {
      const int k = kind(random);
      text += k == 0 ? '\t' : k == 1 ? '\x7f' : k < 6 ? ' ' : static_cast<char>('0' + k);
    }
    const int e = end(random);
    text += e < 5 ? "\n" : e < 7 ? "\r\n" : e < 9 ? "\r" : "";
  }
  return text;
}

TEST(LinePieces, SameRecordsAsTheLineReader) {
  std::mt19937 random(2718);
  const std::size_t pieces[] = {1, 2, 3, 5, 17, 100, 4096, kPieceCharacters};
  for (int t = 0; t < 200; ++t) {
    // Over-long lines in a few texts, read in larger pieces only (tiny pieces
    // of such text would take long, not test more).
    const bool long_lines = t % 20 == 0;
    const std::string text = random_text(random, long_lines);
    SCOPED_TRACE(testing::Message() << "text " << t << " of " << text.size() << " characters");
    LineReader reference;
    reference.open_text(text);
    const std::vector<std::string> expected = records_one_by_one(reference);
    for (std::size_t piece : pieces) {
      if (long_lines && piece < 4096) continue;
      // The smallest pieces, with a round of threads for every few
      // characters, on some texts only.
      if (piece < 5 && t % 5 != 0) continue;
      SCOPED_TRACE(testing::Message() << "pieces of " << piece);
      LineReader memory;
      memory.open_text(text);
      EXPECT_EQ(records_in_pieces(memory, piece), expected);
    }
    // From a file, after a few records read one by one.
    tarvo_test::ScratchDir dir;
    dir.write("t.txt", text);
    for (std::size_t first : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      LineReader file;
      ASSERT_TRUE(file.open((dir / "t.txt").string()));
      std::vector<std::string> got;
      std::string_view record;
      while (got.size() < first && file.next(record)) got.push_back(marked(record, file.overlong()));
      for (const std::string& r : records_in_pieces(file, long_lines ? 4096 : 7)) got.push_back(r);
      EXPECT_EQ(got, expected) << "after " << first;
    }
    if (HasFailure()) return;
  }
}

TEST(LinePieces, CrLfSplitByTheBufferEndBeforeTheRest) {
  // The line reader's buffer (1 MiB) ends between the CR and the LF of a
  // line read one by one: the LF belongs to that line, not to the rest.
  std::string text;
  while (text.size() < (std::size_t{1} << 20) - 2) text += "y\n";
  text.resize((std::size_t{1} << 20) - 2);
  text += "z\r\nlast\n";
  tarvo_test::ScratchDir dir;
  dir.write("t.txt", text);
  LineReader file;
  ASSERT_TRUE(file.open((dir / "t.txt").string()));
  std::string_view record;
  while (file.next(record) && record[0] != 'z') {
  }
  ASSERT_EQ(record[0], 'z');
  const std::vector<std::string> rest = records_in_pieces(file, 3);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].substr(0, 5), "last ");
}

TEST(LinePieces, ParseAndTakeStopTheReading) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += std::to_string(i) + (i % 3 == 0 ? "\r\n" : "\n");
  // Parsing stops after the record "2500"; taking stops at "4000" whichever
  // comes first.
  struct Case {
    int parse_stop, take_stop, last;
  };
  for (const Case c : {Case{2500, 4000, 2500}, Case{4800, 1200, 1200}}) {
    for (std::size_t piece : {std::size_t{5}, std::size_t{64}, kPieceCharacters}) {
      SCOPED_TRACE(testing::Message() << c.parse_stop << ' ' << c.take_stop << " pieces of " << piece);
      LineReader in;
      in.open_text(text);
      std::vector<int> taken;
      read_rest_in_pieces<int>(
          in,
          [&c](std::string_view record, bool, std::vector<int>& entries) {
            entries.push_back(std::stoi(std::string(record)));
            return entries.back() != c.parse_stop;
          },
          [&](int v) {
            taken.push_back(v);
            return v != c.take_stop;
          },
          piece);
      ASSERT_EQ(taken.size(), static_cast<std::size_t>(c.last + 1));
      for (int i = 0; i <= c.last; ++i) ASSERT_EQ(taken[static_cast<std::size_t>(i)], i);
    }
  }
}

// A read of many pieces lets the reader's KeepAlive tick after every piece,
// on whichever thread read it, so that a window console takes its messages
// all through a large file; a tick that ends the run (the console window
// closed) stops the reading, and the end comes out of it.
TEST(LinePieces, ALongReadTicksAfterEveryPieceAndATickMayEndIt) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "   1   2   3  " + std::to_string(i) + "\n";
  constexpr std::size_t kPiece = 1000;
  const std::size_t pieces = text.size() / kPiece;
  struct Counting : KeepAlive {
    std::atomic<int> ticks{0};
    int end_at = 0;  // 0: never
    void tick() override {
      if (++ticks == end_at) throw ProgramEnd{0};
    }
  };
  LineReader reference;
  reference.open_text(text);
  const std::vector<std::string> expected = records_one_by_one(reference);
  {
    Counting alive;
    LineReader in;
    in.open_text(text);
    in.keep_alive(alive);
    EXPECT_EQ(records_in_pieces(in, kPiece), expected);
    EXPECT_GE(alive.ticks, static_cast<int>(pieces));
  }
  {
    Counting alive;
    alive.end_at = 20;
    LineReader in;
    in.open_text(text);
    in.keep_alive(alive);
    std::size_t taken = 0;
    auto parse = [](std::string_view, bool, std::vector<int>& entries) {
      entries.push_back(0);
      return true;
    };
    EXPECT_THROW(read_rest_in_pieces<int>(in, parse, [&taken](int) { return ++taken > 0; }, kPiece), ProgramEnd);
    EXPECT_LT(taken, expected.size());
  }
}

}  // namespace
}  // namespace tarvo
