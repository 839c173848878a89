#include "core/model_file_cell.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace tarvo {

namespace {

bool separator(char c) { return c == ' ' || c == ',' || static_cast<unsigned char>(c) < ' '; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool sign(char c) { return c == '-' || c == '+'; }

// The keyword of a line in capitals (up to four characters before the first
// blank).
std::string keyword(std::string_view line) {
  std::string k;
  for (std::size_t i = 0; i < 4 && i < line.size() && line[i] != ' '; ++i)
    k.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(line[i]))));
  return k;
}

// The numbers of the instruction whose first line is `line`, over its
// continuation lines; false when a line cannot be read, a continuation is
// missing, or the count is not seven.
bool seven_numbers(std::string_view line, LineReader& in, std::vector<double>& numbers, float out[7]) {
  numbers.clear();
  InstructionLine state = instruction_numbers(line.size() > 4 ? line.substr(4) : std::string_view{}, numbers, 8);
  while (state == InstructionLine::kContinued) {
    std::string_view next;
    if (!in.next(next)) return false;
    state = instruction_numbers(next, numbers, 8);
  }
  if (state == InstructionLine::kUnreadable || numbers.size() != 7) return false;
  for (int i = 0; i < 7; ++i) out[i] = static_cast<float>(numbers[i]);
  return true;
}

}  // namespace

InstructionLine instruction_numbers(std::string_view text, std::vector<double>& numbers, std::size_t most) {
  std::size_t end = text.size();
  bool continued = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '!' || text[i] == '=') {
      end = i;
      continued = text[i] == '=';
      break;
    }
  }
  char buf[128];
  std::size_t i = 0;
  while (i < end) {
    const char c = text[i];
    if (separator(c)) {
      ++i;
      continue;
    }
    if (!(digit(c) || c == '.' || sign(c))) {
      // A word: passed over four characters at a time at most.
      const std::size_t stop = i + 4;
      while (i < end && i < stop && !separator(text[i])) ++i;
      continue;
    }
    std::size_t j = sign(c) ? i + 1 : i;
    const std::size_t mantissa = j;
    while (j < end && (digit(text[j]) || text[j] == '.')) ++j;
    if (j == mantissa) {
      // A lone sign.
      i = j;
      continue;
    }
    if (j < end && (text[j] == 'E' || text[j] == 'e' || text[j] == 'D' || text[j] == 'd')) {
      std::size_t k = j + 1;
      if (k < end && sign(text[k])) ++k;
      const std::size_t exponent = k;
      while (k < end && digit(text[k])) ++k;
      if (k == exponent) return InstructionLine::kUnreadable;
      j = k;
    }
    if (j < end && !separator(text[j]) && !sign(text[j])) return InstructionLine::kUnreadable;
    const std::size_t length = j - i;
    if (length >= sizeof buf || numbers.size() >= most) return InstructionLine::kUnreadable;
    for (std::size_t k = 0; k < length; ++k) {
      const char d = text[i + k];
      buf[k] = d == 'D' || d == 'd' ? 'e' : d;
    }
    buf[length] = '\0';
    char* stop = nullptr;
    const double v = std::strtod(buf, &stop);
    if (stop != buf + length || !std::isfinite(v)) return InstructionLine::kUnreadable;
    numbers.push_back(v);
    i = j;
  }
  return continued ? InstructionLine::kContinued : InstructionLine::kComplete;
}

ModelFileCell read_model_file_cell(LineReader& in) {
  ModelFileCell r;
  std::vector<double> numbers;
  numbers.reserve(8);
  std::string_view line;
  while (in.next(line)) {
    const std::string k = keyword(line);
    if (k == "HKLF" || k == "END") break;
    if (k != "CELL" && k != "ZERR") continue;
    const bool cell = k == "CELL";
    // A line of this kind that could not be read already settled it.
    if ((cell ? r.cell_line : r.esd_line) != 0 && !(cell ? r.cell_read : r.esds_read)) continue;
    const long first = in.line_number();
    float v[7];
    const bool read = seven_numbers(line, in, numbers, v);
    // An instruction is named by its first line, one that cannot be read by
    // the line where reading stopped, as the ideal-data reader names it.
    const long number = read ? first : in.line_number();
    if (cell) {
      r.cell_line = number;
      r.cell_read = read;
      if (!read) continue;
      r.wavelength = v[0];
      for (int i = 0; i < 6; ++i) r.cell[i] = v[i + 1];
    } else {
      r.esd_line = number;
      r.esds_read = read;
      if (!read) continue;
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
