/*
 * Holds the space-group menu's own dialogues, which share their state through Session.
 * input_space_group looks up a typed symbol on the current cell and tentatively sets its entry and
 * lattice. When there are reflections, it also shows the absence table and R(sym). Accepting
 * writes the listing and expands the operators; refusing restores the earlier state.
 * largest_absence_violations reads an I/sigma threshold and prints the violations to the console
 * and the listing. apply_candidate logs the old matrix, then derives the entry, axes, cell and
 * lattice from the chosen setting.
 */
#include "lattice/space_group_setting_menu.hpp"

#include <string>
#include <vector>

#include "console/dialogue.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/space_groups.hpp"
#include "lattice/absence_classes.hpp"
#include "lattice/cell_transform.hpp"
#include "lattice/space_group_candidates_menu.hpp"
#include "lattice/space_group_setting.hpp"

namespace tarvo {

namespace {

constexpr int kSymbolAnswerField = 20;
// The six settings of each orthorhombic group and their symbols.
constexpr const char* kSettingsReference = "International Tables Vol. A, Table 4.3.2.1";

const char* type_of_entry(int entry) {
  // Chirality is tested first, so a chiral entry gets that label whatever is_centrosymmetric would
  // say.
  if (is_chiral(entry)) return "non-centro & chiral";
  return is_centrosymmetric(entry) ? "centrosymmetric" : "non-centrosymmetric";
}

// Scans records 1..reflection_count and stops at the first one whose dataset number is the current
// dataset.
bool has_reflections_in_current_dataset(const Session& s) {
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i)
    if (s.store.NDS[i] == s.laue.dataset_current) return true;
  return false;
}

}  // namespace

bool input_space_group(Session& s) {
  const std::string nl = crlf(s);
  for (;;) {
    putraw(s, s.disp.colour_prompt + s.disp.lf + " Enter symbol (eg. P2(1)/c, I4(1)/amd or Pa-3; <CR> to exit): ");
    std::string answer;
    const int n = getstr(s, kSymbolAnswerField, answer);
    // An empty answer returns true, which sends the user back to the main menu.
    if (n == 0) return true;
    // A negative count yields entry 0 below, so the user is warned and asked again.
    const std::string symbol = n > 0 ? normalised_symbol(answer) : std::string();
    // A non-empty answer that normalises to nothing returns false, which shows the space-group
    // menu again.
    if (n > 0 && symbol.empty()) return false;
    const int entry = n > 0 ? find_symbol_entry(symbol, s.laue.cell_current) : 0;
    if (entry == 0) {
      warn(s, "Unknown space group");
      continue;
    }
    // Entries numbered above the standard ones are non-standard settings, so the user is warned
    // but may still accept.
    if (entry > kStandardSpaceGroupEntries) {
      putraw(s, s.disp.colour_error + nl + " WARNING - NON-standard setting: see " + kSettingsReference + "\a" +
                    s.disp.colour_prompt + nl);
    }

    // Kept so that a refusal leaves the cell's lattice as it was.
    const int old_entry = s.spag.space_group_entry;
    const char old_lattice = s.laue.lattice_current;
    const int old_class = s.laue.lattice_class;
    s.spag.space_group_entry = entry;
    // This must come before store_absence_classes, because the classes are accumulated with the
    // lattice class set here.
    take_lattice_of_entry(s.laue, entry);

    const int laue = laue_number(entry);
    // No absence table is shown when there are no reflections or when the Laue number is 1.
    const bool absences = s.symm.reflection_count > 0 && laue != 1;
    std::string merged;
    if (absences) {
      store_absence_classes(s);
      std::string text;
      for (const std::string& line : absence_table_lines(s, false)) text += line + nl;
      const LaueAgreement agreement = laue_agreement(s, laue);
      // The agreement arrays are indexed by Laue number; merged is kept so the listing can repeat
      // the same figures.
      merged = fmt_f(agreement.rsym[laue], 7, 3) + fmt_i(agreement.neq[laue], 8) + " reflections merged";
      putraw(s, text + " R(sym) =" + merged + nl);
    }
    const std::string number = fmt_i(entry_it_number(entry), 4);
    const std::string type = fmt_a(type_of_entry(entry), 20);
    const std::string csd = fmt_i(entry_csd_frequency(entry), 6);
    putraw(s, nl + " Number" + number + blanks(5) + type + "  CSD frequency" + csd + nl + nl +
                  " [Y] if acceptable,  [N] to try again" + nl);
    // Any reply other than Y falls through to the restore below and asks for a new symbol.
    if (getopt(s, 'Y') == 'Y') {
      s.listing.line("Input space group symbol: " + fmt_a(symbol, 20) + "Number:" + number + blanks(4) + type);
      s.listing.line();
      s.listing.line("CSD frequency:" + csd);
      if (absences) {
        s.listing.line();
        s.listing.line("R(sym) =" + merged);
        for (const std::string& line : absence_table_lines(s, true)) s.listing.line(line);
      }
      expsym(s);
      return true;
    }
    // Restores the entry, lattice letter and lattice class; the stored absence classes keep the
    // rejected group's values.
    s.spag.space_group_entry = old_entry;
    s.laue.lattice_current = old_lattice;
    s.laue.lattice_class = old_class;
  }
}

bool largest_absence_violations(Session& s) {
  // The value 2.0 stands when the user just presses Enter; an unreadable answer asks again.
  double threshold = 2.0;
  for (;;) {
    prompt(s, " Enter I/sigma threshold [2]: ");
    std::string answer;
    const int n = getstr(s, 80, answer);
    if (n == 0) break;
    if (n > 0 && read_real(answer, threshold)) break;
  }
  expsym(s);
  // Returns false with nothing listed when no record belongs to the current dataset.
  if (!has_reflections_in_current_dataset(s)) return false;

  const std::vector<AbsenceViolation> found =
      absence_violations(s.store, s.symm.reflection_count, s.laue.dataset_current, crystal_frame(s), threshold);

  const std::string nl = crlf(s);
  std::string text = nl + " Largest systematic absence violations" + nl + "   h   k   l   I/sigma" + nl;
  s.listing.line(" Largest systematic absence violations");
  s.listing.line();
  s.listing.line("   h   k   l   I/sigma");
  s.listing.line();
  for (const AbsenceViolation& v : found) {
    // Each row holds three indices 4 wide, then I/sigma 9 wide with 2 decimals.
    const std::string row = fmt_i(v.h, 4) + fmt_i(v.k, 4) + fmt_i(v.l, 4) + fmt_f(v.ratio, 9, 2);
    text += row + nl;
    s.listing.line(row);
  }
  putraw(s, text);
  putraw(s, nl + s.disp.colour_prompt + " <Enter> to continue");
  std::string answer;
  // Only waits for Enter; the reply is not used.
  getstr(s, 80, answer);
  return true;
}

void store_absence_classes(Session& s) {
  const Sabs classes = accumulate_absence_classes(s.store, s.symm.reflection_count, s.laue.dataset_current,
                                                  crystal_frame(s), s.laue.lattice_class);
  // Copies classes 1..kMaxAbsenceClasses; element 0 is never written.
  for (int c = 1; c <= kMaxAbsenceClasses; ++c) {
    s.sabs.absence_class_count[c] = classes.absence_class_count[c];
    s.sabs.absence_class_strong_count[c] = classes.absence_class_strong_count[c];
    s.sabs.absence_class_mean_intensity[c] = classes.absence_class_mean_intensity[c];
    s.sabs.absence_class_mean_i_over_sigma[c] = classes.absence_class_mean_i_over_sigma[c];
  }
}

std::vector<std::string> absence_table_lines(const Session& s, bool listing) {
  return absence_table_lines(s.sabs, s.laue.lattice_class, s.laue.lattice_current, listing);
}

void apply_candidate(Session& s, const Candidate& c) {
  s.listing.line();
  s.listing.line(std::string("Option [") + c.label + "] chosen; matrix to transform original cell:");
  // The matrix is logged before change_axes replaces it, so the listing shows the transform from
  // before the choice.
  s.listing.line(matrix_fields(s.laue.cell_transform));
  s.spag.space_group_entry = setting_entry(c.setting);
  s.laue.cell_transform = change_axes(s.laue.cell_transform, setting_axes_code(c.setting));
  // Worked out from the matrix rather than by permuting the old constants, so
  // that the cell always belongs to the matrix.
  s.laue.cell_current = transformed_cell(s.laue.cell_original, s.laue.cell_transform);
  // Lattice letter and class follow the newly set entry, after the cell has been recomputed.
  take_lattice_of_entry(s.laue, s.spag.space_group_entry);
  expsym(s);
}

}  // namespace tarvo
