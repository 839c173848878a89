#include "core/hklf_reader.hpp"

#include <vector>

#include "core/line_pieces.hpp"
#include "core/reflection_records.hpp"

namespace tarvo {

namespace {

// A record as parsed on a thread: a reflection, a bad record or the end.
struct ParsedHklf {
  ReflectionRecord record;
  RecordStatus status = RecordStatus::kReflection;
  bool line_rest = false;  // bad: the passed-over rest of the reflection before
};

}  // namespace

RecordsRead read_fixed_column_records(LineReader& in, DatasetAppender& out, bool amplitudes,
                                      const BadRecordReport& bad) {
  RecordsRead r;
  // Records are parsed on all threads; bad ones are told of, and the records
  // stored, here in file order, so that the numbers told are those of one
  // thread reading alone.
  auto parse = [amplitudes](std::string_view line, bool overlong, std::vector<ParsedHklf>& parsed) {
    ParsedHklf& p = parsed.emplace_back();
    const RecordStatus status = p.status = parse_hklf_record(line, p.record, amplitudes);
    // What lies beyond the longest line is no part of the record's columns,
    // yet not nothing either: it is passed over and told as a bad record.
    if (overlong && status == RecordStatus::kReflection) {
      ParsedHklf& rest = parsed.emplace_back();
      rest.status = RecordStatus::kBad;
      rest.line_rest = true;
    }
    return status != RecordStatus::kEnd;
  };
  auto take = [&](const ParsedHklf& p) {
    if (p.status == RecordStatus::kEnd) return false;
    if (p.status == RecordStatus::kBad) {
      ++r.bad;
      // The rest of a long line is told under the number of its line's
      // record, just stored.
      if (bad) bad(p.line_rest ? out.count() : out.count() + 1);
      return true;
    }
    const ReflectionRecord& rec = p.record;
    if (!out.add(rec.h, rec.k, rec.l, rec.f, rec.sigma)) {
      r.store_full = true;
      return false;
    }
    return true;
  };
  read_rest_in_pieces<ParsedHklf>(in, parse, take);
  r.stored = out.count();
  return r;
}

FileRead read_hklf4(LineReader& in, DatasetAppender& out, const BadRecordReport& bad, const ReadQuestions&) {
  return read_fixed_column_records(in, out, false, bad);
}

FileRead read_hklf3(LineReader& in, DatasetAppender& out, const BadRecordReport& bad, const ReadQuestions&) {
  return read_fixed_column_records(in, out, true, bad);
}

}  // namespace tarvo
