#include "core/cif_reader.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/fixed_text.hpp"
#include "core/free_format.hpp"
#include "core/hklf_reader.hpp"

namespace tarvo {

namespace {

constexpr std::string_view kCellItems[6] = {"_cell_length_a",    "_cell_length_b",   "_cell_length_c",
                                            "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};

// What a column of the reflection loop holds, as far as the reader uses it.
enum Role : std::uint8_t {
  kNone,
  kH, kK, kL,
  kIntensity, kIntensitySigma,  // observed I (F squared, or in arbitrary units) and its sigma
  kAmplitude, kAmplitudeSigma,  // observed F and its sigma
  kIntensityCalc, kAmplitudeCalc, kACalc, kBCalc,
  kXdFlag,  // XD's refinement code: a negative one excludes the reflection
  kIPlus, kIPlusSigma, kIMinus, kIMinusSigma,  // the two sides of an anomalous pair
  kRoles
};

// The roles of a loop's columns, one per column, and what they make.
struct CifColumns {
  std::vector<Role> roles;
  std::uint32_t present = 0;  // bit r for each role r among them

  bool has(Role r) const { return (present >> r & 1) != 0; }
  bool has_indices() const { return has(kH) && has(kK) && has(kL); }
  // Anomalous pairs stand for the observed values only without a mean.
  bool pairs() const { return !has(kIntensity) && !has(kAmplitude) && (has(kIPlus) || has(kIMinus)); }
  bool observed() const { return has(kIntensity) || has(kAmplitude) || pairs(); }
  bool calculated() const { return has(kIntensityCalc) || has(kAmplitudeCalc) || (has(kACalc) && has(kBCalc)); }
  bool has_value() const { return observed() || calculated(); }
  bool has_sigma() const {
    return has(kIntensitySigma) || has(kAmplitudeSigma) || (pairs() && (has(kIPlusSigma) || has(kIMinusSigma)));
  }
  bool usable() const { return has_indices() && has_value() && has_sigma(); }
  // What keeps the loop from being usable.
  CifMissing missing() const {
    CifMissing m;
    m.indices = !has_indices();
    m.value = !has_value();
    m.sigma = !has_sigma();
    return m;
  }
};

// The part of an item name (in lower case, DDL2 point as underscore) that
// gives its column a role, unless `unless_followed_by` follows it there.
struct ColumnName {
  std::string_view part;
  Role role;
  std::string_view unless_followed_by = {};
};
constexpr ColumnName kColumnNames[] = {
    {"_index_h", kH},
    {"_index_k", kK},
    {"_index_l", kL},
    {"_f_squared_meas", kIntensity},
    // The macromolecular archive's amplitude and its sigma in arbitrary
    // units: _refln.F_meas_au and _refln.F_meas_sigma_au.
    {"_f_meas", kAmplitude, "_sigma"},
    {"_f_squared_sigma", kIntensitySigma},
    {"_f_sigma", kAmplitudeSigma},
    {"_f_meas_sigma", kAmplitudeSigma},
    {"_f_squared_calc", kIntensityCalc},
    {"_f_calc", kAmplitudeCalc},
    {"_a_calc", kACalc},
    {"_b_calc", kBCalc},
    // Intensities in arbitrary units, as F squared; unmerged ones are net
    // intensities (_diffrn_refln.intensity_net).
    {"_intensity_meas", kIntensity},
    {"_intensity_net", kIntensity},
    {"_intensity_sigma", kIntensitySigma},
    {"_intensity_calc", kIntensityCalc},
    {"_xd_refine_code", kXdFlag},
    {"_i_plus", kIPlus, "_sigma"},
    {"_i_plus_sigma", kIPlusSigma},
    {"_i_minus", kIMinus, "_sigma"},
    {"_i_minus_sigma", kIMinusSigma},
};

bool names_column(std::string_view line, const ColumnName& name) {
  for (std::size_t at = line.find(name.part); at != std::string_view::npos; at = line.find(name.part, at + 1)) {
    if (name.unless_followed_by.empty() || !line.substr(at + name.part.size()).starts_with(name.unless_followed_by)) {
      return true;
    }
  }
  return false;
}

// A header line as the reader looks items up in it: the DDL2 spelling of a
// data name, "_category.item", reads as "_category_item" (the first point
// of each word that begins with "_"; values are left alone). The line is
// copied into `spelled`, at most its first 80 characters.
std::string_view underscore_spelling(std::string_view line, std::array<char, LineReader::kWidth>& spelled) {
  const std::size_t n = std::min(line.size(), spelled.size());
  bool in_name = false, point_seen = false, word_start = true;
  for (std::size_t i = 0; i < n; ++i) {
    char c = line[i];
    if (c == ' ') {
      word_start = true;
      in_name = false;
    } else {
      if (word_start) {
        in_name = c == '_';
        point_seen = false;
        word_start = false;
      } else if (in_name && c == '.' && !point_seen) {
        point_seen = true;
        c = '_';
      }
    }
    spelled[i] = c;
  }
  return {spelled.data(), n};
}

// Whether the line names the item `_<prefix>_hkl_file` that holds embedded
// HKLF 4 records, whatever program's prefix it carries.
bool names_hkl_file(std::string_view line) {
  constexpr std::string_view kEnd = "_hkl_file";
  for (std::size_t at = line.find(kEnd); at != std::string_view::npos; at = line.find(kEnd, at + 1)) {
    const std::size_t end = at + kEnd.size();
    if (end < line.size() && line[end] != ' ') continue;
    std::size_t begin = at;
    while (begin > 0 && line[begin - 1] != ' ') --begin;
    // "_", a prefix of at least one character, then "_hkl_file".
    if (line[begin] == '_' && at > begin + 1) return true;
  }
  return false;
}

bool cell_complete(const std::array<double, 6>& cell) {
  return std::all_of(cell.begin(), cell.end(), [](double v) { return v > 0.0; });
}

// White space of a CIF; control characters count as blanks, as in every
// reader of text.
bool white(char c) { return static_cast<unsigned char>(c) <= ' ' || c == 127; }

bool equal_ignoring_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
  }
  return true;
}

bool starts_ignoring_case(std::string_view a, std::string_view lower) {
  return a.size() >= lower.size() && equal_ignoring_case(a.substr(0, lower.size()), lower);
}

// The tokens of a CIF, read from the rest of a LineReader's text a buffer at
// a time, so that no line is cut and nothing is allocated per line. A
// token's text lies in the buffer and holds until the next token is asked.
class CifTokens {
 public:
  enum class Kind {
    kEnd,
    kValue,      // a bare word
    kQuoted,     // its text without the quotes
    kTextField,  // between lines that begin with ";"; its text is not kept
    kTag,        // an item name
    kLoop,       // loop_
    kData,       // data_NAME, the text is NAME
    kOther,      // save_, global_, stop_
  };
  struct Token {
    Kind kind = Kind::kEnd;
    std::string_view text;
    bool value() const { return kind == Kind::kValue || kind == Kind::kQuoted || kind == Kind::kTextField; }
  };

  explicit CifTokens(LineReader& in) : in_(in), buffer_(kChunk) { in_.start_rest(); }
  CifTokens(const CifTokens&) = delete;
  CifTokens& operator=(const CifTokens&) = delete;
  ~CifTokens() { in_.finish_rest(); }

  Token next();
  // The token just taken is given again by the next call.
  void put_back(const Token& token) {
    back_ = token;
    has_back_ = true;
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;

  // Reads on, keeping the text from pos_; false when nothing more came.
  bool fill();
  // The character `i` places after pos_, reading on as needed; false at the
  // end of the text.
  bool at(std::size_t i, char& c) {
    while (pos_ + i >= end_) {
      if (!fill()) return false;
    }
    c = buffer_[pos_ + i];
    return true;
  }
  void pass_comment();
  void pass_text_field();
  static Token word(std::string_view text);

  LineReader& in_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  std::uint64_t offset_ = 0;  // of the rest of the text read into the buffer so far
  bool ends_ = false;
  bool line_start_ = true;
  Token back_;
  bool has_back_ = false;
};

bool CifTokens::fill() {
  if (ends_) return false;
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  // A single token as long as the buffer (a huge quoted value) widens it.
  if (end_ == buffer_.size()) buffer_.resize(2 * buffer_.size());
  const std::size_t want = buffer_.size() - end_;
  const std::size_t got = in_.read_rest(offset_, buffer_.data() + end_, want);
  offset_ += got;
  end_ += got;
  if (got < want) ends_ = true;
  return got > 0;
}

void CifTokens::pass_comment() {
  for (;;) {
    const char* const b = buffer_.data();
    while (pos_ < end_ && b[pos_] != '\n' && b[pos_] != '\r') ++pos_;
    if (pos_ < end_ || !fill()) return;
  }
}

void CifTokens::pass_text_field() {
  ++pos_;
  // To a line end followed by ";" (a CR LF pair is two line ends, the
  // second followed by it).
  for (;;) {
    if (pos_ == end_ && !fill()) return;
    const char c = buffer_[pos_++];
    if (c != '\n' && c != '\r') continue;
    if (pos_ == end_ && !fill()) return;
    if (buffer_[pos_] == ';') {
      ++pos_;
      return;
    }
  }
}

CifTokens::Token CifTokens::word(std::string_view text) {
  if (text[0] == '_') return {Kind::kTag, text};
  // Most words are numbers: no reserved word begins with a digit or a sign.
  const char first = static_cast<char>(text[0] | 0x20);
  if (text.size() < 5 || (first != 'd' && first != 'l' && first != 's' && first != 'g')) return {Kind::kValue, text};
  if (starts_ignoring_case(text, "data_")) return {Kind::kData, text.substr(5)};
  if (equal_ignoring_case(text, "loop_")) return {Kind::kLoop, text};
  if (starts_ignoring_case(text, "save_") || equal_ignoring_case(text, "global_") ||
      equal_ignoring_case(text, "stop_")) {
    return {Kind::kOther, text};
  }
  return {Kind::kValue, text};
}

CifTokens::Token CifTokens::next() {
  if (has_back_) {
    has_back_ = false;
    return back_;
  }
  for (;;) {
    if (pos_ == end_ && !fill()) return {};
    const char* b = buffer_.data();
    while (pos_ < end_ && white(b[pos_])) {
      line_start_ = b[pos_] == '\n' || b[pos_] == '\r';
      ++pos_;
    }
    if (pos_ == end_) continue;
    const char c = b[pos_];
    if (c == '#') {
      pass_comment();
      continue;
    }
    if (c == ';' && line_start_) {
      pass_text_field();
      line_start_ = false;
      return {Kind::kTextField, {}};
    }
    line_start_ = false;
    std::size_t i = 1;
    char x;
    if (c == '\'' || c == '"') {
      // Closed by the same quote before white space or the end; a quote
      // not closed on its line ends there.
      bool closed = false;
      while (at(i, x) && x != '\n' && x != '\r') {
        char after;
        if (x == c && (!at(i + 1, after) || white(after))) {
          closed = true;
          break;
        }
        ++i;
      }
      const std::string_view text(buffer_.data() + pos_ + 1, i - 1);
      pos_ += closed ? i + 1 : i;
      return {Kind::kQuoted, text};
    }
    for (;;) {
      b = buffer_.data();
      while (pos_ + i < end_ && !white(b[pos_ + i])) ++i;
      if (pos_ + i < end_ || !fill()) break;
    }
    const std::string_view text(buffer_.data() + pos_, i);
    pos_ += i;
    return word(text);
  }
}

// An item name as the reader compares it: lower case, the first point (of
// the DDL2 spelling "_category.item") as an underscore.
std::string_view plain_name(std::string_view name, std::string& plain) {
  plain.assign(name);
  bool point_seen = false;
  for (char& c : plain) {
    if (c == '.' && !point_seen) {
      point_seen = true;
      c = '_';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return plain;
}

// A CIF number: a real, a standard uncertainty in parentheses after it
// passed over. Infinite and not-a-number values are no numbers.
bool cif_number(std::string_view word, double& value) {
  if (!word.empty() && word.back() == ')') {
    const std::size_t open = word.find('(');
    if (open == std::string_view::npos || open + 2 > word.size() - 1) return false;
    for (std::size_t i = open + 1; i + 1 < word.size(); ++i) {
      if (word[i] < '0' || word[i] > '9') return false;
    }
    word = word.substr(0, open);
  }
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  if (word.empty() || !(std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.' || word[0] == '-')) {
    return false;
  }
  const char* const end = word.data() + word.size();
  const auto [stop, error] = std::from_chars(word.data(), end, value);
  return error == std::errc() && stop == end && std::isfinite(value);
}

int cell_item(std::string_view plain) {
  for (int i = 0; i < 6; ++i) {
    if (plain == kCellItems[i]) return i;
  }
  return -1;
}

// The nearest integer, halves away from zero; false beyond the index range.
bool nearest_index(float v, std::int32_t& index) {
  if (!(std::fabs(v) < 2.0e9f)) return false;
  index = static_cast<std::int32_t>(std::lround(v));
  return true;
}

// The values of one loop row in the columns used, by role.
struct RowValues {
  double v[kRoles];
  std::uint32_t known = 0;  // bit r: a number stands in the column of role r
  bool has(Role r) const { return (known >> r & 1) != 0; }
  float operator[](Role r) const { return static_cast<float>(v[r]); }
};

// Turns rows into records: the observed ones (or the calculated ones of a
// loop without observed values) into the appender, the calculated ones
// beside observed ones into the result.
class RowRecords {
 public:

  enum class Outcome { kGoOn, kFull, kUnsuitable };

  RowRecords(const CifColumns& c, DatasetAppender& out, CifRead& result)
      : c_(c), out_(out), r_(result), pairs_(c.pairs()), observed_(c.observed()), calculated_(c.calculated()) {}

  Outcome take(const RowValues& row) {
    std::int32_t h, k, l;
    if (!row.has(kH) || !row.has(kK) || !row.has(kL) || (c_.has(kXdFlag) && !row.has(kXdFlag))) {
      if (observed_) ++r_.unknown;
      if (calculated_) ++(observed_ ? r_.calculated_unknown : r_.unknown);
      return Outcome::kGoOn;
    }
    if (!nearest_index(row[kH], h) || !nearest_index(row[kK], k) || !nearest_index(row[kL], l)) {
      return Outcome::kUnsuitable;
    }
    if (c_.has(kXdFlag) && row[kXdFlag] <= -0.5f) {  // its nearest integer is negative
      ++r_.ignored;
      return Outcome::kGoOn;
    }
    // Single precision throughout, as the store keeps the values.
    float observed = 0.0f;
    bool have_observed = false;
    if (row.has(kIntensity)) {
      observed = row[kIntensity];
      have_observed = true;
    } else if (row.has(kAmplitude)) {
      observed = row[kAmplitude] * row[kAmplitude];
      have_observed = true;
    }
    // The sigma of the intensity, or of the amplitude made one.
    float sigma = 0.0f;
    bool have_sigma = true;
    if (row.has(kIntensitySigma)) {
      sigma = row[kIntensitySigma];
    } else if (row.has(kAmplitudeSigma)) {
      sigma = 2.0f * std::sqrt(std::max(observed, 0.0f)) * row[kAmplitudeSigma];
    } else {
      have_sigma = false;
    }
    sigma = std::max(sigma, 0.01f);

    bool given = false;
    if (pairs_) {
      if (row.has(kIPlus) && row.has(kIPlusSigma)) {
        if (!add(h, k, l, row[kIPlus], std::max(row[kIPlusSigma], 0.01f))) return fault_;
        given = true;
      }
      if (row.has(kIMinus) && row.has(kIMinusSigma)) {
        if (!add(-h, -k, -l, row[kIMinus], std::max(row[kIMinusSigma], 0.01f))) return fault_;
        given = true;
      }
    } else if (observed_ && have_observed && have_sigma) {
      if (!add(h, k, l, observed, sigma)) return fault_;
      given = true;
    }
    if (observed_ && !given) ++r_.unknown;

    if (!calculated_) return Outcome::kGoOn;
    float calc = 0.0f;
    bool have_calc = true;
    if (row.has(kIntensityCalc)) {
      calc = row[kIntensityCalc];
    } else if (row.has(kACalc) && row.has(kBCalc)) {
      calc = row[kACalc] * row[kACalc] + row[kBCalc] * row[kBCalc];
    } else if (row.has(kAmplitudeCalc)) {
      calc = row[kAmplitudeCalc] * row[kAmplitudeCalc];
    } else {
      have_calc = false;
    }
    if (!have_calc || !have_sigma) {
      ++(observed_ ? r_.calculated_unknown : r_.unknown);
      return Outcome::kGoOn;
    }
    // Values whose squares leave single precision are no reflection.
    if (!std::isfinite(calc) || !std::isfinite(sigma)) return Outcome::kUnsuitable;
    if (!observed_) return add(h, k, l, calc, sigma) ? Outcome::kGoOn : fault_;
    r_.calculated_records.push_back({h, k, l, calc, sigma});
    return Outcome::kGoOn;
  }

 private:
  bool add(std::int32_t h, std::int32_t k, std::int32_t l, float intensity, float sigma) {
    if (!std::isfinite(intensity) || !std::isfinite(sigma)) {
      fault_ = Outcome::kUnsuitable;
      return false;
    }
    if (!out_.add(h, k, l, intensity, sigma)) {
      r_.records.store_full = true;
      fault_ = Outcome::kFull;
      return false;
    }
    return true;
  }

  const CifColumns& c_;
  DatasetAppender& out_;
  CifRead& r_;
  const bool pairs_, observed_, calculated_;
  Outcome fault_ = Outcome::kGoOn;
};

// The names of a loop, up to its first value (given back): the role of each.
CifColumns loop_columns(CifTokens& tokens, bool& reflections) {
  CifColumns c;
  reflections = false;
  std::string plain;
  for (;;) {
    const CifTokens::Token t = tokens.next();
    if (t.kind != CifTokens::Kind::kTag) {
      tokens.put_back(t);
      return c;
    }
    const std::string_view name = plain_name(t.text, plain);
    Role role = kNone;
    if (name.find("_refln_") != std::string_view::npos) {
      reflections = true;
      for (const ColumnName& n : kColumnNames) {
        if (names_column(name, n)) role = n.role;
      }
    }
    c.roles.push_back(role);
    c.present |= std::uint32_t{1} << role;
  }
}

// The rows of the reflection loop, to the first token that is no value.
void read_rows(CifTokens& tokens, const CifColumns& c, DatasetAppender& out, CifRead& result) {
  RowRecords records(c, out, result);
  const auto columns = static_cast<std::int32_t>(c.roles.size());
  RowValues row;
  std::int32_t column = 0;
  std::int64_t values = 0;
  for (;;) {
    const CifTokens::Token t = tokens.next();
    if (!t.value()) break;
    ++values;
    const Role role = c.roles[static_cast<std::size_t>(column)];
    if (role != kNone) {
      // "?" (unknown) and "." (inapplicable) leave the value out; any other
      // word in a column used spoils the file.
      const bool missing = t.kind == CifTokens::Kind::kValue && (t.text == "?" || t.text == ".");
      if (!missing) {
        if (t.kind != CifTokens::Kind::kValue || !cif_number(t.text, row.v[role])) {
          result.status = CifStatus::kUnsuitable;
          return;
        }
        row.known |= std::uint32_t{1} << role;
      }
    }
    if (++column < columns) continue;
    column = 0;
    const RowRecords::Outcome outcome = records.take(row);
    row.known = 0;
    if (outcome == RowRecords::Outcome::kFull) return;
    if (outcome == RowRecords::Outcome::kUnsuitable) {
      result.status = CifStatus::kUnsuitable;
      return;
    }
  }
  // A loop without rows is no file of reflections either.
  if (values == 0) result.status = CifStatus::kUnsuitable;
  if (column != 0) {
    result.status = CifStatus::kUnsuitable;
    result.loop_values = values;
    result.loop_columns = columns;
  }
}

}  // namespace

void read_cif_cell_items(std::string_view text, std::array<double, 6>& cell) {
  std::array<char, LineReader::kWidth> spelled;
  const std::string_view line = underscore_spelling(text, spelled);
  const std::size_t open = line.find('(');
  const std::size_t end = open != std::string_view::npos ? open : static_cast<std::size_t>(lens(line));
  for (int i = 0; i < 6; ++i) {
    const std::size_t at = line.find(kCellItems[i]);
    if (at == std::string_view::npos) continue;
    const std::size_t from = at + kCellItems[i].size();
    // A "(" before the value (even before the name) leaves no value.
    if (from >= end) continue;
    double v;
    if (read_real(line.substr(from, end - from), v)) cell[static_cast<std::size_t>(i)] = v;
  }
}

CifRead read_cif_reflections(LineReader& in, DatasetAppender& out, const CifBlockChoice& take_block) {
  using Kind = CifTokens::Kind;
  CifRead result;
  CifTokens tokens(in);
  // A block taken that holds no reflection loop passes on to the next block
  // offered; the last one taken says what it lacked.
  bool taken = false;
  CifTokens::Token t = tokens.next();
  for (;;) {
    while (t.kind != Kind::kEnd && !(t.kind == Kind::kData && take_block(std::string(t.text)))) t = tokens.next();
    if (t.kind == Kind::kEnd) {
      result.status = taken ? CifStatus::kUnsuitable : CifStatus::kNoBlock;
      return result;
    }
    taken = true;
    result.cell.fill(-1.0);
    result.missing = {};

    // The items of the block up to the reflection loop. A cell item whose
    // value is no number gets 0, a cell that cannot exist, for the cell
    // checks to name.
    std::array<bool, 6> cell_seen{};
    const auto cell_given = [&cell_seen] { return std::all_of(cell_seen.begin(), cell_seen.end(), std::identity()); };
    std::string plain;
    for (t = tokens.next(); t.kind != Kind::kEnd && t.kind != Kind::kData; t = tokens.next()) {
      if (t.kind == Kind::kTag) {
        const int item = cell_item(plain_name(t.text, plain));
        const CifTokens::Token value = tokens.next();
        if (!value.value()) tokens.put_back(value);
        if (item >= 0) {
          double v = 0.0;
          if (value.kind != Kind::kValue || !cif_number(value.text, v)) v = 0.0;
          result.cell[static_cast<std::size_t>(item)] = v;
          cell_seen[static_cast<std::size_t>(item)] = true;
        }
        continue;
      }
      if (t.kind != Kind::kLoop) continue;
      bool reflections;
      const CifColumns columns = loop_columns(tokens, reflections);
      if (!reflections) {
        // Another loop (the symmetry operators of a reflection CIF): its
        // values are passed over.
        CifTokens::Token v = tokens.next();
        while (v.value()) v = tokens.next();
        tokens.put_back(v);
        continue;
      }
      if (!cell_given()) {
        result.missing.cell = true;
        result.missing.loop_first = true;
      } else if (!columns.usable()) {
        result.missing = columns.missing();
      } else {
        result.observed = columns.observed();
        result.calculated = columns.calculated();
        read_rows(tokens, columns, out, result);
        result.records.stored = out.count();
        return result;
      }
      result.status = CifStatus::kUnsuitable;
      return result;
    }
    // The block ended without a reflection loop.
    if (!cell_given()) {
      result.missing.cell = true;
    } else {
      result.missing = CifColumns{}.missing();
    }
  }
}

CifRead read_cif_embedded_hklf4(LineReader& in, DatasetAppender& out, const BadRecordReport& bad) {
  CifRead result;
  std::string_view line;
  bool item = false;
  std::array<char, LineReader::kWidth> spelled;
  while (!item && in.next(line)) {
    read_cif_cell_items(line, result.cell);
    item = names_hkl_file(underscore_spelling(line, spelled));
  }
  if (!item || !in.next(line) || line[0] != ';' || !cell_complete(result.cell)) {
    result.status = CifStatus::kUnsuitable;
    return result;
  }
  result.observed = true;
  result.records = read_fixed_column_records(in, out, false, bad);
  return result;
}

namespace {

// What the table's readers return of a CIF read: everything but the kinds
// of intensity, which the loop reader turns into labels.
FileRead file_read(const CifRead& r) {
  FileRead f = r.records;
  f.ignored = r.ignored;
  f.unknown = r.unknown;
  f.missing = r.missing;
  if (r.status == CifStatus::kNoBlock) f.refusal = FileRead::Refusal::kNoMoreData;
  if (r.status == CifStatus::kUnsuitable) f.refusal = FileRead::Refusal::kUnsuitable;
  if (r.status == CifStatus::kRead) f.cell = r.cell;
  f.loop_values = r.loop_values;
  f.loop_columns = r.loop_columns;
  return f;
}

}  // namespace

FileRead read_cif(LineReader& in, DatasetAppender& out, const BadRecordReport&, const ReadQuestions& questions) {
  CifRead r = read_cif_reflections(in, out, [&questions](std::string_view name) { return questions.take_block(name); });
  FileRead f = file_read(r);
  f.label_suffix = r.observed ? " obs" : " calc";
  if (f.refusal == FileRead::Refusal::kNone && r.observed && r.calculated) {
    f.second = FileRead::SecondDataset{std::move(r.calculated_records), " calc", r.calculated_unknown};
  }
  return f;
}

FileRead read_cif_embedded(LineReader& in, DatasetAppender& out, const BadRecordReport& bad, const ReadQuestions&) {
  return file_read(read_cif_embedded_hklf4(in, out, bad));
}

}  // namespace tarvo
