// A reflection file with direction cosines (.raw records) copied to a new
// cell: indices and the six cosines transformed, everything else carried over.
//
//   columns  1-12  h, k, l                     3I4
//           13-28  intensity, sigma            2F8.2
//           29-32  batch                       I4
//           33-80  six direction cosines       6F8.5
//           81-    anything, carried over unchanged
//
// The cosines are those of the two beams (odd positions one beam, even
// positions the other) with the reciprocal axes a*, b*, c*, in the order
// beam 1 . a*, beam 2 . a*, beam 1 . b*, ...
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "core/records.hpp"

namespace tarvo {

struct RawRecord {
  std::int32_t h = 0, k = 0, l = 0;
  float intensity = 0, sigma = 0;
  std::int32_t batch = 0;
  std::array<float, 6> cosines{};
};

// Reads columns 1-80 of a line by the fixed-column rules (blanks ignored, an
// all-blank field 0, implied decimals where no point is written). False when
// a field cannot be read.
bool parse_raw_record(std::string_view line, RawRecord& r);

// Everything that takes a record from the original to the current cell.
struct CellChange {
  Matrix3 m{};  // original to current indices, row by row
  // p[3 i + j]: cosine i on the current cell from cosine j on the original:
  // N(j, i) |a*_j| / |a'*_i|, N the inverse of m, |a*_j| the original
  // reciprocal axis measured in the current cell, |a'*_i| the current one.
  std::array<double, 9> p{};
};

// From the cell transformation and the current cell with its volume.
CellChange cell_change(const Matrix3& m, const Cell& current, double current_volume);

// The indices on the current cell; false when one of them is not whole
// within 0.01 (a centred or enlarged cell) or does not fit four columns.
bool transform_indices(const Matrix3& m, std::int32_t h, std::int32_t k, std::int32_t l,
                       std::array<std::int32_t, 3>& out);

std::array<float, 6> transform_cosines(const CellChange& change, const std::array<float, 6>& c);

// Appends the record without a line end. Intensity and sigma get two
// decimals, none when the intensity is 99999.99 or more, and fewer wherever a
// value would not fit its eight columns (beyond seven digits an exponent):
// never asterisks.
void append_raw_record(std::string& out, const RawRecord& r);

// The terminator record, zeros throughout, followed by `tail` blanks.
std::string raw_terminator(int tail);

// What a copy did: the records written, and whether `stop` ended it.
struct RawCopy {
  std::int32_t written = 0;
  bool stopped = false;
};

// Copies the records of `in` to `out` on the current cell, up to the record
// 0 0 0 or the end of the input, and ends the copy with the terminator.
// Lines are read up to 256 characters; the rest of a longer line is passed
// over without being kept, so a file without line ends costs no memory.
// Lines that do not parse and records whose new indices are not whole are
// left out. `stop` (when given) is asked after every 64 KiB of input and ends
// the copy, without its terminator, when it says so; a failed output ends it
// too, as nothing more can be written.
RawCopy copy_raw_records(std::streambuf& in, std::ostream& out, const CellChange& change,
                         const std::function<bool()>& stop = {});
// The same for a stream; returns the records written.
std::int32_t transform_raw_records(std::istream& in, std::ostream& out, const CellChange& change);

}  // namespace tarvo
