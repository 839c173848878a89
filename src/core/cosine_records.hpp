// Reflection records with direction cosines (.raw and .psi files), as the
// absorption corrections read them:
//
//   columns  1-12  h, k, l                     3I4
//           13-28  intensity, sigma            2F8.2
//           29-32  batch (not read)            4X
//           33-80  six direction cosines       6F8.5
//
// The cosines u1..u6 alternate between the two beams: u1, u3, u5 are the
// cosines of one beam with a*, b*, c* of the original cell, u2, u4, u6 those
// of the other; both beams point out of the crystal (the reversed incident
// beam and the diffracted beam).
//
// CosineLineReader gives the lines of such a file as text of up to 256
// characters, control characters made blanks, so that a corrected copy can
// carry everything beyond column 80; it can start again from the top, for a
// second pass over the same file. One buffer serves the whole file. A UTF-8
// byte-order mark before the first line is passed over.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_reader.hpp"

namespace tarvo {

struct CosineRecord {
  std::int32_t h = 0, k = 0, l = 0;
  float intensity = 0, sigma = 0;
  std::array<float, 6> u{};  // u[0] is u1 ... u[5] is u6
};

enum class CosineRecordStatus {
  kReflection,  // a record to use
  kEnd,         // h = k = l = 0, a blank line included
  kBad,         // a field that cannot be read
};

// Parses columns 1-80 of a line (a shorter line counts as padded with
// blanks; control characters count as blanks; beyond column 80 nothing is
// looked at). Fields follow the fixed-column rules of the reflection
// records: blanks ignored, an all-blank field 0, implied decimals where no
// point is written. A field that is not a finite number makes the record bad.
CosineRecordStatus parse_cosine_record(std::string_view line, CosineRecord& out);

class CosineLineReader {
 public:
  // Lines are read up to this many characters; the rest of a longer line is
  // passed over.
  static constexpr std::size_t kWidth = 256;

  using OpenStatus = FileOpenStatus;

  CosineLineReader() = default;
  CosineLineReader(const CosineLineReader&) = delete;
  CosineLineReader& operator=(const CosineLineReader&) = delete;
  ~CosineLineReader() { close(); }

  // Opens a regular file; a device, a pipe or a folder is refused, as it may
  // never end or cannot be read twice.
  OpenStatus open(const std::string& path);
  // Reads the lines of `text` (copied).
  void open_text(std::string_view text);
  bool is_open() const { return open_; }
  void close();
  // Back to the first line. False when the file cannot be read again.
  bool rewind();

  // The next line without its line end (LF, CR LF or a lone CR), cut to
  // kWidth characters, every code below 32 a blank; false at the end of the
  // text or when the file cannot be read further (`failed` then says so).
  bool next(std::string_view& line);
  bool failed() const { return failed_; }

 private:
  bool refill();

  std::FILE* file_ = nullptr;  // none when reading from memory
  bool open_ = false;
  bool failed_ = false;
  bool eof_ = false;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  bool skip_lf_ = false;  // the last line ended in CR: an LF next belongs to it
  bool at_start_ = false;  // nothing read yet: a byte-order mark may come
  std::array<char, kWidth> line_{};
};

}  // namespace tarvo
