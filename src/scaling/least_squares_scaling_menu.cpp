// Dataset-menu option L: the dialogue of the least-squares scaling of
// datasets and its report.
#include "scaling/least_squares_scaling_menu.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "core/crystal_frame.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/merging_engine.hpp"
#include "core/space_groups.hpp"
#include "core/dataset_store.hpp"
#include "scaling/least_squares_scaling.hpp"

namespace tarvo {

namespace {

// Gives the reflections of the further listed datasets the reference's
// number and closes up the dataset numbers that hold no reflection.
void combine_datasets(Session& s, const std::vector<int>& list) {
  // Two passes over the records: the first gives the further datasets' records the reference's
  // number and counts the records of every dataset, the second closes up the numbers left with no
  // records.
  Store& st = s.store;
  Laue& laue = s.laue;
  const int reference = list.front();
  // A number outside 1..kMaxDatasets is skipped; a reference listed again is marked too, which
  // changes none of its records since they already carry its number.
  std::array<bool, kMaxDatasets + 1> further{};
  for (std::size_t p = 1; p < list.size(); ++p) {
    if (list[p] >= 1 && list[p] <= kMaxDatasets) further[static_cast<std::size_t>(list[p])] = true;
  }
  // The reference is made current first so that `current` ends as its new number: it drops by one
  // for each emptied dataset below it. For the list {3, 1}, dataset 1 empties and the reference
  // and current become 2.
  laue.dataset_current = reference;
  std::array<std::int64_t, kMaxDatasets + 1> count{};
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
    std::int32_t& d = st.NDS[i];
    if (d >= 1 && d <= kMaxDatasets && further[static_cast<std::size_t>(d)]) d = reference;
    if (d >= 1 && d <= kMaxDatasets) ++count[static_cast<std::size_t>(d)];
  }
  // renumber maps each dataset with records to its rank among them. Labels move down in the same
  // loop: kept never exceeds d, so a label is read before its slot can be overwritten.
  std::array<int, kMaxDatasets + 1> renumber{};
  int kept = 0, current = laue.dataset_current;
  for (int d = 1; d <= laue.dataset_count; ++d) {
    if (count[static_cast<std::size_t>(d)] == 0) {
      if (laue.dataset_current > d) --current;
      continue;
    }
    renumber[static_cast<std::size_t>(d)] = ++kept;
    laue.dataset_labels[static_cast<std::size_t>(kept)] = laue.dataset_labels[static_cast<std::size_t>(d)];
  }
  // Labels above the new count are cleared.
  for (int d = kept + 1; d <= laue.dataset_count; ++d) laue.dataset_labels[static_cast<std::size_t>(d)] = FixedText<50>{};
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
    std::int32_t& d = st.NDS[i];
    // Every record with a number in 1..dataset_count has a non-empty dataset, so its renumber
    // entry is never 0.
    if (d >= 1 && d <= laue.dataset_count) d = renumber[static_cast<std::size_t>(d)];
  }
  laue.dataset_count = kept;
  // Keeps the current dataset within 1..kept, or 0 when no dataset remains.
  laue.dataset_current = std::clamp(current, kept > 0 ? 1 : 0, kept);
}

// The display's line-feed character as a one-character string.
std::string lf(const Session& s) { return std::string(1, s.disp.lf); }

// One letter; an empty answer gives `empty`, a longer one asks again.
int ask_letter(Session& s, const std::string& question, char& letter) {
  // A negative count from getletter repeats the question. An empty answer sets letter to a space,
  // so callers test n == 0 for their default.
  for (;;) {
    putraw(s, question);
    std::string answer;
    const int n = getletter(s, answer);
    if (n < 0) continue;
    letter = n == 0 ? ' ' : answer[0];
    return n;
  }
}

// A stored dataset number; an empty answer gives `empty` (0: the list ends).
// Anything else is asked again without a message.
int ask_dataset(Session& s, const std::string& question, int empty) {
  for (;;) {
    putraw(s, question);
    std::string answer;
    // Only a number in 1..dataset_count is accepted.
    const int n = getstr(s, 80, answer);
    if (n == 0) return empty;
    int d;
    if (read_int(answer, d) && d >= 1 && d <= s.laue.dataset_count) return d;
  }
}

// Reads and discards one line, the pause after a message.
void wait_line(Session& s) {
  std::string ignored;
  getstr(s, 80, ignored);
}

// `labels`: those of the listed datasets as they were before the scaling,
// which in U mode renumbers and relabels them.
void report(Session& s, const LscaleRequest& rq, const LscaleResult& r, const std::vector<std::string>& labels) {
  // The table goes to the screen with colour codes and to the listing without them. The B column
  // appears only in model I.
  const Disp& d = s.disp;
  const bool iso = rq.model == 'I';
  const std::string kf = std::string("Intensities multiplied by  K") + (iso ? " * exp[B*(sintheta/lambda)^2]" : " ");
  putstr(s, d.colour_text + d.cr + d.lf + " " + kf);
  s.listing.line();
  s.listing.line(trimmed(kf));

  s.listing.line();
  s.listing.line(std::string("  R(int)      K") + (iso ? "        B    " : "    ") + "Dataset");
  s.listing.line();
  std::string head = lf(s) + lf(s) + d.cr + "  " + d.colour_label + "R(int)" + d.colour_text + "      " +
                     d.colour_label + "K" + d.colour_text;
  if (iso) head += "        " + d.colour_label + "B" + d.colour_text;
  head += "    " + d.colour_label + "Dataset" + d.colour_text + crlf(s);
  putraw(s, head);

  for (std::size_t p = 0; p < rq.datasets.size(); ++p) {
    const int ds = rq.datasets[p];
    const std::string& label = labels[p];
    std::string line = fmt_f(r.R[p], 8, 3) + fmt_f(r.K[p], 9, 4);
    if (iso) line += fmt_f(r.B[p], 9, 4);
    // The label field narrows from 50 to 45 characters when the B column takes room.
    line += "  #" + fmt_i(ds, 2) + "  " + fmt_a(label, iso ? 45 : 50);
    putstr(s, crlf(s) + line);
    s.listing.line(trimmed(line));
  }

  // Formatted once for both the screen and the listing; the outlier line appears only when there
  // were any.
  const std::string averaged = fmt_i(r.averaged, 8), rint = fmt_f(r.rint, 8, 4), rsigma = fmt_f(r.rsigma, 8, 4);
  if (r.outliers != 0) {
    putstr(s, crlf(s) + lf(s) + fmt_i(r.outliers, 8) + " Outliers downweighted");
    s.listing.line();
    s.listing.line(fmt_i(r.outliers, 8) + " Outliers downweighted");
  }
  s.listing.line();
  s.listing.line(averaged + " Averaged reflections,  R(int) = " + rint + ",  R(sigma) = " + rsigma);
  s.listing.rule();
  putraw(s, crlf(s) + averaged + " Averaged reflections," + "  R(int) = " + rint + ",  R(sigma) =" + rsigma +
                crlf(s) + lf(s) + d.colour_prompt + " <CR> to continue");
  wait_line(s);
}

}  // namespace

void lscale(Session& s) {
  const Disp& d = s.disp;
  LscaleRequest rq;
  for (;;) {
    char c;
    const int n = ask_letter(s, lf(s) + " Linear (L) or Isotropic (I) scaling [I]: ", c);
    if (n == 0 || c == 'I' || c == 'i') {
      rq.model = 'I';
      break;
    }
    if (c == 'L' || c == 'l') {
      rq.model = 'L';
      break;
    }
    if (c == 'E' || c == 'e') return;
  }
  // The reference defaults to 1 on an empty answer. Further numbers are read until an empty answer
  // or until kMaxDatasets are listed, and a number may repeat.
  rq.datasets.push_back(ask_dataset(s, lf(s) + " Dataset index (reference dataset first) [1]: ", 1));
  while (rq.datasets.size() < kMaxDatasets) {
    const int further = ask_dataset(s, " Further dataset index (<CR> if no more): ", 0);
    if (further == 0) break;
    rq.datasets.push_back(further);
  }
  // With only the reference listed there is nothing to scale, so the option ends before the
  // listing header is written.
  if (rq.datasets.size() < 2) return;

  s.listing.line("DATASET SCALING BY LEAST-SQUARES FITTING OF COMMON REFLECTIONS");
  s.listing.line();

  for (;;) {
    putraw(s, lf(s) + " Create new merged dataset (M) or " + "replace old datsets with a single scaled" + d.cr);
    char c;
    const int n = ask_letter(s, lf(s) + " but unmerged dataset (U) [M]: ", c);
    if (n == 0 || c == 'M' || c == 'm') {
      rq.output = 'M';
      break;
    }
    if (c == 'U' || c == 'u') {
      rq.output = 'U';
      break;
    }
  }
  // In mode M, Friedel opposites are merged by default. Only a known non-centrosymmetric space
  // group asks, with N as default. Mode U keeps whatever setting the session already holds.
  if (rq.output == 'M') {
    char& kt = s.run.lscale_friedel;
    kt = 'Y';
    const int entry = s.spag.space_group_entry;
    if (entry >= 1 && entry <= kSpaceGroupEntries && !is_centrosymmetric(entry)) {
      for (;;) {
        char c;
        const int n = ask_letter(s, lf(s) + " Merge Friedel opposites ? [N]: ", c);
        if (n == 0 || c == 'N' || c == 'n') {
          kt = 'N';
          s.listing.line("Friedel opposites not merged");
          s.listing.line();
          break;
        }
        if (c == 'Y' || c == 'y') {
          kt = 'Y';
          s.listing.line("Friedel opposites merged");
          s.listing.line();
          break;
        }
      }
    }
  }
  rq.merge_friedel = s.run.lscale_friedel == 'Y';

  // The labels are copied before scaling because mode U renumbers and relabels the datasets.
  std::vector<std::string> labels;
  for (const int ds : rq.datasets) labels.emplace_back(s.laue.dataset_labels[static_cast<std::size_t>(ds)].text());
  const LscaleResult r = store_lscale(s, rq);
  // Only a successful scaling is reported. A failed sort goes to badmem, and the other failures
  // stop at a message.
  switch (r.outcome) {
    case LscaleOutcome::too_weak:
      putraw(s, lf(s) + d.colour_error + " ** Data too weak to scale **" + d.colour_prompt + crlf(s) + lf(s) +
                    " Enter <CR> to continue");
      wait_line(s);
      return;
    case LscaleOutcome::store_full:
      putraw(s, lf(s) + d.colour_error + " ** Not enough space to store new " + " dataset **" + d.colour_prompt +
                    crlf(s) + lf(s) + " Enter <CR> to continue");
      wait_line(s);
      return;
    case LscaleOutcome::no_working_space:
      badmem(s, -1);
      return;
    case LscaleOutcome::scaled:
      report(s, rq, r, labels);
      return;
  }
}

LscaleResult store_lscale(Session& s, const LscaleRequest& request) {
  // The merged records gather in the appender and are stored only by commit, which runs only after
  // success in mode M.
  DatasetAppender merged(s);
  const LscaleResult r =
      lscale_datasets(s.store, s.symm.reflection_count, crystal_frame(s), s.sabs.index_matrix, request, merged, s.console);
  if (r.outcome != LscaleOutcome::scaled) return r;
  const std::string label = std::string("Scaled [") + (request.model == 'I' ? 'I' : 'L') + "]";
  if (request.output != 'U') {
    merged.commit(label);
    return r;
  }
  Store& st = s.store;
  // Each record's F and sigma are multiplied by its dataset's factor in double precision and
  // stored back as float.
  for (std::size_t j = 0; j < r.in_place.record.size(); ++j) {
    const std::int32_t c = r.in_place.record[j];
    const double by = r.in_place.factor[j];
    st.F[c] = static_cast<float>(static_cast<double>(st.F[c]) * by);
    st.S[c] = static_cast<float>(static_cast<double>(st.S[c]) * by);
  }
  // Combining comes after the scaling, so every record keeps the factor of its own dataset. The
  // label then goes to the current dataset, which is the reference under its new number.
  combine_datasets(s, request.datasets);
  if (s.laue.dataset_current >= 1) s.laue.dataset_labels[static_cast<std::size_t>(s.laue.dataset_current)] = label;
  return r;
}

}  // namespace tarvo
