/*
 * Runs the console side of the merohedral twinning tests: a crystal-system menu, a merge of the
 * data in the trial's true group, an obverse/reverse test for cells on hexagonal axes, the
 * comparison passes with their reports, and finally optional crude detwinning by point groups the
 * user picks. The steps share session state: space-group entry, symmetry-operator count, current
 * lattice letter and cell transform. `Entry` saves the first and the lattice letter before the
 * test changes them. Most exits put them back through `restore_space_group`. A reverse answer and
 * a finished obverse/reverse twin clear the space group instead.
 */
#include "lattice/twinning_menu.hpp"

#include <algorithm>
#include <string>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "core/crystal_frame.hpp"
#include "core/dataset_store.hpp"
#include "core/fixed_text.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/space_groups.hpp"

namespace tarvo {

TwinTest start_twin_test(const Session& s, char lattice) {
  // The overload taking plain values does the work; this one only gathers them from the session
  // and ties the test to the session's console.
  TwinTest t = start_twin_test(crystal_frame(s), s.disp.volume_current, s.laue.dataset_current, s.laue.dataset_count,
                               s.symm.reflection_count, lattice);
  t.alive = &s.console;
  return t;
}

bool write_twin_refinement_dataset(Session& s) {
  // Records go to the appender and are committed only after every one is written, so a full store
  // leaves no partial dataset behind.
  DatasetAppender out(s);
  if (!twin_refinement_records(s.store, s.symm.reflection_count, s.laue.dataset_current, s.laue.cell_transform, out))
    return false;
  out.commit("for TWIN refinement");
  return true;
}

bool write_obverse_detwinned_dataset(Session& s, float x) {
  DatasetAppender out(s);
  if (!obverse_detwinned_records(s.store, s.symm.reflection_count, s.laue.dataset_current, s.laue.cell_transform, x,
                                 out))
    return false;
  out.commit("crude detwinned data");
  return true;
}

DetwinResult detwin_pairs(Session& s, const TwinTest& merged, int apparent_entry, float alpha) {
  // Only a `kDone` end commits; `kNothingPaired` and `kStoreFull` return with nothing stored.
  DatasetAppender out(s);
  DetwinResult r = detwin_pairs(merged, apparent_entry, alpha, out);
  if (r.end == DetwinResult::End::kDone) out.commit("crude detwinned data");
  return r;
}

namespace {

// Twin fractions beyond this leave the pair equations too ill-conditioned.
constexpr double kMaxTwinFraction = 0.49;
// Field length given to `getstr` for the twin-fraction and point-group answers.
constexpr int kAnswerField = 40;

// ---------------------------------------------------------------------------
// Point groups offered for detwinning (entries of the space-group table)

constexpr PointGroupQuestion kTrueTetragonal{"4, -4 and 4/m [4]: ", {{{"4", 85, 2}, {"-4", 83, 2}, {"4/m", 84, 3}}}, 3};
// The 0 in `m-3` stops an `M` typed first from matching it; see `match_point_group`.
constexpr PointGroupQuestion kTrueCubic{"23 and m-3 [23]: ", {{{"23", 211, 2}, {"m-3", 210, 3, 0}}}, 2};
constexpr PointGroupQuestion kTrueRhombohedral{"3 and -3 [3]: ", {{{"3", 158, 2}, {"-3", 156, 3}}}, 2};
constexpr PointGroupQuestion kTrueTrigonal{"3 and -3 [3]: ", {{{"3", 152, 2}, {"-3", 151, 3}}}, 2};
constexpr PointGroupQuestion kTrue31m{
    "312, 31m and -31m [312]: ", {{{"312", 178, 2}, {"31m", 176, 2}, {"-31m", 177, 3}}}, 3};
constexpr PointGroupQuestion kTrue3m1{
    "321, 3m1 and -3m1 [321]: ", {{{"321", 160, 2}, {"3m1", 161, 2}, {"-3m1", 159, 3}}}, 3};
constexpr PointGroupQuestion kTrue6{"6, -6 and 6/m [6]: ", {{{"6", 184, 2}, {"-6", 183, 2}, {"6/m", 185, 3}}}, 3};

// A one-choice question with an empty prompt, which `point_group_detwinning` announces instead of
// asking. Mode keeps its default of 3.
constexpr PointGroupQuestion fixed(std::string_view symbol, int entry) { return {"", {{{symbol, entry}}}, 1}; }

constexpr PointGroupQuestion kApparent4{"422 and 4mm [422]: ", {{{"422", 98}, {"4mm", 101}}}, 2};
constexpr PointGroupQuestion kApparentBar4{"-42m and -4m2 [-42m]: ", {{{"-42m", 99}, {"-4m2", 100}}}, 2};
constexpr PointGroupQuestion kApparent4m = fixed("4/mmm", 97);
// Only the rotations of I-43m count, so its centring plays no part.
constexpr PointGroupQuestion kApparent23{"432 and -43m [432]: ", {{{"432", 224}, {"-43m", 233}}}, 2};
constexpr PointGroupQuestion kApparentM3 = fixed("-m3m", 222);
constexpr PointGroupQuestion kApparent3Rhombohedral{"32 and 3m [32]: ", {{{"32", 169}, {"3m", 167}}}, 2};
constexpr PointGroupQuestion kApparentBar3Rhombohedral = fixed("-3m", 171);
constexpr PointGroupQuestion kApparent3Case1{"312 and 31m [312]: ", {{{"312", 178}, {"31m", 176}}}, 2};
constexpr PointGroupQuestion kApparent3Case2{"321 and 3m1 [321]: ", {{{"321", 160}, {"3m1", 161}}}, 2};
constexpr PointGroupQuestion kApparent3Case3{"6 and -6 [6]: ", {{{"6", 184}, {"-6", 183}}}, 2};
constexpr PointGroupQuestion kApparentBar3Case1 = fixed("-31m", 177);
constexpr PointGroupQuestion kApparentBar3Case2 = fixed("-3m1", 159);
constexpr PointGroupQuestion kApparentBar3Case3 = fixed("6/m", 185);
constexpr PointGroupQuestion kApparent312{"622 and -6m2 [622]: ", {{{"622", 194}, {"-6m2", 195}}}, 2};
// For `6mm` the m at index 1 must stay lower case, so `6mM` matches but `6Mm` does not.
constexpr PointGroupQuestion kApparent31m{"-62m and 6mm [-62m]: ", {{{"-62m", 193}, {"6mm", 196, 3, 1}}}, 2};
constexpr PointGroupQuestion kApparent321{"622 and -62m [622]: ", {{{"622", 194}, {"-62m", 193}}}, 2};
constexpr PointGroupQuestion kApparent3m1{"-6m2 and 6mm [-6m2]: ", {{{"-6m2", 195}, {"6mm", 196}}}, 2};
constexpr PointGroupQuestion kApparent6{"622 and 6mm [622]: ", {{{"622", 194}, {"6mm", 196}}}, 2};
constexpr PointGroupQuestion kApparentBar6{"-62m and -6m2 [-62m]: ", {{{"-62m", 193}, {"-6m2", 195}}}, 2};
constexpr PointGroupQuestion kApparent6mmm = fixed("6/mmm", 192);

// ---------------------------------------------------------------------------
// Console pieces

void continue_prompt(Session& s) {
  // Only waits for a line; the answer is read and dropped.
  putraw(s, std::string(1, s.disp.cr) + s.disp.colour_prompt + s.disp.lf + s.disp.lf + " <Enter> to continue");
  std::string answer;
  getstr(s, 80, answer);
}

void error_and_continue(Session& s, std::string_view message) {
  putraw(s, s.disp.colour_error + s.disp.lf + s.disp.lf + std::string(message) + s.disp.cr);
  continue_prompt(s);
}

// What the test changes and gives back at its end.
struct Entry {
  int space_group_entry;
  char lattice_current;
};

// Resets to a single operator and has `expsym` rebuild the operators only when an entry is set, so
// entry 0 leaves just one. `obverse_chosen` keeps the lattice at `O` rather than the saved letter.
void restore_space_group(Session& s, const Entry& entry, bool obverse_chosen) {
  s.spag.space_group_entry = entry.space_group_entry;
  s.symm.symmetry_operator_count = 1;
  if (entry.space_group_entry != 0) expsym(s);
  s.laue.lattice_current = obverse_chosen ? 'O' : entry.lattice_current;
}

void clear_space_group(Session& s) {
  s.spag.space_group_entry = 0;
  s.symm.symmetry_operator_count = 1;
}

void negate_first_two_rows(Matrix3& m) {
  // Negates the first six elements; adding `0.0f` turns a negated zero into +0, so a 0 element
  // stays 0 rather than -0.
  for (int e = 0; e < 6; ++e) m[e] = -m[e] + 0.0f;
}

// Reports a merge that did not complete; false then.
bool merged(Session& s, MergeEnd end) {
  // Every end other than `kMerged` is reported here, so callers only restore state and return.
  switch (end) {
    case MergeEnd::kMerged: return true;
    case MergeEnd::kNoReflections: error_and_continue(s, " ** No reflections in dataset **"); return false;
    case MergeEnd::kNoWorkingSpace: badmem(s, -1); return false;
  }
  return false;
}

// A twin fraction typed at a prompt: empty or over-long answers skip (false);
// no number typed keeps `fallback` when one is given, else asks again.
bool ask_twin_fraction(Session& s, std::string_view question, const double* fallback, double& x) {
  // An empty or failed read skips. An unreadable number (`n < 0`) asks again. Range is 0 <= x <
  // 0.49: 0.3 is accepted, while 0.49 or 0.5 prints the range error and asks again. An answer with
  // no number uses `*fallback` when given, and is still range-checked.
  for (;;) {
    putraw(s, s.disp.colour_prompt + s.disp.lf + s.disp.lf + std::string(question));
    std::string answer;
    if (getstr(s, kAnswerField, answer) <= 0) return false;
    const int n = read_reals(answer, &x, 1);
    if (n < 0) continue;
    if (n == 0) {
      if (fallback == nullptr) continue;
      x = *fallback;
    }
    if (x >= 0 && x < kMaxTwinFraction) return true;
    putraw(s, std::string(1, s.disp.lf) + s.disp.colour_error + " ** Twin factor out of allowed range:  0 < x < 0.49 **" +
                  s.disp.cr);
  }
}

// The crystal-system menu.
char crystal_system_menu(Session& s) {
  // The suggested letter comes from the lattice class, the current cell and the cell-search
  // threshold, and is handed to `getopt` as its default.
  const char d = default_twin_system(s.laue.lattice_class, s.laue.cell_current, s.gabe.cell_search_threshold);
  const char cr = s.disp.cr, lf = s.disp.lf;
  putraw(s, s.disp.colour_text + lf + lf + " [A] Triclinic,  [M] Monoclinic,  [O] Orthorhombic,  [T] Tetragonal," + cr +
                lf + " [H] Trigonal/Hexagonal,  [C] Cubic  or  [E] EXIT" + lf + cr);
  return getopt(s, d);
}

// ---------------------------------------------------------------------------
// Reports

void report_after_true_group(Session& s) {
  // The console gets the four lines together; the listing gets them with blank lines around them
  // and the last line set apart.
  static constexpr std::string_view kLines[4] = {
      " Comparing true/apparent Laue groups.  0.05 < BASF < 0.45 indicates partial",
      " merohedral twinning.  BASF ca. 0.5 and a low <|E^2-1|> (0.968[C] or 0.736[NC}",
      " are normal) suggests perfect merohedral twinning.  For a twin, R(int) should",
      " be low for the true Laue group and low/medium for the apparent Laue group."};
  std::string text = s.disp.colour_text + s.disp.lf + s.disp.lf;
  for (std::string_view line : kLines) text += std::string(line) + crlf(s);
  putraw(s, text);
  s.listing.line();
  s.listing.line(kLines[0]);
  s.listing.line(kLines[1]);
  s.listing.line(kLines[2]);
  s.listing.line();
  s.listing.line(kLines[3]);
  s.listing.line();
}

void report_comparison(Session& s, const TwinTest& t, const TwinTrial& trial, int p) {
  // Comparisons start at pass 2, so pass `p` uses `comparisons[p - 2]` and is shown as case `p -
  // 1`. For example, p = 2 gives comparisons[0], case 1. The left-hand figures come from the
  // comparison's source pass.
  const TwinComparison& c = trial.comparisons[p - 2];
  const TwinPass& pass = t.passes[p];
  const std::string line = twin_comparison_line(p - 1, c.label, t.passes[c.source_pass], pass);
  const std::string law = fmt_a(c.law, 32);
  const std::string basf =
      "   BASF" + fmt_f(basf_centric(pass.mean_h), 7, 3) + " [C]  or" + fmt_f(basf_acentric(pass.mean_h), 7, 3) + " [NC]";
  putraw(s, std::string{s.disp.lf, s.disp.lf} + line + s.disp.cr + s.disp.lf + law + basf + s.disp.cr);
  s.listing.line();
  s.listing.line(line);
  // `fmt_a` pads the law to 32 characters; the listing takes it trimmed.
  s.listing.line(trimmed(law));
  s.listing.line(basf);
}

// ---------------------------------------------------------------------------
// Obverse/reverse twin: the dataset for twin refinement and a crude detwinned one

void obverse_reverse_twin(Session& s, const ObverseReverse& o, const Entry& entry) {
  // The lattice is set to `O` before anything else, and every exit below keeps it there.
  s.laue.lattice_current = 'O';
  const ObverseTwinFraction f = obverse_twin_fraction(o);
  if (!f.estimable) {
    error_and_continue(s, " ** No twin fraction can be estimated: no obverse or reverse intensity **");
    restore_space_group(s, entry, false);
    return;
  }
  // When the estimate calls for a swap, the transform is negated just as for a reverse answer.
  if (f.swap) negate_first_two_rows(s.laue.cell_transform);
  const std::string preparing =
      " Preparing dataset for refinement with BASF" + fmt_f(f.fraction, 6, 3) + " and TWIN -1 0 0 0 -1 0 0 0 1";
  const std::string removed = " Reflections absent for both components will be removed";
  putraw(s, s.disp.colour_text + s.disp.lf + s.disp.lf + preparing + s.disp.cr + s.disp.lf + removed + s.disp.cr);
  s.listing.line(preparing);
  s.listing.line(removed);
  // A full store is reported with `badmem(s, 0)`. The state is restored with `obverse_chosen`
  // true, so the lattice stays `O`.
  if (!write_twin_refinement_dataset(s)) {
    badmem(s, 0);
    continue_prompt(s);
    restore_space_group(s, entry, true);
    return;
  }

  // An answer with no number takes the estimated fraction; an empty answer skips the crude
  // dataset.
  const double fallback = f.fraction;
  double x = 0;
  const std::string question = " To make crude detwinned dataset for structure solution enter twin fraction," +
                               std::string{s.disp.cr, s.disp.lf} + " <Enter> to skip: ";
  if (ask_twin_fraction(s, question, &fallback, x)) {
    if (!write_obverse_detwinned_dataset(s, static_cast<float>(x))) {
      badmem(s, 0);
      continue_prompt(s);
      restore_space_group(s, entry, true);
      return;
    }
  }
  // Success clears the space group (entry 0, one operator) rather than restoring the saved entry.
  clear_space_group(s);
}

// ---------------------------------------------------------------------------
// Point-group detwinning after the comparisons

const PointGroupChoice& ask_point_group(Session& s, std::string_view lead, const PointGroupQuestion& q) {
  // Repeats until `match_point_group` finds a choice; an empty answer takes the first choice.
  for (;;) {
    putraw(s, std::string(1, s.disp.lf) + std::string(lead) + std::string(q.prompt));
    std::string answer;
    getstr(s, kAnswerField, answer);
    if (const PointGroupChoice* c = match_point_group(q, answer)) return *c;
  }
}

void point_group_detwinning(Session& s, const TwinTest& t, TwinSystem system, const Entry& entry,
                            bool obverse_chosen) {
  double alpha = 0;
  const std::string question = " To detwin data roughly for structure solution enter BASF parameter. This" +
                               std::string{s.disp.cr, s.disp.lf} +
                               " method is only valid for values less than ca. 0.4. <Enter> to skip: ";
  // With no fallback, an answer holding no number is asked again; only an empty or failed read
  // skips.
  if (!ask_twin_fraction(s, question, nullptr, alpha)) {
    restore_space_group(s, entry, obverse_chosen);
    return;
  }

  // Systems other than `kHexagonalAll` always use case 1.
  int case_number = 1;
  if (system == TwinSystem::kHexagonalAll) {
    for (;;) {
      putraw(s, std::string(1, s.disp.lf) + " Choose case 1 to 6 (0 to skip) [0]: ");
      std::string answer;
      // A failed read or a first character below `1` (including `0`) skips. A character above `6`,
      // such as `7`, asks again.
      if (getletter(s, answer) <= 0 || answer[0] < '1') {
        restore_space_group(s, entry, obverse_chosen);
        return;
      }
      if (answer[0] <= '6') {
        case_number = answer[0] - '0';
        break;
      }
    }
  }

  const PointGroupChoice& true_group =
      ask_point_group(s, " Select true point group from ", true_point_group_question(system, case_number));
  // A fresh test on the same lattice is merged in the chosen true group with that group's mode;
  // detwinning works on this merge, not on `t`.
  TwinTest d = start_twin_test(s, t.lattice);
  if (!merged(s, true_group_merge(s.store, d, true_group.entry, true_group.mode))) {
    restore_space_group(s, entry, obverse_chosen);
    return;
  }

  // The apparent groups depend on the true symbol; an empty prompt means a single fixed group.
  const PointGroupQuestion& aq = apparent_point_group_question(system, case_number, true_group.symbol);
  const PointGroupChoice* apparent = &aq.choices[0];
  if (aq.prompt.empty()) {
    putraw(s, std::string(1, s.disp.lf) + " Apparent point group must be " + fmt_a(apparent->symbol, 5) + s.disp.cr);
  } else {
    apparent = &ask_point_group(s, " Select apparent point group from: ", aq);
  }
  s.listing.line();
  s.listing.line(" Assuming true point group  " + fmt_a(true_group.symbol, 5) + "and apparent point group  " +
                 fmt_a(apparent->symbol, 5));
  s.listing.line(" to approximately detwin data for structure solution purposes only");

  // `alpha` was range-checked as a double and is passed on as a float.
  const DetwinResult r = detwin_pairs(s, d, apparent->entry, static_cast<float>(alpha));
  // Each end other than `kDone` restores state; a full store also reports `badmem(s, 0)` and
  // waits.
  switch (r.end) {
    case DetwinResult::End::kDone: break;
    case DetwinResult::End::kNothingPaired: restore_space_group(s, entry, obverse_chosen); return;
    case DetwinResult::End::kStoreFull:
      badmem(s, 0);
      continue_prompt(s);
      restore_space_group(s, entry, obverse_chosen);
      return;
  }
  // `r.records` is the number of detwinned records that were stored.
  const std::string line = fmt_i(r.records, 7) + " data approximately detwinned assuming a twin " + "fraction of" +
                           fmt_f(alpha, 6, 3);
  putraw(s, s.disp.colour_text + s.disp.lf + line + s.disp.cr + s.disp.lf + s.disp.lf + s.disp.colour_prompt +
                " <Enter> to continue");
  std::string answer;
  getstr(s, 80, answer);
  s.listing.line(line);
  s.listing.line();
  restore_space_group(s, entry, obverse_chosen);
}

// The obverse/reverse answer, O R T N or E.
char obverse_reverse_answer(Session& s, char suggestion) {
  // A failed or empty read keeps the suggestion; lower case is folded to upper. Any other letter
  // asks again.
  for (;;) {
    putraw(s, s.disp.colour_prompt + s.disp.lf + s.disp.lf +
                  " Obverse(O), Reverse(R), obv/rev Twin(T), None of these(N) or Exit(E) [" + suggestion + "]: ");
    std::string answer;
    char c = suggestion;
    if (getletter(s, answer) > 0) c = answer[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'O' || c == 'R' || c == 'T' || c == 'N' || c == 'E') return c;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

std::string twin_comparison_line(int case_number, std::string_view label, const TwinPass& source,
                                 const TwinPass& pass) {
  // `$` marks the spaces wanted in the result. The text is cut to 120 characters, then every blank
  // is dropped and each `$` becomes a space, so the padding from `fmt_f` and `fmt_i` disappears.
  // For example, `fmt_f(0.123, 7, 3)` gives `  0.123`, which becomes `0.123`.
  std::string text = "$[" + fmt_i(case_number, 1) + "]$" + std::string(label) + ":$R(int)$" + fmt_f(source.rint, 7, 3) +
                     "(" + fmt_i(source.merged_away, 8) + ")/" + fmt_f(pass.rint, 7, 3) + "(" +
                     fmt_i(pass.merged_away, 8) + "),$<|E^2-1|>$" + fmt_f(source.mean_e2_minus_1, 8, 3) + "/" +
                     fmt_f(pass.mean_e2_minus_1, 8, 3);
  if (text.size() > 120) text.resize(120);
  std::string line;
  for (char c : text) {
    if (c == ' ') continue;
    line += c == '$' ? ' ' : c;
  }
  return line;
}

const PointGroupChoice* match_point_group(const PointGroupQuestion& q, std::string_view answer) {
  // An empty answer takes the default, `choices[0]`.
  if (answer.empty()) return &q.choices[0];
  // Only the first `count` choices are compared; lengths must be equal, then every character must
  // match.
  for (int n = 0; n < q.count; ++n) {
    const PointGroupChoice& c = q.choices[n];
    if (answer.size() != c.symbol.size()) continue;
    bool same = true;
    for (std::size_t j = 0; j < answer.size() && same; ++j) {
      // A lower-case m in the symbol also accepts `M`, except at `m_kept_at`. So `4MM` matches
      // `4mm`.
      const bool capital_m = c.symbol[j] == 'm' && answer[j] == 'M' && static_cast<int>(j) != c.m_kept_at;
      same = answer[j] == c.symbol[j] || capital_m;
    }
    if (same) return &c;
  }
  return nullptr;
}

const PointGroupQuestion& true_point_group_question(TwinSystem system, int case_number) {
  // The first four systems ignore `case_number`. Only `kHexagonalAll` picks by case: cases 4 to 6
  // have their own groups, and cases 1 to 3 share 3 and -3.
  switch (system) {
    case TwinSystem::kTetragonal: return kTrueTetragonal;
    case TwinSystem::kCubic: return kTrueCubic;
    case TwinSystem::kRhombohedralAxes: return kTrueRhombohedral;
    case TwinSystem::kHexagonalObverse: return kTrueTrigonal;
    case TwinSystem::kHexagonalAll: break;
  }
  switch (case_number) {
    case 4: return kTrue31m;
    case 5: return kTrue3m1;
    case 6: return kTrue6;
    default: return kTrueTrigonal;
  }
}

const PointGroupQuestion& apparent_point_group_question(TwinSystem system, int case_number,
                                                        std::string_view true_symbol) {
  // The obverse lattice allows the mirrors of -3m1 only.
  if (system == TwinSystem::kHexagonalObverse) case_number = 2;
  // On rhombohedral axes, true groups 3 and -3 have their own apparent groups whatever the case.
  const bool rhombohedral = system == TwinSystem::kRhombohedralAxes;
  if (true_symbol == "4") return kApparent4;
  if (true_symbol == "-4") return kApparentBar4;
  if (true_symbol == "4/m") return kApparent4m;
  if (true_symbol == "23") return kApparent23;
  if (true_symbol == "m-3") return kApparentM3;
  if (true_symbol == "3") {
    if (rhombohedral) return kApparent3Rhombohedral;
    // Case 1 and case 3 have their own questions; every other case, including the forced 2, takes
    // the Case2 one.
    return case_number == 1 ? kApparent3Case1 : case_number == 3 ? kApparent3Case3 : kApparent3Case2;
  }
  if (true_symbol == "-3") {
    if (rhombohedral) return kApparentBar3Rhombohedral;
    return case_number == 1 ? kApparentBar3Case1 : case_number == 3 ? kApparentBar3Case3 : kApparentBar3Case2;
  }
  if (true_symbol == "312") return kApparent312;
  if (true_symbol == "31m") return kApparent31m;
  if (true_symbol == "321") return kApparent321;
  if (true_symbol == "3m1") return kApparent3m1;
  if (true_symbol == "6") return kApparent6;
  if (true_symbol == "-6") return kApparentBar6;
  // Any symbol not tested above ends here.
  return kApparent6mmm;  // -31m, -3m1 and 6/m
}

char untwin(Session& s) {
  const char letter = crystal_system_menu(s);
  twin_tests_in_system(s, letter);
  return letter;
}

void twin_tests_in_system(Session& s, char letter) {
  if (letter == 'E') return;
  // A dataset count of 99 or more is reported through `badmem` before any merge is made.
  if (s.laue.dataset_count >= 99) {
    badmem(s, 0);
    continue_prompt(s);
    return;
  }
  TwinSystem system;
  // Centred tetragonal and cubic cells keep their centring, so that the
  // reflections it forbids (zero in the data) stay out of every merge; a cell
  // on hexagonal axes starts primitive until the obverse/reverse test decides.
  char lattice = s.laue.lattice_current;
  if (letter == 'T') {
    system = TwinSystem::kTetragonal;
  } else if (letter == 'C') {
    system = TwinSystem::kCubic;
  } else if (letter == 'H') {
    // A cell on hexagonal axes tests all six hexagonal cases on a primitive lattice. Rhombohedral
    // axes keep the current lattice letter.
    system = on_hexagonal_axes(s.laue.cell_current) ? TwinSystem::kHexagonalAll : TwinSystem::kRhombohedralAxes;
    if (system == TwinSystem::kHexagonalAll) lattice = 'P';
  } else {
    error_and_continue(s, " ** Merohedral twinning does not occur in this crystal system **");
    return;
  }

  // Saved before the lattice letter is overwritten just below, so every restore brings back the
  // letter in force before the test.
  const Entry entry{s.spag.space_group_entry, s.laue.lattice_current};
  const Store& st = s.store;
  const TwinTrial* trial = &twin_trial(system);
  TwinTest t = start_twin_test(s, lattice);
  s.laue.lattice_current = lattice;
  // Pass 1 merges the data in the trial's true group; nothing else runs if it fails.
  if (!merged(s, merge_pass(st, t, 1, 0, trial->true_entry))) {
    restore_space_group(s, entry, false);
    return;
  }

  bool obverse_chosen = false;
  if (system == TwinSystem::kHexagonalAll) {
    // The test reads the pass-1 merge; its suggestion becomes the default answer.
    const ObverseReverse o = obverse_reverse_test(t);
    const std::string heading = " Obverse/reverse test for trigonal/hexagonal lattice";
    const std::string means = " Mean I:  obv only" + fmt_f(o.mean_obverse_only, 8, 1) + ",  rev only" +
                              fmt_f(o.mean_reverse_only, 8, 1) + ",  neither obv nor rev" +
                              fmt_f(o.mean_neither, 8, 1);
    s.listing.line();
    s.listing.line(heading);
    s.listing.line(means);
    putraw(s, s.disp.colour_text + s.disp.lf + s.disp.lf + heading + crlf(s) + means + crlf(s));
    switch (obverse_reverse_answer(s, o.suggestion)) {
      case 'E':
        restore_space_group(s, entry, false);
        return;
      case 'R':
        putraw(s, s.disp.colour_text + s.disp.lf + " REVERSE lattice transformed to OBVERSE" + crlf(s));
        s.listing.line();
        s.listing.line(" REVERSE lattice transformed to OBVERSE");
        s.listing.line();
        s.listing.line(" " + std::string(78, '-'));
        s.listing.line();
        // A reverse answer ends the test here: the transform turns the cell to obverse, the
        // lattice becomes `O` and the space group is cleared, with no comparisons made.
        negate_first_two_rows(s.laue.cell_transform);
        s.laue.lattice_current = 'O';
        clear_space_group(s);
        continue_prompt(s);
        return;
      case 'T':
        obverse_reverse_twin(s, o, entry);
        return;
      case 'O':
        // The test goes on as obverse. It switches to that system's trial, so the comparisons and
        // the apparent groups follow the obverse rules.
        obverse_chosen = true;
        s.laue.lattice_current = 'O';
        t.lattice = 'O';
        system = TwinSystem::kHexagonalObverse;
        trial = &twin_trial(system);
        break;
      default:
        break;  // N: all six comparisons on the primitive lattice
    }
  }
  // Computed after any lattice change, so the statistic belongs to the lattice the comparisons
  // use.
  t.passes[1].mean_e2_minus_1 = twin_e_statistic(t, 1);
  report_after_true_group(s);

  int done = 1;
  // `done` receives the last pass completed. Passes 2 to `done` are reported even when a later
  // merge fails. For example, if `done` is 4, cases 1 to 3 are shown and then the merge error.
  const MergeEnd end = comparison_passes(st, t, *trial, done);
  for (int p = 2; p <= done; ++p) report_comparison(s, t, *trial, p);
  if (!merged(s, end)) {
    restore_space_group(s, entry, obverse_chosen);
    return;
  }
  point_group_detwinning(s, t, system, entry, obverse_chosen);
}

}  // namespace tarvo
