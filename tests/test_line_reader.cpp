// The line source of every reader: 80-column records from a file or from a
// string, with the same records either way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/line_reader.hpp"
#include "dialogue_harness.hpp"

namespace tarvo {
namespace {

// The records of a reader, without their padding blanks.
std::vector<std::string> records(LineReader& in) {
  std::vector<std::string> out;
  std::string_view record;
  while (in.next(record)) {
    EXPECT_EQ(record.size(), LineReader::kWidth);
    out.emplace_back(record.substr(0, record.find_last_not_of(' ') + 1));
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

}  // namespace
}  // namespace tarvo
