// The instruction file and the reflection file for structure solution: the
// symmetry lines of every space group, the cell and its uncertainties, the
// contents and solution lines, the reflection records and the F dialogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "console/console.hpp"
#include "core/reflection_records.hpp"
#include "core/session.hpp"
#include "core/space_groups.hpp"
#include "dialogue_harness.hpp"
#include "setup/contents.hpp"
#include "setup/contents_menu.hpp"
#include "setup/solution_files.hpp"
#include "setup/solution_files_menu.hpp"

namespace tarvo {
namespace {

// ---------------------------------------------------------------------------
// An instruction-file reader of the test's own, and the reference groups

// One operator with its translation in 1/24, reduced into [0, 24).
struct Op24 {
  std::array<int, 9> r{};
  std::array<int, 3> t{};
  bool operator<(const Op24& o) const { return std::tie(r, t) < std::tie(o.r, o.t); }
  bool operator==(const Op24& o) const { return r == o.r && t == o.t; }
};

int mod24(int v) { return ((v % 24) + 24) % 24; }

std::string trim(const std::string& text) {
  const std::size_t a = text.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return text.substr(a, text.find_last_not_of(' ') - a + 1);
}

// One row of a SYMM card such as "0.5-X+Y": an optional number, then signed
// axis letters. Returns false for anything else.
bool parse_row(const std::string& text, int row, Op24& op) {
  std::size_t p = 0;
  const std::string s = trim(text);
  if (p < s.size() && (std::isdigit(static_cast<unsigned char>(s[p])) || s[p] == '.')) {
    std::size_t used = 0;
    const double t = std::stod(s.substr(p), &used);
    p += used;
    const double in24 = t * 24.0;
    if (std::fabs(in24 - std::round(in24)) > 0.01) return false;
    op.t[row] = mod24(static_cast<int>(std::lround(in24)));
  }
  bool any = false;
  while (p < s.size()) {
    int sign = 1;
    if (s[p] == '+' || s[p] == '-') {
      sign = s[p] == '-' ? -1 : 1;
      ++p;
    } else if (any || op.t[row] != 0) {
      return false;  // terms after the first need a sign
    }
    if (p >= s.size()) return false;
    const char c = s[p++];
    if (c < 'X' || c > 'Z') return false;
    op.r[3 * row + (c - 'X')] += sign;
    any = true;
  }
  return any;
}

bool parse_symm(const std::string& line, Op24& op) {
  if (line.rfind("SYMM ", 0) != 0) return false;
  std::stringstream rows(line.substr(5));
  std::string row;
  int n = 0;
  while (std::getline(rows, row, ',')) {
    if (n > 2 || !parse_row(row, n, op)) return false;
    ++n;
  }
  return n == 3;
}

// The centring vectors that a LATT number stands for, in 1/24.
std::vector<std::array<int, 3>> centring_of_latt(int latt) {
  switch (std::abs(latt)) {
    case 1: return {{0, 0, 0}};
    case 2: return {{0, 0, 0}, {12, 12, 12}};
    case 3: return {{0, 0, 0}, {16, 8, 8}, {8, 16, 16}};
    case 4: return {{0, 0, 0}, {0, 12, 12}, {12, 0, 12}, {12, 12, 0}};
    case 5: return {{0, 0, 0}, {0, 12, 12}};
    case 6: return {{0, 0, 0}, {12, 0, 12}};
    case 7: return {{0, 0, 0}, {12, 12, 0}};
    default: return {};
  }
}

// Every operator of a group, modulo whole translations: each operator with
// each centring vector. Kept as a sorted list, so a duplicate shows.
std::vector<Op24> whole_group(const std::vector<Op24>& ops, const std::vector<std::array<int, 3>>& centring) {
  std::vector<Op24> all;
  for (const Op24& op : ops) {
    for (const auto& c : centring) {
      Op24 o = op;
      for (int i = 0; i < 3; ++i) o.t[i] = mod24(op.t[i] + c[i]);
      all.push_back(o);
    }
  }
  std::sort(all.begin(), all.end());
  return all;
}

// The group an instruction file describes by its LATT and SYMM lines.
std::vector<Op24> group_of_instructions(const std::vector<std::string>& lines, int& symm_count) {
  std::vector<Op24> ops(1);
  ops[0].r = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  int latt = 0;
  symm_count = 0;
  for (const std::string& line : lines) {
    if (line.rfind("LATT", 0) == 0) {
      latt = std::stoi(line.substr(4));
    } else if (line.rfind("SYMM", 0) == 0) {
      Op24 op;
      EXPECT_TRUE(parse_symm(line, op)) << line;
      ops.push_back(op);
      ++symm_count;
    }
  }
  if (latt > 0) {  // centrosymmetric: every operator also with the inversion at the origin
    const std::size_t n = ops.size();
    for (std::size_t k = 0; k < n; ++k) {
      Op24 inv;
      for (int i = 0; i < 9; ++i) inv.r[i] = -ops[k].r[i];
      for (int i = 0; i < 3; ++i) inv.t[i] = mod24(-ops[k].t[i]);
      ops.push_back(inv);
    }
  }
  return whole_group(ops, centring_of_latt(latt));
}

struct ReferenceGroup {
  std::string symbol;
  std::vector<Op24> ops;
};

// tests/data/solution_files/groups.txt, written from python3-gemmi by
// tools/make_symm_fixture.py.
std::map<int, ReferenceGroup> reference_groups() {
  std::map<int, ReferenceGroup> groups;
  std::ifstream in(std::string(TARVO_TEST_DATA) + "/solution_files/groups.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t bar1 = line.find('|'), bar2 = line.find('|', bar1 + 1);
    std::stringstream head(line.substr(0, bar1));
    int entry = 0;
    ReferenceGroup g;
    head >> entry >> g.symbol;
    std::vector<Op24> ops;
    std::stringstream op_list(line.substr(bar1 + 1, bar2 - bar1 - 1));
    std::string item;
    while (std::getline(op_list, item, ';')) {
      std::stringstream v(item);
      Op24 op;
      for (int& x : op.r) v >> x;
      for (int& x : op.t) v >> x;
      ops.push_back(op);
    }
    std::vector<std::array<int, 3>> centring;
    std::stringstream cen_list(line.substr(bar2 + 1));
    while (std::getline(cen_list, item, ';')) {
      std::stringstream v(item);
      std::array<int, 3> c{};
      v >> c[0] >> c[1] >> c[2];
      centring.push_back(c);
    }
    g.ops = whole_group(ops, centring);
    groups[entry] = g;
  }
  return groups;
}

// A session with a space group, a cell and contents, enough for the
// instruction file.
void set_up_crystal(Session& s, int entry) {
  s.spag.space_group_entry = entry;
  expsym(s);
  s.laue.cell_transform = kIdentity3;
  s.laue.cell_current = {10, 11, 12, 90, 100, 90};
  s.disp.volume_original = s.disp.volume_current = 2000.0f;
  s.cont.element_type_count = 2;
  s.cont.element_atomic_number[1] = 6;
  s.cont.element_atoms[1] = 6;
  s.cont.element_atomic_number[2] = 1;
  s.cont.element_atoms[2] = 6;
  s.cont.formula_units = 4;
}

std::string line_starting(const std::vector<std::string>& lines, const std::string& head) {
  for (const std::string& l : lines) {
    if (l.rfind(head, 0) == 0) return l;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Symmetry

TEST(InstructionSymmetry, EveryEntryGivesItsGroup) {
  const std::map<int, ReferenceGroup> reference = reference_groups();
  ASSERT_EQ(reference.size(), static_cast<std::size_t>(kSpaceGroupEntries));
  ScriptedConsole con;
  Session s(con);
  for (int entry = 1; entry <= kSpaceGroupEntries; ++entry) {
    const ReferenceGroup& ref = reference.at(entry);
    SCOPED_TRACE(testing::Message() << "entry " << entry << " " << ref.symbol);
    set_up_crystal(s, entry);
    const std::vector<std::string> lines =
        instruction_lines(crystal_frame(s), instruction_crystal(s), "x", kDirectMethods);
    EXPECT_EQ(lines[0], "TITL x in " + ref.symbol);
    int symm_count = 0;
    const std::vector<Op24> written = group_of_instructions(lines, symm_count);
    EXPECT_EQ(symm_count, s.symm.symmetry_operator_count - 1);
    EXPECT_TRUE(written == ref.ops) << "instruction file gives " << written.size() << " operators, the group has "
                                    << ref.ops.size();
  }
}

TEST(InstructionSymmetry, LattAndSymmCountOfTellingGroups) {
  struct Case { int entry; const char* symbol; int latt; int symm_lines; };
  const Case cases[] = {
      {12, "P2(1)/c", 1, 1}, {29, "P2(1)2(1)2(1)", -1, 3}, {17, "C2/c", 7, 1}, {155, "R-3", 3, 2},
      {156, "R-3", 1, 2},    {244, "Fd-3m", 4, 23},        {96, "I4(1)/a", 2, 3}, {34, "Amm2", -5, 3},
      {253, "B22(1)2", -6, 3}, {2, "P1", -1, 0},
  };
  ScriptedConsole con;
  Session s(con);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    set_up_crystal(s, c.entry);
    EXPECT_EQ(latt_number(c.entry), c.latt);
    const std::vector<std::string> lines =
        instruction_lines(crystal_frame(s), instruction_crystal(s), "x", kDirectMethods);
    EXPECT_EQ(line_starting(lines, "LATT"), "LATT" + std::string(c.latt < 0 ? " " : "  ") + std::to_string(c.latt));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("SYMM", 0) == 0; }),
              c.symm_lines);
  }
}

TEST(InstructionSymmetry, SymmLineLayout) {
  struct Case { SymOp op; const char* line; };
  const float third = 1.0f / 3.0f;
  const Case cases[] = {
      {{-1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0.5f, 0.5f}, "SYMM -X, 0.5+Y, 0.5-Z"},
      {{1, -1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1.0f / 6.0f}, "SYMM X-Y, X, 0.16667+Z"},
      // translations outside [0, 1) are taken back into it
      {{0, -1, 0, 1, -1, 0, 0, 0, 1, 0, 0, -third}, "SYMM -Y, X-Y, 0.66667+Z"},
      {{0, 0, 1, 1, 0, 0, 0, 1, 0, 7.0f / 6.0f, 1.0f, -0.25f}, "SYMM 0.16667+Z, X, 0.75+Y"},
      {{-1, 0, 0, 0, -1, 0, 0, 0, 1, 0.125f, 0.99999f, 2 * third}, "SYMM 0.125-X, -Y, 0.66667+Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(symm_line(c.op), c.line);
}

// ---------------------------------------------------------------------------
// Cell and uncertainties

struct CellCase {
  const char* name;
  int lattice_class;
  Matrix3 m;
  Cell cell;  // current cell
  Cell esd;   // of the original cell
  const char* cell_line;
  const char* zerr_line;
};

void check_cell_lines(Session& s, const CellCase& c) {
  set_up_crystal(s, 2);
  s.laue.lattice_class = c.lattice_class;
  s.laue.cell_transform = c.m;
  s.laue.cell_current = c.cell;
  s.disp.cell_esd = c.esd;
  s.disp.wavelength = 0.71073f;
  const std::vector<std::string> lines =
      instruction_lines(crystal_frame(s), instruction_crystal(s), "x", kDirectMethods);
  EXPECT_EQ(lines[1], c.cell_line);
  EXPECT_EQ(lines[2], c.zerr_line);
}

TEST(InstructionCell, CellAndZerrLines) {
  const Matrix3 identity = kIdentity3;
  const Cell esd = {0.001f, 0.002f, 0.003f, 0.01f, 0.02f, 0.03f};
  const Cell none = {0, 0, 0, 0, 0, 0};
  // Expected e.s.d.s by hand, with s(a), s(b), s(c) = 0.001, 0.002, 0.003 and
  // s(alpha), s(beta), s(gamma) = 0.01, 0.02, 0.03 on the original cell.
  const CellCase cases[] = {
      // a' = a + c, b' = b, c' = -c: s(a') = sqrt(0.001^2 + 0.003^2) = 0.0031623;
      // s(alpha')^2 = 0.01^2 |1 x -1|, s(beta')^2 = 0.02^2 |1 x -1 - 1 x 0|,
      // s(gamma')^2 = 0.01^2 |0 - 1 x 1| + 0.03^2 |1 x 1| = 0.001 -> 0.0316228
      {"a+c, b, -c", kAP, {1, 0, 1, 0, 1, 0, 0, 0, -1}, {14, 11, 12, 80, 95, 100}, esd,
       "CELL 0.71073  14.00000  11.00000  12.00000  80.0000  95.0000 100.0000",
       "ZERR    4.00   0.00316   0.00200   0.00300   0.0100   0.0200   0.0316"},
      // a' = a + b, b' = -a + b: s(a') = s(b') = sqrt(0.001^2 + 0.002^2) = 0.0022361;
      // s(alpha')^2 = s(beta')^2 = 0.01^2 + 0.02^2 -> 0.0223607;
      // s(gamma')^2 = 0.03^2 |1 x 1 - 1 x -1| = 0.0018 -> 0.0424264
      {"a+b, -a+b, c", kAP, {1, 1, 0, -1, 1, 0, 0, 0, 1}, {9, 9.5f, 12, 91, 92, 93}, esd,
       "CELL 0.71073   9.00000   9.50000  12.00000  91.0000  92.0000  93.0000",
       "ZERR    4.00   0.00224   0.00224   0.00300   0.0224   0.0224   0.0424"},
      {"monoclinic", kMP, identity, {10, 11, 12, 90.2f, 100, 89.9f}, esd,
       "CELL 0.71073  10.00000  11.00000  12.00000  90.0000 100.0000  90.0000",
       "ZERR    4.00   0.00100   0.00200   0.00300   0.0000   0.0200   0.0000"},
      // a = b = 10.01; s = 0.5 sqrt(0.001^2 + 0.002^2) = 0.0011180
      {"tetragonal", kTP, identity, {10, 10.02f, 12, 90, 90, 90}, esd,
       "CELL 0.71073  10.01000  10.01000  12.00000  90.0000  90.0000  90.0000",
       "ZERR    4.00   0.00112   0.00112   0.00300   0.0000   0.0000   0.0000"},
      {"hexagonal", kHP, identity, {10, 10.02f, 12, 90, 90, 119.9f}, esd,
       "CELL 0.71073  10.01000  10.01000  12.00000  90.0000  90.0000 120.0000",
       "ZERR    4.00   0.00112   0.00112   0.00300   0.0000   0.0000   0.0000"},
      // (2 x 10.01 + 10.04)/3 = 10.02; sqrt(4 x 0.0011180^2 + 0.003^2)/3 = 0.0012472
      {"cubic", kCF, identity, {10, 10.02f, 10.04f, 90, 90, 90}, esd,
       "CELL 0.71073  10.02000  10.02000  10.02000  90.0000  90.0000  90.0000",
       "ZERR    4.00   0.00125   0.00125   0.00125   0.0000   0.0000   0.0000"},
      // sqrt(0.001^2 + 0.002^2 + 0.003^2)/3 = 0.0012472, sqrt(0.01^2 + 0.02^2 + 0.03^2)/3 = 0.0124722
      {"rhombohedral", kHR, identity, {7, 7.03f, 7.06f, 80, 80.3f, 80.6f}, esd,
       "CELL 0.71073   7.03000   7.03000   7.03000  80.3000  80.3000  80.3000",
       "ZERR    4.00   0.00125   0.00125   0.00125   0.0125   0.0125   0.0125"},
      // no uncertainties: 0.0002 x the axes, 0.03 for the angles, the right angles exact
      {"orthorhombic, unknown", kOP, identity, {5.9541f, 9.0263f, 18.3688f, 90, 90, 90}, none,
       "CELL 0.71073   5.95410   9.02630  18.36880  90.0000  90.0000  90.0000",
       "ZERR    4.00   0.00119   0.00181   0.00367   0.0000   0.0000   0.0000"},
      {"triclinic, unknown", kAP, identity, {5, 6, 7, 80, 85, 95}, none,
       "CELL 0.71073   5.00000   6.00000   7.00000  80.0000  85.0000  95.0000",
       "ZERR    4.00   0.00100   0.00120   0.00140   0.0300   0.0300   0.0300"},
      // s(b) not given: b takes s(a)
      {"tetragonal, s(b) zero", kTI, identity, {10, 10, 12, 90, 90, 90}, {0.001f, 0, 0.003f, 0, 0, 0},
       "CELL 0.71073  10.00000  10.00000  12.00000  90.0000  90.0000  90.0000",
       "ZERR    4.00   0.00100   0.00100   0.00300   0.0000   0.0000   0.0000"},
  };
  ScriptedConsole con;
  Session s(con);
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.name);
    check_cell_lines(s, c);
    EXPECT_EQ(std::string(c.cell_line).size(), 69u);
  }
}

// Values that fill their fields (an axis of 1000 Angstrom or more, a
// wavelength of 10, an uncertainty of 10 degrees, a Z of 10000) keep a
// blank before them: the lines are read by words. The usual values keep
// their columns.
TEST(InstructionCell, NumbersThatFillTheirFieldsStayApart) {
  const Matrix3 identity = kIdentity3;
  const CellCase cases[] = {
      {"long axes", kOP, identity, {1279.88281f, 1279.88281f, 9999.5f, 90, 90, 90}, {0.5f, 0.5f, 1, 0, 0, 0},
       "CELL 0.71073 1279.88281 1279.88281 9999.50000  90.0000  90.0000  90.0000",
       "ZERR    4.00   0.50000   0.50000   1.00000   0.0000   0.0000   0.0000"},
      {"wide uncertainties", kAP, identity, {10, 11, 12, 80, 85, 95}, {1000.5f, 2, 3, 10.5f, 1000.25f, 2},
       "CELL 0.71073  10.00000  11.00000  12.00000  80.0000  85.0000  95.0000",
       "ZERR    4.00 1000.50000   2.00000   3.00000  10.5000 1000.2500   2.0000"},
  };
  ScriptedConsole con;
  Session s(con);
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.name);
    check_cell_lines(s, c);
  }
  // Z and the wavelength at the width of their fields; the CELL and ZERR
  // lines of the substructure file are the same lines.
  CellWithEsd c;
  c.cell = {10, 11, 12, 90, 90, 90};
  c.esd = {0.001, 0.002, 0.003, 0, 0, 0};
  const std::array<std::string, 2> lines = cell_lines(10.5, 10000, c);
  EXPECT_EQ(lines[0], "CELL 10.50000  10.00000  11.00000  12.00000  90.0000  90.0000  90.0000");
  EXPECT_EQ(lines[1], "ZERR 10000.00   0.00100   0.00200   0.00300   0.0000   0.0000   0.0000");
}


// ---------------------------------------------------------------------------
// Contents and solution instructions

TEST(InstructionContents, UnitCounts) {
  struct Case { double atoms; const char* text; };
  const Case cases[] = {{24, "24"}, {2.5, "2.5"}, {1.25, "1.25"}, {0.5, "0.5"}, {100, "100"}, {3.004, "3"}, {7.996, "8"}};
  for (const Case& c : cases) EXPECT_EQ(unit_count_text(c.atoms), c.text) << c.atoms;
}

// P2(1)/c, 2000 A^3, two operators, LATT 1: N = 0.05 x 2000 / 2 / 2 = 25;
// FIND round(18.75) = 19, PLOP 25, round(31.25) = 31, 35.
TEST(InstructionContents, WholeFileForDualSpace) {
  ScriptedConsole con;
  Session s(con);
  set_up_crystal(s, 12);
  s.laue.lattice_class = kMP;
  s.cont.element_type_count = 5;
  const int z[] = {0, 6, 1, 7, 8, 17};
  const float atoms[] = {0, 10, 12.5f, 1, 2, 0.25f};
  for (int t = 1; t <= 5; ++t) {
    s.cont.element_atomic_number[t] = z[t];
    s.cont.element_atoms[t] = atoms[t];
  }
  s.cont.formula_units = 2;  // on the original cell of 1000 A^3: Z 4 on the current one
  s.disp.volume_original = 1000;
  s.p3.temperature = "-173";
  s.p3.crystal_size_min = "0.10";
  s.p3.crystal_size_mid = "0.2 ";
  s.p3.crystal_size_max = " 0.35";
  const std::vector<std::string> expected = {
      "TITL ylid in P2(1)/c",
      "CELL 0.71073  10.00000  11.00000  12.00000  90.0000 100.0000  90.0000",
      "ZERR    4.00   0.00200   0.00220   0.00240   0.0000   0.0300   0.0000",
      "LATT  1",
      "SYMM -X, 0.5+Y, 0.5-Z",
      "SFAC C H N O CL",
      "UNIT 40 50 4 8 1",
      "TEMP -173",
      "SIZE 0.10 0.2 0.35",
      "FIND    19",
      "PLOP    25    31    35",
      "MIND 1.0 -0.1",
      "NTRY 1000",
      "HKLF 4",
      "END ",
  };
  EXPECT_EQ(instruction_lines(crystal_frame(s), instruction_crystal(s), "ylid", kDualSpace), expected);
}

// A cell of 2e7 A^3 (a large protein cell) in P2(1)/c: n = 0.05 x 2e7 / 2 / 2
// = 250000 peaks, which fill the six columns of FIND and PLOP: each number
// keeps a blank before it.
TEST(InstructionContents, PeakCountsThatFillTheirFieldsStayApart) {
  ScriptedConsole con;
  Session s(con);
  set_up_crystal(s, 12);
  s.laue.lattice_class = kMP;
  s.disp.volume_current = 2.0e7f;
  const std::vector<std::string> lines =
      instruction_lines(crystal_frame(s), instruction_crystal(s), "big", kDualSpace);
  EXPECT_EQ(line_starting(lines, "FIND"), "FIND 187500");
  EXPECT_EQ(line_starting(lines, "PLOP"), "PLOP 250000 312500 350000");
}

TEST(InstructionContents, TempAndSizeOnlyWhenKnown) {
  struct Case { const char* temperature; const char* size_max; const char* temp_line; bool size_line; };
  const Case cases[] = {
      {"?", "?", "", false},
      {"", "0.3", "", true},
      {"?  x", "0.3", "TEMP ?  x", true},
      {"  20.0", "0.3 0.4", "TEMP   20.0", false},
      {"20", "abc", "TEMP 20", false},
  };
  ScriptedConsole con;
  Session s(con);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.temperature << "\" \"" << c.size_max << '"');
    set_up_crystal(s, 12);
    s.p3.temperature = c.temperature;
    s.p3.crystal_size_min = "0.1";
    s.p3.crystal_size_mid = "0.2";
    s.p3.crystal_size_max = c.size_max;
    const std::vector<std::string> lines =
        instruction_lines(crystal_frame(s), instruction_crystal(s), "x", kDirectMethods);
    EXPECT_EQ(line_starting(lines, "TEMP"), c.temp_line);
    EXPECT_EQ(!line_starting(lines, "SIZE").empty(), c.size_line);
    EXPECT_EQ(line_starting(lines, "TREF"), "TREF     ");
    EXPECT_EQ(line_starting(lines, "FIND"), "");
  }
}

// ---------------------------------------------------------------------------
// Reflection records

// The record read back by columns, as the fixed-column reader of any
// solution program reads it.
struct ReadBack {
  int h, k, l;
  double i, sigma;
};
ReadBack read_columns(const std::string& record) {
  return {std::stoi(record.substr(0, 4)), std::stoi(record.substr(4, 4)), std::stoi(record.substr(8, 4)),
          std::stod(record.substr(12, 8)), std::stod(record.substr(20, 8))};
}

TEST(ReflectionRecords, EveryValueFitsItsColumns) {
  struct Case { double i, sigma; int decimals; const char* fields; };
  const Case cases[] = {
      {12.34, 0.56, 2, "   12.34    0.56"},
      {-3.5, 2.25, 2, "   -3.50    2.25"},
      // above 9999.99 both values lose their decimals, the point stays
      {12345.6, 110.4, 0, "  12346.    110."},
      {9999.99, 1.0, 2, " 9999.99    1.00"},
      // a negative intensity too long for two decimals gets one
      {-12345.6, 150.0, 1, "-12345.6   150.0"},
      // so does a large sigma of a weak reflection
      {5.0, 123456.7, 1, "     5.0123456.7"},
      {-999999.4, 2.0, 0, "-999999.      2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const std::string record = hkl_record(1, -2, 3, c.i, c.sigma);
    EXPECT_EQ(record, std::string("   1  -2   3") + c.fields);
    const ReadBack r = read_columns(record);
    EXPECT_NEAR(r.i, c.i, 0.5 * std::pow(10.0, -c.decimals));
    EXPECT_NEAR(r.sigma, c.sigma, 0.5 * std::pow(10.0, -c.decimals));
  }
  // Too long even without decimals: the writer has to rescale first.
  EXPECT_NE(hkl_record(1, 0, 0, -1234567.0, 2.0).find('*'), std::string::npos);
  EXPECT_NE(hkl_record(1, 0, 0, 1.0, 12345678.0).find('*'), std::string::npos);
}

// A store of two datasets; the current one (2) on a C-centred cell, written
// on its primitive cell a' = (a + b)/2, b' = (-a + b)/2, c' = c.
class ReflectionFile : public testing::Test {
 protected:
  struct Stored { int h, k, l, dataset; float i, sigma; };
  void store(const std::vector<Stored>& records) {
    s.store.allocate(static_cast<std::int32_t>(records.size()) + 1);
    std::int32_t n = 0;
    for (const Stored& r : records) {
      ++n;
      s.store.H[n] = r.h;
      s.store.K[n] = r.k;
      s.store.L[n] = r.l;
      s.store.NDS[n] = r.dataset;
      s.store.F[n] = r.i;
      s.store.S[n] = r.sigma;
    }
    s.symm.reflection_count = n;
    s.laue.dataset_count = 2;
    s.laue.dataset_current = 2;
  }
  std::vector<std::string> write(ReflectionFileSummary& summary) {
    std::ostringstream out;
    summary = write_reflection_file(s.store, s.symm.reflection_count, s.laue.dataset_current, crystal_frame(s), out);
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  ScriptedConsole con;
  Session s{con};
};

TEST_F(ReflectionFile, CurrentDatasetOnTheCurrentCell) {
  s.laue.cell_transform = {0.5f, 0.5f, 0, -0.5f, 0.5f, 0, 0, 0, 1};
  store({
      {1, 1, 0, 2, 100.5f, 1.5f},     // -> 1 0 0
      {1, 0, 0, 2, 50.0f, 1.0f},      // -> 0.5 -0.5 0: not whole, left out
      {2, 0, 1, 1, 70.0f, 2.0f},      // another dataset
      {-3, 1, -2, 2, -4.25f, 3.0f},   // -> -1 2 -2
      {2, 0, 1, 2, 12345.6f, 90.0f},  // -> 1 -1 1, no decimals
      {4, 2, 5, 2, 7.0f, 0.5f},       // -> 3 -1 5
  });
  ReflectionFileSummary summary;
  const std::vector<std::string> lines = write(summary);
  const std::vector<std::string> expected = {
      "   1   0   0  100.50    1.50",
      "  -1   2  -2   -4.25    3.00",
      "   1  -1   1  12346.     90.",
      "   3  -1   5    7.00    0.50",
      "   0   0   0    0.00    0.00",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(summary.written, 4);
  EXPECT_EQ(summary.factor, 1.0);
  // The program's own reader takes the file back as written.
  ReflectionRecord r;
  ASSERT_EQ(parse_hklf_record(lines[2], r), RecordStatus::kReflection);
  EXPECT_EQ(r.h, 1);
  EXPECT_EQ(r.k, -1);
  EXPECT_EQ(r.l, 1);
  EXPECT_FLOAT_EQ(r.f, 12346.0f);
  EXPECT_FLOAT_EQ(r.sigma, 90.0f);
  EXPECT_EQ(parse_hklf_record(lines.back(), r), RecordStatus::kEnd);
}

TEST_F(ReflectionFile, ValuesBeyondEveryFieldAreRescaledTogether) {
  s.laue.cell_transform = kIdentity3;
  store({
      {1, 0, 0, 2, 5.0e7f, 2.0e5f},
      {0, 1, 0, 2, 12.34f, 0.5f},
      {0, 0, 1, 2, -3.0e6f, 4.0e6f},
  });
  ReflectionFileSummary summary;
  const std::vector<std::string> lines = write(summary);
  // 5e7 needs nine columns even without decimals; a tenth of it fits in
  // eight: 5000000. The tenth of -3e6 and 4e6 fits without decimals only.
  EXPECT_DOUBLE_EQ(summary.factor, 0.1);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "   1   0   05000000.  20000.");
  EXPECT_EQ(lines[1], "   0   1   0    1.23    0.05");
  EXPECT_EQ(lines[2], "   0   0   1-300000. 400000.");
  struct Back { double i, sigma; int decimals; };
  const Back stored[3] = {{5.0e7, 2.0e5, 0}, {12.34, 0.5, 2}, {-3.0e6, 4.0e6, 0}};
  for (int j = 0; j < 3; ++j) {
    const ReadBack r = read_columns(lines[j]);
    const double tolerance = 0.5 * std::pow(10.0, -stored[j].decimals) / summary.factor;
    EXPECT_NEAR(r.i / summary.factor, stored[j].i, tolerance) << j;
    EXPECT_NEAR(r.sigma / summary.factor, stored[j].sigma, tolerance) << j;
  }
}

// A record of the indices 0 0 0 is no reflection: not written (a reader would
// end there) and not in the power of ten, which 5e7 alone would set.
TEST_F(ReflectionFile, ZeroIndicesAreNotWritten) {
  s.laue.cell_transform = kIdentity3;
  store({{0, 0, 0, 2, 5.0e7f, 2.0e5f}, {1, 2, 3, 2, 12.5f, 0.5f}, {0, 0, 0, 1, 7.0f, 1.0f}, {-1, 0, 2, 2, 3.0f, 1.0f}});
  ReflectionFileSummary summary;
  const std::vector<std::string> lines = write(summary);
  const std::vector<std::string> expected = {
      "   1   2   3   12.50    0.50",
      "  -1   0   2    3.00    1.00",
      "   0   0   0    0.00    0.00",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(summary.written, 2);
  EXPECT_EQ(summary.factor, 1.0);
}

// The largest intensity 12345.6: that record without decimals, the others with two.
TEST_F(ReflectionFile, LargestIntensityWithoutDecimals) {
  s.laue.cell_transform = kIdentity3;
  store({{1, 2, 3, 2, 12345.6f, 45.6f}, {2, 3, 4, 2, 9876.54f, 32.1f}, {3, 4, 5, 2, -12.5f, 3.25f}});
  ReflectionFileSummary summary;
  const std::vector<std::string> lines = write(summary);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "   1   2   3  12346.     46.");
  EXPECT_EQ(lines[1], "   2   3   4 9876.54   32.10");
  EXPECT_EQ(lines[2], "   3   4   5  -12.50    3.25");
}

// Whole indices too long for their four columns, of 10000 and more too, are
// each named and counted; only the half index 0.5 is not whole.
TEST_F(ReflectionFile, IndicesTooLongForTheirColumnsAreLeftOut) {
  s.laue.cell_transform = {2, 0, 0, 0, 1, 0, 0, 0, 0.5f};
  store({{-500, 1, 2, 2, 1, 1},
         {400, 1, 2, 2, 2, 1},
         {-499, 0, 2, 2, 3, 1},
         {5000, 0, 2, 2, 4, 1},
         {-5000, 1, 0, 2, 5, 1},
         {0, 12345, 2, 2, 6, 1},
         {1, 1, 200000, 2, 7, 1},
         {1, 1, 1, 2, 8, 1}});
  ReflectionFileSummary summary;
  const std::vector<std::string> lines = write(summary);
  const std::vector<std::string> expected = {" 800   1   1    2.00    1.00", "-998   0   1    3.00    1.00",
                                             "   0   0   0    0.00    0.00"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(summary.written, 2);
  EXPECT_EQ(summary.refused.count, 5);
  const std::vector<std::array<std::int32_t, 3>> named = {
      {-1000, 1, 1}, {10000, 0, 1}, {-10000, 1, 0}, {0, 12345, 1}, {2, 1, 100000}};
  EXPECT_EQ(summary.refused.named, named);
}

// ---------------------------------------------------------------------------
// The F dialogue

// Runs in a scratch folder, with the stem "abc", two reflections of the
// current dataset and the contents of benzene in P2(1)/c.
class SetupDialogue : public testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    if (s_) s_->listing.close();
    std::filesystem::current_path(old_dir_);
  }
  void start(const std::string& answers, bool with_reflections = true) {
    con_ = std::make_unique<ScriptedConsole>(answers);
    s_ = std::make_unique<Session>(*con_);
    Session& s = *s_;
    set_up_crystal(s, 12);
    s.disp.file_stem = "abc";
    s.laue.lattice_class = kMP;
    if (with_reflections) {
      s.store.allocate(4);
      const int hkl[2][3] = {{1, 2, 3}, {-1, 0, 2}};
      for (int n = 1; n <= 2; ++n) {
        s.store.H[n] = hkl[n - 1][0];
        s.store.K[n] = hkl[n - 1][1];
        s.store.L[n] = hkl[n - 1][2];
        s.store.NDS[n] = 1;
        s.store.F[n] = 10.0f * n;
        s.store.S[n] = 1.0f;
      }
      s.symm.reflection_count = 2;
      s.laue.dataset_count = s.laue.dataset_current = 1;
      s.laue.dataset_labels[1] = "abc.hkl";
    }
    ASSERT_TRUE(s.listing.open((dir_.path() / "abc.tvo").string()));
  }
  Session& s() { return *s_; }
  const std::string& screen() const { return con_->output(); }
  bool exists(const std::string& name) const { return dir_.exists(name); }
  std::string file(const std::string& name) const { return dir_.read(name); }
  std::string listing() {
    s_->listing.close();
    return dir_.read("abc.tvo");
  }

 private:
  tarvo_test::ScratchDir dir_;
  std::filesystem::path old_dir_;
  std::unique_ptr<ScriptedConsole> con_;
  std::unique_ptr<Session> s_;
};

TEST_F(SetupDialogue, DefaultNameWritesAllThreeFiles) {
  start("\n\n\n\n");  // name, kind, overwrite, return
  celcon(s(), 'F');
  EXPECT_NE(screen().find(" Output file name (without extension) [abc]: "), std::string::npos);
  EXPECT_NE(screen().find(" RQ/TAMBROK (M) or RW/TAMBROV (S) format [S]: "), std::string::npos);
  EXPECT_NE(screen().find(" File abc.ins set up as follows:\r\n TITL abc in P2(1)/c\r\n"), std::string::npos);
  EXPECT_NE(screen().find(" Do you wish to (over)write the intensity data file abc.hkl ? [Y]: "), std::string::npos);
  EXPECT_NE(screen().find(" Writing new reflection file: abc.hkl"), std::string::npos);
  EXPECT_NE(screen().find(" Enter <CR> to return to main menu"), std::string::npos);
  EXPECT_TRUE(exists("abc.tcf"));
  const std::string ins = file("abc.ins");
  EXPECT_EQ(ins.rfind("TITL abc in P2(1)/c\nCELL", 0), 0u);
  EXPECT_NE(ins.find("\nTREF     \nHKLF 4\nEND \n"), std::string::npos);
  EXPECT_EQ(file("abc.hkl"), "   1   2   3   10.00    1.00\n  -1   0   2   20.00    1.00\n   0   0   0    0.00    0.00\n");
  const std::string lp = listing();
  EXPECT_NE(lp.find("File abc.ins set up as follows:\n\nTITL abc in P2(1)/c\n"), std::string::npos);
  EXPECT_NE(lp.find("\n       2 Reflections written to new reflection file abc.hkl\n"), std::string::npos);
}

// The default name is the reflection file's stem, which can be a long
// path: each of the three files gets the whole name.
// A Z too large for the eight columns of ZERR (a formula unit of a few
// atoms in a large cell) is written whole, as is the UNIT count it makes: no
// file the dialogue reports as written holds asterisks, and cctbx's
// symmetry reads the cell and Z back (tools/ins_readback.py).
TEST_F(SetupDialogue, LargeZIsWrittenWhole) {
  start("\n\n\n\n");
  s().cont.formula_units = 123456;  // the original and current cell are one
  celcon(s(), 'F');
  EXPECT_NE(screen().find(" Writing new reflection file: abc.hkl"), std::string::npos) << screen();
  const std::string ins = file("abc.ins");
  EXPECT_NE(ins.find("\nZERR 123456.00   0.00200   0.00220   0.00240   0.0000   0.0300   0.0000\n"), std::string::npos)
      << ins;
  EXPECT_NE(ins.find("\nUNIT 740736 740736\n"), std::string::npos) << ins;  // 6 C and 6 H, times Z
  for (const char* name : {"abc.ins", "abc.hkl", "abc.tcf"}) EXPECT_EQ(file(name).find('*'), std::string::npos) << name;
  if (std::system("/usr/bin/python3 -c 'import cctbx.sgtbx' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-cctbx is not installed";
  const auto r = tarvo_test::command_output("/usr/bin/python3 " TARVO_TEST_DATA "/../../tools/ins_readback.py abc.ins "
                                            "'P 1 21/c 1'");
  std::istringstream in(r.text);
  std::string word;
  double cell[6] = {}, z = 0;
  int same = -1;
  while (in >> word) {
    if (word == "cell")
      for (double& v : cell) in >> v;
    if (word == "zerr") in >> z;
    if (word == "same") in >> same;
  }
  EXPECT_EQ(z, 123456.0) << r.text;
  EXPECT_EQ(same, 1) << r.text;
  const double expected[6] = {10, 11, 12, 90, 100, 90};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(cell[i], expected[i], 1e-5) << i << r.text;
}

TEST_F(SetupDialogue, LongDefaultNameIsUsedWhole) {
  start("\n\n\n\n");
  const std::string folder(120, 'd');
  std::filesystem::create_directory(folder);
  const std::string stem = folder + "/abc";
  s().disp.file_stem = stem;
  celcon(s(), 'F');
  EXPECT_NE(screen().find(" File " + stem + ".ins set up as follows:"), std::string::npos);
  EXPECT_NE(file(stem + ".tcf").find("data_"), std::string::npos);
  EXPECT_EQ(file(stem + ".ins").rfind("TITL " + stem + " in P2(1)/c\nCELL", 0), 0u);
  EXPECT_EQ(file(stem + ".hkl").rfind("   1   2   3   10.00    1.00\n", 0), 0u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3);
}

TEST_F(SetupDialogue, ChangedMatrixRefusesTheStemInAnyCase) {
  start("ABC\nAbc.hkl\ndef\nm\nn\n");
  s().laue.cell_transform = {1, 0, 1, 0, 1, 0, 0, 0, 1};
  celcon(s(), 'F');
  EXPECT_NE(screen().find(" Output file name (without extension) []: "), std::string::npos);
  const std::string refused = " ** Filename MUST be different if matrix is changed **";
  std::size_t n = 0;
  for (std::size_t p = screen().find(refused); p != std::string::npos; p = screen().find(refused, p + 1)) ++n;
  EXPECT_EQ(n, 2u);
  EXPECT_FALSE(exists("abc.ins"));
  EXPECT_TRUE(exists("def.tcf"));
  EXPECT_NE(file("def.ins").find("\nFIND"), std::string::npos);
  EXPECT_FALSE(exists("def.hkl"));  // the answer n
}

// The stem written another way still names the data's files, and is refused
// as the stem is.
TEST_F(SetupDialogue, ChangedMatrixRefusesTheStemWrittenAnotherWay) {
  struct Case {
    std::string what;
    std::string name;  // typed at the prompt
  };
  const std::string here = std::filesystem::current_path().string();
  const Case cases[] = {
      {"this folder", "./abc"},
      {"the parent folder", "../" + std::filesystem::current_path().filename().string() + "/abc"},
      {"full path", here + "/abc"},
      {"a link to the data file", "link"},
      {"a link to the folder", "loop/abc"},
  };
  std::filesystem::create_symlink("abc.hkl", "link.hkl");
  std::filesystem::create_directory_symlink(".", "loop");
  const std::string data = "   1   2   3   99.00    1.00\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.name.size() > 30) continue;  // longer than the answer field: a long temporary folder
    std::ofstream("abc.hkl", std::ios::binary) << data;
    start(c.name + "\ndef\n\n\n\n");
    s().laue.cell_transform = {1, 0, 1, 0, 1, 0, 0, 0, 1};
    celcon(s(), 'F');
    EXPECT_EQ(tarvo_test::occurrences(screen(), " ** Filename MUST be different if matrix is changed **"), 1);
    EXPECT_EQ(file("abc.hkl"), data) << "the data read stay as they were";
    EXPECT_FALSE(exists("abc.ins"));
    EXPECT_TRUE(exists("def.hkl"));
    for (const char* made : {"def.tcf", "def.ins", "def.hkl"}) std::filesystem::remove(made);
  }
}

// The set-up is reported once its files are in place, and a set that could
// not be written leaves none of its files: here abc.ins cannot replace a
// folder of that name, which the message says.
TEST_F(SetupDialogue, SetThatCannotBeWrittenLeavesNoFileAndNoReport) {
  struct Case {
    std::string what;
    std::string answers;
    bool def_written;
  };
  const Case cases[] = {
      {"back to the menu", "\n\n\n", false},
      {"another name", "\n\ndef\n\nn\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directories("abc.ins/x");
    start(c.answers);
    celcon(s(), 'F');
    EXPECT_NE(screen().find(" ** Cannot open file - abc.ins is a folder **"), std::string::npos) << screen();
    EXPECT_FALSE(exists("abc.tcf"));
    EXPECT_EQ(screen().find("File abc.ins set up"), std::string::npos);
    EXPECT_EQ(listing().find("File abc.ins set up"), std::string::npos);
    EXPECT_EQ(exists("def.tcf") && exists("def.ins"), c.def_written);
    EXPECT_EQ(screen().find(" File def.ins set up as follows:\r\n TITL def in") != std::string::npos, c.def_written);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), c.def_written ? 4 : 2)
        << "abc.ins/, abc.tvo and the set: no temporary file is left";
    std::filesystem::remove("def.tcf");
    std::filesystem::remove("def.ins");
  }
}

// The name may take 30 characters: a longer one is refused with that limit
// and asked for again, never cut to another name; 30 are taken whole.
TEST_F(SetupDialogue, NameLongerThanThirtyCharactersIsRefusedAndAskedAgain) {
  struct Case {
    std::string typed;
    int refusals;
    std::string written;  // the stem of the set written
  };
  const std::string thirty = "n123456789n123456789n123456789";
  const Case cases[] = {
      {thirty + "x\n" + "def", 1, "def"},
      {std::string(100, 'm') + "\n" + thirty + "yz\n" + "def", 2, "def"},
      {thirty, 0, thirty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    start(c.typed + "\n\n\n\n");
    celcon(s(), 'F');
    const std::string question = "\n Output file name (without extension) [abc]: ";
    EXPECT_EQ(tarvo_test::occurrences(screen(), question), c.refusals + 1);
    EXPECT_EQ(tarvo_test::occurrences(screen(), " ** ERROR - Answer longer than 30 characters - give a shorter one **"),
              c.refusals);
    EXPECT_EQ(file(c.written + ".ins").rfind("TITL " + c.written + " in P2(1)/c\nCELL", 0), 0u);
    // The set and the listing, nothing under a name nobody gave.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 4);
    for (const char* ext : {".ins", ".hkl", ".tcf"}) std::filesystem::remove(c.written + ext);
  }
}

// A name typed with an extension the file helpers know would otherwise give
// the three files one name, the last replacing the others.
TEST_F(SetupDialogue, TypedExtensionIsDropped) {
  start("out.hkl\n\n\n\n");
  celcon(s(), 'F');
  EXPECT_TRUE(exists("out.tcf"));
  EXPECT_EQ(file("out.ins").rfind("TITL out in", 0), 0u);
  EXPECT_EQ(file("out.hkl").rfind("   1   2   3", 0), 0u);
}

// A name that cannot be opened asks again, and an empty answer then returns
// to the main menu instead of trying the same name for ever.
TEST_F(SetupDialogue, UnwritableNameOffersTheWayBack) {
  start("nodir/abc\n\n\n");
  celcon(s(), 'F');
  EXPECT_NE(screen().find(" ** Cannot open file - folder nodir does not exist **"), std::string::npos) << screen();
  EXPECT_NE(screen().find(" Output file name (without extension) []: "), std::string::npos);
  EXPECT_EQ(screen().find("Do you wish"), std::string::npos);
  EXPECT_FALSE(exists("abc.tcf"));
}

// Files of the set that exist already (a model's .ins among them) are named
// in one question; without a Y they stay as they were and the name is asked
// again, with a Y all three are replaced.
TEST_F(SetupDialogue, ExistingFilesOfTheSetAreNamedInOneQuestion) {
  struct Case {
    const char* what;
    std::string answers;
    bool replaced;
  };
  const Case cases[] = {
      {"kept", "\nn\nxyz\n\n\n\n", false},
      {"replaced", "\ny\n\n\n\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"abc.tcf", "abc.ins", "abc.hkl"}) std::ofstream(name) << "old\n";
    start(c.answers);
    celcon(s(), 'F');
    EXPECT_EQ(tarvo_test::occurrences(
                  screen(), " Files abc.tcf, abc.ins and abc.hkl exist - replace them (Y or N)? [N]: "),
              1)
        << screen();
    for (const char* name : {"abc.tcf", "abc.ins", "abc.hkl"}) EXPECT_EQ(file(name) != "old\n", c.replaced) << name;
    EXPECT_EQ(exists("xyz.ins"), !c.replaced);
    for (const char* made : {"xyz.tcf", "xyz.ins", "xyz.hkl"}) std::filesystem::remove(made);
  }
}

// The three files take the places of the old ones together, after the last
// question: a run that ends at the question about the .hkl leaves the old
// set whole, and no temporary file.
TEST_F(SetupDialogue, RunEndingAtTheLastQuestionLeavesTheOldSet) {
  for (const char* name : {"abc.tcf", "abc.ins", "abc.hkl"}) std::ofstream(name) << "old\n";
  start("\ny\n\n");  // the offered name, replace them, format S; then the input ends
  EXPECT_THROW(celcon(s(), 'F'), ProgramEnd);
  EXPECT_NE(screen().find(" Do you wish to (over)write the intensity data file abc.hkl ? [Y]: "), std::string::npos);
  EXPECT_EQ(screen().find("set up as follows"), std::string::npos);
  for (const char* name : {"abc.tcf", "abc.ins", "abc.hkl"}) EXPECT_EQ(file(name), "old\n") << name;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 4) << "the set and abc.tvo";
}

// A reflection file that cannot be written takes its .tcf and .ins with it:
// no new instructions stand beside an old .hkl. Here a folder has its name.
TEST_F(SetupDialogue, ReflectionFileThatCannotBeWrittenLeavesNoneOfTheSet) {
  std::filesystem::create_directory("abc.hkl");
  for (const char* name : {"abc.tcf", "abc.ins"}) std::ofstream(name) << "old\n";
  start("\ny\n\n\n\n");  // the offered name, replace them, format S, write the .hkl, return
  celcon(s(), 'F');
  EXPECT_NE(screen().find(" ** Cannot open file: abc.hkl - it is a folder **\r\n"
                          " ** abc.tcf and abc.ins are not written either **\r\n"),
            std::string::npos)
      << screen();
  EXPECT_NE(screen().find(" Enter <CR> to return to main menu"), std::string::npos);
  EXPECT_EQ(screen().find("set up as follows"), std::string::npos);
  for (const char* name : {"abc.tcf", "abc.ins"}) EXPECT_EQ(file(name), "old\n") << name;
  EXPECT_TRUE(std::filesystem::is_empty("abc.hkl"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 4) << "the set and abc.tvo";
  const std::string lp = listing();
  EXPECT_NE(lp.find(" ** Cannot open file: abc.hkl - it is a folder **\n"
                    " ** abc.tcf and abc.ins are not written either **\n"),
            std::string::npos)
      << lp;
  EXPECT_EQ(lp.find("set up as follows"), std::string::npos);
}

// Without the .hkl (the answer n) the .tcf and .ins are placed, and reported,
// after the question.
TEST_F(SetupDialogue, AnswerNoPlacesTheOtherTwo) {
  start("\n\nn\n");
  celcon(s(), 'F');
  const std::size_t asked = screen().find(" Do you wish to (over)write the intensity data file abc.hkl ? [Y]: ");
  ASSERT_NE(asked, std::string::npos);
  EXPECT_GT(screen().find(" File abc.ins set up as follows:\r\n TITL abc in P2(1)/c\r\n"), asked);
  EXPECT_EQ(file("abc.ins").rfind("TITL abc in P2(1)/c\nCELL", 0), 0u);
  EXPECT_TRUE(exists("abc.tcf"));
  EXPECT_FALSE(exists("abc.hkl"));
}

TEST_F(SetupDialogue, WithoutReflectionsOnlyTheTwoFiles) {
  start("\n\n\n", false);
  celcon(s(), 'F');
  EXPECT_TRUE(exists("abc.ins"));
  EXPECT_FALSE(exists("abc.hkl"));
  EXPECT_EQ(screen().find("Do you wish"), std::string::npos);
  EXPECT_NE(screen().find(" Enter <CR> to continue"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The typical road, whole program: read ylid.hkl, reduce the cell, determine
// the space group, give the formula, write the files. The symmetry and
// contents lines must be those of the instruction file that came with the
// data (tests/data/real/ylid/ylid.ins), and the reflection file must hold the
// records read, on one scale.

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> with_heads(const std::vector<std::string>& lines, const std::set<std::string>& heads) {
  std::vector<std::string> kept;
  for (const std::string& l : lines) {
    if (heads.count(l.substr(0, 4)) != 0) kept.push_back(l);
  }
  return kept;
}

TEST(SetupRoad, YlidFromReflectionsToSolutionFiles) {
  tarvo_test::ScratchDir dir;
  const std::string real = std::string(TARVO_TEST_DATA) + "/real/ylid/";
  dir.copy_in(real + "ylid.hkl", "ylid.hkl");
  const std::string original = dir.read("ylid.hkl");
  const std::string answers =
      "5.9541 9.0263 18.3688 90 90 90\n"  // the cell, as ylid.ins gives it
      "P\n"                               // lattice type
      "H\nA\n"                            // higher metric symmetry, first option
      "S\nS\nO\nP\nA\n"                   // space-group determination, the proposed answers
      "C\nC11H10O2S\nE\n"                 // contents
      "F\nsolve\nS\n\n\n"                 // files: a name, TREF, write .hkl
      "Q\n";
  const tarvo_test::RunResult run = tarvo_test::run_tarvo(dir.path(), {"ylid"}, answers);
  ASSERT_FALSE(run.timed_out);
  ASSERT_TRUE(dir.exists("solve.ins")) << tarvo_test::visible(run.out).substr(0, 4000);
  // ylid.hkl holds the data read: its stem is not offered, and it stays.
  EXPECT_NE(tarvo_test::visible(run.out).find(" Output file name (without extension) []: "), std::string::npos);
  EXPECT_EQ(dir.read("ylid.hkl"), original);

  const std::set<std::string> heads = {"LATT", "SYMM", "SFAC", "UNIT"};
  EXPECT_EQ(with_heads(lines_of(dir.read("solve.ins")), heads), with_heads(lines_of(read_file(real + "ylid.ins")), heads));
  EXPECT_EQ(lines_of(dir.read("solve.ins")).front(), "TITL solve in P2(1)2(1)2(1)");
  EXPECT_EQ(lines_of(dir.read("solve.tcf")).front(), "data_ylid");  // the data block names the crystal

  // Same indices in the same order; intensities and sigmas on one scale, a
  // power of ten (the import may have rescaled the data).
  const std::vector<std::string> before = lines_of(original), after = lines_of(dir.read("solve.hkl"));
  ASSERT_GE(before.size(), 4431u);
  ASSERT_EQ(after.size(), 4431u);
  EXPECT_EQ(after.back(), "   0   0   0    0.00    0.00");
  double scale = 0;
  for (std::size_t n = 0; n < 4430; ++n) {
    const ReadBack a = read_columns(before[n]), b = read_columns(after[n]);
    ASSERT_EQ(std::tie(a.h, a.k, a.l), std::tie(b.h, b.k, b.l)) << n;
    if (scale == 0 && a.i > 100.0) scale = std::pow(10.0, std::round(std::log10(b.i / a.i)));
    if (scale == 0) continue;
    EXPECT_NEAR(b.i, a.i * scale, 0.0051) << n;
    EXPECT_NEAR(b.sigma, a.sigma * scale, 0.0051) << n;
  }
}

}  // namespace
}  // namespace tarvo
