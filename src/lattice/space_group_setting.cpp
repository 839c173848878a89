#include "lattice/space_group_setting.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/absence_tests.hpp"
#include "core/crystal_frame.hpp"
#include "core/format.hpp"
#include "core/space_groups.hpp"
#include "lattice/cell_transform.hpp"

namespace tarvo {

namespace {

constexpr std::size_t kNormalisedField = 40;
// Cells whose beta and gamma differ by less than this are on rhombohedral axes.
constexpr float kRhombohedralAxesAngle = 15.0f;

// Comb sort by decreasing ratio; equal ratios keep the order this sort
// leaves them in, which the listing has always shown.
void sort_by_decreasing_ratio(std::vector<AbsenceViolation>& v) {
  const std::int32_t n = static_cast<std::int32_t>(v.size());
  std::int32_t gap = n;
  bool swapped = true;
  while (gap > 1 || swapped) {
    gap = std::max<std::int32_t>(static_cast<std::int32_t>(static_cast<double>(gap) / 1.3), 1);
    if (gap == 9 || gap == 10) gap = 11;
    swapped = false;
    for (std::int32_t i = 0; i + gap < n; ++i) {
      const std::int32_t j = i + gap;
      if (v[i].ratio < v[j].ratio) {
        std::swap(v[i], v[j]);
        swapped = true;
      }
    }
  }
}

}  // namespace

// The centring and lattice class that a group sets on its own axes. A
// primitive cell on rhombohedral axes has no centring to test; on new axes the
// centring is the group's own (an A-centred cell turned to a C-centred one,
// say), and keeping the old letter would make every later selection drop
// allowed reflections and keep forbidden ones.
void take_lattice_of_entry(Laue& la, int entry) {
  la.lattice_current = lattice_letter(entry) == 'R' ? 'P' : lattice_letter(entry);
  la.lattice_class = lattice_class_of_entry(entry);
}

Matrix3 change_axes(const Matrix3& m, int axes_code) {
  auto row = [&](int r, float sign) {
    return std::array<float, 3>{sign * m[3 * r], sign * m[3 * r + 1], sign * m[3 * r + 2]};
  };
  std::array<std::array<float, 3>, 3> rows;
  switch (axes_code) {
    case 2: rows = {row(1, 1), row(0, 1), row(2, -1)}; break;
    case 3: rows = {row(1, 1), row(2, 1), row(0, 1)}; break;
    case 4: rows = {row(2, 1), row(1, -1), row(0, 1)}; break;
    case 5: rows = {row(2, 1), row(0, 1), row(1, 1)}; break;
    case 6: rows = {row(0, 1), row(2, -1), row(1, 1)}; break;
    default: rows = {row(0, 1), row(1, 1), row(2, 1)}; break;
  }
  Matrix3 out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[3 * r + c] = rows[r][c] + 0.0f;  // no negative zeros
  return out;
}

std::string normalised_symbol(std::string_view answer) {
  std::string out;
  for (char c : answer) {
    if (static_cast<unsigned char>(c) <= 32) continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (out.size() == kNormalisedField) break;
  }
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

int find_symbol_entry(std::string_view normalised, const Cell& cell_current) {
  if (normalised.empty()) return 0;
  const float beta_gamma = std::fabs(cell_current[4] - cell_current[5]);
  for (int entry = 1; entry <= kSpaceGroupEntries; ++entry) {
    const int laue = laue_number(entry);
    if ((laue == 6 || laue == 8) && beta_gamma > kRhombohedralAxesAngle) continue;
    if ((laue == 7 || laue == 9 || laue == 10) && beta_gamma < kRhombohedralAxesAngle) continue;
    // The printed symbol keeps the blanks of unused symbol positions; a typed
    // symbol has none, so it must end exactly where the symbol's text ends.
    if (trimmed(spgnam(entry)) == normalised) return entry;
  }
  return 0;
}

int lattice_class_of_entry(int entry) {
  const char letter = lattice_letter(entry);
  switch (laue_number(entry)) {
    case 1: return kAP;
    case 2: return letter == 'P' ? kMP : kMC;
    case 3:
      switch (letter) {
        case 'A': return kOA;
        case 'B': return kOB;
        case 'C': return kOC;
        case 'I': return kOI;
        case 'F': return kOF;
        default: return kOP;
      }
    case 4: case 5: return letter == 'I' ? kTI : kTP;
    case 6: case 8: return kHR;
    case 13: case 14: return letter == 'I' ? kCI : (letter == 'F' ? kCF : kCP);
    default: return kHP;
  }
}



std::vector<AbsenceViolation> absence_violations(const Store& st, std::int32_t reflection_count, int dataset,
                                                 const CrystalFrame& frame, double threshold) {
  const bool centro = is_centrosymmetric(frame.space_group_entry);
  const Symm symm = operators_of(frame);
  std::vector<AbsenceViolation> found;
  for (std::int32_t i = 1; i <= reflection_count; ++i) {
    if (st.NDS[i] != dataset) continue;
    std::int32_t h, k, l;
    if (hkl(frame.transform, st.H[i], st.K[i], st.L[i], h, k, l) || latabs(frame.lattice, h, k, l) != 0) continue;
    if (!space_group_absent(symm, centro, h, k, l)) continue;
    const float ratio = st.F[i] / std::max(st.S[i], 0.0001f);
    if (ratio < threshold) continue;
    found.push_back({h, k, l, ratio});
  }
  sort_by_decreasing_ratio(found);
  return found;
}

}  // namespace tarvo
