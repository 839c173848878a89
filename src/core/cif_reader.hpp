// The readers of reflection files in the Crystallographic Information File
// family: the reflection loop of a data block (TAMBROP .fcf files, XD .fco
// files, reflection CIFs of the Crystallography Open Database, structure-
// factor files of the macromolecular archive), and the HKLF 4 records that a
// structure CIF embeds in its "_<prefix>_hkl_file" item (the prefix is that of
// the program that wrote it: "_tambro_hkl_file" in a TAMBROP .cif).
//
// They recognise items by substrings of a line, as the programs that write
// these files lay them out (one item per line, the loop rows last), rather
// than by parsing CIF syntax. A data name in the DDL2 spelling,
// "_category.item", is looked up as "_category_item".
//   - the six cell items, each with its value on the same line; a value ends
//     before the line's first "(" (its standard uncertainty);
//   - "data_" opens a block, "loop_" a loop;
//   - each line holding "_refln_" is the next column of the loop, and the
//     columns used are told by the substrings of CifColumns;
//   - the first line without "_" is the first row; every non-blank line
//     after it is one row, to the end of the file. A row's words are its
//     values, one per column; a column the reader does not use may hold any
//     word (a status flag, a quoted text), and a row with "?" (unknown) or
//     "." (inapplicable) in a column used is passed over and counted.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/reflection_reader.hpp"
#include "core/store.hpp"

namespace tarvo {

// A row is one 80-column line, which holds at most 40 numbers: a column used
// beyond the 40th cannot be read, and makes the file unsuitable.
inline constexpr int kMaxCifRowValues = 40;

enum class CifStatus {
  kRead,        // the records of the block are in the appender
  kUnsuitable,  // the file is not one the reader can take; nothing counts
  kNoBlock,     // the file ended before a data block was taken
};

// What an unsuitable file lacked, as far as the reader got: the cell (the
// loop is looked for only after it), or items of the reflection loop (all of
// them when there was no such loop).
using CifMissing = FileRead::Missing;

struct CifRead {
  CifStatus status = CifStatus::kRead;
  RecordsRead records;
  std::array<double, 6> cell{-1.0, -1.0, -1.0, -1.0, -1.0, -1.0};  // a, b, c, alpha, beta, gamma
  // Which kinds of intensity the loop has. With an observed column the
  // records hold the observed intensities, else the calculated ones.
  bool observed = false;
  bool calculated = false;
  std::int32_t ignored = 0;  // rows that XD's refinement flag excluded
  std::int32_t unknown = 0;  // rows passed over for "?" or "." in a column used
  CifMissing missing;        // of a loop reader's unsuitable file; none when
                             // it was refused for another reason
};

// Asked for each data block found, with its name: whether to read it (true)
// or pass on to the next one.
using CifBlockChoice = std::function<bool(std::string_view block_name)>;

// Reads the reflection loop of the block the caller takes. When `calculated`
// is given, the calculated intensity of each record stored is appended to it,
// in the order the records are added.
CifRead read_cif_reflections(LineReader& in, DatasetAppender& out, const CifBlockChoice& take_block,
                             std::vector<float>* calculated);

// Reads the cell items up to the first item "_<prefix>_hkl_file" (any prefix
// of one or more characters), then the HKLF 4 records of its text field up
// to the closing ";" (bad records reported as the HKLF 4 reader does).
// Unsuitable when the item is missing, its text field does not follow, or
// the cell is not complete.
CifRead read_cif_embedded_hklf4(LineReader& in, DatasetAppender& out, const BadRecordReport& bad);

// Both as the format table's readers: the block `questions` take (the loop
// reader), the cell, the counts of rows passed over, and a refusal of a file
// that is unsuitable or has no block taken. A loop of observed intensities
// labels its dataset " obs" and, with calculated ones too, gives those as a
// second dataset " calc"; a loop of calculated ones alone is " calc".
FileRead read_cif(LineReader& in, DatasetAppender& out, const BadRecordReport& bad,
                  const ReadQuestions& questions = ReadQuestions());
FileRead read_cif_embedded(LineReader& in, DatasetAppender& out, const BadRecordReport& bad,
                           const ReadQuestions& questions = ReadQuestions());

// The cell items of one line (at most its first 80 characters), read into
// `cell`; items without a readable value leave their element as it was.
void read_cif_cell_items(std::string_view line, std::array<double, 6>& cell);

}  // namespace tarvo
