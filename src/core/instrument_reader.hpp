// The reader of instrument files: the keyword files the diffractometer
// software writes beside the reflection file, from which the cell, its
// e.s.d.s, the crystal description and the crystal faces are taken; and of the
// "_pr" file of the integration program, which holds the cell of its ._rf
// reflection files. Finding the file by name is the caller's business.
#pragma once

#include <string>
#include <string_view>

#include "core/line_reader.hpp"
#include "core/session.hpp"

namespace tarvo {

// Text from an instrument-file line. The keyword (the first run of non-blank
// characters) and the blanks after it are passed over; n >= 1 gives word n
// after it, cut to `result_length`; n < 1 gives the text from word 1 to the
// end of the line between apostrophes. "?" when there is no such word, or
// when the text is just "?".
std::string exstr(std::string_view line, int n, std::size_t result_length);

// The records an instrument file sets: the crystal and measurement details,
// the radiation, wavelength and cell e.s.d.s, the current cell, and the
// formula of the cell contents.
struct InstrumentRecords {
  P3& p3;
  Disp& disp;
  Cell& cell;
  FixedText<50>& formula;
};
// Those of a session.
inline InstrumentRecords instrument_records(Session& s) {
  return {s.p3, s.disp, s.laue.cell_current, s.cont.formula_text};
}

// Start values of the fields an instrument file sets, given as the file is
// opened.
void start_instrument_file(InstrumentRecords to);

// What a line said of the cell and its e.s.d.s.
enum class CellLine {
  kOther,           // nothing
  kCell,            // a "CELL " line whose six numbers were read
  kUnreadableCell,  // a "CELL " line without six readable numbers
  kEsds,            // a "CELLSD " line whose six numbers were read
  kUnreadableEsds,  // a "CELLSD " line without six readable numbers
};

// Applies one line (control characters already blanks) to the records.
CellLine apply_instrument_line(InstrumentRecords to, std::string_view line);

// Keeps a radiation symbol as two characters, the first upper case and the
// second lower case ("MO" -> "Mo"), and the wavelength of a known anode (Mo,
// Cu, Ag, Ga). False for any other symbol; the wavelength is then unchanged.
bool set_radiation(Disp& disp, std::string symbol);

// Where a file's cell and e.s.d.s came from: the last line of each kind,
// which is the one that counts.
struct CellLines {
  long cell_line = 0;      // the last "CELL " line, 0 when none
  bool cell_read = false;  // its six numbers were read
  long esd_line = 0;       // the last "CELLSD " line, 0 when none
  bool esds_read = false;  // its six numbers were read
};

// Reads a whole instrument file: the start values, then every line. An
// unreadable CELL or CELLSD line sets nothing, but as the last of its kind it
// leaves the cell or the e.s.d.s unread.
CellLines read_instrument_lines(InstrumentRecords to, LineReader& in);

// The cell of QUELM ._rf data from its "_pr" file, into `cell`. False when a
// readable "CELL" line is missing.
bool read_pr_cell(Cell& cell, LineReader& in);

}  // namespace tarvo
