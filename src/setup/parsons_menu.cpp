// Dataset-menu option X: Parsons quotients of the current dataset, the sorted
// quotient file, and the Flack parameter against a calculated dataset.
#include <string>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/record_ticks.hpp"
#include "core/space_group_table.hpp"
#include "core/space_groups.hpp"
#include "setup/parsons_menu.hpp"
#include "setup/parsons.hpp"

namespace tarvo {

namespace {

double ask_threshold(Session& s) {
  for (;;) {
    std::string answer;
    putraw(s, crlf(s) + " I/sigma threshold for I+ and I- [3.0]: ");
    const int n = getstr(s, 80, answer);
    if (n <= 0) return 3.0;
    double t;
    // A negative threshold would take pairs measured below zero.
    if (read_real(answer, t) && t >= 0.0) return t;
  }
}

// Opens the quotient file; false when, after a failed open, the user gave no
// other name.
bool open_quotient_file(Session& s, OutputFile& file, std::string& name) {
  bool failed = false;
  for (;;) {
    std::string answer;
    putraw(s, s.disp.colour_prompt + crlf(s) + " Filename for Q-values [temp.ano]: ");
    const int n = getstr(s, 80, answer);
    if (n == 0 && failed) return false;
    name = n == 0 ? std::string("temp") : answer;
    const int status = openw(s, file, name, "ano");
    if (status == kOpenOk) {
      name = fnam(name, "ano");
      return true;
    }
    if (status != kOpenKept) {
      warn(s, cannot_open_text(file, "Cannot open file - check write permission"));
      putraw(s, crlf(s));
    }
    failed = true;
  }
}

// The dataset of calculated intensities: 0 for none (one dataset stored), -1
// when the user gave no number.
int calculated_dataset(Session& s) {
  const int count = s.laue.dataset_count;
  if (count <= 1) return 0;
  if (count == 2) return 3 - s.laue.dataset_current;
  for (;;) {
    std::string answer;
    putraw(s, s.disp.colour_prompt + s.disp.lf + " Dataset number for calculated data: ");
    if (getstr(s, 80, answer) == 0) return -1;
    int d;
    if (read_int(answer, d) && d != s.laue.dataset_current) return d;
  }
}

void compare_with_calculated(Session& s, const CrystalFrame& frame, ParsonsEntries& q, int dataset) {
  const std::string header = "Comparing experimental Parsons' Q-values with those from calculated data";
  putraw(s, s.disp.lf + s.disp.colour_text + " " + header + s.disp.cr);
  s.listing.line();
  s.listing.line(header);
  if (match_calculated(s.store, s.symm.reflection_count, dataset, frame, q, s.console).no_working_space) badmem(s, -1);
  const FlackFit f = fit_flack(q);
  if (!f.fitted) {
    warn(s, "No Friedel differences for comparison");
    return;
  }
  const std::string line = "Correlation coefficient" + fmt_f(f.cc, 7, 2) + ",   GooF" + fmt_f(f.goof, 8, 4) +
                           ",   Flack x" + fmt_f(f.x, 8, 4) + " (" + fmt_f(f.su, 8, 4) + " )";
  putraw(s, s.disp.colour_text + s.disp.lf + " " + line + crlf(s));
  s.listing.line(line);
}

void flackx(Session& s) {
  const double threshold = ask_threshold(s);
  const CrystalFrame frame = crystal_frame(s);
  ParsonsEntries q = form_quotients(s.store, s.symm.reflection_count, s.laue.dataset_current, frame, threshold, s.console);
  if (q.no_working_space) badmem(s, -1);
  if (q.count == 0) {
    warn(s, "No Friedel differences in data");
    return;
  }
  OutputFile file;
  std::string name;
  if (!open_quotient_file(s, file, name)) return;
  sort_by_significance(q, s.console);
  RecordTicks ticks(s.console);
  for (std::int32_t j = 0; j < q.count; ++j) {
    ticks.at(j);
    file << quotient_record(q, j) << '\n';
  }
  if (file.close()) {
    const std::string message = fmt_i(q.count, 8) + " sorted Q-values written to file " + name;
    s.listing.line(message);
    putraw(s, s.disp.colour_text + s.disp.lf + message + crlf(s));
  } else {
    // The comparison needs no file: it goes on.
    say_not_written(s, file);
  }

  const int dataset = calculated_dataset(s);
  if (dataset < 0) return;
  if (dataset > 0) compare_with_calculated(s, frame, q, dataset);
  s.listing.rule();
}

}  // namespace

void parsons_quotients(Session& s, MergeMode friedel_mode) {
  if (friedel_mode != kMergeSymmetry) {
    warn(s, "Non-centrosymmetric space group required");
  } else {
    // The operators of the current group, which other analyses may have left
    // as another group's.
    if (s.spag.space_group_entry >= 1 && s.spag.space_group_entry <= kSpaceGroupEntries) expsym(s);
    flackx(s);
  }
  wait_for_enter(s);
}

}  // namespace tarvo
