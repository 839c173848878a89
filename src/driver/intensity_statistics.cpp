/*
 * Gathers per-group sums of the current dataset into fine resolution bins, adds the reflections a
 * complete sphere would hold, groups the bins into shells and prints one row per shell to the
 * console and the listing, then offers plots. intensity_statistics drives the path: for_each_group
 * fills the bins, count_theoretical_reflections adds theory counts to the same bins,
 * form_statistics_rows folds them into shells plus a high-resolution row and a total, and row_text
 * and offer_plots read the shell sums through the Slot indices. Every ratio divides through
 * at_least, so an empty shell prints zeros instead of dividing by zero.
 */
#include "driver/intensity_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/dialogue.hpp"
#include "core/absence_tests.hpp"
#include "core/dataset_store.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/merging_engine.hpp"
#include "scaling/scaling.hpp"

namespace tarvo {

namespace {

// Indices 1 to 13 into StatisticsSums; element 0 is never read or added. In the anomalous merge
// mode kSigmas, kDeviations and kMeans hold other sums than in the other modes (see
// intensity_statistics), and row_text and plotted_value read them accordingly.
enum Slot : int {
  kMeasured = 1, kUnique = 2, kSigmas = 3, kTheory = 4, kPositives = 5, kMeans = 6, kSignal = 7,
  kDeviations = 8, kPairs = 9, kAnomSignal = 10, kPairMeans = 11, kTheoryAcentric = 12, kSpacings = 13
};

// Adds over slots 1..13 only, the Slot range.
void add_sums(StatisticsSums& to, const StatisticsSums& from) {
  for (int i = 1; i <= 13; ++i) to[i] += from[i];
}

// Floors a denominator at 1e-6, so an empty shell with a zero numerator gives 0/1e-6 = 0 rather
// than NaN.
double at_least(double x) { return std::max(x, 0.000001); }

// The table's column headings after "Resolution  #Data #Theory ".
std::string_view column_headings(MergeMode mode, bool anomalous, bool listing) {
  // The headings must stay aligned with the field widths that row_text gives each mode; a change
  // to one needs the same change to the other. The listing form of the plain anomalous-mode
  // heading has one leading blank fewer.
  switch (mode) {
    case kMergeNone: return "Redundancy Mean I Mean I/s  Rsigma";
    case kMergeIdentical: return "Redundancy Mean I Mean I/s  Rmerge  Rsigma";
    case kMergeSymmetry:
    case kMergeAll: return "%Complete Redundancy Mean I Mean I/s Rmerge  Rsigma";
    default:
      if (anomalous) return "%Comp %F-comp Redund <d\"/sig> Ranom   Rrim    Rpim";
      return listing ? "  %Comp Redundancy  Rrim    Rpim" : "   %Comp Redundancy Rrim    Rpim";
  }
}

// Headings in the label colour, the blanks between them in the prompt colour.
std::string coloured_heading(const Session& s, std::string_view text) {
  std::string out;
  bool word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool blank = text[i] == ' ';
    // A colour code goes before the first character and at each switch between blank and
    // non-blank; for "ab  c" that is label before 'a', prompt before the two blanks and label
    // before 'c'.
    if (i == 0 || blank == word) {
      out += blank ? s.disp.colour_prompt : s.disp.colour_label;
      word = !blank;
    }
    out += text[i];
  }
  // Ends in the prompt colour whatever the last character was.
  return out + s.disp.colour_prompt;
}

std::string row_text(const StatisticsRow& r, MergeMode mode, bool anomalous, bool infinite_upper) {
  const StatisticsSums& v = r.sums;
  // The first shell's upper limit is 9999, so the caller asks for "Inf" there; other upper limits
  // are capped at 99.99 to fit the five-character field.
  std::string t = infinite_upper ? std::string("  Inf") : fmt_f(std::min(r.upper, 99.99), 5, 2);
  t += " -" + fmt_f(r.lower, 5, 2) + fmt_i(std::llround(v[kUnique]), 8) + fmt_i(std::llround(v[kTheory]), 7);
  // Redundancy is measurements per unique reflection and completeness is unique over theoretical;
  // 300 measured, 100 unique and 125 theoretical give 3.00 and 80.0.
  const double redundancy = v[kMeasured] / at_least(v[kUnique]);
  const double complete = 100.0 * v[kUnique] / at_least(v[kTheory]);
  // In the anomalous mode kDeviations holds the Rrim numerator, so this ratio prints as Rrim there
  // and as Rmerge in the other modes.
  const double rmerge = v[kDeviations] / at_least(v[kPositives]);
  if (mode == kMergeAnomalous) {
    // In the anomalous mode kSigmas holds the Rpim numerator.
    const double rpim = v[kSigmas] / at_least(v[kPositives]);
    if (anomalous) {
      const double fcomp = 100.0 * v[kPairs] / at_least(v[kTheoryAcentric]);
      const double signal = v[kAnomSignal] / at_least(v[kPairs]);
      // Ranom is the summed |I+ - I-| over the summed pair means; both sums take only groups with
      // both halves measured.
      const double ranom = v[kMeans] / at_least(v[kPairMeans]);
      return t + fmt_f(complete, 7, 1) + fmt_f(fcomp, 7, 1) + fmt_f(redundancy, 7, 2) + fmt_f(signal, 7, 2) +
             fmt_f(ranom, 8, 4) + fmt_f(rmerge, 8, 4) + fmt_f(rpim, 8, 4);
    }
    return t + fmt_f(complete, 9, 2) + fmt_f(redundancy, 9, 2) + fmt_f(rmerge, 8, 4) + fmt_f(rpim, 8, 4);
  }
  // Outside the anomalous mode kMeans and kSigmas hold plain sums of group means and sigmas, so
  // Rsigma is summed sigma over summed mean.
  const double mean = v[kMeans] / at_least(v[kUnique]);
  const double mean_signal = v[kSignal] / at_least(v[kUnique]);
  const double rsigma = v[kSigmas] / at_least(v[kMeans]);
  switch (mode) {
    case kMergeNone:
      return t + fmt_f(redundancy, 9, 2) + fmt_f(mean, 9, 2) + fmt_f(mean_signal, 9, 2) + fmt_f(rsigma, 8, 4);
    case kMergeIdentical:
      return t + fmt_f(redundancy, 9, 2) + fmt_f(mean, 9, 2) + fmt_f(mean_signal, 9, 2) + fmt_f(rmerge, 8, 4) +
             fmt_f(rsigma, 8, 4);
    default:
      return t + fmt_f(complete, 9, 1) + fmt_f(redundancy, 9, 2) + fmt_f(mean, 10, 2) + fmt_f(mean_signal, 8, 2) +
             fmt_f(rmerge, 8, 4) + fmt_f(rsigma, 8, 4);
  }
}

// The plotted quantity of plot kind `kind` (1 to 7) for one shell.
double plotted_value(const StatisticsRow& r, int kind) {
  const StatisticsSums& v = r.sums;
  switch (kind) {
    // Kinds follow offer_plots: 1 to 3 in the modes other than anomalous, 4 to 7 in the anomalous
    // one. Kinds 2 and 6 are the same ratio, named Rmerge or Rrim by mode.
    case 1: return v[kSignal] / at_least(v[kUnique]);
    case 2:
    case 6: return v[kDeviations] / at_least(v[kPositives]);
    case 3: return v[kSigmas] / at_least(v[kMeans]);
    case 4: return v[kAnomSignal] / at_least(v[kPairs]);
    case 5: return v[kMeans] / at_least(v[kPairMeans]);
    default: return v[kSigmas] / at_least(v[kPositives]);  // 7, Rpim
  }
}

// Offers plots of one column against resolution until an empty or unreadable
// answer.
void offer_plots(Session& s, const StatisticsTable& table, MergeMode mode, bool anomalous, double dmin) {
  std::string choices = "1=<I/s>, 2=Rmerge, 3=Rsigma, <Enter>=none: ";
  // The plot kind is choice plus offset: in the anomalous mode answer 1 becomes kind 4; without
  // anomalous pairs only 3 and 4 (Rrim and Rpim, kinds 6 and 7) are accepted.
  int lowest = 1, highest = 3, offset = 0;
  if (mode == kMergeAnomalous) {
    offset = 3;
    highest = 4;
    if (anomalous) {
      choices = "1=<d\"/s>, 2=Ranom, 3=Rrim, 4=Rpim, <Enter>=none: ";
    } else {
      choices = "3=Rrim, 4=Rpim, <Enter>=none: ";
      lowest = 3;
    }
  }
  const int current = valid_current_dataset(s);
  const std::string title = fmt_a(fmt_a(dataset_label(s, current), 50), 128);
  std::vector<float> x, y;
  for (;;) {
    putraw(s, s.disp.colour_prompt + crlf(s) + " Graphical output: " + choices);
    std::string answer;
    int choice;
    // An empty line, a failed read or text that is not an integer ends the offer; an integer out
    // of range just asks again.
    if (getstr(s, 80, answer) <= 0 || !read_int(answer, choice)) return;
    if (choice < lowest || choice > highest) continue;
    const int kind = choice + offset;
    x.clear();
    y.clear();
    for (const StatisticsRow& r : table.shells) {
      // A shell's x value is its mean d-spacing, the summed spacings over its unique count, not
      // one of its limits.
      x.push_back(static_cast<float>(r.sums[kSpacings] / at_least(r.sums[kUnique])));
      y.push_back(static_cast<float>(plotted_value(r, kind)));
    }
    plstat(s, kind, x, y, static_cast<float>(dmin), title);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

StatisticsTable form_statistics_rows(const std::vector<StatisticsSums>& bins, double groups, double dmin,
                                     const std::vector<float>& dividers) {
  // Shells close either at the given dividers or, without them, by the count of unique reflections
  // they hold; a high-resolution row over the last 0.1 Angstrom and a total row are summed beside
  // them.
  StatisticsTable table;
  // About one shell per 5% of the unique reflections; never less than one
  // reflection per shell, so that a handful of reflections cannot make every
  // 0.01 Angstrom step a shell of its own.
  const double target = std::max(0.05 * groups - 0.5, 1.0);
  // The credit makes the first shells smaller: after the first close the credit equals that
  // shell's count, about 0.3 target, so the second closes near 0.7 target and later ones near
  // target. With 1000 groups the target is 49.5 and the first shell closes at 15 reflections
  // (34.65 + 15 >= 49.5).
  double credit = 0.7 * target;
  bool forming = true;
  std::size_t next_divider = 0;
  auto divider = [&]() -> double {
    return next_divider < dividers.size() ? static_cast<double>(dividers[next_divider]) : -1.0;
  };
  // Bin b spans d from 50 - 0.01 b up to 50.01 - 0.01 b; a lower limit never goes below dmin.
  auto lower_after = [&](int b) { return std::max(dmin, 50.0 - 0.01 * b); };

  StatisticsRow row;
  row.upper = 9999.0;
  bool high_used = false;
  // Each closed row's lower limit becomes the next row's upper. Once the total has counted every
  // group no more rows form; the remaining bins only add to the total and high rows.
  auto close_row = [&](double lower) {
    row.lower = lower;
    table.shells.push_back(row);
    const double upper = lower;
    row = StatisticsRow{};
    row.upper = upper;
    if (table.total.sums[kUnique] >= groups) forming = false;
  };
  auto close_at_dividers = [&](int last_bin) {
    // Dividers are taken in their stored order, each closing a row once the bins reach it; a
    // divider above 49.995 closes an empty row at 50 before any bin is added.
    while (forming && divider() > 49.995 - 0.01 * last_bin) {
      close_row(lower_after(last_bin));
      ++next_divider;
    }
  };

  // Only bins 1..last are summed; last is bounded both by kFineBins and by the size of the vector
  // given.
  const int last = std::min<int>(kFineBins - 1, static_cast<int>(bins.size()) - 1);
  if (!dividers.empty()) close_at_dividers(0);
  for (int b = 1; b <= last; ++b) {
    const StatisticsSums& bin = bins[static_cast<std::size_t>(b)];
    add_sums(table.total.sums, bin);
    const double edge = 50.01 - 0.01 * b;
    // Bins whose upper edge lies within 0.105 of dmin make up the high-resolution row, whose upper
    // limit is the first such edge.
    if (edge < dmin + 0.105) {
      add_sums(table.high.sums, bin);
      if (!high_used) table.high.upper = edge;
      high_used = true;
    }
    if (!forming) continue;
    add_sums(row.sums, bin);
    const double lower = lower_after(b);
    if (!dividers.empty()) {
      close_at_dividers(b);
    } else if (lower >= dmin + 0.005 && credit + row.sums[kUnique] >= target) {
      credit += row.sums[kUnique] - target;
      // This extra 0.3 target, with the 0.7 target start, brings the credit back to exactly the
      // first shell's count.
      if (table.shells.empty()) credit += 0.3 * target;
      close_row(lower);
    }
  }
  // When the loop ends before every group was counted, the open row is closed at dmin.
  if (forming) close_row(dmin);
  table.high.lower = dmin;
  table.total.upper = 9999.0;
  table.total.lower = dmin;
  return table;
}

void count_theoretical_reflections(const Session& s, MergeMode mode, double dmin, std::vector<StatisticsSums>& bins) {
  // A dmin that is zero, negative or NaN leaves the bins untouched.
  if (!(dmin > 0.0)) return;
  const Cell& cell = s.laue.cell_current;
  const std::array<float, 9>& X = s.run.X;
  // The largest index along an axis is the cell length over dmin, truncated and capped at a
  // million; 10 Angstroms with dmin 0.8 allow indices up to 12.
  const auto limit = [dmin](float axis) {
    const double m = std::trunc(std::fabs(static_cast<double>(axis)) / dmin);
    return static_cast<std::int32_t>(std::min(m, 1.0e6));
  };
  const std::int32_t hmax = limit(cell[0]), kmax = limit(cell[1]), lmax = limit(cell[2]);
  // A sphere of more than a billion reflections comes only from indices far
  // beyond any measurement; counting it would not end in useful time.
  if (4.19 * volume(cell) / (dmin * dmin * dmin) > 1.0e9) return;
  // From kMergeAll on, Friedel mates share a group, so only the half with l > 0, or l = 0 and k >
  // 0, or l = k = 0 and h > 0, is counted.
  const bool half = mode >= kMergeAll;
  const bool centro = space_group_centrosymmetric(s);
  const char lattice = s.laue.lattice_current;

  // Rotation parts of operators 2.. as integers; the operators of a space
  // group have whole-number rotations, anything else is rounded per image.
  struct Rotation {
    std::array<double, 9> r;
    std::array<std::int64_t, 9> whole;
    bool is_whole;
  };
  std::vector<Rotation> rotations;
  // Operator 1 is passed over; the count is clamped to 1..kMaxOperators so it cannot index outside
  // the operator table.
  const int count = std::clamp(s.symm.symmetry_operator_count, 1, Symm::kMaxOperators);
  for (int n = 2; n <= count; ++n) {
    Rotation rot{};
    rot.is_whole = true;
    for (int e = 0; e < 9; ++e) {
      rot.r[e] = s.symm.symmetry_operators[n][e];
      rot.whole[e] = std::llround(rot.r[e]);
      // Rotations with whole entries use exact integer products; the others are rounded after each
      // product.
      if (static_cast<double>(rot.whole[e]) != rot.r[e]) rot.is_whole = false;
    }
    rotations.push_back(rot);
  }

  const double q_limit = 1.0 / (dmin * dmin);
  for (std::int32_t l = half ? 0 : -lmax; l <= lmax; ++l) {
    for (std::int32_t k = -kmax; k <= kmax; ++k) {
      // The h range inside the sphere: X0 h^2 + b h + c <= 1/dmin^2, widened
      // by one so that rounding cannot lose a reflection at the edge.
      const double qa = X[0];
      // For fixed k and l, the terms X4 l + X5 k multiply h and the k, l terms minus the limit
      // form the constant.
      const double qb = static_cast<double>(X[4]) * l + static_cast<double>(X[5]) * k;
      const double qc = static_cast<double>(X[1]) * k * k + static_cast<double>(X[2]) * l * l +
                        static_cast<double>(X[3]) * k * l - q_limit;
      std::int32_t h_lo = -hmax, h_hi = hmax;
      if (qa > 0) {
        const double disc = qb * qb - 4 * qa * qc;
        // A negative discriminant means no h of this k, l row lies inside the sphere; when X0 is
        // not positive the full index range is searched.
        if (disc < 0) continue;
        const double root = std::sqrt(disc);
        h_lo = std::max<double>(h_lo, std::floor((-qb - root) / (2 * qa)) - 1);
        h_hi = std::min<double>(h_hi, std::ceil((-qb + root) / (2 * qa)) + 1);
      }
      for (std::int32_t h = h_lo; h <= h_hi; ++h) {
        if (half) {
          // Outside half mode only the origin is left out.
          if (l == 0 && (k < 0 || (k == 0 && h <= 0))) continue;
        } else if (h == 0 && k == 0 && l == 0) {
          continue;
        }
        // Reflections absent by lattice centring are not counted.
        if (latabs(lattice, h, k, l) != 0) continue;
        const double q = inverse_d_squared(X, h, k, l);
        if (!(q > 0.0)) continue;
        const double d = 1.0 / std::sqrt(q);
        if (d < dmin) continue;

        bool representative = true, centric = false;
        for (const Rotation& rot : rotations) {
          std::int64_t hn, kn, ln;
          if (rot.is_whole) {
            const auto& w = rot.whole;
            // Indices are multiplied by the transpose of the stored rotation (entries 0, 3, 6 give
            // the new h).
            hn = w[0] * h + w[3] * k + w[6] * l;
            kn = w[1] * h + w[4] * k + w[7] * l;
            ln = w[2] * h + w[5] * k + w[8] * l;
          } else {
            const auto& r = rot.r;
            hn = std::llround(r[0] * h + r[3] * k + r[6] * l);
            kn = std::llround(r[1] * h + r[4] * k + r[7] * l);
            ln = std::llround(r[2] * h + r[5] * k + r[8] * l);
          }
          bool folded = false;
          if (half && (ln < 0 || (ln == 0 && (kn < 0 || (kn == 0 && hn < 0))))) {
            hn = -hn;
            kn = -kn;
            ln = -ln;
            folded = true;
          }
          // An equivalent that orders above the reflection, compared by l, then k, then h, marks
          // it as not the representative; so each set of equivalents is counted once, at its
          // largest member.
          if (ln != l ? ln > l : kn != k ? kn > k : hn > h) {
            representative = false;
            break;
          }
          // An equivalent that maps back onto the reflection only through the Friedel fold makes
          // it centric.
          if (folded && hn == h && kn == k && ln == l) centric = true;
        }
        if (!representative) continue;
        StatisticsSums& bin = bins[static_cast<std::size_t>(fine_bin(d))];
        bin[kTheory] += 1;
        // In a centrosymmetric group no reflection counts as acentric.
        if (!centro && !centric) bin[kTheoryAcentric] += 1;
      }
    }
  }
}

void intensity_statistics(Session& s, char letter, MergeMode mode) {
  // Setting 'E' removes the datasets option as main_menu_default's choice.
  s.run.dataset_menu_default = 'E';
  const bool centro = space_group_centrosymmetric(s);
  const int current = valid_current_dataset(s);
  const Selection sel = select_dataset(s, current, mode);
  // badmem is called with -1 when the selection found no working space.
  if (sel.no_working_space) badmem(s, -1);
  // Anomalous columns are shown only in the anomalous merge mode and only when the selection
  // reports anomalous data.
  const bool anomalous = mode == kMergeAnomalous && sel.anomalous;

  cls(s);
  const std::string screen_columns(column_headings(mode, anomalous, false));
  putraw(s, std::string(1, s.disp.lf) + coloured_heading(s, "  Resolution  #Data #Theory " + screen_columns) +
                s.disp.colour_text + s.disp.cr);
  s.listing.line("INTENSITY STATISTICS FOR DATASET #" + fmt_i(current, 2) + "  " +
                 std::string(dataset_label(s, current)));
  s.listing.line();
  s.listing.line(" Resolution   #Data #Theory " + std::string(column_headings(mode, anomalous, true)));
  s.listing.line();

  if (!sel.any) {
    putraw(s, crlf(s) + " No reflections selected from the current dataset" + crlf(s));
    s.listing.line("No reflections selected from the current dataset");
    s.listing.rule();
    wait_for_enter(s);
    return;
  }

  // dmin sits just below the smallest spacing so the finest reflection survives the d < dmin test
  // of count_theoretical_reflections.
  const double dmin = sel.d_smallest - 0.000001;
  const double dmax = sel.d_largest;
  std::vector<StatisticsSums> bins(kFineBins + 1, StatisticsSums{});
  double groups = 0;
  std::int32_t largest_half = 0;
  for_each_group(s, sel, mode, centro, true, [&](const MergeGroup& g) {
    const double d = 1.0 / std::sqrt(inverse_d_squared(s.run.X, g.h, g.k, g.l));
    StatisticsSums& bin = bins[static_cast<std::size_t>(fine_bin(d))];
    groups += 1;
    // The most measurements in either half of any group, used for the merged-data warning.
    largest_half = std::max({largest_half, g.n_plus, g.n_minus});
    bin[kMeasured] += g.n;
    bin[kUnique] += 1;
    bin[kSpacings] += d;
    bin[kPositives] += g.positive_sum;
    bin[kSignal] += g.mean / g.sigma;
    if (mode == kMergeAnomalous) {
      // f is n - 1, at least 1; kSigmas gets sqrt(1/f) and kDeviations sqrt(n/f) times the
      // deviation sum, the Rpim and Rrim numerators. With n = 4 the factors are 0.577 and 1.155.
      const double f = std::max(g.n - 1, 1);
      bin[kSigmas] += std::sqrt(1.0 / f) * g.deviation_sum;
      bin[kDeviations] += std::sqrt(g.n / f) * g.deviation_sum;
      // Only groups with both Friedel halves add to the pair sums; the signal divides the
      // difference of half means by sqrt(1/w+ + 1/w-).
      if (g.n_plus > 0 && g.n_minus > 0) {
        const double plus = g.sum_plus / g.n_plus, minus = g.sum_minus / g.n_minus;
        const double difference = std::abs(plus - minus);
        bin[kMeans] += difference;
        bin[kPairs] += 1;
        bin[kAnomSignal] += difference / std::sqrt(1.0 / g.weight_plus + 1.0 / g.weight_minus);
        bin[kPairMeans] += 0.5 * (plus + minus);
      }
    } else {
      bin[kSigmas] += g.sigma;
      bin[kMeans] += g.mean;
      bin[kDeviations] += g.deviation_sum;
    }
  });
  count_theoretical_reflections(s, mode, dmin, bins);
  // The theory counts must be in the bins before the rows are formed, since the rows copy bin
  // sums.
  const StatisticsTable table = form_statistics_rows(bins, groups, dmin, s.run.resolution_dividers);

  const std::string nl = crlf(s);
  auto write_row = [&](const StatisticsRow& r, bool infinite_upper) {
    const std::string text = row_text(r, mode, anomalous, infinite_upper);
    putraw(s, nl + std::string(trimmed(text)));
    s.listing.line(trimmed(text));
  };
  // Only the first shell shows Inf as its upper limit; the total row does too.
  for (std::size_t i = 0; i < table.shells.size(); ++i) write_row(table.shells[i], i == 0);
  // The plain anomalous-mode table is narrower, so its rule is cut to 57 of the 79 characters.
  const std::size_t rule_length = mode == kMergeAnomalous && !anomalous ? 57 : 79;
  const std::string rule = (" " + std::string(78, '-')).substr(0, rule_length);
  putraw(s, nl + rule);
  s.listing.line(rule);
  write_row(table.high, false);
  write_row(table.total, true);

  // From kMergeSymmetry on, when no group has more than one measurement in either half, the data
  // look merged and the R values have no repeats to compare.
  if (largest_half <= 1 && mode >= kMergeSymmetry) {
    const std::string_view warning = " ** Warning: Data appear already merged, so Rmerge, Rrim and Rpim incorrect **";
    putraw(s, s.disp.colour_error + nl + s.disp.lf + std::string(warning) + s.disp.colour_text);
    s.listing.line();
    s.listing.line(warning.substr(1));
  }
  const std::string footer = std::string(" Merged [") + letter + "],  lowest resolution =" + fmt_f(dmax, 6, 2) +
                             " Angstroms";
  putraw(s, nl + s.disp.lf + footer);
  s.listing.line();
  s.listing.line(std::string_view(footer).substr(1));
  s.listing.rule();

  offer_plots(s, table, mode, anomalous, dmin);
}

}  // namespace tarvo
