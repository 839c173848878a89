// The merge sub-menu, the resolution dividers and merging into a new dataset.
#include "driver/merging.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "console/dialogue.hpp"
#include "core/dataset_store.hpp"
#include "core/format.hpp"
#include "core/merging_engine.hpp"
#include "core/space_groups.hpp"
#include "scaling/statistics_menu.hpp"

namespace tarvo {

namespace {

// Matches the 99 named in the prompt: a hundredth value ends the list with an error.
constexpr int kMaxDividers = 99;

// Clears the screen and homes the cursor before the list. R, N and P appear only in statistics
// mode, S only for a non-centrosymmetric group, and the R label flips on whether dividers are set.
void show_sub_menu(Session& s, bool statistics, bool centrosymmetric) {
  const std::string nl = crlf(s);
  std::string t{s.disp.lf, s.disp.cr, s.disp.lf, s.disp.cr};
  t += "\x1b[2J\x1b[1;1H";
  t += std::string(1, s.disp.lf) + " " + s.disp.colour_label + "Current dataset:" + s.disp.colour_prompt + " " +
       std::string(dataset_label(s, valid_current_dataset(s))) + nl + s.disp.lf;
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
    // With a centrosymmetric group S gives the same grouping as A; the menu hides S then, but a
    // typed S still works.
    case 'S': return centrosymmetric ? kMergeAll : kMergeSymmetry;
    case 'A': return kMergeAll;
    case 'P': return statistics ? std::optional(kMergeAnomalous) : std::nullopt;
    default: return std::nullopt;
  }
}

// One word of a divider line as a number; false for anything else.
bool read_divider(const std::string& word, double& value) {
  char* end = nullptr;
  value = std::strtod(word.c_str(), &end);
  // Accepted only when strtod used the whole word and the value is finite: "1.5x" and "inf" fail,
  // and an empty word fails because end stays at the start.
  return end != word.c_str() && *end == '\0' && std::isfinite(value);
}

// Each group of the selected dataset adds to the R(int) and R(sigma) sums and is appended with its
// mean and sigma. When the outlier threshold is above 0.001 and a group has at least two members,
// the damped mean replaces the plain one.
void merge_dataset(Session& s, char letter, MergeMode mode) {
  const bool centro = space_group_centrosymmetric(s);
  const Selection sel = select_dataset(s, valid_current_dataset(s), mode);
  if (sel.no_working_space) badmem(s, -1);
  const float t = s.run.merge_outlier_t;
  const auto& Q = s.sabs.index_matrix;

  DatasetAppender merged(s);
  bool full = false;
  double deviations = 0, positives = 0, sigmas = 0, means = 0;
  std::int32_t groups = 0;
  for_each_group(s, sel, mode, centro, false, [&](const MergeGroup& g) {
    // After the store fills once, later groups are skipped rather than added.
    if (full) return;
    deviations += g.deviation_sum;
    positives += g.positive_sum;
    double mean = g.mean;
    // The predicate admits every member of the group.
    if (t > 0.001f && g.n >= 2) mean = damped_mean(s, g, g.mean, t, [](std::int32_t) { return true; });
    sigmas += g.sigma;
    means += mean;
    ++groups;
    // Back to the original cell, where stored indices live.
    const double h = g.h, k = g.k, l = g.l;
    // Current-cell indices go back through index_matrix and are rounded; with a row (0.5, 0.5, 0),
    // h = k = 1 gives h0 = 1.
    const auto h0 = static_cast<std::int32_t>(std::lround(Q[0][0] * h + Q[0][1] * k + Q[0][2] * l));
    const auto k0 = static_cast<std::int32_t>(std::lround(Q[1][0] * h + Q[1][1] * k + Q[1][2] * l));
    const auto l0 = static_cast<std::int32_t>(std::lround(Q[2][0] * h + Q[2][1] * k + Q[2][2] * l));
    if (!merged.add(h0, k0, l0, static_cast<float>(mean), static_cast<float>(g.sigma))) full = true;
  });
  // With a full store, commit is skipped and no dataset is added.
  if (full) {
    badmem(s, 0);
    return;
  }
  merged.commit(std::string("Merged [") + letter + "]");

  // R(int) is shown only when the positive sum is at least 0.0001; deviations 12 over positives
  // 400 gives 0.0300.
  const bool show_rint = positives >= 0.0001;
  const double rint = show_rint ? deviations / positives : 0.0;
  // The divisor is held at 0.00001 or above, so an all-zero mean sum still divides.
  const double rsigma = sigmas / std::max(0.00001, means);
  const std::string tag = std::string(" Reflections after merging [") + letter + "],";
  std::string screen = s.disp.colour_text + crlf(s) + fmt_i(groups, 7) + tag;
  std::string listing = fmt_i(groups, 8) + tag;
  if (show_rint) {
    screen += "  R(int) =" + fmt_f(rint, 9, 4) + ",";
    listing += " R(int) =" + fmt_f(rint, 9, 4) + ",";
  }
  screen += "  R(sigma) =" + fmt_f(rsigma, 9, 4) + s.disp.lf;
  listing += " R(sigma) =" + fmt_f(rsigma, 9, 4);
  putraw(s, screen);
  s.listing.line(listing);
  s.listing.rule();
  wait_for_enter(s);
}

}  // namespace

// Each attempt clears the list. Lines are read until a blank one; commas count as blanks. Any bad
// word warns and restarts the whole list, so either every divider is taken or none. An empty list
// means automatic ranges.
void ask_resolution_dividers(Session& s) {
  std::vector<float>& dividers = s.run.resolution_dividers;
  const std::string nl = crlf(s);
  for (;;) {
    dividers.clear();
    putraw(s, nl + " Input up to 99 resolution shell dividers, continue on next line if necessary." + nl +
                  " Values are rounded to a multiple of 0.01 Angstroms. If none are specified," + nl +
                  " ranges will be selected automatically. Terminate the list with a blank line." + nl);
    std::vector<long> hundredths;
    const char* error = nullptr;
    for (;;) {
      std::string line;
      if (getstr(s, 4095, line) <= 0) break;
      for (char& c : line) {
        if (c == ',') c = ' ';
      }
      std::size_t p = 0;
      while (!error) {
        p = line.find_first_not_of(' ', p);
        if (p == std::string::npos) break;
        const std::size_t q = std::min(line.find(' ', p), line.size());
        double v;
        if (!read_divider(line.substr(p, q - p), v)) {
          error = "Numeric input expected";
        } else if (static_cast<int>(hundredths.size()) >= kMaxDividers) {
          error = "Too many resolution dividers";
        } else if (const long r = std::lround(100.0 * v); !hundredths.empty() && r >= hundredths.back()) {
          error = "Resolution dividers must be in descending order in Angstroms";
        } else {
          hundredths.push_back(r);
        }
        // After an error the while condition fails, so the rest of the line is skipped.
        p = q;
      }
      if (error) break;
    }
    if (error) {
      warn(s, error);
      continue;
    }
    // Stored as rounded hundredths: 1.234 becomes 123, then 1.23.
    for (long r : hundredths) dividers.push_back(static_cast<float>(r) * 0.01f);
    return;
  }
}

// Option letter S means statistics only; otherwise a new dataset must have room before anything is
// shown.
void merge_or_statistics(Session& s) {
  const bool statistics = s.laue.option_letter == 'S';
  if (!statistics && !room_for_dataset(s)) return;
  if (s.spag.space_group_entry >= 1 && s.spag.space_group_entry <= kSpaceGroupEntries) expsym(s);
  const bool centro = space_group_centrosymmetric(s);
  for (;;) {
    show_sub_menu(s, statistics, centro);
    for (;;) {
      // E leaves, and R changes the dividers and redraws. A letter with no grouping is asked again
      // without a redraw. Any other letter runs once and returns.
      const char letter = getopt(s, 'A');
      if (letter == 'E') return;
      // Set dividers are dropped, going back to automatic ranges; with none set they are asked
      // for.
      if (letter == 'R') {
        if (!s.run.resolution_dividers.empty()) {
          s.run.resolution_dividers.clear();
        } else {
          ask_resolution_dividers(s);
        }
        break;
      }
      const std::optional<MergeMode> mode = mode_of_letter(letter, statistics, centro);
      if (!mode) continue;
      if (statistics) {
        show_intensity_statistics(s, letter, *mode);
      } else {
        merge_dataset(s, letter, *mode);
      }
      return;
    }
  }
}

}  // namespace tarvo
