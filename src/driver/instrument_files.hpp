// Finding the instrument file beside a reflection file (.zwp, or .spin, .zwo,
// .zwt, .zwa) and the "_pr" file of ._rf data, and reading them with the
// core's reader.
#pragma once

#include <string>
#include <string_view>

#include "core/instrument_reader.hpp"
#include "core/session.hpp"

namespace tarvo {

struct InstrumentFile {
  bool found = false;  // a file was opened and read
  CellLines lines;     // its cell and e.s.d. lines
  bool model_layout = false;  // a model file (.ins, .res) read in its own layout
  std::string path;
};

// Looks for the instrument file of `name` with the default extensions zwp,
// spin, zwo, zwt, zwa in turn and reads the first that opens. A model file
// (.ins, .res) named as such is read in its own layout; a wavelength on its
// CELL line that the program does not take is refused with its line named.
InstrumentFile read_instrument_file(Session& s, std::string_view name);

// The cell of QUELM ._rf data from the stem's "_pr" file, into
// laue.cell_current. False when the file or a readable "CELL" line is missing.
bool read_pr_file(Session& s, std::string_view stem);

}  // namespace tarvo
