// Dataset-menu option P: the psi-scan (semi-empirical) absorption correction.
// Strong reflections with equivalents are taken from a file with direction
// cosines, an ellipsoid or a lamina is fitted to them by minimising the
// scatter of ln(I/T) within each group of equivalents, and files with
// direction cosines are then corrected with the fitted model, each into a
// new dataset.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "core/crystal_frame.hpp"
#include "core/dataset_store.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/space_groups.hpp"
#include "scaling/conjugate_search.hpp"
#include "core/dataset_store.hpp"
#include "scaling/psi_correction.hpp"
#include "scaling/psi_fit.hpp"
#include "scaling/psi_scan_menu.hpp"
#include "scaling/psi_selection.hpp"

namespace tarvo {

namespace {

// empir refuses to start once the session holds this many datasets or more.
constexpr int kMaxDatasetsAtEntry = 20;
// The work list is capped at this many entries even when the reflection store has more room left.
constexpr std::int32_t kLargestWorkList = 100000;
// Iteration limit passed to every xpow call; write_cycles notes in the listing when a search
// stopped on it.
constexpr int kCycleLimit = 50;

// Fw.0 as fixed-format output writes it: the number and a point.
std::string fmt_f0(double value, int width) {
  // The digits take width - 1 columns so that the appended point fills the field to exactly
  // `width`. An overflow that fmt_f marks with '*' becomes `width` stars, so the columns of the
  // intensity table stay aligned.
  const std::string digits = fmt_f(value, width - 1, 0);
  return digits.find('*') == std::string::npos ? digits + "." : std::string(static_cast<std::size_t>(width), '*');
}

// The session's line-feed character as a one-character string, used for the extra blank lines in
// prompts.
std::string lf(const Session& s) { return std::string(1, s.disp.lf); }

// Reads one answer line in a field of `field` characters (getstr asks again
// while it is too long).
std::string answer_line(Session& s, const std::string& question, int field = 80) {
  putraw(s, question);
  std::string a;
  getstr(s, field, a);
  return a;
}

// A real with a default: empty keeps it, an unreadable answer (or one that
// `ok` refuses) asks again.
template <typename Ok>
double ask_real(Session& s, const std::string& question, double value, Ok ok) {
  for (;;) {
    const std::string a = answer_line(s, question);
    // An answer of length zero returns the caller's default unchanged, without passing it through
    // `ok`.
    if (lens(a) == 0) return value;
    double v;
    // Anything unreadable or refused by `ok` simply repeats the question; there is no limit on the
    // number of retries.
    if (read_real(a, v) && ok(v)) return v;
  }
}

void wait_line(Session& s) {
  // The answer is discarded; the call only holds the message on screen until the user presses a
  // key.
  std::string a;
  getstr(s, 80, a);
}

// The rejection reports of the selection.
void listing_reports(Session& s, const RejectCount& cosines, const RejectCount* beyond_one) {
  // Each block is written only when something was rejected. The processing pass passes nullptr for
  // `beyond_one` because it reports only bad cosines.
  if (cosines.count > 0) {
    s.listing.line();
    s.listing.line(fmt_i(cosines.count, 8) + " Reflections with bad direction cosines ignored;");
    s.listing.line("worst was number" + fmt_i(cosines.number, 8) + " with error in sinsq(theta) =" +
                   fmt_f(cosines.worst, 8, 4));
  }
  if (beyond_one != nullptr && beyond_one->count > 0) {
    s.listing.line();
    s.listing.line(fmt_i(beyond_one->count, 8) + " Reflections with sin(theta) > 1 ignored;");
    s.listing.line("worst was number" + fmt_i(beyond_one->number, 8) + " with sin(theta) =" +
                   fmt_f(beyond_one->worst, 8, 4));
  }
}

void console_reports(Session& s, const PsiSelection& r) {
  // The console versions of the selection reports; they are called only for some outcomes of
  // select.
  if (r.bad_cosines.count > 0) {
    putraw(s, crlf(s) + s.disp.colour_error + fmt_i(r.bad_cosines.count, 7) +
                  " Reflections with bad direction cosines ignored;" + crlf(s) + " worst error in sinsq(theta) =" +
                  fmt_f(r.bad_cosines.worst, 9, 5));
  }
  if (r.beyond_one.count > 0) {
    putraw(s, crlf(s) + s.disp.colour_error + fmt_i(r.beyond_one.count, 7) +
                  " Reflections with sin(theta) > 1 were ignored; worst was" + fmt_f(r.beyond_one.worst, 9, 5));
  }
}

// State shared by the steps of one run of option P: the selection settings, the filled work list,
// the model and its parameters. `tolerance` is a reference to the caller's value, so a tolerance
// changed here outlives the run.
struct Run {
  Run(Session& session, float& tol) : s(session), tolerance(tol) {}
  Session& s;
  float& tolerance;
  std::int32_t capacity = 0;  // W
  PsiMetric metric;
  std::string psi_name;  // completed name of the file that opened
  // I/sigma and sin^2(theta) thresholds of the selection; ask_thresholds overwrites both before
  // any selection is made.
  float isig = 20;
  float s2_max = 1;
  // Passed on as maxhkl_mode; ask_thresholds sets it to 2 only when the user declines to treat
  // Friedel opposites as equivalent.
  int maxhkl_mode = 3;
  PsiWorkList work;
  EmpiricalModel model;
  // Zero until fit_model resets every parameter to 0.5 and start_ellipsoid or start_lamina sets
  // the start values.
  PsiParams x{};
  // Set only by start_lamina; it is handed to each processing pass together with the fitted
  // parameters.
  float s_min = 0;
  std::string raw_default;
  // The default answer of the process-repeat-exit question: Exit after a
  // doubtful fit, Process otherwise.
  char action_default = 'P';
};

// The warning about the cell of the indices; false to return to the menu.
bool confirm_original_cell(Session& s) {
  // An empty answer aborts. Any answer that contains a C or c anywhere continues. Every other
  // answer asks again.
  for (;;) {
    const std::string a = answer_line(s, s.disp.colour_prompt + crlf(s) +
                                             " Psi and raw data MUST be indexed on original cell !" + crlf(s) +
                                             " <Enter> to abort now, 'C' to continue: ");
    if (lens(a) == 0) return false;
    if (a.find_first_of("cC") != std::string::npos) return true;
  }
}

void ask_wavelength(Session& s) {
  const std::string q = s.disp.colour_prompt + crlf(s) + " Current wavelength is" + fmt_f(s.disp.wavelength, 8, 5) +
                        crlf(s) + " New value (<CR> retains current value): ";
  // A wavelength that is not positive leaves no sin(theta) to compare with.
  s.disp.wavelength = static_cast<float>(
      ask_real(s, q, s.disp.wavelength, [](double v) { return v > 0 && std::isfinite(static_cast<float>(v)); }));
}

// The psi file; false when the user gave up.
bool open_psi_file(Run& r, CosineLineReader& in) {
  Session& s = r.s;
  // The first default shown is the session's file stem with the psi extension.
  std::string shown = fnam(s.disp.file_stem, "psi");
  for (;;) {
    const std::string a = answer_line(s, s.disp.colour_prompt + crlf(s) + " Filename for psi-scan data" +
                                             " (no extension needed if .psi or .raw)" + crlf(s) + " [" +
                                             std::string(trimmed(shown)) + "]: ");
    std::string name = std::string(trimmed(a));
    if (name.empty()) {
      // After a failed open `shown` becomes "?", so an empty answer at that point gives up instead
      // of retrying the stem.
      if (shown == "?") return false;
      name = s.disp.file_stem;
    }
    // A name typed with its .psi (not one of the extensions fnam knows) is
    // tried as it stands too.
    for (const std::string& path : {fnam(name, "psi"), fnam(name, "raw"), name}) {
      const CosineLineReader::OpenStatus opened =
          path.empty() ? CosineLineReader::OpenStatus::kCannotOpen : in.open(path);
      say_refused_text(s, opened, path);
      if (opened == CosineLineReader::OpenStatus::kOk) {
        r.psi_name = path;
        remember_file_read(s, path);
        return true;
      }
    }
    warn(s, "Cannot open file");
    // Every candidate failed, so the question is asked again with "?" as the default.
    shown = "?";
  }
}

// Friedel opposites, cosine tolerance, I/sigma and resolution thresholds.
void ask_thresholds(Run& r) {
  Session& s = r.s;
  // Reset on every call, so a retried selection does not keep an earlier No.
  r.maxhkl_mode = 3;
  const int entry = s.spag.space_group_entry;
  // With no space group entry, or a centrosymmetric group, the question is skipped and mode 3 is
  // kept.
  if (entry != 0 && !is_centrosymmetric(entry)) {
    const std::string a = answer_line(
        s, s.disp.colour_prompt + crlf(s) + " Treat Friedel opposites as equivalent (Y or N) [Y]: ");
    if (a.find_first_of("nN") != std::string::npos) r.maxhkl_mode = 2;
  }
  // These thresholds accept any finite value, including zero and negative ones.
  const auto any = [](double v) { return std::isfinite(static_cast<float>(v)); };
  r.tolerance = static_cast<float>(ask_real(
      s, s.disp.colour_prompt + crlf(s) + " Tolerance for direction cosines [" + fmt_f(r.tolerance, 7, 5) + "]: ",
      r.tolerance, any));
  r.isig = static_cast<float>(ask_real(s, s.disp.colour_prompt + crlf(s) + " I/sigma threshold [20]: ", 20.0, any));
  // The resolution is held to at least 0.0001 Angstrom, which keeps the division below finite.
  const double dmin = std::max(
      0.0001, ask_real(s, s.disp.colour_prompt + crlf(s) + " Resolution threshold (Ang.) [1.0]: ", 1.0, any));
  // sin(theta) at resolution d is lambda/(2d), and its square is the limit. For example, lambda
  // 0.71073 with d 1.0 gives q 0.355365 and s2_max about 0.1263.
  const double q = 0.5 * s.disp.wavelength / dmin;
  r.s2_max = static_cast<float>(q * q);
}

// The selection and its reports; false when the run ends, `again` when the
// file is to be asked anew.
bool select(Run& r, CosineLineReader& in, bool& again) {
  Session& s = r.s;
  again = false;
  PsiSelectionSettings cfg;
  cfg.metric = r.metric;
  cfg.capacity = r.capacity;
  cfg.tolerance = r.tolerance;
  cfg.isig_threshold = r.isig;
  cfg.s2_max = r.s2_max;
  cfg.maxhkl_mode = r.maxhkl_mode;
  // Fills r.work with the chosen reflections, their positions sorted into groups of equivalents.
  const PsiSelection sel = select_psi_reflections(crystal_frame(s), in, cfg, r.work);
  // The file is closed before the outcome is examined, so each path, including a retry, has to
  // reopen it.
  in.close();
  switch (sel.outcome) {
    case PsiSelectionOutcome::kNoWorkingSpace:
      // Called with -1; what badmem reports is up to that function.
      badmem(s, -1);
      return false;
    case PsiSelectionOutcome::kNoCosines:
      putraw(s, crlf(s) + s.disp.colour_error + " ** Bad format or missing cosines **" + s.disp.colour_prompt + crlf(s) +
                    lf(s) + " Enter <CR> to abort: ");
      wait_line(s);
      return false;
    case PsiSelectionOutcome::kNoReflections: {
      console_reports(s, sel);
      const std::string a = answer_line(s, crlf(s) + lf(s) + s.disp.colour_error +
                                               " ** No reflections for parameter estimation ? **" +
                                               s.disp.colour_prompt + crlf(s) + lf(s) +
                                               " Enter R to try again, or <CR> to abort absorption corrections: ");
      // Only an answer whose first character is R or r asks for the file again. Anything else ends
      // the run.
      again = !a.empty() && (a[0] == 'R' || a[0] == 'r');
      return false;
    }
    case PsiSelectionOutcome::kSelected:
      break;
  }
  if (sel.restricted) {
    putraw(s, crlf(s) + s.disp.colour_error + " Too many reflections - restricted to those with most equivalents");
  }
  // The console reports appear only when the selection made a single pass or had to restrict the
  // list.
  if (sel.single_pass || sel.restricted) console_reports(s, sel);
  // m0 is the fewest equivalents a kept group may have; it is above 1 only when the list had to be
  // cut down.
  if (sel.m0 > 1) {
    const std::string text = " Too many reflections - restricted to those with" + fmt_i(sel.m0, 4) +
                             " or more equivalents";
    putraw(s, crlf(s) + s.disp.colour_error + text + crlf(s));
    s.listing.line();
    s.listing.line(text);
  }
  s.listing.line("SEMIEMPIRICAL ABSORPTION CORRECTIONS");
  s.listing.line();
  s.listing.line(fmt_i(sel.selected, 6) + " Reflections selected from file " + r.psi_name);
  s.listing.line();
  s.listing.line("Tolerance for direction cosines =" + fmt_f(r.tolerance, 8, 4));
  s.listing.line("I/sigma threshold =" + fmt_f(r.isig, 7, 2));
  putraw(s, s.disp.colour_text + crlf(s) + fmt_i(sel.selected, 8) +
                " Reflections selected for refinement of absorption parameters");
  listing_reports(s, sel.bad_cosines, &sel.beyond_one);
  return true;
}

// The model: E or L, or 0 to end the run.
char ask_model(Session& s) {
  for (;;) {
    putraw(s, s.disp.colour_prompt + crlf(s) + lf(s) + " Lamina (L), Ellipsoid (E) or Quit (Q) [E]: ");
    std::string a;
    // A negative count asks again, and zero (an empty answer) takes the ellipsoid default.
    const int n = getletter(s, a);
    if (n < 0) continue;
    if (n == 0) return 'E';
    switch (a[0]) {
      case 'E': case 'e': return 'E';
      case 'L': case 'l': return 'L';
      case 'Q': case 'q': return 0;
      default: break;
    }
  }
}

void start_ellipsoid(Run& r) {
  Session& s = r.s;
  // A size that is not positive has no fourth root to start from.
  const double m = ask_real(s, crlf(s) + " Enter estimated mean mu*r (dimensionless) [0.5]: ", 0.5,
                            [](double v) { return v > 0 && std::isfinite(static_cast<float>(v)); });
  s.listing.line();
  s.listing.line("Ellipsoid correction with mean mu*r =" + fmt_f(m, 8, 4));
  r.model.param_count = 6;
  // xfun restrains the fourth power of the mean of x1..x3 towards this target. Starting x1 at its
  // fourth root makes that restraint zero: mu*r 0.5 gives a target of 1 and x1 = 1.
  r.model.restraint_target = static_cast<float>(2 * m);
  const float x1 = std::pow(static_cast<float>(2 * m), 0.25f);
  // Degrees to radians, applied to the cell entries 3..5.
  constexpr float kRad = 0.0174533f;
  const Cell& c = s.laue.cell_original;
  // Each cross term starts at x1 times a cosine plus 0.0014. For a right angle the cosine is near
  // zero, so the term starts at about 0.0014.
  r.x = {x1, x1, x1, x1 * std::cos(c[3] * kRad) + 0.0014f, x1 * std::cos(c[4] * kRad) + 0.0014f,
         x1 * std::cos(c[5] * kRad) + 0.0014f};
}

void start_lamina(Run& r) {
  Session& s = r.s;
  double hkl[3];
  for (;;) {
    const std::string a = answer_line(s, crlf(s) + " Enter H, K and L for lamina (relative to original cell !): ");
    // Indices 0 0 0 give no plate normal.
    if (read_reals(a, hkl, 3) == 3 && (hkl[0] != 0 || hkl[1] != 0 || hkl[2] != 0)) {
      // The plate normal must also have a positive, finite sin^2, otherwise the question is asked
      // again.
      const float q = lamina_normal_length(r.metric, hkl);
      if (q > 0 && std::isfinite(q)) break;
    }
  }
  s.listing.line();
  s.listing.line("Lamina correction with   h =" + fmt_f(hkl[0], 6, 2) + "   k =" + fmt_f(hkl[1], 6, 2) +
                 "   l =" + fmt_f(hkl[2], 6, 2));
  // x1..x3 keep the 0.5 set by fit_model; only the normal's cosines x4..x6 are replaced.
  r.model.param_count = 3;
  const PsiParams normal = lamina_normal(r.metric, hkl);
  r.x[3] = normal[3], r.x[4] = normal[4], r.x[5] = normal[5];
  const double angle = ask_real(s, lf(s) + " Minimum glancing angle in degrees [3]: ", 3.0,
                                [](double v) { return std::isfinite(static_cast<float>(v)); });
  s.listing.line();
  s.listing.line("Minimum glancing angle =" + fmt_f(angle, 6, 2) + " degrees");
  r.s_min = std::sin(static_cast<float>(angle) * 0.0174533f);
  // The work list is changed in place: grazing members lose their use flag, and the observation
  // count drops by the same number.
  const std::int32_t suppressed = suppress_grazing(r.work, r.x, r.s_min);
  putraw(s, lf(s) + s.disp.colour_text + fmt_i(suppressed, 6) + " data suppressed for this run");
  r.model.obs_count -= suppressed;
}

void write_cycles(Session& s, const SearchResult& fit, int n, int maxit) {
  s.listing.line();
  s.listing.line();
  s.listing.line("Cycle N    Sigma    Parameters");
  s.listing.line();
  // One line for each recorded cycle: iteration, evaluation count, target value, then the first n
  // parameters.
  for (const SearchCycle& c : fit.cycles) {
    std::string line = fmt_i(c.iteration, 3) + fmt_i(c.evaluations, 5) + fmt_f(c.value, 10, 5);
    for (int i = 0; i < n; ++i) line += fmt_f(c.x[i], 10, 5);
    s.listing.line(line);
  }
  // Noted only when the search stopped at the iteration limit rather than converging.
  if (fit.iteration_limit) s.listing.line(fmt_i(maxit, 4) + " Iterations completed");
}

// The observed and corrected intensities of the fitted groups,
// the corrected ones on the scale of the weakest transmission.
void print_intensities(Run& r, float t_min) {
  Session& s = r.s;
  // A negative letter count asks again. An empty answer, or one that does not start with Y or y,
  // skips the table.
  for (;;) {
    putraw(s, s.disp.colour_prompt + crlf(s) + lf(s) + " Print intensities (Y or N) [N]: ");
    std::string a;
    const int n = getletter(s, a);
    if (n < 0) continue;
    if (n == 0 || (a[0] != 'Y' && a[0] != 'y')) return;
    break;
  }
  const PsiWorkList& w = r.work;
  s.listing.line();
  s.listing.line();
  s.listing.line("  h  k  l  Obs(I)  Corr(I)   h  k  l  Obs(I)  Corr(I)   h  k  l  Obs(I)  Corr(I) ");
  s.listing.line();
  // Only groups keeping two or more used members are printed, the same groups that enter R(int).
  for_each_fit_group(w, [&](std::int32_t first, std::int32_t last) {
    std::string line;
    int on_line = 0;
    for (std::int32_t q = first; q <= last; ++q) {
      // Members switched off, whether as grazing beams or singles, are left out of the table.
      if (!w.use[q]) continue;
      const std::int32_t e = w.order[q];
      // exp(resid) is I/T, and multiplying by t_min puts it on the scale of the weakest
      // transmission. A member with T 0.5 = t_min prints its observed value, while one with T 1
      // prints half of it.
      line += fmt_i(w.h[e], 3) + fmt_i(w.k[e], 3) + fmt_i(w.l[e], 3) + fmt_f0(std::exp(w.ln_i[e]), 8) +
              fmt_f0(std::exp(w.resid[e]) * t_min, 8) + blanks(2);
      // Three reflections per line, matching the heading; a partial line is flushed after the
      // group, followed by a blank line.
      if (++on_line == 3) {
        s.listing.line(line);
        line.clear();
        on_line = 0;
      }
    }
    if (on_line > 0) s.listing.line(line);
    s.listing.line();
  });
}

// Says what speaks against the fitted correction, on the console and in the
// listing, and returns the default of the next question: Exit (nothing
// written) after a doubt, Process otherwise; the user can still process.
char warn_if_doubtful(Session& s, const PsiFitDoubts& d, const PsiFitResults& res) {
  // With no doubt the default stays Process and nothing is written.
  if (!d.any()) return 'P';
  std::vector<std::string> texts;
  if (d.r_int_not_lowered) texts.push_back("** Warning: the correction does not lower R(int) **");
  if (d.not_an_ellipsoid) texts.push_back("** Warning: the fitted form is not positive definite, not an ellipsoid **");
  if (d.many_at_floor) {
    texts.push_back("** Warning: " + std::to_string(res.at_floor) + " of " + std::to_string(res.members) +
                    " reflections at the lowest transmission," + fmt_f(kTransmissionFloor, 7, 4) + " **");
  }
  // The closing advice is added only when at least one warning is given.
  texts.push_back("** Processing these data is not advised; Exit (E) writes nothing **");
  s.listing.line();
  putraw(s, crlf(s) + s.disp.colour_error);
  for (const std::string& text : texts) {
    putraw(s, crlf(s) + " " + text);
    s.listing.line(text);
  }
  return 'E';
}

// Model, start values, fit and results; false when the user quits at the
// model question.
bool fit_model(Run& r) {
  Session& s = r.s;
  for (;;) {
    const char model = ask_model(s);
    if (model == 0) return false;
    // Each pass, including a Repeat, starts from the same reset parameters, so a new model does
    // not inherit values fitted before.
    r.x = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    r.model.entry_count = r.work.size();
    // set_use_flags restores the flags of every group of two or more, undoing any grazing
    // suppression from an earlier lamina run.
    r.model.obs_count = set_use_flags(r.work);
    if (model == 'E') start_ellipsoid(r); else start_lamina(r);
    s.listing.line(fmt_i(r.model.obs_count, 6) + " Data employed for parameter estimation");
    // Without such a group xfun adds nothing to the scatter, so the model question is asked again.
    if (!has_fit_group(r.work)) {
      putraw(s, crlf(s) + s.disp.colour_error +
                    " ** No group of equivalents keeps two reflections - nothing to fit **");
      continue;
    }
    // Computed after any suppression, so it covers the same used members as R(int) after the fit.
    const double before = r_int_before(r.work);
    putraw(s, s.disp.colour_text + crlf(s) + lf(s) + " Merging R(int) =" + fmt_f(before, 8, 4) + "  before correction");
    s.listing.line();
    s.listing.line("Merging R(int) =" + fmt_f(before, 8, 4) + "  before correction");
    // The initial step of every parameter in the search.
    const SearchPoint d = {0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f};
    // Each evaluation runs over the whole work list; the console takes its
    // messages between them.
    const auto target = [&r](const SearchPoint& p) {
      r.s.console.tick();
      return xfun(p, r.model, r.work).value();
    };
    // The lamina is first searched on x1 alone with param_count 1, then on x1..x3 from that
    // result. xfun treats any count but 6 as the lamina.
    if (model == 'L') {
      r.model.param_count = 1;
      write_cycles(s, xpow(1, r.x, d, kCycleLimit, target), 1, kCycleLimit);
      r.model.param_count = 3;
    }
    write_cycles(s, xpow(r.model.param_count, r.x, d, kCycleLimit, target), r.model.param_count, kCycleLimit);
    // Re-evaluated at the final parameters because the search's last evaluation need not be at
    // them. fit_results reads resid from this call.
    xfun(r.x, r.model, r.work);
    const PsiFitResults res = fit_results(r.work);
    s.listing.line();
    s.listing.line("Merging R(int) =" + fmt_f(res.r_int, 8, 4) + "  after correction");
    s.listing.line();
    s.listing.line("Final parameters:");
    std::string params;
    for (int i = 0; i < r.model.param_count; ++i) params += fmt_f(r.x[i], 8, 3);
    s.listing.line(params);
    s.listing.line();
    s.listing.line("Maximum transmission =" + fmt_f(res.t_max, 8, 3) + blanks(6) + "Minimum transmission =" +
                   fmt_f(res.t_min, 8, 3));
    putraw(s, s.disp.colour_text + crlf(s) + " Merging R(int) =" + fmt_f(res.r_int, 8, 4) + "  after correction");
    putraw(s, s.disp.colour_text + crlf(s) + " Maximum transmission =" + fmt_f(res.t_max, 8, 3) + ",  minimum =" +
                  fmt_f(res.t_min, 8, 3));
    // A largest transmission at or above 0.9999 suggests the ellipsoid leaves some beams
    // unabsorbed, which is when plate indices are offered.
    if (model == 'E' && res.t_max >= 0.9999f) {
      const std::array<int, 3> idx = lamina_hint(r.x);
      const std::string text = "** Lamina model would probably fit better; possible indices:" + fmt_i(idx[0], 2) +
                               fmt_i(idx[1], 2) + fmt_i(idx[2], 2) + " **";
      putraw(s, crlf(s) + lf(s) + s.disp.colour_error + " " + text);
      s.listing.line();
      s.listing.line(text);
    }
    // The returned default becomes the answer that an empty reply to the next question takes.
    r.action_default = warn_if_doubtful(s, judge_fit(before, res, r.x, r.model.param_count), res);
    print_intensities(r, res.t_min);
    return true;
  }
}

// The default data file: the psi-file name with the part from the last full
// stop of its file name replaced by ".raw".
std::string raw_default_name(const std::string& psi) {
  // Example: "data/x.psi" gives "data/x.raw". For "dir.v/x" the last dot lies before the last
  // slash, so the name becomes "dir.v/x.raw".
  const std::size_t slash = psi.find_last_of('/');
  const std::size_t dot = psi.find_last_of('.');
  const bool in_name = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (in_name ? psi.substr(0, dot) : psi) + ".raw";
}

// kAskAgain returns to the Process/Repeat/Exit question, kAnother starts a new pass, and kEndRun
// ends the run.
enum class PassEnd { kAskAgain, kAnother, kEndRun };

// One processing pass.
PassEnd process_file(Run& r) {
  Session& s = r.s;
  // Each pass resets the default to Process, so a Process/Repeat/Exit question asked after a pass
  // no longer defaults to Exit.
  r.action_default = 'P';
  if (!store_has_room_for_dataset(s)) {
    putraw(s, crlf(s) + s.disp.colour_error + " ** 100 datasets stored - no room for the corrected data **" +
                  s.disp.colour_prompt + lf(s));
    return PassEnd::kAskAgain;
  }
  const std::string a = answer_line(s, s.disp.colour_prompt + crlf(s) + " Enter input data filename [" +
                                           r.raw_default + "]: ");
  // An empty answer takes the default derived from the psi-file name.
  const std::string typed = lens(a) == 0 ? r.raw_default : std::string(trimmed(a));
  const std::string name = fnam(typed, "raw");
  CosineLineReader in;
  const CosineLineReader::OpenStatus opened = in.open(name);
  say_refused_text(s, opened, name);
  if (opened != CosineLineReader::OpenStatus::kOk) {
    putraw(s, s.disp.colour_error + " ** Cannot open input file **" + lf(s));
    return PassEnd::kAskAgain;
  }
  remember_file_read(s, name);
  PsiPassSettings cfg;
  cfg.x = r.x;
  cfg.param_count = r.model.param_count;
  cfg.s_min = r.s_min;
  cfg.metric = r.metric;
  cfg.tolerance = r.tolerance;
  // The new dataset's label is built from the file name and the model's parameter count.
  const PsiPass pass = store_psi_pass(s, in, cfg, psi_dataset_label(name, r.model.param_count));
  in.close();
  // No dataset is stored for this outcome; the user is taken back to the action question.
  if (pass.outcome == PsiPassOutcome::kNoCosines) {
    putraw(s, crlf(s) + s.disp.colour_error + " ** Bad format or missing cosines **" + lf(s));
    return PassEnd::kAskAgain;
  }
  // The pass still stores what fitted into the store before it filled up.
  if (pass.store_full) {
    putraw(s, s.disp.colour_error + crlf(s) + " ** Too many reflections; rest of input file ignored **" +
                  s.disp.colour_prompt + lf(s));
  }
  listing_reports(s, pass.bad_cosines, nullptr);
  s.listing.line();
  s.listing.line(fmt_i(pass.corrected, 8) + " Reflections corrected from file " + name);
  s.listing.line();
  s.listing.line("Minimum and maximum transmission =" + fmt_f(pass.range.min, 8, 5) + fmt_f(pass.range.max, 8, 5));
  s.listing.rule();
  // The rescale message appears only when rescale_applied reports that the corrected records were
  // rescaled.
  if (rescale_applied(pass.scale)) putraw(s, rescale_message(s.disp, pass.scale) + lf(s));
  putraw(s, s.disp.colour_text + crlf(s) + fmt_i(pass.corrected, 8) + " Reflections corrected," +
                " min. and max. transmission:" + fmt_f(pass.range.min, 8, 5) + fmt_f(pass.range.max, 8, 5) +
                s.disp.colour_prompt + lf(s));
  const std::string more = answer_line(
      s, crlf(s) + s.disp.colour_prompt + " Enter P to process another dataset, <CR> to continue: ");
  // Any answer containing P or p processes another file; everything else ends the run.
  return more.find_first_of("pP") != std::string::npos ? PassEnd::kAnother : PassEnd::kEndRun;
}

// Process, repeat or exit, and the passes; false when the run ends, true to
// fit again.
bool next_action(Run& r) {
  Session& s = r.s;
  for (;;) {
    putraw(s, s.disp.colour_prompt + crlf(s) + " Process data (P), Repeat (R) or Exit (E) [" +
                  std::string(1, r.action_default) + "]: ");
    std::string a;
    const int n = getletter(s, a);
    if (n < 0) continue;
    // An empty answer takes action_default, which is Exit after a doubtful fit.
    const char c = n == 0 ? r.action_default : a[0];
    switch (c) {
      // Q is accepted as well as E.
      case 'E': case 'e': case 'Q': case 'q':
        return false;
      case 'R': case 'r':
        s.listing.line();
        s.listing.line();
        s.listing.line();
        s.listing.line("Absorption parameters refitted");
        return true;
      case 'P': case 'p':
        // Files are processed while passes end with kAnother. kAskAgain leaves the loop and asks
        // the action question again.
        for (PassEnd end = PassEnd::kAnother; end == PassEnd::kAnother;) {
          end = process_file(r);
          if (end == PassEnd::kEndRun) return false;
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

// Corrects every record of the open file into a dataset appender, then commits it under `label`
// and records the run in s.p3 with the model kind, the count and the transmission range.
PsiPass store_psi_pass(Session& s, CosineLineReader& in, const PsiPassSettings& settings, const std::string& label) {
  DatasetAppender out(s);
  PsiPass pass = correct_psi_file(in, settings, out);
  // On any other outcome the function returns before commit, so no dataset is labelled and no run
  // is recorded.
  if (pass.outcome != PsiPassOutcome::kCorrected) return pass;
  // Rescaling runs only when something was corrected, and then over the intensities and sigmas
  // just added.
  if (pass.corrected > 0) pass.scale = rescale_corrected_records(out.added_intensities(), out.added_sigmas());
  out.commit(label);
  record_absorption_run(s.p3, settings.param_count == 6 ? kAbsorptionEllipsoid : kAbsorptionLamina, pass.corrected,
                        pass.range);
  return pass;
}

void empir(Session& s, float& tolerance) {
  // The check is made before anything is asked, so nothing is read or stored.
  if (s.laue.dataset_count >= kMaxDatasetsAtEntry) {
    putraw(s, crlf(s) + s.disp.colour_error + " ** Too many datasets **" + s.disp.colour_prompt + crlf(s) + lf(s) +
                  " Enter <CR> to abort absorption corrections");
    wait_line(s);
    return;
  }
  Run r(s, tolerance);
  // The room left in the store after its existing records, capped at kLargestWorkList entries.
  r.capacity = std::min<std::int32_t>(s.store.capacity - s.symm.reflection_count, kLargestWorkList);
  if (r.capacity <= 0) {
    // The work list is held to the room the store has left after its
    // records; with none there is no room for the corrected data either.
    putraw(s, crlf(s) + s.disp.colour_error + " ** No free space in the reflection store - delete a dataset first **" +
                  s.disp.colour_prompt + crlf(s) + lf(s) + " Enter <CR> to abort absorption corrections");
    wait_line(s);
    return;
  }
  // Declining the warning returns straight to the menu.
  if (!confirm_original_cell(s)) return;
  ask_wavelength(s);
  // The metric is built once from the original cell and the chosen wavelength. It serves both the
  // selection and the lamina normal.
  r.metric = psi_metric(s.laue.cell_original, s.disp.wavelength);
  CosineLineReader in;
  // A failed selection repeats from the file question only when the user asked to try again.
  for (;;) {
    if (!open_psi_file(r, in)) return;
    ask_thresholds(r);
    bool again = false;
    if (select(r, in, again)) break;
    if (!again) return;
  }
  // The default for the first processing pass is derived here from the opened psi file's name.
  r.raw_default = raw_default_name(r.psi_name);
  r.action_default = 'P';
  // Fitting repeats while next_action returns true (Repeat). Quitting at the model question ends
  // the run.
  do {
    if (!fit_model(r)) return;
  } while (next_action(r));
}

}  // namespace tarvo
