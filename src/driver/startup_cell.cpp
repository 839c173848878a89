// Between the first import and the main menu: the original cell (from the
// reflection file, the instrument file or the user), the crystal data asked in
// front-end mode, and the lattice type chosen after the lattice exceptions.
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "console/dialogue.hpp"
#include "core/absence_tests.hpp"
#include "core/dataset_store.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/reflection_formats.hpp"
#include "driver/instrument_files.hpp"
#include "driver/road.hpp"
#include "lattice/lattice_exceptions_menu.hpp"

namespace tarvo {

namespace {

bool begins_with_q(const std::string& answer) { return !answer.empty() && (answer[0] == 'q' || answer[0] == 'Q'); }

// A question whose answer is typed on the next line after one blank.
int ask_on_next_line(Session& s, const std::string& question, std::string& answer) {
  return ask(s, question + crlf(s) + " ", answer, 80);
}

void say_bad_cell(Session& s) { putraw(s, crlf(s) + s.disp.colour_error + " ** Bad cell **"); }

// Axes longer than this describe no crystal that diffracts, and the cell
// fields of every table and file hold at most 9999.999 Angstrom.
constexpr float kLongestAxis = 10000.0f;

// A volume that describes a real cell: positive, finite, and not zero within
// rounding, with every axis below kLongestAxis. Angles such as 120 120 120 put
// the three axes in one plane; the volume formula then gives only rounding
// noise, of the order of 1e-4 a b c.
bool real_volume(const Cell& cell, float v) {
  const double abc = static_cast<double>(cell[0]) * cell[1] * cell[2];
  for (int i = 0; i < 3; ++i)
    if (!(cell[i] < kLongestAxis)) return false;
  return std::isfinite(v) && v > 0.0f && v >= 1e-3 * abc;
}

// The checks every typed or file cell passes: axes and angles above 0.1,
// angles at most 179 degrees, and a real volume.
bool take_checked_cell(Session& s, const double values[6]) {
  s.laue.cell_transform = kIdentity3;
  s.disp.cell_esd = {};
  Cell cell;
  bool good = true;
  for (int i = 0; i < 6; ++i) {
    cell[i] = static_cast<float>(values[i]);
    if (!(cell[i] > 0.1f)) good = false;
    if (i >= 3 && !(cell[i] <= 179.0f)) good = false;
  }
  const float v = good ? volume(cell) : 0.0f;
  if (!good || !real_volume(cell, v)) {
    say_bad_cell(s);
    return false;
  }
  s.laue.cell_original = cell;
  s.laue.cell_current = cell;
  s.disp.volume_original = v;
  s.disp.volume_current = v;
  return true;
}

void cell_prompt(Session& s) {
  for (;;) {
    std::string answer;
    const int n = ask_on_next_line(
        s, " Enter cell (Angstroms and degrees) corresponding to indices in file (if any):", answer);
    if (n <= 0) continue;
    if (begins_with_q(answer)) end_run(s);
    double v[6];
    if (read_reals(answer, v, 6) != 6) continue;
    if (take_checked_cell(s, v)) return;
  }
}

// The cell that came with the reflection file, when the user accepts it.
bool cell_from_data_file(Session& s, DataType type) {
  std::string answer;
  const int n = ask(s, " Use cell from reflection data file [Y]: ", answer, 80);
  if (begins_with_q(answer)) end_run(s);
  if (n > 0 && answer[0] != 'y' && answer[0] != 'Y') return false;
  const std::string text = s.run.data_file_cell_text.substr(0, 80);
  // The Scalepack reader showed its cell as it read it.
  if (type != DataType::kScalepack) {
    putraw(s, s.disp.colour_text + crlf(s) + " Cell:" + std::string(trimmed(text)));
  }
  double v[6];
  return read_reals(text, v, 6) == 6 && take_checked_cell(s, v);
}

// The cell an instrument file (or "_pr" file) left in cell_current, taken
// without the checks; false when it is not usable.
bool take_instrument_cell(Session& s, bool cell_line) {
  const float v = volume(s.laue.cell_current);
  if (!real_volume(s.laue.cell_current, v)) {
    // A cell line was there but gives no real cell.
    if (cell_line) say_bad_cell(s);
    return false;
  }
  s.laue.cell_original = s.laue.cell_current;
  s.laue.cell_transform = kIdentity3;
  s.disp.volume_original = v;
  if (v < 1.0f) return false;
  s.disp.volume_current = v;
  return true;
}

enum class CellRoad { kChecked, kInstrument };

CellRoad settle_cell(Session& s) {
  const bool data = s.run.import_records > 0 && !s.disp.file_stem.starts_with("NONE");
  const ReflectionFormat& format = reflection_format(data_type_of(s.laue.data_type_code));
  if (data && format.cell == CellSource::kModel) {
    // Generated data: the model's cell, checked like a typed one.
    const Cell& c = s.laue.cell_current;
    const double model_cell[6] = {c[0], c[1], c[2], c[3], c[4], c[5]};
    if (take_checked_cell(s, model_cell)) return CellRoad::kChecked;
  } else if (data && s.cont.data_file_type == "_rf" && read_pr_file(s, s.disp.file_stem)) {
    if (take_instrument_cell(s, true)) return CellRoad::kInstrument;
  } else if (data && format.carries_cell()) {
    if (cell_from_data_file(s, format.type)) return CellRoad::kChecked;
  } else if (data && format.cell == CellSource::kInstrumentFile) {
    const std::string& name = lens(s.run.second_name) > 0 ? s.run.second_name : s.disp.file_stem;
    const InstrumentFile f = read_instrument_file(s, name);
    if (f.found && take_instrument_cell(s, f.cell_line)) return CellRoad::kInstrument;
  }
  cell_prompt(s);
  return CellRoad::kChecked;
}

void ask_cell_esds(Session& s) {
  for (;;) {
    std::string answer;
    if (ask_on_next_line(s, " Cell esds", answer) <= 0) continue;
    double v[6];
    if (read_reals(answer, v, 6) != 6) continue;
    bool good = true;
    for (int i = 0; i < 6; ++i) good = good && v[i] >= 0.0 && v[i] <= 0.5 * s.laue.cell_original[i];
    if (!good) continue;
    for (int i = 0; i < 6; ++i) s.disp.cell_esd[i] = static_cast<float>(v[i]);
    return;
  }
}

void ask_radiation(Session& s) {
  std::string answer;
  while (ask(s, " Radiation type (leave blank if not Cu, Mo or Ag): ", answer, 2) < 0) {
  }
  if (set_radiation(s.disp, answer)) return;
  s.disp.wavelength = -1.0f;
  for (;;) {
    double w;
    if (ask(s, " Wavelength: ", answer, 80) > 0 && read_real(answer, w) && w >= 0.0001 && w <= 999.0) {
      s.disp.wavelength = static_cast<float>(w);
      return;
    }
  }
}

// False when the empty answer ended the questions.
bool ask_chiral_flag(Session& s) {
  for (;;) {
    std::string answer;
    const int n = ask(s, " Chiral flag (Y or N): ", answer, 1);
    if (n == 0) {
      s.laue.chiral_flag = 'N';
      return false;
    }
    if (n < 0) continue;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(answer[0])));
    if (c == 'Y' || c == 'N') {
      s.laue.chiral_flag = c;
      return true;
    }
  }
}

// A text answer of at most 20 characters; with `range`, it must read as a
// number within it.
FixedText<20> ask_text(Session& s, const char* question, const double* range = nullptr) {
  for (;;) {
    std::string answer;
    if (ask(s, question, answer, 20) <= 0) continue;
    double v;
    if (range != nullptr && !(read_real(answer, v) && v >= range[0] && v <= range[1])) continue;
    return FixedText<20>(answer);
  }
}

void crystal_data_questions(Session& s, CellRoad road) {
  if (s.gui.frontend_mode != 1) return;
  if (road == CellRoad::kChecked) {
    ask_cell_esds(s);
    ask_radiation(s);
  }
  if (!ask_chiral_flag(s)) return;
  if (s.p3.source_program.view().find('?') == std::string_view::npos) return;
  static constexpr double kTemperature[] = {-274.0, 9999.0};
  static constexpr double kDimension[] = {0.0, 99.0};
  s.p3.temperature = ask_text(s, " Temperature in deg. C: ", kTemperature);
  s.p3.crystal_description = ask_text(s, " Crystal morphology: ");
  s.p3.crystal_colour = ask_text(s, " Crystal color: ");
  s.p3.crystal_size_min = ask_text(s, " Minimum crystal dimension (mm): ", kDimension);
  s.p3.crystal_size_mid = ask_text(s, " Middle crystal dimension (mm): ", kDimension);
  s.p3.crystal_size_max = ask_text(s, " Maximum crystal dimension (mm): ", kDimension);
}

// The lattice exceptions of the current dataset, the suggestion and the
// question. Returns whether the table was built.
bool lattice_type_question(Session& s) {
  s.spag.space_group_entry = 0;
  s.run.higher_symmetry_searched = 0;
  const bool table = s.symm.reflection_count > 0;
  char suggestion = 'P';
  if (table) {
    lattice_exceptions(s.store, s.symm.reflection_count, s.laue.dataset_current, s.laue.cell_transform)
        .store(s.sabs, kExceptionColumns);
    show_lattice_exceptions(s);
    suggestion = suggested_lattice(s.sabs, s.laue.absence_isig_max);
  } else {
    putraw(s, std::string(1, s.disp.lf));
  }
  putraw(s, s.disp.colour_text + crlf(s) + " Lattice type [P, A, B, C, I, F, O(obv.), R(rev. rhomb. on hex. axes)]");
  char letter;
  for (;;) {
    letter = getopt(s, suggestion);
    if (letter != '\0' && std::strchr("PABCIFOR", letter) != nullptr) break;
    warn(s, "Unknown lattice type");
  }
  s.laue.lattice_original = letter;
  s.laue.lattice_current = letter;
  s.laue.lattice_class = kLatticeUnknown;
  return table;
}

void write_listing(Session& s, bool table) {
  Listing& out = s.listing;
  const Cell& c = s.laue.cell_original;
  out.line();
  out.line("Original cell in Angstroms and degrees:");
  out.line();
  out.line(fmt_f(c[0], 9, 3) + fmt_f(c[1], 9, 3) + fmt_f(c[2], 9, 3) + fmt_f(c[3], 9, 2) + fmt_f(c[4], 9, 2) +
           fmt_f(c[5], 9, 2));
  out.line();
  if (!s.run.import_listing.empty()) {
    out.write(s.run.import_listing);
    s.run.import_listing.clear();
  }
  if (table) list_lattice_exceptions(s);
  out.line(std::string("Lattice type: ") + s.laue.lattice_original + " chosen          Volume:" +
           fmt_f(s.disp.volume_original, 13, 2));
}

void questions_and_lattice(Session& s, CellRoad road) {
  crystal_data_questions(s, road);
  const bool table = lattice_type_question(s);
  write_listing(s, table);
  // Files written from condensed data take the extension .hkl.
  if (s.laue.data_type_code == letter_of(DataType::kCondensed)) s.cont.data_file_type = "hkl";
}

}  // namespace

void startup_cell_and_lattice(Session& s) { questions_and_lattice(s, settle_cell(s)); }

void crystal_data_and_lattice_questions(Session& s) { questions_and_lattice(s, CellRoad::kChecked); }

}  // namespace tarvo
