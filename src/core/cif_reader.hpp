// The readers of reflection files in the Crystallographic Information File
// family: the reflection loop of a data block (TAMBROP .fcf files, XD .fco
// files, reflection CIFs of the Crystallography Open Database, structure-
// factor files of the macromolecular archive), and the HKLF 4 records that a
// structure CIF embeds in its "_<prefix>_hkl_file" item (the prefix is that of
// the program that wrote it: "_tambro_hkl_file" in a TAMBROP .cif).
//
// Both read the file as CIF defines it: a stream of values, "#" at the start
// of a token to the end of its line being white space, a quoted value ('...'
// or "...", closed by its quote before white space, on its own line) holding
// blanks, a text field between lines that begin with ";" being one value.
// A file whose first line is "#\#CIF_2.0" (that word alone) has CIF 2.0's
// values too: one in triple quotes ('''...''' or """..."""), over lines,
// and lists "[...]" and tables "{'key':value ...}", nested, over lines, with
// quoted values, text fields and comments inside; each is one value, and
// a long one in triple quotes is passed over without being held. Among the
// rows of the reflection loop, which are read line by line, such a value
// stands on one line in a column not used. In any other file "[" and "{"
// are characters of a word. A loop has one name or more, and its values
// fill its rows column by column, whatever the lines, to whole rows; the
// loop ends at the next item, "loop_", "data_", "save_" or the end of the
// file. The contents of a save frame are the frame's, not the block's, and
// are passed over; frames do not nest.
// Item names are compared without regard to case, and otherwise as written:
// "_a.b_c" and "_a_b.c" are two items. The few items read are looked up in
// either spelling, DDL2's "_category.item" as "_category_item", and a cell
// item given in both must have one value. A text field, quote, list, table
// or save frame never closed, a frame within a frame, a loop without names
// or ending inside a row, a value where an item name is due, or an item
// given twice in a block makes the file unsuitable, and the refusal names
// the line. Both readers read the file to its end by these rules.
//   - the six cell items, each with its value (the standard uncertainty in
//     parentheses passed over), before the reflection loop;
//   - the reflection loop is the first loop of a category of reflections
//     (not of standard reflections, nor of absent ones) that holds indices,
//     an intensity or amplitude and a sigma; the columns used are told by
//     parts of their names (CifColumns), and a column not used may hold any
//     value; a loop's column decides which value is read (an intensity
//     column over an amplitude one);
//   - a row lacking ("?" or ".") a value that a dataset needs is passed over
//     by that dataset and counted, as is a row with a negative sigma, an
//     index further than 0.01 from a whole number, the indices 0 0 0, a
//     wavelength other than that of the first row that names one, or a
//     diffraction experiment (_diffrn_refln.diffrn_id of an unmerged file
//     of several datasets) other than that of the first row that names one.
// The embedded records are the lines of the first "_<prefix>_hkl_file"
// item's text field, read as HKLF 4 records (up to 0 0 0; the lines after it
// that are not blank counted as left unread), with the cell of its block; a
// field without records is refused.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reflection_reader.hpp"
#include "core/store.hpp"

namespace tarvo {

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
  std::int32_t unknown = 0;  // rows that gave the records no value ("?" or ".")
  std::int32_t non_integral = 0;      // rows with an index further than 0.01 from a whole number
  std::int32_t other_wavelength = 0;  // rows of another wavelength than the first row's
  std::int32_t other_diffrn = 0;      // rows of another diffraction experiment than the first row's
  CifMissing missing;        // of a loop reader's unsuitable file; none when
                             // it was refused for another reason
  bool anomalous_amplitudes = false;  // the loop lacked values but held F(+) and F(-)
  std::string refusal;                // of an unsuitable file: its line and what is wrong there
                                      // (one line; read_cif and read_cif_embedded break it as
                                      // FileRead::refusal_detail is)
  bool reflection_loop_instead = false;  // no embedded records, but a loop of reflections
  // With observed and calculated values: the records of the calculated ones
  // (or, when each observed record has its calculated mate, their
  // intensities alone), and the rows that gave none.
  std::vector<FileRead::SecondDataset::Record> calculated_records;
  std::vector<float> calculated_mates;  // as SecondDataset::mates
  std::int32_t calculated_unknown = 0;
  // A loop that ends inside a row: its values and the values of a row.
  std::int64_t loop_values = 0;
  std::int32_t loop_columns = 0;
};

// Asked for each data block found, with its name: whether to read it (true)
// or pass on to the next one.
using CifBlockChoice = std::function<bool(std::string_view block_name)>;

// Reads the reflection loop of the block the caller takes: the observed
// records (the calculated ones when there are no observed values) into the
// appender, the calculated ones beside observed ones into the result.
CifRead read_cif_reflections(LineReader& in, DatasetAppender& out, const CifBlockChoice& take_block);

// Reads the cell items up to the first item "_<prefix>_hkl_file" (any prefix
// of one or more characters), the rest of the file by the grammar, then the
// HKLF 4 records of the item's text field (bad records reported as the
// HKLF 4 reader does). Unsuitable when the item is missing (the refusal
// says so when the file holds a reflection loop instead), its value is no
// text field or holds no records, or the cell of its block is not
// complete.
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

}  // namespace tarvo
