// Reads text line by line, each line in one of two forms: next() gives it
// as a fixed 80-character record, cut after column 80 and padded with
// blanks, for the formats of fixed columns; next_line() gives it whole, cut
// only after kLongestLine characters, for the formats whose items may stand
// anywhere on a line (the XDS header). Either way control characters become
// blanks before anyone parses the line, and LF, CR LF and a lone CR each end
// a line, however far away: what lies beyond the part given is passed over.
// The text comes from a file or from memory (a string, so that a reader's
// tests need no files). One buffer serves the whole text, so reading
// millions of records allocates nothing per line. A UTF-8 byte-order mark
// before the first line is passed over.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/keep_alive.hpp"

namespace tarvo {

// kUtf16: a text file saved as UTF-16, which no reader here can take: read
// byte by byte it gives numbers that are no part of the file. kNotText: a
// file whose first line holds a NUL byte otherwise (saved as UTF-32, a file
// of NULs, a binary file), which no plain text has: read as text it gives
// records of blanks and stray characters.
enum class FileOpenStatus { kOk, kCannotOpen, kNotRegularFile, kUtf16, kNotText };

// Whether text that begins with `start` (as much of the file's start as was
// read) was saved as UTF-16: it begins with one of that encoding's
// byte-order marks, or its first line holds NUL bytes at every other place,
// as the ASCII characters of such a file do.
bool looks_like_utf16(std::string_view start);

// How text that begins with `start` is taken: kOk for plain text, kUtf16,
// or kNotText for a UTF-32 byte-order mark or a first line (as much of it as
// `start` holds) with a NUL byte in it.
FileOpenStatus text_status(std::string_view start);

// What many Windows editors write before the first line of a text file
// saved as UTF-8: no part of the text, so every reader of text passes it
// over, and a first record keeps its columns.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Opens `path` for reading when it names a regular file; anything else (a
// device, a pipe, a folder) is refused with kNotRegularFile, as it may give
// text without end or not be readable twice, and a file that is no plain
// text with kUtf16 or kNotText (text_status). Null unless the status is kOk;
// with kCannotOpen, `error` is the system's error number.
std::FILE* open_regular_file(const std::string& path, FileOpenStatus& status, int* error = nullptr);

class LineReader {
 public:
  static constexpr std::size_t kWidth = 80;
  // A line longer than this is no line of any reflection file (a file
  // without line ends, or a damaged one): its record is still its first 80
  // columns, but the reader says so (overlong()), so that a reader of fixed
  // columns can count the passed-over rest as a bad record.
  static constexpr std::size_t kLongestLine = 1 << 16;

  using OpenStatus = FileOpenStatus;

  LineReader() = default;
  explicit LineReader(const std::string& path) { open(path); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() { close(); }

  // Opens a regular file; anything else (a device, a pipe, a folder) is
  // refused, as it may never end.
  OpenStatus try_open(const std::string& path);
  bool open(const std::string& path) { return try_open(path) == OpenStatus::kOk; }
  // Reads the lines of `text`, which is copied: the caller's string need not
  // outlive the reader. Text saved as UTF-16, or otherwise no plain text,
  // gives no line (utf16(), not_text()).
  void open_text(std::string_view text);
  // The last text opened was refused as UTF-16, or as no plain text.
  bool utf16() const { return refused_ == OpenStatus::kUtf16; }
  bool not_text() const { return refused_ == OpenStatus::kNotText; }
  // Why the last try_open found no file (the system's error number), when
  // it gave kCannotOpen.
  int open_error() const { return open_error_; }
  bool is_open() const { return open_; }
  void close();

  // The next record (exactly 80 characters), or false at the end of the text.
  bool next(std::string_view& record);
  // The next line whole, for the formats whose items may stand anywhere on
  // it: without its line end, control characters as blanks, cut after
  // kLongestLine characters (overlong() then says so). The view holds until
  // the next call.
  bool next_line(std::string_view& line);
  // Whether the line of the last record was longer than kLongestLine.
  bool overlong() const { return overlong_; }
  // The record of a line of `length` characters that holds no line end: its
  // first kWidth characters, control characters as blanks, padded with
  // blanks.
  static void fill_record(const char* line, std::size_t length, std::array<char, kWidth>& record);
  // Number of lines read so far.
  long line_number() const { return line_number_; }

  // The text not yet read, for readers that split it among threads (see
  // line_pieces.hpp). start_rest() settles where the rest begins; then
  // read_rest copies up to n characters from `offset` characters into the
  // rest and gives how many it copied, fewer than n only at the end of the
  // text. read_rest changes nothing, so several threads may call it at once.
  // finish_rest() leaves the reader at the end of the text.
  void start_rest();
  std::size_t read_rest(std::uint64_t offset, char* to, std::size_t n) const;
  void finish_rest();

  // What a long read of the rest lets tick (see keep_alive.hpp): the console
  // of the import, which must outlive the reading; by default nothing.
  void keep_alive(KeepAlive& alive) { alive_ = &alive; }
  KeepAlive& keep_alive() const { return *alive_; }

 private:
  bool refill();
  // Passes over a byte-order mark at the start of the text.
  void pass_byte_order_mark();
  // Where the next LF at or after begin_ lies in the buffer; end_ when the
  // buffer holds none. Found once and kept until passed, so that lines that
  // end in CR alone do not search the same text again and again.
  std::size_t next_lf();

  std::FILE* file_ = nullptr;  // none when reading from memory
  bool open_ = false;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
  bool at_start_ = false;     // nothing read yet: a byte-order mark may come
  std::size_t lf_ = 0;        // the LF next_lf() found, while lf_known_
  bool lf_known_ = false;
  bool lf_after_cr_ = false;  // the last line ended with CR at the buffer's end
  bool overlong_ = false;
  std::array<char, kWidth> record_{};
  bool whole_ = false;  // next() keeps the whole line in line_ too
  std::string line_;    // its capacity kept from line to line
  OpenStatus refused_ = OpenStatus::kOk;  // kUtf16 or kNotText: the text refused
  int open_error_ = 0;
  long line_number_ = 0;
  std::uint64_t file_read_ = 0;  // characters of the file in the buffer or passed
  // Without pread (Windows) a read where the text lies moves the descriptor's
  // one position: the threads of read_rest take turns.
  mutable std::mutex position_;
  KeepAlive idle_;
  KeepAlive* alive_ = &idle_;
};

}  // namespace tarvo
