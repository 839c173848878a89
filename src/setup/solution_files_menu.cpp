#include "setup/solution_files_menu.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "core/file_path.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/space_groups.hpp"
#include "setup/cif_items.hpp"
#include "setup/contents.hpp"
#include "setup/export_menu.hpp"
#include "setup/solution_files.hpp"

namespace tarvo {

namespace {

constexpr int kNameLength = 30;

// --- output name and program kind ---------------------------------------------

// A current cell far from the original one (a diagonal element below 0.9 or
// an off-diagonal one of 0.1 or more): its data must not replace the file they
// were read from, so the file stem is neither offered nor accepted.
bool matrix_changed(const Matrix3& m) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const float v = m[3 * i + j];
      if (i == j ? v < 0.9f : std::fabs(v) >= 0.1f) return true;
    }
  }
  return false;
}

// The name against the first 30 characters of the stem, both blank-padded;
// characters whose codes differ by a multiple of 32 count as equal, so letters
// match in either case.
bool same_as_stem(std::string_view name, std::string_view stem) {
  const std::string a = fmt_a(name, kNameLength), b = fmt_a(stem, kNameLength);
  for (int i = 0; i < kNameLength; ++i) {
    const int diff = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    if (diff % 32 != 0) return false;
  }
  return true;
}

// Whether two names reach one file: the same file identity when both exist,
// else the same path once links and "." and ".." are resolved.
bool same_file(const std::string& a, const std::string& b) {
  FileIdentity ia, ib;
  const bool a_exists = identity_of(a, ia), b_exists = identity_of(b, ib);
  if (a_exists && b_exists) return ia == ib;
  if (a_exists != b_exists) return false;
  std::error_code ea, eb;
  const std::filesystem::path pa = std::filesystem::weakly_canonical(file_path(a), ea);
  const std::filesystem::path pb = std::filesystem::weakly_canonical(file_path(b), eb);
  return !ea && !eb && pa == pb;
}

// The stem written another way (./abc, ../dir/abc, a full path, a link to
// its file) still names the files of the data: the output .hkl is compared,
// as a file, with the stem's .hkl and with the file the data were read from.
bool names_the_data_files(const Session& s, const std::string& name) {
  const std::string out = fnam(name, "hkl");
  return same_file(out, fnam(s.disp.file_stem, "hkl")) ||
         same_file(out, fnam(s.disp.file_stem, s.cont.data_file_type.text()));
}

// The files of the set under a name: .tcf, .ins and, when reflections are
// stored, the .hkl.
std::vector<std::string> set_paths(const Session& s, const std::string& name) {
  std::vector<std::string> paths = {fnam(name, "tcf"), fnam(name, "ins")};
  if (s.symm.reflection_count > 0) paths.push_back(fnam(name, "hkl"));
  return paths;
}

// A name one of whose files the session read (the stem of the data, whose
// .hkl holds them, or of a model) is never offered.
bool names_a_session_file(const Session& s, const std::string& name) {
  const std::vector<std::string> paths = set_paths(s, name);
  return std::any_of(paths.begin(), paths.end(), [&s](const std::string& p) { return is_session_file(s, p); });
}

// The name is asked for without an extension. One that the file helpers keep
// (".hkl", ".ins" ...) is dropped: kept, it would give all three files the
// same name, each replacing the one before.
std::string without_known_extension(std::string_view answer) {
  std::string name(trimmed(answer));
  if (!name.empty() && fnam(name, "tcf") == name) name.erase(name.rfind('.'));
  return name;
}

// Asks for the output name until one is usable. After a file could not be
// opened no default is offered and an empty answer returns false, the way back
// to the main menu.
bool ask_output_name(Session& s, bool after_failure, std::string& name) {
  const bool changed = matrix_changed(s.laue.cell_transform);
  const std::string offered =
      changed || after_failure || names_a_session_file(s, s.disp.file_stem) ? std::string() : s.disp.file_stem;
  for (;;) {
    putraw(s, s.disp.colour_prompt + s.disp.lf + " Output file name (without extension) [" + offered + "]: ");
    std::string answer;
    const int n = getstr(s, kNameLength, answer);
    if (n == 0) {
      if (after_failure) return false;
      answer = offered;
    }
    name = without_known_extension(answer);
    if (name.empty()) continue;
    if (changed && (same_as_stem(name, s.disp.file_stem) || names_the_data_files(s, name))) {
      putraw(s, s.disp.colour_error + crlf(s) + " ** Filename MUST be different if matrix is changed **" + crlf(s));
      continue;
    }
    // One question for all the files of the set that exist already.
    if (!may_write(s, set_paths(s, name))) continue;
    return true;
  }
}

char ask_program_kind(Session& s) {
  for (;;) {
    putraw(s, s.disp.colour_prompt + s.disp.lf + " RQ/TAMBROK (M) or RW/TAMBROV (S) format [S]: ");
    std::string answer;
    const int n = getletter(s, answer);
    if (n == 0) return kDirectMethods;
    if (n == 1) {
      const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(answer[0])));
      if (c == kDirectMethods || c == kDualSpace) return c;
    }
  }
}

}  // namespace

namespace {

// The file of the set that failed, and whether it could not even be opened.
struct SetFailure {
  const OutputFile* file;
  bool at_open;
};

// Writes name.tcf and name.ins in full, to wait beside their old files until
// the whole set is written (place_set). Nothing when both are finished.
std::optional<SetFailure> write_setup_files(Session& s, OutputFile& tcf, OutputFile& ins, const std::string& name,
                                            const std::vector<std::string>& instructions) {
  if (openw(tcf, name, "tcf") != kOpenOk) return SetFailure{&tcf, true};
  if (openw(ins, name, "ins") != kOpenOk) {
    tcf.abandon();
    return SetFailure{&ins, true};
  }
  for (const std::string& line : take_cif_items(s)) tcf << line << '\n';
  for (const std::string& line : instructions) ins << line << '\n';
  if (!tcf.finish()) {
    ins.abandon();
    return SetFailure{&tcf, false};
  }
  if (!ins.finish()) {
    tcf.abandon();
    return SetFailure{&ins, false};
  }
  return std::nullopt;
}

// Puts the finished files of the set in place, one after the other; when one
// cannot be, the new files placed before it are taken away again and the
// rest dropped, so that no new file stands beside old ones of another set.
// The file that failed, or none.
const OutputFile* place_set(const std::vector<OutputFile*>& files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i]->place()) continue;
    for (std::size_t j = 0; j < i; ++j) std::remove(files[j]->target().c_str());
    for (std::size_t j = i + 1; j < files.size(); ++j) files[j]->abandon();
    return files[i];
  }
  return nullptr;
}

// The .hkl of the set could not be written: its .tcf and .ins are dropped
// with it, which the console and the listing say.
void say_set_not_written(Session& s, const std::string& name) {
  const std::string line = " ** " + fnam(name, "tcf") + " and " + fnam(name, "ins") + " are not written either **";
  putraw(s, s.disp.colour_error + line + crlf(s));
  s.listing.line(line);
}

// The instructions on the console and in the listing, once their file is
// written.
void report_setup(Session& s, const std::string& name, const std::vector<std::string>& instructions) {
  const std::string ins_name = fnam(name, "ins");
  putraw(s, s.disp.colour_text + crlf(s) + " File " + ins_name + " set up as follows:" + crlf(s));
  s.listing.line("File " + ins_name + " set up as follows:");
  s.listing.line();
  for (const std::string& line : instructions) {
    s.listing.line(line);
    putraw(s, " " + line + crlf(s));
  }
}

}  // namespace

InstructionCrystal instruction_crystal(const Session& s) {
  return InstructionCrystal{cell_for_instructions(crystal_frame(s), s.disp.cell_esd, s.laue.lattice_class),
                            s.disp.wavelength,
                            s.disp.volume_current,
                            formula_units_current(s.cont, s.disp.volume_original, s.disp.volume_current),
                            s.cont,
                            s.p3};
}

std::vector<std::string> take_cif_items(Session& s) {
  const int d = s.laue.dataset_current;
  const std::string_view label =
      d >= 1 && d <= kMaxDatasets ? s.laue.dataset_labels[static_cast<std::size_t>(d)].view() : std::string_view{};
  CifItems items = cif_items(s.p3, CifSources{label, s.spag.space_group_entry, s.laue.cell_transform,
                                              s.disp.radiation.view(), s.cont.data_file_type.text()});
  s.p3.source_program = items.source_program;
  s.p3.density_measured = items.density_measured;
  return std::move(items.lines);
}

void solution_files(Session& s) {
  // R(sym) of a trial group leaves only the identity behind: take the
  // operators of the current group afresh.
  if (s.spag.space_group_entry >= 1 && s.spag.space_group_entry <= kSpaceGroupEntries) expsym(s);

  std::string name;
  std::vector<std::string> instructions;
  OutputFile tcf, ins;
  for (bool after_failure = false;; after_failure = true) {
    if (!ask_output_name(s, after_failure, name)) return;
    const char kind = ask_program_kind(s);
    instructions = instruction_lines(crystal_frame(s), instruction_crystal(s), name, kind);
    const std::optional<SetFailure> failure = write_setup_files(s, tcf, ins, name, instructions);
    if (!failure) break;
    if (failure->at_open) {
      putraw(s, s.disp.colour_error + crlf(s) + " ** " +
                    cannot_open_text(*failure->file, "Cannot open file - check file permissions") + " **" + crlf(s));
    } else {
      say_not_written(s, *failure->file);
    }
  }

  // The new files take the places of the old ones only after the last
  // question: a run that ends at it leaves the old set whole.
  const std::string hkl_name = fnam(name, "hkl");
  bool with_hkl = s.symm.reflection_count > 0;
  while (with_hkl) {
    putraw(s, s.disp.colour_prompt + s.disp.lf + " Do you wish to (over)write the intensity data file " + hkl_name +
                  " ? [Y]: ");
    std::string answer;
    const int n = getletter(s, answer);
    if (n == 0 || (n == 1 && (answer[0] == 'y' || answer[0] == 'Y'))) break;
    if (n == 1 && (answer[0] == 'n' || answer[0] == 'N')) with_hkl = false;
  }
  OutputFile hkl;
  ReflectionFileSummary written;
  if (with_hkl) {
    if (openw(hkl, name, "hkl") != kOpenOk) {
      std::string line = " ** Cannot open file: " + hkl_name;
      if (is_lack_of_room(hkl.error())) line += " - " + error_text(hkl.error());
      if (hkl.error() == EISDIR) line += " - it is a folder";
      line += " **";
      putraw(s, "\a" + s.disp.colour_error + crlf(s) + line + crlf(s));
      s.listing.line(line);
      say_set_not_written(s, name);
      wait_for_enter(s, " Enter <CR> to return to main menu");
      return;
    }
    putraw(s, s.disp.colour_text + crlf(s) + " Writing new reflection file: " + hkl_name + crlf(s));
    written = write_reflection_file(s.store, s.symm.reflection_count, s.laue.dataset_current, crystal_frame(s),
                                    hkl.stream(), s.console);
    if (!hkl.finish()) {
      putraw(s, "\a");
      say_not_written(s, hkl);
      say_set_not_written(s, name);
      wait_for_enter(s, " Enter <CR> to return to main menu");
      return;
    }
  }
  std::vector<OutputFile*> set = {&tcf, &ins};
  if (with_hkl) set.push_back(&hkl);
  if (const OutputFile* failed = place_set(set)) {
    say_not_written(s, *failed);
    wait_for_enter(s, " Enter <CR> to return to main menu");
    return;
  }
  report_setup(s, name, instructions);
  if (s.symm.reflection_count <= 0) {
    wait_for_enter(s, " Enter <CR> to continue");
    return;
  }
  if (!with_hkl) return;
  s.listing.line();
  list_refused_records(s, written.refused);
  say_refused_records(s, written.refused);
  s.listing.line(fmt_i(written.written, 8) + " Reflections written to new reflection file " + hkl_name);
  if (written.factor != 1.0) {
    const std::string factor =
        written.factor >= 0.0001 ? fmt_f(written.factor, 9, 4) : fmt_e(written.factor, 10, 1);
    const std::string note = " ** Intensities and sigmas in " + hkl_name + " multiplied by" + factor +
                             " to fit their columns **";
    s.listing.line(note.substr(1));
    putraw(s, s.disp.colour_text + note + crlf(s));
  }
  wait_for_enter(s, " Enter <CR> to return to main menu");
}

}  // namespace tarvo
