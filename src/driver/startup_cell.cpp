// Between the first import and the main menu: the original cell (from the
// reflection file, the instrument file or the user), the crystal data asked in
// front-end mode, and the lattice type chosen after the lattice exceptions.
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "console/cell_question.hpp"
#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "core/absence_tests.hpp"
#include "core/cell_geometry.hpp"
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

// Takes a cell the program can work with (usable_cell) as the original and
// current cell; false, after saying why, for any other.
bool take_checked_cell(Session& s, const double values[6], std::string_view source) {
  s.laue.cell_transform = kIdentity3;
  s.disp.cell_esd = {};
  Cell cell;
  float v;
  if (!usable_cell(s, values, source, cell, v)) return false;
  s.laue.cell_original = cell;
  s.laue.cell_current = cell;
  s.disp.volume_original = v;
  s.disp.volume_current = v;
  return true;
}

void cell_prompt(Session& s) {
  s.laue.cell_transform = kIdentity3;
  s.disp.cell_esd = {};
  float v;
  const Cell cell = ask_cell(s, v);
  s.laue.cell_original = cell;
  s.laue.cell_current = cell;
  s.disp.volume_original = v;
  s.disp.volume_current = v;
}

// Where the cell of a reflection file came from, for its error line.
std::string data_file_source(const Session& s, const ReflectionFormat& format) {
  return "in " + std::string(format.cell_file) + " " + fnam(s.disp.file_stem, s.cont.data_file_type.str());
}

// The cell that came with the reflection file, when the user accepts it. A
// cell that cannot be read or cannot exist is refused before it is offered.
bool cell_from_data_file(Session& s, const ReflectionFormat& format) {
  const std::string& text = s.run.data_file_cell_text;
  double v[6];
  const std::string source = data_file_source(s, format);
  if (read_reals(text, v, 6) != 6) {
    say_unreadable_cell(s, source);
    return false;
  }
  const Cell cell = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                     static_cast<float>(v[3]), static_cast<float>(v[4]), static_cast<float>(v[5])};
  if (refuse_impossible_cell(s, source, cell)) return false;
  std::string answer;
  const int n = ask(s, " Use cell from reflection data file [Y]: ", answer, 80);
  if (begins_with_q(answer)) end_run(s);
  if (n > 0 && answer[0] != 'y' && answer[0] != 'Y') return false;
  if (format.cell_shown_when_taken) putraw(s, s.disp.colour_text + crlf(s) + " Cell:" + std::string(trimmed(text)));
  return take_checked_cell(s, v, source);
}

// The e.s.d.s an instrument or model file gave, kept when they fit the cell
// as typed ones must; otherwise refused with their line named, and the run
// goes on without them.
void check_file_esds(Session& s, const CellLines& lines, const std::string& path) {
  if (lines.esd_line == 0) return;
  const char* refusal = !lines.esds_read                                          ? "cannot read the cell esds"
                        : !esds_fit_cell(s.disp.cell_esd, s.laue.cell_original) ? "Bad cell esds"
                                                                                 : nullptr;
  if (refusal == nullptr) return;
  say_refused_line(s, refusal, "instrument file " + path, lines.esd_line);
  s.disp.cell_esd = {};
}

// The cell an instrument file (or "_pr" file) left in cell_current, taken
// when the program can work with it (the one test every cell passes), with
// the file's e.s.d.s when they fit it. A file without a cell line is passed
// over in silence; a cell line that cannot be read, or a cell that is
// refused, is said with its error line naming the file. False when the cell
// question is to follow.
bool take_instrument_cell(Session& s, const CellLines& lines, const std::string& path, bool model_layout) {
  if (lines.cell_line == 0) return false;
  const std::string source = "in instrument file " + path;
  if (!lines.cell_read) {
    // A model file's line is named too, as the ideal-data reader names it.
    say_unreadable_cell(s, model_layout ? source + " at line " + std::to_string(lines.cell_line) : source);
    return false;
  }
  const Cell& c = s.laue.cell_current;
  const double values[6] = {c[0], c[1], c[2], c[3], c[4], c[5]};
  Cell cell;
  float v;
  if (!usable_cell(s, values, source, cell, v)) return false;
  s.laue.cell_original = cell;
  s.laue.cell_transform = kIdentity3;
  s.disp.volume_original = v;
  s.disp.volume_current = v;
  check_file_esds(s, lines, path);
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
    const std::string source = "in model file " + fnam(s.disp.file_stem, s.cont.data_file_type.str());
    if (take_checked_cell(s, model_cell, source)) return CellRoad::kChecked;
  } else if (data && s.cont.data_file_type == "_rf" && read_pr_file(s, s.disp.file_stem)) {
    // The "_pr" file gives a cell only from a readable cell line.
    const CellLines pr_cell = {.cell_line = 1, .cell_read = true};
    if (take_instrument_cell(s, pr_cell, fnam(s.disp.file_stem, "_pr"), false)) return CellRoad::kInstrument;
  } else if (data && format.carries_cell()) {
    if (cell_from_data_file(s, format)) return CellRoad::kChecked;
  } else if (data && format.cell == CellSource::kInstrumentFile) {
    const std::string& name = lens(s.run.second_name) > 0 ? s.run.second_name : s.disp.file_stem;
    const InstrumentFile f = read_instrument_file(s, name);
    if (f.found && take_instrument_cell(s, f.lines, f.path, f.model_layout)) return CellRoad::kInstrument;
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
    Cell esd;
    for (int i = 0; i < 6; ++i) esd[i] = static_cast<float>(v[i]);
    if (!esds_fit_cell(esd, s.laue.cell_original)) continue;
    s.disp.cell_esd = esd;
    return;
  }
}

void ask_radiation(Session& s) {
  std::string answer;
  ask(s, " Radiation type (leave blank if not Cu, Mo or Ag): ", answer, 2);
  if (set_radiation(s.disp, answer)) return;
  s.disp.wavelength = -1.0f;
  for (;;) {
    double w;
    if (ask(s, " Wavelength: ", answer, 80) > 0 && read_real(answer, w) && usable_wavelength(w)) {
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
  const std::string_view written = reflection_format(data_type_of(s.laue.data_type_code)).written_extension;
  if (!written.empty()) s.cont.data_file_type = written;
}

}  // namespace

void startup_cell_and_lattice(Session& s) { questions_and_lattice(s, settle_cell(s)); }

void crystal_data_and_lattice_questions(Session& s) { questions_and_lattice(s, CellRoad::kChecked); }

}  // namespace tarvo
