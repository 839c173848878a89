#include "core/hklf_reader.hpp"

#include "core/reflection_records.hpp"

namespace tarvo {

RecordsRead read_fixed_column_records(LineReader& in, DatasetAppender& out, bool amplitudes,
                                      const BadRecordReport& bad) {
  RecordsRead r;
  std::string_view line;
  ReflectionRecord rec;
  while (in.next(line)) {
    const RecordStatus status = parse_hklf_record(line, rec, amplitudes);
    if (status == RecordStatus::kEnd) break;
    if (status == RecordStatus::kBad) {
      ++r.bad;
      if (bad) bad(out.count() + 1);
      continue;
    }
    if (!out.add(rec.h, rec.k, rec.l, rec.f, rec.sigma)) {
      r.store_full = true;
      break;
    }
  }
  r.stored = out.count();
  return r;
}

RecordsRead read_hklf4(LineReader& in, DatasetAppender& out, const BadRecordReport& bad) {
  return read_fixed_column_records(in, out, false, bad);
}

RecordsRead read_hklf3(LineReader& in, DatasetAppender& out, const BadRecordReport& bad) {
  return read_fixed_column_records(in, out, true, bad);
}

}  // namespace tarvo
