// Parsons quotients Q = (I+ - I-)/(I+ + I-) of the Friedel pairs of a
// dataset, and the Flack parameter from their fit against the quotients of
// calculated intensities (Parsons, Flack & Wagner 2013).
//
// The quotients are records of their own, laid out like stored ones: H, K, L
// the unique indices of the pair, F = Q, S = sigma(Q), in the order in which
// the pairs were found (ascending l, then k, then h). The quotients are
// numbered from 0 in that order (record n + 1 of the list); sorting by
// significance orders a list of their numbers and moves nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/keep_alive.hpp"
#include "core/records_view.hpp"
#include "core/store.hpp"

namespace tarvo {

inline constexpr float kNoCalculated = 9.0e9f;

struct ParsonsEntries {
  RecordList quotients;  // quotient n is record n + 1
  std::int32_t count = 0;
  bool no_working_space = false;    // the sort could not get its work space
  // The calculated quotient of each, [0..count) in the order found
  // (kNoCalculated when there is none).
  std::vector<float> calculated;
  // The quotients in the order of the quotient file, each with Q/sigma(Q):
  // as found until sort_by_significance orders them.
  struct Ranked {
    std::int32_t quotient = 0;  // its number, from 0
    float significance = 0;     // Q/sigma(Q)
  };
  std::vector<Ranked> ranking;
};

// The quotients of `dataset` among store records 1..reflection_count, on the
// frame's cell and group: Friedel pairs whose weighted means I+ and I- both
// reach threshold x sigma (and whose sum is not zero). Records with sigma 0
// or less take no part. `alive` ticks here and in the analyses below as the
// records go by.
ParsonsEntries form_quotients(const Store& st, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                              double threshold, KeepAlive& alive = idle_keep_alive());

// Comb sort of the quotients by |Q/sigma(Q)|, largest first.
void sort_by_significance(ParsonsEntries& q, KeepAlive& alive = idle_keep_alive());

// One record of the quotient file, in sorted position j (0-based):
// (3I4,2F10.5) h, k, l, Q, sigma(Q).
std::string quotient_record(const ParsonsEntries& q, std::int32_t j);

// Sets the calculated quotient of each quotient from the plain means of I+
// and I- of the same pair in `dataset`; the number of quotients matched.
// False in no_working_space when the sort could not run.
struct CalculatedMatch {
  std::int32_t matched = 0;
  bool no_working_space = false;
};
CalculatedMatch match_calculated(const Store& st, std::int32_t reflection_count, int dataset,
                                 const CrystalFrame& frame, ParsonsEntries& q, KeepAlive& alive = idle_keep_alive());

// The weighted fit Qobs = slope x Qcalc through the origin, w = 1/sigma(Q)^2,
// over the quotients that have a calculated one.
struct FlackFit {
  std::int32_t n = 0;
  bool fitted = false;  // at least 3 quotients and some calculated Friedel difference
  double cc = 0;        // correlation coefficient in per cent
  double goof = 0;
  double slope = 0;
  double x = 0, su = 0;  // Flack x = (1 - slope)/2 and its standard uncertainty
};
FlackFit fit_flack(const ParsonsEntries& q);

}  // namespace tarvo
