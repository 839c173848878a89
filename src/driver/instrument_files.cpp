#include "driver/instrument_files.hpp"

#include "console/cell_question.hpp"
#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "core/cell_geometry.hpp"
#include "core/fixed_text.hpp"
#include "core/line_reader.hpp"
#include "core/model_file_cell.hpp"

namespace tarvo {

namespace {

// Opens a regular file; a device or the like is named and passed over.
bool open_regular(Session& s, LineReader& in, const std::string& path) {
  const LineReader::OpenStatus status = in.try_open(path);
  if (status == LineReader::OpenStatus::kNotRegularFile) say_not_regular_file(s, path);
  say_refused_text(s, status, path);
  if (status == LineReader::OpenStatus::kOk) remember_file_read(s, path);
  return status == LineReader::OpenStatus::kOk;
}

bool ends_with_extension(std::string_view name, std::string_view ext) {
  return name.size() > ext.size() + 1 && name.ends_with(ext) && name[name.size() - ext.size() - 1] == '.';
}

// A model file as the instrument file: its CELL line gives the wavelength
// and the cell, its ZERR line the cell e.s.d.s.
InstrumentFile read_model_file(Session& s, LineReader& in, const std::string& path) {
  InstrumentFile result;
  result.found = true;
  result.path = path;
  result.model_layout = true;
  const ModelFileCell m = read_model_file_cell(in);
  s.laue.cell_current = m.cell_read ? m.cell : Cell{};
  s.disp.cell_esd = m.esds_read ? m.esd : Cell{};
  if (m.cell_read) {
    if (usable_wavelength(m.wavelength)) {
      s.disp.wavelength = m.wavelength;
      s.disp.radiation = radiation_of_wavelength(m.wavelength);
    } else {
      say_refused_line(s, "Bad wavelength", "instrument file " + path, m.cell_line);
    }
  }
  result.lines = {m.cell_line, m.cell_read, m.esd_line, m.esds_read};
  return result;
}

}  // namespace

InstrumentFile read_instrument_file(Session& s, std::string_view name) {
  InstrumentFile result;
  LineReader in;
  constexpr std::string_view kExtensions[] = {"zwp", "spin", "zwo", "zwt", "zwa"};
  // A name typed with its extension ("inst.zwp") is the file itself.
  const std::string_view given = trimmed(name);
  // A model file (.ins, .res) named as the instrument file is read in its own
  // layout; one that cannot be opened is not looked for under other names.
  for (std::string_view ext : {std::string_view("ins"), std::string_view("res")}) {
    if (!ends_with_extension(given, ext)) continue;
    const std::string path(given);
    if (!open_regular(s, in, path)) return result;
    return read_model_file(s, in, path);
  }
  for (std::string_view ext : kExtensions) {
    if (ends_with_extension(given, ext) && open_regular(s, in, std::string(given))) {
      result.found = true;
      result.path = std::string(given);
      break;
    }
  }
  for (std::string_view ext : kExtensions) {
    if (result.found) break;
    const std::string path = fnam(name, ext);
    if (open_regular(s, in, path)) {
      result.found = true;
      result.path = path;
    }
  }
  if (!result.found) return result;
  result.lines = read_instrument_lines(instrument_records(s), in);
  return result;
}

bool read_pr_file(Session& s, std::string_view stem) {
  LineReader in;
  return open_regular(s, in, fnam(stem, "_pr")) && read_pr_cell(s.laue.cell_current, in);
}

}  // namespace tarvo
