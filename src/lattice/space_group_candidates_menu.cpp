/*
 * Gathers the figures that the space-group ranking needs from the session and offers the ranked
 * list. laue_agreement merges the current dataset in the limiting Laue classes, or in one class,
 * to fill R(sym) and N(eq), then sets the limit and m and counts the dataset's reflections.
 * candidate_rules copies the session's lattice and tolerances. The option-S path passes both
 * results to rank_candidates and hands its list, with the same agreement, to choose_candidate,
 * which prints it and asks until the answer is a listed label or '?'.
 */
#include "lattice/space_group_candidates_menu.hpp"

#include <algorithm>
#include <string>

#include "console/dialogue.hpp"
#include "core/dataset_counts.hpp"
#include "lattice/rmerge_menu.hpp"

namespace tarvo {

LaueAgreement laue_agreement(Session& s, int only_laue) {
  LaueAgreement a;
  const int lattice_class = s.laue.lattice_class;
  const char lattice_current = s.laue.lattice_current;
  const Matrix3& matrix = s.laue.cell_transform;
  if (only_laue != 0) {
    // Only this class's slots of rsym and neq are filled; every other slot keeps its zero.
    rmerge(s, a.rsym[only_laue], only_laue, a.neq[only_laue], matrix);
  } else {
    // One work list for every group tried.
    TrialWork work(std::max(s.symm.reflection_count, 0));
    // Each result lands in the slot of its own Laue number, so the arrays stay indexed 1..14
    // whichever classes are merged.
    for (int laue : limiting_laue_classes(lattice_class, lattice_current))
      rmerge(s, work, a.rsym[laue], laue, a.neq[laue], matrix);
  }
  set_agreement_limit(a, lattice_class, lattice_current, s.laue.sg_rint_gap_max);
  // Only the records of the current dataset are counted, matching the dataset that was merged.
  a.reflections = records_in_dataset(s.store, s.symm.reflection_count, s.laue.dataset_current);
  return a;
}

CandidateRules candidate_rules(const Session& s) {
  CandidateRules rules;
  rules.lattice_class = s.laue.lattice_class;
  rules.lattice_current = s.laue.lattice_current;
  rules.chiral_flag = s.laue.chiral_flag;
  rules.absence_min_count = s.laue.absence_min_count;
  rules.absence_isig_max = s.laue.absence_isig_max;
  rules.absence_isig_gap_min = s.laue.absence_isig_gap_min;
  return rules;
}

const Candidate* choose_candidate(Session& s, const CandidateList& list, const LaueAgreement& agreement) {
  const std::string nl = crlf(s);
  std::string console;
  for (const std::string& line : candidate_header_lines(false)) console += line + nl;
  for (const std::string& line : candidate_header_lines(true)) s.listing.line(line);
  for (const Candidate& c : list.options) {
    console += candidate_line(c, agreement, false) + nl;
    s.listing.line(candidate_line(c, agreement, true));
  }
  // The count of settings that passed but were dropped for a higher CFOM goes to both console and
  // listing.
  if (list.not_listed > 0) {
    const std::string more = "(" + std::to_string(list.not_listed) +
                             " further acceptable settings with a higher CFOM are not listed)";
    console += " " + more + nl;
    s.listing.line(more);
  }
  putraw(s, console);
  // With no options the default label stays '?', so accepting the default below goes back at once.
  if (list.options.empty()) {
    putraw(s, "\a" + s.disp.colour_error + nl +
                  " No acceptable space group -  change tolerances or unset chiral flag" + nl +
                  " or possibly change input lattice type, then recheck cell using H-option" + nl);
    s.listing.line("No acceptable space group -  change tolerances or unset chiral flag");
    s.listing.line("or possibly change input lattice type, then recheck cell using H-option");
    s.listing.line();
  }

  putraw(s, std::string(1, s.disp.lf));
  for (;;) {
    const char answer = getopt(s, list.default_label);
    if (answer == '?') return nullptr;
    const int index = option_index(answer);
    // The index != 0 test keeps an answer that is no label from matching a candidate whose label
    // is not one either.
    for (const Candidate& c : list.options)
      if (index != 0 && option_index(c.label) == index) return &c;
    warn(s, "Option not in list");
  }
}

}  // namespace tarvo
