/*
 * Sorts the reflections of the current dataset into the systematic-absence classes of a lattice
 * class, sums their evidence and lays it out as a table. Each lattice class has a table of
 * classes, each a five-character heading and a test on h, k, l; classes_of picks the table.
 * absence_classes_met tests one reflection, and for cubic classes its two cyclic reorderings as
 * well. accumulate_absence_classes runs that test over the store in parallel blocks and stores the
 * sums in a Sabs, which absence_table_lines prints and corrected_absence_means turns into
 * penalised means. Classes are numbered from 1 in repeats and Sabs, but from bit 0 in the returned
 * mask.
 */
#include "lattice/absence_classes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/absence_tests.hpp"
#include "core/format.hpp"
#include "core/parallel.hpp"

namespace tarvo {

namespace {

// 64-bit, so that no sum of indices can overflow.
using Index = long long;
using Condition = bool (*)(Index h, Index k, Index l);

// One class of a table; its place in the table, counted from 1, is its class number everywhere
// else in this file.
struct AbsenceClassDef {
  std::string_view heading;  // 5 characters
  Condition counts;          // true when the reflection belongs to the class
};

// The remainder of a negative odd number is -1, which is still non-zero, so odd and not_multiple
// hold for negative indices too: not_multiple(-2, 4) is true.
constexpr bool odd(Index x) { return x % 2 != 0; }
constexpr bool not_multiple(Index x, Index n) { return x % n != 0; }
// Tetragonal a and b are equivalent, so the 0kl and h0l zones both count for one class.
constexpr bool on_axis_plane(Index h, Index k) { return h == 0 || k == 0; }
// The hhl and h,-h,l planes through the diagonal of the ab face.
constexpr bool diagonal(Index h, Index k) { return h == k || h == -k; }

// Glide planes show as zones (one index zero) and screw axes as rows (two
// indices zero); the letters name the glide or screw on each of the three
// symmetry directions of the lattice, "-" for the others.

// clang-format off
constexpr AbsenceClassDef kMonoclinicP[] = {
    {"-21- ", [](Index h, Index k, Index l) { return h == 0 && l == 0 && odd(k); }},
    {" -a- ", [](Index h, Index k, Index) { return k == 0 && odd(h); }},
    {" -c- ", [](Index, Index k, Index l) { return k == 0 && odd(l); }},
    {" -n- ", [](Index h, Index k, Index l) { return k == 0 && odd(h + l); }},
};
// The single c glide here is shown as an a glide when the current lattice is I (see
// absence_class_heading).
constexpr AbsenceClassDef kMonoclinicC[] = {
    {" -c- ", [](Index, Index k, Index l) { return k == 0 && odd(l); }},
};
constexpr AbsenceClassDef kOrthorhombicP[] = {
    {" b-- ", [](Index h, Index k, Index) { return h == 0 && odd(k); }},
    {" c-- ", [](Index h, Index, Index l) { return h == 0 && odd(l); }},
    {" n-- ", [](Index h, Index k, Index l) { return h == 0 && odd(k + l); }},
    {"21-- ", [](Index h, Index k, Index l) { return k == 0 && l == 0 && odd(h); }},
    {" -c- ", [](Index, Index k, Index l) { return k == 0 && odd(l); }},
    {" -a- ", [](Index h, Index k, Index) { return k == 0 && odd(h); }},
    {" -n- ", [](Index h, Index k, Index l) { return k == 0 && odd(h + l); }},
    {"-21- ", [](Index h, Index k, Index l) { return h == 0 && l == 0 && odd(k); }},
    {" --a ", [](Index h, Index, Index l) { return l == 0 && odd(h); }},
    {" --b ", [](Index, Index k, Index l) { return l == 0 && odd(k); }},
    {" --n ", [](Index h, Index k, Index l) { return l == 0 && odd(h + k); }},
    {"--21 ", [](Index h, Index k, Index l) { return h == 0 && k == 0 && odd(l); }},
};
constexpr AbsenceClassDef kOrthorhombicA[] = {
    {" b-- ", [](Index h, Index k, Index) { return h == 0 && odd(k); }},
    {" c-- ", [](Index h, Index, Index l) { return h == 0 && odd(l); }},
    {"21-- ", [](Index h, Index k, Index l) { return k == 0 && l == 0 && odd(h); }},
    {" -a- ", [](Index h, Index k, Index) { return k == 0 && odd(h); }},
    {" -n- ", [](Index h, Index k, Index l) { return k == 0 && odd(h + l); }},
    {" --a ", [](Index h, Index, Index l) { return l == 0 && odd(h); }},
    {" --n ", [](Index h, Index k, Index l) { return l == 0 && odd(h + k); }},
};
constexpr AbsenceClassDef kOrthorhombicB[] = {
    {" b-- ", [](Index h, Index k, Index) { return h == 0 && odd(k); }},
    {" n-- ", [](Index h, Index k, Index l) { return h == 0 && odd(k + l); }},
    {" -c- ", [](Index, Index k, Index l) { return k == 0 && odd(l); }},
    {" -a- ", [](Index h, Index k, Index) { return k == 0 && odd(h); }},
    {"-21- ", [](Index h, Index k, Index l) { return h == 0 && l == 0 && odd(k); }},
    {" --b ", [](Index, Index k, Index l) { return l == 0 && odd(k); }},
    {" --n ", [](Index h, Index k, Index l) { return l == 0 && odd(h + k); }},
};
constexpr AbsenceClassDef kOrthorhombicC[] = {
    {" c-- ", [](Index h, Index, Index l) { return h == 0 && odd(l); }},
    {" n-- ", [](Index h, Index k, Index l) { return h == 0 && odd(k + l); }},
    {" -c- ", [](Index, Index k, Index l) { return k == 0 && odd(l); }},
    {" -n- ", [](Index h, Index k, Index l) { return k == 0 && odd(h + l); }},
    {" --a ", [](Index h, Index, Index l) { return l == 0 && odd(h); }},
    {" --b ", [](Index, Index k, Index l) { return l == 0 && odd(k); }},
    {"--21 ", [](Index h, Index k, Index l) { return h == 0 && k == 0 && odd(l); }},
};
constexpr AbsenceClassDef kOrthorhombicI[] = {
    {" b-- ", [](Index h, Index k, Index) { return h == 0 && odd(k); }},
    {" c-- ", [](Index h, Index, Index l) { return h == 0 && odd(l); }},
    {" -c- ", [](Index, Index k, Index l) { return k == 0 && odd(l); }},
    {" -a- ", [](Index h, Index k, Index) { return k == 0 && odd(h); }},
    {" --a ", [](Index h, Index, Index l) { return l == 0 && odd(h); }},
    {" --b ", [](Index, Index k, Index l) { return l == 0 && odd(k); }},
};
constexpr AbsenceClassDef kOrthorhombicF[] = {
    {" d-- ", [](Index h, Index k, Index l) { return h == 0 && not_multiple(k + l, 4); }},
    {" -d- ", [](Index h, Index k, Index l) { return k == 0 && not_multiple(h + l, 4); }},
    {" --d ", [](Index h, Index k, Index l) { return l == 0 && not_multiple(h + k, 4); }},
};
constexpr AbsenceClassDef kTetragonalP[] = {
    {"41/43", [](Index h, Index k, Index l) { return h == 0 && k == 0 && not_multiple(l, 4); }},
    {" 42  ", [](Index h, Index k, Index l) { return h == 0 && k == 0 && odd(l); }},
    {" n-- ", [](Index h, Index k, Index l) { return l == 0 && odd(h + k); }},
    {" -b- ", [](Index h, Index k, Index) { return on_axis_plane(h, k) && odd(h + k); }},
    {" -c- ", [](Index h, Index k, Index l) { return on_axis_plane(h, k) && odd(l); }},
    {" -n- ", [](Index h, Index k, Index l) { return on_axis_plane(h, k) && odd(h + k + l); }},
    {"-21- ", [](Index h, Index k, Index l) { return on_axis_plane(h, k) && l == 0 && odd(h + k); }},
    {" --c ", [](Index h, Index k, Index l) { return diagonal(h, k) && odd(l); }},
};
constexpr AbsenceClassDef kTetragonalI[] = {
    {"41/43", [](Index h, Index k, Index l) { return h == 0 && k == 0 && not_multiple(l, 4); }},
    {" a-- ", [](Index h, Index, Index l) { return l == 0 && odd(h); }},
    {" -c- ", [](Index h, Index k, Index l) { return on_axis_plane(h, k) && odd(l); }},
    {" --d ", [](Index h, Index k, Index l) { return diagonal(h, k) && not_multiple(2 * h + l, 4); }},
};
// Any two indices equal with an odd sum: (1,1,1) counts, (1,1,2) does not.
constexpr AbsenceClassDef kRhombohedral[] = {
    {"  c  ", [](Index h, Index k, Index l) { return (h == k || k == l || h == l) && odd(h + k + l); }},
};
constexpr AbsenceClassDef kHexagonal[] = {
    {"61/65", [](Index h, Index k, Index l) { return h == 0 && k == 0 && not_multiple(l, 6); }},
    {"62=31", [](Index h, Index k, Index l) { return h == 0 && k == 0 && not_multiple(l, 3); }},
    {" 63  ", [](Index h, Index k, Index l) { return h == 0 && k == 0 && odd(l); }},
    {" -c- ", [](Index h, Index k, Index l) { return (h == 0 || k == 0 || h + k == 0) && odd(l); }},
    {" --c ", [](Index h, Index k, Index l) {
       return (2 * h + k == 0 || h + 2 * k == 0 || h - k == 0) && odd(l);
     }},
};
constexpr AbsenceClassDef kCubicP[] = {
    {"41/43", [](Index h, Index k, Index l) { return h == 0 && k == 0 && not_multiple(l, 4); }},
    {"42=21", [](Index h, Index k, Index l) { return h == 0 && k == 0 && odd(l); }},
    {" a-- ", [](Index h, Index, Index l) { return l == 0 && odd(h); }},
    {" b-- ", [](Index, Index k, Index l) { return l == 0 && odd(k); }},
    {" n-- ", [](Index h, Index k, Index l) { return l == 0 && odd(h + k); }},
    {" --n ", [](Index h, Index k, Index l) { return diagonal(h, k) && odd(l); }},
};
constexpr AbsenceClassDef kCubicI[] = {
    {"41/43", [](Index h, Index k, Index l) { return h == 0 && k == 0 && not_multiple(l, 4); }},
    {" a-- ", [](Index h, Index, Index l) { return l == 0 && odd(h); }},
    {" --d ", [](Index h, Index k, Index l) { return diagonal(h, k) && not_multiple(2 * h + l, 4); }},
};
constexpr AbsenceClassDef kCubicF[] = {
    {"41/43", [](Index h, Index k, Index l) { return h == 0 && k == 0 && not_multiple(l, 4); }},
    {" d-- ", [](Index h, Index k, Index l) { return l == 0 && not_multiple(h + k, 4); }},
    {" --c ", [](Index h, Index k, Index l) { return diagonal(h, k) && odd(l); }},
};
// clang-format on

std::span<const AbsenceClassDef> classes_of(int lattice_class) {
  // Triclinic and any unknown class get an empty span, so their class count is 0 and nothing is
  // accumulated.
  switch (lattice_class) {
    case kMP: return kMonoclinicP;
    case kMC: return kMonoclinicC;
    case kOP: return kOrthorhombicP;
    case kOA: return kOrthorhombicA;
    case kOB: return kOrthorhombicB;
    case kOC: return kOrthorhombicC;
    case kOI: return kOrthorhombicI;
    case kOF: return kOrthorhombicF;
    case kTP: return kTetragonalP;
    case kTI: return kTetragonalI;
    case kHR: return kRhombohedral;
    case kHP: return kHexagonal;
    case kCP: return kCubicP;
    case kCI: return kCubicI;
    case kCF: return kCubicF;
    default: return {};
  }
}

// A class counts as cubic when its constant lies from kCP to kCF inclusive.
bool is_cubic(int lattice_class) { return lattice_class >= kCP && lattice_class <= kCF; }

// Every class above lies on a zone or row (an index zero) or on a plane
// through a diagonal of the lattice (two indices equal or opposite, or one
// of the hexagonal diagonals), in any cyclic order of the indices: a
// reflection with none of these relations meets no class. Most reflections
// are told so here without the class tests.
bool may_meet_a_class(Index h, Index k, Index l) {
  // Covers every relation the tables test, including the cubic reorderings, since the equal and
  // opposite pairs are taken over all three index pairs. Example: (1,2,3) has no zero, no equal or
  // opposite pair, and 2*1+2 and 1+2*2 are not zero, so it is skipped.
  return h == 0 || k == 0 || l == 0 || h == k || h == -k || k == l || k == -l || h == l || h == -l ||
         2 * h + k == 0 || h + 2 * k == 0;
}

// A screw-axis row is absent whenever a glide zone that contains it is, so
// its evidence is the weakest of its own and theirs.
struct ScrewRow {
  // row and zones are class numbers in the table of lattice_class. For {kOP, 4, {6, 7, 9, 11}},
  // row 4 is "21-- " (h00, h odd), which lies in the -a-, -n-, --a and --n zones.
  int lattice_class;
  int row;
  std::array<int, 4> zones;  // 0 = unused
};
constexpr ScrewRow kScrewRows[] = {
    {kOP, 4, {6, 7, 9, 11}}, {kOP, 8, {1, 3, 10, 11}}, {kOP, 12, {2, 3, 5, 7}}, {kOA, 3, {4, 5, 6, 7}},
    {kOB, 5, {1, 2, 6, 7}},  {kOC, 7, {1, 2, 3, 4}},   {kTP, 2, {5, 6, 8, 0}},  {kTP, 7, {3, 4, 6, 0}},
    {kHP, 3, {4, 5, 0, 0}},  {kCP, 2, {3, 4, 5, 6}},
};

}  // namespace

// 0 for triclinic, which absence_table_lines reports in words instead of a table.
int absence_class_count(int lattice_class) { return static_cast<int>(classes_of(lattice_class).size()); }

std::string_view absence_class_heading(int lattice_class, int k, char lattice_current) {
  const auto defs = classes_of(lattice_class);
  // Five blanks keep the heading line the same width for a class number outside the table.
  if (k < 1 || k > static_cast<int>(defs.size())) return "     ";
  // The c glide of a C-centred cell is an a glide in the I-centred cell of
  // the same lattice.
  if (lattice_class == kMC && lattice_current == 'I') return " -a- ";
  return defs[k - 1].heading;
}

// repeats is cleared first, so counts never carry over from the previous reflection.
std::uint32_t absence_classes_met(int lattice_class, std::int32_t h, std::int32_t k, std::int32_t l,
                                  std::array<int, kMaxAbsenceClasses + 1>& repeats) {
  repeats.fill(0);
  const auto defs = classes_of(lattice_class);
  std::uint32_t mask = 0;
  auto test = [&](Index x, Index y, Index z) {
    for (std::size_t c = 0; c < defs.size(); ++c) {
      if (defs[c].counts(x, y, z)) {
        mask |= 1u << c;
        ++repeats[c + 1];
      }
    }
  };
  // For cubic P, (0,0,1) meets " n-- " twice, once as (0,1,0) and once as (1,0,0), so that class's
  // repeat count becomes 2 while its mask bit is set once.
  test(h, k, l);
  if (is_cubic(lattice_class)) {
    test(k, l, h);
    test(l, h, k);
  }
  return mask;
}

Sabs accumulate_absence_classes(const Store& st, std::int32_t reflection_count, int dataset,
                                const CrystalFrame& frame, int lattice_class) {
  const int n_classes = absence_class_count(lattice_class);
  AbsenceSums sums;

  const Matrix3& m = frame.transform;
  const char lattice = frame.lattice;
  const std::int32_t current = dataset;
  // Comparing with the identity once lets hkl skip the matrix product for every reflection.
  const bool identity = m == kIdentity3;
  if (n_classes > 0) {
    // One pass for all classes; sums per block of the store, added in block
    // order.
    const std::int64_t last = std::int64_t{reflection_count} + 1;
    std::vector<AbsenceSums> parts(static_cast<std::size_t>(block_count(1, last, kAbsenceBlock)));
    // Each block writes only its own slot of parts, and the parts are added afterwards in block
    // order, so the float sums are added in the same order whichever thread ran each block.
    parallel_blocks(1, last, kAbsenceBlock, [&](std::int64_t b, std::int64_t begin, std::int64_t end) {
      AbsenceSums part;  // on this thread until the block ends
      std::array<int, kMaxAbsenceClasses + 1> repeats{};
      for (std::int64_t i = begin; i < end; ++i) {
        // Reflections of other datasets are passed over.
        if (st.NDS[i] != current) continue;
        std::int32_t h, k, l;
        // A non-zero return from hkl leaves the reflection out.
        if (hkl(m, identity, st.H[i], st.K[i], st.L[i], h, k, l)) continue;
        // A reflection that latabs flags with a non-zero value, or that may_meet_a_class rules
        // out, never reaches the class tests.
        if (latabs(lattice, h, k, l) != 0 || !may_meet_a_class(h, k, l)) continue;
        const std::uint32_t met = absence_classes_met(lattice_class, h, k, l, repeats);
        if (met == 0) continue;
        const float used = absence_intensity(st.F[i], st.S[i]);
        const float ratio = absence_ratio(used, st.S[i]);
        for (int c = 1; c <= n_classes; ++c) {
          // A reflection met under several cubic reorderings adds to that class with its repeat
          // count.
          if (repeats[c] != 0) part.add(c, used, ratio, repeats[c]);
        }
      }
      parts[static_cast<std::size_t>(b)] = part;
    });
    for (const AbsenceSums& part : parts) sums.add(part);
  }

  // With no classes, sums is still empty when stored, so the Sabs holds no counts.
  Sabs classes;
  sums.store(classes, kMaxAbsenceClasses);
  return classes;
}

std::vector<std::string> absence_table_lines(const Sabs& sabs, int lattice_class, char lattice_current,
                                             bool listing) {
  const int n = absence_class_count(lattice_class);
  // Console lines get one leading blank; listing lines start at the first column.
  const std::string lead = listing ? "" : " ";
  if (n == 0) return {"", lead + "Systematic absences not required for triclinic"};

  std::string heading = blanks(7);
  std::string counts = lead + "N    ";
  std::string strong = lead + "N I>3s";
  std::string mean_i = lead + "<I>  ";
  std::string mean_ratio = lead + "<I/s>";
  // A value that fills its field (a count of 100000) would run into its
  // label or the value before it: a blank keeps them apart, the columns
  // after it moving one to the right.
  for (int c = 1; c <= n; ++c) {
    heading += " " + std::string(absence_class_heading(lattice_class, c, lattice_current));
    append_apart(counts, fmt_i(sabs.absence_class_count[c], 6));
    // The strong-count label "N I>3s" is one character longer than the other labels, so its first
    // field is one narrower to keep the columns under the headings.
    append_apart(strong, fmt_i(sabs.absence_class_strong_count[c], c == 1 ? 5 : 6));
    const float mean = sabs.absence_class_mean_intensity[c];
    // A mean of 1000 or more would fill its six columns with the decimal:
    // dropped, the mean keeps its column under the heading, with a blank
    // before it.
    if (mean > 999.9f)
      append_apart(mean_i, fmt_i(std::lround(mean), 6));
    else
      append_apart(mean_i, fmt_f(mean, 6, 1));
    append_apart(mean_ratio, fmt_f(sabs.absence_class_mean_i_over_sigma[c], 6, 1));
  }
  return {"", lead + "Systematic absence exceptions:", "", heading, "", counts, strong, mean_i, mean_ratio};
}

// Each mean I/sigma is lowered by 10/(count+2): a mean of 4.0 over 3 reflections becomes 4.0 -
// 10/5 = 2.0, and a class with no reflections loses 5. Element 0 stays 0.
std::array<float, kMaxAbsenceClasses + 1> corrected_absence_means(const Sabs& sabs, int lattice_class) {
  std::array<float, kMaxAbsenceClasses + 1> c{};
  for (int k = 1; k <= kMaxAbsenceClasses; ++k) {
    c[k] = sabs.absence_class_mean_i_over_sigma[k] -
           10.0f / static_cast<float>(sabs.absence_class_count[k] + 2);
  }
  // Because every minimum is read from this copy, a row lowered by one entry cannot feed its new
  // value into another, and the order of kScrewRows does not matter.
  const auto before = c;  // every replacement looks at the values before any
  for (const ScrewRow& r : kScrewRows) {
    if (r.lattice_class != lattice_class) continue;
    float smallest = before[r.row];
    // A zero pads the zones list and names no class, so it is skipped.
    for (int z : r.zones)
      if (z != 0) smallest = std::min(smallest, before[z]);
    c[r.row] = smallest;
  }
  return c;
}

}  // namespace tarvo
