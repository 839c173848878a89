// The records a reader left in the store, as values that compare and print,
// for tests that check what a file gave.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "console/console.hpp"
#include "core/reflection_formats.hpp"
#include "core/session.hpp"

namespace tarvo {

struct Record {
  std::int32_t h, k, l;
  float f, sigma;
  bool operator==(const Record&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Record& r) {
  return o << '(' << r.h << ' ' << r.k << ' ' << r.l << ' ' << r.f << ' ' << r.sigma << ')';
}

// Records 1..reflection_count of the session's store.
inline std::vector<Record> stored_records(const Session& s) {
  std::vector<Record> v;
  const Store& st = s.store;
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) v.push_back({st.H[i], st.K[i], st.L[i], st.F[i], st.S[i]});
  return v;
}

// One text read by the format table's reader of `type` into a store of 100
// records, with the numbers of the records it told as bad; the dataset is
// kept unless the store ran full.
struct ReadByFormat {
  ScriptedConsole console;
  Session s{console};
  RecordsRead r;
  std::vector<std::int32_t> bad;

  ReadByFormat(DataType type, LineReader& in) {
    s.store.allocate(100);
    DatasetAppender out(s);
    r = reflection_format(type).read(in, out, [this](std::int32_t n) { bad.push_back(n); }, ReadQuestions());
    if (!r.store_full) out.commit("test");
  }
  std::vector<Record> records() const { return stored_records(s); }
};

}  // namespace tarvo
