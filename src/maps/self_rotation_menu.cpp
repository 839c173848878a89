// Main-menu O: the self-rotation menu with its settings, and the run of one
// calculation: reflections, the function on the projection mesh, the peak
// list and the plot.
#include <cctype>
#include <cmath>
#include <string>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/space_groups.hpp"
#include "maps/maps_menu.hpp"
#include "maps/self_rotation.hpp"
#include "maps/self_rotation_plot_menu.hpp"
#include "core/utf8.hpp"

namespace tarvo {

namespace {

// Formats into an eight-wide field and strips any leading blanks, so the bracketed menu values
// carry no padding; kappa 180 with one decimal shows as [180.0].
std::string shown(double value, int decimals) {
  std::string text = fmt_f(value, 8, decimals);
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

// One console line: a line feed, the text and a carriage return.
void say(Session& s, const std::string& text) { putraw(s, s.disp.lf + text + s.disp.cr); }

// Console and listing.
void report(Session& s, const std::string& text) {
  say(s, text);
  s.listing.line(text);
}

// Shown in the prompt colour between the dataset line and the option list.
constexpr const char* kHelp[] = {
    " To fine-tune the self-rotation function it may be necessary to adjust some",
    " of the following parameters. Kappa should be 180 to search for 2-fold axes,",
    " 120 for three-fold, etc. The sphere radius should be about 80% of molecular",
    " diameter. Decreasing the E-squared or G-function thresholds or grid interval",
    " will take much longer but should improve the quality slightly. The first",
    " contour level has a large cosmetic effect.",
};

void draw_menu(Session& s) {
  const Patt& p = s.patt;
  cls(s);
  const int d = s.laue.dataset_current;
  std::string label;
  // The label is shown only for a dataset number from 1 to kMaxDatasets; any other current dataset
  // leaves the line with an empty label.
  if (d >= 1 && d <= kMaxDatasets) {
    const std::string_view whole = s.laue.dataset_labels[d].view();
    // The cut is counted in characters rather than bytes, so at most 30 characters are kept and a
    // multi-byte UTF-8 character is not split; surrounding blanks are then trimmed.
    label = std::string(trimmed(whole.substr(0, bytes_of_characters(whole, 30))));
  }
  putraw(s, s.disp.colour_text);
  say(s, " Current dataset: " + label);
  say(s, "");
  putraw(s, s.disp.colour_prompt);
  for (const char* line : kHelp) say(s, line);
  say(s, "");
  putraw(s, s.disp.colour_text);
  say(s, " [F} Plot self-rotation function");
  say(s, " [K] Kappa angle [" + shown(p.srf_kappa, 1) + "]");
  say(s, " [R] Resolution range [" + shown(p.srf_d_max, 2) + " to " + shown(p.srf_d_min, 2) + "]");
  say(s, " [S] Sphere radius [" + shown(p.srf_sphere_radius, 1) + "]");
  say(s, " [C] Initial contour level [" + shown(p.srf_contour_first, 2) + "] and gap [" +
             shown(p.srf_contour_step, 2) + "]");
  say(s, " [T] E-squared Threshold [" + shown(p.srf_e2_min, 1) + "]");
  say(s, " [G] G-function threshold [" + shown(p.srf_g_min, 2) + "]");
  say(s, " [I] Grid Interval in degrees [" + shown(p.srf_grid_step, 1) + "]");
  // The flag text is "yes" or "no ", as toggled in selfrf.
  say(s, " [O] Remove Origin (" + p.srf_remove_origin.str() + ")");
  say(s, " [L] Draw Lines of constant omega and phi (" + p.srf_draw_lines.str() + ")");
  say(s, " [E] EXIT to main menu");
  say(s, " [Q] QUIT program");
}

// unchanged means nothing was entered and the menu is simply redrawn; refused leads to a warning
// with the menu left on screen; accepted means the value was stored.
enum class Answer { unchanged, accepted, refused };

// A parameter question. The values are stored only when they pass their
// check, so a refused answer leaves the setting as it was.
Answer ask_parameter(Session& s, char option) {
  Patt& p = s.patt;
  // count is how many reals read_reals must find. A letter missing from this table reaches the
  // final return and is refused.
  static constexpr struct {
    char option;
    const char* question;
    int count;
  } kQuestions[] = {
      {'K', " Enter kappa: ", 1},
      {'R', " Enter resolution limits in Angstroms: ", 2},
      {'S', " Enter sphere radius: ", 1},
      {'C', " Enter first contour level and increment: ", 2},
      {'T', " Enter E-squared threshold: ", 1},
      {'G', " Enter G-function threshold: ", 1},
      {'I', " Enter grid interval in degrees: ", 1},
  };
  for (const auto& q : kQuestions) {
    if (q.option != option) continue;
    std::string answer;
    // An empty answer leaves every setting untouched and gives no warning.
    if (ask(s, q.question, answer, 80) <= 0) return Answer::unchanged;
    // Zero-initialised, so for one-value questions b stays 0 and its finiteness check always
    // passes.
    double v[2] = {0, 0};
    if (read_reals(answer, v, q.count) < q.count) return Answer::refused;
    const float a = static_cast<float>(v[0]), b = static_cast<float>(v[1]);
    if (!std::isfinite(a) || !std::isfinite(b)) return Answer::refused;
    switch (option) {
      case 'K':
        // Kappa must lie from 0.1 to 359.9 degrees.
        if (!(a >= 0.1f && a <= 359.9f)) return Answer::refused;
        p.srf_kappa = a;
        break;
      case 'R':
        // The limits may come in either order: "3.5 10" stores d_max 10 and d_min 3.5. Two equal
        // limits are refused.
        if (a == b) return Answer::refused;
        p.srf_d_max = std::max(a, b);
        p.srf_d_min = std::min(a, b);
        break;
      case 'S':
        if (!(a >= 1.0f)) return Answer::refused;
        p.srf_sphere_radius = a;
        break;
      case 'C':
        // Only the increment is checked. The first level may be any finite value, while
        // self_rotation_levels would produce no levels for an increment that is not positive.
        if (!(b >= 0.1f)) return Answer::refused;
        p.srf_contour_first = a;
        p.srf_contour_step = b;
        break;
      // Both thresholds are stored without a range check.
      case 'T': p.srf_e2_min = a; break;
      case 'G': p.srf_g_min = a; break;
      case 'I':
        // The grid interval must be at least 0.01 degrees.
        if (!(a >= 0.01f)) return Answer::refused;
        p.srf_grid_step = a;
        break;
      default: break;
    }
    return Answer::accepted;
  }
  return Answer::refused;
}

// A list, the box or the mesh would pass the store's capacity: the report,
// one more answer line, and the menu again.
void store_full(Session& s) {
  // After the report, one line is read and discarded before the menu is redrawn.
  badmem(s, 0);
  std::string ignored;
  getstr(s, 80, ignored);
}

// Omega and phi are held in radians and printed in degrees. Row i then gets angles to the first
// min(i, 15) peaks: peak 0 has none, and peak 20 has fifteen, to peaks 0 to 14.
std::string peak_row(const SelfRotationMap& map, std::size_t i) {
  constexpr double kDegreesPerRadian = 57.29578;
  const SelfRotationPeak& pk = map.peaks[i];
  std::string row = fmt_f(pk.height, 6, 1) + fmt_f(pk.omega * kDegreesPerRadian, 6, 1) +
                    fmt_f(pk.phi * kDegreesPerRadian, 6, 1);
  for (std::size_t j = 0; j < std::min<std::size_t>(i, 15); ++j) row += fmt_i(peak_angle(pk, map.peaks[j]), 4);
  return row;
}

// One calculation; false when the plot window cannot be opened (back to the
// main menu).
bool calculate(Session& s) {
  const int entry = s.spag.space_group_entry;
  // The upper-cased lattice letter of the current space group is stored before the frame and the
  // data are prepared from the session.
  s.laue.lattice_current = static_cast<char>(std::toupper(static_cast<unsigned char>(lattice_letter(entry))));
  const CrystalFrame frame = crystal_frame(s);
  const SelfRotationData data = prepare_self_rotation(s.store, s.symm.reflection_count, s.laue.dataset_current, frame,
                                                      s.disp.volume_current, s.patt, s.console);
  // Every early stop returns true, so selfrf redraws this menu; only a plot window that cannot be
  // opened returns false.
  switch (data.stop) {
    case SelfRotationStop::no_data: {
      putraw(s, s.disp.colour_error + s.disp.lf + s.disp.lf +
                    " ** No data for Self-rotation Function; Enter <CR> to continue **");
      std::string ignored;
      getstr(s, 80, ignored);
      return true;
    }
    case SelfRotationStop::no_sort_space:
      badmem(s, -1);
      return true;
    case SelfRotationStop::store_full:
      // The reflection count is reported only when the data got as far as normalisation.
      if (data.normalised) {
        putraw(s, s.disp.colour_text);
        report(s, fmt_i(data.kept, 7) + " unique reflections employed");
      }
      store_full(s);
      return true;
    case SelfRotationStop::none:
      break;
  }
  putraw(s, s.disp.colour_text);
  report(s, fmt_i(data.kept, 7) + " unique reflections employed");

  const Patt& p = s.patt;
  const GFunctionBox g = g_function_box(p.srf_g_min, p.srf_sphere_radius, s.laue.cell_current);
  // The box spans 2w+1 points along each axis: wh = 3 gives 7.
  report(s, " G-function integration box: " + fmt_i(2 * g.wh + 1, 3) + " x" + fmt_i(2 * g.wk + 1, 3) + " x" +
                fmt_i(2 * g.wl + 1, 3) + "  reciprocal lattice points");
  SelfRotationEvaluator ev(data, g);
  // Scales the identity sum to 999, the value below which self_rotation_levels stops. The floor of
  // 0.0001 keeps a zero or negative sum from dividing by zero.
  ev.set_scale(999.0 / std::max(ev.identity_sum(), 0.0001));
  putraw(s, s.disp.colour_prompt + s.disp.lf + " This calculation may take several minutes - please be patient!" +
                s.disp.cr + s.disp.colour_text);
  const ProjectionMesh mesh = projection_mesh(p.srf_grid_step);
  // The mesh is checked against the store before the long evaluation starts.
  if (!mesh_fits(mesh, s.store.capacity)) {
    store_full(s);
    return true;
  }
  const SelfRotationMap map = evaluate_self_rotation(s.patt, frame.cell, ev, mesh, laue_number(entry), s.console);

  report(s, " Minimum, mean and maximum function values are:" + fmt_f(map.minimum, 7, 1) + "," +
                fmt_f(map.mean, 7, 1) + "  and" + fmt_f(map.maximum, 7, 1));
  const double per_pair =
      static_cast<double>(map.g_evaluations) / static_cast<double>(std::max(map.pairs, 1LL));
  report(s, fmt_f(per_pair, 7, 1) + " G-function evaluations on average per reflection and grid point");
  s.listing.line();
  report(s, " Peak  Omega  Phi  Angles to other peaks");
  // The message goes to both console and listing, but the plot is still drawn.
  if (map.peaks.empty()) {
    putraw(s, s.disp.colour_error + s.disp.lf + s.disp.lf + " ** No peaks found **" + s.disp.cr +
                  s.disp.colour_text);
    s.listing.line();
    s.listing.line(" ** No peaks found **");
    s.listing.line();
  }
  // At most 50 peaks are listed. The console gets the trimmed row and the listing the padded one.
  for (std::size_t i = 0; i < std::min<std::size_t>(map.peaks.size(), 50); ++i) {
    const std::string row = peak_row(map, i);
    say(s, std::string(trimmed(row)));
    s.listing.line(row);
  }
  // The listing is flushed before the plot window takes over.
  flush_listing(s);
  return plot_self_rotation(s, map);
}

}  // namespace

void selfrf(Session& s) {
  // Passed to getopt; it starts as 'F' and becomes 'E' once a calculation has run.
  char kso = 'F';
  for (;;) {
    draw_menu(s);
    for (;;) {
      const char c = getopt(s, kso);
      if (c == 'E') return;
      if (c == 'F') {
        kso = 'E';
        // A failed plot window leaves straight to the main menu; otherwise the inner loop breaks
        // and the menu is redrawn with any new results.
        if (!calculate(s)) return;
        break;
      }
      if (c == 'O' || c == 'L') {
        FixedText<3>& flag = c == 'O' ? s.patt.srf_remove_origin : s.patt.srf_draw_lines;
        // A flag starting with 'n' becomes "yes" and anything else becomes "no ". The trailing
        // blank keeps both values three characters long.
        flag = flag.view()[0] == 'n' ? "yes" : "no ";
        break;
      }
      if (std::string_view("KRSCTGI").find(c) == std::string_view::npos) {
        warn(s, "Unknown option");
        continue;
      }
      const Answer a = ask_parameter(s, c);
      // A refused value keeps the menu on screen for another option; unchanged and accepted
      // answers both redraw it.
      if (a == Answer::refused) {
        warn(s, "Bad parameter value");
        continue;
      }
      break;
    }
  }
}

}  // namespace tarvo
