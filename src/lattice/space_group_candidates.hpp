// The ranked list of space-group candidates for the current cell: every
// searchable setting of the lattice class that agrees with the merging
// R(sym) of its Laue class and with the absence statistics, with a combined
// figure of merit (CFOM) whose lowest value is proposed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/session.hpp"

namespace tarvo {

// R(sym) and N(eq) of the Laue classes that a lattice class allows.
struct LaueAgreement {
  std::array<float, 15> rsym{};  // [1..14], by Laue number
  std::array<int, 15> neq{};     // [1..14]
  // Laue classes whose R(sym) exceeds this are not offered.
  float limit = 999.0f;
  // The smallest N(eq) x (R(sym) - 0.1) over the classes that set the limit.
  float m = 0;
  // Reflections of the dataset the figures were taken from; other datasets
  // in the store have no part in its figures of merit.
  std::int32_t reflections = 0;
};

// The Laue numbers of a lattice class, lowest symmetry first.
std::span<const int> laue_classes_of_lattice(int lattice_class);

// The Laue classes that set the R(sym) limit and m: those of the lattice
// class, and for a rhombohedral lattice on hexagonal axes only -3 and -3m1.
std::span<const int> limiting_laue_classes(int lattice_class, char lattice_current);

// The limit and m from R(sym) and N(eq) already filled in.
void set_agreement_limit(LaueAgreement& agreement, int lattice_class, char lattice_current, float rint_gap_max);

// Option labels run A..P, R..Z, 0..9: Q would end the program, and past 9
// the characters reach "?", which means "none". Index 1..36 by character
// code (letter - 64, digit - 21); index 17 has no label.
inline constexpr int kMaxCandidateOptions = 35;
inline constexpr int kMaxOptionIndex = 36;
char option_label(int index);
// The index of a label, 0 for any character that is not one.
int option_index(char label);

struct Candidate {
  int setting = 0;  // 1..407
  char label = '?';
  float high = 0;  // largest mean I/sigma of the classes the group makes absent
  float low = 0;   // smallest mean I/sigma of the others
  float cfom = 0;
};

struct CandidateList {
  std::vector<Candidate> options;  // in table order, at most kMaxCandidateOptions
  int not_listed = 0;              // acceptable settings left out for a higher CFOM
  char default_label = '?';        // the lowest CFOM; "?" when nothing passed
};

// The lattice and the tolerances a setting is judged by.
struct CandidateRules {
  int lattice_class = kLatticeUnknown;
  char lattice_current = 'P';
  char chiral_flag = '?';               // Y: chiral settings only
  int absence_min_count = 0;            // [N]
  float absence_isig_max = 0;           // [A]
  float absence_isig_gap_min = 0;       // [G]
};

// Tests every setting of the lattice class of `rules` against the absence
// classes in `sabs`. `mean_all` is the mean I/sigma of all reflections (the
// lattice-exceptions column All) and `mean_e2` the mean |E^2 - 1|.
CandidateList rank_candidates(const Sabs& sabs, const CandidateRules& rules, const LaueAgreement& agreement,
                              float mean_all, float mean_e2);

// The two heading lines with their blank lines, and one candidate's line.
std::vector<std::string> candidate_header_lines(bool listing);
std::string candidate_line(const Candidate& c, const LaueAgreement& agreement, bool listing);

}  // namespace tarvo
