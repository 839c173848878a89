#include "core/line_reader.hpp"

#include <cstring>

namespace tarvo {

namespace {
constexpr std::size_t kBufferSize = 1 << 20;
}

bool LineReader::open(const std::string& path) {
  close();
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return false;
  buffer_.resize(kBufferSize);
  begin_ = end_ = 0;
  eof_ = false;
  line_number_ = 0;
  open_ = true;
  return true;
}

void LineReader::open_text(std::string_view text) {
  close();
  // The whole text is the buffer, already at its end: refill has nothing to
  // add, and next() runs as over a file.
  buffer_.assign(text.begin(), text.end());
  begin_ = 0;
  end_ = buffer_.size();
  eof_ = true;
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
  return got > 0;
}

bool LineReader::next(std::string_view& record) {
  std::size_t taken = 0;
  bool any = false;
  record_.fill(' ');
  for (;;) {
    if (begin_ == end_ && !refill()) break;
    any = true;
    const char* start = buffer_.data() + begin_;
    const std::size_t avail = end_ - begin_;
    const void* nl = std::memchr(start, '\n', avail);
    const std::size_t len = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : avail;
    for (std::size_t i = 0; i < len && taken < kWidth; ++i, ++taken) {
      const unsigned char c = static_cast<unsigned char>(start[i]);
      record_[taken] = (c < 32 || c == 127) ? ' ' : static_cast<char>(c);
    }
    begin_ += len;
    if (nl) {
      ++begin_;
      break;
    }
  }
  if (!any) return false;
  ++line_number_;
  record = std::string_view(record_.data(), kWidth);
  return true;
}

}  // namespace tarvo
