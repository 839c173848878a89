/*
 * Reads the packed space-group table. Range-checked row lookups feed the field accessors,
 * decode_row and decode_generator turn generator characters into SymOp matrices, and compose
 * multiplies two of them. expsym builds an operator list by applying each generator in turn to
 * every operator found so far, and spgnam rebuilds a printed symbol from the four symbol-code
 * characters. A SymOp holds a row-major 3x3 rotation in elements 0..8 and its translation in
 * 9..11, as compose and decode_generator index it.
 */
#include "core/space_groups.hpp"

#include <cctype>
#include <stdexcept>

#include "core/session.hpp"

namespace tarvo {

namespace {

// Both lookups throw before indexing, so slot 0 and any number past the table never reach the
// arrays.
const SpaceGroupEntry& entry_row(int entry) {
  if (entry < 1 || entry > kSpaceGroupEntries)
    throw std::out_of_range("space-group entry " + std::to_string(entry) + " does not exist");
  return kSpaceGroupEntry[entry];
}

const SpaceGroupSetting& setting_row(int setting) {
  if (setting < 1 || setting > kSpaceGroupSettings)
    throw std::out_of_range("space-group setting " + std::to_string(setting) + " does not exist");
  return kSpaceGroupSetting[setting];
}

// Casting to unsigned char first keeps bytes above 127 from reaching the <cctype> calls as
// negative values, which those calls do not accept.
bool is_upper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
char to_upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// One generator character: the row's coefficients of x, y, z and its
// translation.
struct GeneratorRow {
  float x, y, z, t;
};

GeneratorRow decode_row(char c) {
  // Case chooses the sign: lower case negates the x, y and z coefficients but leaves the
  // translation as it is, so 'b' gives -x+1/4.
  const bool negate = !is_upper(c);
  const char u = to_upper(c);
  GeneratorRow row{0, 0, 0, 0};
  if (u >= 'A' && u <= 'D') {
    row.x = 1;
    row.t = 0.25f * static_cast<float>(u - 'A');
  } else if (u >= 'E' && u <= 'H') {
    row.y = 1;
    row.t = 0.25f * static_cast<float>(u - 'E');
  } else if (u >= 'I' && u <= 'L') {
    row.z = 1;
    row.t = 0.25f * static_cast<float>(u - 'I');
  } else if (u == 'M' || u == 'N') {
    row.z = 1;
    row.t = u == 'M' ? 1.0f / 3.0f : 2.0f / 3.0f;
  } else if (c == 'O') {
    // Upper-case 'O' returns the row x-y at once, skipping the sign step below.
    return {1, -1, 0, 0};
  } else {
    throw std::invalid_argument(std::string("generator character '") + c + "' has no meaning");
  }
  if (negate) {
    row.x = -row.x;
    row.y = -row.y;
    row.z = -row.z;
  }
  return row;
}

// g o op: rotation R_g R_op, translation R_g t_op + t_g.
SymOp compose(const SymOp& g, const SymOp& op) {
  // Element (i, j) is row i of R_g times column j of R_op; the translation applies R_g to t_op and
  // then adds t_g, so op acts first.
  SymOp out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      float sum = 0;
      for (int k = 0; k < 3; ++k) sum += g[3 * i + k] * op[3 * k + j];
      out[3 * i + j] = sum;
    }
    float t = g[9 + i];
    for (int k = 0; k < 3; ++k) t += g[3 * i + k] * op[9 + k];
    out[9 + i] = t;
  }
  return out;
}

constexpr std::array<float, 3> kZero = {0, 0, 0};
constexpr float kThird = 1.0f / 3.0f, kTwoThirds = 2.0f / 3.0f;
constexpr std::array<std::array<float, 3>, 1> kPrimitive = {kZero};
constexpr std::array<std::array<float, 3>, 2> kCentringA = {kZero, {0, 0.5f, 0.5f}};
constexpr std::array<std::array<float, 3>, 2> kCentringB = {kZero, {0.5f, 0, 0.5f}};
constexpr std::array<std::array<float, 3>, 2> kCentringC = {kZero, {0.5f, 0.5f, 0}};
constexpr std::array<std::array<float, 3>, 2> kCentringI = {kZero, {0.5f, 0.5f, 0.5f}};
constexpr std::array<std::array<float, 3>, 4> kCentringF = {kZero, {0, 0.5f, 0.5f}, {0.5f, 0, 0.5f},
                                                             {0.5f, 0.5f, 0}};
// Rhombohedral lattice on hexagonal axes, obverse setting.
constexpr std::array<std::array<float, 3>, 3> kCentringO = {
    kZero, {kTwoThirds, kThird, kThird}, {kThird, kTwoThirds, kTwoThirds}};

}  // namespace

// Each accessor goes through entry_row, so an entry outside 1..413 throws; laue_number maps
// 'A'..'N' in either case to 1..14, and the symbol and generator codes are the slices at offsets 2
// and 6.
std::string_view entry_record(int entry) { return entry_row(entry).entry_record; }
int entry_it_number(int entry) { return entry_row(entry).entry_it_number; }
int entry_csd_frequency(int entry) { return entry_row(entry).entry_csd_frequency; }
char laue_letter(int entry) { return entry_record(entry)[0]; }
int laue_number(int entry) { return to_upper(laue_letter(entry)) - 'A' + 1; }
char lattice_letter(int entry) { return to_upper(entry_record(entry)[1]); }
bool is_centrosymmetric(int entry) { return is_upper(entry_record(entry)[1]); }
bool is_chiral(int entry) { return !is_upper(laue_letter(entry)); }
std::string_view symbol_code(int entry) { return entry_record(entry).substr(2, 4); }
std::string_view generator_code(int entry) { return entry_record(entry).substr(6, 12); }

// For a setting_code of 37 the lattice group is 37 / 16 = 2, the axes code 37 % 16 / 2 = 2 and the
// chiral bit 37 % 2 = 1.
int setting_lattice_group(int setting) { return setting_row(setting).setting_code / 16; }
int setting_axes_code(int setting) { return setting_row(setting).setting_code % 16 / 2; }
int setting_chiral_bit(int setting) { return setting_row(setting).setting_code % 2; }
int setting_absence_mask(int setting) { return setting_row(setting).setting_absence_mask; }
int setting_entry(int setting) { return setting_row(setting).setting_entry; }

SymOp decode_generator(std::string_view code) {
  if (code.size() != 3) throw std::invalid_argument("generator '" + std::string(code) + "' is not 3 characters");
  SymOp op{};
  // Row i of the operator takes the coefficients and translation of character i.
  for (int i = 0; i < 3; ++i) {
    const GeneratorRow row = decode_row(code[i]);
    op[3 * i] = row.x;
    op[3 * i + 1] = row.y;
    op[3 * i + 2] = row.z;
    op[9 + i] = row.t;
  }
  return op;
}

// Any letter not listed, P and R included, gets the single zero translation.
std::span<const std::array<float, 3>> centring_translations(char lattice) {
  switch (to_upper(lattice)) {
    case 'A': return kCentringA;
    case 'B': return kCentringB;
    case 'C': return kCentringC;
    case 'I': return kCentringI;
    case 'F': return kCentringF;
    case 'O': return kCentringO;
    default: return kPrimitive;
  }
}

int expsym(int entry, std::array<SymOp, Symm::kMaxOperators + 1>& ops) {
  const std::string_view generators = generator_code(entry);
  const int laue = laue_number(entry);
  int n = 1;
  // Generators sit in 3-character slots and the first blank slot ends them, at most four; each
  // generator applied to ops[1..before] fills ops[before+1..2*before], doubling the list.
  for (int slot = 0; slot < 4 && generators[3 * slot] != ' '; ++slot) {
    const SymOp g = decode_generator(generators.substr(3 * slot, 3));
    const int before = n;
    for (int k = 1; k <= before; ++k) ops[++n] = compose(g, ops[k]);
    // A three-fold generator needs its square as well: the third cubic
    // generator (after the two-folds, 4 operators become 8) or the first
    // trigonal or hexagonal one (1 becomes 2).
    const bool threefold = (laue >= 13 && n == 8) || (laue >= 6 && laue <= 12 && n == 2);
    // The extra operators are g applied to the ones just added, so g o g: a trigonal first
    // generator takes 1 to 2 and then 3, and a cubic third generator takes 4 to 8 and then 12.
    if (threefold)
      for (int k = before + 1; k <= 2 * before; ++k) ops[++n] = compose(g, ops[k]);
  }
  return n;
}

void expsym(Session& s) {
  // s.symm.symmetry_operators[1] must already hold the identity, as expsym takes it as the first
  // operator.
  s.symm.symmetry_operator_count = expsym(s.spag.space_group_entry, s.symm.symmetry_operators);
}

std::string spgnam(int entry) {
  // Symbol characters 'A'..'O' stand for these 15 parts in order, so 'A' prints 2(1) and 'L'
  // prints -1; any other character, blanks included, is copied as it is.
  static constexpr std::array<std::string_view, 15> kSpecial = {
      "2(1)", "3(1)", "3(2)", "4(1)", "4(2)", "4(3)", "6(1)", "6(2)", "6(3)", "6(4)", "6(5)",
      "-1",   "-3",   "-4",   "-6"};
  const std::string_view code = symbol_code(entry);
  const int laue = laue_number(entry);
  const int code_length = lens(code);
  char lattice = lattice_letter(entry);
  // The obverse setting on hexagonal axes prints as R, the same as rhombohedral axes.
  if (lattice == 'O') lattice = 'R';
  std::string out(1, lattice);
  for (int i = 0; i < 4; ++i) {
    const char c = code[i];
    if (c >= 'A' && c <= 'O')
      out += kSpecial[c - 'A'];
    else
      out += c;
    // "3m", "32" and "m-3" are one symbol, not an axis over a plane.
    if (i == 0 && laue != 8 && laue != 10 && laue != 13 && (code_length == 2 || code_length == 4)) out += '/';
  }
  return out;
}

int spgnam(int entry, std::span<char> text) {
  const std::string symbol = spgnam(entry);
  // Positions past the symbol are blanked, and a symbol longer than the field is cut, yet the full
  // length is returned, which can then exceed text.size().
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = i < symbol.size() ? symbol[i] : ' ';
  return static_cast<int>(symbol.size());
}

}  // namespace tarvo
