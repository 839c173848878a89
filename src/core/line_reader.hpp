// Reads text line by line as fixed 80-character records: a longer line is
// cut, a shorter one padded with blanks, and control characters become blanks
// before anyone parses the line. The text comes from a file or from memory (a
// string, so that a reader's tests need no files). One buffer serves the whole
// text, so reading millions of records allocates nothing per line.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

class LineReader {
 public:
  static constexpr std::size_t kWidth = 80;

  LineReader() = default;
  explicit LineReader(const std::string& path) { open(path); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() { close(); }

  bool open(const std::string& path);
  // Reads the lines of `text`, which is copied: the caller's string need not
  // outlive the reader.
  void open_text(std::string_view text);
  bool is_open() const { return open_; }
  void close();

  // The next record (exactly 80 characters), or false at the end of the text.
  bool next(std::string_view& record);
  // Number of lines read so far.
  long line_number() const { return line_number_; }

 private:
  bool refill();

  std::FILE* file_ = nullptr;  // none when reading from memory
  bool open_ = false;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
  std::array<char, kWidth> record_{};
  long line_number_ = 0;
};

}  // namespace tarvo
