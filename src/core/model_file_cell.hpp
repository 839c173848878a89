// The crystal lines of a model file (.ins or .res) named as the instrument
// file: "CELL" wavelength a b c alpha beta gamma and "ZERR" Z and the six
// e.s.d.s, in the model file's own layout (keyword in columns 1 to 4, in
// either case, numbers after it, "!" starting a comment).
#pragma once

#include <string>

#include "core/line_reader.hpp"
#include "core/records.hpp"

namespace tarvo {

struct ModelFileCell {
  bool cell_line = false;  // a CELL line with its seven numbers
  float wavelength = 0;
  Cell cell{};
  bool esd_line = false;  // a ZERR line with its seven numbers
  float z = 0;            // read, not used
  Cell esd{};
};

// The first readable CELL and ZERR lines, read up to HKLF or END or the end
// of the text.
ModelFileCell read_model_file_cell(LineReader& in);

// The radiation of a wavelength, as a model's CELL line gives it: "Cu"
// (1.52 to 1.57), "Mo" (0.69 to 0.73), "Ag" (0.54 to 0.58), "Ga" (1.32 to
// 1.36), "" for any other.
std::string radiation_of_wavelength(double wavelength);

}  // namespace tarvo
