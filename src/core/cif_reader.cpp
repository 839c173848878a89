#include "core/cif_reader.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/fixed_text.hpp"
#include "core/free_format.hpp"
#include "core/hklf_reader.hpp"
#include "core/line_pieces.hpp"
#include "core/number_row.hpp"

namespace tarvo {

namespace {

constexpr std::string_view kCellItems[6] = {"_cell_length_a",    "_cell_length_b",   "_cell_length_c",
                                            "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};

// Column numbers (1-based) of the loop items the reader uses; 0 for none.
struct CifColumns {
  int h = 0, k = 0, l = 0;
  int f_squared_meas = 0, f_meas = 0;
  int f_squared_sigma = 0, f_sigma = 0;
  int f_squared_calc = 0, f_calc = 0, a_calc = 0, b_calc = 0;
  int xd_flag = 0;  // XD's refinement code: a negative one excludes the reflection

  // Values each row must hold: up to the last column used.
  int values_per_row() const {
    return std::max({h, k, l, f_squared_meas, f_meas, f_squared_sigma, f_sigma, f_squared_calc, f_calc, a_calc,
                     b_calc, xd_flag});
  }
  bool observed() const { return f_squared_meas > 0 || f_meas > 0; }
  bool calculated() const { return f_squared_calc > 0 || f_calc > 0 || a_calc > 0; }
  bool has_indices() const { return h > 0 && k > 0 && l > 0; }
  bool has_value() const { return observed() || f_squared_calc > 0 || f_calc > 0 || (a_calc > 0 && b_calc > 0); }
  bool has_sigma() const { return f_squared_sigma > 0 || f_sigma > 0; }
  bool usable() const { return has_indices() && has_value() && has_sigma(); }
  // Bit n - 1 for each column n used.
  std::uint64_t used() const {
    std::uint64_t bits = 0;
    for (const int n : {h, k, l, f_squared_meas, f_meas, f_squared_sigma, f_sigma, f_squared_calc, f_calc, a_calc,
                        b_calc, xd_flag}) {
      if (n > 0) bits |= std::uint64_t{1} << (n - 1);
    }
    return bits;
  }
  // What keeps the loop from being usable.
  CifMissing missing() const {
    CifMissing m;
    m.indices = !has_indices();
    m.value = !has_value();
    m.sigma = !has_sigma();
    return m;
  }
};

// The substring of an item name that makes its column one of these, unless
// `unless_followed_by` follows it there.
struct ColumnName {
  std::string_view part;
  int CifColumns::*column;
  std::string_view unless_followed_by = {};
};
constexpr ColumnName kColumnNames[] = {
    {"_index_h", &CifColumns::h},
    {"_index_k", &CifColumns::k},
    {"_index_l", &CifColumns::l},
    {"_F_squared_meas", &CifColumns::f_squared_meas},
    // The macromolecular archive's amplitude and its sigma in arbitrary
    // units: _refln.F_meas_au and _refln.F_meas_sigma_au.
    {"_F_meas", &CifColumns::f_meas, "_sigma"},
    {"_F_squared_sigma", &CifColumns::f_squared_sigma},
    {"_F_sigma", &CifColumns::f_sigma},
    {"_F_meas_sigma", &CifColumns::f_sigma},
    {"_F_squared_calc", &CifColumns::f_squared_calc},
    {"_F_calc", &CifColumns::f_calc},
    {"_A_calc", &CifColumns::a_calc},
    {"_B_calc", &CifColumns::b_calc},
    // Intensities in arbitrary units, as F squared.
    {"_intensity_meas", &CifColumns::f_squared_meas},
    {"_intensity_sigma", &CifColumns::f_squared_sigma},
    {"_intensity_calc", &CifColumns::f_squared_calc},
    {"_XD_refine_code", &CifColumns::xd_flag},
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

bool holds(std::string_view line, std::string_view part) { return line.find(part) != std::string_view::npos; }

bool blank(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

std::string_view trimmed_start(std::string_view line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : line.substr(first);
}

bool cell_complete(const std::array<double, 6>& cell) {
  return std::all_of(cell.begin(), cell.end(), [](double v) { return v > 0.0; });
}

// The nearest integer, halves away from zero; false beyond the index range.
bool nearest_index(float v, std::int32_t& index) {
  if (!(std::fabs(v) < 2.0e9f)) return false;
  index = static_cast<std::int32_t>(std::lround(v));
  return true;
}

enum class Row { kStored, kIgnored, kUnknown, kUnsuitable, kFull };

bool word_separator(char c) { return c == ' ' || c == ',' || c == '\t'; }

// The word of a row that begins at `p`, a quoted one ('...' or "...") to
// its closing quote followed by a separator or the end, as CIF quotes a
// text with blanks in it; `p` is left after it.
std::string_view row_word(std::string_view line, std::size_t& p) {
  const std::size_t n = line.size(), begin = p;
  const char quote = line[p];
  if (quote == '\'' || quote == '"') {
    for (++p; p < n && !(line[p] == quote && (p + 1 == n || word_separator(line[p + 1]))); ++p) {
    }
    p = std::min(p + 1, n);
  } else {
    while (p < n && !word_separator(line[p])) ++p;
  }
  return line.substr(begin, p - begin);
}

// A loop row taken apart: what it is and, for a reflection, its values.
struct ParsedRow {
  Row kind = Row::kUnsuitable;
  std::int32_t h = 0, k = 0, l = 0;
  float intensity = 0, sigma = 0, calc = 0;
};

struct RowParser {
  const CifColumns& c;
  int m;
  std::uint64_t used;  // CifColumns::used()

  // The values of the columns used among the first m words of a row that
  // are not all numbers (read_number_row read them otherwise): the other
  // words may be anything, and "?" or "." in a column used leaves the row
  // without a value.
  Row read_used_columns(std::string_view line, double* v) const {
    bool unknown = false;
    std::size_t p = 0;
    for (int n = 0; n < m; ++n) {
      while (p < line.size() && word_separator(line[p])) ++p;
      if (p == line.size()) return Row::kUnsuitable;
      const std::string_view word = row_word(line, p);
      if ((used >> n & 1) == 0) continue;
      if (word == "?" || word == ".") {
        unknown = true;
      } else if (word.find('/') != std::string_view::npos || read_number_row(word, &v[n], 1) != 1) {
        return Row::kUnsuitable;
      }
    }
    return unknown ? Row::kUnknown : Row::kStored;
  }

  ParsedRow parse(std::string_view line) const {
    double v[kMaxCifRowValues];
    ParsedRow row;
    if (read_number_row(line, v, m) != m) {
      const Row read = read_used_columns(line, v);
      if (read != Row::kStored) {
        row.kind = read;
        return row;
      }
    }
    // The value of column `n`; a column the loop lacks counts as 0.
    auto column = [&v](int n) { return n > 0 ? static_cast<float>(v[n - 1]) : 0.0f; };
    if (!nearest_index(column(c.h), row.h) || !nearest_index(column(c.k), row.k) ||
        !nearest_index(column(c.l), row.l)) {
      return row;
    }
    // Single precision throughout, as the store keeps the values.
    const float f_meas = column(c.f_meas), f_calc = column(c.f_calc);
    const float a = column(c.a_calc), b = column(c.b_calc);
    const float observed = c.f_squared_meas > 0 ? column(c.f_squared_meas) : f_meas * f_meas;
    const float calc = c.f_squared_calc > 0                  ? column(c.f_squared_calc)
                       : (c.a_calc > 0 && c.b_calc > 0) ? a * a + b * b
                                                            : f_calc * f_calc;
    float sigma = c.f_squared_sigma > 0 ? column(c.f_squared_sigma)
                                        : 2.0f * std::sqrt(std::max(observed, 0.0f)) * column(c.f_sigma);
    sigma = std::max(sigma, 0.01f);
    if (c.xd_flag > 0 && column(c.xd_flag) <= -0.5f) {  // its nearest integer is negative
      row.kind = Row::kIgnored;
      return row;
    }
    const float intensity = c.observed() ? observed : calc;
    // Values whose squares leave single precision are no reflection.
    if (!std::isfinite(intensity) || !std::isfinite(sigma) || !std::isfinite(calc)) return row;
    row.kind = Row::kStored;
    row.intensity = intensity;
    row.sigma = sigma;
    row.calc = calc;
    return row;
  }
};

// The block header after "data_": the cell items first, then loops up to the
// first row of a loop with "_refln_" columns. A loop of other items (the
// symmetry operators of a reflection CIF) is passed over up to the next
// "loop_". False when the file ends first; `missing` then says what the
// header lacked.
bool read_block_header(LineReader& in, CifRead& result, CifColumns& columns, std::string_view& line) {
  enum class State { kCell, kBeforeLoop, kLoop, kOtherLoop };
  State state = State::kCell;
  int count = 0;  // columns of the current loop
  bool loop_first = false;  // reflection items before the cell was complete
  std::array<char, LineReader::kWidth> spelled;
  while (in.next(line)) {
    if (blank(line)) continue;
    const std::string_view names = underscore_spelling(line, spelled);
    switch (state) {
      case State::kCell:
        read_cif_cell_items(line, result.cell);
        if (cell_complete(result.cell)) state = State::kBeforeLoop;
        if (trimmed_start(names).starts_with("_refln_")) loop_first = true;
        break;
      case State::kBeforeLoop:
      case State::kOtherLoop:
        if (holds(names, "loop_")) {
          state = State::kLoop;
          columns = {};
          count = 0;
        }
        break;
      case State::kLoop:
        if (holds(names, "loop_")) {
          columns = {};
          count = 0;
        } else if (holds(names, "_refln_")) {
          // Counting stops beyond what a row can hold; such a column used
          // makes the file unsuitable.
          if (count <= kMaxCifRowValues) ++count;
          for (const ColumnName& name : kColumnNames) {
            if (names_column(names, name)) columns.*name.column = count;
          }
        } else if (!holds(names, "_")) {
          if (count > 0) return true;
          state = State::kOtherLoop;
        }
        break;
    }
  }
  if (state == State::kCell || loop_first) {
    result.missing.cell = true;
    result.missing.loop_first = loop_first;
  } else {
    // No reflection loop at all lacks every item of one.
    result.missing = (state == State::kLoop ? columns : CifColumns{}).missing();
  }
  return false;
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

CifRead read_cif_reflections(LineReader& in, DatasetAppender& out, const CifBlockChoice& take_block,
                             std::vector<float>* calculated) {
  CifRead result;
  std::string_view line;
  for (;;) {
    if (!in.next(line)) {
      result.status = CifStatus::kNoBlock;
      return result;
    }
    const std::size_t at = line.find("data_");
    if (at != std::string_view::npos && take_block(trimmed(line.substr(at + 5)))) break;
  }

  CifColumns columns;
  if (!read_block_header(in, result, columns, line)) {
    result.status = CifStatus::kUnsuitable;
    return result;
  }
  if (!columns.usable() || columns.values_per_row() > kMaxCifRowValues) {
    result.missing = columns.missing();
    result.status = CifStatus::kUnsuitable;
    return result;
  }
  result.observed = columns.observed();
  result.calculated = columns.calculated();

  // The rows are parsed on all threads and taken in file order; the first
  // row that cannot be read ends the read.
  const RowParser rows{columns, columns.values_per_row(), columns.used()};
  auto take = [&](const ParsedRow& row) {
    switch (row.kind) {
      case Row::kStored:
        if (!out.add(row.h, row.k, row.l, row.intensity, row.sigma)) {
          result.records.store_full = true;
          return false;
        }
        if (calculated != nullptr) calculated->push_back(row.calc);
        return true;
      case Row::kIgnored:
        ++result.ignored;
        return true;
      case Row::kUnknown:
        ++result.unknown;
        return true;
      default:
        result.status = CifStatus::kUnsuitable;
        return false;
    }
  };
  // Free-form numbers: an over-long row is read from its first 80 columns
  // like any other, its rest passed over.
  auto parse = [&rows](std::string_view record, bool, std::vector<ParsedRow>& parsed) {
    if (blank(record)) return true;
    parsed.push_back(rows.parse(record));
    return parsed.back().kind != Row::kUnsuitable;
  };
  if (blank(line) || take(rows.parse(line))) read_rest_in_pieces<ParsedRow>(in, parse, take);
  result.records.stored = out.count();
  return result;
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
  return f;
}

}  // namespace

FileRead read_cif(LineReader& in, DatasetAppender& out, const BadRecordReport&, const ReadQuestions& questions) {
  std::vector<float> calculated;
  const CifRead r = read_cif_reflections(
      in, out, [&questions](std::string_view name) { return questions.take_block(name); }, &calculated);
  FileRead f = file_read(r);
  f.label_suffix = r.observed ? " obs" : " calc";
  if (f.refusal == FileRead::Refusal::kNone && r.observed && r.calculated) {
    f.second = FileRead::SecondDataset{std::move(calculated), " calc"};
  }
  return f;
}

FileRead read_cif_embedded(LineReader& in, DatasetAppender& out, const BadRecordReport& bad, const ReadQuestions&) {
  return file_read(read_cif_embedded_hklf4(in, out, bad));
}

}  // namespace tarvo
