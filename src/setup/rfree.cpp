#include "setup/rfree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/dataset_store.hpp"
#include "core/equivalents.hpp"
#include "core/record_ticks.hpp"
#include "core/reflection_records.hpp"

namespace tarvo {

namespace {

// A reference entry's tag after reduction marks a member that is dropped.
constexpr std::int32_t kDropped = 2;

// One record of the reference.
struct ReferenceEntry {
  std::int32_t h = 0, k = 0, l = 0;
  std::int32_t flag = 0;  // negative: test set
};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// One index of the original cell from current-cell indices, halves away from
// zero; false when it is no int32 index.
bool original_index(const std::array<float, 3>& row, std::int32_t h, std::int32_t k, std::int32_t l,
                    std::int32_t& out) {
  const double x = static_cast<double>(row[0]) * h + static_cast<double>(row[1]) * k + static_cast<double>(row[2]) * l;
  if (!(std::fabs(x) < 2147483647.0)) return false;
  out = static_cast<std::int32_t>(std::lround(x));
  return true;
}

// A record read, kept with its indices on the original cell; a record whose
// indices cannot be taken there is passed over.
void keep_entry(ReferenceRead& r, const ReferenceEntry& e, const std::array<std::array<float, 3>, 3>& m,
                bool current_cell) {
  std::int32_t h = e.h, k = e.k, l = e.l;
  if (current_cell && (!original_index(m[0], e.h, e.k, e.l, h) || !original_index(m[1], e.h, e.k, e.l, k) ||
                       !original_index(m[2], e.h, e.k, e.l, l))) {
    return;
  }
  r.records.add(h, k, l, 0, 0.0f, 0.0f);
  r.flags.push_back(e.flag);
}

enum class HklfLine { kEntry, kSkip, kEnd };

HklfLine parse_hklf_reference(std::string_view line, ReferenceEntry& e) {
  auto field = [&line](std::size_t from, std::int32_t& v) {
    return read_integer_field(from < line.size() ? line.substr(from, 4) : std::string_view(), v);
  };
  if (!field(0, e.h) || !field(4, e.k) || !field(8, e.l) || !field(28, e.flag)) return HklfLine::kSkip;
  if (e.h == 0 && e.k == 0 && e.l == 0) return HklfLine::kEnd;
  return HklfLine::kEntry;
}

// ---------------------------------------------------------------------------
// X-PLOR/CNS: the text as words

// What a character is to the words of an X-PLOR/CNS text. A word is a run
// of kWord characters; = stands apart even where no blank surrounds it.
enum class CnsChar : std::uint8_t { kWord, kBlank, kCr, kLf, kEquals, kComment, kLineComment };

constexpr std::array<CnsChar, 256> cns_chars() {
  std::array<CnsChar, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = c < 32 || c == 127 ? CnsChar::kBlank : CnsChar::kWord;
  t[' '] = CnsChar::kBlank;
  t['\r'] = CnsChar::kCr;
  t['\n'] = CnsChar::kLf;
  t['='] = CnsChar::kEquals;
  t['{'] = CnsChar::kComment;
  t['!'] = CnsChar::kLineComment;
  return t;
}
constexpr std::array<CnsChar, 256> kCnsChars = cns_chars();

CnsChar cns_char(char c) { return kCnsChars[static_cast<unsigned char>(c)]; }

// Where a search for a keyword (INDE, TEST, REMARK) stops: a letter that
// may begin one, a line end, a comment.
constexpr std::array<bool, 256> keyword_stops() {
  std::array<bool, 256> t{};
  for (const char c : std::string_view("IiTtRr\r\n{!")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kKeywordStops = keyword_stops();

bool blanks_only(const char* from, const char* to) {
  for (; from < to; ++from) {
    if (cns_char(*from) != CnsChar::kBlank) return false;
  }
  return true;
}

// One word, taken in as its characters come (a word may run over the end of
// a piece of text): its first characters in upper case, for the keywords,
// and its value where it is an integer (a sign and digits).
class CnsWord {
 public:
  // A new word; without `number` its value is never asked for (its
  // characters are then not looked at as digits).
  void clear(bool number) {
    *this = CnsWord();
    number_ = number;
  }
  // The next n (at least one) characters of the word.
  void add(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n && length_ + i < kHead; ++i) head_[length_ + i] = upper(p[i]);
    if (number_) {
      std::size_t i = 0;
      if (length_ == 0 && (p[0] == '+' || p[0] == '-')) {
        negative_ = p[0] == '-';
        i = 1;
      }
      for (; i < n; ++i) {
        const unsigned digit = static_cast<unsigned char>(p[i]) - unsigned{'0'};
        if (digit > 9) {
          number_ = false;
          break;
        }
        digits_ = true;
        magnitude_ = std::min(10 * magnitude_ + digit, kBeyond);
      }
    }
    length_ += n;
  }
  // The word is `key` (in upper case), in any case.
  bool is(std::string_view key) const { return length_ == key.size() && begins(key); }
  // The word begins with `key` (in upper case, at most kHead characters).
  bool begins(std::string_view key) const {
    return length_ >= key.size() && std::string_view(head_.data(), key.size()) == key;
  }
  // The word's value, where it is an integer of 32 bits.
  bool integer(std::int32_t& value) const {
    const std::uint64_t largest = negative_ ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    if (!number_ || !digits_ || magnitude_ > largest) return false;
    const auto m = static_cast<std::int64_t>(magnitude_);
    value = static_cast<std::int32_t>(negative_ ? -m : m);
    return true;
  }

 private:
  static constexpr std::size_t kHead = 6;  // REMARK
  static constexpr std::uint64_t kBeyond = (std::uint64_t{1} << 31) + 1;
  std::array<char, kHead> head_{};
  std::uint64_t length_ = 0;
  bool number_ = true;  // a sign and digits so far
  bool digits_ = false;
  bool negative_ = false;
  std::uint64_t magnitude_ = 0;  // held at kBeyond once it is larger
};

// Reads the records of an X-PLOR/CNS reference word by word, whatever the
// line ends: each word that begins with INDE opens a record, the three
// integers after it (an = may come first) are its indices, and the integer
// after its first TEST = (TEST a word of its own) its flag; the other words
// are passed over. Comments are dropped: from { to the first } (over lines
// too, as no nesting), from ! to the line's end, and a line whose first word
// is REMARK followed by a blank. No line is held, so a line may be of any
// length.
class CnsReferenceReader {
 public:
  CnsReferenceReader(ReferenceRead& r, const std::array<std::array<float, 3>, 3>& m, bool current_cell)
      : r_(r), m_(m), current_cell_(current_cell) {}

  void read(LineReader& lines);

 private:
  enum class Mode { kText, kComment, kToLineEnd };
  // What the record wants next.
  enum class Want { kRecord, kIndexOrEquals, kIndex, kTest, kTestEquals, kTestValue, kNextRecord };

  // The text from `p` to `end`, a piece of it that begins at `begin`; false
  // once the file is refused.
  bool scan(const char* begin, const char* p, const char* end);
  void line_end() {
    ++line_;
    line_start_ = true;
  }
  bool word_done(bool blank_after);
  bool equals();
  void text_end();
  bool refuse(ReferenceRead::Fault fault, long line) {
    r_.bad = true;
    r_.fault = fault;
    r_.fault_line = line;
    return false;
  }

  ReferenceRead& r_;
  const std::array<std::array<float, 3>, 3>& m_;
  bool current_cell_;
  Mode mode_ = Mode::kText;
  Want want_ = Want::kRecord;
  long line_ = 1;
  bool line_start_ = true;  // no word, = or comment yet on this line
  bool cr_before_ = false;    // the piece before ended with CR
  bool word_before_ = false;  // ... with a character of a word
  CnsWord word_;
  bool in_word_ = false;
  bool word_first_ = false;  // the word is the first of its line
  long record_line_ = 0, comment_line_ = 0;
  int indices_ = 0;  // of the record, read so far
  ReferenceEntry entry_;
};

void CnsReferenceReader::read(LineReader& lines) {
  line_ = lines.line_number() + 1;
  lines.start_rest();
  std::vector<char> text(kCnsPiece);
  std::uint64_t offset = 0;
  bool going = true;
  for (;;) {
    const std::size_t n = lines.read_rest(offset, text.data(), text.size());
    offset += n;
    // A piece ticks about as often as the records of a line reader do.
    lines.keep_alive().tick();
    going = scan(text.data(), text.data(), text.data() + n);
    if (!going || n < text.size()) break;
    cr_before_ = text[n - 1] == '\r';
    word_before_ = cns_char(text[n - 1]) == CnsChar::kWord;
  }
  lines.finish_rest();
  if (going) text_end();
}

bool CnsReferenceReader::scan(const char* begin, const char* p, const char* end) {
  // CR LF is one line end, a lone CR or LF another.
  auto lf_ends_line = [&](const char* at) { return at > begin ? at[-1] != '\r' : !cr_before_; };
  // The word at p, begun in the piece before or here, up to its end; false
  // when it goes on beyond the piece.
  auto word = [&]() {
    const char* q = p;
    while (q < end && cns_char(*q) == CnsChar::kWord) ++q;
    if (q > p) word_.add(p, static_cast<std::size_t>(q - p));
    p = q;
    in_word_ = q == end;
    return !in_word_;
  };
  if (in_word_ && word() && !word_done(cns_char(*p) == CnsChar::kBlank)) return false;
  while (p < end) {
    if (mode_ == Mode::kComment) {
      for (; p < end && *p != '}'; ++p) {
        if (*p == '\r' || (*p == '\n' && lf_ends_line(p))) ++line_;
      }
      if (p == end) return true;
      ++p;
      mode_ = Mode::kText;
    } else if (mode_ == Mode::kToLineEnd) {
      while (p < end && *p != '\n' && *p != '\r') ++p;
      if (p == end) return true;
      mode_ = Mode::kText;
    }
    // The text between comments, its characters handled where they stand:
    // a word whole (unless the piece ends in it), the others one by one.
    while (p < end) {
      if (want_ == Want::kRecord || want_ == Want::kTest || want_ == Want::kNextRecord) {
        // Only a keyword, a line end or a comment matters here: what lies
        // between is passed over without being cut into words.
        const char* from = p;
        while (p < end && !kKeywordStops[static_cast<unsigned char>(*p)]) ++p;
        if (line_start_ && !blanks_only(from, p)) line_start_ = false;
        if (p == end) break;
        // A letter inside a word.
        if (cns_char(*p) == CnsChar::kWord && (p > begin ? cns_char(p[-1]) == CnsChar::kWord : word_before_)) {
          line_start_ = false;
          ++p;
          continue;
        }
      }
      const CnsChar c = cns_char(*p);
      if (c == CnsChar::kBlank) {
        ++p;
        continue;
      }
      if (c == CnsChar::kWord) {
        word_.clear(want_ == Want::kIndexOrEquals || want_ == Want::kIndex || want_ == Want::kTestValue);
        word_first_ = line_start_;
        line_start_ = false;
        if (!word()) return true;
        if (!word_done(cns_char(*p) == CnsChar::kBlank)) return false;
        if (mode_ != Mode::kText) break;  // a REMARK line
        continue;
      }
      ++p;
      if (c == CnsChar::kCr || (c == CnsChar::kLf && lf_ends_line(p - 1))) {
        line_end();
      } else if (c == CnsChar::kEquals) {
        line_start_ = false;
        if (!equals()) return false;
      } else if (c == CnsChar::kComment) {
        line_start_ = false;
        mode_ = Mode::kComment;
        comment_line_ = line_;
        break;
      } else if (c == CnsChar::kLineComment) {
        mode_ = Mode::kToLineEnd;
        break;
      }
    }
  }
  return true;
}

bool CnsReferenceReader::word_done(bool blank_after) {
  using Fault = ReferenceRead::Fault;
  // A REMARK line is passed over wherever it stands, in a record too.
  if (word_first_ && blank_after && word_.is("REMARK")) {
    mode_ = Mode::kToLineEnd;
    return true;
  }
  std::int32_t value = 0;
  switch (want_) {
    case Want::kIndexOrEquals:
    case Want::kIndex:
      if (!word_.integer(value)) return refuse(Fault::kIndices, record_line_);
      (indices_ == 0 ? entry_.h : indices_ == 1 ? entry_.k : entry_.l) = value;
      want_ = ++indices_ == 3 ? Want::kTest : Want::kIndex;
      return true;
    case Want::kTestValue:
      if (!word_.integer(value) || value == std::numeric_limits<std::int32_t>::min()) {
        return refuse(Fault::kTest, record_line_);
      }
      entry_.flag = -value;
      keep_entry(r_, entry_, m_, current_cell_);
      want_ = Want::kNextRecord;
      return true;
    default:
      break;
  }
  if (word_.begins("INDE")) {
    if (want_ == Want::kTest || want_ == Want::kTestEquals) return refuse(Fault::kNoTest, record_line_);
    record_line_ = line_;
    indices_ = 0;
    entry_ = {};
    want_ = Want::kIndexOrEquals;
    return true;
  }
  if (want_ == Want::kTest || want_ == Want::kTestEquals) want_ = word_.is("TEST") ? Want::kTestEquals : Want::kTest;
  return true;
}

bool CnsReferenceReader::equals() {
  using Fault = ReferenceRead::Fault;
  switch (want_) {
    case Want::kIndexOrEquals:
      want_ = Want::kIndex;
      return true;
    case Want::kIndex:
      return refuse(Fault::kIndices, record_line_);
    case Want::kTestEquals:
      want_ = Want::kTestValue;
      return true;
    case Want::kTestValue:
      return refuse(Fault::kTest, record_line_);
    default:
      return true;
  }
}

void CnsReferenceReader::text_end() {
  using Fault = ReferenceRead::Fault;
  if (in_word_) {
    in_word_ = false;
    if (!word_done(false)) return;
  }
  // An open comment first: it hides what the record lacks.
  if (mode_ == Mode::kComment) {
    refuse(Fault::kOpenComment, comment_line_);
    return;
  }
  switch (want_) {
    case Want::kIndexOrEquals:
    case Want::kIndex:
      refuse(Fault::kIndices, record_line_);
      break;
    case Want::kTest:
    case Want::kTestEquals:
      refuse(Fault::kNoTest, record_line_);
      break;
    case Want::kTestValue:
      refuse(Fault::kTest, record_line_);
      break;
    default:
      break;
  }
}

}  // namespace

ReferenceRead read_reference(const std::array<std::array<float, 3>, 3>& index_matrix, LineReader& lines,
                             ReferenceFormat format, bool current_cell) {
  ReferenceRead r;
  r.flags.assign(1, 0);
  if (format == ReferenceFormat::kFob) {
    CnsReferenceReader(r, index_matrix, current_cell).read(lines);
    return r;
  }
  std::string_view line;
  RecordTicks ticks(lines.keep_alive());
  while (lines.next(line)) {
    ticks.at(lines.line_number());
    ReferenceEntry e;
    const HklfLine kind = parse_hklf_reference(line, e);
    if (kind == HklfLine::kEnd) {
      r.end_line = lines.line_number();
      break;
    }
    if (kind == HklfLine::kEntry) keep_entry(r, e, index_matrix, current_cell);
  }
  return r;
}

bool select_reference(const ReferenceRead& reference, const CrystalFrame& frame, WorkList& out, KeepAlive& alive) {
  out.count = 0;
  ReflectionSelector selector(reference.records.view(), out, frame, 3);
  RecordTicks ticks(alive);
  for (std::int32_t j = 1; j <= reference.records.count(); ++j) {
    ticks.at(j);
    const std::int32_t before = out.count;
    selector.offer(j, out.count);
    if (out.count > before) out.tag[out.count] = std::min(reference.flags[static_cast<std::size_t>(j)], 0);
  }
  return out.count > 0;
}

ReferenceSummary reduce_reference(WorkList& w, KeepAlive& alive) {
  ReferenceSummary sum;
  if (!try_sort_work_list(w, alive)) {
    sum.sorted = false;
    return sum;
  }
  RecordTicks ticks(alive);
  for_each_equal_run(w, [&](std::int32_t first, std::int32_t end) {
    ticks.at(first);
    bool flagged = false, unflagged = false;
    for (std::int32_t p = first; p < end; ++p) (w.tag[w.order[p]] < 0 ? flagged : unflagged) = true;
    if (flagged && unflagged) ++sum.inconsistent;
    if (flagged && !unflagged) ++sum.flagged;
    ++sum.unique;
    for (std::int32_t p = first + 1; p < end; ++p) w.tag[w.order[p]] = kDropped;
    w.tag[w.order[first]] = flagged && !unflagged ? -1 : 1;
  });
  // Kept entries move down in entry order: a slot is only written once its
  // own entry has been read.
  std::int32_t kept = 0;
  for (std::int32_t e = 1; e <= w.count; ++e) {
    if (w.tag[e] == kDropped) continue;
    ++kept;
    w.h[kept] = w.h[e];
    w.k[kept] = w.k[e];
    w.l[kept] = w.l[e];
    w.tag[kept] = w.tag[e];
    w.record[kept] = w.record[e];
    w.order[kept] = kept;
  }
  w.count = kept;
  return sum;
}

TransferData add_current_data(const Store& st, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                              WorkList& w, KeepAlive& alive) {
  TransferData d;
  ReflectionSelector selector(st, w, frame, 3);
  RecordTicks selection_ticks(alive);
  for (std::int32_t i = 1; i <= reflection_count; ++i) {
    selection_ticks.at(i);
    if (st.NDS[i] != dataset) continue;
    if (w.count >= w.capacity()) {
      d.full = true;
      return d;
    }
    const std::int32_t before = w.count;
    selector.offer_reflection(i, w.count);
    if (w.count == before) continue;
    w.tag[w.count] = 0;
  }
  if (!try_sort_work_list(w, alive)) {
    d.sorted = false;
    return d;
  }
  double vmax = 0;
  RecordTicks ticks(alive);
  for_each_equal_run(w, [&](std::int32_t first, std::int32_t end) {
    ticks.at(first);
    bool data = false, reference = false;
    for (std::int32_t p = first; p < end; ++p) {
      const std::int32_t e = w.order[p];
      if (w.tag[e] != 0) {
        reference = true;
        continue;
      }
      data = true;
      const std::int32_t i = w.record[e];
      const double f = st.F[i], sigma = st.S[i];
      vmax = std::max({vmax, f, sigma, -10.0 * f});
    }
    if (data) ++d.groups;
    if (data && !reference) ++d.missing;
  });
  d.vmax = vmax;
  return d;
}

TransferSummary write_transferred(const Store& st, const CrystalFrame& frame, const WorkList& w,
                                  const TransferData& data, const TransferChoice& choice, std::ostream& out,
                                  KeepAlive& alive) {
  const double scale = export_scale(9999.0, data.vmax);
  std::array<double, 6> x{};
  for (int i = 0; i < 6; ++i) x[static_cast<std::size_t>(i)] = frame.metric[static_cast<std::size_t>(i)];
  const FlagChoice& extra = choice.extra;
  const double period = extra.mode == FlagMode::kShells ? extra.period() : 0.0;
  TransferDraws draws;
  TransferSummary sum;
  std::string text;
  text.reserve((1 << 20) + 256);

  RecordTicks ticks(alive);
  for_each_equal_run(w, [&](std::int32_t first, std::int32_t end) {
    ticks.at(first);
    int reference = 0;
    bool any_data = false;
    for (std::int32_t p = first; p < end; ++p) {
      const std::int32_t q = w.tag[w.order[p]];
      if (q != 0) reference = q;
      else any_data = true;
    }
    if (!any_data) return;
    const std::int32_t e0 = w.order[first];
    int flag = 1;
    if (reference == -1) {
      flag = static_cast<float>(draws.next()) <= 2143.26f * choice.transfer_percent ? -1 : 1;
    } else if (reference == 0 && extra.mode == FlagMode::kRandom) {
      flag = static_cast<float>(draws.next()) < 2143.26f * extra.percent ? -1 : 1;
    } else if (reference == 0 && extra.mode == FlagMode::kShells) {
      flag = in_thin_shell(d_star_sq(x, w.h[e0], w.k[e0], w.l[e0]), period, extra.thickness) ? -1 : 1;
    }
    for (std::int32_t p = first; p < end; ++p) {
      const std::int32_t e = w.order[p];
      if (w.tag[e] != 0) continue;
      const std::int32_t i = w.record[e];
      if (!indices_fit(st.H[i], st.K[i], st.L[i], 4)) {
        sum.refused.refuse(st.H[i], st.K[i], st.L[i]);
        continue;
      }
      const double fi = st.F[i] * scale, si = st.S[i] * scale;
      append_hklf4_record(text, st.H[i], st.K[i], st.L[i], fi, si, std::max({fi, si, -10.0 * fi}), flag, true);
      text += '\n';
      ++sum.records;
      if (flag == -1) ++sum.flagged;
      if (text.size() > (1 << 20)) {
        out << text;
        text.clear();
      }
    }
  });
  out << text << kHklfEndRecord << '\n';
  return sum;
}

}  // namespace tarvo
