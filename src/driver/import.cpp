// The reflection import: data type from the name or the file-type menu,
// opening, reading into a new dataset, treatment of the new records and the
// reports.
#include "driver/import.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "core/broken_lines.hpp"
#include "core/data_file_cell.hpp"
#include "core/dataset_store.hpp"
#include "core/format.hpp"
#include "core/line_reader.hpp"
#include "core/parallel.hpp"
#include "core/reflection_formats.hpp"
#include "driver/ideal_import.hpp"
#include "driver/road.hpp"
#include "driver/startup.hpp"
#include "core/utf8.hpp"

namespace tarvo {

namespace {

// The file-type menu: a line for each type it offers, then its two ways out.
char file_type_menu(Session& s, DataType offered) {
  std::string text = s.disp.colour_text + crlf(s);
  for (const ReflectionFormat& f : reflection_formats()) {
    if (f.menu_line != nullptr) text += std::string(f.menu_line) + crlf(s);
  }
  text += std::string(" [E] EXIT to main menu") + crlf(s) + " [Q] QUIT program" + crlf(s);
  putraw(s, text);
  return getopt(s, letter_of(offered));
}

// The menu and its answer: a type it offers, or nothing for E. A letter it
// does not offer, or G for a reflection file, is a slip of the hand: the
// error line, and the question again, so that the datasets read so far stay.
const ReflectionFormat* choose_from_menu(Session& s, DataType offered) {
  char letter = file_type_menu(s, offered);
  for (;;) {
    if (letter == 'E') return nullptr;
    const ReflectionFormat* chosen = find_reflection_format(letter);
    if (chosen != nullptr && chosen->menu_line == nullptr) chosen = nullptr;  // not offered
    if (chosen == nullptr) {
      warn(s, "Unknown data type");
    } else if (chosen->type == DataType::kIdeal && s.cont.data_file_type == "hkl") {
      warn(s, "Cannot generate new data from existing hkl file");
    } else {
      return chosen;
    }
    letter = getopt(s, letter_of(offered));
  }
}

// DORMEK lists come from a copper-anode area detector: the radiation and the
// circles of the reciprocal-space plots follow, and the list is looked for as
// .mui (then .mu) unless the name said .muf.
void take_dormek_settings(Session& s) {
  s.disp.radiation = "Cu";
  s.laue.circle_resolutions = {2.5f, 4.0f};
  if (s.cont.data_file_type != "muf") s.cont.data_file_type = "mui";
}

// Settles the data type: from the name, or from the file-type menu when the
// name was typed. Returns the type, or nothing for E.
std::optional<DataType> choose_data_type(Session& s) {
  const DataType type = data_type_of(s.laue.data_type_code);
  if (!s.run.ask_file_type || type == DataType::kIdeal) return type;
  // The menu offers the type the name gives (a .cif as B, an XDS-named one
  // as X).
  const ReflectionFormat* chosen = choose_from_menu(s, type);
  if (chosen == nullptr) return std::nullopt;
  s.laue.data_type_code = chosen->letter();
  if (chosen->type == DataType::kDormek || chosen->type == DataType::kRalist) take_dormek_settings(s);
  return chosen->type;
}

// Opens the file, falling back from .hkl to .raw and from .mui to .mu. A
// file not opened is said once, with what was wrong: a name that reaches
// no regular file or no plain text by what it reaches, names that reach
// nothing with the system's reason.
bool open_reflection_file(Session& s, LineReader& in) {
  const std::string type = s.cont.data_file_type.str();
  const std::string fallback_type = type == "hkl" ? "raw" : type == "mui" ? "mu" : "";
  // The names that could not be opened at all, with the reason of each.
  std::vector<std::pair<std::string, int>> unopened;
  for (const std::string& ext : {type, fallback_type}) {
    if (ext.empty()) break;
    const std::string path = fnam(s.disp.file_stem, ext);
    const LineReader::OpenStatus status = in.try_open(path);
    if (status == LineReader::OpenStatus::kOk) {
      remember_file_read(s, path);
      if (ext == "raw") {
        s.cont.data_file_type = "raw";
        s.laue.data_type_code = letter_of(DataType::kHklf4);
      }
      if (ext == "mu") s.cont.data_file_type = "mu";
      return true;
    }
    if (status == LineReader::OpenStatus::kNotRegularFile) {
      say_not_regular_file(s, path);
      return false;
    }
    if (status != LineReader::OpenStatus::kCannotOpen) {
      say_refused_text(s, status, path);
      return false;
    }
    unopened.emplace_back(path, in.open_error());
  }
  // One reason for all names, or each name that is there but cannot be
  // opened with its own (a name that is not there tells nothing then).
  const bool one_reason = std::all_of(unopened.begin(), unopened.end(),
                                      [&](const auto& u) { return u.second == unopened.front().second; });
  auto reason = [](int error) { return std::generic_category().message(error); };
  std::string said;
  for (const auto& [path, error] : unopened) {
    if (one_reason) {
      said += (said.empty() ? "" : " or ") + path;
    } else if (error != ENOENT) {
      said += (said.empty() ? "" : "; ") + path + ": " + reason(error);
    }
  }
  if (one_reason) said += ": " + reason(unopened.front().second);
  putraw(s, crlf(s) + s.disp.colour_error + " ** Cannot open reflection data file " + said + " **");
  return false;
}

// The road an import is on, fixed as it starts.
struct ImportRoad {
  bool startup;     // before the main menu
  bool first_file;  // no import has completed yet
};

// Chooses the data type and opens its file, asking for another name while
// the file cannot be opened. Gives the end of the import when it ends here.
std::optional<ImportEnd> open_data_file(Session& s, LineReader& in, bool startup) {
  for (;;) {
    if (!choose_data_type(s)) {
      if (!startup) return ImportEnd::kMainMenu;
      s.disp.file_stem = "NONE";
      return ImportEnd::kNoData;
    }
    if (open_reflection_file(s, in)) return std::nullopt;
    if (!ask_file_name(s)) return ImportEnd::kDatasetMenu;
    if (!parse_file_name(s)) return startup ? ImportEnd::kNoData : ImportEnd::kDatasetMenu;
  }
}

BadRecordReport bad_record_message(Session& s) {
  return [&s](std::int32_t number) {
    // The number in six columns, a wider one whole and apart from its label.
    std::string line = " ** Reflection";
    append_apart(line, fmt_i(number, std::max(6, static_cast<int>(std::to_string(number).size()))));
    putraw(s, crlf(s) + s.disp.colour_error + line + " is incorrectly formatted **");
  };
}

// The console's lines hold 79 characters.
constexpr std::size_t kLineWidth = 79;

// The lines joined by `eol`, ending with it.
std::string joined(const std::vector<std::string>& lines, const std::string& eol) {
  std::string text;
  for (const std::string& line : lines) text += line + eol;
  return text;
}

// A data block's name as the block question shows it: cut between
// characters to what the line holds beside the question's words, control
// characters (C0, DEL and C1) and bytes that begin no character as "?", as
// the file may hold anything there.
std::string shown_block_name(std::string_view name) {
  constexpr std::size_t kRoom = 80 - std::string_view(" Process dataset  [Y]: ").size();
  std::string shown;
  std::size_t pos = 0;
  for (std::size_t n = 0; n < kRoom && pos < name.size(); ++n) {
    const std::size_t from = pos;
    const char32_t c = next_character(name, pos);
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (control || c == kReplacementCharacter) {
      shown += '?';
    } else {
      shown.append(name.substr(from, pos - from));
    }
  }
  return shown;
}

// The questions of a file read, put to the user.
class AskUser final : public ReadQuestions {
 public:
  explicit AskUser(Session& s) : s_(s) {}

  // " Process dataset NAME [Y]: ": Enter or an answer ending in y takes the
  // block (so "yes" passes it over), q ends the run, anything else passes on.
  bool take_block(std::string_view name) const override {
    const std::string question = " Process dataset " + shown_block_name(name) + " [Y]: ";
    for (;;) {
      std::string answer;
      const int n = ask(s_, question, answer, 80);
      if (n == 0) return true;
      if (answer[0] == 'q' || answer[0] == 'Q') end_run(s_);
      const char last = answer[static_cast<std::size_t>(n) - 1];
      return last == 'y' || last == 'Y';
    }
  }

 private:
  Session& s_;
};

// Why a file was refused. A file that lacked items of its cell or its
// reflections says which, so that a file of another program's making can be
// put right.
std::string refusal_text(const FileRead& r) {
  if (r.refusal == FileRead::Refusal::kNoMoreData) return " ** No more datasets in file **";
  if (!r.refusal_reason.empty()) return " ** " + r.refusal_reason + " **";
  if (r.anomalous_amplitudes) {
    return " ** Unsuitable input data - the reflection loop holds anomalous amplitudes, which are not read **";
  }
  if (r.loop_columns > 0) {
    return " ** Unsuitable input data - the reflection loop's " + std::to_string(r.loop_values) +
           " values are no whole number of rows of " + std::to_string(r.loop_columns) + " **";
  }
  const FileRead::Missing& m = r.missing;
  if (!m.any()) return " ** Unsuitable or incomplete input data **";
  std::string items;
  auto add = [&items](bool lacking, const char* what) {
    if (!lacking) return;
    if (!items.empty()) items += ", ";
    items += what;
  };
  add(m.cell, m.loop_first ? "cell before the reflection loop" : "cell");
  add(m.indices, "indices");
  add(m.value, "intensity or amplitude");
  add(m.sigma, "sigma");
  return " ** Incomplete input data - missing: " + items + " **";
}

// The cell that a file's header gives, shown as it is read. A header
// without a cell line shows what an earlier file of the run left.
void show_data_file_cell(Session& s, const std::optional<std::string>& cell_text) {
  if (cell_text) s.run.data_file_cell_text = *cell_text;
  putraw(s, s.disp.colour_text + crlf(s) + cell_echo(s.run.data_file_cell_text));
}

// Runs the reader of the format, each bad record reported and each question
// asked as it is met, and takes what the file said besides its records: the
// cell of its header, the data type that its contents make it, and the check
// of a file with a checksum. Nothing when the check failed: the dataset is
// dropped, and a full store is the caller's to report whatever the check
// said.
std::optional<FileRead> read_records(Session& s, LineReader& in, const ReflectionFormat& format,
                                     DatasetAppender& out) {
  FileRead r = format.read(in, out, bad_record_message(s), AskUser(s));
  s.laue.data_type_code = letter_of(data_type_read(format, r));
  if (r.cell_header_read) show_data_file_cell(s, r.cell_text);
  if (r.bad > 0) putraw(s, s.disp.colour_text + crlf(s));
  switch (r.check) {
    case FileRead::Check::kNone:
      break;
    case FileRead::Check::kPassed:
      putraw(s, s.disp.colour_text + crlf(s) + " Checksum O.K.");
      break;
    case FileRead::Check::kNotOfFormat:
      putraw(s, s.disp.colour_prompt + s.disp.lf + " ** Impossible **");
      throw ProgramEnd{0};
    case FileRead::Check::kFailed:
      putraw(s, crlf(s) + s.disp.colour_error + " ** Bad condensed data **");
      return std::nullopt;
  }
  return r;
}

std::string listing_import_line(std::int32_t n, const std::string& name, float mean) {
  return fmt_i(n, 8) + " Reflections read from file " + name + "; mean (I/sigma) =" + fmt_f(mean, 8, 2) +
         "\n\n";
}

// The listing lines of a later import: the reindexing matrix when it is not
// the identity, and a rule.
std::string listing_reindex_lines(const Session& s) {
  const auto& m = s.sabs.index_matrix;
  float diagonal = 0, off = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (i == j) diagonal += std::fabs(m[i][j] - 1.0f);
      else off += std::fabs(m[i][j]);
    }
  }
  std::string text;
  if (diagonal > 0.01f || off >= 0.01f) {
    text += " Indices reorientated using matrix:\n\n";
    for (int i = 0; i < 3; ++i) {
      text += fmt_f(m[i][0], 10, 5) + fmt_f(m[i][1], 10, 5) + fmt_f(m[i][2], 10, 5) + "\n";
    }
  }
  text += std::string(79, '-') + "\n\n";
  return text;
}

// What a read left out of the dataset: the records and lines passed over,
// one line of counts each, and where the first unreadable line is and why
// (broken to fit the line).
struct LeftOut {
  std::int32_t ignored = 0;                                     // rows excluded by the file's flag
  std::vector<std::pair<std::int32_t, std::string>> unknown;    // rows without a value, per dataset
  std::vector<std::pair<std::int32_t, std::string>> other_rows; // rows passed over, and why
  RecordsRead passed_over;
  FarBeyond far_beyond;
};

std::vector<std::string> left_out_lines(const LeftOut& o) {
  std::vector<std::string> lines;
  auto count = [&lines](std::int32_t n, const std::string& text) {
    if (n <= 0) return;
    const std::vector<std::string> broken = broken_lines(fmt_i(n, 8) + text, kLineWidth, blanks(9));
    lines.insert(lines.end(), broken.begin(), broken.end());
  };
  count(o.ignored, " other reflections ignored because XD flag < 0");
  for (const auto& [n, which] : o.unknown) {
    count(n, " other reflections ignored" + which + " because a value is missing (? or .)");
  }
  for (const auto& [n, why] : o.other_rows) count(n, " other reflections ignored because " + why);
  const RecordsRead& r = o.passed_over;
  count(r.negative_sigma, " other reflections ignored because sigma < 0");
  count(r.unreadable, " record lines ignored because they could not be read");
  if (r.unreadable > 0 && r.first_unreadable_line > 0) {
    const std::vector<std::string> first = broken_lines(
        "         the first is line " + std::to_string(r.first_unreadable_line) + ": " + r.first_unreadable_cause, kLineWidth,
        blanks(9));
    lines.insert(lines.end(), first.begin(), first.end());
  }
  count(r.zero_indices, " other reflections ignored because their indices are 0 0 0");
  count(r.after_end, " lines after the end record left unread");
  const FarBeyond& f = o.far_beyond;
  count(f.count, " other reflections ignored because their intensity is far beyond the rest");
  if (f.count > 0) {
    lines.push_back("         the largest is " + std::to_string(f.h) + " " + std::to_string(f.k) + " " +
                    std::to_string(f.l) + ", intensity " + fmt_e(f.intensity, 11, 4).substr(1));
  }
  return lines;
}

// The reports of a read: the count and mean I/sigma on the console with
// what was left out, the counts of the run, the tolerances after the first
// file, and the listing lines (held for the start-up's cell questions, else
// written at once), which keep what was left out too.
ImportEnd report_import(Session& s, const ImportRoad& road, std::int32_t stored, const std::string& name, float mean,
                        const LeftOut& left_out) {
  const std::vector<std::string> lines = left_out_lines(left_out);
  putraw(s, s.disp.colour_text + crlf(s) + fmt_i(stored, 8) + " reflections read from file " + name + crlf(s) +
                "   Mean (I/sigma) =" + fmt_f(mean, 8, 2) + crlf(s) + joined(lines, crlf(s)));
  s.run.import_count += 1;
  s.run.import_records = stored;
  std::string listing = listing_import_line(stored, name, mean);
  listing.insert(listing.size() - 1, joined(lines, "\n"));

  // Tolerances [G] and [A] follow the strength of the first data.
  if (road.first_file) {
    s.laue.absence_isig_gap_min = std::max(1.0f, std::min(5.0f, 0.2f * mean));
    s.laue.absence_isig_max = 0.5f * s.laue.absence_isig_gap_min + 1.5f;
  }
  if (road.startup) {
    s.run.import_listing = listing;
    return ImportEnd::kRead;
  }
  if (s.laue.lattice_class < 1) wait_for_enter(s);
  s.listing.write(listing);
  s.listing.write(listing_reindex_lines(s));
  wait_for_enter(s);
  return ImportEnd::kDatasetMenu;
}

float saturate(float v, float original) {
  return std::isfinite(v) ? v : std::copysign(FLT_MAX, original);
}

// The records of a new dataset: where they lie, or why there are none.
struct NewRecords {
  enum class End {
    kRead,       // the dataset(s) are stored; the last one is current
    kRefused,    // said so; the store is as before
    kStoreFull,  // the store is as before; the caller reports it
  };
  End end = End::kRead;
  // The records the import treats: the one dataset, or the second one of a
  // file that gave two, whose records follow the first's in the same order.
  std::int32_t first = 1, last = 0;
  std::int32_t first_of_two = 0;  // the first dataset's records of two, else 0
  std::int32_t ignored = 0;       // rows excluded by the file's flag
  std::int32_t unknown = 0;       // rows without a value
  std::int32_t non_integral = 0;  // rows with an index that is no whole number
  std::int32_t other_wavelength = 0;  // rows of a wavelength not read
  std::int32_t other_diffrn = 0;      // rows of a diffraction experiment not read
  std::int32_t second_unknown = 0;  // of the second dataset, which counts its own
  std::optional<std::array<double, 6>> cell;  // given as numbers
  RecordsRead passed_over;                    // its counts of what was passed over
  bool loop_type_reads = false;               // refused, but the reflection loop's type reads it
};

// The store's counts before the import, to return to.
struct Counts {
  std::int32_t reflections;
  int datasets;
  int current;

  explicit Counts(const Session& s)
      : reflections(s.symm.reflection_count), datasets(s.laue.dataset_count), current(s.laue.dataset_current) {}
  void restore(Session& s) const {
    for (int d = datasets + 1; d <= s.laue.dataset_count; ++d) s.laue.dataset_labels[d] = FixedText<50>{};
    s.symm.reflection_count = reflections;
    s.laue.dataset_count = datasets;
    s.laue.dataset_current = current;
  }
};

// The second dataset of a file that gave two, after the first.
bool append_second(Session& s, const FileRead::SecondDataset& records, std::int32_t first,
                   const std::string& label) {
  DatasetAppender second(s);
  for (const FileRead::SecondDataset::Record& r : records.records) {
    if (!second.add(r.h, r.k, r.l, r.intensity, r.sigma)) return false;
  }
  // Mates of the first dataset's records, which lie from `first` on.
  const Store& st = s.store;
  for (std::size_t i = 0; i < records.mates.size(); ++i) {
    const auto j = static_cast<std::size_t>(first) + i;
    if (!second.add(st.H[j], st.K[j], st.L[j], records.mates[i], st.S[j])) return false;
  }
  second.commit(label);
  return true;
}

// The listing's note of a file that was refused, with the lines the
// console showed.
void list_refusal(Session& s, const std::string& name, const std::vector<std::string>& lines) {
  s.listing.write(" Reflection file " + name + " not read:\n" + joined(lines, "\n") + "\n");
}

// Reads the records of a file into one new dataset, or two when the file
// gives a second kind of intensity; nothing for a file that failed its
// check, which leaves nothing counted. A refused file is told here.
std::optional<NewRecords> read_file(Session& s, LineReader& in, const ReflectionFormat& format,
                                    const std::string& name, const std::string& label) {
  const Counts before(s);
  NewRecords got;
  got.first = s.symm.reflection_count + 1;
  DatasetAppender out(s);
  std::optional<FileRead> read;
  try {
    read = read_records(s, in, format, out);
  } catch (const std::bad_alloc&) {
    // The reader's own memory, not the store: the store stays as it was.
    no_memory_to_read(s, name);
    list_refusal(s, name, {" ** Not enough memory to read the file **"});
    got.end = NewRecords::End::kRefused;
    return got;
  }
  if (!read) return std::nullopt;
  const FileRead& r = *read;
  got.ignored = r.ignored;
  got.unknown = r.unknown;
  got.non_integral = r.non_integral;
  got.other_wavelength = r.other_wavelength;
  got.other_diffrn = r.other_diffrn;
  got.cell = r.cell;
  got.passed_over = r;
  got.loop_type_reads = r.reflection_loop_instead;
  if (r.refusal != FileRead::Refusal::kNone) {
    std::vector<std::string> lines = broken_lines(refusal_text(r), kLineWidth, "    ");
    // Where the file went wrong, for a file that says.
    if (!r.refusal_detail.empty()) {
      std::string where = r.refusal_detail;
      where[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(where[0])));
      const std::vector<std::string> more = broken_lines(" ** " + where + " **", kLineWidth, "    ");
      lines.insert(lines.end(), more.begin(), more.end());
    }
    std::string text = joined(lines, crlf(s));
    text.resize(text.size() - crlf(s).size());  // the prompt begins the next line
    putraw(s, crlf(s) + s.disp.colour_error + text);
    list_refusal(s, name, lines);
    wait_for_enter(s, " Type <CR> to continue");
    got.end = NewRecords::End::kRefused;
    return got;
  }
  if (r.store_full) {
    got.end = NewRecords::End::kStoreFull;
    return got;
  }
  out.commit(label + std::string(r.label_suffix));
  got.last = s.symm.reflection_count;
  if (!r.second) return got;

  // The first dataset may have been the hundredth.
  if (!room_for_dataset(s)) {
    before.restore(s);
    got.end = NewRecords::End::kRefused;
    return got;
  }
  if (!append_second(s, *r.second, got.first, label + std::string(r.second->label_suffix))) {
    before.restore(s);
    got.end = NewRecords::End::kStoreFull;
    return got;
  }
  got.first_of_two = got.first;
  got.second_unknown = r.second->unknown;
  got.first = got.last + 1;
  got.last = s.symm.reflection_count;
  return got;
}

}  // namespace

float scale_factor(float imax) {
  // A file without a positive intensity has nothing to scale by.
  if (!(imax > 0.0f) || !std::isfinite(imax)) return 1.0f;
  float f = 1.0f;
  while (imax * f >= 9999.99f) f *= 0.1f;
  while (imax * f <= 999.0f) f *= 10.0f;
  // A largest intensity so small that the factor leaves single precision.
  if (!std::isfinite(f)) return 1.0f;
  return f;
}

bool empties_the_rest(float largest, float next) { return next > 0.0f && next * scale_factor(largest) < 0.005f; }

namespace {

// The largest intensities of a block: the two largest different ones (0
// when none is above 0) and the lowest (0 when none is below).
struct Largest {
  float first = 0.0f, second = 0.0f, lowest = 0.0f;
  void take(float v) {
    if (v > first) {
      second = first;
      first = v;
    } else if (v > second && v < first) {
      second = v;
    }
    lowest = std::min(lowest, v);
  }
  void take(const Largest& o) {
    take(o.first);
    take(o.second);
    lowest = std::min(lowest, o.lowest);
  }
};

// The intensity from which on, upwards, records are far beyond the rest:
// walking down the intensities from the largest, each is set aside while
// its factor would empty the next lower one (or the magnitude of the
// lowest when that is larger). Only for a file where the largest does.
[[gnu::cold]] float far_beyond_from(const float* F, std::int64_t first, std::int64_t end, float lowest) {
  std::vector<float> v(F + first, F + end);
  std::sort(v.begin(), v.end(), std::greater<>());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  std::size_t j = 0;
  while (j + 1 < v.size() && empties_the_rest(v[j], std::max(v[j + 1], -lowest))) ++j;
  // v[j] is the largest kept; every intensity above it is set aside.
  return j == 0 ? std::numeric_limits<float>::infinity() : v[j - 1];
}

// Takes the records from `from` on out of the store, those after them moved
// up in their order, and counts them with the largest.
std::int32_t set_aside(Store& st, std::int32_t first, std::int32_t last, float from, FarBeyond& far) {
  std::int32_t kept = first;
  for (std::int32_t i = first; i <= last; ++i) {
    const auto j = static_cast<std::size_t>(i);
    if (st.F[j] >= from) {
      if (far.count++ == 0 || st.F[j] > far.intensity) {
        far.h = st.H[j];
        far.k = st.K[j];
        far.l = st.L[j];
        far.intensity = st.F[j];
      }
      continue;
    }
    const auto w = static_cast<std::size_t>(kept++);
    st.H[w] = st.H[j];
    st.K[w] = st.K[j];
    st.L[w] = st.L[j];
    st.NDS[w] = st.NDS[j];
    st.F[w] = st.F[j];
    st.S[w] = st.S[j];
  }
  return kept - 1;
}

}  // namespace

Treatment treat_new_records(Session& s, std::int32_t first, std::int32_t last, bool amplitudes) {
  float* F = s.store.F.data();
  float* S = s.store.S.data();
  Treatment t;
  t.last = last;
  // One pass makes the intensities final and finds the largest, a second
  // scales them and sums I/sigma. Both run over all threads in blocks of a
  // fixed size, the sums of the blocks added in block order, so the mean is
  // the same with any number of threads.
  constexpr std::int64_t kBlock = 1 << 16;
  const std::int64_t end = std::int64_t{last} + 1;
  const auto blocks = static_cast<std::size_t>(block_count(first, end, kBlock));
  std::vector<Largest> largest(blocks);
  parallel_blocks(s.console, first, end, kBlock, [&](std::int64_t b, std::int64_t from, std::int64_t to) {
    Largest m;
    for (std::int64_t i = from; i < to; ++i) {
      S[i] = std::max(S[i], 0.0001f);
      if (amplitudes) {
        S[i] = std::max(0.01f, std::fabs(2.0f * F[i] * S[i]));
        const float f = std::max(F[i], 0.0f);
        F[i] = f * f;
      }
      m.take(F[i]);
    }
    largest[static_cast<std::size_t>(b)] = m;
  });
  Largest all;
  for (const Largest& m : largest) all.take(m);
  float imax = all.first;
  if (empties_the_rest(all.first, std::max(all.second, -all.lowest))) {
    const float from = far_beyond_from(F, first, end, all.lowest);
    t.last = set_aside(s.store, first, last, from, t.far_beyond);
    s.symm.reflection_count -= last - t.last;
    imax = 0.0f;
    for (std::int32_t i = first; i <= t.last; ++i) imax = std::max(imax, F[i]);
  }
  const std::int64_t kept_end = std::int64_t{t.last} + 1;
  t.factor = scale_factor(imax);
  const bool scaled = std::fabs(t.factor - 1.0f) >= 0.1f;
  if (scaled) {
    putraw(s, s.disp.colour_text + crlf(s) + " ** Data multiplied by" + fmt_f(t.factor, 9, 4) +
                  "  to bring onto reasonable scale **" + crlf(s));
  }
  std::vector<double> sums(static_cast<std::size_t>(block_count(first, kept_end, kBlock)), 0.0);
  parallel_blocks(s.console, first, kept_end, kBlock, [&](std::int64_t b, std::int64_t from, std::int64_t to) {
    double sum = 0.0;
    for (std::int64_t i = from; i < to; ++i) {
      if (scaled) {
        F[i] = saturate(F[i] * t.factor, F[i]);
        S[i] = saturate(S[i] * t.factor, S[i]);
      }
      sum += static_cast<double>(F[i]) / S[i];
    }
    sums[static_cast<std::size_t>(b)] = sum;
  });
  double sum = 0.0;
  for (const double part : sums) sum += part;
  const double n = t.last >= first ? static_cast<double>(t.last - first + 1) : 0.0;
  t.mean_i_over_sigma = static_cast<float>(sum / std::max(n, 0.0001));
  return t;
}

void reindex_new_records(Session& s, std::int32_t first, std::int32_t last) {
  const auto& m = s.sabs.index_matrix;
  auto index = [](float x) {
    // A matrix that throws an index beyond any real reflection keeps it within
    // the integer range rather than wrapping it.
    if (!(std::fabs(x) < 2.0e9f)) return static_cast<std::int32_t>(x > 0 ? 2000000000 : -2000000000);
    return static_cast<std::int32_t>(std::lround(x));
  };
  Store& st = s.store;
  for (std::int32_t i = first; i <= last; ++i) {
    const float h = static_cast<float>(st.H[i]), k = static_cast<float>(st.K[i]), l = static_cast<float>(st.L[i]);
    st.H[i] = index(m[0][0] * h + m[0][1] * k + m[0][2] * l);
    st.K[i] = index(m[1][0] * h + m[1][1] * k + m[1][2] * l);
    st.L[i] = index(m[2][0] * h + m[2][1] * k + m[2][2] * l);
  }
}

namespace {

// Says that a file gave no record, with what was left out of it, and asks
// for the file again: an empty dataset serves no analysis, and a file whose
// records could not be read is no file of data. Gives the end of the import
// when the answer ends it; nothing when a name was given.
std::optional<ImportEnd> refuse_no_records(Session& s, const ImportRoad& road, const std::string& name,
                                           const LeftOut& left_out) {
  const RecordsRead& r = left_out.passed_over;
  const bool passed_over = left_out.ignored > 0 || r.bad > 0 || r.unreadable > 0 || r.negative_sigma > 0 ||
                           r.zero_indices > 0 ||
                           std::any_of(left_out.unknown.begin(), left_out.unknown.end(),
                                       [](const auto& u) { return u.first > 0; }) ||
                           std::any_of(left_out.other_rows.begin(), left_out.other_rows.end(),
                                       [](const auto& o) { return o.first > 0; });
  std::vector<std::string> lines = left_out_lines(left_out);
  const std::vector<std::string> refusal = broken_lines(
      std::string(" ** No reflections read: the file holds ") + (passed_over ? "no record that can be read" : "no records") +
          " **", kLineWidth,
      "    ");
  putraw(s, s.disp.colour_text + crlf(s) + fmt_i(0, 8) + " reflections read from file " + name + crlf(s) +
                joined(lines, crlf(s)) + s.disp.colour_error + joined(refusal, crlf(s)));
  lines.insert(lines.end(), refusal.begin(), refusal.end());
  list_refusal(s, name, lines);
  if (!ask_file_name(s)) return ImportEnd::kDatasetMenu;
  if (!parse_file_name(s)) return road.startup ? ImportEnd::kNoData : ImportEnd::kDatasetMenu;
  return std::nullopt;
}

}  // namespace

ImportEnd import_reflections(Session& s) {
  // The start-up road (before the main menu) leads on to the cell; the dataset
  // menu's road returns there, also when a run started without data reads its
  // first file. Only the first file of the run sets the absence tolerances.
  const ImportRoad road{!s.run.main_menu_reached, s.run.import_count == 0};
  LineReader in;
  // A large file is read in rounds on all threads; the console takes its
  // messages between them.
  in.keep_alive(s.console);
  for (;;) {
    std::optional<NewRecords> read;
    std::string name;
    const Counts before(s);
    const std::string cell_text_before = s.run.data_file_cell_text;
    // A file that failed its check (bad condensed data) leaves nothing counted
    // and leads back to the choice of the data type.
    while (!read) {
      if (const std::optional<ImportEnd> end = open_data_file(s, in, road.startup)) return *end;
      // The run with this name starts: its listing file replaces any old one.
      if (road.first_file && !s.listing.is_open()) start_listing(s);
      if (s.laue.data_type_code == letter_of(DataType::kIdeal)) return import_ideal_data(s, in, road.startup);

      if (!room_for_dataset(s)) return ImportEnd::kDatasetMenu;
      const std::string type = s.cont.data_file_type.str();
      name = fnam(s.disp.file_stem, type);
      const std::string_view stem = s.disp.file_stem;
      const std::string label = fnam(stem.substr(0, whole_characters_in(stem, 45)), type);
      if (type == "_rf") s.run.cosine_tolerance = 0.1f;

      // After the .raw fallback the type is HKLF 4 (intensities) whatever type
      // was chosen.
      const ReflectionFormat& format = reflection_format(data_type_of(s.laue.data_type_code));
      read = read_file(s, in, format, name, label);
      in.close();
      if (read && read->end == NewRecords::End::kRefused && read->loop_type_reads && road.startup) {
        // The refusal said which type reads the file; a name given on the
        // command line showed no menu to choose it from: the menu follows,
        // offering that type.
        read.reset();
        s.run.ask_file_type = true;
        s.laue.data_type_code = letter_of(DataType::kCif);
        continue;
      }
      if (!read) {
        // The menu offers again the type that the name gives.
        cls(s);
        s.laue.data_type_code = letter_of(data_type_for_name(s.disp.file_stem, s.cont.data_file_type.text()));
      }
    }
    const NewRecords& got = *read;
    const ReflectionFormat& format = reflection_format(data_type_of(s.laue.data_type_code));
    if (got.end == NewRecords::End::kRefused) {
      if (road.startup) end_run(s);
      return ImportEnd::kDatasetMenu;
    }
    if (got.end == NewRecords::End::kStoreFull) {
      // The data space is full: with no dataset stored, only a larger store
      // helps and the run ends; a later dataset is dropped and the stored ones
      // stay.
      if (s.laue.dataset_count == 0) badmem(s, -1);
      badmem(s, 0);
      return ImportEnd::kDatasetMenu;
    }

    // Two datasets count the rows each passed over.
    LeftOut left_out;
    left_out.ignored = got.ignored;
    left_out.unknown = got.first_of_two > 0
                           ? std::vector<std::pair<std::int32_t, std::string>>{{got.unknown, " in the obs dataset"},
                                                                               {got.second_unknown,
                                                                                " in the calc dataset"}}
                           : std::vector<std::pair<std::int32_t, std::string>>{{got.unknown, ""}};
    left_out.other_rows = {{got.non_integral, "an index is no whole number"},
                           {got.other_wavelength, "they are of another wavelength than the first"},
                           {got.other_diffrn, "their diffrn_id is not the first's"}};
    left_out.passed_over = got.passed_over;
    if (s.symm.reflection_count == before.reflections) {
      before.restore(s);
      s.run.data_file_cell_text = cell_text_before;
      if (const std::optional<ImportEnd> end = refuse_no_records(s, road, name, left_out)) return *end;
      continue;
    }

    const Treatment t = treat_new_records(s, got.first, got.last, format.amplitudes);
    left_out.far_beyond = t.far_beyond;
    if (!road.startup) {
      reindex_new_records(s, got.first, t.last);
      // The first of two datasets, whose records need not be the second's.
      if (got.first_of_two > 0) reindex_new_records(s, got.first_of_two, got.first - 1);
    }
    const std::int32_t stored = t.last - got.first + 1;
    // The start-up offers a cell given as numbers as text.
    if (got.cell && road.startup) s.run.data_file_cell_text = cif_cell_text(*got.cell);
    return report_import(s, road, stored, name, t.mean_i_over_sigma, left_out);
  }
}

}  // namespace tarvo
