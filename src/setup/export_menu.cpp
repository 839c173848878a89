// Dataset-menu option W: the format, the file name and the test set asked
// for, the current dataset written (export.hpp) and the counts reported.
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "core/cell_geometry.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/space_group_table.hpp"
#include "core/space_groups.hpp"
#include "setup/export_menu.hpp"
#include "setup/export.hpp"
#include "setup/flag_menu.hpp"

namespace tarvo {

namespace {

constexpr std::string_view kNeedsSpaceGroup = "Space-group required for this operation";
constexpr std::string_view kCannotOpen = "Cannot open file - check write permission";

// The format letter, or E for the way back.
char ask_format(Session& s) {
  const std::string eol = crlf(s);
  putraw(s, s.disp.colour_text + eol + " [4] TAMBRO HKLF 4 format (F-squared)" + eol + " [3] TAMBRO HKLF 3 format (F)" +
                eol + " [C] CNS format (F, with headers)" + eol + " [H] HKL2000 or Denzo/Scalepack format" + eol +
                " [X] X-PLOR format (F)" + eol + " [E] EXIT to main menu" + eol + " [Q] QUIT program" + eol);
  for (;;) {
    const char c = getopt(s, '4');
    if (std::string_view("43CXHE").find(c) != std::string_view::npos) return c;
    warn(s, "Unknown option");
  }
}

void refuse(Session& s, std::string_view message) {
  warn(s, message);
  wait_for_enter(s);
}

// The reminder that CNS and X-PLOR expect unique, merged data; true to go on.
bool confirm_merged(Session& s) {
  const std::string eol = crlf(s);
  prompt(s, " For CNS and X-PLOR the data should normally have been merged to generate a" + eol +
                " unique reflection list with Friedel opposites merged.  Enter Y to confirm" + eol +
                " that you have done this, or <CR> to go back to the previous menu where the" + eol +
                " M option may be used to merge the data: ");
  std::string answer;
  return getstr(s, 80, answer) == 1 && (answer[0] == 'Y' || answer[0] == 'y');
}

// The output file opened for the format, after the format's conditions; false
// to return to the menu.
bool open_output(Session& s, ExportFormat format, OutputFile& file, std::string& path) {
  const bool needs_group = format == ExportFormat::kCns || format == ExportFormat::kXplor ||
                           format == ExportFormat::kScalepack;
  const std::string_view ext = format == ExportFormat::kScalepack ? "sca"
                               : needs_group                     ? "fob"
                                                                 : "hkl";
  for (bool first = true;; first = false) {
    std::string name;
    const int n = ask(s, " Output filename: ", name, 80);
    if (n == 0) {
      wait_for_enter(s);
      return false;
    }
    if (first && needs_group) {
      if (s.spag.space_group_entry == 0) {
        refuse(s, kNeedsSpaceGroup);
        return false;
      }
      if (format != ExportFormat::kScalepack && !confirm_merged(s)) return false;
    }
    const NameAndExtension named = with_extension(name, ext);
    const int status = openw(s, file, named.stem, named.ext);
    if (status == kOpenOk) {
      path = named.path;
      return true;
    }
    if (status != kOpenKept) warn(s, cannot_open_text(file, kCannotOpen));
  }
}

// The test set of the export; false to return to the menu.
bool ask_flags(Session& s, FlagChoice& flags) {
  flags.percent = ask_number(s, " Percentage of data to be flagged for R(free) (0 to set no flags) [0]: ", 0.0f,
                             std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max());
  if (flags.percent < kMinFlagPercent) {
    flags.mode = FlagMode::kNone;
    return true;
  }
  if (s.spag.space_group_entry == 0) {
    refuse(s, kNeedsSpaceGroup);
    return false;
  }
  flags.mode = ask_flag_mode(s);
  if (flags.mode == FlagMode::kShells) {
    flags.thickness = ask_shell_thickness(s);
  }
  return true;
}

}  // namespace

namespace {

// An index of a refused record, whole however wide it is: in six columns
// when it fits, else after one blank.
std::string refused_index(std::int32_t v) {
  const std::string text = std::to_string(v);
  return text.size() < 6 ? std::string(6 - text.size(), ' ') + text : " " + text;
}

std::string refused_line(const std::array<std::int32_t, 3>& hkl) {
  return " ** Reflection" + refused_index(hkl[0]) + refused_index(hkl[1]) + refused_index(hkl[2]) +
         " does not fit the columns of the file - not written **";
}

std::string refused_count(const RefusedRecords& refused) {
  return fmt_i(refused.count, 8) + " reflections not written: indices too wide";
}

}  // namespace

void list_refused_records(Session& s, const RefusedRecords& refused) {
  if (refused.count == 0) return;
  for (const auto& hkl : refused.named) s.listing.line(refused_line(hkl));
  s.listing.line(refused_count(refused));
}

void say_refused_records(Session& s, const RefusedRecords& refused) {
  if (refused.count == 0) return;
  std::string text;
  for (const auto& hkl : refused.named) text += crlf(s) + s.disp.colour_error + refused_line(hkl);
  text += crlf(s) + s.disp.colour_error + refused_count(refused);
  putraw(s, text);
}

namespace {

void report(Session& s, ExportFormat format, const ExportSummary& done, const std::string& path) {
  // The listing first, and on the disk before the console says anything: a
  // run ended while the console reports keeps the record of the file
  // written.
  list_refused_records(s, done.refused);
  s.listing.line(fmt_i(done.records, 8) + " Reflections written from dataset #" + fmt_i(s.laue.dataset_current, 2) +
                 " to file " + path);
  if (format != ExportFormat::kScalepack) {
    s.listing.line(fmt_i(done.flagged, 8) + " of them flagged for use in calculating R(free)");
  }
  s.listing.line(std::string(79, '-'));
  s.listing.line();
  flush_listing(s);

  const std::string eol = crlf(s);
  say_refused_records(s, done.refused);
  std::string text = s.disp.colour_text + eol;
  if (format == ExportFormat::kScalepack) {
    text += fmt_i(done.records, 8) + "  Reflections written to file" + eol;
  } else {
    text += fmt_i(done.records, 8) + "  Reflections written to file, of which" + fmt_i(done.flagged, 8) +
            "  flagged for R(free)" + eol;
  }
  if (format == ExportFormat::kCns || format == ExportFormat::kXplor) {
    text += " Systematic absences (if any) are not written to CNS and X-PLOR format files" + eol;
  }
  putraw(s, text);
}

// The operators of the current space group, or P1 when none is established
// (the entry is left as it was, with one operator): the export reduces by
// the session's operators from then on.
void use_export_operators(Session& s) {
  const int entry = s.spag.space_group_entry;
  if (entry >= 1 && entry <= kSpaceGroupEntries) {
    expsym(s);
  } else {
    // P1: Friedel mates still fall together through the fold.
    s.symm.symmetry_operators[1] = kIdentityOp;
    s.symm.symmetry_operator_count = 1;
  }
}

}  // namespace

void export_dataset(Session& s) {
  const char letter = ask_format(s);
  if (letter == 'E') return;
  const auto format = static_cast<ExportFormat>(letter);

  OutputFile file;
  std::string path;
  if (!open_output(s, format, file, path)) return;
  FlagChoice flags;
  if (format != ExportFormat::kScalepack && !ask_flags(s, flags)) {
    file.abandon();  // nothing written: an old file of that name stays
    return;
  }

  const bool drop_absences = format == ExportFormat::kCns || format == ExportFormat::kXplor;
  use_export_operators(s);
  const CrystalFrame frame = crystal_frame(s);
  const ExportSelection selection =
      select_for_export(s.store, s.symm.reflection_count, s.laue.dataset_current, frame, drop_absences, s.console);
  if (!selection.sorted) badmem(s, -1);
  if (selection.entries.count == 0) {
    file.abandon();
    refuse(s, "File would contain no data");
    return;
  }
  const std::array<double, 6> x = reciprocal_metric(s.laue.cell_current, s.disp.volume_current);
  const ExportSummary done = write_export(s.store, frame, format, flags, x, selection, file.stream(), s.console);
  if (!file.close()) {
    say_not_written(s, file);
    wait_for_enter(s);
    return;
  }
  report(s, format, done, path);
  const int d = s.laue.dataset_current;
  if (d >= 1 && d <= s.laue.dataset_count) append_file_to_label(s.laue.dataset_labels[static_cast<std::size_t>(d)], path);
  wait_for_enter(s);
}

}  // namespace tarvo
