#include "core/dormek_reader.hpp"

#include <cmath>
#include <string_view>

#include "core/reflection_records.hpp"

namespace tarvo {

namespace {

struct DormekLine {
  std::int32_t h = 0, k = 0, l = 0;
  float value = 0, sigma = 0;            // of h k l
  float mate_value = 0, mate_sigma = 0;  // of -h -k -l
  std::int32_t flag = 0;
};

bool read_line(std::string_view line, DormekLine& d) {
  return read_integer_field(line.substr(0, 4), d.h) && read_integer_field(line.substr(4, 4), d.k) &&
         read_integer_field(line.substr(8, 4), d.l) && read_real_field(line.substr(38, 8), 2, d.value) &&
         read_real_field(line.substr(47, 8), 2, d.sigma) && read_real_field(line.substr(56, 8), 2, d.mate_value) &&
         read_real_field(line.substr(65, 8), 2, d.mate_sigma) && read_integer_field(line.substr(74, 2), d.flag);
}

// An amplitude becomes F^2 and its sigma 2 F sigma(F) after the read; both
// must stay finite in single precision.
bool squarable(float f, float sigma) {
  const double a = f, s = sigma;
  return std::isfinite(static_cast<float>(a * a)) && std::isfinite(static_cast<float>(2.0 * a * s));
}

bool blank(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

RecordsRead read_dormek_list(LineReader& in, DatasetAppender& out, bool amplitudes, const BadRecordReport& bad) {
  RecordsRead r;
  std::string_view line;
  DormekLine d;
  while (in.next(line)) {
    // A blank line holds no reflection (its blank fields would read as
    // 0 0 0): passed over.
    if (blank(line)) continue;
    const bool good = read_line(line, d);
    const int f = d.flag % 8;  // C++ keeps the sign of the flag, as the format wants
    const bool own = good && f != 2;
    const bool mate = good && (f == 2 || f == 0);
    if (!good || (amplitudes && ((own && !squarable(d.value, d.sigma)) ||
                                 (mate && !squarable(d.mate_value, d.mate_sigma))))) {
      ++r.bad;
      if (bad) bad(out.count() + 1);
      continue;
    }
    const std::int32_t first_of_line = out.count() + 1;
    // 0 0 0 is no reflection, and in this format it does not end the data:
    // its records are passed over and counted.
    if (d.h == 0 && d.k == 0 && d.l == 0) {
      r.zero_indices += (own ? 1 : 0) + (mate ? 1 : 0);
    } else if ((own && !out.add(d.h, d.k, d.l, d.value, d.sigma)) ||
               (mate && !out.add(-d.h, -d.k, -d.l, d.mate_value, d.mate_sigma))) {
      r.store_full = true;
      break;
    }
    // The rest of an over-long line is passed over and told as a bad record,
    // under the number of the line's first record.
    if (in.overlong()) {
      ++r.bad;
      if (bad) bad(first_of_line);
    }
  }
  r.stored = out.count();
  return r;
}

FileRead read_dormek(LineReader& in, DatasetAppender& out, const BadRecordReport& bad, const ReadQuestions&) {
  return read_dormek_list(in, out, false, bad);
}

FileRead read_ralist(LineReader& in, DatasetAppender& out, const BadRecordReport& bad, const ReadQuestions&) {
  return read_dormek_list(in, out, true, bad);
}

}  // namespace tarvo
