#include "core/instrument_reader.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/format.hpp"
#include "core/free_format.hpp"

namespace tarvo {

namespace {

constexpr std::size_t kLine = 80;

bool is_word_char(char c) { return static_cast<unsigned char>(c) > 32; }

// The line cut to 80 columns (a shorter line counts as padded with blanks).
std::string_view first_80(std::string_view line) { return line.substr(0, std::min(line.size(), kLine)); }

// From 1-based column `column` to the end of the line.
std::string_view from_column(std::string_view line, std::size_t column) {
  return column - 1 < line.size() ? line.substr(column - 1) : std::string_view{};
}

// Reads `count` numbers as single-precision values; false unless all are
// there and finite.
bool read_floats(std::string_view text, float* out, int count) {
  double v[8];
  if (read_reals(text, v, count) != count) return false;
  for (int i = 0; i < count; ++i) {
    const float f = static_cast<float>(v[i]);
    if (!std::isfinite(f)) return false;
  }
  for (int i = 0; i < count; ++i) out[i] = static_cast<float>(v[i]);
  return true;
}

bool whole(double v) { return v == std::trunc(v) && std::fabs(v) <= 2147483647.0; }

// A size as text: five decimals, then trailing zeros after the second decimal
// and the leading blanks removed (0.12000 -> 0.12, 0.12500 -> 0.125).
std::string size_text(float value) {
  std::string t = fmt_f(value, 10, 5);
  const std::size_t point = t.find('.');
  if (point != std::string::npos) {
    while (t.size() > point + 3 && t.back() == '0') t.pop_back();
  }
  t.erase(0, t.find_first_not_of(' '));
  return t;
}

// A temperature word such as "293K" is in kelvin: the K (and the character
// after it) is dropped, a decimal point put in its place when there is none
// before it, and the value given in degrees C with one decimal. Anything
// unreadable is kept as it was.
std::string temperature_text(const std::string& word) {
  const std::size_t k = word.find('K');
  if (k == std::string::npos) return word;
  std::string t = word;
  t[k] = ' ';
  if (k + 1 < t.size()) t[k + 1] = ' ';
  if (t.substr(0, k).find('.') == std::string::npos) t[k] = '.';
  double kelvin;
  if (!read_real(t, kelvin)) return word;
  return fmt_f(kelvin - 273.0, 6, 1);
}

void csiz_line(P3& p3, std::string line) {
  std::replace(line.begin(), line.end(), '?', '0');
  float size[3];
  if (!read_floats(from_column(line, 6), size, 3)) return;
  const float smallest = std::min({size[0], size[1], size[2]});
  const float largest = std::max({size[0], size[1], size[2]});
  const float middle = size[0] + size[1] + size[2] - smallest - largest;
  if (largest >= 0.0001f) {
    p3.crystal_size_min = size_text(smallest);
    p3.crystal_size_mid = size_text(middle);
    p3.crystal_size_max = size_text(largest);
  }
  p3.density_measured = exstr(line, 4, 20);
  p3.temperature = temperature_text(exstr(line, 5, 20));
}

void quelgl_line(P3& p3, std::string_view line) {
  const std::string_view values = from_column(line, 7);
  double v[6];
  const int n = read_reals(values, v, 6);
  // A word that is not a number, or a fraction where a count belongs, makes
  // the line unreadable: it is passed over.
  if (n < 0) return;
  for (int i : {0, 3, 4, 5}) {
    if (i < n && !whole(v[i])) return;
  }
  // Six values ending 1 0 0, or fewer than six: the first three are the
  // number of reflections and the theta range used for the cell.
  if (n == 6 && !(v[3] == 1 && v[4] == 0 && v[5] == 0)) return;
  double first[3];
  if (read_reals(values, first, 3) != 3 || !whole(first[0])) return;
  const float tmin = static_cast<float>(first[1]), tmax = static_cast<float>(first[2]);
  if (!std::isfinite(tmin) || !std::isfinite(tmax)) return;
  p3.cell_refl_count = static_cast<int>(first[0]);
  p3.cell_theta_min = tmin;
  p3.cell_theta_max = tmax;
}

}  // namespace

std::string exstr(std::string_view line, int n, std::size_t result_length) {
  line = first_80(line);
  std::size_t p = 0;
  auto skip_word = [&] {
    while (p < line.size() && is_word_char(line[p])) ++p;
  };
  auto skip_blanks = [&] {
    while (p < line.size() && !is_word_char(line[p])) ++p;
  };
  skip_word();  // the keyword
  skip_blanks();
  for (int w = 2; w <= n; ++w) {
    skip_word();
    skip_blanks();
  }
  // Only a word that starts before column 80 counts.
  if (p >= line.size() || p >= kLine - 1) return "?";
  std::string result;
  if (n >= 1) {
    std::size_t e = p;
    while (e < line.size() && is_word_char(line[e])) ++e;
    result.assign(line.substr(p, std::min(e - p, result_length)));
  } else {
    std::string_view rest = trimmed(line.substr(p));
    const std::size_t room = result_length >= 2 ? result_length - 2 : 0;
    result.push_back('\'');
    result.append(rest.substr(0, std::min(rest.size(), room)));
    result.push_back('\'');
  }
  if (trimmed(result) == "'?'") return "?";
  return result;
}

bool set_radiation(Disp& disp, std::string symbol) {
  symbol.resize(2, ' ');
  symbol[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(symbol[0])));
  symbol[1] = static_cast<char>(std::tolower(static_cast<unsigned char>(symbol[1])));
  disp.radiation = symbol;
  struct Anode {
    const char* symbol;
    float wavelength;
  };
  static constexpr Anode kAnodes[] = {{"Mo", 0.71073f}, {"Cu", 1.54178f}, {"Ag", 0.56086f}, {"Ga", 1.34139f}};
  for (const Anode& a : kAnodes) {
    if (symbol == a.symbol) {
      disp.wavelength = a.wavelength;
      return true;
    }
  }
  return false;
}

void start_instrument_file(InstrumentRecords to) {
  to.p3.source_program = "QUELM";
  to.p3.face_count = 0;
  to.p3.cell_refl_count = 0;
  to.p3.cell_theta_min = 180.0f;
  to.p3.cell_theta_max = 0.0f;
  to.cell = {};
  to.disp.cell_esd = {};
}

CellLine apply_instrument_line(InstrumentRecords to, std::string_view raw) {
  const std::string_view line = first_80(raw);
  P3& p3 = to.p3;
  CellLine cell = CellLine::kOther;
  auto key = [&](std::string_view k) { return line.starts_with(k); };

  if (key("CELL ")) {
    float v[6];
    cell = CellLine::kUnreadableCell;
    if (read_floats(from_column(line, 6), v, 6)) {
      std::copy(v, v + 6, to.cell.begin());
      cell = CellLine::kCell;
    }
  }
  if (key("CELLSD ")) {
    float v[6];
    cell = CellLine::kUnreadableEsds;
    if (read_floats(from_column(line, 7), v, 6)) {
      std::copy(v, v + 6, to.disp.cell_esd.begin());
      cell = CellLine::kEsds;
    }
  }
  if (key("CHEM")) {
    std::string formula;
    for (char c : from_column(line, 5)) {
      if (formula.size() >= 50) break;
      if (is_word_char(c) && c != '\'' && c != '?') formula.push_back(c);
    }
    to.formula = formula;
  }
  if (key("AUTO")) p3.scan_mode = exstr(line, 7, 20);
  if (key("MORP")) p3.crystal_description = exstr(line, 0, 20);
  if (key("SOUR")) set_radiation(to.disp, exstr(line, 1, 2));
  if (key("CCOL")) p3.crystal_colour = exstr(line, 0, 20);
  if (key("CSIZ")) csiz_line(p3, std::string(line));
  if (key("DNSM")) p3.density_method = exstr(line, 0, 20);
  if (key("REDU")) p3.standards_decay = exstr(line, 4, 20);
  if (key("FILEID")) p3.source_program = exstr(line, 1, 20);
  if (key("CHECKR")) {
    double v[2];
    if (read_reals(from_column(line, 7), v, 2) == 2 && whole(v[0]) && whole(v[1])) {
      p3.standards_count = static_cast<int>(v[0]);
      p3.standards_interval = static_cast<int>(v[1]);
    }
  }
  if (key("QUELGL")) quelgl_line(p3, line);
  if (key("FACE")) {
    float v[4];
    if (read_floats(from_column(line, 5), v, 4)) {
      // Room for 50 faces; any further face overwrites the last.
      p3.face_count = std::min(p3.face_count + 1, P3::kMaxFaces);
      std::copy(v, v + 4, p3.faces[p3.face_count].begin());
    }
  }
  if (key("REFL")) {
    double two_theta;
    const std::string word = exstr(line, 6, 80);
    if (word != "?" && read_real(word, two_theta) && std::isfinite(static_cast<float>(two_theta))) {
      const float theta = static_cast<float>(0.5 * two_theta);
      p3.cell_refl_count += 1;
      if (theta < p3.cell_theta_min) p3.cell_theta_min = theta;
      if (theta > p3.cell_theta_max) p3.cell_theta_max = theta;
    }
  }
  if (line.find("Vordane") != std::string_view::npos) p3.source_program = "VORD";
  return cell;
}

CellLines read_instrument_lines(InstrumentRecords to, LineReader& in) {
  start_instrument_file(to);
  CellLines lines;
  std::string_view line;
  while (in.next(line)) {
    const CellLine said = apply_instrument_line(to, line);
    if (said == CellLine::kCell || said == CellLine::kUnreadableCell) {
      lines.cell_line = in.line_number();
      lines.cell_read = said == CellLine::kCell;
    }
    if (said == CellLine::kEsds || said == CellLine::kUnreadableEsds) {
      lines.esd_line = in.line_number();
      lines.esds_read = said == CellLine::kEsds;
    }
  }
  return lines;
}

bool read_pr_cell(Cell& cell, LineReader& in) {
  std::string_view line;
  while (in.next(line)) {
    if (!line.starts_with("CELL")) continue;
    float v[6];
    if (!read_floats(from_column(line, 6), v, 6)) return false;
    std::copy(v, v + 6, cell.begin());
    return true;
  }
  return false;
}

}  // namespace tarvo
