// The line source of every reader: 80-column records from a file or from a
// string, with the same records either way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/line_reader.hpp"
#include "dialogue_harness.hpp"

namespace tarvo {
namespace {

// The records of a reader, without their padding blanks; one whose line was
// longer than the longest line is marked "+".
std::vector<std::string> records(LineReader& in) {
  std::vector<std::string> out;
  std::string_view record;
  while (in.next(record)) {
    EXPECT_EQ(record.size(), LineReader::kWidth);
    out.emplace_back(record.substr(0, record.find_last_not_of(' ') + 1));
    if (in.overlong()) out.back() += "+";
  }
  return out;
}

TEST(LineReader, RecordsFromMemoryAndFromAFileAgree) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> records;
  };
  const std::string long_line = std::string(79, 'a') + "bc";  // 81 characters
  const Case cases[] = {
      {"nothing", "", {}},
      {"one line without a newline", "   1   2   3", {"   1   2   3"}},
      // A final newline ends the last line; it does not start another.
      {"two lines", "a\nb\n", {"a", "b"}},
      {"an empty line in between", "a\n\nb", {"a", "", "b"}},
      // Carriage returns, tabs and other control codes are blanks.
      {"CR LF and a tab", "x\r\n\ty\x7f" "z\r\n", {"x", " y z"}},
      {"a line beyond column 80 is cut", long_line + "\nnext", {std::string(79, 'a') + "b", "next"}},
      // Files from old Macintosh programs end their lines with CR alone.
      {"a lone CR ends a line", "a\rb\rc", {"a", "b", "c"}},
      {"CR LF is one line end, LF CR and CR CR are two", "a\r\nb\n\rc\r\rd\r", {"a", "b", "", "c", "", "d"}},
      {"a CR beyond column 80", long_line + "\rnext\r\n", {std::string(79, 'a') + "b", "next"}},
      // The LF found ahead of lines ended by CR alone stays the line end of
      // its own line only.
      {"lines ended by CR before an LF", long_line + "\r" + long_line + "\rx\ry\nz",
       {std::string(79, 'a') + "b", std::string(79, 'a') + "b", "x", "y", "z"}},
      // A line longer than the longest a line may be is one record all the
      // same, marked over-long; one of exactly that length is an ordinary
      // record.
      {"lines longer than the longest",
       std::string(2 * LineReader::kLongestLine + 5, 'a') + "\n" + std::string(LineReader::kLongestLine, 'c') + "\nd",
       {std::string(80, 'a') + "+", std::string(80, 'c'), "d"}},
      // What lies beyond the longest line never becomes a record of its own,
      // whatever it holds and however the line ends.
      {"the rest of an over-long line is passed over",
       "   1   1   1  100.00    1.00" + std::string(LineReader::kLongestLine, ' ') + "   3   3   3  777.00    7.00\r\n" +
           "   2   2   2  555.00    5.00\r" + std::string(LineReader::kLongestLine + 1, 'x') + "\r" + "   0   0   0",
       {"   1   1   1  100.00    1.00+", "   2   2   2  555.00    5.00", std::string(80, 'x') + "+", "   0   0   0"}},
      {"an over-long line at the end of the text", "a\n" + std::string(LineReader::kLongestLine + 1, 'z'),
       {"a", std::string(80, 'z') + "+"}},
      // Longer than the reader's buffer (1 MiB): the line is passed over a
      // fill at a time.
      {"a line over several fills of the buffer", std::string(5 << 19, 'y') + "\r\nlast\n",
       {std::string(80, 'y') + "+", "last"}},
      // Windows editors write a UTF-8 byte-order mark before the first line:
      // no part of it, so its columns stay where they are. Anywhere else
      // the same bytes are text.
      {"a byte-order mark before the first line", "\xEF\xBB\xBF   1   2   3\n\xEF\xBB\xBF" "b\n",
       {"   1   2   3", "\xEF\xBB\xBF" "b"}},
      {"a byte-order mark and nothing else", "\xEF\xBB\xBF", {}},
      {"a byte-order mark before an empty line", "\xEF\xBB\xBF\r\nx", {"", "x"}},
      {"a mark cut short is text", "\xEF\xBB" "a\n", {"\xEF\xBB" "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineReader memory;
    memory.open_text(c.text);
    EXPECT_TRUE(memory.is_open());
    EXPECT_EQ(records(memory), c.records);
    EXPECT_EQ(memory.line_number(), static_cast<long>(c.records.size()));

    tarvo_test::ScratchDir dir;
    dir.write("f.txt", c.text);
    LineReader file;
    ASSERT_TRUE(file.open((dir / "f.txt").string()));
    EXPECT_EQ(records(file), c.records);
  }
}

TEST(LineReader, CrLfSplitByTheBufferEndIsOneLineEnd) {
  // 2^19 - 1 lines "y" put the CR after "z" on the last byte of the
  // reader's 1 MB buffer and its LF on the first byte of the next fill.
  const std::string text = [] {
    std::string t;
    for (int i = 0; i < (1 << 19) - 1; ++i) t += "y\n";
    return t + "z\r\nw\n";
  }();
  ASSERT_EQ(text.find("\r\n"), (1u << 20) - 1);
  tarvo_test::ScratchDir dir;
  dir.write("f.txt", text);
  LineReader file;
  ASSERT_TRUE(file.open((dir / "f.txt").string()));
  const std::vector<std::string> got = records(file);
  ASSERT_EQ(got.size(), (1u << 19) + 1);
  EXPECT_EQ(got[(1 << 19) - 1], "z");
  EXPECT_EQ(got.back(), "w");
}

TEST(LineReader, ReadsRegularFilesOnly) {
  tarvo_test::ScratchDir dir;
  dir.write("f.hkl", "   1   2   3\n");
  std::filesystem::create_directory(dir / "folder");
#if !defined(_WIN32)
  std::filesystem::create_symlink("/dev/zero", dir / "zero.hkl");
  ASSERT_EQ(mkfifo((dir / "pipe.hkl").c_str(), 0600), 0);
#endif
  struct Case {
    std::string name;
    LineReader::OpenStatus status;
  };
  const Case cases[] = {
      {"f.hkl", LineReader::OpenStatus::kOk},
      {"missing.hkl", LineReader::OpenStatus::kCannotOpen},
      // Each of these would give text without end, or none.
#if !defined(_WIN32)
      {"zero.hkl", LineReader::OpenStatus::kNotRegularFile},
      {"pipe.hkl", LineReader::OpenStatus::kNotRegularFile},
#endif
      {"folder", LineReader::OpenStatus::kNotRegularFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineReader in;
    EXPECT_EQ(in.try_open((dir / c.name).string()), c.status);
    EXPECT_EQ(in.is_open(), c.status == LineReader::OpenStatus::kOk);
  }
}

TEST(LineReader, TextIsCopiedAndReopeningStartsAgain) {
  LineReader in;
  {
    std::string text = "first\nsecond\n";
    in.open_text(text);
    text.assign(text.size(), '#');  // the reader keeps its own copy
  }
  std::string_view record;
  ASSERT_TRUE(in.next(record));
  EXPECT_TRUE(record.starts_with("first "));
  in.open_text("other");
  EXPECT_EQ(records(in), std::vector<std::string>{"other"});
  in.close();
  EXPECT_FALSE(in.is_open());
  EXPECT_FALSE(in.next(record));
}

// The rest of a file beyond the reader's buffer is read where it lies by
// several threads at once, as the readers that split a large file do: each
// gets the text at its own offset, whatever the others read meanwhile.
TEST(LineReader, RestReadOnManyThreadsAtOnceIsTheTextWhereItLies) {
  // 3 MiB of numbered lines: every stretch of the text is found once only.
  std::string text;
  for (int i = 0; text.size() < (std::size_t{3} << 20); ++i) text += std::to_string(i) + "\n";
  tarvo_test::ScratchDir dir;
  dir.write("f.txt", text);
  LineReader in;
  ASSERT_TRUE(in.open((dir / "f.txt").string()));
  std::string_view record;
  ASSERT_TRUE(in.next(record));
  in.start_rest();
  const std::size_t rest_begins = text.find('\n') + 1;
  constexpr int kThreads = 8;
  constexpr std::size_t kStretch = 4000;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string got(kStretch, ' ');
      for (int n = 0; n < 200; ++n) {
        // Offsets all over the rest, beyond the buffer most of them.
        const std::size_t offset = (static_cast<std::size_t>(t) * 977 + static_cast<std::size_t>(n) * 15013) *
                                   7 % (text.size() - rest_begins - kStretch);
        const std::size_t copied = in.read_rest(offset, got.data(), kStretch);
        if (copied != kStretch || got != text.substr(rest_begins + offset, kStretch)) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace tarvo
