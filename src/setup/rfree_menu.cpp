// Dataset-menu option I: the reference file and its cell asked for, its test
// set carried over to the current dataset (rfree.hpp), extra flags offered
// for what it lacks, and the dataset written as HKLF 4 with flags.
#include <limits>
#include <string>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "core/format.hpp"
#include "core/line_reader.hpp"
#include "setup/rfree_menu.hpp"
#include "setup/export.hpp"
#include "setup/export_menu.hpp"
#include "setup/flag_menu.hpp"
#include "setup/rfree.hpp"

namespace tarvo {

namespace {

// The largest work list the transfer makes: its entries are numbered in 32
// bits from 1.
constexpr std::int64_t kLargestWorkList = std::numeric_limits<std::int32_t>::max() - 1;

// O (original cell), C (current cell) or E (back to the menu).
char ask_reference_cell(Session& s) {
  for (;;) {
    std::string answer;
    const int n = ask(s, " Reference file indexed on original (O) or current cell (C) [O]: ", answer, 1);
    if (n == 0) return 'O';
    if (n != 1) continue;
    const char c = answer[0] >= 'a' && answer[0] <= 'z' ? static_cast<char>(answer[0] - 'a' + 'A') : answer[0];
    if (c == 'O' || c == 'C' || c == 'E') return c;
  }
}

// The reference opened; false for an empty answer.
bool open_reference(Session& s, LineReader& lines, std::string& path) {
  for (;;) {
    prompt(s, " TAMBRO format assumed if extension is hkl (default), X-PLOR/CNS format if fob." + crlf(s) +
                  " F-squared or F allowed. Enter reference filename: ");
    std::string name;
    const int n = getstr(s, 80, name);
    if (n == 0) return false;
    path = with_extension(name, "hkl").path;
    const FileOpenStatus status = lines.try_open(path);
    if (status == FileOpenStatus::kOk) {
      remember_file_read(s, path);
      return true;
    }
    say_refused_text(s, status, path);
  }
}

void to_console_and_listing(Session& s, const std::string& colour, const std::string& line) {
  putraw(s, colour + line + crlf(s));
  s.listing.line(line);
}

// Extra flags for the unique reflections the reference lacks.
FlagChoice ask_extra_flags(Session& s) {
  FlagChoice extra;
  std::string answer;
  const int n = ask(s, "         Generate extra R(free) flags for them? (Y or N) [N]: ", answer, 80);
  if (n != 1 || (answer[0] != 'Y' && answer[0] != 'y')) return extra;
  extra.percent = ask_number(s, " Percentage of data to be flagged for R(free) (0 to set no flags) [5]: ", 5.0f,
                             std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max());
  if (extra.percent < kMinFlagPercent) return extra;
  extra.mode = ask_flag_mode(s);
  if (extra.mode == FlagMode::kShells) extra.thickness = ask_shell_thickness(s);
  return extra;
}

bool open_output(Session& s, OutputFile& file, std::string& path) {
  for (;;) {
    std::string name;
    const int n = ask(s, " Output filename: ", name, 80);
    if (n == 0) return false;
    const NameAndExtension named = with_extension(name, "hkl");
    const int status = n > 0 ? openw(s, file, named.stem, named.ext) : kOpenFailed;
    if (status == kOpenOk) {
      path = named.path;
      return true;
    }
    if (status != kOpenKept) warn(s, cannot_open_text(file, "Cannot open file - check write permission"));
  }
}

// What made the reference unusable, said after the refusal.
std::string reference_fault(const ReferenceRead& read) {
  const std::string at = "Line " + std::to_string(read.fault_line) + ": ";
  switch (read.fault) {
    case ReferenceRead::Fault::kIndices:
      return at + "the indices after INDE cannot be read";
    case ReferenceRead::Fault::kTest:
      return at + "the value after TEST= cannot be read";
    case ReferenceRead::Fault::kNoTest:
      return at + "the reflection that begins here has no TEST=";
    case ReferenceRead::Fault::kOpenComment:
      return at + "the comment { that begins here is never closed";
    case ReferenceRead::Fault::kNone:
      break;
  }
  if (read.records.count() > 0) return "None of its reflections can be used";
  if (read.end_line == 0) return "The file holds no reflection";
  return "Line " + std::to_string(read.end_line) + ": the end record comes before the first reflection";
}

}  // namespace

void rfree_flags(Session& s) {
  const char cell = ask_reference_cell(s);
  if (cell == 'E') return;
  LineReader lines;
  std::string reference_path;
  if (!open_reference(s, lines, reference_path)) return;
  const ReferenceFormat format =
      reference_path.find(".fob") != std::string::npos ? ReferenceFormat::kFob : ReferenceFormat::kHklf;

  lines.keep_alive(s.console);
  const ReferenceRead read = read_reference(s.sabs.index_matrix, lines, format, cell == 'C');
  lines.close();
  // The reference and then the dataset in one work list, with room for every
  // reference reflection and every stored record: it is the transfer's own,
  // whatever room the store has left.
  const std::int64_t room = std::int64_t{read.records.count()} + s.symm.reflection_count;
  if (room > kLargestWorkList) {
    badmem(s, 0);
    return;
  }
  WorkList work(static_cast<std::int32_t>(room));
  if (read.bad || !select_reference(read, crystal_frame(s), work, s.console)) {
    // The reason first: the error line stays below the prompt that follows.
    putraw(s, crlf(s) + s.disp.colour_error + " ** " + reference_fault(read) + " **");
    warn(s, "Bad reference reflection data file");
    wait_for_enter(s);
    return;
  }
  const ReferenceSummary reference = reduce_reference(work, s.console);
  if (!reference.sorted) badmem(s, -1);

  s.listing.line();
  s.listing.line(" Transferring R(free) flags from file " + reference_path);
  s.listing.line();
  const std::string text = s.disp.colour_text;
  if (reference.inconsistent > 0) {
    to_console_and_listing(s, text, fmt_i(reference.inconsistent, 8) +
                                        " unique data in reference file have inconsistent Rfree flags for");
    to_console_and_listing(s, text, "         equivalents; these reflections will be treated as unflagged");
  }
  const double share = 100.0 * reference.flagged / std::max(reference.unique, 1);
  to_console_and_listing(s, text, fmt_i(reference.unique, 8) + " unique data in reference file, of which" +
                                      fmt_i(reference.flagged, 6) + " (" + fmt_f(share, 5, 2) + "%) have Rfree flag");

  TransferChoice choice;
  choice.transfer_percent =
      ask_number(s, " Percentage of R(free) flags to transfer to output file [100]: ", 100.0f, 0.0f, 100.0f);

  const CrystalFrame frame = crystal_frame(s);
  const TransferData data = add_current_data(s.store, s.symm.reflection_count, s.laue.dataset_current, frame, work, s.console);
  if (data.full) {
    badmem(s, 0);
    return;
  }
  if (!data.sorted) badmem(s, -1);
  if (data.groups == 0) {
    warn(s, "No current reflections");
    wait_for_enter(s);
    return;
  }
  if (data.missing > 0) {
    const double missing = 100.0 * data.missing / data.groups;
    putraw(s, s.disp.colour_prompt + s.disp.lf);
    to_console_and_listing(s, s.disp.colour_prompt, fmt_i(data.missing, 8) + " (" + fmt_f(missing, 5, 2) +
                                                        "%) unique reflections not present in reference file");
    choice.extra = ask_extra_flags(s);
  }

  OutputFile file;
  std::string path;
  if (!open_output(s, file, path)) return;
  const TransferSummary done = write_transferred(s.store, frame, work, data, choice, file.stream(), s.console);
  if (!file.close()) {
    say_not_written(s, file);
    wait_for_enter(s);
    return;
  }
  // The listing before the console, and on the disk, so that a run ended
  // meanwhile keeps it.
  list_refused_records(s, done.refused);
  s.listing.line(fmt_i(done.records, 8) + " Reflections written from dataset #" + fmt_i(s.laue.dataset_current, 2) +
                 " to file " + path);
  s.listing.line(fmt_i(done.flagged, 8) + " of them flagged for use in calculating R(free)");
  s.listing.rule();
  flush_listing(s);
  say_refused_records(s, done.refused);
  putraw(s, s.disp.colour_text + crlf(s) + fmt_i(done.records, 8) + "  Reflections written to file, of which" +
                fmt_i(done.flagged, 8) + "  flagged for R(free)" + crlf(s));
  const int d = s.laue.dataset_current;
  if (d >= 1 && d <= s.laue.dataset_count) append_file_to_label(s.laue.dataset_labels[static_cast<std::size_t>(d)], path);
  wait_for_enter(s);
}

}  // namespace tarvo
