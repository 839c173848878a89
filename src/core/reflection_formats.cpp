/*
 * Keeps the reflection formats as one constant table in file-type menu order and answers every
 * lookup from it: by menu letter, by data type (through its letter) and by file-name extension.
 * The extension search scans rows in order, so the first row that lists an extension gives its
 * type. data_type_for_name adds two rules on top of the table: HKLF 4 when no row matches, and XDS
 * data for stems beginning "XDS".
 */
#include "core/reflection_formats.hpp"

#include <stdexcept>
#include <string>

#include "core/cif_reader.hpp"
#include "core/condensed_reader.hpp"
#include "core/dormek_reader.hpp"
#include "core/hklf_reader.hpp"
#include "core/scalepack_reader.hpp"
#include "core/xds_reader.hpp"

namespace tarvo {

namespace {

using enum DataType;
using enum CellSource;

// Rows in the order of the file-type menu. ".mu" is the name a DORMEK .mui
// file is looked for under when there is no .mui file. The last three
// columns are given where they differ from "reflection file", true and "".
constexpr ReflectionFormat kFormats[] = {
    /*  1 */ {kHklf4, {"hkl", "raw"}, " [4] TAMBRO HKLF 4 format or QUELM ._rf file", kInstrumentFile, false, read_hklf4},
    /*  2 */ {kHklf3, {}, " [3] TAMBRO HKLF 3 format", kInstrumentFile, true, read_hklf3},
    /*  3 */ {kCondensed, {}, " [C] TAMBRO condensed data (HKLF -1)", kInstrumentFile, false, read_condensed_records,
              "reflection file", true, "hkl"},
    /*  4 */ {kDormek, {"mui", "mu"}, " [N] DORMEK/DOMK .mu/.mui file (F-squared)", kInstrumentFile, false, read_dormek},
    /*  5 */ {kRalist, {"muf"}, " [M] DORMEK RALIST .mu file (F)", kInstrumentFile, true, read_ralist},
    /*  6 */ {kScalepack, {"sca"}, " [D] DENZO/SCALEPACK or HKL2000 .sca file", kReflectionFile, false,
              read_scalepack, "reflection file", false},
    /*  7 */ {kScalepackUnmerged, {}, nullptr, kPrompt, false, read_scalepack},
    /*  8 */ {kCif, {"fco", "fcf"}, " [F] XD .fco, TAMBROP .fcf (LIST 4 or 8) or .hkl from COD", kReflectionFile, false,
              read_cif, "CIF"},
    /*  9 */ {kCifEmbeddedHklf4, {"cif"}, " [B] Extract HKLF 4 data embedded in TAMBROP .cif", kReflectionFile, false,
              read_cif_embedded, "CIF"},
    /* 10 */ {kXdsAscii, {"HKL"}, " [X] XDS_ASCII.HKL format from XDS", kReflectionFile, false,
              read_xds_ascii},
    /* 11 */ {kIdeal, {"ins", "res"}, " [G] Generate ideal data from .res or .ins file", kModel, false, nullptr},
};

const ReflectionFormat* find_by_extension(std::string_view extension) {
  // Rows with fewer than two extensions hold "" in the empty slots, so an empty extension would
  // match row 2; refusing it first keeps "" from naming a type.
  if (extension.empty()) return nullptr;
  for (const ReflectionFormat& f : kFormats) {
    for (std::string_view e : f.extensions) {
      if (e == extension) return &f;
    }
  }
  return nullptr;
}

}  // namespace

std::span<const ReflectionFormat> reflection_formats() { return kFormats; }

const ReflectionFormat* find_reflection_format(char letter) {
  for (const ReflectionFormat& f : kFormats) {
    if (f.letter() == letter) return &f;
  }
  return nullptr;
}

// Each DataType value is its own letter and every value has a row (Y is row 7), so this lookup
// always finds one.
const ReflectionFormat& reflection_format(DataType type) { return *find_reflection_format(letter_of(type)); }

DataType data_type_of(char letter) {
  const ReflectionFormat* f = find_reflection_format(letter);
  // The message names the letter, e.g. "no reflection format has the letter 'Z'".
  if (f == nullptr) throw std::invalid_argument(std::string("no reflection format has the letter '") + letter + "'");
  return f->type;
}

DataType data_type_read(const ReflectionFormat& format, const FileRead& read) {
  // Only the reader's unmerged flag changes the type; otherwise the row's own type is kept.
  return read.unmerged ? kScalepackUnmerged : format.type;
}

std::string_view reflection_file_extension(std::string_view name) {
  // For example, "x.hkl" has size 5 and '.' at index 1, so "hkl" is tried. "name.spin" has 's' at
  // index 5, so it gets "".
  if (name.size() < 5 || name[name.size() - 4] != '.') return {};
  const std::string_view extension = name.substr(name.size() - 3);
  // An extension not in the table, such as "_rf", is dropped too.
  return find_by_extension(extension) != nullptr ? extension : std::string_view{};
}

DataType data_type_for_name(std::string_view stem, std::string_view extension) {
  const ReflectionFormat* f = find_by_extension(extension);
  // For example, stem "XDS_ASCII" with "HKL" gives X, "XDSrun" with "ins" stays G, and "data" with
  // "xyz" gives 4.
  const DataType type = f != nullptr ? f->type : kHklf4;
  // XDS names its output XDS_ASCII.HKL; a model file stays a model file.
  if (stem.starts_with("XDS") && type != kIdeal) return kXdsAscii;
  return type;
}

}  // namespace tarvo
