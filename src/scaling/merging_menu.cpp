// The merge sub-menu, the resolution dividers and the report of a merge.
#include "scaling/merging_menu.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "core/format.hpp"
#include "core/merging_engine.hpp"
#include "core/space_groups.hpp"
#include "core/dataset_store.hpp"
#include "scaling/merging.hpp"
#include "scaling/statistics_menu.hpp"

namespace tarvo {

namespace {

// Checked before each divider is appended, so at most 99 are ever kept.
constexpr int kMaxDividers = 99;

// The whole screen is built as one string and written once. The R line tells what R will do next,
// because R toggles between automatic and user ranges.
void show_sub_menu(Session& s, bool statistics, bool centrosymmetric) {
  const std::string nl = crlf(s);
  cls(s);
  std::string t = std::string(1, s.disp.lf) + " " + s.disp.colour_label + "Current dataset:" + s.disp.colour_prompt +
                  " " + std::string(dataset_label(s, valid_current_dataset(s))) + nl + s.disp.lf;
  if (statistics) {
    t += s.run.resolution_dividers.empty() ? " [R] Define resolution ranges (currently selected automatically)"
                                           : " [R] Automatic selection of resolution ranges";
    t += nl + " [N] Do NOT merge reflections" + nl;
  }
  t += " [I] Merge IDENTICAL indices only" + nl;
  if (!centrosymmetric) t += " [S] Merge SYMMETRY equivalents (but not Friedel opposites)" + nl;
  t += " [A] Merge ALL equivalents (including Friedel opposites)" + nl;
  if (statistics) t += " [P] Rpim, Ranom etc. - NEEDS UNMERGED DATA" + nl;
  t += " [E] EXIT to data processing menu" + nl + " [Q] QUIT program" + nl;
  putraw(s, t);
}

// The grouping of a sub-menu letter; none for a letter that starts nothing.
std::optional<MergeMode> mode_of_letter(char letter, bool statistics, bool centrosymmetric) {
  switch (letter) {
    case 'N': return kMergeNone;
    case 'I': return kMergeIdentical;
    // In a centrosymmetric group Friedel opposites are symmetry equivalents, so S, though not
    // shown there, merges all.
    case 'S': return centrosymmetric ? kMergeAll : kMergeSymmetry;
    case 'A': return kMergeAll;
    // P runs only from the statistics menu; from the merge menu the letter is ignored.
    case 'P': return statistics ? std::optional(kMergeAnomalous) : std::nullopt;
    default: return std::nullopt;
  }
}

// One word of a divider line as a number; false for anything else.
bool read_divider(const std::string& word, double& value) {
  // The whole word must be a number: "2.5x" leaves end short of the terminator, and "inf" or "nan"
  // fail isfinite.
  char* end = nullptr;
  value = std::strtod(word.c_str(), &end);
  return end != word.c_str() && *end == '\0' && std::isfinite(value);
}

void merge_and_report(Session& s, char letter, MergeMode mode) {
  const MergeResult result = store_merged_dataset(s, mode, std::string("Merged [") + letter + "]");
  if (result.no_working_space) badmem(s, -1);
  // Nothing was stored, so no report is shown.
  if (result.store_full) {
    badmem(s, 0);
    return;
  }
  const std::string tag = std::string(" Reflections after merging [") + letter + "],";
  // The count is 7 wide on screen and 8 in the listing. R(int) appears only when its denominator
  // was large enough.
  std::string screen = s.disp.colour_text + crlf(s) + fmt_i(result.groups, 7) + tag;
  std::string listing = fmt_i(result.groups, 8) + tag;
  if (result.has_rint) {
    screen += "  R(int) =" + fmt_f(result.rint, 9, 4) + ",";
    listing += " R(int) =" + fmt_f(result.rint, 9, 4) + ",";
  }
  screen += "  R(sigma) =" + fmt_f(result.rsigma, 9, 4) + s.disp.lf;
  listing += " R(sigma) =" + fmt_f(result.rsigma, 9, 4);
  putraw(s, screen);
  s.listing.line(listing);
  s.listing.rule();
  wait_for_enter(s);
}

}  // namespace

// commit is called only when the merge neither lacked working space nor filled the store.
MergeResult store_merged_dataset(Session& s, MergeMode mode, std::string_view label) {
  DatasetAppender merged(s);
  const MergeResult result = merge_dataset(s.store, s.symm.reflection_count, valid_current_dataset(s), crystal_frame(s),
                                           mode, s.run.merge_outlier_t, s.sabs.index_matrix, merged, s.console);
  if (!result.no_working_space && !result.store_full) merged.commit(label);
  return result;
}

void ask_resolution_dividers(Session& s) {
  std::vector<float>& dividers = s.run.resolution_dividers;
  const std::string nl = crlf(s);
  for (;;) {
    // Each attempt starts from an empty list, so an error discards everything entered so far.
    dividers.clear();
    putraw(s, nl + " Input up to 99 resolution shell dividers, continue on next line if necessary." + nl +
                  " Values are rounded to a multiple of 0.01 Angstroms. If none are specified," + nl +
                  " ranges will be selected automatically. Terminate the list with a blank line." + nl);
    // Dividers are kept as rounded hundredths, so order is checked on rounded values: 2.004 and
    // 2.001 both become 200, and the second is rejected.
    std::vector<long> hundredths;
    const char* error = nullptr;
    for (;;) {
      std::string line;
      // An empty line, or a failed read, ends the list.
      if (getstr(s, 4095, line) <= 0) break;
      // Commas separate values just as spaces do.
      for (char& c : line) {
        if (c == ',') c = ' ';
      }
      std::size_t p = 0;
      // The first error ends this line and the input loop; the remaining words are not read.
      while (!error) {
        p = line.find_first_not_of(' ', p);
        if (p == std::string::npos) break;
        const std::size_t q = std::min(line.find(' ', p), line.size());
        double v;
        if (!read_divider(line.substr(p, q - p), v)) {
          error = "Numeric input expected";
        } else if (std::lround(100.0 * v) < 1) {
          // The last shell always ends at the data's own limit, so a divider
          // at 0 bounds nothing: it is a slip, most often a decimal comma
          // ("2,0" reads as the two values 2 and 0), and is asked again.
          error = "Resolution dividers must be at least 0.01 Angstroms";
        } else if (static_cast<int>(hundredths.size()) >= kMaxDividers) {
          error = "Too many resolution dividers";
        } else if (const long r = std::lround(100.0 * v); !hundredths.empty() && r >= hundredths.back()) {
          error = "Resolution dividers must be in descending order in Angstroms";
        } else {
          hundredths.push_back(r);
        }
        p = q;
      }
      if (error) break;
    }
    // After the warning the whole list is asked again from the start.
    if (error) {
      warn(s, error);
      continue;
    }
    // Hundredths go back to Angstroms here: 150 becomes 1.5.
    for (long r : hundredths) dividers.push_back(static_cast<float>(r) * 0.01f);
    return;
  }
}

void merge_or_statistics(Session& s, char option) {
  const bool statistics = option == 'S';
  // Only a merge adds a dataset, so only a merge needs room for one.
  if (!statistics && !room_for_dataset(s)) return;
  if (s.spag.space_group_entry >= 1 && s.spag.space_group_entry <= kSpaceGroupEntries) expsym(s);
  const bool centro = space_group_centrosymmetric(s);
  for (;;) {
    show_sub_menu(s, statistics, centro);
    for (;;) {
      const char letter = getopt(s, 'A');
      if (letter == 'E') return;
      // R clears dividers that are set, or otherwise asks for new ones, then redraws the menu with
      // its changed R line.
      if (letter == 'R') {
        if (!s.run.resolution_dividers.empty()) {
          s.run.resolution_dividers.clear();
        } else {
          ask_resolution_dividers(s);
        }
        break;
      }
      const std::optional<MergeMode> mode = mode_of_letter(letter, statistics, centro);
      // An unknown letter reads another letter without redrawing the menu.
      if (!mode) continue;
      if (statistics) {
        show_intensity_statistics(s, letter, *mode);
      } else {
        merge_and_report(s, letter, *mode);
      }
      // One merge or one table, then back to the dataset menu.
      return;
    }
  }
}

}  // namespace tarvo
