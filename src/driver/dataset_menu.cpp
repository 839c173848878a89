/*
 * Runs the dataset menu: it lists the stored datasets with their record counts and labels, draws
 * the options of kOptions in two columns, reads a letter and dispatches it. Before an option runs,
 * the loop checks what the table says the option needs: room for another dataset, the 1/d² metric
 * from metric_step, or a space group, which also sets lattice_current. A refused option keeps the
 * screen as it is; any other letter redraws it. The R, H, J, O and C options have their own small
 * dialogues here. metric_step also sets index_matrix, which the R dialogue sets too.
 */
#include "driver/dataset_menu.hpp"

#include <cmath>

#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "core/dataset_counts.hpp"
#include "core/dataset_store.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/space_groups.hpp"
#include "driver/raw_transform.hpp"
#include "driver/road.hpp"
#include "driver/startup.hpp"
#include "maps/maps_menu.hpp"
#include "scaling/anisotropic_scaling_menu.hpp"
#include "scaling/correlation_menu.hpp"
#include "scaling/face_absorption_menu.hpp"
#include "scaling/indexing_check_menu.hpp"
#include "scaling/least_squares_scaling_menu.hpp"
#include "scaling/merging_menu.hpp"
#include "scaling/psi_scan_menu.hpp"
#include "scaling/resolution_cutoff_menu.hpp"
#include "scaling/sigma_normalisation_menu.hpp"
#include "setup/anomalous_menu.hpp"
#include "setup/export_menu.hpp"
#include "setup/parsons_menu.hpp"
#include "setup/rfree_menu.hpp"

namespace tarvo {

namespace {

// The help shows the damping formula that merging applies.
void set_outlier_parameter(Session& s) {
  // Repeats the help and the question until the answer is empty or reads as a number.
  for (;;) {
    std::string t(trimmed(fmt_f(s.run.merge_outlier_t, 6, 2)));
    // Leading blanks are removed so that the number follows "currently" directly.
    t.erase(0, t.find_first_not_of(' '));
    const std::string e = crlf(s);
    putraw(s, s.disp.colour_text + s.disp.lf +
                  " When data are merged, individual deviations dI from the mean intensity" + e +
                  " <I> are iteratively replaced by dJ when dI is positive and -dJ when dI" + e +
                  " is negative, where dJ = sig(I)((1/t^4)+(sig(I)/dI)^4)^-0.25, sig(I) is the esd" + e +
                  " of an individual intensity I and the factor t is currently " + t + "." + e);
    std::string answer;
    const int n = ask(s, " Enter new t (<Enter> to switch off this procedure): ", answer);
    if (n <= 0) {
      // Zero switches damping off; correlate_datasets applies it only for t above 0.001.
      s.run.merge_outlier_t = 0.0f;
      return;
    }
    double v;
    if (read_real(answer, v)) {
      // The sign is dropped and the value capped at 99: -3.5 becomes 3.5, and 250 becomes 99.
      s.run.merge_outlier_t = static_cast<float>(std::min(std::fabs(v), 99.0));
      return;
    }
  }
}

void change_label(Session& s) {
  // While no dataset is stored there is no label to change.
  if (s.laue.dataset_current < 1) return;
  FixedText<50>& label = s.laue.dataset_labels[s.laue.dataset_current];
  for (;;) {
    prompt(s, " Current label is: " + std::string(label.text()));
    std::string answer;
    const int n = ask(s, " New label (max 50 chars): ", answer);
    // An answer longer than 50 characters is asked again; an empty answer clears the label.
    if (n > 50) {
      warn(s, "Too long, try again");
      continue;
    }
    label = n > 0 ? answer : std::string();
    return;
  }
}

// Reads a dataset number in 1..dataset_count; false for an empty answer.
bool ask_dataset_number(Session& s, const std::string& question, int& d) {
  // An unreadable or out-of-range number is asked again; only an empty or failed answer returns
  // false.
  for (;;) {
    std::string answer;
    if (ask(s, question, answer) <= 0) return false;
    if (read_int(answer, d) && d >= 1 && d <= s.laue.dataset_count) return true;
  }
}

// R: the matrix that takes the new indices to the original cell, then the
// import. Returns how the import ended (kDatasetMenu when nothing was read).
ImportEnd read_another_dataset(Session& s) {
  auto& m = s.sabs.index_matrix;
  // Identity, so the O answer, and an empty matrix line, leave the indices as read.
  m = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  std::string answer;
  const int n = ask(s, " Input file indexed on original (O), current cell (C) or neither (N) [O]: ", answer);
  // O is checked before C, so an answer holding both letters counts as original.
  const bool original = n <= 0 || answer.find_first_of("Oo") != std::string::npos;
  if (!original) {
    if (answer.find_first_of("Cc") != std::string::npos) {
      // Indices on the current cell are taken back with the inverse of cell_transform, stored row
      // by row.
      const Matrix3 inv = matinv(s.laue.cell_transform);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = inv[3 * i + j];
    } else {
      prompt(s, " Matrix to reindex data so that they refer to same cell as original dataset" + crlf(s) +
                    " (<CR> if they do so already):" + crlf(s));
      std::string line;
      if (getstr(s, 80, line) > 0) {
        double v[9];
        const bool read = read_reals(line, v, 9) == 9;
        // Determinant of the nine numbers read row-wise. Fewer than nine numbers, or |det| ≤
        // 0.001, is rejected as a bad matrix.
        const double det = read ? v[0] * (v[4] * v[8] - v[5] * v[7]) - v[1] * (v[3] * v[8] - v[5] * v[6]) +
                                      v[2] * (v[3] * v[7] - v[4] * v[6])
                                : 0.0;
        if (!read || std::fabs(det) <= 0.001) {
          report_problem(s, " ** Bad matrix **");
          wait_for_enter(s);
          return ImportEnd::kDatasetMenu;
        }
        // A negative determinant, for example diag(-1, 1, 1) with det = -1, needs a Y to be used;
        // the default is N.
        if (det < -0.001) {
          putraw(s, crlf(s) + s.disp.colour_error + " ** Warning - matrix changes hand of axes **" + crlf(s) +
                        s.disp.colour_prompt + " Do you really wish to use it ? (Y or N)");
          if (getopt(s, 'N') != 'Y') return ImportEnd::kDatasetMenu;
        }
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) m[i][j] = static_cast<float>(v[3 * i + j]);
      }
    }
  }
  cls(s);
  // Any failure in naming or parsing the file returns to the menu without importing.
  if (!ask_file_name(s)) return ImportEnd::kDatasetMenu;
  if (!parse_file_name(s)) return ImportEnd::kDatasetMenu;
  return import_reflections(s);
}

void resolution_cutoff(Session& s) {
  // A non-positive or unreadable high limit resets to 1.0 and asks again. The low limit must
  // exceed it; for example, with dmin 2.5 an answer of 2 is asked again.
  double dmin = 1.0, dmax = 9999.99;
  std::string answer;
  for (;;) {
    const int n = ask(s, " High resolution limit in Angstroms [1.0]: ", answer);
    if (n == 0) break;
    if (n > 0 && read_real(answer, dmin) && dmin > 0.0) break;
    dmin = 1.0;
  }
  for (;;) {
    const int n = ask(s, " Low resolution limit [inf]: ", answer);
    if (n == 0) {
      dmax = 9999.99;
      // An empty answer gives 9999.99, accepted only if it is above dmin.
      if (dmax > dmin) break;
      continue;
    }
    if (n > 0 && read_real(answer, dmax) && dmax > dmin) break;
  }
  const ResolutionCutoff cut = store_resolution_cut(s, dmin, dmax);
  if (cut.store_full) {
    badmem(s, 0);
    return;
  }
  // The listing names the new dataset by dataset_count, the number of the last dataset.
  s.listing.line("Dataset #" + fmt_i(s.laue.dataset_count, 2) + " created containing" + fmt_i(cut.copied, 8) +
                 " data ");
  s.listing.line(" restricted to range" + fmt_f(dmin, 7, 3) + " < d <" + fmt_f(dmax, 8, 2) + " Angstroms");
  s.listing.rule();
}

// Where the menu goes after an option.
enum class AfterOption { kMenu, kExit, kCellChanged };

// What an option needs before it runs: nothing, the 1/d^2 metric of the
// current cell, or that and a space group (which also sets the lattice).
enum class OptionNeeds { kNothing, kMetric, kSpaceGroup };

// One dataset-menu option: its letter, its line in the menu (none for a
// letter the menu does not show), whether it adds a dataset and so needs room
// for one, what it needs, and what it does.
struct DatasetOption {
  char letter;
  const char* menu_line;
  // Checked with room_for_dataset before anything else the option needs.
  bool needs_room;
  OptionNeeds needs;
  // Returns where the menu goes next; a null action makes the letter do nothing here.
  AfterOption (*action)(Session&);
};

// Merged pairs of a centrosymmetric group are Friedel pairs anyway.
MergeMode friedel_mode(const Session& s) {
  return is_centrosymmetric(s.spag.space_group_entry) ? kMergeAll : kMergeSymmetry;
}

constexpr AfterOption kMenu = AfterOption::kMenu;
constexpr OptionNeeds kNothing = OptionNeeds::kNothing;
constexpr OptionNeeds kMetric = OptionNeeds::kMetric;
constexpr OptionNeeds kSpaceGroup = OptionNeeds::kSpaceGroup;

// In the order of the menu's lines, read across its two columns.
constexpr DatasetOption kOptions[] = {
    {'M', " [M] Sort-MERGE current data (no scaling)", true, kSpaceGroup,
     [](Session& s) { merge_or_statistics(s, 'M'); return kMenu; }},
    {'C', " [C] Change CURRENT dataset", false, kNothing,
     [](Session& s) {
       int d;
       // The current dataset changes only for a valid number; an empty answer keeps it.
       if (ask_dataset_number(s, " Enter new current dataset index: ", d)) s.laue.dataset_current = d;
       return kMenu;
     }},
    {'L', " [L] LEAST-SQUARES scale and merge datasets", true, kSpaceGroup,
     [](Session& s) { lscale(s); return kMenu; }},
    {'W', " [W] WRITE dataset to file", false, kNothing, [](Session& s) { export_dataset(s); return kMenu; }},
    {'I', " [I] INCLUDE Rfree flags from another file", false, kSpaceGroup,
     [](Session& s) { rfree_flags(s); return kMenu; }},
    {'R', " [R] READ in another dataset", false, kNothing,
     [](Session& s) {
       // kMainMenu leaves the menu; kGenerated goes on to the cell questions and reports
       // kCellChanged; every other end, such as kDatasetMenu, returns to the menu.
       switch (read_another_dataset(s)) {
         case ImportEnd::kMainMenu: return AfterOption::kExit;
         case ImportEnd::kGenerated:
           // Generated data lead to the cell questions, as at start-up.
           startup_cell_and_lattice(s);
           return AfterOption::kCellChanged;
         default: return kMenu;
       }
     }},
    {'S', " [S] Display intensity STATISTICS", false, kSpaceGroup,
     [](Session& s) { merge_or_statistics(s, 'S'); return kMenu; }},
    {'D', " [D] DELETE stored dataset", false, kNothing,
     [](Session& s) {
       int d;
       if (ask_dataset_number(s, " Enter index of data to be erased (<CR> if none): ", d)) delete_dataset(s.datasets(), d);
       return kMenu;
     }},
    {'F', " [F] FACE-indexed absorption corrections", true, kNothing,
     [](Session& s) { gausab(s, s.run.cosine_tolerance, s.run.absorption_file_name); return kMenu; }},
    {'P', " [P] PSI-scan absorption corr.", true, kSpaceGroup,
     [](Session& s) { empir(s, s.run.cosine_tolerance); return kMenu; }},
    {'T', " [T] Copy file, TRANSFORM hkl and cosines", false, kNothing,
     [](Session& s) { transform_raw_file(s); return kMenu; }},
    {'A', " [A] MAD, SAD, SIR or SIRAS", true, kSpaceGroup,
     [](Session& s) { anomalous_analysis(s); return kMenu; }},
    {'H', " [H] Apply HIGH/low resolution cutoffs", true, kMetric,
     [](Session& s) { resolution_cutoff(s); return kMenu; }},
    {'N', " [N] NORMALIZE/scale sigmas", false, kNothing,
     [](Session& s) {
       // Sigma normalisation, then a rule in the listing and a pause before the menu is redrawn.
       signor(s);
       s.listing.rule();
       wait_for_enter(s);
       return kMenu;
     }},
    {'G', " [G] Generate simulated powder diagrams", false, kNothing, [](Session& s) { powder(s); return kMenu; }},
    {'U', " [U] Anisotropic scaling", true, kSpaceGroup, [](Session& s) { scanis(s, 'U', kMergeAll); return kMenu; }},
    {'Y', " [Y] Self or cross correlation coefficients", true, kSpaceGroup,
     [](Session& s) { correlation_tables(s); return kMenu; }},
    {'J', " [J] Change dataset label", false, kNothing, [](Session& s) { change_label(s); return kMenu; }},
    {'Z', " [Z] Expand data to triclinic", true, kSpaceGroup,
     [](Session& s) { scanis(s, 'Z', friedel_mode(s)); return kMenu; }},
    {'E', " [E] EXIT to main menu", false, kNothing,
     [](Session& s) {
       // Logs the current dataset and its label to the listing, but only when one exists.
       if (s.laue.dataset_current >= 1) {
         s.listing.line("Current dataset is #" + fmt_i(s.laue.dataset_current, 2) + "  " +
                        std::string(s.laue.dataset_labels[s.laue.dataset_current].text()));
         s.listing.rule();
       }
       return AfterOption::kExit;
     }},
    {'X', " [X] Parsons Q values and Flack x parameter", false, kSpaceGroup,
     [](Session& s) { parsons_quotients(s, friedel_mode(s)); return kMenu; }},
    // The option prompt itself ends the run on Q.
    {'Q', " [Q] QUIT program", false, kNothing, nullptr},
    {'K', " [K] Check for consistent indexing", false, kSpaceGroup, [](Session& s) { chkind(s); return kMenu; }},
    {'O', nullptr, false, kNothing, [](Session& s) { set_outlier_parameter(s); return kMenu; }},
};

// Linear search; a letter not in the table gives nullptr, and the menu is redrawn.
const DatasetOption* find_option(char c) {
  for (const DatasetOption& o : kOptions)
    if (o.letter == c) return &o;
  return nullptr;
}

void draw_menu(Session& s) {
  const Disp& d = s.disp;
  cls(s);
  putraw(s, d.colour_prompt + " " + d.colour_label + "Index" + d.colour_prompt + "   " + d.colour_label + "# Data" +
                d.colour_prompt + "   " + d.colour_label + "Filename or Source of Data" + d.colour_prompt + crlf(s));
  // Indexed by dataset number, so element 0 is not shown.
  const std::vector<int> counts = dataset_sizes(s);
  for (int i = 1; i <= s.laue.dataset_count; ++i) {
    const bool current = i == s.laue.dataset_current;
    std::string row = current ? d.colour_text : std::string();
    row += crlf(s) + fmt_i(i, 5) + fmt_i(counts[static_cast<std::size_t>(i)], 9) + "    " +
           std::string(s.laue.dataset_labels[i].text());
    if (current) row += "  " + d.colour_label + "<- current dataset" + d.colour_prompt;
    putraw(s, row);
  }
  // The menu lines two to a row, the left one in 45 columns; an odd last one
  // on a row of its own.
  std::string text = crlf(s) + d.colour_text;
  const char* left = nullptr;
  // Options without a menu line, such as O, are skipped, so they do not upset the pairing. The 23
  // shown lines make 11 full rows, and K goes on a row of its own.
  for (const DatasetOption& o : kOptions) {
    if (o.menu_line == nullptr) continue;
    if (left == nullptr) {
      left = o.menu_line;
      continue;
    }
    text += std::string(1, d.lf) + fmt_a(left, 45) + o.menu_line + d.cr;
    left = nullptr;
  }
  if (left != nullptr) text += std::string(1, d.lf) + left + d.cr;
  text += d.lf;
  putraw(s, text);
}

}  // namespace

std::vector<int> dataset_sizes(const Session& s) {
  return records_per_dataset(s.store, s.symm.reflection_count, s.laue.dataset_count);
}

void metric_step(Session& s) {
  // X is the reciprocal metric of the current cell, giving 1/d² for each hkl.
  const std::array<double, 6> x = reciprocal_metric(s.laue.cell_current, s.disp.volume_current);
  auto& X = s.run.X;
  X = {};  // no usable cell: every reflection is at 1/d^2 = 0
  for (int i = 0; i < 6; ++i) X[i] = static_cast<float>(x[i]);
  // Also resets index_matrix to the inverse of cell_transform, the same matrix as the C answer of
  // read_another_dataset.
  const Matrix3 inv = matinv(s.laue.cell_transform);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s.sabs.index_matrix[i][j] = inv[3 * i + j];
}

DatasetMenuEnd dataset_menu(Session& s) {
  // The absorption file name takes the "_rf" ending only when the data file type is "_rf", and
  // "raw" otherwise.
  s.run.absorption_file_name = fnam(s.disp.file_stem, s.cont.data_file_type == "_rf" ? "_rf" : "raw");
  for (;;) {
    draw_menu(s);
    bool redraw = false;
    while (!redraw) {
      const char c = getopt(s, s.run.dataset_menu_default);
      s.laue.option_letter = c;
      // Set before each letter. It is cleared only when an option is refused before running, so
      // its message stays on screen and another letter is read without a redraw.
      redraw = true;
      const DatasetOption* option = find_option(c);
      if (option == nullptr || option->action == nullptr) continue;
      if (option->needs_room && !room_for_dataset(s)) {
        redraw = false;
        continue;
      }
      // Both kMetric and kSpaceGroup options get the metric from metric_step.
      if (option->needs != kNothing) metric_step(s);
      if (option->needs == kSpaceGroup) {
        const int entry = s.spag.space_group_entry;
        // Entry 0 means no space group has been set, and the option is refused.
        if (entry == 0) {
          warn(s, "Space-group required for this operation");
          redraw = false;
          continue;
        }
        const char centring = lattice_letter(entry);
        // An R-centred group is treated as lattice P here.
        s.laue.lattice_current = centring == 'R' ? 'P' : centring;
      }
      switch (option->action(s)) {
        case AfterOption::kExit: return DatasetMenuEnd::kExit;
        case AfterOption::kCellChanged: return DatasetMenuEnd::kCellChanged;
        // After any option that stays in the menu, the outer loop redraws it.
        case AfterOption::kMenu: break;
      }
    }
  }
}

}  // namespace tarvo
