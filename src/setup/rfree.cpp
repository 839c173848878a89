#include "setup/rfree.hpp"

#include <algorithm>
#include <charconv>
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

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Position of a keyword in any case, or npos.
std::size_t find_keyword(std::string_view line, std::string_view key, std::size_t from = 0) {
  if (key.size() > line.size()) return std::string_view::npos;
  for (std::size_t p = from; p + key.size() <= line.size(); ++p) {
    std::size_t j = 0;
    while (j < key.size() && upper(line[p + j]) == key[j]) ++j;
    if (j == key.size()) return p;
  }
  return std::string_view::npos;
}

// The integer word at `p` after blanks: a sign and digits, ended by a blank,
// the line's end or a character of `ends`; advances p past it.
bool integer_word(std::string_view line, std::size_t& p, std::int32_t& value, std::string_view ends = {}) {
  while (p < line.size() && is_blank(line[p])) ++p;
  std::size_t q = p;
  if (q < line.size() && (line[q] == '+' || line[q] == '-')) ++q;
  const std::size_t digits = q;
  while (q < line.size() && line[q] >= '0' && line[q] <= '9') ++q;
  if (q == digits) return false;
  if (q < line.size() && !is_blank(line[q]) && ends.find(line[q]) == std::string_view::npos) return false;
  std::int64_t v = 0;
  const char* first = line.data() + p + (line[p] == '+' ? 1 : 0);
  const auto res = std::from_chars(first, line.data() + q, v);
  if (res.ec != std::errc() || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  value = static_cast<std::int32_t>(v);
  p = q;
  return true;
}

ReferenceLine parse_hklf_reference(std::string_view line, ReferenceEntry& e) {
  auto field = [&line](std::size_t from, std::int32_t& v) {
    return read_integer_field(from < line.size() ? line.substr(from, 4) : std::string_view(), v);
  };
  if (!field(0, e.h) || !field(4, e.k) || !field(8, e.l) || !field(28, e.flag)) return ReferenceLine::kSkip;
  if (e.h == 0 && e.k == 0 && e.l == 0) return ReferenceLine::kEnd;
  return ReferenceLine::kEntry;
}

ReferenceLine parse_fob_reference(std::string_view line, ReferenceEntry& e) {
  std::size_t p = find_keyword(line, "INDE");
  if (p == std::string_view::npos) return ReferenceLine::kSkip;
  p += 4;
  while (p < line.size() && !is_blank(line[p]) && line[p] != '=') ++p;  // INDEx
  if (p < line.size() && line[p] == '=') ++p;
  if (!integer_word(line, p, e.h) || !integer_word(line, p, e.k) || !integer_word(line, p, e.l)) {
    return ReferenceLine::kBadIndices;
  }
  std::size_t t = find_keyword(line, "TEST", p);
  while (t != std::string_view::npos) {
    std::size_t q = t + 4;
    while (q < line.size() && is_blank(line[q])) ++q;
    if (q < line.size() && line[q] == '=') {
      ++q;
      std::int32_t test = 0;
      if (!integer_word(line, q, test) || test == std::numeric_limits<std::int32_t>::min()) {
        return ReferenceLine::kBadTest;
      }
      e.flag = -test;
      return ReferenceLine::kEntry;
    }
    t = find_keyword(line, "TEST", t + 4);
  }
  return ReferenceLine::kNoTest;
}

// One index of the original cell from current-cell indices, halves away from
// zero; false when it is no int32 index.
bool original_index(const std::array<float, 3>& row, std::int32_t h, std::int32_t k, std::int32_t l,
                    std::int32_t& out) {
  const double x = static_cast<double>(row[0]) * h + static_cast<double>(row[1]) * k + static_cast<double>(row[2]) * l;
  if (!(std::fabs(x) < 2147483647.0)) return false;
  out = static_cast<std::int32_t>(std::lround(x));
  return true;
}

}  // namespace

ReferenceLine parse_reference_line(ReferenceFormat format, std::string_view line, ReferenceEntry& entry) {
  entry = {};
  return format == ReferenceFormat::kHklf ? parse_hklf_reference(line, entry) : parse_fob_reference(line, entry);
}

ReferenceRead read_reference(const std::array<std::array<float, 3>, 3>& index_matrix, LineReader& lines,
                             ReferenceFormat format, bool current_cell) {
  ReferenceRead r;
  r.flags.assign(1, 0);
  const auto& m = index_matrix;
  // One record, begun at line `first`; false when the reading ends there.
  auto take = [&](std::string_view text, long first) {
    ReferenceEntry e;
    const ReferenceLine kind = parse_reference_line(format, text, e);
    if (kind == ReferenceLine::kSkip) return true;
    if (kind == ReferenceLine::kEnd) {
      r.end_line = first;
      return false;
    }
    if (kind == ReferenceLine::kBadIndices || kind == ReferenceLine::kBadTest || kind == ReferenceLine::kNoTest) {
      r.bad = true;
      r.fault = kind == ReferenceLine::kBadIndices ? ReferenceRead::Fault::kIndices
                : kind == ReferenceLine::kBadTest  ? ReferenceRead::Fault::kTest
                                                   : ReferenceRead::Fault::kNoTest;
      r.fault_line = first;
      return false;
    }
    std::int32_t h = e.h, k = e.k, l = e.l;
    if (current_cell && (!original_index(m[0], e.h, e.k, e.l, h) || !original_index(m[1], e.h, e.k, e.l, k) ||
                         !original_index(m[2], e.h, e.k, e.l, l))) {
      return true;
    }
    r.records.add(h, k, l, 0, 0.0f, 0.0f);
    r.flags.push_back(e.flag);
    return true;
  };
  std::string_view line;
  RecordTicks ticks(lines.keep_alive());
  if (format == ReferenceFormat::kHklf) {
    while (lines.next(line)) {
      ticks.at(lines.line_number());
      if (!take(line, lines.line_number())) break;
    }
    return r;
  }
  // X-PLOR/CNS: a writer wraps a long reflection onto further lines, so
  // its items (TEST= among them) go on up to the next INDE. Lines before
  // the first INDE are the file's header. The text is gathered in one
  // string, its room kept from record to record.
  std::string record;
  long record_line = 0;  // 0: no record begun
  while (lines.next_line(line)) {
    ticks.at(lines.line_number());
    if (lines.overlong()) {
      r.bad = true;
      r.fault = ReferenceRead::Fault::kLongLine;
      r.fault_line = lines.line_number();
      return r;
    }
    if (find_keyword(line, "INDE") != std::string_view::npos) {
      if (record_line > 0 && !take(record, record_line)) return r;
      record.assign(line);
      record_line = lines.line_number();
    } else if (record_line > 0) {
      if (record.size() + 1 + line.size() > LineReader::kLongestLine) {
        r.bad = true;
        r.fault = ReferenceRead::Fault::kLongRecord;
        r.fault_line = record_line;
        return r;
      }
      record += ' ';
      record += line;
    }
  }
  if (record_line > 0) take(record, record_line);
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
