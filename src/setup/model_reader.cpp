// The atomic-model reader: one pass over the instruction lines, each a fixed
// 80-character record, keyword in columns 1 to 4, numbers from column 5.
#include "setup/model_reader.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/cell_geometry.hpp"
#include "core/model_file_cell.hpp"
#include "setup/element_table.hpp"

namespace tarvo {

namespace {

// Instructions that do not change the intensities of the model.
constexpr std::string_view kPassedOver[] = {
    "ABIN", "ACTA", "ANIS", "ANSC", "ANSR", "BASF", "BIND", "BLOC", "BOND", "BUMP", "CGLS", "CHIV", "CONF",
    "CONN", "DAMP", "DANG", "DEFS", "DELU", "DFIX", "EADP", "EQIV", "EXTI", "EXYZ", "FLAT", "FMAP", "FREE",
    "GRID", "HOPE", "HTAB", "ISOR", "LIST", "L.S.", "MERG", "MOLE", "MORE", "MPLA", "NCSY", "NEUT", "OMIT",
    "PART", "PLAN", "PRIG", "REM",  "RESI", "RIGU", "RTAB", "SADI", "SAME", "SHEL", "SIMU", "SIZE", "SKIP",
    "SPEC", "STIR", "SUMP", "SWAT", "TEMP", "TITL", "TWST", "UNIT", "WGHT", "WIGL", "WPDB", "XNPD", "ZERR",
};

constexpr std::size_t kWidth = LineReader::kWidth;
using Line = std::array<char, kWidth>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

// Atomic number of a two-character symbol in capitals ("FE", "C "), 0 if none.
int element_of_symbol(char c1, char c2) {
  for (int z = 1; z <= kElementCount; ++z) {
    const char* sym = kElements[z].IA;
    if (std::toupper(static_cast<unsigned char>(sym[0])) == c1 &&
        std::toupper(static_cast<unsigned char>(sym[1])) == c2)
      return z;
  }
  return 0;
}

class ModelParser {
 public:
  ModelParser(LineReader& in, std::int64_t max_atoms, ModelReading& out)
      : in_(in), max_atoms_(max_atoms), out_(out), model_(out.model) {
    numbers_.reserve(64);
    fv_ = {0.0, 1.0};  // fv(1) is 1 also before any FVAR
  }

  void run();

 private:
  // Reads the next line; false at the end of the text.
  bool next_line() {
    std::string_view record;
    if (!in_.next(record)) return false;
    ++line_count_;
    std::copy_n(record.begin(), kWidth, raw_.begin());
    return true;
  }
  bool bad() {
    out_.good = false;
    out_.line = line_count_;
    return false;
  }
  bool hydrogen() {
    out_.hydrogen = true;
    return bad();
  }

  bool instruction();
  bool read_numbers(const Line& line);
  bool numbers_of_line(const Line& line, std::size_t from);
  void element_name();
  bool cell();
  bool sfac();
  bool sfac_symbols();
  bool disp();
  bool atom();

  LineReader& in_;
  std::int64_t max_atoms_;
  ModelReading& out_;
  AtomicModel& model_;
  long line_count_ = 0;
  long instruction_line_ = 0;  // the first line of the instruction being read
  Line raw_{};   // the line as read
  Line line_{};  // in capitals, comment and keyword blanked
  char keyword_[5] = {};
  char name_[2] = {' ', ' '};
  std::vector<double> numbers_;
  std::vector<double> fv_;  // [1..]: fv(1) is always 1
  int fv_count_ = 0;        // free variables given by FVAR
  int afix_ = 0;
  bool have_reference_ = false;
  double reference_ueq_ = 0;
  bool have_cell_ = false;
};

void ModelParser::run() {
  out_.good = true;
  while (next_line()) {
    // Lines beginning with a blank are continuations of instructions passed
    // over, or nothing.
    if (raw_[0] == ' ') continue;
    out_.instruction.assign(raw_.data(), kWidth);
    line_ = raw_;
    const char* bang = static_cast<const char*>(std::memchr(line_.data(), '!', kWidth));
    if (bang != nullptr) std::fill(line_.begin() + (bang - line_.data()), line_.end(), ' ');
    const int length = lens(std::string_view(line_.data(), kWidth));
    if (length == 0) continue;
    if (length <= 2) {
      bad();
      break;
    }
    for (char& c : line_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::size_t n = 0;
    while (n < 4 && line_[n] != ' ') {
      keyword_[n] = line_[n];
      line_[n] = ' ';
      ++n;
    }
    keyword_[n] = '\0';
    const std::string_view key(keyword_, n);
    if (key == "END" || key == "HKLF") break;
    instruction_line_ = line_count_;
    if (!instruction()) break;
  }
  if (!out_.good) {
    out_.instruction.resize(static_cast<std::size_t>(lens(out_.instruction)));
    return;
  }
  // A model needs a cell for its index limits and metric (or a cell line
  // whose cell was refused, which the caller replaces), and atoms.
  if (model_.atoms.empty() || (!have_cell_ && out_.cell_check.possible())) {
    bad();
    out_.instruction.resize(static_cast<std::size_t>(lens(out_.instruction)));
  }
}

bool ModelParser::instruction() {
  const std::string_view key(keyword_);
  if (key == "FRAG" || key == "LAUE" || key.starts_with('+')) return bad();
  if (key == "HFIX") return hydrogen();
  if (key == "TWIN") {
    ++out_.twin_count;
    return true;
  }
  if (std::find(std::begin(kPassedOver), std::end(kPassedOver), key) != std::end(kPassedOver)) return true;
  if (key == "SYMM") {
    if (static_cast<int>(model_.operators.size()) >= kMaxModelOperators) return bad();
    SymOp op;
    if (!parse_symm_operator(std::string_view(line_.data() + 4, kWidth - 4), op)) return bad();
    model_.operators.push_back(op);
    return true;
  }
  element_name();
  if (!read_numbers(line_)) return false;
  const int n = static_cast<int>(numbers_.size());
  if (key == "CELL") return cell();
  if (key == "LATT") {
    if (n > 0 && std::fabs(numbers_[0]) < 1000.0) {
      const int lc = static_cast<int>(std::lround(numbers_[0]));
      // No lattice 0, and none beyond C.
      if (lc == 0 || std::abs(lc) >= 8) return bad();
      model_.lattice = lc;
    }
    return true;
  }
  if (key == "FVAR") {
    if (fv_count_ + n > kMaxFreeVariables) return bad();
    for (double v : numbers_) {
      if (++fv_count_ == 1) fv_[1] = v;
      else fv_.push_back(v);
    }
    // The first value is the overall scale, which ideal data have no use for.
    fv_[1] = 1.0;
    return true;
  }
  if (key == "SFAC") return sfac();
  if (key == "DISP") return disp();
  if (key == "AFIX") {
    const long m = n > 0 && std::fabs(numbers_[0]) < 1e6 ? std::lround(numbers_[0]) / 10 : 0;
    if (m > 16) return bad();
    afix_ = static_cast<int>(m);
    return true;
  }
  return atom();
}

// The first capital letter after the keyword, and the next character when it
// is a capital too ("$Fe" gives FE, "C1" gives C).
void ModelParser::element_name() {
  name_[0] = name_[1] = ' ';
  for (std::size_t i = 0; i < kWidth; ++i) {
    if (!is_capital(line_[i])) continue;
    name_[0] = line_[i];
    if (i + 1 < kWidth && is_capital(line_[i + 1])) name_[1] = line_[i + 1];
    return;
  }
}

// The numbers of the instruction line and of its "=" continuation lines. The
// keyword has been blanked, so the numbers are read from column 1: an atom
// name of one to three characters may be followed by its first number within
// the first four columns ("C1 1 0.1 0.2 0.3"), and a continuation line may be
// indented by a single blank.
bool ModelParser::read_numbers(const Line& line) {
  numbers_.clear();
  bool more = numbers_of_line(line, 0);
  while (more) {
    if (!out_.good) return false;
    if (!next_line()) return bad();
    Line next = raw_;
    const char* bang = static_cast<const char*>(std::memchr(next.data(), '!', kWidth));
    if (bang != nullptr) std::fill(next.begin() + (bang - next.data()), next.end(), ' ');
    more = numbers_of_line(next, 0);
  }
  return out_.good;
}

// Appends the numbers of the line up to "!" or "=", read as every model file
// is read (core's instruction_numbers); true when an "=" asks for a
// continuation line. A line that cannot be read makes the file bad.
bool ModelParser::numbers_of_line(const Line& line, std::size_t from) {
  const std::string_view text(line.data() + from, kWidth - from);
  switch (instruction_numbers(text, numbers_, kMaxInstructionNumbers)) {
    case InstructionLine::kComplete: return false;
    case InstructionLine::kContinued: return true;
    case InstructionLine::kUnreadable: break;
  }
  bad();
  return false;
}

bool ModelParser::cell() {
  if (numbers_.size() != 7) return bad();
  const double lambda = numbers_[0];
  const double* abc = numbers_.data() + 1;
  const Cell as_read = {static_cast<float>(abc[0]), static_cast<float>(abc[1]), static_cast<float>(abc[2]),
                        static_cast<float>(abc[3]), static_cast<float>(abc[4]), static_cast<float>(abc[5])};
  const CellCheck check = check_cell(as_read);
  // A wavelength no one could type is refused as the typed one would be,
  // and the model goes on without one.
  out_.wavelength_line = usable_wavelength(lambda) ? 0 : instruction_line_;
  const bool taken = out_.wavelength_line == 0;
  model_.wavelength = taken ? static_cast<float>(lambda) : -1.0f;
  model_.radiation = taken ? radiation_of_wavelength(lambda) : std::string();
  if (!check.possible()) {
    // A cell that cannot exist: the caller says so and supplies another.
    out_.cell_check = check;
    have_cell_ = false;
    return true;
  }
  for (int i = 0; i < 3; ++i)
    if (!(abc[i] < 1e6)) return bad();
  if (!set_model_cell(model_, abc)) return bad();
  out_.cell_check = {};
  have_cell_ = true;
  return true;
}

bool ModelParser::sfac() {
  if (numbers_.empty()) return sfac_symbols();
  if (static_cast<int>(model_.types.size()) >= kMaxModelTypes) return bad();
  if (numbers_.size() < 11) return bad();
  ModelType t;
  t.name = std::string_view(name_, 2);
  for (int i = 0; i < 9; ++i) t.gauss[i] = static_cast<float>(numbers_[i]);
  t.fp = static_cast<float>(numbers_[9]);
  t.fdp = static_cast<float>(numbers_[10]);
  model_.types.push_back(t);
  return true;
}

// "SFAC C H N O": each capital letter begins a symbol of two characters.
bool ModelParser::sfac_symbols() {
  const int band = dispersion_band(model_.wavelength);
  std::size_t i = 4;
  while (i < kWidth - 1) {
    if (!is_capital(line_[i])) {
      ++i;
      continue;
    }
    const char c1 = line_[i], c2 = line_[i + 1];
    i += c2 == ' ' ? 1 : 2;
    if (static_cast<int>(model_.types.size()) >= kMaxModelTypes) return bad();
    // Deuterium scatters X-rays as hydrogen does.
    const bool deuterium = c1 == 'D' && c2 == ' ';
    const int z = deuterium ? 1 : element_of_symbol(c1, c2);
    if (z == 0) return bad();
    ModelType t;
    const char name[2] = {c1, c2};
    t.name = std::string_view(name, 2);
    const ScatteringRow& row = kScattering[z];
    std::copy(std::begin(row.gauss), std::end(row.gauss), t.gauss.begin());
    t.fp = row.dispersion[2 * band];
    t.fdp = row.dispersion[2 * band + 1];
    model_.types.push_back(t);
  }
  return true;
}

bool ModelParser::disp() {
  const std::string_view name(name_, 2);
  auto t = std::find_if(model_.types.begin(), model_.types.end(),
                        [&](const ModelType& m) { return m.name.view() == name; });
  if (t == model_.types.end() || numbers_.size() < 2) return bad();
  t->fp = static_cast<float>(numbers_[0]);
  t->fdp = static_cast<float>(numbers_[1]);
  return true;
}

bool ModelParser::atom() {
  int n = static_cast<int>(numbers_.size());
  if (n < 4 || (n >= 8 && n <= 10) || n > 11) return bad();
  if (n == 7) n = 6;  // a residual peak's height
  const double type = std::fabs(numbers_[0]);
  if (!(type >= 0.5 && type < static_cast<double>(model_.types.size()) + 0.5)) return bad();
  double v[11] = {};
  for (int i = 1; i < n; ++i) {
    if (!decode_free_variable(numbers_[i], fv_, v[i])) return bad();
  }
  // AFIX codes that place no hydrogen atoms: an atom at the origin under any
  // other code is a hydrogen still to be generated.
  const bool placing = afix_ != 0 && afix_ != 5 && afix_ != 6 && afix_ != 7 && afix_ != 10 && afix_ != 11;
  if (placing && std::fabs(v[1]) + std::fabs(v[2]) + std::fabs(v[3]) < 0.0001) return hydrogen();
  if (n == 4) v[4] = 1.0;
  if (n <= 5) v[5] = 0.05;
  ModelAtom a;
  a.type = static_cast<int>(std::lround(type));
  a.x = static_cast<float>(v[1]);
  a.y = static_cast<float>(v[2]);
  a.z = static_cast<float>(v[3]);
  a.sof = static_cast<float>(v[4]);
  if (n <= 6) {
    double u = v[5];
    if (u > -5.0 && u < -0.2) {
      // Riding: a multiple of the Ueq of the last atom whose U was given.
      if (!have_reference_) return bad();
      u = std::fabs(u * reference_ueq_);
    } else {
      reference_ueq_ = u;
      have_reference_ = true;
    }
    a.U[0] = static_cast<float>(u);
  } else {
    a.anisotropic = true;
    double ueq = 0;
    for (int i = 0; i < 6; ++i) {
      a.U[i] = static_cast<float>(v[5 + i]);
      ueq += v[5 + i] * model_.ueq[i];
    }
    reference_ueq_ = ueq;
    have_reference_ = true;
  }
  if (static_cast<std::int64_t>(model_.atoms.size()) >= max_atoms_) return bad();
  model_.atoms.push_back(a);
  return true;
}

}  // namespace

bool decode_free_variable(double v, const std::vector<double>& fv, double& value) {
  const long m = static_cast<long>(std::fabs(v) / 10.0 + 0.5);
  if (m == 0) {
    value = v;
    return true;
  }
  const long count = static_cast<long>(fv.size()) - 1;
  if (m > std::max(1L, count)) return false;
  const double s = v + 5.0 >= 0.0 ? 0.5 : -0.5;
  value = (std::fmod(v + 5.0, 10.0) - 10.0 * s) * (s - 0.5 + fv[static_cast<std::size_t>(m)]);
  return true;
}

bool parse_symm_operator(std::string_view text, SymOp& op) {
  op.fill(0.0f);
  char buf[LineReader::kWidth];
  std::size_t n = 0;
  for (char c : text) {
    if (c != ' ' && n < sizeof buf) buf[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  enum class Pending { kNone, kNumber, kMinus } pending = Pending::kNone;
  double value = 0;
  int row = 0;
  auto translation = [&]() {
    if (std::fabs(op[9 + row]) > 0.0001f) return false;
    op[9 + row] = static_cast<float>(value);
    return true;
  };
  // A run of digits and points, with a minus before it when `signed_ok`.
  auto number = [&](std::size_t& i, double& out) {
    const std::size_t start = i;
    if (i < n && buf[i] == '-') ++i;
    const std::size_t digits = i;
    while (i < n && (is_digit(buf[i]) || buf[i] == '.')) ++i;
    if (i == digits) return false;
    char t[LineReader::kWidth + 1];
    std::memcpy(t, buf + start, i - start);
    t[i - start] = '\0';
    char* stop = nullptr;
    out = std::strtod(t, &stop);
    return stop == t + (i - start) && std::isfinite(out);
  };
  std::size_t i = 0;
  while (i < n && row < 3) {
    const char c = buf[i];
    if (is_digit(c) || c == '.' || c == '-') {
      if (pending == Pending::kNumber && !translation()) return false;
      pending = Pending::kNone;
      const bool minus = c == '-';
      if (minus && (i + 1 >= n || !(is_digit(buf[i + 1]) || buf[i + 1] == '.'))) {
        pending = Pending::kMinus;
        ++i;
        continue;
      }
      if (!number(i, value)) return false;
      if (i < n && buf[i] == '/') {
        ++i;
        double denominator = 0;
        if (!number(i, denominator)) denominator = 0;
        if (std::fabs(denominator) < 0.1) return false;
        value /= denominator;
      }
      pending = Pending::kNumber;
      continue;
    }
    if (c == 'X' || c == 'Y' || c == 'Z') {
      const float coefficient = pending == Pending::kNumber  ? static_cast<float>(value)
                                : pending == Pending::kMinus ? -1.0f
                                                             : 1.0f;
      float& r = op[3 * row + (c - 'X')];
      if (std::fabs(r) > 0.0001f) return false;
      r = coefficient;
      pending = Pending::kNone;
      ++i;
      continue;
    }
    if (pending == Pending::kNumber && !translation()) return false;
    pending = Pending::kNone;
    if (c == ',') ++row;
    ++i;
  }
  if (pending == Pending::kNumber && row < 3 && !translation()) return false;
  const double det = op[0] * (op[4] * op[8] - op[5] * op[7]) - op[1] * (op[3] * op[8] - op[5] * op[6]) +
                     op[2] * (op[3] * op[7] - op[4] * op[6]);
  return std::fabs(1.0 - std::fabs(det)) <= 0.01;
}

int dispersion_band(float wavelength) {
  if (wavelength > 1.45f) return kDispersionCu;
  if (wavelength > 1.0f) return kDispersionGa;
  if (wavelength > 0.64f) return kDispersionMo;
  return kDispersionAg;
}

bool set_model_cell(AtomicModel& model, const double cell[6]) {
  const double a = cell[0], b = cell[1], c = cell[2];
  const double al = cell[3], be = cell[4], ga = cell[5];
  // G below is the squared volume over (abc)^2.
  const double rad = 0.0174533;
  const double ca = std::cos(al * rad), cb = std::cos(be * rad), cg = std::cos(ga * rad);
  const double sa = std::sin(al * rad), sb = std::sin(be * rad), sg = std::sin(ga * rad);
  const double G = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
  if (!(G > 1e-6)) return false;
  model.cell = {static_cast<float>(a), static_cast<float>(b), static_cast<float>(c),
                static_cast<float>(al), static_cast<float>(be), static_cast<float>(ga)};
  model.volume = static_cast<float>(a * b * c * std::sqrt(G));
  const double as2 = sa * sa / (a * a * G), bs2 = sb * sb / (b * b * G), cs2 = sg * sg / (c * c * G);
  const double cas = (cb * cg - ca) / (sb * sg), cbs = (ca * cg - cb) / (sa * sg), cgs = (ca * cb - cg) / (sa * sb);
  const double as = std::sqrt(as2), bs = std::sqrt(bs2), cs = std::sqrt(cs2);
  model.metric = {as2, bs2, cs2, 2.0 * bs * cs * cas, 2.0 * as * cs * cbs, 2.0 * as * bs * cgs};
  model.ueq = {sa * sa / (3 * G),           sb * sb / (3 * G),           sg * sg / (3 * G),
               2 * ca * sb * sg / (3 * G), 2 * cb * sa * sg / (3 * G), 2 * cg * sa * sb / (3 * G)};
  return true;
}

ModelReading read_atomic_model(LineReader& in, std::int64_t max_atoms) {
  ModelReading out;
  ModelParser parser(in, max_atoms, out);
  parser.run();
  return out;
}

}  // namespace tarvo
