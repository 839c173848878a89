/*
 * Runs the main menu loop: each pass draws the options, offers a default chosen from the session's
 * progress, refuses options whose prerequisites are missing and dispatches to the menu actions.
 * Cell-changing steps go through cell_change_step, which drops the space group when the
 * transformation is not valid or the lattice class is unknown and then refreshes the displayed
 * volume. Option H saves the cell transform before reduction so that lattice_option_choice can
 * restore it when its last option is picked. The tolerances menu edits the cell-search and absence
 * thresholds in place and logs all of them when left.
 */
#include "driver/main_menu.hpp"

#include <cmath>

#include "console/dialogue.hpp"
#include "console/status_panel.hpp"
#include "core/dataset_store.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "driver/menu_actions.hpp"
#include "driver/road.hpp"
#include "maps/maps_menu.hpp"

namespace tarvo {

namespace {

void draw_main_menu(Session& s) {
  // Each row pairs a left and a right option; the left strings are padded to one width so the
  // right column lines up.
  static const char* const kLines[7][2] = {
      {" [D] Read, modify or merge DATASETS         ", " [C] Define unit-cell CONTENTS"},
      {" [P] Contour PATTERSON sections             ", " [F] Set up gorvent FILES"},
      {" [H] Search for HIGHER metric symmetry      ", " [R] RECIPROCAL space displays"},
      {" [S] Determine or input SPACE GROUP         ", " [U] UNIT-CELL transformations"},
      {" [A] Absorption, powder, SIR, SAD, MAD etc. ", " [T] Change TOLERANCES"},
      {" [M] Test for MEROHEDRAL TWINNING           ", " [O] Self-rotation function"},
      {" [L] Reset LATTICE type of original cell    ", " [Q] QUIT program"},
  };
  disply(s);
  std::string text{s.disp.cr, s.disp.lf};
  // Each menu line is sent as line feed, text, carriage return.
  for (int i = 0; i < 7; ++i) text += std::string(1, s.disp.lf) + kLines[i][0] + kLines[i][1] + s.disp.cr;
  text += s.disp.lf;
  putraw(s, text);
}

void clear_space_group(Session& s) { s.spag.space_group_entry = 0; }

// Reads one tolerance; asks again until a number is typed.
template <typename T>
T ask_tolerance(Session& s, const std::string& question) {
  // An empty answer or one that is not a number warns and asks again, so the caller always gets a
  // value.
  for (;;) {
    putraw(s, std::string(1, s.disp.lf) + question);
    std::string answer;
    const int n = getstr(s, 80, answer);
    if (n > 0) {
      // Integer tolerances are read as integers; the others are read as double and narrowed to T.
      if constexpr (std::is_same_v<T, int>) {
        int v;
        if (read_int(answer, v)) return v;
      } else {
        double v;
        // A number beyond single precision would be stored as infinity.
        if (read_real(answer, v) && std::isfinite(static_cast<float>(v))) return static_cast<T>(v);
      }
    }
    warn(s, "Numeric input expected");
  }
}

}  // namespace

char main_menu_default(const Session& s) {
  // Later tests override earlier ones, so the priority runs H, S, D, C, F, Q: an unsearched higher
  // symmetry always wins, and with it searched but no space group the default is S.
  char d = 'Q';
  if (s.run.output_files_written == 'N') d = 'F';
  if (s.cont.element_type_count == 0) d = 'C';
  if (s.run.dataset_menu_default != 'E') d = 'D';
  if (s.spag.space_group_entry == 0) d = 'S';
  if (s.run.higher_symmetry_searched == 0) d = 'H';
  return d;
}

void cell_change_step(Session& s, CellChange mode) {
  // A failed transformation also sets the lattice class unknown; either way an unknown class
  // clears the space group.
  if (run_cell_transformation(s, mode) != CellChangeEnd::kValid) {
    s.laue.lattice_class = kLatticeUnknown;
    clear_space_group(s);
  } else if (s.laue.lattice_class == kLatticeUnknown) {
    clear_space_group(s);
  }
  // Done after every cell step so the shown volume follows the current cell.
  s.disp.volume_current = volume(s.laue.cell_current);
}

void lattice_option_choice(Session& s) {
  Laue& la = s.laue;
  // Options are lettered from A; the last one keeps the current cell.
  if (la.lattice_option_count < 1) return;  // nothing was listed
  for (;;) {
    const char c = getopt(s, la.option_letter);
    // 'A' gives option 1, 'B' option 2; a letter outside 1..lattice_option_count warns and asks
    // again.
    const int k = c - 64;
    if (k < 1 || k > la.lattice_option_count) {
      warn(s, "Option not in list");
      continue;
    }
    if (k == la.lattice_option_count) {
      // saved_matrix is set by option H before the reduction, so keeping the cell restores the
      // transform as it was before the search.
      la.cell_transform = s.run.saved_matrix;
      s.listing.line();
      s.listing.line("Current cell not changed");
    } else {
      s.listing.line();
      s.listing.line(std::string("Option ") + c + " selected");
      la.cell_transform = la.lattice_option_matrices[k];
      la.lattice_class = la.lattice_option_classes[k];
      // The option's own centring: the reflection selection drops what it
      // makes absent, so a letter left from another cell would lose data.
      if (la.lattice_option_centrings[k] != '\0') la.lattice_current = la.lattice_option_centrings[k];
      clear_space_group(s);
    }
    // Either choice marks the search as done, so main_menu_default stops offering H.
    s.run.higher_symmetry_searched = 1;
    cell_change_step(s, CellChange::kRecompute);
    return;
  }
}

void tolerances_menu(Session& s) {
  Laue& la = s.laue;
  Gabe& g = s.gabe;
  for (;;) {
    disply(s);
    const char lf = s.disp.lf, cr = s.disp.cr;
    // Each menu line shows its value after an opening bracket; this adds the closing bracket and
    // the line ends.
    auto line = [&](const std::string& text) { return std::string(1, lf) + text + " ]" + cr; };
    putraw(s, line(" [D] Maximum DEVIATION in degrees in higher symmetry cell search [" + fmt_f(g.twofold_dev_max, 5, 2)) +
                  line(" [T] THRESHOLD in degrees for terminating cell search [" + fmt_f(g.cell_search_threshold, 5, 2)) +
                  line(" [R] R(int) maximum for terminating cell search [" + fmt_f(la.cell_rint_max, 6, 2)) +
                  line(" [S] Maximum R(int) gap for SPACE group determination [" + fmt_f(la.sg_rint_gap_max, 6, 3)) +
                  line(" [N] Minimum NUMBER of data in group for systematic absence test [" +
                       fmt_i(la.absence_min_count, 3)) +
                  line(" [A] Maximum mean I/sigma(I) for systematic ABSENCES [" + fmt_f(la.absence_isig_max, 5, 2)) +
                  line(" [G] Minimum I/sigma GAP between absences and others [" + fmt_f(la.absence_isig_gap_min, 5, 2)) +
                  lf + " [E] EXIT to main menu  or  [Q] QUIT program" + cr + lf);
    for (;;) {
      const char c = getopt(s, 'E');
      // A changed value breaks to the outer loop and redraws the menu with it; an unknown letter
      // asks again without a redraw.
      if (c == 'D') g.twofold_dev_max = ask_tolerance<float>(s, " Enter new deviation: ");
      else if (c == 'T') g.cell_search_threshold = ask_tolerance<float>(s, " Enter new threshold: ");
      else if (c == 'R') la.cell_rint_max = ask_tolerance<float>(s, " Enter new R(int) for terminating search: ");
      else if (c == 'S')
        la.sg_rint_gap_max = ask_tolerance<float>(s, " Enter new R(int) maximum for space group determination: ");
      else if (c == 'N')
        la.absence_min_count = ask_tolerance<int>(s, " Enter new minimum number of data for syst. absence test: ");
      else if (c == 'A') la.absence_isig_max = ask_tolerance<float>(s, " Enter new maximum mean I/(sigma): ");
      else if (c == 'G') la.absence_isig_gap_min = ask_tolerance<float>(s, " Enter new minimum I/sigma gap: ");
      else if (c == 'E') {
        // Leaving writes every tolerance to the listing, changed or not.
        Listing& lp = s.listing;
        lp.line("TOLERANCES CHANGED");
        lp.line();
        lp.line("Maximum deviation (deg.) in higher symmetry cell search =" + fmt_f(g.twofold_dev_max, 7, 3));
        lp.line("Threshold (deg.) for terminating search =" + fmt_f(g.cell_search_threshold, 7, 3));
        lp.line("R(int) maximum for terminating cell search =" + fmt_f(la.cell_rint_max, 7, 3));
        lp.line("R(int) maximum for space group determination =" + fmt_f(la.sg_rint_gap_max, 7, 3));
        lp.line("Minimum number of data in group for syst. absence test =" + fmt_i(la.absence_min_count, 4));
        lp.line("Maximum mean I/sigma(I) for systematic absences =" + fmt_f(la.absence_isig_max, 7, 3));
        lp.line("Minimum I/sigma gap between absences and rest =" + fmt_f(la.absence_isig_gap_min, 7, 3));
        s.listing.rule();
        return;
      } else {
        warn(s, "Unknown option");
        continue;
      }
      break;  // a value was changed: show the menu again
    }
  }
}

namespace {

// Why an option cannot run now, or nullptr when it can.
const char* refusal(const Session& s, char option) {
  const bool no_space_group = s.spag.space_group_entry == 0;
  // 'F' falls through so it needs both unit-cell contents and a space group; 'C', 'P' and 'O' need
  // a space group, 'R' reflections and a space group; every other letter runs.
  switch (option) {
    case 'F':
      if (s.cont.element_type_count == 0) return "Unit-cell contents must be established first";
      [[fallthrough]];
    case 'C':
    case 'P':
    case 'O':
      return no_space_group ? "Space-group must be established first" : nullptr;
    case 'R':
      if (s.symm.reflection_count == 0) return "Reciprocal space plots require reflection data";
      return no_space_group ? "Space-group must be established first" : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

void main_menu(Session& s) {
  s.run.main_menu_reached = true;
  // The cell quantities are recomputed once on entry, before the first draw.
  cell_change_step(s, CellChange::kRecompute);
  for (;;) {
    draw_main_menu(s);
    // A refused option asks again without redrawing the screen.
    char c = getopt(s, main_menu_default(s));
    // Only a letter that refusal lets pass leaves this loop.
    while (const char* why = refusal(s, c)) {
      warn(s, why);
      c = getopt(s, main_menu_default(s));
    }
    switch (c) {
      case 'D':
      case 'A':
        s.laue.option_letter = c;
        // Only when the dataset menu returns true is the higher-symmetry search marked undone and
        // the cell recomputed.
        if (run_dataset_menu(s)) {
          s.run.higher_symmetry_searched = 0;
          cell_change_step(s, CellChange::kRecompute);
        }
        break;
      case 'C':
      case 'F':
        if (c == 'F') {
          // Marking the files written moves the default past F.
          s.run.output_files_written = 'Y';
          run_solution_files(s);
        } else {
          run_contents(s);
        }
        s.listing.rule();
        break;
      case 'P':
        harker(s);
        break;
      case 'O':
        selfrf(s);
        break;
      case 'R':
        recisp(s);
        break;
      case 'S':
        run_space_group_determination(s);
        // Every space-group step resets the Patterson section coordinates to -1.
        s.patt.pat_section_coord = {-1.0f, -1.0f, -1.0f};
        s.listing.rule();
        break;
      case 'H':
        // Saved before the reduction so lattice_option_choice can restore it.
        s.run.saved_matrix = s.laue.cell_transform;
        run_cell_transformation(s, CellChange::kReduce);
        run_metric_symmetry_search(s);
        lattice_option_choice(s);
        break;
      case 'U':
        cell_change_step(s, CellChange::kMenu);
        break;
      case 'T':
        tolerances_menu(s);
        break;
      case 'M':
        run_twinning_tests(s);
        break;
      case 'L':
        // The lattice questions start from the identity transform, and marking the search undone
        // makes H the default again.
        s.laue.cell_transform = kIdentity3;
        s.run.higher_symmetry_searched = 0;
        run_lattice_questions(s);
        cell_change_step(s, CellChange::kRecompute);
        break;
      default:
        break;  // any other letter: the screen is drawn again
    }
  }
}

}  // namespace tarvo
