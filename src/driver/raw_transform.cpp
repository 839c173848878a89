// The dataset menu's copy of a .raw file with its indices and direction
// cosines on the current cell. It works from file to file: the store is not
// touched and neither file becomes a dataset.
#include "driver/raw_transform.hpp"

#include <fstream>
#include <string>

#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "core/format.hpp"
#include "core/raw_file_transform.hpp"

namespace tarvo {

namespace {

// A name ending in .raw or .hkl loses the ending: the file is then looked
// for as .raw.
std::string without_reflection_extension(const std::string& name) {
  if (name.size() >= 5) {
    const std::string_view end = std::string_view(name).substr(name.size() - 4);
    if (end == ".raw" || end == ".hkl") return name.substr(0, name.size() - 4);
  }
  return name;
}

void say_cannot_open(Session& s) {
  putraw(s, std::string(1, s.disp.lf) + s.disp.colour_error + " ** Cannot open file **" + s.disp.colour_prompt +
                crlf(s) + s.disp.lf + " Enter <CR> to continue");
  std::string answer;
  getstr(s, 80, answer);
}

}  // namespace

void transform_raw_file(Session& s) {
  putraw(s, s.disp.colour_prompt + s.disp.lf +
                " Converting indices (and direction cosines) from original to current cell" + crlf(s) +
                " Input filename (.raw if no extension, <CR> to abort): ");
  std::string answer;
  if (getstr(s, 80, answer) <= 0) return;
  const std::string input = without_reflection_extension(answer);
  std::ifstream in;
  if (openr(in, input, "raw") != kOpenOk) {
    say_cannot_open(s);
    return;
  }

  // The input stays open while a name too short to take is asked again.
  int n;
  do {
    putraw(s, s.disp.colour_prompt + crlf(s) + " Output filename (.raw if no extension, <CR> to abort): ");
    n = getstr(s, 80, answer);
    if (n <= 0) return;
  } while (n < 5);
  const std::string output = without_reflection_extension(answer);
  // The copy goes to a new file that takes the name only when it is closed,
  // so an output named like the input leaves the input whole while it is read.
  OutputFile out;
  if (openw(out, output, "raw") != kOpenOk) {
    say_cannot_open(s);
    return;
  }

  s.listing.write("Transforming file " + std::string(trimmed(fnam(input, "raw"))) + " to file " +
                  std::string(trimmed(fnam(output, "raw"))) + "\n from original to current cell\n");
  const CellChange change = cell_change(s.laue.cell_transform, s.laue.cell_current, s.disp.volume_current);
  const std::int32_t written = transform_raw_records(in, out.stream(), change);
  in.close();
  out.close();

  putraw(s, std::string(1, s.disp.lf) + s.disp.colour_text + fmt_i(written, 8) + " Reflections processed" +
                crlf(s) + s.disp.lf + s.disp.colour_prompt + " Enter <CR> to continue");
  getstr(s, 80, answer);
  s.listing.write(fmt_i(written, 8) + " Reflections processed\n\n" + std::string(79, '-') + "\n\n");
}

}  // namespace tarvo
