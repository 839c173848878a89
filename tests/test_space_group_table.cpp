// The space-group table against independent references: the operators that
// python3-gemmi lists for each group in its setting (tests/data/space_groups,
// written by tools/make_space_group_fixtures.py), absence masks recomputed
// reflection by reflection from those operators, and values worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/session.hpp"
#include "core/space_groups.hpp"

namespace tarvo {
namespace {

// Translations are counted in 24ths because 24 is divisible by 2, 3, 4, 6 and 8, so halves,
// thirds, quarters, sixths and eighths all become exact integers: 1/3 is 8 and 3/4 is 18.
constexpr int kDen = 24;  // translations of the reference lists are in 1/24

// An operator with integral rotation and its translation in 1/24, reduced to
// [0, 24).
struct IntOp {
  // Row-major rotation: row i holds the coefficients of x, y, z in the i-th new coordinate, so
  // {0,-1,0, 1,0,0, 0,0,1} is (-y, x, z).
  std::array<int, 9> r{};
  std::array<int, 3> t{};
  // The defaulted three-way comparison orders by r, then t, lexicographically; std::set needs that
  // order and uses it to merge equal operators.
  auto operator<=>(const IntOp&) const = default;
};

// One group as the reference files describe it: a groups.tsv row, plus the operator and centring
// lines that follow its "entry" line in operators.txt.
struct Reference {
  std::string symbol;
  int it_number = 0;
  int order = 0;
  bool centrosymmetric = false;
  bool proper_only = false;
  std::vector<IntOp> ops;                   // gemmi's list without centring
  std::vector<std::array<int, 3>> centring;  // gemmi's centring vectors
  // Filled only after both files are read: each listed operator combined with each centring
  // vector. An entry with no "cen" lines gets an empty set.
  std::set<IntOp> full;                     // every operator modulo whole translations
};

// Adds centring vector c to the translation and reduces modulo 24. The double modulo keeps
// negative sums in range: 18 + 12 = 30 gives 6, and -6 gives 18.
IntOp combine_translation(const IntOp& op, const std::array<int, 3>& c) {
  IntOp out = op;
  for (int i = 0; i < 3; ++i) out.t[i] = ((op.t[i] + c[i]) % kDen + kDen) % kDen;
  return out;
}

// Parses the fixtures once and shares the result with every test that calls this function.
const std::map<int, Reference>& references() {
  // A function-local static initialised by a lambda: the files are read on the first call only,
  // and later calls return the same map.
  static const std::map<int, Reference> refs = [] {
    std::map<int, Reference> out;
    std::ifstream groups(std::string(TARVO_TEST_DATA) + "/space_groups/groups.tsv");
    // A failed open records a test failure, but parsing still goes on and yields no entries. Any
    // later at() lookup would then throw.
    EXPECT_TRUE(groups.good());
    std::string line;
    while (std::getline(groups, line)) {
      // Blank lines and lines starting with '#' are skipped.
      if (line.empty() || line[0] == '#') continue;
      std::istringstream in(line);
      int entry = 0, centro = 0, proper = 0;
      Reference ref;
      in >> entry >> ref.symbol >> ref.it_number >> ref.order >> centro >> proper;
      ref.centrosymmetric = centro != 0;
      ref.proper_only = proper != 0;
      // A repeated entry number overwrites the earlier row.
      out[entry] = ref;
    }
    std::ifstream ops(std::string(TARVO_TEST_DATA) + "/space_groups/operators.txt");
    EXPECT_TRUE(ops.good());
    // The reference that later "op" and "cen" lines attach to. Each "entry N" line switches it.
    Reference* current = nullptr;
    while (std::getline(ops, line)) {
      std::istringstream in(line);
      std::string kind;
      in >> kind;
      // Lines of any other kind are ignored.
      if (kind == "entry") {
        int entry = 0;
        in >> entry;
        // at() throws std::out_of_range for an entry missing from groups.tsv, which is why
        // groups.tsv is read first.
        current = &out.at(entry);
      } else if (kind == "op") {
        IntOp op;
        // Nine rotation integers, then three translations already in 24ths.
        for (int& v : op.r) in >> v;
        for (int& v : op.t) in >> v;
        current->ops.push_back(op);
      } else if (kind == "cen") {
        std::array<int, 3> c{};
        for (int& v : c) in >> v;
        current->centring.push_back(c);
      }
    }
    // Duplicates produced by different op/centring pairs collapse in the set. So the set size can
    // be smaller than ops × centring.
    for (auto& [entry, ref] : out)
      for (const IntOp& op : ref.ops)
        for (const auto& c : ref.centring) ref.full.insert(combine_translation(op, c));
    return out;
  }();
  return refs;
}

// A translation of the program's list in 1/24, modulo 1.
int to_24ths(float t) {
  const float scaled = t * kDen;
  const float rounded = std::round(scaled);
  EXPECT_NEAR(scaled, rounded, 1e-3) << "translation " << t << " is no multiple of 1/24";
  return ((static_cast<int>(rounded) % kDen) + kDen) % kDen;
}

// Elements 0 to 8 of a SymOp are read as the rotation and 9 to 11 as the translation, the same
// layout that decode_generator's expected values use.
IntOp to_int_op(const SymOp& op) {
  IntOp out;
  // lround rounds float rotation entries that are off by rounding error to the nearest integer.
  for (int i = 0; i < 9; ++i) out.r[i] = static_cast<int>(std::lround(op[i]));
  for (int i = 0; i < 3; ++i) out.t[i] = to_24ths(op[9 + i]);
  return out;
}

// Every operator of the entry's group: the expanded list with the centring
// translations and, when the lattice letter says so, the inversion at the
// origin. Returns the number of operators made, duplicates included.
int whole_group(int entry, std::set<IntOp>& full) {
  std::array<SymOp, Symm::kMaxOperators + 1> ops{};
  ops[1] = kIdentityOp;
  const int count = expsym(entry, ops);
  int made = 0;
  // Each listed operator is taken once or twice (signs +1 and -1) and combined with every centring
  // vector. So made = count × (2 if centrosymmetric, else 1) × number of centring vectors.
  for (int k = 1; k <= count; ++k) {
    for (int sign : {1, -1}) {
      if (sign < 0 && !is_centrosymmetric(entry)) continue;
      for (const auto& c : centring_translations(lattice_letter(entry))) {
        SymOp op = ops[k];
        // Negating all twelve elements turns (R, t) into (-R, -t). That is the operator preceded
        // by the inversion at the origin.
        for (int i = 0; i < 12; ++i) op[i] *= static_cast<float>(sign);
        // The centring vector is added in fractions before conversion; to_int_op then reduces the
        // sum modulo 1.
        for (int i = 0; i < 3; ++i) op[9 + i] += c[i];
        full.insert(to_int_op(op));
        ++made;
      }
    }
  }
  // The caller compares made with the set size. Any shortfall means two combinations gave the same
  // operator.
  return made;
}

// Formats the rotation, a bar, then the translation in 24ths, for failure messages.
std::string describe(const IntOp& op) {
  std::ostringstream out;
  for (int v : op.r) out << v << ' ';
  out << "| " << op.t[0] << ' ' << op.t[1] << ' ' << op.t[2];
  return out.str();
}

// The expanded generators, with centring and inversion, are exactly gemmi's
// group for that symbol in that setting: no operator missing, none extra,
// none made twice.
TEST(SpaceGroupTable, EveryEntryExpandsToItsGroup) {
  for (int entry = 1; entry <= kSpaceGroupEntries; ++entry) {
    const Reference& ref = references().at(entry);
    // The trace adds the raw record to every failure inside the loop, so a wrong operator can be
    // traced back to its coding.
    SCOPED_TRACE(testing::Message() << "entry " << entry << ' ' << ref.symbol << " record '"
                                    << entry_record(entry) << "'");
    std::set<IntOp> ours;
    const int made = whole_group(entry, ours);
    // A set smaller than made means two sign/centring/operator combinations coincide.
    EXPECT_EQ(made, static_cast<int>(ours.size())) << "an operator is made twice";
    // Checked in both directions, so together with the duplicate check the two groups must be
    // equal as sets.
    for (const IntOp& op : ref.full)
      if (!ours.count(op)) ADD_FAILURE() << "missing " << describe(op);
    for (const IntOp& op : ours)
      if (!ref.full.count(op)) ADD_FAILURE() << "extra " << describe(op);
  }
}

// Laue class of a group worked out from its rotations: the group of +-R.
int laue_number_of(const Reference& ref) {
  std::set<std::array<int, 9>> laue;
  for (const IntOp& op : ref.ops) {
    laue.insert(op.r);
    std::array<int, 9> minus = op.r;
    for (int& v : minus) v = -v;
    laue.insert(minus);
  }
  // Takes the rotation by value so the brace-initialised marker arrays can be passed directly.
  auto has = [&](std::array<int, 9> r) { return laue.count(r) != 0; };
  const std::array<int, 9> four_z = {0, -1, 0, 1, 0, 0, 0, 0, 1};      // -y, x, z
  const std::array<int, 9> two_z = {-1, 0, 0, 0, -1, 0, 0, 0, 1};      // -x, -y, z
  // The cyclic permutation (z, x, y) separates the classes whose threefold axis lies along a body
  // diagonal from those whose threefold axis lies along z.
  const std::array<int, 9> three_111 = {0, 0, 1, 1, 0, 0, 0, 1, 0};    // z, x, y
  const std::array<int, 9> two_110 = {0, 1, 0, 1, 0, 0, 0, 0, -1};     // y, x, -z
  switch (laue.size()) {
    case 2: return 1;
    case 4: return 2;
    // Eight members: a fourfold about z decides between 4 and 3. Only the z axis is tried.
    case 8: return has(four_z) ? 4 : 3;
    case 16: return 5;
    case 6: return has(three_111) ? 6 : 7;
    case 12:
      // Of the twelve-member sets, those containing the twofold about z are classed 11 before the
      // threefold and diagonal twofold are looked at.
      if (has(two_z)) return 11;
      if (has(three_111)) return 8;
      return has(two_110) ? 10 : 9;
    case 24: return has(three_111) ? 13 : 12;
    // 48 members is the full cubic set. The Expsym test below also treats class 14 as m-3m.
    case 48: return 14;
    // Any other size returns 0, which can never match laue_number.
    default: return 0;
  }
}

// Number, order, marks, Laue class and printed symbol of all 413 entries
// against the reference table.
TEST(SpaceGroupTable, EntryFieldsMatchTheReference) {
  for (int entry = 1; entry <= kSpaceGroupEntries; ++entry) {
    const Reference& ref = references().at(entry);
    SCOPED_TRACE(testing::Message() << "entry " << entry << ' ' << ref.symbol);
    EXPECT_EQ(entry_it_number(entry), ref.it_number);
    EXPECT_EQ(is_centrosymmetric(entry), ref.centrosymmetric);
    EXPECT_EQ(is_chiral(entry), ref.proper_only);
    EXPECT_EQ(laue_number(entry), laue_number_of(ref));
    // spgnam pads with blanks, so the name is trimmed before comparison with the symbol column.
    EXPECT_EQ(std::string(trimmed(spgnam(entry))), ref.symbol);
    std::array<SymOp, Symm::kMaxOperators + 1> ops{};
    ops[1] = kIdentityOp;
    const int count = expsym(entry, ops);
    // At most 24 operators are listed per entry; inversion and centring are applied separately.
    EXPECT_LE(count, 24);
    // The group order is rebuilt from its factors. For Fm-3m (entry 239), 24 listed operators ×
    // the four F centring vectors × 2 for inversion gives 192.
    const int order = count * static_cast<int>(centring_translations(lattice_letter(entry)).size()) *
                      (is_centrosymmetric(entry) ? 2 : 1);
    EXPECT_EQ(order, ref.order);
  }
}

// Properties of the coding that the expansion relies on.
TEST(SpaceGroupTable, RecordsAreWellFormed) {
  for (int entry = 1; entry <= kSpaceGroupEntries; ++entry) {
    SCOPED_TRACE(testing::Message() << "entry " << entry << " '" << entry_record(entry) << "'");
    const std::string_view record = entry_record(entry);
    // ASSERT ends the whole test, not just this entry, because the substr calls below assume an
    // 18-character record.
    ASSERT_EQ(record.size(), 18u);
    EXPECT_NE(std::string_view("PABCIFOR").find(lattice_letter(entry)), std::string_view::npos);
    const std::string_view generators = generator_code(entry);
    bool ended = false;
    // The generator code is read as four 3-character slots. Once one slot begins with a blank,
    // every later slot must be all blanks.
    for (int slot = 0; slot < 4; ++slot) {
      const std::string_view g = generators.substr(3 * slot, 3);
      if (g[0] == ' ') ended = true;
      if (ended) {
        EXPECT_EQ(g, "   ");
        continue;
      }
      // A centrosymmetric entry lists proper rotations only.
      const SymOp op = decode_generator(g);
      // Determinant by expansion along the first row. The rotation entries are small integers, so
      // the float result is exact, and comparing to 1.0f with == holds.
      const float det = op[0] * (op[4] * op[8] - op[5] * op[7]) - op[1] * (op[3] * op[8] - op[5] * op[6]) +
                        op[2] * (op[3] * op[7] - op[4] * op[6]);
      // A centrosymmetric entry must list only proper rotations (determinant 1), since whole_group
      // adds the inversion itself. Non-centrosymmetric entries are decoded but not checked.
      if (is_centrosymmetric(entry)) { EXPECT_EQ(det, 1.0f) << g; }
    }
  }
}

// The records that are fixed beforehand, character for character, with their
// numbers and frequencies.
TEST(SpaceGroupTable, FixedRecords) {
  struct Case {
    int entry;
    std::string_view record;
    int it_number;
    // A negative value skips the frequency check for that case.
    int csd;  // -1: not given
  };
  const Case cases[] = {
      {1, "APL               ", 2, 8646},   {2, "ap1               ", 1, 700},
      {3, "bp2   aEi         ", 3, 29},     {6, "bpA   aGi         ", 4, 3543},
      {12, "BPAc  aGk         ", 14, 19410}, {13, "BPAn  cGk         ", 14, 19410},
      {14, "bc2   aEi         ", 5, 552},   {17, "BC2c  aEk         ", 15, 3696},
      {22, "BI2a  cEi         ", 15, 3696}, {24, "cp222 aeIaEi      ", 16, 14},
      {26, "CPmmm aeIaEi      ", 47, 7},    {54, "CPnma ceKaGi      ", 62, -1},
      {84, "DP4m  aeIeAI      ", 83, 13},   {96, "DIDa  ceKhBJ      ", 88, -1},
      {151, "GPM   eOI         ", 147, 54}, {155, "GOM   eOI         ", 148, 232},
      {156, "FRM   IAE         ", 148, 232}, {177, "IPM1m eOIeai      ", 162, 0},
      {192, "LP6mmmeOIaeIEAi   ", 191, 3},  {203, "LPImmceOIaeKEAi   ", 194, -1},
      {222, "NPmMm aeIaEiIAEEAi", 221, 12}, {226, "npD32 ceKaGkIAEHBj", 213, -1},
      {233, "NiN3m aeIaEiIAEEAI", 217, 19}, {244, "NFdMm dfKbGlIAEHBk", 227, -1},
      {246, "Cp2mm AeiAEi      ", 25, 9},   {413, "CIcab agKCek      ", 73, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "entry " << c.entry);
    // The whole 18-character record is compared, trailing blanks included.
    EXPECT_EQ(entry_record(c.entry), c.record);
    EXPECT_EQ(entry_it_number(c.entry), c.it_number);
    if (c.csd >= 0) { EXPECT_EQ(entry_csd_frequency(c.entry), c.csd); }
  }
}

// One frequency per space-group number; the values not fixed beforehand are
// the database share scaled so that number 14 (34.5694 %) counts 19410.
TEST(SpaceGroupTable, Frequencies) {
  std::map<int, int> by_number;
  for (int entry = 1; entry <= kSpaceGroupEntries; ++entry) {
    // The first entry with a given IT number sets that number's frequency. Every later entry with
    // the same number must repeat it exactly.
    const auto [it, inserted] = by_number.emplace(entry_it_number(entry), entry_csd_frequency(entry));
    if (!inserted) { EXPECT_EQ(it->second, entry_csd_frequency(entry)) << "entry " << entry; }
  }
  // After merging, every number from the table must appear, giving exactly 230 distinct keys.
  EXPECT_EQ(by_number.size(), 230u);
  // Hand calculation: share in percent x 19410 / 34.5694.
  struct Case {
    int it_number, csd;
  };
  // The expected values are the hand results rounded to the nearest integer: 109.49 gives 109, and
  // 8.82 gives 9.
  const Case cases[] = {
      {19, 4065},  // 7.2397 % -> 4064.94
      {61, 1875},  // 3.3389 % -> 1874.72
      {33, 775},   // 1.3807 % -> 775.24
      {92, 109},   // 0.1950 % -> 109.49
      {227, 9},    // 0.0157 % -> 8.82
      {162, 0},    // fixed beforehand, whatever the share
  };
  for (const Case& c : cases) EXPECT_EQ(by_number.at(c.it_number), c.csd) << "No. " << c.it_number;
}

TEST(SpaceGroupTable, DecodeGenerator) {
  struct Case {
    std::string_view code;
    SymOp op;
  };
  // A third has no exact float value, which is why the elements are compared with EXPECT_FLOAT_EQ
  // (a few ULPs) rather than ==.
  const float third = 1.0f / 3.0f;
  const Case cases[] = {
      {"aGk", {-1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0.5f, 0.5f}},
      {"eOI", {0, -1, 0, 1, -1, 0, 0, 0, 1, 0, 0, 0}},
      {"IAE", {0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"DhM", {1, 0, 0, 0, -1, 0, 0, 0, 1, 0.75f, 0.75f, third}},
      {"bFn", {-1, 0, 0, 0, 1, 0, 0, 0, -1, 0.25f, 0.25f, 2 * third}},
      {"cLj", {-1, 0, 0, 0, 0, 1, 0, 0, -1, 0.5f, 0.75f, 0.25f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const SymOp op = decode_generator(c.code);
    // All twelve elements are checked, translations included.
    for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(op[i], c.op[i]) << "element " << i;
  }
  // A code whose last character is not accepted, and a code only two characters long, must both
  // throw rather than decode.
  EXPECT_THROW(decode_generator("aGo"), std::invalid_argument);
  EXPECT_THROW(decode_generator("aG"), std::invalid_argument);
}

TEST(SpaceGroupTable, Expsym) {
  std::array<SymOp, Symm::kMaxOperators + 1> ops{};
  ops[1] = kIdentityOp;
  struct Case {
    int entry;
    int count;
  };
  // P-1, P1, P2(1)/c, Pm-3m (inversion not listed), Fm-3m, Ia-3d, P6(1)22, R-3 on both axes.
  const Case cases[] = {{1, 1}, {2, 1}, {12, 2}, {222, 24}, {239, 24}, {237, 24}, {200, 12}, {155, 3}, {156, 3}};
  // The same ops array is reused for every call; only the returned count is checked here.
  for (const Case& c : cases) EXPECT_EQ(expsym(c.entry, ops), c.count) << "entry " << c.entry;

  // After expanding P2(1)/c, slot 2 holds the screw/glide operator, while slot 1 is the identity.
  expsym(12, ops);  // (-x, y+1/2, -z+1/2)
  const SymOp p21c = {-1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0.5f, 0.5f};
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(ops[2][i], p21c[i]);

  // P6(1)22: translations are sums of the generators' and stay unreduced.
  const int n = expsym(200, ops);
  bool seven_sixths = false;
  for (int k = 1; k <= n; ++k) seven_sixths = seven_sixths || std::fabs(ops[k][11] - 7.0f / 6.0f) < 1e-5f;
  EXPECT_TRUE(seven_sixths);

  // Every m-3m entry has 24 operators.
  for (int entry = 1; entry <= kSpaceGroupEntries; ++entry)
    if (laue_number(entry) == 14) { EXPECT_EQ(expsym(entry, ops), 24) << "entry " << entry; }

  // The Session overload reads the entry from s.spag and writes the operators and their count into
  // s.symm. The console gets an empty script.
  ScriptedConsole con("");
  Session s(con);
  s.spag.space_group_entry = 29;  // P2(1)2(1)2(1)
  expsym(s);
  EXPECT_EQ(s.symm.symmetry_operator_count, 4);
  EXPECT_EQ(s.symm.symmetry_operators[1], kIdentityOp);
  // Entries outside 1..413 throw: 0 lies below the range and 414 is one past the last entry.
  EXPECT_THROW(expsym(0, ops), std::out_of_range);
  EXPECT_THROW(expsym(414, ops), std::out_of_range);
}

TEST(SpaceGroupTable, Spgnam) {
  struct Case {
    int entry;
    std::string_view text;  // every character written, blanks included
  };
  const Case cases[] = {
      {1, "P-1   "},          {4, "P2/m  "},          {12, "P2(1)/c  "}, {29, "P2(1)2(1)2(1) "},
      {155, "R-3   "},        {156, "R-3   "},        {210, "Pm-3  "},   {213, "Pa-3  "},
      {185, "P6/m  "},        {91, "P4(2)/n  "},      {167, "R3m  "},    {166, "R3m  "},
      {203, "P6(3)/mmc"},     {97, "P4/mmm"},         {26, "Pmmm "},     {211, "P23  "},
      {150, "I4(1)/acd"},     {102, "P-42(1)m "},
  };
  // The expected strings keep their trailing blanks, so padding changes are caught.
  for (const Case& c : cases) EXPECT_EQ(spgnam(c.entry), c.text) << "entry " << c.entry;

  // Filled with 'x' so the check shows that every one of the 16 characters is overwritten.
  std::array<char, 16> field;
  field.fill('x');
  // The buffer overload pads the rest of the field with blanks. It returns 9, the length of the
  // padded name "P2(1)/c  " that spgnam(12) gives.
  EXPECT_EQ(spgnam(12, field), 9);
  EXPECT_EQ(std::string_view(field.data(), field.size()), "P2(1)/c         ");
  std::array<char, 4> narrow{};
  // Only four characters fit and are written, yet the return is 14, the full length of
  // "P2(1)2(1)2(1) ".
  EXPECT_EQ(spgnam(29, narrow), 14);
  EXPECT_EQ(std::string_view(narrow.data(), narrow.size()), "P2(1");
}

// ------------------------------------------------------------------ settings

// The searchable settings of each lattice class in search order; consecutive
// settings of one entry show their axes codes in brackets, none for code 1
// alone.
TEST(SpaceGroupTable, SettingsOfEachLatticeClass) {
  // For each lattice class, the names in search order. A parenthesised group of digits lists the
  // axes codes of consecutive settings that share one entry.
  const std::map<int, std::string> expected = {
      {1, "P-1, P1"},
      {2, "P2, P2/m, Pm, P2(1), P2(1)/m, P2/c (14), P2/n, Pc (14), Pn, P2(1)/c (14), P2(1)/n"},
      {3, "C2, C2/m, Cm, C2/c, Cc, I2, I2/m, Im, I2/a, Ia"},
      {4, "P222, Pmm2 (153), Pmmm, P222(1) (153), P2(1)2(1)2 (153), P2(1)2(1)2(1), Pmc2(1) (123456), "
          "Pmma (123456), Pma2 (123456), Pmn2(1) (123456), Pmmn (153), Pcc2 (153), Pccm (153), "
          "Pca2(1) (123456), Pbcm (123456), Pbam (153), Pba2 (153), Pna2(1) (123456), Pnma (123456), "
          "Pmna (123456), Pnc2 (123456), Pnnm (153), Pnn2 (153), Pnnn, Pban (153), Pnna (123456), "
          "Pcca (123456), Pccn (153), Pbcn (123456), Pbca (12)"},
      {5, "C222(1) (3), C222 (3), Cmmm (3), Cmm2 (3), Amm2 (16), Cmc2(1) (34), Cmcm (34), Ama2 (16), "
          "Cmma (3), Abm2 (16), Cccm (3), Ccc2 (3), Cmca (34), Aba2 (16), Ccca (3)"},
      {6, "C222(1) (5), C222 (5), Cmmm (5), Cmm2 (5), Amm2 (23), Cmc2(1) (56), Cmcm (56), Ama2 (23), "
          "Cmma (5), Abm2 (23), Cccm (5), Ccc2 (5), Cmca (56), Aba2 (23), Ccca (5)"},
      {7, "C222(1), C222, Cmmm, Cmm2, Amm2 (45), Cmc2(1) (12), Cmcm (12), Ama2 (45), Cmma, Abm2 (45), "
          "Cccm, Ccc2, Cmca (12), Aba2 (45), Ccca"},
      {8, "I222, I2(1)2(1)2(1), Imm2 (153), Immm, Ima2 (123456), Imma (153), Iba2 (153), Ibam (153), Ibca"},
      {9, "Fmm2 (153), Fmmm, F222, Fdd2 (153), Fddd"},
      {10, "P-4, P4/m, P4, P4(2)/m, P4(2), P4(1), P4(3), P4/n, P4(2)/n, P4/mmm, P422, P-42m, P-4m2, "
           "P4mm, P-42(1)m, P42(1)2, P4(2)22, P4(2)2(1)2, P4(1)22, P4(3)22, P4(1)2(1)2, P4(3)2(1)2, "
           "P4(2)/mmc, P-42c, P4(2)mc, P-42(1)c, P4/mbm, P-4b2, P4bm, P4(2)bc, P4(2)/mbc, P4(2)/mcm, "
           "P-4c2, P4(2)cm, P4/mcc, P4cc, P4(2)/mnm, P-4n2, P4(2)nm, P4/mnc, P4nc, P4/nmm, P4(2)/nmc, "
           "P4/nbm, P4(2)/nbc, P4(2)/ncm, P4/ncc, P4(2)/nnm, P4/nnc"},
      {11, "I-4, I4/m, I4, I4(1), I4(1)/a, I-42m, I4/mmm, I-4m2, I422, I4mm, I4(1)22, I-42d, I4(1)md, "
           "I4/mcm, I4cm, I-4c2, I4(1)cd, I4(1)/amd, I4(1)/acd"},
      {12, "R-3, R3, R3m, R32, R-3m, R3c, R-3c"},
      {13, "P-3, P3, P3(1), P3(2), R-3, R3, P-3m1, P321, P3m1, P3(1)21, P3(2)21, P-3c1, P3c1, R3m, R32, "
           "R-3m, R3c, R-3c, P31m, P-31m, P312, P3(1)12, P3(2)12, P-31c, P31c, P-6, P6, P6/m, P6(3)/m, "
           "P6(3), P6(2), P6(4), P6(1), P6(5), P6/mmm, P-62m, P622, P-6m2, P6mm, P6(3)22, P6(2)22, "
           "P6(4)22, P6(1)22, P6(5)22, P6(3)mc, P6(3)/mmc, P-62c, P6(3)cm, P6(3)/mcm, P-6c2, P6/mcc, "
           "P6cc"},
      {14, "Pm-3, P23, P2(1)3, Pa-3 (12), Pn-3, Pm-3m, P-43m, P432, P4(2)32, P4(1)32, P4(3)32, P-43n, "
           "Pm-3n, Pn-3m, Pn-3n"},
      {15, "Im-3, I23, I2(1)3, Ia-3, Im-3m, I-43m, I432, I4(1)32, I-43d, Ia-3d"},
      {16, "Fm-3, F23, Fd-3, F-43m, Fm-3m, F432, F4(1)32, F-43c, Fm-3c, Fd-3m, Fd-3c"},
  };
  // Number of settings per lattice class. Comparing the whole map also catches a class with no
  // settings or an unexpected class.
  const std::map<int, int> counts = {{1, 2},  {2, 14}, {3, 10},  {4, 120}, {5, 22},  {6, 22},
                                     {7, 22}, {8, 22}, {9, 9},   {10, 49}, {11, 19}, {12, 7},
                                     {13, 52}, {14, 16}, {15, 10}, {16, 11}};
  // Runs of consecutive settings with the same entry. An entry that comes back after another one
  // starts a new run.
  std::map<int, std::vector<std::pair<int, std::string>>> runs;  // entry and its axes codes
  std::map<int, int> seen;
  for (int setting = 1; setting <= kSpaceGroupSettings; ++setting) {
    const int group = setting_lattice_group(setting);
    const int entry = setting_entry(setting);
    ++seen[group];
    EXPECT_GE(entry, 1);
    EXPECT_LE(entry, kStandardSpaceGroupEntries);
    // The stored chiral bit is 1 exactly when the entry is chiral.
    EXPECT_EQ(setting_chiral_bit(setting), is_chiral(entry) ? 1 : 0) << "setting " << setting;
    auto& list = runs[group];
    // The axes codes are single digits, so '0' + code gives the digit character.
    const char code = static_cast<char>('0' + setting_axes_code(setting));
    if (!list.empty() && list.back().first == entry)
      list.back().second += code;
    else
      list.emplace_back(entry, std::string(1, code));
    // The rhombohedral entries: on rhombohedral axes for hR, on hexagonal
    // axes (lattice O) for hP.
    if (group == kHR) { EXPECT_EQ(lattice_letter(entry), 'R'); }
    if (group == kHP) { EXPECT_NE(lattice_letter(entry), 'R'); }
  }
  // Checked before the names, so a miscounted class shows up even when its names match.
  EXPECT_EQ(seen, counts);
  for (const auto& [group, want] : expected) {
    std::string got;
    for (const auto& [entry, codes] : runs[group]) {
      if (!got.empty()) got += ", ";
      got += trimmed(spgnam(entry));
      // A run consisting only of code 1 prints no brackets. "11" or any other code string does.
      if (codes != "1") got += " (" + codes + ")";
    }
    EXPECT_EQ(got, want) << "lattice class " << group;
  }
}

// The absence classes of each lattice class, on the current axes: the
// reflections that a glide plane or screw axis would extinguish.
using ClassCondition = std::function<bool(int, int, int)>;

// In C++ a negative odd number has remainder -1, so the != 0 test also holds for negative indices.
bool odd(int n) { return n % 2 != 0; }

// Conditions are listed per lattice class. Bit i of a setting's absence mask stands for the i-th
// condition of its class.
const std::map<int, std::vector<ClassCondition>>& absence_classes() {
  static const std::map<int, std::vector<ClassCondition>> classes = {
      {1, {}},
      {2,
       {[](int h, int k, int l) { return h == 0 && l == 0 && odd(k); },  // -21-
        [](int h, int k, int) { return k == 0 && odd(h); },              // -a-
        [](int, int k, int l) { return k == 0 && odd(l); },              // -c-
        [](int h, int k, int l) { return k == 0 && odd(h + l); }}},      // -n-
      {3, {[](int, int k, int l) { return k == 0 && odd(l); }}},
      {4,
       {[](int h, int k, int) { return h == 0 && odd(k); },              // b--
        [](int h, int, int l) { return h == 0 && odd(l); },              // c--
        [](int h, int k, int l) { return h == 0 && odd(k + l); },        // n--
        [](int h, int k, int l) { return k == 0 && l == 0 && odd(h); },  // 21--
        [](int, int k, int l) { return k == 0 && odd(l); },              // -c-
        [](int h, int k, int) { return k == 0 && odd(h); },              // -a-
        [](int h, int k, int l) { return k == 0 && odd(h + l); },        // -n-
        [](int h, int k, int l) { return h == 0 && l == 0 && odd(k); },  // -21-
        [](int h, int, int l) { return l == 0 && odd(h); },              // --a
        [](int, int k, int l) { return l == 0 && odd(k); },              // --b
        [](int h, int k, int l) { return l == 0 && odd(h + k); },        // --n
        [](int h, int k, int l) { return h == 0 && k == 0 && odd(l); }}},  // --21
      {5,
       {[](int h, int k, int) { return h == 0 && odd(k); },
        [](int h, int, int l) { return h == 0 && odd(l); },
        [](int h, int k, int l) { return k == 0 && l == 0 && odd(h); },
        [](int h, int k, int) { return k == 0 && odd(h); },
        [](int h, int k, int l) { return k == 0 && odd(h + l); },
        [](int h, int, int l) { return l == 0 && odd(h); },
        [](int h, int k, int l) { return l == 0 && odd(h + k); }}},
      {6,
       {[](int h, int k, int) { return h == 0 && odd(k); },
        [](int h, int k, int l) { return h == 0 && odd(k + l); },
        [](int, int k, int l) { return k == 0 && odd(l); },
        [](int h, int k, int) { return k == 0 && odd(h); },
        [](int h, int k, int l) { return h == 0 && l == 0 && odd(k); },
        [](int, int k, int l) { return l == 0 && odd(k); },
        [](int h, int k, int l) { return l == 0 && odd(h + k); }}},
      {7,
       {[](int h, int, int l) { return h == 0 && odd(l); },
        [](int h, int k, int l) { return h == 0 && odd(k + l); },
        [](int, int k, int l) { return k == 0 && odd(l); },
        [](int h, int k, int l) { return k == 0 && odd(h + l); },
        [](int h, int, int l) { return l == 0 && odd(h); },
        [](int, int k, int l) { return l == 0 && odd(k); },
        [](int h, int k, int l) { return h == 0 && k == 0 && odd(l); }}},
      {8,
       {[](int h, int k, int) { return h == 0 && odd(k); },
        [](int h, int, int l) { return h == 0 && odd(l); },
        [](int, int k, int l) { return k == 0 && odd(l); },
        [](int h, int k, int) { return k == 0 && odd(h); },
        [](int h, int, int l) { return l == 0 && odd(h); },
        [](int, int k, int l) { return l == 0 && odd(k); }}},
      {9,
       {[](int h, int k, int l) { return h == 0 && (k + l) % 4 != 0; },
        [](int h, int k, int l) { return k == 0 && (h + l) % 4 != 0; },
        [](int h, int k, int l) { return l == 0 && (h + k) % 4 != 0; }}},
      {10,
       {[](int h, int k, int l) { return h == 0 && k == 0 && l % 4 != 0; },
        [](int h, int k, int l) { return h == 0 && k == 0 && odd(l); },
        [](int h, int k, int l) { return l == 0 && odd(h + k); },
        [](int h, int k, int) { return (h == 0 || k == 0) && odd(h + k); },
        [](int h, int k, int l) { return (h == 0 || k == 0) && odd(l); },
        [](int h, int k, int l) { return (h == 0 || k == 0) && odd(h + k + l); },
        [](int h, int k, int l) { return (h == 0 || k == 0) && l == 0 && odd(h + k); },
        [](int h, int k, int l) { return std::abs(h) == std::abs(k) && odd(l); }}},
      {11,
       {[](int h, int k, int l) { return h == 0 && k == 0 && l % 4 != 0; },
        [](int h, int, int l) { return l == 0 && odd(h); },
        [](int h, int k, int l) { return (h == 0 || k == 0) && odd(l); },
        [](int h, int k, int l) { return std::abs(h) == std::abs(k) && (2 * h + l) % 4 != 0; }}},
      {12, {[](int h, int k, int l) { return (h == k || k == l || h == l) && odd(h + k + l); }}},
      {13,
       {[](int h, int k, int l) { return h == 0 && k == 0 && l % 6 != 0; },
        [](int h, int k, int l) { return h == 0 && k == 0 && l % 3 != 0; },
        [](int h, int k, int l) { return h == 0 && k == 0 && odd(l); },
        [](int h, int k, int l) { return (h == 0 || k == 0 || h + k == 0) && odd(l); },
        [](int h, int k, int l) { return (2 * h + k == 0 || h + 2 * k == 0 || h == k) && odd(l); }}},
      {14,
       {[](int h, int k, int l) { return h == 0 && k == 0 && l % 4 != 0; },
        [](int h, int k, int l) { return h == 0 && k == 0 && odd(l); },
        [](int h, int, int l) { return l == 0 && odd(h); },
        [](int, int k, int l) { return l == 0 && odd(k); },
        [](int h, int k, int l) { return l == 0 && odd(h + k); },
        [](int h, int k, int l) { return std::abs(h) == std::abs(k) && odd(l); }}},
      {15,
       {[](int h, int k, int l) { return h == 0 && k == 0 && l % 4 != 0; },
        [](int h, int, int l) { return l == 0 && odd(h); },
        [](int h, int k, int l) { return std::abs(h) == std::abs(k) && (2 * h + l) % 4 != 0; }}},
      {16,
       {[](int h, int k, int l) { return h == 0 && k == 0 && l % 4 != 0; },
        [](int h, int k, int l) { return l == 0 && (h + k) % 4 != 0; },
        [](int h, int k, int l) { return std::abs(h) == std::abs(k) && odd(l); }}},
  };
  // Built once on first use, like references().
  return classes;
}

// Standard indices from current ones for each axes code (standard axes in
// terms of the current ones: 1 a,b,c; 2 b,a,-c; 3 b,c,a; 4 c,-b,a; 5 c,a,b;
// 6 a,-c,b); indices change as the axes do.
std::array<int, 3> to_standard(int axes_code, int h, int k, int l) {
  // Code 4 maps the current (1, 0, 2) to the standard (2, 0, 1), because the current c axis is the
  // standard a.
  switch (axes_code) {
    case 2: return {k, h, -l};
    case 3: return {k, l, h};
    case 4: return {l, -k, h};
    case 5: return {l, h, k};
    case 6: return {h, -l, k};
    // Code 1, and any code not handled above, leaves the indices unchanged.
    default: return {h, k, l};
  }
}

// Systematically absent: some operator (R, t) keeps the indices (h R = h)
// and shifts the phase by h.t, not a whole number of turns.
bool absent(const Reference& ref, const std::array<int, 3>& h) {
  for (const IntOp& op : ref.full) {
    bool fixed = true;
    // The row vector h times R, compared component by component. Component j is the sum of h[i] ×
    // r[3i + j].
    for (int j = 0; j < 3 && fixed; ++j) fixed = h[0] * op.r[j] + h[1] * op.r[3 + j] + h[2] * op.r[6 + j] == h[j];
    // The phase is h·t in 24ths; a nonzero remainder means a fraction of a turn. For (-x, y+1/2,
    // -z+1/2), t = (0, 12, 12): h = (0, 1, 0) is kept and gives 12, so it is absent, while (0, 2,
    // 0) gives 24 and is allowed.
    if (fixed && (h[0] * op.t[0] + h[1] * op.t[1] + h[2] * op.t[2]) % kDen != 0) return true;
  }
  return false;
}

// A bit is set only when every reflection of that condition inside the box is absent in the
// reference group, read on standard axes.
int brute_force_mask(int lattice_group, int axes_code, const Reference& ref) {
  // A box of ±12 holds at least two full periods of every modulus the conditions use (2, 3, 4 and
  // 6).
  constexpr int kBox = 12;
  const auto& conditions = absence_classes().at(lattice_group);
  int mask = 0;
  for (std::size_t bit = 0; bit < conditions.size(); ++bit) {
    const ClassCondition& cond = conditions[bit];
    auto member = [&](int h, int k, int l) {
      // Cubic classes are tried on the three cyclic arrangements.
      if (lattice_group >= kCP) return cond(h, k, l) || cond(k, l, h) || cond(l, h, k);
      return cond(h, k, l);
    };
    bool all_absent = true;
    int members = 0;
    // The loops stop at the first allowed member, since a single allowed reflection clears the
    // bit.
    for (int h = -kBox; h <= kBox && all_absent; ++h)
      for (int k = -kBox; k <= kBox && all_absent; ++k)
        for (int l = -kBox; l <= kBox && all_absent; ++l) {
          if (!member(h, k, l)) continue;
          ++members;
          all_absent = absent(ref, to_standard(axes_code, h, k, l));
        }
    // Every condition must have members in the box; otherwise its bit would be set without any
    // evidence.
    EXPECT_GT(members, 0);
    if (all_absent) mask |= 1 << bit;
  }
  return mask;
}

TEST(SpaceGroupTable, AbsenceMasksMatchBruteForce) {
  for (int setting = 1; setting <= kSpaceGroupSettings; ++setting) {
    const int entry = setting_entry(setting);
    const Reference& ref = references().at(entry);
    SCOPED_TRACE(testing::Message() << "setting " << setting << " entry " << entry << ' ' << ref.symbol
                                    << " class " << setting_lattice_group(setting) << " axes "
                                    << setting_axes_code(setting));
    // Every searchable setting is checked, so each stored mask must agree with the
    // operator-derived one.
    EXPECT_EQ(setting_absence_mask(setting),
              brute_force_mask(setting_lattice_group(setting), setting_axes_code(setting), ref));
  }
}

// Masks worked out by hand from the reflection conditions of the groups.
TEST(SpaceGroupTable, AbsenceMasksByHand) {
  struct Case {
    int lattice_group, entry, axes_code, mask;
  };
  // Bit i is the i-th condition of the class in absence_classes. So 0b0101 means the first and
  // third conditions, and 0x888 means bits 3, 7 and 11.
  const Case cases[] = {
      {kMP, 12, 1, 0b0101},            // P2(1)/c: 0k0 k odd, h0l l odd
      {kMP, 12, 4, 0b0011},            // P2(1)/c on c,-b,a: the glide reads as a
      {kMP, 13, 1, 0b1001},            // P2(1)/n: 0k0 k odd, h0l h+l odd
      {kOP, 29, 1, 0x888},             // P2(1)2(1)2(1): the three screw rows
      {kOP, 79, 1, 0x999},             // Pbca: b--, 21--, -c-, -21-, --a, --21
      {kHP, 155, 1, 0b00010},          // R-3 on hexagonal axes: 00l with l = 3 is allowed
      {kHP, 200, 1, 0b00111},          // P6(1)22: 00l l = 6n
      {kAP, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "entry " << c.entry << " axes " << c.axes_code);
    int found = 0;
    for (int setting = 1; setting <= kSpaceGroupSettings; ++setting) {
      if (setting_lattice_group(setting) != c.lattice_group || setting_entry(setting) != c.entry ||
          setting_axes_code(setting) != c.axes_code)
        continue;
      ++found;
      EXPECT_EQ(setting_absence_mask(setting), c.mask);
    }
    // Exactly one setting must carry this lattice class, entry and axes code; none would leave the
    // case untested.
    EXPECT_EQ(found, 1);
  }
}

}  // namespace
}  // namespace tarvo
