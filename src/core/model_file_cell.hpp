// How a model file (.ins or .res) is read wherever it is read: the numbers
// of an instruction, and the crystal lines of a model file named as the
// instrument file: "CELL" wavelength a b c alpha beta gamma and "ZERR" Z and
// the six e.s.d.s, in the model file's own layout (keyword in columns 1 to
// 4, in either case, numbers after it, "!" starting a comment, "=" at the
// end continuing the instruction on the next line).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_reader.hpp"
#include "core/records.hpp"

namespace tarvo {

// What one line of an instruction held.
enum class InstructionLine {
  kComplete,    // its numbers were read, and the instruction ends here
  kContinued,   // its numbers were read, and an "=" continues it on the next line
  kUnreadable,  // a number that cannot be read, or more than the most taken
};

// Appends the numbers of `text` (one line, or its part after the keyword) to
// `numbers`, up to a "!" or an "=". Blanks and commas separate. A word that
// begins with a digit, ".", "-" or "+" is a number: digits and points, an
// exponent after E or D (in either case, with its own sign), and it ends at a
// separator or where a "-" or "+" begins the next number ("0.1-0.2" is two
// numbers). A lone sign is passed over; anything else glued to a number
// ("10x"), or a number that is not finite, makes the line unreadable. A word
// that begins with another character (an atom or element name) is passed
// over four characters at a time at most.
InstructionLine instruction_numbers(std::string_view text, std::vector<double>& numbers, std::size_t most);

struct ModelFileCell {
  // The CELL line, 0 when none: its first line when it was read, else the
  // line where reading it stopped.
  long cell_line = 0;
  bool cell_read = false;  // its seven numbers were read
  float wavelength = 0;
  Cell cell{};
  long esd_line = 0;       // the ZERR line, 0 when none, counted as CELL's
  bool esds_read = false;  // its seven numbers were read
  float z = 0;             // read, not used
  Cell esd{};
};

// The last CELL and ZERR lines, read up to HKLF or END or the end of the
// text. A CELL or ZERR line is read over its continuation lines and must
// hold seven numbers; once one cannot be read, later lines of its kind are
// not taken (the ideal-data reader stops at such a line).
ModelFileCell read_model_file_cell(LineReader& in);

// The radiation of a wavelength, as a model's CELL line gives it: "Cu"
// (1.52 to 1.57), "Mo" (0.69 to 0.73), "Ag" (0.54 to 0.58), "Ga" (1.32 to
// 1.36), "" for any other.
std::string radiation_of_wavelength(double wavelength);

}  // namespace tarvo
