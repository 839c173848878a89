// The reflection formats the import knows, one row per data type: the letter
// of the file-type menu (also kept in laue.data_type_code), the extensions
// that name the type, the menu line, where the original cell comes from, and
// the reader. Every type the menu offers has a reader except generated data,
// which the import makes from a model; a new format is its row and one reader
// file.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "core/reflection_reader.hpp"

namespace tarvo {

// The data type; each value is its letter.
enum class DataType : char {
  kHklf4 = '4',               // TAMBRO HKLF 4 (also .raw and QUELM ._rf records)
  kHklf3 = '3',               // TAMBRO HKLF 3 (amplitudes)
  kCondensed = 'C',           // TAMBRO condensed data (HKLF -1)
  kDormek = 'N',              // DORMEK/DOMK .mu or .mui list, intensities
  kRalist = 'M',              // DORMEK RALIST .mu list, amplitudes
  kScalepack = 'D',           // Scalepack/HKL2000 .sca
  kScalepackUnmerged = 'Y',   // set by the Scalepack reader when the file is unmerged
  kXdsAscii = 'X',            // XDS_ASCII.HKL
  kCif = 'F',                 // CIF reflection file (.fco, .fcf, .hkl from COD)
  kCifEmbeddedHklf4 = 'B',    // HKLF 4 records inside a TAMBROP .cif
  kIdeal = 'G',               // ideal data generated from a .ins or .res model
};

constexpr char letter_of(DataType type) { return static_cast<char>(type); }

// Where the start-up takes the original cell of a dataset of this type.
enum class CellSource {
  kInstrumentFile,  // the file has none: the instrument file beside it, else the prompt
  kReflectionFile,  // the file carries a cell, offered to the user
  kModel,           // generated data: the cell of the model
  kPrompt,          // typed by the user (unmerged Scalepack files have none)
};

struct ReflectionFormat {
  DataType type;
  // Extensions that give this type when a name ends in them ("" for none).
  // Case matters: ".HKL" is XDS data, ".hkl" HKLF 4.
  std::array<std::string_view, 2> extensions;
  const char* menu_line;  // as the file-type menu shows it; nullptr when not offered
  CellSource cell;
  bool amplitudes;        // records hold F and sigma(F), squared after reading
  ReflectionReader read;  // nullptr for generated data, which is made rather than read
  // Of a file that carries a cell: what the refusal of an impossible cell
  // calls the file, and whether taking the cell shows its line (a Scalepack
  // cell line, shown as it was read, is not shown again).
  const char* cell_file = "reflection file";
  bool cell_shown_when_taken = true;
  // The extension of the files written from these data when it is not the
  // file's own: condensed data are written as HKLF 4 records.
  std::string_view written_extension = {};

  char letter() const { return letter_of(type); }
  bool carries_cell() const { return cell == CellSource::kReflectionFile; }
};

// Every row, in the order of the file-type menu.
std::span<const ReflectionFormat> reflection_formats();

const ReflectionFormat& reflection_format(DataType type);

// The row of a letter, or nullptr when no type has it.
const ReflectionFormat* find_reflection_format(char letter);

// The type held in laue.data_type_code, which only ever holds a letter of the
// table; any other letter throws std::invalid_argument.
DataType data_type_of(char letter);

// The type of the data that the reader of `format` read, from what it found:
// an unmerged Scalepack file is type Y, whose cell is asked for.
DataType data_type_read(const ReflectionFormat& format, const FileRead& read);

// The extension of a reflection-file name: the last three characters when the
// name has at least five and ends in "." and an extension of the table; ""
// otherwise (name.spin, x._rf and name.Sca keep their whole name).
std::string_view reflection_file_extension(std::string_view name);

// The type that a stem and its extension ("hkl" when the name had none)
// imply: the extension's type, HKLF 4 for an extension of no type, and XDS
// data for any stem beginning "XDS" unless the extension names a model.
DataType data_type_for_name(std::string_view stem, std::string_view extension);

}  // namespace tarvo
