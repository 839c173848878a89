#include "driver/instrument_files.hpp"

#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "core/fixed_text.hpp"
#include "core/line_reader.hpp"

namespace tarvo {

namespace {

// Opens a regular file; a device or the like is named and passed over.
bool open_regular(Session& s, LineReader& in, const std::string& path) {
  const LineReader::OpenStatus status = in.try_open(path);
  if (status == LineReader::OpenStatus::kNotRegularFile) say_not_regular_file(s, path);
  if (status == LineReader::OpenStatus::kOk) remember_file_read(s, path);
  return status == LineReader::OpenStatus::kOk;
}

}  // namespace

InstrumentFile read_instrument_file(Session& s, std::string_view name) {
  InstrumentFile result;
  LineReader in;
  constexpr std::string_view kExtensions[] = {"zwp", "spin", "zwo", "zwt", "zwa"};
  // A name typed with its extension ("inst.zwp") is the file itself.
  const std::string_view given = trimmed(name);
  for (std::string_view ext : kExtensions) {
    if (given.size() > ext.size() + 1 && given.ends_with(ext) && given[given.size() - ext.size() - 1] == '.' &&
        open_regular(s, in, std::string(given))) {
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
  result.cell_line = read_instrument_lines(instrument_records(s), in);
  return result;
}

bool read_pr_file(Session& s, std::string_view stem) {
  LineReader in;
  return open_regular(s, in, fnam(stem, "_pr")) && read_pr_cell(s.laue.cell_current, in);
}

}  // namespace tarvo
