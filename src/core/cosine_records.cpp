/*
 * Parses the fixed 80-column cosine records and supplies the lines they are read from, either from
 * a regular file or from a copied text. open and open_text reset the buffer window (begin_, end_)
 * and the flags; next fills the buffer through refill, drops a byte-order mark once at the top,
 * and cuts lines at LF, CR or CR LF even when the pair is split across two fills; rewind puts
 * everything back to the top for a second pass.
 */
#include "core/cosine_records.hpp"

#include <algorithm>
#include <cstring>

#include "core/reflection_records.hpp"

namespace tarvo {

namespace {
constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::size_t kRecordWidth = 80;
}  // namespace

CosineRecordStatus parse_cosine_record(std::string_view line, CosineRecord& out) {
  // Columns 1-80 padded with blanks, control characters as blanks.
  char text[kRecordWidth];
  // A line shorter than 80 columns is padded with blanks, so a blank line reads as h = k = l = 0
  // and ends the data, and missing trailing fields read as 0.
  const std::size_t n = std::min(line.size(), kRecordWidth);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    text[i] = c < 32 ? ' ' : line[i];
  }
  std::memset(text + n, ' ', kRecordWidth - n);
  const std::string_view t(text, kRecordWidth);
  CosineRecord r;
  if (!read_integer_field(t.substr(0, 4), r.h) || !read_integer_field(t.substr(4, 4), r.k) ||
      !read_integer_field(t.substr(8, 4), r.l) || !read_real_field(t.substr(12, 8), 2, r.intensity) ||
      !read_real_field(t.substr(20, 8), 2, r.sigma)) {
    return CosineRecordStatus::kBad;
  }
  for (std::size_t i = 0; i < 6; ++i) {
    if (!read_real_field(t.substr(32 + 8 * i, 8), 5, r.u[i])) return CosineRecordStatus::kBad;
  }
  // out is written only when every field parsed, also for the end record; a bad record leaves it
  // as it was.
  out = r;
  if (r.h == 0 && r.k == 0 && r.l == 0) return CosineRecordStatus::kEnd;
  return CosineRecordStatus::kReflection;
}

CosineLineReader::OpenStatus CosineLineReader::open(const std::string& path) {
  close();
  OpenStatus status;
  file_ = open_regular_file(path, status);
  if (file_ == nullptr) return status;
  // The buffer is sized afresh on each open because close keeps whatever open_text put in it.
  buffer_.resize(kBufferSize);
  begin_ = end_ = 0;
  eof_ = failed_ = skip_lf_ = false;
  at_start_ = true;
  open_ = true;
  return OpenStatus::kOk;
}

void CosineLineReader::open_text(std::string_view text) {
  close();
  buffer_.assign(text.begin(), text.end());
  begin_ = 0;
  end_ = buffer_.size();
  // Text from memory is all in the buffer already, so refill must never run for it.
  eof_ = true;
  failed_ = skip_lf_ = false;
  at_start_ = true;
  open_ = true;
}

void CosineLineReader::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  open_ = false;
}

bool CosineLineReader::rewind() {
  if (!open_) return false;
  skip_lf_ = failed_ = false;
  at_start_ = true;
  // In memory, rewinding only needs the window over the whole copied text again.
  if (file_ == nullptr) {
    begin_ = 0;
    end_ = buffer_.size();
    return true;
  }
  // Without clearing, an end-of-file or error flag from the first pass would stop reads after the
  // seek.
  std::clearerr(file_);
  if (std::fseek(file_, 0, SEEK_SET) != 0) {
    failed_ = true;
    return false;
  }
  begin_ = end_ = 0;
  eof_ = false;
  return true;
}

bool CosineLineReader::refill() {
  if (file_ == nullptr || eof_ || failed_) return false;
  const std::size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  begin_ = 0;
  end_ = got;
  if (got == 0) {
    if (std::ferror(file_)) failed_ = true;
    eof_ = true;
    return false;
  }
  return true;
}

bool CosineLineReader::next(std::string_view& line) {
  if (!open_) return false;
  if (at_start_) {
    at_start_ = false;
    // A fill reads the whole buffer, or the whole of a shorter file.
    if (begin_ == end_) refill();
    if (std::string_view(buffer_.data() + begin_, end_ - begin_).starts_with(kByteOrderMark)) {
      begin_ += kByteOrderMark.size();
    }
  }
  std::size_t n = 0;
  bool started = false;
  for (;;) {
    if (begin_ == end_ && !refill()) {
      // A last line with no line end is still returned; false comes only when nothing of a new
      // line was found.
      if (!started) return false;
      break;
    }
    // Scan what the buffer holds for the line end.
    const char* p = buffer_.data() + begin_;
    const char* e = buffer_.data() + end_;
    // A CR ended the previous line; a leading LF here is its partner, possibly at the start of a
    // new fill, and if it was the only byte the loop fills again.
    if (skip_lf_) {
      skip_lf_ = false;
      if (*p == '\n') {
        ++p;
        ++begin_;
        if (p == e) continue;
      }
    }
    started = true;
    const char* stop = p;
    while (stop < e && *stop != '\n' && *stop != '\r') ++stop;
    // Characters past kWidth are scanned over but not copied.
    for (const char* q = p; q < stop && n < kWidth; ++q) {
      line_[n++] = static_cast<unsigned char>(*q) < 32 ? ' ' : *q;
    }
    begin_ += static_cast<std::size_t>(stop - p);
    // When no line end is in the buffer, the line goes on in the next fill and the loop repeats.
    if (stop < e) {
      skip_lf_ = *stop == '\r';
      ++begin_;
      break;
    }
  }
  line = std::string_view(line_.data(), n);
  return true;
}

}  // namespace tarvo
