/*
 * Builds the intensity statistics report of the current dataset and then offers plots of its
 * columns. show_intensity_statistics gets a StatisticsResult from intensity_statistics. It writes
 * the headings, one row per shell, a rule, the high-resolution row and the totals, each to the
 * screen through putraw and to the listing file. Notes on impossible records, data that look
 * merged and the lowest resolution follow. The grouping mode and whether the result has an
 * anomalous signal pick the column set, and column_headings and row_text must make the same
 * choice. offer_plots then hands one column of the shells to plstat at a time.
 */
#include "scaling/statistics_menu.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "scaling/intensity_statistics.hpp"
#include "scaling/statistics_plot_menu.hpp"

namespace tarvo {

namespace {

// The table's column headings after "Resolution  #Data #Theory ".
std::string_view column_headings(MergeMode mode, bool anomalous, bool listing) {
  // Any mode other than the four named ones takes the default branch. For kMergeAnomalous without
  // anomalous signal, the listing heading has one blank fewer at its start than the screen
  // heading.
  switch (mode) {
    case kMergeNone: return "Redundancy Mean I Mean I/s  Rsigma";
    case kMergeIdentical: return "Redundancy Mean I Mean I/s  Rmerge  Rsigma";
    case kMergeSymmetry:
    case kMergeAll: return "%Complete Redundancy Mean I Mean I/s Rmerge  Rsigma";
    default:
      if (anomalous) return "%Comp %F-comp Redund <d\"/sig> Ranom   Rrim    Rpim";
      return listing ? "  %Comp Redundancy  Rrim    Rpim" : "   %Comp Redundancy Rrim    Rpim";
  }
}

// Headings in the label colour, the blanks between them in the prompt colour.
std::string coloured_heading(const Session& s, std::string_view text) {
  std::string out;
  bool word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool blank = text[i] == ' ';
    // A colour code goes in at the first character and at each change between a blank run and a
    // word. For "  Res #D" that is prompt, label, prompt, label. word records whether the run now
    // open is a word.
    if (i == 0 || blank == word) {
      out += blank ? s.disp.colour_prompt : s.disp.colour_label;
      word = !blank;
    }
    out += text[i];
  }
  // The closing prompt colour keeps the text written next from taking the label colour.
  return out + s.disp.colour_prompt;
}

std::string row_text(const StatisticsRow& r, MergeMode mode, bool anomalous, bool infinite_upper) {
  const ShellFigures f = shell_figures(r);
  // Uppers are capped at 99.99 so that they fit F5.2.
  std::string t = infinite_upper ? std::string("  Inf") : fmt_f(std::min(r.upper, 99.99), 5, 2);
  // The data and theory counts are kept as doubles in sums and are rounded for printing.
  t += " -" + fmt_f(r.lower, 5, 2) + fmt_i(std::llround(r.sums[kUnique]), 8) +
       fmt_i(std::llround(r.sums[kTheory]), 7);
  // The field widths of each case line up under the matching heading of column_headings.
  switch (mode) {
    case kMergeNone:
      return t + fmt_f(f.redundancy, 9, 2) + fmt_f(f.mean_i, 9, 2) + fmt_f(f.mean_signal, 9, 2) +
             fmt_f(f.rsigma, 8, 4);
    case kMergeIdentical:
      return t + fmt_f(f.redundancy, 9, 2) + fmt_f(f.mean_i, 9, 2) + fmt_f(f.mean_signal, 9, 2) +
             fmt_f(f.rmerge, 8, 4) + fmt_f(f.rsigma, 8, 4);
    case kMergeSymmetry:
    case kMergeAll:
      return t + fmt_f(f.completeness, 9, 1) + fmt_f(f.redundancy, 9, 2) + fmt_f(f.mean_i, 10, 2) +
             fmt_f(f.mean_signal, 8, 2) + fmt_f(f.rmerge, 8, 4) + fmt_f(f.rsigma, 8, 4);
    default:
      if (anomalous) {
        return t + fmt_f(f.completeness, 7, 1) + fmt_f(f.friedel_completeness, 7, 1) + fmt_f(f.redundancy, 7, 2) +
               fmt_f(f.anomalous_signal, 7, 2) + fmt_f(f.ranom, 8, 4) + fmt_f(f.rmerge, 8, 4) +
               fmt_f(f.rpim, 8, 4);
      }
      return t + fmt_f(f.completeness, 9, 2) + fmt_f(f.redundancy, 9, 2) + fmt_f(f.rmerge, 8, 4) +
             fmt_f(f.rpim, 8, 4);
  }
}

// The plotted figure of plot kind `kind` (1 to 7).
double plotted_value(const ShellFigures& f, int kind) {
  switch (kind) {
    case 1: return f.mean_signal;
    case 2:
    case 6: return f.rmerge;  // Rmerge, or Rrim for kind 6
    case 3: return f.rsigma;
    case 4: return f.anomalous_signal;
    case 5: return f.ranom;
    default: return f.rpim;  // 7
  }
}

// Offers plots of one column against resolution until an empty or unreadable
// answer.
void offer_plots(Session& s, const StatisticsTable& table, MergeMode mode, bool anomalous, double dmin) {
  std::string choices = "1=<I/s>, 2=Rmerge, 3=Rsigma, <Enter>=none: ";
  // Outside the anomalous mode, choices 1 to 3 are kinds 1 to 3. In the anomalous mode, the offset
  // of 3 turns choices 1 to 4 into kinds 4 to 7 (<d"/sig>, Ranom, Rrim, Rpim). Without an
  // anomalous signal, lowest = 3 leaves only Rrim and Rpim.
  int lowest = 1, highest = 3, offset = 0;
  if (mode == kMergeAnomalous) {
    offset = 3;
    highest = 4;
    if (anomalous) {
      choices = "1=<d\"/s>, 2=Ranom, 3=Rrim, 4=Rpim, <Enter>=none: ";
    } else {
      choices = "3=Rrim, 4=Rpim, <Enter>=none: ";
      lowest = 3;
    }
  }
  const int current = valid_current_dataset(s);
  const std::string title = fmt_a(fmt_a(dataset_label(s, current), 50), 128);
  std::vector<float> x, y;
  for (;;) {
    putraw(s, s.disp.colour_prompt + crlf(s) + " Graphical output: " + choices);
    std::string answer;
    int choice;
    // An empty answer, a failed read or a non-integer ends the plots. A number outside
    // lowest..highest asks again.
    if (getstr(s, 80, answer) <= 0 || !read_int(answer, choice)) return;
    if (choice < lowest || choice > highest) continue;
    const int kind = choice + offset;
    x.clear();
    y.clear();
    // The points are rebuilt for each plot from the shells alone, so the high-resolution row and
    // the totals are never plotted.
    for (const StatisticsRow& r : table.shells) {
      const ShellFigures f = shell_figures(r);
      x.push_back(static_cast<float>(f.mean_d));
      y.push_back(static_cast<float>(plotted_value(f, kind)));
    }
    // dmin becomes the default of plstat's highest-resolution question.
    plstat(s, kind, x, y, static_cast<float>(dmin), title);
  }
}

void write_headings(Session& s, int dataset, MergeMode mode, bool anomalous) {
  const std::string screen_columns(column_headings(mode, anomalous, false));
  putraw(s, std::string(1, s.disp.lf) + coloured_heading(s, "  Resolution  #Data #Theory " + screen_columns) +
                s.disp.colour_text + s.disp.cr);
  s.listing.line("INTENSITY STATISTICS FOR DATASET #" + fmt_i(dataset, 2) + "  " +
                 std::string(dataset_label(s, dataset)));
  s.listing.line();
  s.listing.line(" Resolution   #Data #Theory " + std::string(column_headings(mode, anomalous, true)));
  s.listing.line();
}

// The shells, a rule, the high-resolution row and the totals.
void write_rows(Session& s, const StatisticsTable& table, MergeMode mode, bool anomalous) {
  const std::string nl = crlf(s);
  // Each row is trimmed before it goes to the screen and the listing, so the two copies match.
  auto write_row = [&](const StatisticsRow& r, bool infinite_upper) {
    const std::string text = row_text(r, mode, anomalous, infinite_upper);
    putraw(s, nl + std::string(trimmed(text)));
    s.listing.line(trimmed(text));
  };
  // Only the first shell, the lowest resolution, is printed with an upper limit of "Inf".
  for (std::size_t i = 0; i < table.shells.size(); ++i) write_row(table.shells[i], i == 0);
  // The string is 79 characters long. The anomalous mode without anomalous signal cuts it to 57 to
  // fit its shorter table.
  const std::size_t rule_length = mode == kMergeAnomalous && !anomalous ? 57 : 79;
  const std::string rule = (" " + std::string(78, '-')).substr(0, rule_length);
  putraw(s, nl + rule);
  s.listing.line(rule);
  write_row(table.high, false);
  // The totals cover the whole range, so their upper limit also prints as "Inf".
  write_row(table.total, true);
}

// Names the records no measurement at the wavelength can reach, which the
// table leaves out.
void write_impossible(Session& s, const StatisticsResult& result) {
  if (result.impossible == 0) return;
  std::string limit = fmt_f(result.d_limit, 12, 4);
  // Strips the blanks that F12.4 puts in front. For example, "      0.7700" becomes "0.7700".
  limit.erase(0, limit.find_first_not_of(' '));
  if (result.wavelength_known) limit += " = wavelength/2";
  // One record gives "record"; any other count gives "records".
  const std::string line = " ** " + std::to_string(result.impossible) + " impossible record" +
                           (result.impossible == 1 ? "" : "s") + " (d < " + limit + ") left out **";
  putraw(s, s.disp.colour_error + crlf(s) + s.disp.lf + line + s.disp.colour_text);
  s.listing.line();
  // The listing copy drops the leading blank that the screen line starts with.
  s.listing.line(std::string_view(line).substr(1));
}

}  // namespace

void show_intensity_statistics(Session& s, char letter, MergeMode mode) {
  // Set before anything else, so it holds even on the early return when nothing was selected.
  s.run.dataset_menu_default = 'E';
  const int current = valid_current_dataset(s);
  const StatisticsResult result = intensity_statistics(s.store, s.symm.reflection_count, current, crystal_frame(s),
                                                       mode, s.disp.wavelength, s.run.resolution_dividers, s.console);
  // A shortage of working space is reported, but whatever the result holds is still shown.
  if (result.no_working_space) badmem(s, -1);

  cls(s);
  write_headings(s, current, mode, result.anomalous);
  // With no rows, the table and plots are skipped. Only the impossible-record note or a "none
  // selected" line is written, and the user presses Enter.
  if (!result.any) {
    if (result.impossible > 0) {
      write_impossible(s, result);
      putraw(s, crlf(s));
    } else {
      putraw(s, crlf(s) + " No reflections selected from the current dataset" + crlf(s));
      s.listing.line("No reflections selected from the current dataset");
    }
    s.listing.rule();
    wait_for_enter(s);
    return;
  }
  write_rows(s, result.table, mode, result.anomalous);

  const std::string nl = crlf(s);
  write_impossible(s, result);
  // The headings go out before this warning, and the Rmerge, Rrim and Rpim columns are printed
  // anyway.
  if (result.appears_merged) {
    const std::string_view warning = " ** Warning: Data appear already merged, so Rmerge, Rrim and Rpim incorrect **";
    putraw(s, s.disp.colour_error + nl + s.disp.lf + std::string(warning) + s.disp.colour_text);
    s.listing.line();
    s.listing.line(warning.substr(1));
  }
  // letter is the sub-menu letter the caller was chosen by. dmax is the low-resolution end of the
  // data.
  const std::string footer = std::string(" Merged [") + letter + "],  lowest resolution =" +
                             fmt_f(result.dmax, 6, 2) + " Angstroms";
  putraw(s, nl + s.disp.lf + footer);
  s.listing.line();
  s.listing.line(std::string_view(footer).substr(1));
  s.listing.rule();

  offer_plots(s, result.table, mode, result.anomalous, result.dmin);
}

}  // namespace tarvo
