/*
 * Filters the space-group settings of one lattice class and ranks the survivors as labelled menu
 * options. set_agreement_limit turns the R(sym) and N(eq) of the Laue classes allowed for the
 * lattice into a best merit m and an R(sym) limit. rank_candidates reads both, so it must come
 * after. It keeps the settings whose Laue class is within the limit, whose chirality and centring
 * letter fit, and whose systematic absences separate from the present reflections. It scores each
 * by a combined figure of merit, trims the list to the available labels and marks the lowest score
 * as default. The last two functions format the table, with the console copy indented by one
 * space.
 */
#include "lattice/space_group_candidates.hpp"

#include <algorithm>
#include <numeric>

#include "core/format.hpp"
#include "core/space_groups.hpp"
#include "lattice/absence_classes.hpp"
#include "lattice/e_statistics.hpp"

namespace tarvo {

namespace {

// Stays in place when the lattice has fewer than two Laue classes, so the R(sym) filter of
// rank_candidates passes any ordinary value.
constexpr float kNoLimit = 999.0f;
// An R(sym) this far above the ideal counts against a Laue class.
constexpr float kRsymOffset = 0.1f;

constexpr int kTriclinicLaue[] = {1};
constexpr int kMonoclinicLaue[] = {2};
constexpr int kOrthorhombicLaue[] = {3};
constexpr int kTetragonalLaue[] = {4, 5};
constexpr int kRhombohedralLaue[] = {6, 8};
constexpr int kHexagonalLaue[] = {7, 9, 10, 11, 12};
// A rhombohedral lattice on hexagonal axes has only the -3 and -3m classes.
constexpr int kObverseLaue[] = {7, 10};
constexpr int kCubicLaue[] = {13, 14};

// Lower is better: with 1000 equivalents, R(sym) 0.04 gives -60 and R(sym) 0.30 gives +200. So a
// well-merging class gains more the more equivalents support it.
float merit_of_laue(const LaueAgreement& a, int laue) {
  return static_cast<float>(a.neq[laue]) * (a.rsym[laue] - kRsymOffset);
}

// Each text is seven characters wide for the table column. The chiral bit is tested first, so a
// chiral setting is never described by its centrosymmetry.
std::string type_of_setting(int setting) {
  if (setting_chiral_bit(setting) == 1) return "chiral ";
  return is_centrosymmetric(setting_entry(setting)) ? "centro " : "non-cen";
}

}  // namespace

std::span<const int> limiting_laue_classes(int lattice_class, char lattice_current) {
  if (lattice_class == kHP && lattice_current == 'O') return kObverseLaue;
  return laue_classes_of_lattice(lattice_class);
}

// An unknown class gives an empty span, which leaves set_agreement_limit with m 0 and no limit.
std::span<const int> laue_classes_of_lattice(int lattice_class) {
  switch (lattice_class) {
    case kAP: return kTriclinicLaue;
    case kMP: case kMC: return kMonoclinicLaue;
    case kOP: case kOA: case kOB: case kOC: case kOI: case kOF: return kOrthorhombicLaue;
    case kTP: case kTI: return kTetragonalLaue;
    case kHR: return kRhombohedralLaue;
    case kHP: return kHexagonalLaue;
    case kCP: case kCI: case kCF: return kCubicLaue;
    default: return {};
  }
}

void set_agreement_limit(LaueAgreement& a, int lattice_class, char lattice_current, float rint_gap_max) {
  const auto classes = limiting_laue_classes(lattice_class, lattice_current);
  a.m = 0;
  a.limit = kNoLimit;
  if (classes.empty()) return;
  float best_rsym = a.rsym[classes[0]];
  a.m = merit_of_laue(a, classes[0]);
  for (int laue : classes) {
    best_rsym = std::min(best_rsym, a.rsym[laue]);
    a.m = std::min(a.m, merit_of_laue(a, laue));
  }
  // With one Laue class there is nothing to choose between: no limit.
  if (classes.size() > 1) a.limit = best_rsym + rint_gap_max;
}

// 1..26 map to A..Z, but 17 ('Q') gives '\0'. 27 and above map to digits, since 27 + 21 is '0'.
// This makes 25 letters and up to 10 digits.
char option_label(int index) {
  if (index >= 1 && index <= 26 && index != 'Q' - 64) return static_cast<char>(index + 64);
  if (index >= 27 && index <= kMaxOptionIndex) return static_cast<char>(index + 21);
  return '\0';
}

// The inverse of option_label: '0' gives 27, and Q or any other character gives 0.
int option_index(char label) {
  if (label >= 'A' && label <= 'Z' && label != 'Q') return label - 64;
  if (label >= '0' && label <= '9') return label - 21;
  return 0;
}

CandidateList rank_candidates(const Sabs& sabs, const CandidateRules& la, const LaueAgreement& agreement,
                              float mean_all, float mean_e2) {
  const int lattice_class = la.lattice_class;
  const int n_classes = absence_class_count(lattice_class);
  const auto corrected = corrected_absence_means(sabs, lattice_class);
  // At least 1, so the CFOM division never divides by zero.
  const float reflections = static_cast<float>(std::max(agreement.reflections, 1));

  std::vector<Candidate> passed;
  for (int setting = 1; setting <= kSpaceGroupSettings; ++setting) {
    if (setting_lattice_group(setting) != lattice_class) continue;
    const int entry = setting_entry(setting);
    const int laue = laue_number(entry);
    if (agreement.rsym[laue] > agreement.limit) continue;
    if (la.chiral_flag == 'Y' && setting_chiral_bit(setting) != 1) continue;
    const char letter = lattice_letter(entry);
    // A primitive current centring admits every monoclinic letter; any other centring must match
    // the setting's own.
    if (lattice_class == kMC && la.lattice_current != 'P' && la.lattice_current != letter) continue;
    if (lattice_class == kHP && la.lattice_current != letter) continue;

    Candidate c;
    c.setting = setting;
    float worst = 0;
    c.low = mean_all;
    // Triclinic settings have no absence classes, so the test is skipped.
    if (lattice_class != kAP) {
      const int mask = setting_absence_mask(setting);
      for (int k = 1; k <= n_classes; ++k) {
        // Too few reflections to say anything either way.
        if (sabs.absence_class_count[k] < la.absence_min_count) continue;
        const float mean = sabs.absence_class_mean_i_over_sigma[k];
        // A set mask bit means class k should be absent. Its mean goes into high, and its
        // corrected mean into worst. Present classes lower low from its start at mean_all.
        if ((mask >> (k - 1)) & 1) {
          c.high = std::max(c.high, mean);
          worst = std::max(worst, corrected[k]);
        } else {
          c.low = std::min(c.low, mean);
        }
      }
      if (!(worst <= la.absence_isig_max && c.low >= c.high + la.absence_isig_gap_min)) continue;
    }

    const float e0 = is_centrosymmetric(entry) ? kExpectedE2Centric : kExpectedE2Acentric;
    const float csd = static_cast<float>(entry_csd_frequency(entry));
    // Four penalties are summed. The first is the merit above the best class, per 1000
    // reflections. The second is 10 over the gap between present and absent means, floored at 0.5
    // so it is at most 20. The third favours frequent groups: 100 at frequency 0, 1 at 99. The
    // fourth is the squared distance of the mean E² from the expected value.
    c.cfom = (merit_of_laue(agreement, laue) - agreement.m) * 1000.0f / reflections +
             10.0f / std::max(c.low - worst, 0.5f) + 100.0f / (csd + 1.0f) +
             100.0f * (e0 - mean_e2) * (e0 - mean_e2);
    passed.push_back(c);
  }

  CandidateList list;
  if (passed.size() > static_cast<std::size_t>(kMaxCandidateOptions)) {
    // Only 35 labels exist: keep the best figures of merit (of equal ones the
    // later setting, as for the default), still listed in table order.
    std::vector<std::size_t> order(passed.size());
    std::iota(order.begin(), order.end(), 0);
    // Ascending CFOM; on equal values the higher position sorts first, so it is the one kept.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      if (passed[x].cfom != passed[y].cfom) return passed[x].cfom < passed[y].cfom;
      return x > y;
    });
    std::vector<bool> keep(passed.size(), false);
    for (int i = 0; i < kMaxCandidateOptions; ++i) keep[order[i]] = true;
    std::vector<Candidate> kept;
    for (std::size_t i = 0; i < passed.size(); ++i)
      if (keep[i]) kept.push_back(passed[i]);
    list.not_listed = static_cast<int>(passed.size() - kept.size());
    passed = std::move(kept);
  }

  float best = 9.0e9f;
  int index = 0;
  for (Candidate& c : passed) {
    ++index;
    if (option_label(index) == '\0') ++index;  // Q is never a label
    c.label = option_label(index);
    if (c.cfom <= best) {  // of equal values the later option wins
      best = c.cfom;
      list.default_label = c.label;
    }
  }
  list.options = std::move(passed);
  return list;
}

// The console copy has one leading space and the listing copy none, matching candidate_line.
std::vector<std::string> candidate_header_lines(bool listing) {
  const std::string lead = listing ? "" : " ";
  return {"", lead + "Identical indices and Friedel opposites combined before calculating R(sym)", "",
          lead + "Option  Space Group  No.  Type  Axes  CSD  R(sym) N(eq)  Syst. Abs.   CFOM", ""};
}

// Fixed-width fields follow the header columns. high is the largest absent-class mean and low the
// smallest present-class mean.
std::string candidate_line(const Candidate& c, const LaueAgreement& agreement, bool listing) {
  const int entry = setting_entry(c.setting);
  const int laue = laue_number(entry);
  return std::string(listing ? "[" : " [") + c.label + "] " + fmt_a(spgnam(entry), 14) + " #" +
         fmt_i(entry_it_number(entry), 3) + "  " + type_of_setting(c.setting) +
         fmt_i(setting_axes_code(c.setting), 3) + fmt_i(entry_csd_frequency(entry), 6) +
         fmt_f(agreement.rsym[laue], 7, 3) + fmt_i(agreement.neq[laue], 7) + fmt_f(c.high, 5, 1) + " /" +
         fmt_f(c.low, 5, 1) + fmt_f(c.cfom, 7, 2);
}

}  // namespace tarvo
