#include "core/line_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvo {

namespace {
constexpr std::size_t kBufferSize = 1 << 20;
}

namespace {

// A descriptor to read the file through, or -1.
int open_for_reading(const std::string& path) {
#if defined(_WIN32)
  // Records are read as bytes: CR LF ends a line like LF, and a Ctrl-Z in a
  // file is no end of it.
  return ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  // Without O_NONBLOCK a FIFO would hold the open until something writes to
  // it; a regular file reads the same either way.
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
}

// Up to n bytes of the file from `at` on, leaving the descriptor's own
// position alone; -1 after an error.
long long read_at(int fd, char* to, std::size_t n, std::uint64_t at) {
#if defined(_WIN32)
  // No pread: the position is moved and put back, while the other threads
  // of the reading wait their turn (read_rest).
  const long long kept = ::_lseeki64(fd, 0, SEEK_CUR);
  if (kept < 0 || ::_lseeki64(fd, static_cast<long long>(at), SEEK_SET) < 0) return -1;
  const int got = ::_read(fd, to, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
  ::_lseeki64(fd, kept, SEEK_SET);
  return got;
#else
  for (;;) {
    const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
#endif
}

// Control characters (codes below 32 and 127) as blanks.
void blank_controls(std::string& line) {
  for (char& c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) c = ' ';
  }
}

// How much of a file's start is looked at for the marks of UTF-16 and for
// NUL bytes in its first line.
constexpr std::size_t kTextLook = 4096;

}  // namespace

bool looks_like_utf16(std::string_view start) {
  if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")) return true;
  // The first line and the byte after its LF: in UTF-16 the NUL of an ASCII
  // character may stand on either side of it. Its NULs stand at every other
  // byte, between characters, half the line; a run of NULs alone (a file
  // with holes, say) or a stray one is no text of that kind.
  const std::size_t lf = start.find('\n');
  const std::string_view first = lf == std::string_view::npos ? start : start.substr(0, lf + 2);
  std::size_t nuls[2] = {0, 0};
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (first[i] == '\0') ++nuls[i % 2];
  }
  const std::size_t all = nuls[0] + nuls[1];
  return all < first.size() && (nuls[0] == 0) != (nuls[1] == 0) && 4 * all >= first.size();
}

FileOpenStatus text_status(std::string_view start) {
  // The marks of UTF-32 first: the little-endian one begins as UTF-16's.
  if (start.starts_with(std::string_view("\xFF\xFE\0\0", 4)) ||
      start.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
    return FileOpenStatus::kNotText;
  }
  if (looks_like_utf16(start)) return FileOpenStatus::kUtf16;
  const std::string_view first = start.substr(0, start.find_first_of("\r\n"));
  return first.find('\0') == std::string_view::npos ? FileOpenStatus::kOk : FileOpenStatus::kNotText;
}

std::FILE* open_regular_file(const std::string& path, FileOpenStatus& status, int* error) {
  const int fd = open_for_reading(path);
  if (error != nullptr) *error = fd < 0 ? errno : 0;
  status = FileOpenStatus::kCannotOpen;
#if defined(_WIN32)
  // A folder does not open at all on Windows; it is still a name that
  // reaches something other than a file.
  struct stat named {};
  if (fd < 0 && ::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
    status = FileOpenStatus::kNotRegularFile;
  }
#endif
  if (fd < 0) return nullptr;
  struct stat st {};
  // A device or a pipe can give text without end (a link to the zero device
  // never says end of file), so only a regular file is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    status = FileOpenStatus::kNotRegularFile;
    return nullptr;
  }
  // A text saved as UTF-16, or no plain text at all, is refused here, once
  // for every reader of text.
  char start[kTextLook];
  const long long got = read_at(fd, start, sizeof start, 0);
  const FileOpenStatus text = got > 0 ? text_status(std::string_view(start, static_cast<std::size_t>(got)))
                                      : FileOpenStatus::kOk;
  if (text != FileOpenStatus::kOk) {
    ::close(fd);
    status = text;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    if (error != nullptr) *error = errno;
    ::close(fd);
    return nullptr;
  }
  status = FileOpenStatus::kOk;
  return file;
}

LineReader::OpenStatus LineReader::try_open(const std::string& path) {
  close();
  OpenStatus status;
  file_ = open_regular_file(path, status, &open_error_);
  refused_ = status == OpenStatus::kUtf16 || status == OpenStatus::kNotText ? status : OpenStatus::kOk;
  if (file_ == nullptr) return status;
  buffer_.resize(kBufferSize);
  begin_ = end_ = 0;
  eof_ = false;
  at_start_ = true;
  lf_known_ = false;
  lf_after_cr_ = false;
  line_number_ = 0;
  file_read_ = 0;
  open_ = true;
  return OpenStatus::kOk;
}

void LineReader::open_text(std::string_view text) {
  close();
  refused_ = text_status(text.substr(0, kTextLook));
  if (refused_ != OpenStatus::kOk) text = {};
  // The whole text is the buffer, already at its end: refill has nothing to
  // add, and next() runs as over a file.
  buffer_.assign(text.begin(), text.end());
  begin_ = 0;
  end_ = buffer_.size();
  eof_ = true;
  at_start_ = true;
  lf_known_ = false;
  lf_after_cr_ = false;
  line_number_ = 0;
  open_ = true;
}

void LineReader::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  open_ = false;
  // Nothing left in the buffer: next() finds the end without asking whether
  // the reader is open.
  begin_ = end_ = 0;
  lf_known_ = false;
}

bool LineReader::refill() {
  if (eof_ || file_ == nullptr) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
  if (got == 0) eof_ = true;
  end_ += got;
  file_read_ += got;
  lf_known_ = false;
  return got > 0;
}

std::size_t LineReader::next_lf() {
  if (!lf_known_ || lf_ < begin_) {
    const void* lf = std::memchr(buffer_.data() + begin_, '\n', end_ - begin_);
    lf_ = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.data()) : end_;
    lf_known_ = true;
  }
  return lf_;
}

void LineReader::pass_byte_order_mark() {
  at_start_ = false;
  while (end_ - begin_ < kByteOrderMark.size() && refill()) {
  }
  if (std::string_view(buffer_.data() + begin_, end_ - begin_).starts_with(kByteOrderMark)) {
    begin_ += kByteOrderMark.size();
  }
}

bool LineReader::next(std::string_view& record) {
  if (at_start_) pass_byte_order_mark();
  // The LF of a CR LF pair whose CR ended the last line at the end of the
  // buffer.
  if (lf_after_cr_) {
    lf_after_cr_ = false;
    if ((begin_ < end_ || refill()) && buffer_[begin_] == '\n') ++begin_;
  }
  overlong_ = false;
  // The usual line: its LF already in the buffer and no CR before it. One
  // search finds the end, and the record is copied without a test per
  // character for the end.
  if (begin_ < end_ && next_lf() < end_) {
    const char* const start = buffer_.data() + begin_;
    const std::size_t length = lf_ - begin_;
    if (std::memchr(start, '\r', length) == nullptr) {
      fill_record(start, length, record_);
      if (whole_) {
        line_.assign(start, std::min(length, kLongestLine));
        blank_controls(line_);
      }
      begin_ += length + 1;
      ++line_number_;
      overlong_ = length > kLongestLine;
      record = std::string_view(record_.data(), kWidth);
      return true;
    }
  }
  std::size_t taken = 0;  // characters of the record filled
  std::size_t length = 0;  // characters of the line passed
  bool any = false;
  record_.fill(' ');
  if (whole_) line_.clear();
  for (;;) {
    if (begin_ == end_ && !refill()) break;
    any = true;
    const char* const start = buffer_.data() + begin_;
    const std::size_t avail = end_ - begin_;
    // The record's columns: every character is looked at anyway, so a line
    // end among them is found on the way.
    std::size_t i = 0;
    char ends = 0;
    for (; i < avail && taken < kWidth; ++i, ++taken) {
      const unsigned char c = static_cast<unsigned char>(start[i]);
      if (c < 32 || c == 127) {
        if (c == '\n' || c == '\r') {
          ends = static_cast<char>(c);
          break;
        }
        record_[taken] = ' ';
      } else {
        record_[taken] = static_cast<char>(c);
      }
    }
    // Beyond column 80 only the line end is wanted, however far it is: the
    // buffer is passed over a fill at a time. The LF is known from
    // next_lf(); the search for CR stops there.
    if (ends == 0 && i < avail) {
      const char* const rest = start + i;
      const std::size_t lf = next_lf();  // no LF among the i characters looked at
      const std::size_t to_lf = lf - (begin_ + i);
      const void* cr = std::memchr(rest, '\r', to_lf);
      if (cr != nullptr) {
        i += static_cast<std::size_t>(static_cast<const char*>(cr) - rest);
        ends = '\r';
      } else if (lf < end_) {
        i += to_lf;
        ends = '\n';
      } else {
        i = avail;
      }
    }
    if (whole_ && line_.size() < kLongestLine) line_.append(start, std::min(i, kLongestLine - line_.size()));
    begin_ += i;
    length += i;
    if (ends != 0) {
      ++begin_;
      // CR LF is one line end; a lone CR ends a line as LF does.
      if (ends == '\r') {
        if (begin_ < end_) {
          if (buffer_[begin_] == '\n') ++begin_;
        } else {
          lf_after_cr_ = true;
        }
      }
      break;
    }
  }
  if (!any) return false;
  ++line_number_;
  overlong_ = length > kLongestLine;
  if (whole_) blank_controls(line_);
  record = std::string_view(record_.data(), kWidth);
  return true;
}

bool LineReader::next_line(std::string_view& line) {
  whole_ = true;
  std::string_view record;
  const bool got = next(record);
  whole_ = false;
  if (got) line = line_;
  return got;
}

void LineReader::fill_record(const char* line, std::size_t length, std::array<char, kWidth>& record) {
  const std::size_t n = std::min(length, kWidth);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    record[i] = c < 32 || c == 127 ? ' ' : static_cast<char>(c);
  }
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(n), record.end(), ' ');
}

void LineReader::start_rest() {
  if (at_start_) pass_byte_order_mark();
  // The LF of a CR LF pair split by the buffer's end belongs to the line
  // already read.
  if (lf_after_cr_) {
    lf_after_cr_ = false;
    if ((begin_ < end_ || refill()) && buffer_[begin_] == '\n') ++begin_;
  }
}

std::size_t LineReader::read_rest(std::uint64_t offset, char* to, std::size_t n) const {
  std::size_t copied = 0;
  const std::size_t buffered = end_ - begin_;
  if (offset < buffered) {
    copied = std::min(n, buffered - static_cast<std::size_t>(offset));
    std::memcpy(to, buffer_.data() + begin_ + offset, copied);
  }
  if (file_ == nullptr || eof_) return copied;
  // Past the buffer the file is read where it lies; pread leaves the
  // stream's own position alone.
  const int fd = ::fileno(file_);
  std::uint64_t at = file_read_ + (offset + copied - buffered);
#if defined(_WIN32)
  const std::lock_guard<std::mutex> turn(position_);
#endif
  while (copied < n) {
    const long long got = read_at(fd, to + copied, n - copied, at);
    // An error ends the text, as it ends a sequential read.
    if (got <= 0) break;
    copied += static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return copied;
}

void LineReader::finish_rest() {
  begin_ = end_ = 0;
  eof_ = true;
  at_start_ = false;
  lf_after_cr_ = false;
  lf_known_ = false;
}

}  // namespace tarvo
