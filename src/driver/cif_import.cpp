#include "driver/cif_import.hpp"

#include "console/dialogue.hpp"
#include "core/dataset_store.hpp"

namespace tarvo {

namespace {

// " Process dataset NAME [Y]: ": Enter or an answer ending in y takes the
// block (so "yes" passes it over), q ends the run, anything else passes on.
bool take_block(Session& s, std::string_view name) {
  const std::string question = " Process dataset " + std::string(name) + " [Y]: ";
  for (;;) {
    std::string answer;
    const int n = ask(s, question, answer, 80);
    if (n < 0) continue;
    if (n == 0) return true;
    if (answer[0] == 'q' || answer[0] == 'Q') end_run(s);
    const char last = answer[static_cast<std::size_t>(n) - 1];
    return last == 'y' || last == 'Y';
  }
}

void refuse(Session& s, const std::string& message) {
  putraw(s, crlf(s) + s.disp.colour_error + message);
  wait_for_enter(s, " Type <CR> to continue");
}

// The refusal of a file whose cell or reflection loop lacked items: which
// ones, so that a file of another program's making can be put right.
std::string missing_items(const CifMissing& m) {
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

// The calc dataset of a split: every obs record again, in the same order,
// with its calculated intensity (calculated[j] for record first + j).
bool append_calculated(Session& s, std::int32_t first, std::int32_t last, const std::vector<float>& calculated,
                       const std::string& label) {
  DatasetAppender calc(s);
  const Store& st = s.store;
  for (std::int32_t i = first; i <= last; ++i) {
    if (!calc.add(st.H[i], st.K[i], st.L[i], calculated[static_cast<std::size_t>(i - first)], st.S[i])) return false;
  }
  calc.commit(label);
  return true;
}

}  // namespace

CifDatasets read_cif_datasets(Session& s, LineReader& in, DataType type, const std::string& label,
                              const BadRecordReport& bad) {
  const Counts before(s);
  CifDatasets d;
  d.first = s.symm.reflection_count + 1;
  DatasetAppender out(s);
  std::vector<float> calculated;
  const CifRead r = type == DataType::kCif
                        ? read_cif_reflections(in, out, [&s](std::string_view name) { return take_block(s, name); },
                                               &calculated)
                        : read_cif_embedded_hklf4(in, out, bad);
  d.cell = r.cell;
  d.ignored = r.ignored;
  d.unknown = r.unknown;
  if (r.status == CifStatus::kNoBlock) {
    refuse(s, " ** No more datasets in file **");
    d.end = CifDatasets::End::kRefused;
    return d;
  }
  if (r.status == CifStatus::kUnsuitable) {
    refuse(s, r.missing.any() ? missing_items(r.missing) : " ** Unsuitable or incomplete input data **");
    d.end = CifDatasets::End::kRefused;
    return d;
  }
  if (r.records.store_full) {
    d.end = CifDatasets::End::kStoreFull;
    return d;
  }
  if (type == DataType::kCifEmbeddedHklf4) {
    out.commit(label);
    d.last = s.symm.reflection_count;
    return d;
  }
  if (!r.observed) {
    out.commit(label + " calc");
    d.last = s.symm.reflection_count;
    return d;
  }
  out.commit(label + " obs");
  d.last = s.symm.reflection_count;
  if (!r.calculated) return d;

  // The obs dataset may have been the hundredth.
  if (!room_for_dataset(s)) {
    before.restore(s);
    d.end = CifDatasets::End::kRefused;
    return d;
  }
  if (!append_calculated(s, d.first, d.last, calculated, label + " calc")) {
    before.restore(s);
    d.end = CifDatasets::End::kStoreFull;
    return d;
  }
  d.obs_first = d.first;
  d.first = d.last + 1;
  d.last = s.symm.reflection_count;
  return d;
}

}  // namespace tarvo
