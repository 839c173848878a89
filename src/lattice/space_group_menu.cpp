/*
 * Runs main-menu option S. fispag loops on its menu; S calls determine_space_group, which asks the
 * crystal system and lattice while showing the lattice-exceptions table and the lattice
 * judge_lattice suggests. It then takes the E-statistics, stores and prints the absence classes,
 * merges the Laue classes, ranks the candidates and applies the one chosen. s.sabs is shared: it
 * first holds the exceptions table and is then overwritten by the absence classes, so the All
 * column is read in between. default_crystal_system and lattice_class_for turn the cell and
 * letters into a proposed system and a lattice class.
 */
#include "lattice/space_group_menu.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "console/dialogue.hpp"
#include "console/status_panel.hpp"
#include "core/absence_tests.hpp"
#include "lattice/absence_classes.hpp"
#include "lattice/cell_transform.hpp"
#include "lattice/e_statistics.hpp"
#include "lattice/e_statistics_menu.hpp"
#include "lattice/lattice_exceptions_menu.hpp"
#include "lattice/space_group_candidates_menu.hpp"
#include "lattice/space_group_setting.hpp"
#include "lattice/space_group_setting_menu.hpp"

namespace tarvo {

namespace {

// Index 0 is never read, since judge_lattice looks up a letter only for a nonzero column.
constexpr char kColumnLetters[] = "?PABCIFOR";  // by lattice-exceptions column, 1..8

void draw_menu(Session& s) {
  disply(s);
  std::string text = crlf(s);
  auto add = [&](const char* line) { text += std::string(1, s.disp.lf) + line + s.disp.cr; };
  add(" [S] Determine SPACE GROUP");
  add(" [C] Must be CHIRAL (sample is optically active)");
  add(" [N] NOT NECESSARILY chiral (eg. may be racemate)");
  add(" [I] INPUT known space group");
  // The A line is shown only when a space group is set; fispag still answers A typed without one.
  if (s.spag.space_group_entry != 0) add(" [A] systematic ABSENCES for current space group");
  add(" [E] EXIT to main menu  or  [Q] QUIT program");
  text += s.disp.lf;
  putraw(s, text);
}

// The crystal-system question; '\0' when the user leaves with E.
char crystal_system_question(Session& s, char default_system) {
  const std::string nl = crlf(s);
  putraw(s, s.disp.colour_text + nl + " [A] Triclinic,  [M] Monoclinic,  [O] Orthorhombic,  [T] Tetragonal," + nl +
                " [H] Trigonal/Hexagonal,  [C] Cubic  or  [E] EXIT" + nl);
  for (;;) {
    const char c = getopt(s, default_system);
    // E is checked before the list so that it leaves; a '\0' answer fails the test below and gets
    // the warning.
    if (c == 'E') return '\0';
    if (c != '\0' && std::strchr("AMOTHC", c) != nullptr) return c;
    warn(s, "Unknown crystal system");
  }
}

char lattice_type_question(Session& s, char suggestion) {
  putraw(s, s.disp.colour_text + crlf(s) + " Lattice type [P, A, B, C, I, F, O(obv.), R(rev. rhomb. on hex. axes)]");
  for (;;) {
    const char c = getopt(s, suggestion);
    // There is no way out here: the question repeats until one of the eight letters is given.
    if (c != '\0' && std::strchr("PABCIFOR", c) != nullptr) return c;
    warn(s, "Unknown lattice type");
  }
}

// The exceptions table of the current dataset on the console, the
// suggestion and the superlattice warning; returns the suggested lattice.
char suggest_lattice(Session& s) {
  const std::string nl = crlf(s);
  // The table is built for the current dataset on the current axes and stored in s.sabs, where
  // judge_lattice reads it.
  lattice_exceptions(s.store, s.symm.reflection_count, s.laue.dataset_current, s.laue.cell_transform)
      .store(s.sabs, kExceptionColumns);
  show_lattice_exceptions(s);

  const LatticeJudgement j = judge_lattice(s.sabs, s.laue.absence_isig_max);
  // When the data are too weak the suggestion stays 'P', and neither the heading nor a warning
  // reaches the listing.
  if (!j.judged) return j.suggestion;
  s.listing.line("SPACE GROUP DETERMINATION");
  if (j.superlattice != '\0') {
    const std::string warning = std::string("** |E*E-1| unreliable because of ") + j.superlattice + "-superlattice **";
    putraw(s, s.disp.colour_error + s.disp.lf + " " + warning + nl);
    s.listing.line(warning);
    s.listing.line();
  }
  return j.suggestion;
}

// Crystal system and lattice, asked until they make a lattice class; false
// when the user leaves.
bool crystal_system_and_lattice(Session& s) {
  Laue& la = s.laue;
  char default_system = default_crystal_system(la, s.gabe.cell_search_threshold);
  // A reverse setting is turned into the obverse one once per determination:
  // going back after a refused combination must not turn it back again.
  bool reverse_turned = false;
  for (;;) {
    const char system = crystal_system_question(s, default_system);
    if (system == '\0') return false;
    const char suggestion = suggest_lattice(s);
    char lattice = lattice_type_question(s, suggestion);
    if (lattice == 'R') {
      putraw(s, crlf(s) + " REVERSE lattice transformed to OBVERSE" + crlf(s));
      if (!reverse_turned) {
        // Elements 0..5 are the first two rows of the row-major matrix; negating them changes the
        // reverse setting into the obverse one, and adding 0.0f turns any -0 into +0.
        for (int i = 0; i < 6; ++i) la.cell_transform[i] = -la.cell_transform[i] + 0.0f;
        // The current cell is derived again from the original cell, so it matches the changed
        // matrix.
        la.cell_current = transformed_cell(la.cell_original, la.cell_transform);
        reverse_turned = true;
      }
      lattice = 'O';
    }
    la.lattice_current = lattice;
    la.lattice_class = lattice_class_for(system, lattice, la.cell_current);
    if (la.lattice_class != kLatticeUnknown) {
      list_lattice_exceptions(s);
      s.listing.line();
      s.listing.line(std::string("Crystal system ") + system + " and Lattice type " + lattice + " selected");
      return true;
    }
    putraw(s, "\a" + s.disp.colour_error + crlf(s) + " ** Forbidden combination of crystal system and lattice **" +
                  crlf(s));
    // After a refused combination the default becomes E, so pressing return leaves.
    default_system = 'E';
  }
}

// Option S after the data check. True when a space group was set.
bool determine_space_group(Session& s) {
  if (!crystal_system_and_lattice(s)) return false;
  // The exceptions table is overwritten below; its column All is the scale
  // against which absences are judged.
  const float mean_all = s.sabs.absence_class_mean_i_over_sigma[kColumnAll];

  const float mean_e2 = e_statistics(s.store, s.symm.reflection_count, s.laue.dataset_current, crystal_frame(s),
                                     s.disp.volume_current)
                            .mean_e2_minus_1;
  report_e_statistics(s, mean_e2);

  // This overwrites the exceptions table in s.sabs, which is why mean_all was read first.
  store_absence_classes(s);
  std::string text;
  for (const std::string& line : absence_table_lines(s, false)) text += line + crlf(s);
  putraw(s, text);
  for (const std::string& line : absence_table_lines(s, true)) s.listing.line(line);

  const LaueAgreement agreement = laue_agreement(s);
  const CandidateList list = rank_candidates(s.sabs, candidate_rules(s), agreement, mean_all, mean_e2);
  const Candidate* chosen = choose_candidate(s, list, agreement);
  // A null choice means the user went back; fispag then makes E the default.
  if (chosen == nullptr) return false;
  apply_candidate(s, *chosen);
  return true;
}

}  // namespace

// A lattice class that is set decides the system outright; only an unknown class falls through to
// the cell tests.
char default_crystal_system(const Laue& la, float threshold) {
  switch (la.lattice_class) {
    case kAP: return 'A';
    case kMP: case kMC: return 'M';
    case kOP: case kOA: case kOB: case kOC: case kOI: case kOF: return 'O';
    case kTP: case kTI: return 'T';
    case kHR: case kHP: return 'H';
    case kCP: case kCI: case kCF: return 'C';
    default: break;
  }
  const Cell& c = la.cell_current;
  const float a = c[0], b = c[1], cc = c[2], alpha = c[3], beta = c[4], gamma = c[5];
  const float t = threshold;
  // With t = 0.5 and a = 10 this is about 0.087, the length tolerance used for a - b and b - c.
  const float d = t * a / kDegreesPerRadian;  // the length an angle error of t moves
  char system = 'A';
  // Hexagonal axes: alpha near 90, gamma near 120, beta near 90 and a close to b, e.g. 10, 10, 15,
  // 90, 90, 120 gives H.
  if (std::fabs(alpha - 90) < t && std::fabs(gamma - 90) > t) {
    if (std::fabs(gamma - 120) <= t && std::fabs(beta - 90) <= t && std::fabs(a - b) < d) system = 'H';
  }
  // Each passing test refines the one before it: 10, 10, 10, 90, 90, 90 goes M, O, T and ends at
  // C.
  if (std::fabs(alpha - 90) < t && std::fabs(gamma - 90) <= t) {
    system = 'M';
    if (std::fabs(beta - 90) <= t) {
      system = 'O';
      if (std::fabs(a - b) <= d) {
        system = 'T';
        if (std::fabs(b - cc) < d) system = 'C';
      }
    }
  }
  // When alpha is far from 90 the blocks above did nothing, so the result is H for three equal
  // angles and otherwise stays A.
  if (std::fabs(alpha - 90) >= t) {
    if (std::fabs(alpha - beta) <= t && std::fabs(beta - gamma) < t) system = 'H';
  }
  return system;
}

int lattice_class_for(char crystal_system, char lattice, const Cell& cell) {
  switch (crystal_system) {
    case 'A': return lattice == 'P' ? kAP : 0;
    case 'M':
      if (lattice == 'P') return kMP;
      return lattice == 'C' || lattice == 'I' ? kMC : 0;
    case 'O':
      switch (lattice) {
        case 'P': return kOP;
        case 'A': return kOA;
        case 'B': return kOB;
        case 'C': return kOC;
        case 'I': return kOI;
        case 'F': return kOF;
        default: return 0;
      }
    case 'T':
      if (lattice == 'P') return kTP;
      return lattice == 'I' ? kTI : 0;
    case 'H':
      // On hexagonal axes P and O (obverse) give the primitive hexagonal class; on rhombohedral
      // axes only P is allowed.
      if (std::fabs(cell[3] - cell[5]) > 1.0f) return lattice == 'P' || lattice == 'O' ? kHP : 0;
      return lattice == 'P' ? kHR : 0;
    case 'C':
      if (lattice == 'P') return kCP;
      if (lattice == 'I') return kCI;
      return lattice == 'F' ? kCF : 0;
    default: return 0;
  }
}

LatticeJudgement judge_lattice(const Sabs& exceptions, float absence_isig_max) {
  LatticeJudgement j;
  const auto& mean = exceptions.absence_class_mean_i_over_sigma;
  // The judgement stops when the absence I/sigma limit is above the mean I/sigma of all
  // reflections.
  if (absence_isig_max > mean[kColumnAll]) return j;  // too weak to judge
  j.judged = true;
  j.suggestion = suggested_lattice(exceptions, absence_isig_max);

  int weakest = kColumnA;
  float lowest = 99999.0f;
  for (int c = kColumnA; c <= kColumnReverse; ++c) {
    // The <= test lets a later column win a tie for the weakest.
    if (mean[c] <= lowest) {
      lowest = mean[c];
      weakest = c;
    }
  }
  // A second weak column, besides the centring itself, means a sublattice of
  // strong reflections: the intensity distribution is then not a random one.
  int super = 0;
  // The scan runs from the reverse column down and stops at the first other column below half the
  // All mean; with All = 10, a column at 4 qualifies and one at 6 does not.
  for (int c = kColumnReverse; c >= kColumnA && super == 0; --c)
    if (c != weakest && mean[c] < 0.5f * mean[kColumnAll]) super = c;
  if (super != 0 && (weakest <= kColumnI || super >= kColumnI)) j.superlattice = kColumnLetters[super];
  return j;
}

void fispag(Session& s) {
  char default_option = s.symm.reflection_count > 0 ? 'S' : 'I';
  bool draw = true;
  for (;;) {
    if (draw) draw_menu(s);
    draw = true;
    switch (const char c = getopt(s, default_option)) {
      case 'C':
      case 'N':
        // Only the flag changes; the loop redraws the menu.
        s.laue.chiral_flag = c == 'C' ? 'Y' : 'N';
        break;
      case 'E':
        return;
      case 'I':
        if (input_space_group(s)) return;
        default_option = 'E';
        break;
      case 'A':
        if (s.spag.space_group_entry == 0) {
          warn(s, "Space group required to find systematic absences");
          default_option = 'S';
          // draw stays false after a warning, so the menu is not printed again before the next
          // answer.
          draw = false;
          break;
        }
        // A false result means no reflection data were there to test.
        if (largest_absence_violations(s)) return;
        warn(s, "Reflection data required to find systematic absences");
        default_option = 'E';
        draw = false;
        break;
      case 'S':
        // A count of zero stops here before any question is asked.
        if (s.symm.reflection_count == 0) {
          warn(s, "Reflection data required to find systematic absences");
          default_option = 'E';
          draw = false;
          break;
        }
        if (determine_space_group(s)) return;
        default_option = 'E';
        break;
      default:
        warn(s, "Unknown option");
        draw = false;
        break;
    }
  }
}

}  // namespace tarvo
