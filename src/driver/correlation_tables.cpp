/*
 * Computes correlation coefficients by resolution shell, either CC1/2 of the current dataset or CC
 * between it and a partner dataset, on intensities or on signed anomalous differences.
 * correlate_datasets writes one average per symmetry group into the store just after its stored
 * records: first the x set, then the y set. It then matches the two sets by hkl, sums each pair
 * into fine d bins and joins the bins into shells of about 5% of the pairs each.
 * correlation_tables asks the questions, calls it, then writes the table and hands the shells that
 * have a CC to the plot.
 */
#include "driver/correlation_tables.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "console/dialogue.hpp"
#include "core/dataset_store.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/merging_engine.hpp"
#include "core/space_groups.hpp"
#include "driver/merging.hpp"
#include "scaling/scaling.hpp"

namespace tarvo {

namespace {

// A sigma of this value marks a group whose average could not be formed; the matcher skips any
// pair where either sigma is below -998.
constexpr float kMissing = -999.0f;

// Sums of one fine bin over the matched pairs (x from the first set, y from
// the second).
struct PairSums {
  // Count, sum of d, and the sums of x*y, x², x, y² and y: enough for a Pearson coefficient and a
  // mean d without keeping the pairs.
  double n = 0, d = 0, xy = 0, xx = 0, x = 0, yy = 0, y = 0;
  // Used to join consecutive fine bins into one shell.
  void add(const PairSums& o) {
    n += o.n;
    d += o.d;
    xy += o.xy;
    xx += o.xx;
    x += o.x;
    yy += o.yy;
    y += o.y;
  }
};

// True if either case of the letter appears anywhere in the text, so "a" and "Yes, A" both count.
bool contains_either(const std::string& text, char upper, char lower) {
  return text.find(upper) != std::string::npos || text.find(lower) != std::string::npos;
}

// The figures of the plot as a table, on the console and in the listing, so
// that they are kept with the run whether or not a plot window is open.
void write_correlation_table(Session& s, int kind, std::string_view title, const CorrelationResult& result) {
  // Indexed by kind - 8, so kind must be 8..11: 8 is CC1/2, 9 anomalous CC1/2, 10 CC against a
  // partner, 11 anomalous CC.
  static const char* const kNames[] = {"CC1/2", "Anomalous CC1/2", "CC", "Anomalous CC"};
  const std::string nl = crlf(s);
  std::string text = std::string(" ") + kNames[kind - 8] + " (%) against resolution: " + std::string(title);
  std::string table = "    Mean d     Pairs     CC(%)";
  std::vector<std::string> rows;
  for (const CorrelationShell& shell : result.shells) {
    if (shell.pairs == 0) continue;  // an empty shell has nothing to show
    // A shell without a CC shows a dash in place of the value.
    rows.push_back(fmt_f(shell.mean_d, 10, 3) + fmt_i(shell.pairs, 10) +
                   (shell.has_cc ? fmt_f(shell.cc, 10, 2) : std::string("         -")));
  }
  putraw(s, s.disp.colour_text + nl + text + nl + nl + table + nl);
  s.listing.line();
  s.listing.line(text);
  s.listing.line();
  s.listing.line(table);
  for (const std::string& row : rows) {
    putraw(s, row + nl);
    s.listing.line(row);
  }
  s.listing.rule();
}

}  // namespace

// partner 0 splits the current dataset's members into odd and even halves; any other partner is
// correlated against the current dataset. Scratch records go after reflection_count; the stored
// records are left as they were.
CorrelationResult correlate_datasets(Session& s, bool anomalous, MergeMode mode, int partner) {
  CorrelationResult result;
  Store& st = s.store;
  const int current = valid_current_dataset(s);
  const bool halves = partner == 0;
  const float t = s.run.merge_outlier_t;
  const bool centro = space_group_centrosymmetric(s);
  // Worked number: anomalous CC1/2 scales each written group sigma by sqrt(2) * 2 ≈ 2.83; a plain
  // CC against a partner leaves it unchanged.
  const double sigma_factor = (halves ? std::sqrt(2.0) : 1.0) * (anomalous ? 2.0 : 1.0);
  // Averages are written at base+1 onward, and `written` is always the last record used.
  const std::int64_t base = s.symm.reflection_count;
  std::int64_t written = base;

  // Member flags of the group being averaged: its Friedel half and whether
  // it belongs to the set of this pass.
  std::vector<signed char> minus, used;

  // One pass over a selection: an average per group, written after the stored
  // records. `parity` 1 takes the odd-numbered members, 2 the even-numbered,
  // 0 all.
  auto pass = [&](const Selection& sel, int parity) {
    for_each_group(s, sel, mode, centro, false, [&](const MergeGroup& g) {
      // Once the store is full, the remaining groups are passed over, and the caller reports only
      // store_full.
      if (result.store_full) return;
      if (written + 1 > st.capacity) {
        result.store_full = true;
        return;
      }
      // Reset for each group so that they are indexed by member within the group.
      minus.assign(static_cast<std::size_t>(g.n), 0);
      used.assign(static_cast<std::size_t>(g.n), 0);
      std::int32_t counted[2] = {0, 0};
      for (std::int32_t m = 0; m < g.n; ++m) {
        // Without anomalous differences, or in a centrosymmetric group, every member counts as
        // half 0.
        const bool is_minus = anomalous && !centro && (st.JS[g.first + m] & kMemberMinus) != 0;
        minus[static_cast<std::size_t>(m)] = is_minus ? 1 : 0;
        // Ordinals are counted separately in each Friedel half, so each half is split alternately.
        // Example: members +,+,-,+ get ordinals 1,2,1,3, so parity 1 uses members 0, 2 and 3 and
        // parity 2 uses member 1.
        const std::int32_t ordinal = ++counted[is_minus ? 1 : 0];
        used[static_cast<std::size_t>(m)] = parity == 0 || (ordinal % 2 == 1) == (parity == 1) ? 1 : 0;
      }
      // Average of the used members of one half (or of all, for intensities).
      auto average = [&](int half, double& value) {
        // half -1 takes every used member; 0 and 1 take only the plus or the minus half.
        auto in_set = [&](std::int32_t m) {
          const auto u = static_cast<std::size_t>(m);
          return used[u] != 0 && (half < 0 || minus[u] == half);
        };
        double sum_w = 0, sum_wi = 0;
        for (std::int32_t m = 0; m < g.n; ++m) {
          if (!in_set(m)) continue;
          const double sigma = st.B[g.first + m];
          const double w = 1.0 / (sigma * sigma);
          sum_w += w;
          sum_wi += w * st.A[g.first + m];
        }
        // No used member in the set, or no positive weight, means the average is absent.
        if (sum_w <= 0) return false;
        // With t above 0.001 the damped mean replaces the weighted mean, and the sums serve only
        // as the test for presence. Example without damping: I = 10 and 20 with sigma 1 and 2 give
        // weights 1 and 0.25, so the mean is 15 / 1.25 = 12.
        value = t > 0.001f ? damped_mean(s, g, g.mean, t, in_set) : sum_wi / sum_w;
        return true;
      };
      double value = 0;
      bool present;
      if (anomalous) {
        double plus_mean = 0, minus_mean = 0;
        // Half 1 is the minus half; the difference is present only if both halves have used
        // members, and the plus half is not averaged once the minus half is missing.
        present = average(1, minus_mean) && average(0, plus_mean);
        value = plus_mean - minus_mean;
      } else {
        present = average(-1, value);
      }
      // An absent average still takes a record, with F 0 and a kMissing sigma.
      ++written;
      st.H[written] = g.h;
      st.K[written] = g.k;
      st.L[written] = g.l;
      st.F[written] = present ? static_cast<float>(value) : 0.0f;
      st.S[written] = present ? static_cast<float>(g.sigma * sigma_factor) : kMissing;
      // C holds d itself; for example 1/d² = 0.25 gives d = 2 Å.
      st.C[written] = static_cast<float>(1.0 / std::sqrt(inverse_d_squared(s.run.X, g.h, g.k, g.l)));
    });
  };

  // Both halves of CC1/2 come from one selection: the averages go beyond the
  // stored records and the selection reads none of them.
  const Selection first = select_dataset(s, halves ? current : partner, mode);
  if (first.no_working_space) {
    result.no_working_space = true;
    return result;
  }
  // CC1/2 runs the odd members now and the even members below on the same selection. A partner
  // contributes all of its members here, and the current dataset follows as the second set.
  pass(first, halves ? 1 : 0);
  // Records base+1..first_end are the x set and first_end+1..written the y set.
  const std::int64_t first_end = written;
  if (!result.store_full) {
    if (halves) {
      pass(first, 2);
    } else {
      const Selection second = select_dataset(s, current, mode);
      if (second.no_working_space) {
        result.no_working_space = true;
        return result;
      }
      pass(second, 0);
    }
  }
  if (result.store_full) return result;

  // Match the two sets, both ordered by l, then k, then h.
  std::vector<PairSums> bins(kFineBins + 1);
  int last_bin = 0;
  double d_smallest = 0;
  auto before = [&](std::int64_t a, std::int64_t b) {
    if (st.L[a] != st.L[b]) return st.L[a] < st.L[b];
    if (st.K[a] != st.K[b]) return st.K[a] < st.K[b];
    return st.H[a] < st.H[b];
  };
  // Merge join: the record whose hkl comes first advances alone; equal hkl form a pair and both
  // advance. An hkl present in only one set is never paired.
  for (std::int64_t i = base + 1, j = first_end + 1; i <= first_end && j <= written;) {
    if (before(i, j)) {
      ++i;
    } else if (before(j, i)) {
      ++j;
    } else {
      // Only pairs where both averages are present are counted.
      if (std::min(st.S[i], st.S[j]) >= -998.0f) {
        const double x = st.F[i], y = st.F[j], d = st.C[i];
        const int b = fine_bin(d);
        PairSums& p = bins[static_cast<std::size_t>(b)];
        p.n += 1;
        p.d += d;
        p.xy += x * y;
        p.xx += x * x;
        p.x += x;
        p.yy += y * y;
        p.y += y;
        // The first pair sets d_smallest; later pairs can only lower it.
        d_smallest = result.pairs == 0 ? d : std::min(d_smallest, d);
        last_bin = std::max(last_bin, b);
        ++result.pairs;
      }
      ++i;
      ++j;
    }
  }
  result.d_smallest = d_smallest;
  if (result.pairs == 0) return result;

  // Shells of about 5% of the pairs each, the first one smaller.
  const double target = 0.05 * static_cast<double>(result.pairs);
  double credit = 0.69 * target;
  PairSums shell;
  for (int b = 1; b <= last_bin; ++b) {
    shell.add(bins[static_cast<std::size_t>(b)]);
    if (credit + shell.n < target && b != last_bin) continue;
    credit += shell.n - target;
    if (result.shells.empty()) credit += 0.3 * target;
    CorrelationShell out;
    out.pairs = static_cast<std::int64_t>(shell.n);
    // The 0.1 floor keeps the division defined if a shell closes with no pairs; such a shell is
    // later left out of the table.
    out.mean_d = shell.d / std::max(shell.n, 0.1);
    // Both factors are n² times the variance. When their product is under 1e-8, for example with a
    // single pair or constant values, the shell gets no CC.
    const double vx = shell.n * shell.xx - shell.x * shell.x;
    const double vy = shell.n * shell.yy - shell.y * shell.y;
    if (vx * vy >= 0.00000001) {
      out.has_cc = true;
      out.cc = 100.0 * (shell.n * shell.xy - shell.x * shell.y) / std::sqrt(vx * vy);
    }
    result.shells.push_back(out);
    shell = PairSums{};
  }
  return result;
}

// The dialogue for option Y; an empty or failed answer to the dataset question means CC1/2, and a
// negative reply abandons the option.
void correlation_tables(Session& s) {
  if (!room_for_dataset(s)) return;
  // expsym runs only for an entry within the table's range.
  if (s.spag.space_group_entry >= 1 && s.spag.space_group_entry <= kSpaceGroupEntries) expsym(s);
  const bool centro = space_group_centrosymmetric(s);
  const std::string ask = s.disp.colour_prompt + s.disp.lf;
  std::string answer;

  bool anomalous = false;
  if (!centro) {
    putraw(s, ask + " CC for Intensities (I) or signed anomalous differences (I+-I-) (A) [A]: ");
    // The anomalous question is asked only for a noncentrosymmetric group; an empty answer or any
    // A chooses anomalous differences.
    anomalous = getstr(s, 80, answer) <= 0 || contains_either(answer, 'A', 'a');
  }
  MergeMode mode = kMergeAnomalous;
  if (!anomalous) {
    putraw(s, ask + " Treat Friedel opposites as equivalent (Y or N) [Y]: ");
    getstr(s, 80, answer);
    // N keeps Friedel opposites apart (kMergeSymmetry); any other answer, including an empty one,
    // merges them (kMergeAll).
    mode = contains_either(answer, 'N', 'n') ? kMergeSymmetry : kMergeAll;
  }
  putraw(s, ask + " Dataset number for CC against current dataset (<Enter> for CC1/2): ");
  int partner = 0;
  const int n = getstr(s, 80, answer);
  if (n < 0) return;
  if (n > 0) {
    // An unreadable number abandons the option without a message; 0 typed explicitly also means
    // CC1/2.
    if (!read_int(answer, partner)) return;
    if (partner < 0 || partner > s.laue.dataset_count) {
      warn(s, "Unknown dataset");
      return;
    }
  }

  const CorrelationResult result = correlate_datasets(s, anomalous, mode, partner);
  if (result.no_working_space) badmem(s, -1);
  if (result.store_full) {
    badmem(s, 0);
    return;
  }
  if (result.pairs == 0) {
    putraw(s, s.disp.colour_error + s.disp.cr + s.disp.lf +
                  " ** Cannot calculate CC1/2 for data that have been merged (S) **" + s.disp.lf);
    wait_for_enter(s);
    return;
  }

  std::string title(dataset_label(s, valid_current_dataset(s)));
  if (partner > 0) title += " vs " + std::string(dataset_label(s, partner));
  title = fmt_a(title, 128);
  // Same numbering as kNames in write_correlation_table: 8 or 10, plus 1 for anomalous.
  const int kind = (partner == 0 ? 8 : 10) + (anomalous ? 1 : 0);
  write_correlation_table(s, kind, trimmed(title), result);
  // Shells without a correlation value are left out of the plot.
  std::vector<float> x, y;
  for (const CorrelationShell& shell : result.shells) {
    if (!shell.has_cc) continue;
    x.push_back(static_cast<float>(shell.mean_d));
    y.push_back(static_cast<float>(shell.cc));
  }
  plstat(s, kind, x, y, static_cast<float>(result.d_smallest), title);
}

}  // namespace tarvo
