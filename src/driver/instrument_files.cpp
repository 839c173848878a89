#include "driver/instrument_files.hpp"

#include "console/files.hpp"
#include "core/fixed_text.hpp"
#include "core/line_reader.hpp"

namespace tarvo {

InstrumentFile read_instrument_file(Session& s, std::string_view name) {
  InstrumentFile result;
  LineReader in;
  constexpr std::string_view kExtensions[] = {"zwp", "spin", "zwo", "zwt", "zwa"};
  // A name typed with its extension ("inst.zwp") is the file itself.
  const std::string_view given = trimmed(name);
  for (std::string_view ext : kExtensions) {
    if (given.size() > ext.size() + 1 && given.ends_with(ext) && given[given.size() - ext.size() - 1] == '.' &&
        in.open(std::string(given))) {
      result.found = true;
      result.path = std::string(given);
      break;
    }
  }
  for (std::string_view ext : kExtensions) {
    if (result.found) break;
    const std::string path = fnam(name, ext);
    if (in.open(path)) {
      result.found = true;
      result.path = path;
    }
  }
  if (!result.found) return result;
  result.cell_line = read_instrument_lines(s, in);
  return result;
}

bool read_pr_file(Session& s, std::string_view stem) {
  LineReader in;
  return in.open(fnam(stem, "_pr")) && read_pr_cell(s, in);
}

}  // namespace tarvo
