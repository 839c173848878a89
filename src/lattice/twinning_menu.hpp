// Main-menu M: the merohedral twinning tests, the dataset for refinement of
// an obverse/reverse twin and the crude detwinned datasets.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/session.hpp"
#include "lattice/twinning.hpp"

namespace tarvo {

// The crystal-system menu of M, then the tests in the system chosen (the
// twinning tests below). Returns the letter chosen, E when none was.
char untwin(Session& s);
// The tests in the crystal system of `letter`: T, C and H test; E does
// nothing; any other system is refused with the error line.
void twin_tests_in_system(Session& s, char letter);

// A twinning test of the session's current dataset on the current cell.
TwinTest start_twin_test(const Session& s, char lattice);

// The twin-refinement and crude detwinned datasets of an obverse/reverse
// twin (twinning.hpp), each stored only when complete; false, with nothing
// stored, when the store is full.
bool write_twin_refinement_dataset(Session& s);
bool write_obverse_detwinned_dataset(Session& s, float x);

// Crude detwinning by pairs (twinning.hpp) with the new dataset stored.
DetwinResult detwin_pairs(Session& s, const TwinTest& merged, int apparent_entry, float alpha);

// The comparison line of a true/apparent pair: case number, the pair, R(int)
// and merged-away count of both passes and <|E^2-1|> of both, with the
// numbers' leading blanks dropped.
std::string twin_comparison_line(int case_number, std::string_view label, const TwinPass& source,
                                 const TwinPass& pass);

// The point groups offered at a detwinning question, the first the default.
struct PointGroupChoice {
  std::string_view symbol;
  int entry = 0;
  int mode = 3;  // selection mode of the true-group merge
  // Position of an m that may not be typed as M (-1: none).
  int m_kept_at = -1;
};
struct PointGroupQuestion {
  std::string_view prompt;  // empty: the group is fixed, choices[0]
  std::array<PointGroupChoice, 3> choices;
  int count = 0;
};

// The choice an answer names; nullptr when it names none. An empty answer
// takes the default.
const PointGroupChoice* match_point_group(const PointGroupQuestion& q, std::string_view answer);

// The true point groups offered after comparison `case_number` of a system,
// and the apparent ones for a true one.
const PointGroupQuestion& true_point_group_question(TwinSystem system, int case_number);
const PointGroupQuestion& apparent_point_group_question(TwinSystem system, int case_number,
                                                        std::string_view true_symbol);

}  // namespace tarvo
