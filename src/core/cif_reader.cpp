#include "core/cif_reader.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/broken_lines.hpp"
#include "core/cif_words.hpp"
#include "core/exact_decimal.hpp"
#include "core/fixed_text.hpp"
#include "core/free_format.hpp"
#include "core/hklf_reader.hpp"
#include "core/line_pieces.hpp"
#include "core/parallel.hpp"
#include "core/utf8.hpp"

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
  kWavelength,          // which wavelength of several the row was measured at
  kDiffrnId,            // which diffraction experiment of several (mmCIF's diffrn) gave the row
  kAnomalousAmplitude,  // F(+) or F(-), which are not read
  kRoles
};

// The roles of a loop's columns, one per column, and what they make.
struct CifColumns {
  std::vector<Role> roles;
  std::vector<std::string> names;  // as the file spells them, for messages
  bool reflections = false;        // items of a category of reflections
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
    {"_wavelength_id", kWavelength},
    // An unmerged file of several datasets (an MTZ file of two wavelengths
    // as gemmi's mtz2cif writes it) tells them apart by
    // _diffrn_refln.diffrn_id.
    {"_diffrn_id", kDiffrnId},
    {"_pdbx_f_plus", kAnomalousAmplitude},
    {"_pdbx_f_minus", kAnomalousAmplitude},
};

bool names_column(std::string_view line, const ColumnName& name) {
  for (std::size_t at = line.find(name.part); at != std::string_view::npos; at = line.find(name.part, at + 1)) {
    if (name.unless_followed_by.empty() || !line.substr(at + name.part.size()).starts_with(name.unless_followed_by)) {
      return true;
    }
  }
  return false;
}

bool cell_complete(const std::array<double, 6>& cell) {
  return std::all_of(cell.begin(), cell.end(), [](double v) { return v > 0.0; });
}

// White space of a CIF; control characters count as blanks, as in every
// reader of text.
inline bool white(char c) { return static_cast<unsigned char>(c) <= ' ' || c == 127; }

inline bool line_end(char c) { return c == '\n' || c == '\r'; }

// The grammar of CIF, written once: what a token is, scanned in a span of
// text held in memory. The tokenizer of the items (which reads the text a
// buffer at a time) and the reader of the loop's rows (a piece at a time)
// both scan with it; the rows only read a number of the usual shape first.

// What a token that is no value, or a value that spoils the file, is.
enum class TokenFault : std::uint8_t {
  kNone,
  kQuote,            // a quote not closed on its line
  kTripleQuote,      // the same, opened by three quotes outside CIF 2.0
  kField,            // a text field never closed
  kTripleOpen,       // a CIF 2.0 value in triple quotes never closed
  kTripleOverLines,  // such a value over several lines among the loop's rows
  kListOpen,         // a CIF 2.0 list or table never closed
  kListBracket,      // closed by the bracket of the other kind
  kListOverLines,    // over several lines among the loop's rows
};

// What a refusal for `fault` says after the line.
std::string fault_text(TokenFault fault) {
  switch (fault) {
    case TokenFault::kQuote:
      return "a quote opened on this line is not closed on it";
    case TokenFault::kTripleQuote:
      return "a value in triple quotes opened on this line goes on over several lines, as only a CIF 2.0 file "
             "(first line #\\#CIF_2.0) may have it";
    case TokenFault::kField:
      return "a text field opened on this line is never closed";
    case TokenFault::kTripleOpen:
      return "a value in triple quotes opened on this line is never closed";
    case TokenFault::kTripleOverLines:
      return "a value in triple quotes over several lines stands among the rows of reflections, which are read "
             "line by line";
    case TokenFault::kListOpen:
      return "a list or table opened on this line is never closed";
    case TokenFault::kListBracket:
      return "a list or table is closed on this line by a bracket of the other kind";
    case TokenFault::kListOverLines:
      return "a list or table over several lines stands among the rows of reflections, which are read line by "
             "line";
    case TokenFault::kNone:
      break;
  }
  return {};
}

// One token scanned at text[p], a character that is no white space.
struct Lexeme {
  enum Kind : std::uint8_t {
    kWord,       // a bare word, [p, end)
    kQuoted,     // quoted, its quotes `quotes` characters each
    kList,       // a CIF 2.0 list or table, its brackets included
    kComment,    // from a "#" to the line end at `end` (or the span's end)
    kField,      // a text field; its closing ";" stands just before `end`
    kOpenField,  // a text field not closed where the span ends
    kFault,      // `fault` says what
    kMore,       // the span ends before the token does and more text follows
  };
  Kind kind;
  std::size_t end;  // just after the token
  std::uint8_t quotes = 0;
  TokenFault fault = TokenFault::kNone;
  std::size_t fault_at = kAtStart;  // where within a list or table its fault lies
  static constexpr std::size_t kAtStart = ~std::size_t{0};
};

// From p on, the first ";" at a line start (a line start at p when
// `line_start`), or n; `line_start` then tells whether the last character
// ended a line. A CR LF pair is two line ends, the second followed by ";".
inline std::size_t field_close(const char* text, std::size_t p, std::size_t n, bool& line_start) {
  for (; p < n; ++p) {
    if (line_start && text[p] == ';') return p;
    line_start = line_end(text[p]);
  }
  return n;
}

inline std::size_t word_end(const char* text, std::size_t p, std::size_t n) {
  while (p < n && !white(text[p])) ++p;
  return p;
}

// A quote, closed by the same quote followed by white space or the end of
// the text; it never spans lines. Three quotes open a CIF 2.0 value in
// triple quotes, closed by the same three wherever they stand, over lines.
inline Lexeme scan_quote(const char* text, std::size_t p, std::size_t n, bool ends, bool cif2) {
  const char q = text[p];
  const bool triple = p + 2 < n && text[p + 1] == q && text[p + 2] == q;
  if (cif2 && triple) {
    for (std::size_t i = p + 3; i + 2 < n; ++i) {
      if (text[i] == q && text[i + 1] == q && text[i + 2] == q) return {Lexeme::kQuoted, i + 3, 3};
    }
    if (!ends) return {Lexeme::kMore, n};
    return {Lexeme::kFault, n, 0, TokenFault::kTripleOpen};
  }
  for (std::size_t i = p + 1;; ++i) {
    if (i == n) {
      if (!ends) return {Lexeme::kMore, n};
      break;
    }
    if (line_end(text[i])) break;
    if (text[i] == q) {
      if (i + 1 < n ? white(text[i + 1]) : ends) return {Lexeme::kQuoted, i + 1, 1};
      if (i + 1 == n) return {Lexeme::kMore, n};
    }
  }
  // Three quotes not closed on their line are most likely a CIF 2.0 value
  // in a file that does not say it is one.
  return {Lexeme::kFault, n, 0, triple ? TokenFault::kTripleQuote : TokenFault::kQuote};
}

// Whether a bare word begins with `c`: no quote, comment, text field, nor
// in CIF 2.0 a list or table.
inline bool word_start(char c, bool line_start, bool cif2) {
  return c != '\'' && c != '"' && c != '#' && !(c == ';' && line_start) && !(cif2 && (c == '[' || c == '{'));
}

inline bool bracket(char c) { return c == '[' || c == ']' || c == '{' || c == '}'; }

// A CIF 2.0 list "[v v ...]" or table "{'k':v ...}" at text[p], nested,
// over lines as white space lets it: its values apart, a bare one ending at
// white space or a bracket, a quoted one closed by its first quote (three
// quotes over lines), comments and text fields as outside it; a table's key
// is quoted, a ":" after it. The token ends at its last closing bracket.
inline Lexeme scan_list(const char* text, std::size_t p, std::size_t n, bool ends) {
  const auto fault = [](TokenFault f, std::size_t at) { return Lexeme{Lexeme::kFault, at, 0, f, at}; };
  constexpr std::size_t kKinds = 64;  // levels whose kind is checked at the close
  std::uint64_t tables = 0;           // bit d: level d is a table
  std::size_t depth = 0;
  bool start = false;       // a value may begin at i
  bool after_key = false;   // just after a quoted value, which a ":" may follow
  bool line_start = false;  // a line begins at i
  for (std::size_t i = p; i < n;) {
    const char c = text[i];
    if (white(c)) {
      line_start = line_end(c);
      start = true;
      after_key = false;
      ++i;
      continue;
    }
    const bool at_line_start = line_start;
    line_start = false;
    if (c == '[' || c == '{') {
      if (depth < kKinds) tables = (tables & ~(std::uint64_t{1} << depth)) | std::uint64_t{c == '{'} << depth;
      ++depth;
      start = true;
      after_key = false;
      ++i;
      continue;
    }
    if (c == ']' || c == '}') {
      --depth;
      if (depth < kKinds && (tables >> depth & 1) != std::uint64_t{c == '}'}) return fault(TokenFault::kListBracket, i);
      ++i;
      if (depth == 0) return {Lexeme::kList, i};
      start = after_key = false;
      continue;
    }
    if (c == ':' && after_key) {
      start = true;
      after_key = false;
      ++i;
      continue;
    }
    after_key = false;
    if (start && (c == '\'' || c == '"')) {
      if (i + 2 >= n && !ends) return {Lexeme::kMore, n};
      if (i + 2 < n && text[i + 1] == c && text[i + 2] == c) {
        std::size_t j = i + 3;
        while (j + 2 < n && !(text[j] == c && text[j + 1] == c && text[j + 2] == c)) ++j;
        if (j + 2 >= n) return ends ? fault(TokenFault::kTripleOpen, i) : Lexeme{Lexeme::kMore, n};
        i = j + 3;
      } else {
        std::size_t j = i + 1;
        while (j < n && text[j] != c && !line_end(text[j])) ++j;
        if (j == n && !ends) return {Lexeme::kMore, n};
        if (j == n || text[j] != c) return fault(TokenFault::kQuote, i);
        i = j + 1;
      }
      start = false;
      after_key = true;
      continue;
    }
    if (start && c == '#') {
      while (i < n && !line_end(text[i])) ++i;
      continue;
    }
    if (start && c == ';' && at_line_start) {
      bool close_start = false;
      const std::size_t close = field_close(text, i + 1, n, close_start);
      if (close == n) return ends ? fault(TokenFault::kField, i) : Lexeme{Lexeme::kMore, n};
      i = close + 1;
      start = false;
      continue;
    }
    while (i < n && !white(text[i]) && !bracket(text[i])) ++i;
    start = false;
  }
  return ends ? fault(TokenFault::kListOpen, p) : Lexeme{Lexeme::kMore, n};
}

// The token at text[p] in text[0, n), `line_start` when a line begins at
// p, `ends` when the text ends at n; kMore only when it does not.
inline Lexeme scan_token(const char* text, std::size_t p, std::size_t n, bool line_start, bool ends, bool cif2) {
  const char c = text[p];
  if (word_start(c, line_start, cif2)) {
    const std::size_t e = word_end(text, p + 1, n);
    return {e == n && !ends ? Lexeme::kMore : Lexeme::kWord, e};
  }
  if (c == '\'' || c == '"') return scan_quote(text, p, n, ends, cif2);
  if (c == '[' || c == '{') return scan_list(text, p, n, ends);
  // A "#" begins a comment only where a token would begin.
  if (c == '#') {
    std::size_t e = p + 1;
    while (e < n && !line_end(text[e])) ++e;
    return {Lexeme::kComment, e};
  }
  // What is left, a ";" that begins a line, opens a text field.
  bool at_line_start = false;
  const std::size_t close = field_close(text, p + 1, n, at_line_start);
  return close < n ? Lexeme{Lexeme::kField, close + 1} : Lexeme{Lexeme::kOpenField, n};
}

// The tokens of a CIF, read from the rest of a LineReader's text a buffer at
// a time, so that no line is cut and nothing is allocated per line. A
// token's text lies in the buffer and holds until the next token is asked.
// Each token knows where it begins in the rest of the text, so that a
// refusal can name its line; lines are counted only then.
class CifTokens {
 public:
  enum class Kind {
    kEnd,
    kValue,      // a bare word
    kQuoted,     // its text without the quotes
    kList,       // a CIF 2.0 list or table, its brackets included
    kTextField,  // between lines that begin with ";"; its text is not kept
    kTag,        // an item name
    kLoop,       // loop_
    kData,       // data_NAME, the text is NAME
    kSaveOpen,   // save_NAME: a frame begins
    kSaveClose,  // save_ alone: the frame ends
    kOther,      // global_, stop_
    kBad,        // a text field or a quote never closed (error() says which)
  };
  struct Token {
    Kind kind = Kind::kEnd;
    std::string_view text;
    std::uint64_t at = 0;  // where it begins in the rest of the text
    TokenFault fault = TokenFault::kNone;  // of a kBad token
    bool value() const {
      return kind == Kind::kValue || kind == Kind::kQuoted || kind == Kind::kList || kind == Kind::kTextField;
    }
  };

  explicit CifTokens(LineReader& in);
  CifTokens(const CifTokens&) = delete;
  CifTokens& operator=(const CifTokens&) = delete;
  ~CifTokens() { in_.finish_rest(); }

  Token next();
  // The token just taken is given again by the next call.
  void put_back(const Token& token) {
    back_ = token;
    has_back_ = true;
  }
  // What a kBad token met, told with the line where it began.
  std::string error(const Token& bad) const { return at_line(bad.at) + ": " + fault_text(bad.fault); }
  // The last text field's text, after its opening ";" up to the line end
  // before its closing one.
  std::uint64_t field_begin() const { return field_begin_; }
  std::uint64_t field_end() const { return field_end_; }
  // "line N", N the line of the file where `at` lies (LF, CR LF and a lone
  // CR each end a line).
  std::string at_line(std::uint64_t at) const;
  const LineReader& text() const { return in_; }
  // The file's first line is "#\#CIF_2.0": values in triple quotes may span
  // lines.
  bool cif2() const { return cif2_; }
  // From here to the next seek a value in triple quotes too long for the
  // buffer is held whole (a wavelength's name is read from one), not passed
  // over unkept as a text field is.
  void hold_long_values() { hold_long_ = true; }
  // Goes on from `at` in the rest of the text, a token's start.
  void seek(std::uint64_t at) {
    hold_long_ = false;
    pos_ = end_ = 0;
    offset_ = at;
    ends_ = false;
    has_back_ = false;
    char before = '\n';
    if (at > 0) in_.read_rest(at - 1, &before, 1);
    line_start_ = line_end(before);
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;

  // Reads on, keeping the text from pos_; false when nothing more came.
  bool fill();
  // Where buffer place `p` lies in the rest of the text.
  std::uint64_t offset_of(std::size_t p) const { return offset_ - end_ + p; }
  // Passes over the rest of a comment or text field the buffer ended in;
  // false when the text ends in the text field.
  void pass_comment();
  bool pass_text_field();
  // Passes over a value in triple quotes that fills the buffer, from pos_.
  Token pass_triple_quoted(std::uint64_t begins);
  Token word(std::size_t end, std::uint64_t begins);

  LineReader& in_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  std::uint64_t offset_ = 0;  // of the rest of the text read into the buffer so far
  bool ends_ = false;
  bool line_start_ = true;
  bool cif2_ = false;
  bool hold_long_ = false;
  Token back_;
  bool has_back_ = false;
  long first_line_;
  std::uint64_t field_begin_ = 0, field_end_ = 0;
};

CifTokens::CifTokens(LineReader& in) : in_(in), buffer_(kChunk), first_line_(in.line_number() + 1) {
  in_.start_rest();
  if (in_.line_number() == 0) {
    constexpr std::string_view kMagic = "#\\#CIF_2.0";
    char first[kMagic.size() + 1] = {};
    const std::size_t n = in_.read_rest(0, first, sizeof first);
    cif2_ = n >= kMagic.size() && std::string_view(first, kMagic.size()) == kMagic &&
            (n == kMagic.size() || white(first[kMagic.size()]));
  }
}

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

std::string CifTokens::at_line(std::uint64_t at) const {
  long line = first_line_;
  std::vector<char> text(std::min<std::uint64_t>(at, kChunk) + 1);
  bool cr = false;  // the last character counted was a CR
  for (std::uint64_t from = 0; from < at;) {
    const std::size_t n = in_.read_rest(from, text.data(), static_cast<std::size_t>(std::min<std::uint64_t>(at - from, text.size())));
    if (n == 0) break;
    for (std::size_t i = 0; i < n; ++i) {
      if (text[i] == '\n') {
        if (!cr) ++line;
      } else if (text[i] == '\r') {
        ++line;
      }
      cr = text[i] == '\r';
    }
    from += n;
  }
  return "line " + std::to_string(line);
}

void CifTokens::pass_comment() {
  while (pos_ == end_ && fill()) {
    while (pos_ < end_ && !line_end(buffer_[pos_])) ++pos_;
  }
}

bool CifTokens::pass_text_field() {
  for (;;) {
    bool at_line_start = line_end(buffer_[end_ - 1]);
    pos_ = end_;
    if (!fill()) return false;
    const std::size_t close = field_close(buffer_.data(), pos_, end_, at_line_start);
    if (close < end_) {
      field_end_ = offset_of(close) - 1;
      pos_ = close + 1;
      return true;
    }
  }
}

CifTokens::Token CifTokens::pass_triple_quoted(std::uint64_t begins) {
  const char q = buffer_[pos_];
  pos_ += 3;
  for (;;) {
    std::size_t i = pos_;
    while (i + 2 < end_ && !(buffer_[i] == q && buffer_[i + 1] == q && buffer_[i + 2] == q)) ++i;
    if (i + 2 < end_) {
      pos_ = i + 3;
      return {Kind::kQuoted, {}, begins};
    }
    // The last two characters may begin the closing quotes.
    pos_ = i;
    if (!fill()) return {Kind::kBad, {}, begins, TokenFault::kTripleOpen};
  }
}

CifTokens::Token CifTokens::word(std::size_t end, std::uint64_t begins) {
  const std::string_view text(buffer_.data() + pos_, end - pos_);
  pos_ = end;
  switch (cif_word(text)) {
    case CifWord::kValue:
      return {Kind::kValue, text, begins};
    case CifWord::kTag:
      return {Kind::kTag, text, begins};
    case CifWord::kLoop:
      return {Kind::kLoop, text, begins};
    case CifWord::kData:
      return {Kind::kData, text.substr(5), begins};
    case CifWord::kSaveOpen:
      return {Kind::kSaveOpen, text, begins};
    case CifWord::kSaveClose:
      return {Kind::kSaveClose, text, begins};
    case CifWord::kOther:
      break;
  }
  return {Kind::kOther, text, begins};
}

CifTokens::Token CifTokens::next() {
  if (has_back_) {
    has_back_ = false;
    return back_;
  }
  for (;;) {
    if (pos_ == end_ && !fill()) return {Kind::kEnd, {}, offset_of(pos_)};
    const char* const b = buffer_.data();
    while (pos_ < end_ && white(b[pos_])) {
      line_start_ = line_end(b[pos_]);
      ++pos_;
    }
    if (pos_ == end_) continue;
    const std::uint64_t begins = offset_of(pos_);
    const Lexeme x = scan_token(b, pos_, end_, line_start_, ends_, cif2_);
    if (x.kind != Lexeme::kMore) line_start_ = false;
    switch (x.kind) {
      case Lexeme::kMore:
        // A value in triple quotes as long as the buffer is passed over, as
        // a text field is, where no name is read from it.
        if (!hold_long_ && cif2_ && pos_ == 0 && end_ == buffer_.size() && (b[0] == '\'' || b[0] == '"') &&
            b[1] == b[0] && b[2] == b[0]) {
          line_start_ = false;
          return pass_triple_quoted(begins);
        }
        // Scanned again with more text (the buffer widens for a long token).
        fill();
        continue;
      case Lexeme::kComment:
        pos_ = x.end;
        pass_comment();
        continue;
      case Lexeme::kField:
      case Lexeme::kOpenField:
        field_begin_ = begins + 1;
        field_end_ = begins + (x.end - pos_) - 2;
        if (x.kind == Lexeme::kOpenField) {
          if (ends_ || !pass_text_field()) return {Kind::kBad, {}, begins, TokenFault::kField};
        } else {
          pos_ = x.end;
        }
        return {Kind::kTextField, {}, begins};
      case Lexeme::kQuoted: {
        const std::string_view text(b + pos_ + x.quotes, x.end - pos_ - 2 * x.quotes);
        pos_ = x.end;
        return {Kind::kQuoted, text, begins};
      }
      case Lexeme::kList: {
        const std::string_view text(b + pos_, x.end - pos_);
        pos_ = x.end;
        return {Kind::kList, text, begins};
      }
      case Lexeme::kFault:
        return {Kind::kBad, {}, x.fault_at == Lexeme::kAtStart ? begins : offset_of(x.fault_at), x.fault};
      case Lexeme::kWord:
        return word(x.end, begins);
    }
  }
}

// An item name as two are compared to find one given twice: as written, but
// for case. "_diffrn_radiation.wavelength_id" and
// "_diffrn_radiation_wavelength.id" are two items of the macromolecular
// dictionary, whatever the points would give in the other spelling.
std::string_view folded_name(std::string_view name, std::string& folded) {
  folded.assign(name);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// An item name as the reader looks it up: folded, the first point (of the
// DDL2 spelling "_category.item") as an underscore, so that either spelling
// of the few items read finds them.
std::string_view plain_name(std::string_view name, std::string& plain) {
  folded_name(name, plain);
  if (const std::size_t point = plain.find('.'); point != std::string::npos) plain[point] = '_';
  return plain;
}

// The characters of a line of a refusal that the console shows within 80
// columns: the first after " ** ", the others after four blanks, the last
// with " **" after it.
constexpr std::size_t kRefusalWidth = 73;

// A refusal that names an item: `before` NAME `after`, the name whole
// (fitted() fits it to the console); control characters as blanks.
std::string naming(std::string_view before, std::string_view name, std::string_view after) {
  std::string shown(name);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < ' ' || c == 127) c = ' ';
  }
  return std::string(before) + shown + std::string(after);
}

// A refusal of one line as the console shows it: broken into lines of
// kRefusalWidth characters at most, an item name that does not fit whole on
// a line of its own (broken_lines); only a word longer than a line is cut,
// between characters, with "...".
std::string fitted(std::string_view refusal) {
  std::string text;
  for (std::size_t p = 0; p <= refusal.size();) {
    const std::size_t end = std::min(refusal.find(' ', p), refusal.size());
    const std::string_view word = refusal.substr(p, end - p);
    if (p > 0) text += ' ';
    if (character_count(word) > kRefusalWidth) {
      text += word.substr(0, bytes_of_characters(word, kRefusalWidth - 3));
      text += "...";
    } else {
      text += word;
    }
    p = end + 1;
  }
  std::string lines;
  for (const std::string& line : broken_lines(text, kRefusalWidth, "")) {
    if (!lines.empty()) lines += '\n';
    lines += line;
  }
  return lines;
}

// The items of one data block, to find one given twice.
class BlockItems {
 public:
  // False when the item was given before in the block.
  bool first(std::string_view folded) { return names_.emplace(folded).second; }

 private:
  std::unordered_set<std::string> names_;
};

// The item `t` names, checked against those given before in the block: the
// refusal of one given twice, or empty.
std::string twice(const CifTokens& tokens, const CifTokens::Token& t, BlockItems& items, std::string& folded) {
  if (items.first(folded_name(t.text, folded))) return {};
  return naming(tokens.at_line(t.at) + ": the item ", t.text, " is given a second time");
}

// A value that stands where an item name is due (the value of an item with
// a second value after it, or one before any name): the file is no CIF.
std::string misplaced_value(const CifTokens& tokens, const CifTokens::Token& t) {
  return tokens.at_line(t.at) + ": a value stands here where an item name is due";
}

// What may come next outside a loop (whose names and values pass_loop
// takes), as the grammar has it: a value only after an item name.
class ValuePlaces {
 public:
  // False for a value where a name is due.
  bool fits(CifTokens::Kind kind) {
    using Kind = CifTokens::Kind;
    switch (kind) {
      case Kind::kValue:
      case Kind::kQuoted:
      case Kind::kList:
      case Kind::kTextField:
        if (due_ == Due::kName) return false;
        due_ = Due::kName;
        return true;
      case Kind::kTag:
        due_ = Due::kValue;
        return true;
      default:
        due_ = Due::kName;
        return true;
    }
  }

 private:
  enum class Due { kName, kValue };
  Due due_ = Due::kName;
};

// A CIF number: a real, a standard uncertainty in parentheses after it
// passed over. Infinite and not-a-number values are no numbers.
//
// The usual shape, [sign] digits [. digits] [E [sign] digits], is converted
// exactly in place (read_exact_decimal): where it ends, or nullptr when the
// text there has not that shape. The word is that number when it ends there
// too.
inline const char* plain_number(const char* p, const char* const e, double& value) {
  return read_exact_decimal<false>(p, e, value);
}

bool general_number(std::string_view word, double& value);

inline bool cif_number(std::string_view word, double& value) {
  if (!word.empty() && plain_number(word.data(), word.data() + word.size(), value) == word.data() + word.size()) {
    return true;
  }
  return general_number(word, value);
}

bool general_number(std::string_view word, double& value) {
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

// Whether an item names the text field of embedded HKLF 4 records,
// "_<prefix>_hkl_file", whatever program's prefix it carries (at least one
// character).
bool hkl_file_item(std::string_view plain) {
  constexpr std::string_view kEnd = "_hkl_file";
  return plain.size() >= kEnd.size() + 2 && plain[0] == '_' && plain.ends_with(kEnd);
}

// A wavelength's or diffraction experiment's name as a number: its first
// eight characters, or for a longer one a hash of them all.
std::uint64_t wavelength_key(std::string_view text) {
  std::uint64_t key = 0;
  if (text.size() <= 8) {
    if (!text.empty()) std::memcpy(&key, text.data(), text.size());
    return key;
  }
  key = 14695981039346656037ull;
  for (const char c : text) key = (key ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return key | (std::uint64_t{1} << 63);
}

// The values of one loop row in the columns used, by role.
struct RowValues {
  double v[kRoles] = {};
  std::uint32_t known = 0;  // bit r: a number stands in the column of role r
  std::uint64_t wavelength = 0, diffrn = 0;
  bool has(Role r) const { return (known >> r & 1) != 0; }
  float operator[](Role r) const { return static_cast<float>(v[r]); }
};

// An index read: the nearest integer to a value no further than 0.01 from
// it (halves away from zero), kNotWhole for one further, kBeyond for one
// beyond any reflection.
enum class Index { kWhole, kNotWhole, kBeyond };
Index row_index(double v, std::int32_t& index) {
  if (!(std::fabs(v) < 2.0e9)) return Index::kBeyond;
  const auto nearest = static_cast<double>(static_cast<std::int64_t>(v + (v < 0.0 ? -0.5 : 0.5)));
  if (std::fabs(v - nearest) > 0.01) return Index::kNotWhole;
  index = static_cast<std::int32_t>(nearest);
  return Index::kWhole;
}

// Whether an item (as plain_name spells it) is a column of reflections: of
// the categories of merged or unmerged reflections, not of the standard
// reflections a diffractometer measured again and again, nor of those a
// space group makes absent.
bool reflection_item(std::string_view plain) {
  return plain.find("_refln_") != std::string_view::npos && !plain.starts_with("_diffrn_standard_refln") &&
         !plain.starts_with("_refln_sys_abs");
}

// The names of a loop, up to its first value (given back): the role of each.
// `refusal` tells of a name given twice in the block.
CifColumns loop_columns(CifTokens& tokens, BlockItems& items, std::string& refusal) {
  CifColumns c;
  std::string plain, folded, other;
  for (;;) {
    const CifTokens::Token t = tokens.next();
    if (t.kind != CifTokens::Kind::kTag) {
      tokens.put_back(t);
      return c;
    }
    const std::string_view name = plain_name(t.text, plain);
    if (refusal.empty()) refusal = twice(tokens, t, items, folded);
    Role role = kNone;
    if (reflection_item(name)) {
      c.reflections = true;
      for (const ColumnName& n : kColumnNames) {
        if (names_column(name, n)) role = n.role;
      }
    }
    // One column the reader uses given in both spellings ("_refln.index_h"
    // and "_refln_index_h"): which of the two holds the values is no choice
    // to make silently.
    if (role != kNone && refusal.empty()) {
      for (std::size_t i = 0; i < c.names.size(); ++i) {
        if (c.roles[i] == role && plain_name(c.names[i], other) == name) {
          refusal = naming(tokens.at_line(t.at) + ": ", t.text, " is a second spelling of " + c.names[i]);
          break;
        }
      }
    }
    c.roles.push_back(role);
    c.names.emplace_back(t.text);
    c.present |= std::uint32_t{1} << role;
  }
}

// The records of a row, and the rows passed over, as a piece of the loop
// counts them.
struct RowEntry {
  std::int32_t h, k, l;
  float intensity, sigma;
  bool second;  // a calculated record beside observed ones
};
struct RowCounts {
  std::int32_t unknown = 0, calculated_unknown = 0, ignored = 0, negative_sigma = 0, non_integral = 0,
               other_wavelength = 0, other_diffrn = 0, zero_indices = 0;
  void add(const RowCounts& o) {
    unknown += o.unknown;
    calculated_unknown += o.calculated_unknown;
    ignored += o.ignored;
    negative_sigma += o.negative_sigma;
    non_integral += o.non_integral;
    other_wavelength += o.other_wavelength;
    other_diffrn += o.other_diffrn;
    zero_indices += o.zero_indices;
  }
};

// Turns rows into records: the observed ones (or the calculated ones of a
// loop without observed values) as first records, the calculated ones
// beside observed ones as second records. Which column gives a value is
// the loop's choice, not the row's: with an intensity column the intensity
// is that column's, and a row without it gives no observed record. Of
// several wavelengths, or diffraction experiments, only the first row's is
// read.
class RowRules {
 public:
  enum class Outcome { kGoOn, kBeyond, kTooLarge };

  RowRules(const CifColumns& c, std::optional<std::uint64_t> wavelength, std::optional<std::uint64_t> diffrn)
      : c_(c), pairs_(c.pairs()), observed_(c.observed()), calculated_(c.calculated()),
        intensity_(c.has(kIntensity)), intensity_sigma_(c.has(kIntensitySigma)), wavelength_(wavelength),
        diffrn_(diffrn) {}

  // Flattened so that the records' push_back stays inline in the hot loop:
  // called from three places here, the compiler would otherwise make it a
  // call per record.
  [[gnu::flatten]] Outcome take(const RowValues& row, std::vector<RowEntry>& entries, RowCounts& n) const {
    if (wavelength_ && row.has(kWavelength) && row.wavelength != *wavelength_) {
      ++n.other_wavelength;
      return Outcome::kGoOn;
    }
    if (diffrn_ && row.has(kDiffrnId) && row.diffrn != *diffrn_) {
      ++n.other_diffrn;
      return Outcome::kGoOn;
    }
    if (!row.has(kH) || !row.has(kK) || !row.has(kL) || (c_.has(kXdFlag) && !row.has(kXdFlag))) {
      if (observed_) ++n.unknown;
      if (calculated_) ++(observed_ ? n.calculated_unknown : n.unknown);
      return Outcome::kGoOn;
    }
    std::int32_t hkl[3] = {0, 0, 0};
    bool whole = true;
    for (int i = 0; i < 3; ++i) {
      const Index got = row_index(row.v[kH + i], hkl[i]);
      if (got == Index::kBeyond) return Outcome::kBeyond;
      whole = whole && got == Index::kWhole;
    }
    if (!whole) {
      ++n.non_integral;
      return Outcome::kGoOn;
    }
    const std::int32_t h = hkl[0], k = hkl[1], l = hkl[2];
    // 0 0 0 is no reflection: an HKLF 4 writer ends its records with it.
    if (h == 0 && k == 0 && l == 0) {
      ++n.zero_indices;
      return Outcome::kGoOn;
    }
    if (c_.has(kXdFlag) && row[kXdFlag] <= -0.5f) {  // its nearest integer is negative
      ++n.ignored;
      return Outcome::kGoOn;
    }
    // Single precision throughout, as the store keeps the values.
    float observed = 0.0f;
    bool have_observed = false;
    if (intensity_) {
      observed = row[kIntensity];
      have_observed = row.has(kIntensity);
    } else if (row.has(kAmplitude)) {
      observed = row[kAmplitude] * row[kAmplitude];
      have_observed = true;
    }
    // The sigma of the intensity, or of the amplitude made one. A negative
    // one is no measurement: the row is passed over and counted.
    float sigma = 0.0f;
    bool have_sigma = false;
    if (intensity_sigma_) {
      have_sigma = row.has(kIntensitySigma);
      sigma = row[kIntensitySigma];
    } else if (row.has(kAmplitudeSigma)) {
      have_sigma = true;
      sigma = row[kAmplitudeSigma];
      if (sigma >= 0.0f) sigma = 2.0f * std::sqrt(std::max(observed, 0.0f)) * sigma;
    }
    if (have_sigma && sigma < 0.0f) {
      ++n.negative_sigma;
      return Outcome::kGoOn;
    }
    sigma = std::max(sigma, 0.01f);

    bool given = false;
    if (pairs_) {
      const Role sides[2][2] = {{kIPlus, kIPlusSigma}, {kIMinus, kIMinusSigma}};
      for (int side = 0; side < 2; ++side) {
        const Role value = sides[side][0], its_sigma = sides[side][1];
        if (!row.has(value) || !row.has(its_sigma)) continue;
        given = true;
        if (row[its_sigma] < 0.0f) {
          ++n.negative_sigma;
          continue;
        }
        const std::int32_t sign = side == 0 ? 1 : -1;
        if (!add(entries, sign * h, sign * k, sign * l, row[value], std::max(row[its_sigma], 0.01f), false)) {
          return Outcome::kTooLarge;
        }
      }
    } else if (observed_ && have_observed && have_sigma) {
      if (!add(entries, h, k, l, observed, sigma, false)) return Outcome::kTooLarge;
      given = true;
    }
    if (observed_ && !given) ++n.unknown;

    if (!calculated_) return Outcome::kGoOn;
    float calc = 0.0f;
    if (!calculated_value(row, calc) || !have_sigma) {
      ++(observed_ ? n.calculated_unknown : n.unknown);
      return Outcome::kGoOn;
    }
    // Values whose squares leave single precision are no reflection.
    if (!add(entries, h, k, l, calc, sigma, observed_)) return Outcome::kTooLarge;
    return Outcome::kGoOn;
  }

 private:
  // The calculated intensity of a row, from whichever calculated column it
  // gives; false when it gives none.
  static bool calculated_value(const RowValues& row, float& calc) {
    if (row.has(kIntensityCalc)) {
      calc = row[kIntensityCalc];
    } else if (row.has(kACalc) && row.has(kBCalc)) {
      calc = row[kACalc] * row[kACalc] + row[kBCalc] * row[kBCalc];
    } else if (row.has(kAmplitudeCalc)) {
      calc = row[kAmplitudeCalc] * row[kAmplitudeCalc];
    } else {
      return false;
    }
    return true;
  }

  static bool add(std::vector<RowEntry>& entries, std::int32_t h, std::int32_t k, std::int32_t l, float intensity,
                  float sigma, bool second) {
    if (!std::isfinite(intensity) || !std::isfinite(sigma)) return false;
    entries.push_back({h, k, l, intensity, sigma, second});
    return true;
  }

  const CifColumns& c_;
  const bool pairs_, observed_, calculated_, intensity_, intensity_sigma_;
  const std::optional<std::uint64_t> wavelength_, diffrn_;
};

// What stands where a piece of the loop's rows begins: the column the next
// value fills, and whether a text field opened before is still open.
struct PieceStart {
  std::int32_t column = 0;
  bool in_field = false;
  bool operator==(const PieceStart&) const = default;
};

// What a piece of the loop's rows gave, read from `start`.
struct RowPiece {
  enum class End {
    kNothing,   // no line begins in the piece
    kPieceEnd,  // its text was read to its end
    kLoopEnd,   // a token that is no value ends the loop at `loop_end`
    kTextEnd,   // the text ended in the piece
    kFault,     // `fault` says what, at `fault_at`
  };
  enum class Fault { kNone, kNoNumber, kGrammar, kBeyond, kTooLarge };
  PieceStart start;
  std::uint64_t begin = 0, end = 0;  // its text in the rest
  bool text_ends = false;            // the text ends at `end`
  bool line_start = true;            // a line begins at `begin`
  End how = End::kNothing;
  Fault fault = Fault::kNone;
  std::uint64_t fault_at = 0;
  std::int32_t fault_column = 0;
  std::uint64_t loop_end = 0;
  std::int64_t values = 0;  // values up to its end, or to the end of the loop
  bool field_open = false;  // it ends inside a text field
  bool field_opened = false;  // which opened in it, at `field_at`, not before it
  TokenFault grammar = TokenFault::kNone;  // of a kGrammar fault
  std::uint64_t field_at = 0;
  // The values of the row begun before the piece (from start.column on),
  // whether the piece finished that row, the rows begun and finished in
  // it, and the row begun in it and not finished (where it begins).
  RowValues head;
  bool head_whole = false;
  std::vector<RowEntry> entries;
  RowCounts counts;
  RowValues tail;
  std::uint64_t tail_at = 0;
};

// The roles of columns whose values the rows never read as numbers: none (a
// column not used), and the names of wavelengths and diffraction experiments.
constexpr std::uint32_t kNoNumberRoles =
    std::uint32_t{1} << kNone | std::uint32_t{1} << kWavelength | std::uint32_t{1} << kDiffrnId;

// A value of the loop into the row of its column; false when it spoils the
// file. "?" (unknown) and "." (inapplicable) leave the value out; any other
// word in a column used spoils the file, but for a wavelength's or a
// diffraction experiment's name.
inline bool put_value(std::string_view word, bool bare, Role role, RowValues& row) {
  if (role == kNone) return true;
  const bool missing = bare && (word == "?" || word == ".");
  if (role == kWavelength || role == kDiffrnId) {
    (role == kWavelength ? row.wavelength : row.diffrn) = wavelength_key(word);
    if (!missing) row.known |= std::uint32_t{1} << role;
    return true;
  }
  if (missing) return true;
  if (!bare || !cif_number(word, row.v[role])) return false;
  row.known |= std::uint32_t{1} << role;
  return true;
}

// Reads the values of the loop in one piece: each value into the row of
// its column, each whole row through the rules.
class PieceReader {
 public:
  PieceReader(const char* text, std::size_t n, bool ends, bool cif2, const std::vector<Role>& roles,
              const RowRules& rules, RowPiece& piece)
      : text_(text), n_(n), ends_(ends), cif2_(cif2), roles_(roles), rules_(rules), piece_(piece),
        columns_(static_cast<std::int32_t>(roles.size())) {}

  void read();

 private:
  void fail(RowPiece::Fault f, std::size_t at, std::int32_t column, TokenFault grammar = TokenFault::kNone) {
    piece_.how = RowPiece::End::kFault;
    piece_.fault = f;
    piece_.grammar = grammar;
    piece_.fault_at = piece_.begin + at;
    piece_.fault_column = column;
  }
  // The token at `p` by the grammar, into the row: where it ends, and
  // whether it is a value, passed over or the end of the reading.
  enum class Step { kValue, kPassed, kStop };
  struct Scanned {
    std::size_t end;
    Step step;
  };
  Scanned token(std::size_t p, bool line_start, std::int32_t column, RowValues& row);
  // A row whole: false when its rules refuse the file.
  bool take_row(RowValues& row);

  const char* const text_;
  const std::size_t n_;
  const bool ends_, cif2_;
  const std::vector<Role>& roles_;
  const RowRules& rules_;
  RowPiece& piece_;
  const std::int32_t columns_;
};

PieceReader::Scanned PieceReader::token(std::size_t p, bool line_start, std::int32_t column, RowValues& row) {
  using End = RowPiece::End;
  const Lexeme x = scan_token(text_, p, n_, line_start, true, cif2_);
  std::string_view word;
  bool bare = false;
  switch (x.kind) {
    case Lexeme::kComment:
      return {x.end, Step::kPassed};
    case Lexeme::kWord:
      word = std::string_view(text_ + p, x.end - p);
      bare = true;
      // A name or a reserved word ends the loop.
      if (maybe_reserved(word) && cif_word(word) != CifWord::kValue) {
        piece_.how = End::kLoopEnd;
        piece_.loop_end = piece_.begin + p;
        return {p, Step::kStop};
      }
      break;
    case Lexeme::kQuoted:
      word = std::string_view(text_ + p + x.quotes, x.end - p - 2u * x.quotes);
      // The rows are cut into pieces at line ends, which only a text field
      // may span.
      if (x.quotes == 3 && std::find_if(text_ + p, text_ + x.end, line_end) != text_ + x.end) {
        fail(RowPiece::Fault::kGrammar, p, column, TokenFault::kTripleOverLines);
        return {p, Step::kStop};
      }
      break;
    case Lexeme::kList:
      word = std::string_view(text_ + p, x.end - p);
      if (std::find_if(text_ + p, text_ + x.end, line_end) != text_ + x.end) {
        fail(RowPiece::Fault::kGrammar, p, column, TokenFault::kListOverLines);
        return {p, Step::kStop};
      }
      break;
    case Lexeme::kField:
      break;
    case Lexeme::kOpenField:
      if (ends_) {
        fail(RowPiece::Fault::kGrammar, p, column, TokenFault::kField);
        return {p, Step::kStop};
      }
      piece_.field_open = true;
      piece_.field_opened = true;
      piece_.field_at = piece_.begin + p;
      break;
    case Lexeme::kFault:
    case Lexeme::kMore: {  // not with the text's end given
      // What is not closed in a piece that does not end the text goes on
      // over lines.
      TokenFault f = x.fault;
      std::size_t at = x.fault_at == Lexeme::kAtStart ? p : x.fault_at;
      const bool list = text_[p] == '[' || text_[p] == '{';
      if (!ends_ && list && (f == TokenFault::kListOpen || f == TokenFault::kTripleOpen || f == TokenFault::kField)) {
        f = TokenFault::kListOverLines;
        at = p;
      } else if (!ends_ && f == TokenFault::kTripleOpen) {
        f = TokenFault::kTripleOverLines;
      }
      fail(RowPiece::Fault::kGrammar, at, column, f);
      return {p, Step::kStop};
    }
  }
  if (!put_value(word, bare, roles_[static_cast<std::size_t>(column)], row)) {
    fail(RowPiece::Fault::kNoNumber, p, column);
    return {p, Step::kStop};
  }
  return {x.end, Step::kValue};
}

bool PieceReader::take_row(RowValues& row) {
  const RowRules::Outcome o = rules_.take(row, piece_.entries, piece_.counts);
  row.known = 0;
  if (o == RowRules::Outcome::kGoOn) return true;
  fail(o == RowRules::Outcome::kBeyond ? RowPiece::Fault::kBeyond : RowPiece::Fault::kTooLarge,
       static_cast<std::size_t>(piece_.tail_at - piece_.begin), 0);
  return false;
}

void PieceReader::read() {
  using End = RowPiece::End;
  // Kept here, not in the piece, for the pace of the common path.
  std::int32_t column = piece_.start.column;
  bool in_head = column != 0;
  RowValues* row = in_head ? &piece_.head : &piece_.tail;
  row->known = 0;
  piece_.tail.known = 0;
  piece_.head_whole = false;
  piece_.field_open = piece_.field_opened = false;
  piece_.fault = RowPiece::Fault::kNone;
  piece_.counts = {};
  piece_.entries.clear();
  piece_.tail_at = piece_.begin;
  std::size_t p = 0;
  std::int64_t values = 0;
  bool line_start = piece_.line_start;
  // A text field open from before ends at the first line that begins with ";".
  if (piece_.start.in_field) {
    p = field_close(text_, 0, n_, line_start);
    if (p == n_) {
      piece_.values = 0;
      piece_.field_open = true;
      piece_.how = ends_ ? End::kTextEnd : End::kPieceEnd;
      return;
    }
    ++p;
    line_start = false;
  }
  const char* const text = text_;
  const std::size_t n = n_;
  const Role* const roles = roles_.data();
  const std::int32_t columns = columns_;
  for (;;) {
    if (p < n && white(text[p])) {
      // Mostly a blank or a line end.
      do {
        line_start = line_end(text[p]);
      } while (++p < n && white(text[p]));
    }
    if (p == n) {
      piece_.how = ends_ ? End::kTextEnd : End::kPieceEnd;
      break;
    }
    const std::size_t begins = p;
    const Role role = roles[column];
    // The usual row: numbers of the usual shape in the columns used, read
    // as they are found; anything else goes through the grammar.
    const char* const end =
        (kNoNumberRoles >> role & 1) == 0 ? plain_number(text + p, text + n, row->v[role]) : nullptr;
    if (end != nullptr && (end == text + n || white(*end))) {
      p = static_cast<std::size_t>(end - text);
      row->known |= std::uint32_t{1} << role;
    } else {
      // A word in a column not used (a status flag) but a reserved one: only
      // where it ends.
      const std::size_t e = role == kNone && word_start(text[p], line_start, cif2_) ? word_end(text, p + 1, n) : 0;
      if (e != 0 && !maybe_reserved({text + p, e - p})) {
        p = e;
      } else {
        const Scanned s = token(p, line_start, column, *row);
        p = s.end;
        if (s.step == Step::kPassed) continue;
        if (s.step == Step::kStop) break;
      }
    }
    line_start = false;
    ++values;
    if (column == 0) piece_.tail_at = piece_.begin + begins;
    if (++column < columns) continue;
    column = 0;
    if (in_head) {
      in_head = false;
      piece_.head_whole = true;
      row = &piece_.tail;
      row->known = 0;
    } else if (!take_row(*row)) {
      break;
    }
  }
  piece_.values = values;
}

// Reads the loop's values in text [begin, end) of the rest (`text` holds
// it), `ends` when the text ends there. Reads on only as long as the loop
// does.
void read_piece(const char* text, std::size_t n, bool ends, bool cif2, const std::vector<Role>& roles,
                const RowRules& rules, RowPiece& piece) {
  PieceReader(text, n, ends, cif2, roles, rules, piece).read();
}

// Reads the rows of the reflection loop in pieces of the text on all
// threads, as the grammar lets it be cut: a text field opens and closes
// only at a line start, and no other token spans a line. Each piece is read
// as if it began a row outside a text field; the pieces are then taken in
// file order, and the rare one that began otherwise is read again with what
// stood before it.
class LoopRows {
 public:
  LoopRows(CifTokens& tokens, const CifColumns& c, DatasetAppender& out, CifRead& result)
      : tokens_(tokens), c_(c), out_(out), r_(result), in_(tokens.text()),
        columns_(static_cast<std::int32_t>(c.roles.size())) {}

  void read();

 private:
  static constexpr std::uint64_t kPiece = std::uint64_t{1} << 17;
  // Pieces in a round: a few per thread keep the threads busy to the end of
  // a round, and a round's records still lie in the cache when they are
  // taken. The records are the same with any number.
  static std::int64_t pieces_per_round() { return std::min<std::int64_t>(96, 6 * worker_threads()); }

  // Splits piece `b` of the round from `start` off and reads it.
  void split(std::uint64_t start, std::int64_t b, std::vector<char>& text, RowPiece& piece) const;
  // Takes a piece in file order; false when the loop (or the reading) ended.
  bool take(RowPiece& piece);
  bool add(const std::vector<RowEntry>& entries);
  // A calculated record without an observed mate, or the other way round:
  // the calculated ones are kept whole from here on.
  void no_more_mates();
  void refuse(std::uint64_t at, const std::string& what) {
    r_.status = CifStatus::kUnsuitable;
    r_.refusal = tokens_.at_line(at) + ": " + what;
  }
  // The loop ended at `at`, a token's start or the end of the text.
  void finish(std::uint64_t at);
  void fault(RowPiece::Fault f, std::uint64_t at, std::int32_t column, TokenFault grammar = TokenFault::kNone);

  CifTokens& tokens_;
  const CifColumns& c_;
  DatasetAppender& out_;
  CifRead& r_;
  const LineReader& in_;
  const std::int32_t columns_;
  std::optional<RowRules> rules_;
  // What the pieces taken so far leave.
  PieceStart state_;
  RowValues pending_;  // the row begun and not finished
  std::uint64_t pending_at_ = 0;
  std::uint64_t field_at_ = 0;  // where the text field open at the end of the last piece began
  std::int64_t values_ = 0;
  bool done_ = false;
  std::vector<char> again_;  // the text of a piece read again
  bool mates_ = true;          // each observed record so far has its calculated mate
  bool awaiting_mate_ = false;  // the last observed record has none yet
  std::vector<RowEntry> row_entries_;
};

// The first line start at or after `at` within text[from, ...) held in
// `text` (which begins at `base`), reading on as needed; `ends` when the
// text ended before one. A line starts at `at` when an LF stands before it.
std::uint64_t next_line_start(const LineReader& in, std::vector<char>& text, std::uint64_t base, std::size_t& have,
                              std::uint64_t at, bool& ends) {
  std::uint64_t from = at - 1;  // the LF before `at` may end the line
  for (;;) {
    const std::uint64_t held_end = base + have;
    if (from < held_end) {
      const char* const p = text.data() + (from - base);
      const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(held_end - from));
      if (lf != nullptr) return base + static_cast<std::uint64_t>(static_cast<const char*>(lf) - text.data()) + 1;
      from = held_end;
    }
    if (ends) return held_end;
    const std::size_t more = std::max<std::size_t>(4096, have / 2);
    if (text.size() < have + more) text.resize(have + more);
    const std::size_t got = in.read_rest(held_end, text.data() + have, more);
    have += got;
    if (got < more) ends = true;
  }
}

void LoopRows::split(std::uint64_t start, std::int64_t b, std::vector<char>& text, RowPiece& piece) const {
  const std::uint64_t nominal = start + static_cast<std::uint64_t>(b) * kPiece;
  const std::uint64_t base = b == 0 ? (start > 0 ? start - 1 : 0) : nominal - 1;
  const std::size_t want = static_cast<std::size_t>(kPiece + 512);
  if (text.size() < want) text.resize(want);
  std::size_t have = in_.read_rest(base, text.data(), want);
  bool ends = have < want;
  piece.start = {};
  piece.how = RowPiece::End::kNothing;
  piece.end = next_line_start(in_, text, base, have, nominal + kPiece, ends);
  piece.text_ends = ends && piece.end == base + have;
  if (b == 0) {
    piece.begin = start;
    piece.line_start = start == 0 || (have > 0 && line_end(text[0]));
  } else {
    // Just after the first LF from the character before the piece on.
    const std::size_t span = std::min(have, static_cast<std::size_t>(kPiece));
    const void* const lf = std::memchr(text.data(), '\n', span);
    if (lf == nullptr) return;
    piece.begin = base + static_cast<std::uint64_t>(static_cast<const char*>(lf) - text.data()) + 1;
    piece.line_start = true;
  }
  read_piece(text.data() + (piece.begin - base), static_cast<std::size_t>(piece.end - piece.begin), piece.text_ends,
             tokens_.cif2(), c_.roles, *rules_, piece);
}

bool LoopRows::add(const std::vector<RowEntry>& entries) {
  for (const RowEntry& e : entries) {
    if (e.second) {
      // The mate of the record just added (the same row's), or one of its own.
      if (mates_ && awaiting_mate_) {
        r_.calculated_mates.push_back(e.intensity);
        awaiting_mate_ = false;
      } else {
        no_more_mates();
        r_.calculated_records.push_back({e.h, e.k, e.l, e.intensity, e.sigma});
      }
      continue;
    }
    if (awaiting_mate_) no_more_mates();
    if (!out_.add(e.h, e.k, e.l, e.intensity, e.sigma)) {
      r_.records.store_full = true;
      done_ = true;
      return false;
    }
    awaiting_mate_ = mates_;
  }
  return true;
}

void LoopRows::no_more_mates() {
  if (!mates_) return;
  mates_ = false;
  awaiting_mate_ = false;
  const auto h = out_.added_h(), k = out_.added_k(), l = out_.added_l();
  const auto sigma = out_.added_sigmas();
  std::vector<float>& mates = r_.calculated_mates;
  r_.calculated_records.reserve(mates.size());
  for (std::size_t j = 0; j < mates.size(); ++j) r_.calculated_records.push_back({h[j], k[j], l[j], mates[j], sigma[j]});
  std::vector<float>().swap(mates);
}

void LoopRows::fault(RowPiece::Fault f, std::uint64_t at, std::int32_t column, TokenFault grammar) {
  using Fault = RowPiece::Fault;
  // A text field in a column of numbers may be one never closed, which a
  // piece that does not reach the text's end cannot tell: that is the fault
  // to name.
  if (f == Fault::kNoNumber) {
    tokens_.seek(at);
    const CifTokens::Token t = tokens_.next();
    if (t.kind == CifTokens::Kind::kBad) {
      f = Fault::kGrammar;
      at = t.at;
      grammar = t.fault;
    }
  }
  switch (f) {
    case Fault::kNoNumber:
      refuse(at, "the value of " + c_.names[static_cast<std::size_t>(column)] + " is no number");
      break;
    case Fault::kGrammar:
      r_.status = CifStatus::kUnsuitable;
      r_.refusal = tokens_.at_line(at) + ": " + fault_text(grammar);
      break;
    case Fault::kBeyond:
      refuse(at, "an index of this row lies beyond any reflection");
      break;
    case Fault::kTooLarge:
      refuse(at, "a value of this row is too large");
      break;
    case Fault::kNone:
      break;
  }
  done_ = true;
}

void LoopRows::finish(std::uint64_t at) {
  done_ = true;
  if (awaiting_mate_) no_more_mates();
  // A loop without rows is no file of reflections either.
  if (values_ == 0) {
    refuse(at, "the reflection loop ends before its first row");
    return;
  }
  if (state_.column != 0) {
    refuse(pending_at_, "the last row, begun here, is not whole");
    r_.loop_values = values_;
    r_.loop_columns = columns_;
    return;
  }
  // The grammar goes on after the loop.
  tokens_.seek(at);
}

bool LoopRows::take(RowPiece& piece) {
  using End = RowPiece::End;
  if (done_) return false;
  if (piece.how == End::kNothing) return true;
  if (piece.start != state_) {
    // Read again from what stood before it.
    const auto n = static_cast<std::size_t>(piece.end - piece.begin);
    if (again_.size() < n) again_.resize(n);
    const std::size_t got = in_.read_rest(piece.begin, again_.data(), n);
    piece.start = state_;
    read_piece(again_.data(), got, piece.text_ends, tokens_.cif2(), c_.roles, *rules_, piece);
  }
  // The row begun before the piece: its values from the piece.
  if (state_.column != 0) {
    for (std::uint32_t bits = piece.head.known; bits != 0; bits &= bits - 1) {
      const int role = std::countr_zero(bits);
      pending_.v[role] = piece.head.v[role];
    }
    pending_.known |= piece.head.known;
    if (piece.head.has(kWavelength)) pending_.wavelength = piece.head.wavelength;
    if (piece.head.has(kDiffrnId)) pending_.diffrn = piece.head.diffrn;
    if (piece.head_whole) {
      row_entries_.clear();
      RowCounts n;
      const RowRules::Outcome o = rules_->take(pending_, row_entries_, n);
      if (o != RowRules::Outcome::kGoOn) {
        fault(o == RowRules::Outcome::kBeyond ? RowPiece::Fault::kBeyond : RowPiece::Fault::kTooLarge, pending_at_,
              0);
        return false;
      }
      piece.counts.add(n);
      if (!add(row_entries_)) return false;
      pending_.known = 0;
    }
  }
  if (piece.how == End::kFault) {
    fault(piece.fault, piece.fault_at, piece.fault_column, piece.grammar);
    return false;
  }
  if (!add(piece.entries)) return false;
  const RowCounts& n = piece.counts;
  r_.unknown += n.unknown;
  r_.calculated_unknown += n.calculated_unknown;
  r_.ignored += n.ignored;
  r_.records.negative_sigma += n.negative_sigma;
  r_.non_integral += n.non_integral;
  r_.other_wavelength += n.other_wavelength;
  r_.other_diffrn += n.other_diffrn;
  r_.records.zero_indices += n.zero_indices;
  values_ += piece.values;
  const bool row_goes_on = state_.column != 0 && !piece.head_whole;
  state_.column = static_cast<std::int32_t>((state_.column + piece.values) % columns_);
  // A field open at its end that opened in it, not one open from before.
  if (piece.field_open && piece.field_opened) field_at_ = piece.field_at;
  state_.in_field = piece.field_open;
  if (!row_goes_on && state_.column != 0) {
    pending_ = piece.tail;
    pending_at_ = piece.tail_at;
  }
  if (piece.how == End::kLoopEnd) {
    finish(piece.loop_end);
    return false;
  }
  if (piece.how == End::kTextEnd) {
    // The text may end inside a text field opened in an earlier piece.
    if (state_.in_field) {
      fault(RowPiece::Fault::kGrammar, field_at_, 0, TokenFault::kField);
      return false;
    }
    finish(piece.end);
    return false;
  }
  return true;
}

void LoopRows::read() {
  // The first row that names a wavelength is found by the tokens: a long
  // name is held whole.
  tokens_.hold_long_values();
  const CifTokens::Token t = tokens_.next();
  if (!t.value()) {
    refuse(t.at, "the reflection loop ends before its first row");
    return;
  }
  const std::uint64_t first = t.at;
  // Of several wavelengths, or diffraction experiments, the first row's that
  // is named is read.
  std::optional<std::uint64_t> wavelength, diffrn;
  const auto sought = [&] { return (c_.has(kWavelength) && !wavelength) || (c_.has(kDiffrnId) && !diffrn); };
  std::int32_t column = 0;
  for (CifTokens::Token v = t; sought() && v.value(); v = tokens_.next()) {
    const bool named = !(v.kind == CifTokens::Kind::kValue && (v.text == "?" || v.text == "."));
    const Role role = c_.roles[static_cast<std::size_t>(column)];
    if (named && role == kWavelength && !wavelength) wavelength = wavelength_key(v.text);
    if (named && role == kDiffrnId && !diffrn) diffrn = wavelength_key(v.text);
    if (++column == columns_) column = 0;
  }
  rules_.emplace(c_, wavelength, diffrn);
  pending_.known = 0;
  // Every mate belongs to a record of the store, so the store's room bounds
  // them: the whole room is reserved at once, and the serial hand-over of
  // the records never stops to grow and copy the list (the pages a reserve
  // leaves untouched cost no memory).
  if (c_.observed() && c_.calculated()) {
    r_.calculated_mates.reserve(static_cast<std::size_t>(std::max<std::int64_t>(out_.room(), 0)));
  }

  using Pieces = std::vector<RowPiece>;
  const std::int64_t round = pieces_per_round();
  Pieces rounds[2] = {Pieces(static_cast<std::size_t>(round)), Pieces(static_cast<std::size_t>(round))};
  // The text of a piece is held only while it is split: a buffer for each
  // thread splitting at once, kept from round to round.
  TextBuffers texts(static_cast<std::size_t>(round) + 1);
  KeepAlive& alive = in_.keep_alive();
  auto split_round = [&](Pieces& pieces, std::uint64_t start, std::int64_t b) {
    std::vector<char> text = texts.take();
    split(start, b, text, pieces[static_cast<std::size_t>(b)]);
    texts.give(std::move(text));
  };
  auto take_round = [&](Pieces& pieces) {
    for (RowPiece& piece : pieces) {
      if (!take(piece)) return;
    }
  };
  // The first piece alone first: a small file ends in it, and no thread
  // needs to be woken.
  {
    RowPiece& piece = rounds[1][0];
    std::vector<char> text = texts.take();
    split(first, 0, text, piece);
    texts.give(std::move(text));
    if (!take(piece) || piece.text_ends) return;
  }
  const std::uint64_t start = rounds[1][0].end;
  int current = 0;
  parallel_blocks(alive, 0, round, 1,
                  [&](std::int64_t b, std::int64_t, std::int64_t) { split_round(rounds[0], start, b); });
  for (;;) {
    Pieces& pieces = rounds[current];
    const bool more = std::none_of(pieces.begin(), pieces.end(), [](const RowPiece& p) { return p.text_ends; });
    if (!more) {
      take_round(pieces);
      break;
    }
    const std::uint64_t next_start = pieces.back().end;
    Pieces& next = rounds[1 - current];
    parallel_blocks(alive, 0, round + 1, 1, [&](std::int64_t b, std::int64_t, std::int64_t) {
      if (b == 0) {
        take_round(pieces);
      } else {
        split_round(next, next_start, b - 1);
      }
    });
    if (done_) break;
    current = 1 - current;
  }
}

// The values of a loop not read, `loop` its loop_ and `names` the count of
// its names, up to the first token that is none. A loop needs a name, and
// its values fill whole rows (CIF 1.1 and 2.0): gives the refusal of one
// that does not, or empty.
std::string pass_values(CifTokens& tokens, const CifTokens::Token& loop, std::size_t names) {
  std::uint64_t values = 0;
  CifTokens::Token v = tokens.next();
  for (; v.value(); v = tokens.next()) ++values;
  tokens.put_back(v);
  // A fault among them is named first.
  if (v.kind == CifTokens::Kind::kBad) return {};
  if (names == 0) return tokens.at_line(loop.at) + ": the loop that begins here has no item names";
  if (values % names != 0) return tokens.at_line(loop.at) + ": the loop that begins here ends inside a row";
  return {};
}

// A loop not read, `loop` its loop_ just taken: its names, each checked
// against those given before in the block when `items` is given, and its
// values. Gives the refusal, or empty.
std::string pass_loop(CifTokens& tokens, const CifTokens::Token& loop, BlockItems* items) {
  std::string folded;
  std::size_t names = 0;
  for (CifTokens::Token t = tokens.next();; t = tokens.next()) {
    if (t.kind != CifTokens::Kind::kTag) {
      tokens.put_back(t);
      break;
    }
    ++names;
    if (items != nullptr) {
      std::string refusal = twice(tokens, t, *items, folded);
      if (!refusal.empty()) return refusal;
    }
  }
  return pass_values(tokens, loop, names);
}

// Passes over the contents of a save frame, `open` its "save_NAME" just
// taken, to its "save_". Gives the refusal of a frame never closed (the
// block or the file ends first, or another frame opens), of a token that is
// none of the grammar's, or of a value where a name is due; empty when the
// frame closed.
std::string pass_save_frame(CifTokens& tokens, const CifTokens::Token& open) {
  using Kind = CifTokens::Kind;
  ValuePlaces places;
  for (;;) {
    const CifTokens::Token t = tokens.next();
    switch (t.kind) {
      case Kind::kSaveClose:
        return {};
      case Kind::kBad:
        return tokens.error(t);
      case Kind::kSaveOpen:
        return tokens.at_line(t.at) + ": a save frame opens here, in the one opened on " + tokens.at_line(open.at);
      case Kind::kEnd:
      case Kind::kData:
        return tokens.at_line(open.at) + ": a save frame opened on this line is never closed";
      case Kind::kLoop: {
        places.fits(t.kind);
        std::string refusal = pass_loop(tokens, t, nullptr);
        if (!refusal.empty()) return refusal;
        break;
      }
      default:
        if (!places.fits(t.kind)) return misplaced_value(tokens, t);
    }
  }
}

// Reads the rest of the file, after the reflection loop or the item of
// embedded records, as the grammar says: a text field or quote not closed,
// a save frame never closed, a value where an item name is due, or an item
// given twice in the block read, refuses it. Gives the refusal, or empty.
std::string check_rest(CifTokens& tokens, BlockItems& items) {
  using Kind = CifTokens::Kind;
  std::string folded;
  bool in_block = true;
  ValuePlaces places;
  for (;;) {
    const CifTokens::Token t = tokens.next();
    if (!places.fits(t.kind)) return misplaced_value(tokens, t);
    switch (t.kind) {
      case Kind::kEnd:
        return {};
      case Kind::kBad:
        return tokens.error(t);
      case Kind::kData:
        in_block = false;
        break;
      case Kind::kSaveOpen: {
        std::string refusal = pass_save_frame(tokens, t);
        if (!refusal.empty()) return refusal;
        break;
      }
      case Kind::kLoop: {
        std::string refusal = pass_loop(tokens, t, in_block ? &items : nullptr);
        if (!refusal.empty()) return refusal;
        break;
      }
      case Kind::kTag:
        if (in_block) {
          std::string refusal = twice(tokens, t, items, folded);
          if (!refusal.empty()) return refusal;
        }
        break;
      default:
        break;
    }
  }
}

// The cell items given in a block: the name (as written), the place and the
// number as written of each, to compare an item given in both spellings.
struct CellGiven {
  std::array<std::string, 6> name;  // empty: not given
  std::array<std::uint64_t, 6> at{};
  std::array<std::string, 6> number;  // empty: the value was no number
  bool whole() const {
    return std::none_of(name.begin(), name.end(), [](const std::string& n) { return n.empty(); });
  }
};

// A number as written, for two copies of one value to be compared: its
// digits as a whole number (no leading zeros; the standard uncertainty in
// parentheses left out) and the power of ten of its last digit: "5.95410(3)"
// is 595410 and -5, "1.5E2" 15 and 1.
struct WrittenNumber {
  bool negative = false;
  std::string digits;
  long last = 0;
};

// Of a word that cif_number reads.
WrittenNumber written_number(std::string_view word) {
  WrittenNumber w;
  word = word.substr(0, word.find('('));
  std::size_t i = 0;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) w.negative = word[i++] == '-';
  long decimals = 0;
  bool point = false;
  for (; i < word.size() && (std::isdigit(static_cast<unsigned char>(word[i])) || word[i] == '.'); ++i) {
    if (word[i] == '.') {
      point = true;
    } else if (!w.digits.empty() || word[i] != '0') {
      w.digits += word[i];
    }
    if (point && word[i] != '.') ++decimals;
  }
  long exponent = 0;
  if (i + 1 < word.size()) {  // an exponent, E or e
    const std::size_t from = word[i + 1] == '+' ? i + 2 : i + 1;
    std::from_chars(word.data() + from, word.data() + word.size(), exponent);
  }
  // A number with so many places is zero or no cell value at all; the
  // bound keeps the rounding below short.
  w.last = std::clamp(exponent, -100000L, 100000L) - std::min(decimals, 100000L);
  return w;
}

// Whether two copies of one value agree to the precision the shorter states:
// the one of more places, rounded to the other's last place (halves away
// from zero), is the other. So 5.95410(3) and 5.9541 agree, as 10.0 and
// 10.0000001 do; 100.0 and 100.1 differ.
bool agree_as_written(WrittenNumber a, WrittenNumber b) {
  if (a.last < b.last) std::swap(a, b);  // b the finer
  std::string& d = b.digits;
  const auto dropped = static_cast<std::size_t>(a.last - b.last);
  if (dropped > 0) {
    if (d.size() <= dropped) d.insert(0, dropped + 1 - d.size(), '0');
    const bool up = d[d.size() - dropped] >= '5';
    d.resize(d.size() - dropped);
    if (up) {
      std::size_t j = d.size();
      while (j > 0 && d[j - 1] == '9') d[--j] = '0';
      if (j == 0) {
        d.insert(0, 1, '1');
      } else {
        ++d[j - 1];
      }
    }
    d.erase(0, std::min(d.find_first_not_of('0'), d.size()));
  }
  return a.digits == d && (d.empty() || a.negative == b.negative);
}

// The value of a single item, `t` its name: a cell item's into the cell (a
// value that is no number as 0, a cell that cannot exist, for the cell
// checks to name). A cell item given before in the other spelling
// ("_cell.length_a" and "_cell_length_a") is read when both values agree to
// the precision the shorter one states (the copy of more places is kept);
// else the refusal names both lines. Gives the refusal, or empty.
std::string take_item_value(CifTokens& tokens, const CifTokens::Token& t, std::string_view plain,
                            std::array<double, 6>& cell, CellGiven& given) {
  const int item = cell_item(plain);
  const CifTokens::Token value = tokens.next();
  if (!value.value()) tokens.put_back(value);
  if (item < 0) return {};
  const auto i = static_cast<std::size_t>(item);
  double v = 0.0;
  const bool number = value.kind == CifTokens::Kind::kValue && cif_number(value.text, v);
  if (!number) v = 0.0;
  if (!given.name[i].empty()) {
    if (number && !given.number[i].empty()) {
      const WrittenNumber before = written_number(given.number[i]), now = written_number(value.text);
      if (agree_as_written(before, now)) {
        if (now.last < before.last) {
          cell[i] = v;
          given.number[i] = value.text;
        }
        return {};
      }
    } else if (v == cell[i]) {
      return {};
    }
    return tokens.at_line(t.at) + ": " + std::string(t.text) + " differs from " + given.name[i] + " of " +
           tokens.at_line(given.at[i]);
  }
  cell[i] = v;
  given.name[i] = t.text;
  given.at[i] = t.at;
  if (number) given.number[i] = value.text;
  return {};
}

// What a loop of reflections that no dataset can be read from lacks.
std::string lacking(const CifMissing& m) {
  std::string what = m.indices ? "the indices" : "";
  const char* value = m.value && m.sigma ? "an intensity or amplitude with its sigma"
                      : m.value          ? "an intensity or amplitude"
                      : m.sigma          ? "the sigma of its intensity or amplitude"
                                         : nullptr;
  if (value != nullptr) what += (what.empty() ? "" : " and ") + std::string(value);
  return what;
}

// What the items of a block outside its loops have given so far: the cell
// items and the names given, with room to spell names in.
struct BlockState {
  CellGiven cell_given;
  BlockItems items;
  std::string plain, folded;
};

// A token of a block that is neither loop_ nor data_ (nor the end): a fault,
// a value where a name is due, a save frame (passed over), or an item with
// its value (a cell item's into `cell`). Gives the refusal, or empty.
std::string block_token(CifTokens& tokens, const CifTokens::Token& t, BlockState& block,
                        std::array<double, 6>& cell) {
  using Kind = CifTokens::Kind;
  if (t.kind == Kind::kBad) return tokens.error(t);
  if (t.value()) return misplaced_value(tokens, t);
  if (t.kind == Kind::kSaveOpen) return pass_save_frame(tokens, t);
  if (t.kind != Kind::kTag) return {};
  std::string refusal = twice(tokens, t, block.items, block.folded);
  if (refusal.empty()) refusal = take_item_value(tokens, t, plain_name(t.text, block.plain), cell, block.cell_given);
  return refusal;
}

// Reads the items of a block, `block` its data_ token, up to its
// reflection loop (the first loop of reflections that holds what a dataset
// needs) and that loop's rows. Loops of other items, and of reflections
// without such values (standard reflections, absent ones), are passed
// over; the first of the latter says what it lacked when no loop has it.
// False when the block ended without a reflection loop, at `t`.
bool read_block(CifTokens& tokens, CifTokens::Token& t, const CifTokens::Token& block, DatasetAppender& out,
                CifRead& result) {
  using Kind = CifTokens::Kind;
  const auto refuse = [&result](std::string why) {
    result.status = CifStatus::kUnsuitable;
    result.refusal = std::move(why);
    return true;
  };
  BlockState state;
  bool lacking_told = false;
  for (t = tokens.next(); t.kind != Kind::kEnd && t.kind != Kind::kData; t = tokens.next()) {
    if (t.kind != Kind::kLoop) {
      std::string refusal = block_token(tokens, t, state, result.cell);
      if (!refusal.empty()) return refuse(std::move(refusal));
      continue;
    }
    std::string refusal;
    const CifColumns columns = loop_columns(tokens, state.items, refusal);
    if (!refusal.empty()) return refuse(std::move(refusal));
    if (!columns.reflections || !columns.usable()) {
      if (columns.reflections && !lacking_told) {
        lacking_told = true;
        result.missing = columns.missing();
        result.anomalous_amplitudes = columns.has(kAnomalousAmplitude) && !columns.observed();
        result.refusal =
            tokens.at_line(t.at) + ": the loop of reflections that begins here lacks " + lacking(result.missing);
      }
      refusal = pass_values(tokens, t, columns.roles.size());
      if (!refusal.empty()) {
        result.missing = {};
        result.anomalous_amplitudes = false;
        return refuse(std::move(refusal));
      }
      continue;
    }
    if (!state.cell_given.whole()) {
      result.missing = {};
      result.missing.cell = true;
      result.missing.loop_first = true;
      return refuse(tokens.at_line(t.at) + ": the reflection loop begins here, before the whole cell");
    }
    result.missing = {};
    result.anomalous_amplitudes = false;
    result.observed = columns.observed();
    result.calculated = columns.calculated();
    LoopRows(tokens, columns, out, result).read();
    result.records.stored = out.count();
    if (result.status != CifStatus::kRead || result.records.store_full) return true;
    std::string rest = check_rest(tokens, state.items);
    if (!rest.empty()) return refuse(std::move(rest));
    return true;
  }
  // The block ended without a reflection loop.
  if (!state.cell_given.whole()) {
    result.missing = {};
    result.missing.cell = true;
    result.anomalous_amplitudes = false;
    result.refusal = tokens.at_line(block.at) + ": the block that begins here has no whole cell";
  } else if (!lacking_told) {
    result.missing = CifColumns{}.missing();
    result.refusal = tokens.at_line(block.at) + ": the block that begins here holds no loop of reflections";
  }
  return false;
}

}  // namespace

CifRead read_cif_reflections(LineReader& in, DatasetAppender& out, const CifBlockChoice& take_block) {
  using Kind = CifTokens::Kind;
  CifRead result;
  CifTokens tokens(in);
  // A block taken that holds no reflection loop passes on to the next block
  // offered; the last one taken says what it lacked.
  bool taken = false;
  CifTokens::Token t = tokens.next();
  for (;;) {
    while (t.kind != Kind::kEnd && t.kind != Kind::kBad && !(t.kind == Kind::kData && take_block(std::string(t.text)))) {
      t = tokens.next();
    }
    if (t.kind == Kind::kBad) {
      result.status = CifStatus::kUnsuitable;
      result.refusal = tokens.error(t);
      return result;
    }
    if (t.kind == Kind::kEnd) {
      result.status = taken ? CifStatus::kUnsuitable : CifStatus::kNoBlock;
      return result;
    }
    taken = true;
    const CifTokens::Token block = t;
    result.cell.fill(-1.0);
    result.missing = {};
    result.anomalous_amplitudes = false;
    result.refusal.clear();
    if (read_block(tokens, t, block, out, result)) return result;
  }
}

CifRead read_cif_embedded_hklf4(LineReader& in, DatasetAppender& out, const BadRecordReport& bad) {
  using Kind = CifTokens::Kind;
  CifRead result;
  const auto refuse = [&result](std::string why) {
    result.status = CifStatus::kUnsuitable;
    result.refusal = std::move(why);
    return result;
  };
  std::uint64_t loop_at = 0;
  bool loop_seen = false;  // a loop of reflections a dataset can be read from
  CifTokens tokens(in);
  BlockState state;
  CifTokens::Token t;
  for (t = tokens.next(); t.kind != Kind::kEnd; t = tokens.next()) {
    if (t.kind == Kind::kData) {
      // Each block has a cell of its own.
      result.cell.fill(-1.0);
      state = {};
      continue;
    }
    if (t.kind == Kind::kTag && hkl_file_item(plain_name(t.text, state.plain))) {
      std::string refusal = twice(tokens, t, state.items, state.folded);
      if (!refusal.empty()) return refuse(std::move(refusal));
      break;
    }
    std::string refusal;
    if (t.kind == Kind::kLoop) {
      const CifColumns columns = loop_columns(tokens, state.items, refusal);
      if (refusal.empty() && !loop_seen && columns.reflections && columns.usable()) {
        loop_seen = true;
        loop_at = t.at;
      }
      if (refusal.empty()) refusal = pass_values(tokens, t, columns.roles.size());
    } else {
      refusal = block_token(tokens, t, state, result.cell);
    }
    if (!refusal.empty()) return refuse(std::move(refusal));
  }
  if (t.kind == Kind::kEnd) {
    if (loop_seen) {
      result.reflection_loop_instead = true;
      return refuse(tokens.at_line(loop_at) +
                    ": the file holds no embedded HKLF 4 records but a loop of reflections, which type F reads");
    }
    return refuse(tokens.at_line(t.at) + ": the file ends without an item _..._hkl_file of HKLF 4 records");
  }
  // The item of the records: its name, kept past the tokens that follow.
  const std::string item(t.text);
  const std::string item_line = tokens.at_line(t.at);
  const CifTokens::Token value = tokens.next();
  if (value.kind == Kind::kBad) return refuse(tokens.error(value));
  if (value.kind != Kind::kTextField) return refuse(naming(item_line + ": the item ", item, " holds no text field"));
  if (!cell_complete(result.cell)) {
    result.missing.cell = true;
    return refuse(naming(item_line + ": the item ", item, " comes before a whole cell"));
  }
  // The records: the field's lines after the opening one, or from its ";"
  // on when text follows it on that line.
  std::uint64_t from = tokens.field_begin();
  const std::uint64_t to = tokens.field_end();
  std::uint64_t p = from;
  char c = ' ';
  while (p < to && tokens.text().read_rest(p, &c, 1) == 1 && !line_end(c) && white(c)) ++p;
  if (p == to) {
    from = to;
  } else if (line_end(c)) {
    from = p + 1;
    if (c == '\r' && from < to && tokens.text().read_rest(from, &c, 1) == 1 && c == '\n') ++from;
  }
  // The rest of the file is read by the grammar as the loop reader reads it.
  std::string rest = check_rest(tokens, state.items);
  if (!rest.empty()) return refuse(std::move(rest));
  std::string text(static_cast<std::size_t>(to - from), '\0');
  text.resize(tokens.text().read_rest(from, text.data(), text.size()));
  LineReader records;
  records.open_text(text);
  result.observed = true;
  // Lines after the end record are counted, as in a file of such records.
  result.records = read_fixed_column_records(records, out, false, bad, true);
  // A dataset of no records would still ask for the cell.
  if (result.records.stored == 0 && !result.records.store_full) {
    return refuse(naming(item_line + ": the item ", item,
                         result.records.bad == 0 ? " holds no records" : " holds no record that can be read"));
  }
  return result;
}

namespace {

// What the table's readers return of a CIF read: everything but the kinds
// of intensity, which the loop reader turns into labels.
FileRead file_read(const CifRead& r) {
  FileRead f = r.records;
  f.ignored = r.ignored;
  f.unknown = r.unknown;
  f.non_integral = r.non_integral;
  f.other_wavelength = r.other_wavelength;
  f.other_diffrn = r.other_diffrn;
  f.missing = r.missing;
  f.anomalous_amplitudes = r.anomalous_amplitudes;
  f.reflection_loop_instead = r.reflection_loop_instead;
  if (r.status == CifStatus::kNoBlock) f.refusal = FileRead::Refusal::kNoMoreData;
  if (r.status == CifStatus::kUnsuitable) {
    f.refusal = FileRead::Refusal::kUnsuitable;
    f.refusal_detail = fitted(r.refusal);
  }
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
    f.second = FileRead::SecondDataset{std::move(r.calculated_records), " calc", r.calculated_unknown,
                                       std::move(r.calculated_mates)};
  }
  return f;
}

FileRead read_cif_embedded(LineReader& in, DatasetAppender& out, const BadRecordReport& bad, const ReadQuestions&) {
  return file_read(read_cif_embedded_hklf4(in, out, bad));
}

}  // namespace tarvo
