#include "core/model_file_cell.hpp"

#include <cctype>
#include <cmath>

#include "core/free_format.hpp"

namespace tarvo {

namespace {

// The keyword of a line in capitals (up to four characters before the first
// blank).
std::string keyword(std::string_view line) {
  std::string k;
  for (std::size_t i = 0; i < 4 && i < line.size() && line[i] != ' '; ++i)
    k.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(line[i]))));
  return k;
}

// The seven numbers after the keyword (up to a "!"), as single-precision
// values; false unless there are exactly seven, all finite.
bool seven_numbers(std::string_view line, float out[7]) {
  std::string_view rest = line.size() > 4 ? line.substr(4) : std::string_view{};
  const std::size_t bang = rest.find('!');
  if (bang != std::string_view::npos) rest = rest.substr(0, bang);
  double v[8];
  if (read_reals(rest, v, 8) != 7) return false;
  for (int i = 0; i < 7; ++i) {
    out[i] = static_cast<float>(v[i]);
    if (!std::isfinite(out[i])) return false;
  }
  return true;
}

}  // namespace

ModelFileCell read_model_file_cell(LineReader& in) {
  ModelFileCell r;
  std::string_view line;
  while (in.next(line)) {
    const std::string k = keyword(line);
    if (k == "HKLF" || k == "END") break;
    float v[7];
    if (k == "CELL" && !r.cell_line && seven_numbers(line, v)) {
      r.cell_line = true;
      r.wavelength = v[0];
      for (int i = 0; i < 6; ++i) r.cell[i] = v[i + 1];
    }
    if (k == "ZERR" && !r.esd_line && seven_numbers(line, v)) {
      r.esd_line = true;
      r.z = v[0];
      for (int i = 0; i < 6; ++i) r.esd[i] = v[i + 1];
    }
  }
  return r;
}

std::string radiation_of_wavelength(double lambda) {
  if (lambda > 1.52 && lambda < 1.57) return "Cu";
  if (lambda > 0.69 && lambda < 0.73) return "Mo";
  if (lambda > 0.54 && lambda < 0.58) return "Ag";
  if (lambda > 1.32 && lambda < 1.36) return "Ga";
  return "";
}

}  // namespace tarvo
