#include "core/data_file_cell.hpp"

#include "core/format.hpp"

namespace tarvo {

std::string_view shown_cell_text(std::string_view cell_text) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < cell_text.size(); ++i) {
    const char c = cell_text[i];
    if (c == ' ') continue;
    if ((c >= '0' && c <= '9') || c == '.') {
      end = i + 1;
    } else {
      break;
    }
  }
  return cell_text.substr(0, end);
}

std::string cell_echo(std::string_view cell_text) {
  std::string line = " Cell:";
  append_apart(line, shown_cell_text(cell_text));
  return line;
}

std::string cif_cell_text(const std::array<double, 6>& cell) {
  std::string text;
  // The values are single-precision reals, written as such. A value that
  // fills its field (an axis of 1000 Angstrom or more) is kept apart from
  // the one before by a blank, so that the six are read back.
  for (int i = 0; i < 6; ++i) {
    const auto v = static_cast<float>(cell[i]);
    append_apart(text, i < 3 ? fmt_f(v, 9, 4) : fmt_f(v, 8, 3));
  }
  return text + "  ";
}

}  // namespace tarvo
