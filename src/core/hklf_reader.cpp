#include "core/hklf_reader.hpp"

#include <vector>

#include "core/line_pieces.hpp"
#include "core/reflection_records.hpp"

namespace tarvo {

namespace {

// A line as parsed on a thread: a reflection, a bad record or the end (which
// may be a blank line). A reflection or a bad record is a line that holds
// something, should it come after the end.
struct ParsedHklf {
  ReflectionRecord record;
  RecordStatus status = RecordStatus::kReflection;
  bool line_rest = false;  // bad: the passed-over rest of the reflection before
  bool negative = false;   // bad: a reflection with a negative sigma, skipped and counted
  bool blank = false;      // the end: a blank line
};

bool blank(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

RecordsRead read_fixed_column_records(LineReader& in, DatasetAppender& out, bool amplitudes,
                                      const BadRecordReport& bad, bool count_after_end) {
  RecordsRead r;
  // Records are parsed on all threads; bad ones are told of, and the records
  // stored, here in file order, so that the numbers told are those of one
  // thread reading alone. When the lines after the end are counted, every
  // line is looked at: a thread cannot tell whether an end came before its
  // piece.
  auto parse = [amplitudes, count_after_end](std::string_view line, bool overlong, std::vector<ParsedHklf>& parsed) {
    ParsedHklf& p = parsed.emplace_back();
    const RecordStatus status = p.status = parse_hklf_record(line, p.record, amplitudes);
    if (status == RecordStatus::kReflection) {
      // No measurement has a negative uncertainty: such a record would pass
      // the floor of the uncertainties as an almost exact one.
      if (p.record.sigma < 0.0f) {
        p.status = RecordStatus::kBad;
        p.negative = true;
      }
      // What lies beyond the longest line is no part of the record's
      // columns, yet not nothing either: it is passed over and told as a
      // bad record.
      if (overlong) {
        ParsedHklf& rest = parsed.emplace_back();
        rest.status = RecordStatus::kBad;
        rest.line_rest = true;
      }
      return true;
    }
    if (status == RecordStatus::kBad) return true;
    // Only an end can be a blank line (a blank line reads as h = k = l = 0).
    p.blank = blank(line);
    return count_after_end;
  };
  bool ended = false;
  // Bad records met so far, the rests of long lines left out: a bad record
  // is told under its own place among the records met, stored or not, so
  // that in a file of which no record can be read each has a number of its
  // own.
  std::int32_t bad_lines = 0;
  // Taken one after the other on one thread while the others parse: the
  // usual record is looked at first, and nothing is counted for it that
  // the store does not count.
  auto take = [&](const ParsedHklf& p) {
    if (p.status == RecordStatus::kReflection && !ended) {
      const ReflectionRecord& rec = p.record;
      if (!out.add(rec.h, rec.k, rec.l, rec.f, rec.sigma)) {
        r.store_full = true;
        return false;
      }
      return true;
    }
    if (ended) {
      // The rest of a long line is no line of its own.
      if (!p.blank && !p.line_rest) ++r.after_end;
      return true;
    }
    if (p.status == RecordStatus::kEnd) {
      ended = true;
      return count_after_end;
    }
    if (p.negative) {
      ++r.negative_sigma;
      return true;
    }
    ++r.bad;
    // The rest of a long line is told under the number of its line's
    // record, just met.
    if (!p.line_rest) ++bad_lines;
    if (bad) bad(out.count() + r.negative_sigma + bad_lines);
    return true;
  };
  read_rest_in_pieces<ParsedHklf>(in, parse, take);
  r.stored = out.count();
  return r;
}

FileRead read_hklf4(LineReader& in, DatasetAppender& out, const BadRecordReport& bad, const ReadQuestions&) {
  return read_fixed_column_records(in, out, false, bad, true);
}

FileRead read_hklf3(LineReader& in, DatasetAppender& out, const BadRecordReport& bad, const ReadQuestions&) {
  return read_fixed_column_records(in, out, true, bad, true);
}

}  // namespace tarvo
