// Dataset-menu options U and Z: the dialogue of the anisotropic and local
// scaling and the expansion to the triclinic set.
#include "scaling/anisotropic_scaling_menu.hpp"

#include <cmath>
#include <string>

#include "console/dialogue.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/merging_engine.hpp"
#include "core/dataset_store.hpp"

namespace tarvo {

namespace {

void closing_prompt(Session& s) { wait_for_enter(s); }

// Reports a failure of the preparation or of the new dataset, then the
// closing prompt. False when there was none.
bool report_failure(Session& s, AnisOutcome outcome) {
  switch (outcome) {
    case AnisOutcome::done: return false;
    case AnisOutcome::cubic: warn(s, "Cubic crystals cannot be anisotropically scaled"); break;
    case AnisOutcome::store_full: badmem(s, 0); break;
    case AnisOutcome::no_working_space: badmem(s, -1); break;
    case AnisOutcome::too_large: report_problem(s, " ** Not enough memory to store data **"); break;
    case AnisOutcome::no_reflections:
      report_problem(s, " ** No reflections in the current dataset to scale **");
      break;
    case AnisOutcome::unusable_factor:
      report_problem(s, " ** Scaling model gives a zero, negative or infinite factor - no dataset added **");
      break;
  }
  closing_prompt(s);
  return true;
}

// Local scaling looks up neighbours in a table over every k and l between
// the extremes of the list; a few far-out indices make it too large to hold.
// The refusal names those ranges, which is what the user can act on.
void report_far_out_indices(Session& s, const TriclinicList& list) {
  const WorkList& w = list.entries;
  std::int32_t kmin = 0, kmax = 0, lmin = 0, lmax = 0;
  for (std::int32_t j = 1; j <= list.count; ++j) {
    if (j == 1 || w.k[j] < kmin) kmin = w.k[j];
    if (j == 1 || w.k[j] > kmax) kmax = w.k[j];
    if (j == 1 || w.l[j] < lmin) lmin = w.l[j];
    if (j == 1 || w.l[j] > lmax) lmax = w.l[j];
  }
  const std::string line = " ** Indices too far out for local scaling: k from " + std::to_string(kmin) + " to " +
                           std::to_string(kmax) + " and l from " + std::to_string(lmin) + " to " +
                           std::to_string(lmax) + " - no dataset added **";
  report_problem(s, line);
  closing_prompt(s);
}

// H, S, M or E (as typed) for option U; asked until one of them.
char ask_correction(Session& s) {
  const Disp& d = s.disp;
  const std::string eol = crlf(s);
  for (;;) {
    putstr(s, d.colour_prompt + eol + " Sheriff & Hendrickson [Acta Cryst." + " A43 (1987) 118-121] (H), Shakked [A39 (1983)");
    putstr(s, eol + " 278-279] (S), Matthews & Czerwinski" + " local scaling [A31 (1975) 480-487] (M) or");
    putraw(s, eol + " exit (E) [H]: ");
    std::string answer;
    const int n = getletter(s, answer);
    if (n < 0) continue;
    const char c = n == 0 ? 'H' : answer[0];
    switch (c) {
      case 'H': case 'h': return 'H';
      case 'S': case 's': return 'S';
      case 'M': case 'm': return 'M';
      case 'E': case 'e': return c;
      default: break;
    }
  }
}

std::int64_t ask_target(Session& s) {
  for (;;) {
    putraw(s, std::string(1, s.disp.lf) + " Target number of reflections in local scaling " + "sphere [1000]: ");
    std::string answer;
    const int n = getstr(s, 80, answer);
    if (n == 0) return 1000;
    int t;
    if (read_int(answer, t) && t > 0) return t;
  }
}

// The result line of a form's six coefficients: the first with its sign,
// then a sign character and the size of each other one.
std::string coefficient_line(const std::array<double, 6>& c) {
  static const char* const kTerm[] = {"h^2 ", "k^2 ", "l^2 ", "kl ", "hl ", "hk)"};
  std::string line = "(" + fmt_f(c[0], 8, 5) + kTerm[0];
  for (int i = 1; i < 6; ++i) line += std::string(c[i] < 0 ? "-" : "+") + fmt_f(std::fabs(c[i]), 8, 5) + kTerm[i];
  return line;
}

// The triclinic list of the current dataset.
TriclinicList current_triclinic_list(const Session& s, int mode, bool local) {
  return triclinic_list(s.store, s.symm.reflection_count, valid_current_dataset(s), crystal_frame(s), mode, local);
}

void anisotropic(Session& s, char letter, int mode) {
  DatasetAppender out(s);
  const AnisotropicResult r = anisotropic_scale(s.store, s.symm.reflection_count, valid_current_dataset(s),
                                                crystal_frame(s), letter, mode, out);
  if (r.outcome == AnisOutcome::done) out.commit(std::string("Anis [") + letter + "]");
  if (report_failure(s, r.outcome)) return;
  const Disp& d = s.disp;
  const std::string text = "Intensities multiplied by anisotropic scaling term:";
  putraw(s, crlf(s) + d.colour_text + " " + text + d.cr);
  s.listing.line(text);
  const std::string line(trimmed(coefficient_line(r.coefficients)));
  const std::string shown = (letter == 'H' ? " exp" : "") + line;
  putraw(s, std::string(1, d.lf) + d.colour_text + shown + crlf(s));
  s.listing.line(shown);
  s.listing.rule();
  closing_prompt(s);
}

void local(Session& s, int mode) {
  TriclinicList list = current_triclinic_list(s, mode, true);
  if (report_failure(s, list.outcome)) return;
  const std::int64_t target = ask_target(s);
  const LocalRadius radius = local_scaling_radius(s.laue.cell_current, target);
  const LocalScaleResult r = store_local_scale(s, list, radius);
  if (r.outcome == AnisOutcome::too_large) {
    report_far_out_indices(s, list);
    return;
  }
  // The radius is said before the new dataset is stored, whether or not it
  // fits: a full store is reported after it. Far-out indices, refused before
  // any scaling, are not.
  const std::string line = " Local scaling performed with radius of" + fmt_f(radius.radius, 7, 4) + " reciprocal Angstroms";
  putraw(s, s.disp.colour_text + crlf(s) + line);
  s.listing.line(line);
  if (r.outcome == AnisOutcome::store_full || r.outcome == AnisOutcome::no_working_space) {
    // The listing tells that no dataset came of the scaling it has just
    // named, as the console does.
    s.listing.line(" Not enough working space to store reflection data - no dataset added");
    s.listing.rule();
  }
  if (report_failure(s, r.outcome)) return;
  const std::string average = fmt_f(r.average(), 8, 1) + "  Neighbors used on average for local scaling";
  putraw(s, s.disp.colour_text + crlf(s) + average);
  s.listing.line(average);
  s.listing.rule();
  closing_prompt(s);
}

}  // namespace

LocalScaleResult store_local_scale(Session& s, TriclinicList& list, const LocalRadius& radius,
                                   std::vector<std::int64_t>* counts) {
  DatasetAppender out(s);
  const LocalScaleResult r = local_scale(s.store, s.symm.reflection_count, valid_current_dataset(s), crystal_frame(s),
                                         list, radius, out, counts);
  if (r.outcome == AnisOutcome::done) out.commit("Anis [M]");
  return r;
}

void scanis(Session& s, char option, MergeMode mode) {
  if (option == 'Z') {
    const TriclinicList list = current_triclinic_list(s, mode, false);
    if (report_failure(s, list.outcome)) return;
    DatasetAppender out(s);
    const AnisOutcome outcome = expand_triclinic(s.store, s.symm.reflection_count, list, s.sabs.index_matrix, out);
    if (outcome == AnisOutcome::done) out.commit("Expanded to triclinic");
    report_failure(s, outcome);
    return;
  }
  const char c = ask_correction(s);
  if (c == 'E' || c == 'e') {
    closing_prompt(s);
    return;
  }
  if (c == 'M') {
    local(s, mode);
    return;
  }
  anisotropic(s, c, mode);
}

}  // namespace tarvo
