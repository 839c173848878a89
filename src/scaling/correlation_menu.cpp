/*
 * Runs option Y of the dataset menu: it asks whether to correlate intensities or signed anomalous
 * differences, how to group Friedel opposites, and which dataset to set against the current one,
 * then passes that request to correlate_datasets. The returned shells are written as a table to
 * both the console and the listing, and those with a correlation value are plotted against mean
 * spacing. ask_request must finish before the correlation runs, and the kind derived from the
 * request picks both the table's name and the plot.
 */
#include "scaling/correlation_menu.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "core/crystal_frame.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/space_groups.hpp"
#include "scaling/correlation.hpp"
#include "scaling/statistics_plot_menu.hpp"

namespace tarvo {

namespace {

bool contains_either(const std::string& text, char upper, char lower) {
  return text.find(upper) != std::string::npos || text.find(lower) != std::string::npos;
}

// The figures of the plot as a table, on the console and in the listing, so
// that they are kept with the run whether or not a plot window is open.
void write_correlation_table(Session& s, int kind, std::string_view title, const CorrelationResult& result) {
  // Indexed by kind - 8, so kind must be 8 to 11: for example, an anomalous request against
  // dataset 3 gives kind 11 and the name Anomalous CC.
  static const char* const kNames[] = {"CC1/2", "Anomalous CC1/2", "CC", "Anomalous CC"};
  const std::string nl = crlf(s);
  std::string text = std::string(" ") + kNames[kind - 8] + " (%) against resolution: " + std::string(title);
  std::string table = "    Mean d     Pairs     CC(%)";
  std::vector<std::string> rows;
  for (const CorrelationShell& shell : result.shells) {
    if (shell.pairs == 0) continue;  // an empty shell has nothing to show
    rows.push_back(fmt_f(shell.mean_d, 10, 3) + fmt_i(shell.pairs, 10) +
                   (shell.has_cc ? fmt_f(shell.cc, 10, 2) : std::string("         -")));
  }
  putraw(s, s.disp.colour_text + nl + text + nl + nl + table + nl);
  s.listing.line();
  s.listing.line(text);
  s.listing.line();
  s.listing.line(table);
  for (const std::string& row : rows) {
    putraw(s, row + nl);
    s.listing.line(row);
  }
  s.listing.rule();
}

// Asks what to correlate with what; false when an answer ends the option.
bool ask_request(Session& s, CorrelationRequest& r) {
  const std::string ask = s.disp.colour_prompt + s.disp.lf;
  std::string answer;
  if (!space_group_centrosymmetric(s)) {
    putraw(s, ask + " CC for Intensities (I) or signed anomalous differences (I+-I-) (A) [A]: ");
    // An empty answer (getstr returning 0 or less) takes the default A; in a centrosymmetric space
    // group the question is skipped and anomalous stays false.
    r.anomalous = getstr(s, 80, answer) <= 0 || contains_either(answer, 'A', 'a');
  }
  if (!r.anomalous) {
    putraw(s, ask + " Treat Friedel opposites as equivalent (Y or N) [Y]: ");
    getstr(s, 80, answer);
    // Only an answer containing N keeps Friedel opposites apart; any other answer, including an
    // empty one, treats them as equivalent.
    r.mode = contains_either(answer, 'N', 'n') ? kMergeSymmetry : kMergeAll;
  }
  putraw(s, ask + " Dataset number for CC against current dataset (<Enter> for CC1/2): ");
  const int n = getstr(s, 80, answer);
  // With no answer, partner stays 0, which asks for CC1/2, and a typed 0 does the same; a number
  // that fails to read ends the option without a warning.
  if (n > 0) {
    if (!read_int(answer, r.partner)) return false;
    if (r.partner < 0 || r.partner > s.laue.dataset_count) {
      warn(s, "Unknown dataset");
      return false;
    }
  }
  return true;
}

}  // namespace

void correlation_tables(Session& s) {
  if (!room_for_dataset(s)) return;
  if (s.spag.space_group_entry >= 1 && s.spag.space_group_entry <= kSpaceGroupEntries) expsym(s);
  CorrelationRequest request;
  if (!ask_request(s, request)) return;

  request.outlier_t = s.run.merge_outlier_t;
  const CorrelationResult result =
      correlate_datasets(s.store, s.symm.reflection_count, crystal_frame(s), valid_current_dataset(s), request,
                         s.console);
  if (result.no_working_space) badmem(s, -1);
  if (result.store_full) {
    badmem(s, 0);
    return;
  }
  if (result.pairs == 0) {
    putraw(s, s.disp.colour_error + s.disp.cr + s.disp.lf +
                  " ** Cannot calculate CC1/2 for data that have been merged (S) **" + s.disp.lf);
    wait_for_enter(s);
    return;
  }

  std::string title(dataset_label(s, valid_current_dataset(s)));
  if (request.partner > 0) title += " vs " + std::string(dataset_label(s, request.partner));
  title = fmt_a(title, 128);
  // 8 or 9 for CC1/2 and 10 or 11 against a partner, with the odd value for anomalous differences;
  // both the table and plstat use it.
  const int kind = (request.partner == 0 ? 8 : 10) + (request.anomalous ? 1 : 0);
  write_correlation_table(s, kind, trimmed(title), result);
  // Shells without a correlation value are left out of the plot.
  std::vector<float> x, y;
  for (const CorrelationShell& shell : result.shells) {
    if (!shell.has_cc) continue;
    x.push_back(static_cast<float>(shell.mean_d));
    y.push_back(static_cast<float>(shell.cc));
  }
  plstat(s, kind, x, y, static_cast<float>(result.d_smallest), title);
}

}  // namespace tarvo
