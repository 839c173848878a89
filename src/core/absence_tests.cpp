#include "core/absence_tests.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/format.hpp"
#include "core/parallel.hpp"

namespace tarvo {

namespace {

// Distance of a phase (in cycles) from the nearest whole number.
double phase_offset(double p) {
  const double f = p - std::trunc(p);
  return std::fabs(f + 9.0 - std::trunc(f + 9.5));
}

}  // namespace

bool space_group_absent(const Symm& symm, bool centrosymmetric, std::int32_t h, std::int32_t k, std::int32_t l) {
  const double v[3] = {static_cast<double>(h), static_cast<double>(k), static_cast<double>(l)};
  for (int n = 2; n <= symm.symmetry_operator_count; ++n) {
    const SymOp& op = symm.symmetry_operators[n];
    for (int sign = 1; sign >= (centrosymmetric ? -1 : 1); sign -= 2) {
      bool same = true;
      for (int j = 0; j < 3 && same; ++j) {
        const double image = sign * (v[0] * op[j] + v[1] * op[3 + j] + v[2] * op[6 + j]);
        same = std::lround(image) == std::lround(v[j]);
      }
      if (!same) continue;
      const double phase = v[0] * op[9] + v[1] * op[10] + v[2] * op[11];
      if (phase_offset(phase) > 0.1) return true;
    }
  }
  return false;
}

void sysabs(Sabs& sabs, int k, float intensity, float sigma) {
  const float used = absence_intensity(intensity, sigma);
  const float ratio = absence_ratio(used, sigma);
  sabs.absence_class_count[k] += 1;
  if (ratio > 3.0f) sabs.absence_class_strong_count[k] += 1;
  sabs.absence_class_mean_intensity[k] += used;
  sabs.absence_class_mean_i_over_sigma[k] += ratio;
}

AbsenceSums lattice_exceptions(const Store& st, std::int32_t n, std::int32_t dataset, const Matrix3& transform) {
  // On the original cell the indices are the stored ones.
  const bool identity = transform == kIdentity3;
  const std::int64_t last = std::int64_t{n} + 1;
  // Sums per block of the store, added in block order.
  std::vector<AbsenceSums> parts(static_cast<std::size_t>(block_count(1, last, kAbsenceBlock)));
  parallel_blocks(1, last, kAbsenceBlock, [&](std::int64_t b, std::int64_t begin, std::int64_t end) {
    AbsenceSums sums;  // on this thread until the block ends
    struct KindSums {
      std::int64_t count = 0, strong = 0;
      double sum_i = 0, sum_ratio = 0;
    };
    std::array<KindSums, 32> kinds{};
    for (std::int64_t i = begin; i < end; ++i) {
      if (st.NDS[i] != dataset) continue;
      const float used = absence_intensity(st.F[i], st.S[i]);
      const float ratio = absence_ratio(used, st.S[i]);
      std::int32_t h = st.H[i], k = st.K[i], l = st.L[i];
      if (!identity && hkl(transform, st.H[i], st.K[i], st.L[i], h, k, l)) {
        sums.add(kColumnNonIntegral, used, ratio);
        continue;
      }
      // The columns a reflection belongs to (as latabs tells them) follow
      // from the parities of its indices and whether -h+k+l and h-k+l are
      // multiples of 3: 32 kinds of reflection. Each is summed by kind, and
      // the kinds go into their columns at the end of the block, in a fixed
      // order: one sum per reflection instead of one per column.
      const std::int64_t h64 = h, k64 = k, l64 = l;
      const int kind = static_cast<int>((h64 & 1) | (k64 & 1) << 1 | (l64 & 1) << 2) |
                       ((-h64 + k64 + l64) % 3 != 0 ? 8 : 0) | ((h64 - k64 + l64) % 3 != 0 ? 16 : 0);
      KindSums& to = kinds[kind];
      ++to.count;
      to.strong += ratio > 3.0f ? 1 : 0;
      to.sum_i += used;
      to.sum_ratio += ratio;
    }
    for (int kind = 0; kind < 32; ++kind) {
      const KindSums& from = kinds[kind];
      const bool ph = (kind & 1) != 0, pk = (kind & 2) != 0, pl = (kind & 4) != 0;
      const bool on_a = pk != pl, on_b = ph != pl, on_c = ph != pk;
      const bool in[kExceptionColumns + 1] = {false, false, on_a, on_b, on_c, (ph != pk) != pl,
                                              on_a || on_b || on_c, (kind & 8) != 0, (kind & 16) != 0, true};
      for (int col = kColumnA; col <= kColumnAll; ++col) {
        if (!in[col]) continue;
        sums.count[col] += from.count;
        sums.strong[col] += from.strong;
        sums.sum_i[col] += from.sum_i;
        sums.sum_ratio[col] += from.sum_ratio;
      }
    }
    parts[static_cast<std::size_t>(b)] = sums;
  });
  AbsenceSums sums;
  for (const AbsenceSums& part : parts) sums.add(part);
  return sums;
}

char suggested_lattice(const Sabs& sabs, float absence_isig_max) {
  const auto& mean = sabs.absence_class_mean_i_over_sigma;
  // Data too weak to judge any centring.
  if (absence_isig_max > mean[kColumnAll]) return 'P';
  static constexpr char kLetters[] = {'A', 'B', 'C', 'I', 'F', 'O', 'R'};
  int weakest = kColumnA;
  float lowest = 99999.0f;
  for (int c = kColumnA; c <= kColumnReverse; ++c) {
    if (mean[c] <= lowest) {  // of equal values the later column wins
      lowest = mean[c];
      weakest = c;
    }
  }
  if (!(lowest < absence_isig_max)) return 'P';
  const char letter = kLetters[weakest - kColumnA];
  // One face centring weak and F weak too: the lattice is all-face centred.
  if ((letter == 'A' || letter == 'B' || letter == 'C') && mean[kColumnF] < absence_isig_max) return 'F';
  return letter;
}

std::array<std::string, 5> lattice_exception_lines(const Sabs& sabs, bool listing) {
  std::string heading = listing ? "Lattice exceptions: " : " Lattice exceptions:";
  for (const char* letter : {"P", "A", "B", "C", "I", "F"}) heading += std::string(" ") + letter + "     ";
  heading += "Obv    Rev    All";

  std::array<std::string, 5> lines;
  lines[0] = heading;
  lines[1] = listing ? "N (total) =     " : " N (total) =    ";
  lines[2] = listing ? "N (int>3sigma) =" : " N (int>3sigma) =";
  lines[3] = listing ? "Mean intensity =" : " Mean intensity =";
  lines[4] = listing ? "Mean int/sigma =" : " Mean int/sigma =";
  for (int c = 1; c <= kExceptionColumns; ++c) {
    // A value that fills its field (a count of a million or more) would run
    // into the number before it: a blank keeps them apart, the columns after
    // it moving one to the right.
    const auto append = [c](std::string& line, const std::string& field) {
      if (c > 1 && line.back() != ' ' && field.front() != ' ') line += ' ';
      line += field;
    };
    // On the console the label is one column wider, so the first field is one
    // narrower and the numbers stay under their letters.
    const int width = (!listing && c == 1) ? 6 : 7;
    append(lines[1], fmt_i(sabs.absence_class_count[c], 7));
    append(lines[2], fmt_i(sabs.absence_class_strong_count[c], width));
    append(lines[3], fmt_f(sabs.absence_class_mean_intensity[c], width, 1));
    append(lines[4], fmt_f(sabs.absence_class_mean_i_over_sigma[c], width, 1));
  }
  return lines;
}

}  // namespace tarvo
