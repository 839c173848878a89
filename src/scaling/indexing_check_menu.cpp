// Menu option K: the dialogue of the indexing-consistency check.
#include "scaling/indexing_check_menu.hpp"

#include <string>
#include <vector>

#include "console/dialogue.hpp"
#include "core/crystal_frame.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "scaling/indexing_check.hpp"

namespace tarvo {

namespace {

// A dataset number from 1 to the count; an empty answer gives `empty`.
// Anything else is asked again without a message.
int ask_dataset(Session& s, std::string_view question, int empty, int refused) {
  for (;;) {
    putraw(s, std::string(1, s.disp.lf) + std::string(question));
    std::string answer;
    const int n = getstr(s, 80, answer);
    if (n == 0) return empty;
    int d;
    if (read_int(answer, d) && d >= 1 && d <= s.laue.dataset_count && d != refused) return d;
  }
}

std::string matrix_text(const IndexMatrix& m) {
  std::string text;
  for (int e : m) text += fmt_i(e, 3);
  return text;
}

// The merged list of dataset d of the session reoriented by matrix r.
MergedList merged_list(const Session& s, int d, int r) {
  return build_merged_list(s.store, s.symm.reflection_count, crystal_frame(s), s.sabs.index_matrix, d, r);
}

// Gives every reflection of dataset d its reoriented indices for matrix r.
void store_reindexed_dataset(Session& s, int d, int r) {
  Store& st = s.store;
  const CrystalFrame frame = crystal_frame(s);
  const IndexMatrix& m = reorientation(r);
  for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
    if (st.NDS[i] != d) continue;
    const auto turned = reoriented_indices(frame, s.sabs.index_matrix, m, st.H[i], st.K[i], st.L[i]);
    st.H[i] = turned[0];
    st.K[i] = turned[1];
    st.L[i] = turned[2];
  }
}

// The store is full: reported, and the check ends.
void end_store_full(Session& s) {
  badmem(s, 0);
  s.listing.rule();
}

// The line number a letter answer names: A or a is 1; 0 for anything else.
int line_of(const std::string& answer) {
  const char c = answer.empty() ? ' ' : answer[0];
  if (c >= 'A' && c <= 'Z') return c - 'A' + 1;
  if (c >= 'a' && c <= 'z') return c - 'a' + 1;
  return 0;
}

// Tries every allowed reorientation of dataset d against the reference list
// and reindexes it if the user says so. False when the store is full.
bool compare(Session& s, const MergedList& reference_list, int reference, int d,
             const std::array<bool, kReorientations + 1>& allowed) {
  s.listing.line();
  s.listing.line(" Comparing indexing of datasets" + fmt_i(reference, 3) + " and" + fmt_i(d, 3));
  const std::string head = "        CC   reorientation matrix";
  putraw(s, s.disp.colour_text + crlf(s) + head + s.disp.cr);
  s.listing.line();
  s.listing.line(head);

  std::vector<int> lines;  // the matrix of each line
  char best_letter = ' ';
  double best = -999;
  for (int r = 1; r <= kReorientations; ++r) {
    if (!allowed[r]) continue;
    lines.push_back(r);
    const MergedList list = merged_list(s, d, r);
    if (list.no_working_space) badmem(s, -1);
    if (list.store_full) return false;
    const double cc = list_correlation(reference_list, list);
    const char letter = r == kIdentityReorientation ? 'Z' : static_cast<char>('A' + lines.size() - 1);
    std::string text = std::string("  ") + letter + ":" + fmt_f(cc, 7, 2);
    text += r == kIdentityReorientation ? "  unchanged reflection indices" : matrix_text(reorientation(r));
    putraw(s, s.disp.colour_text + crlf(s) + text + s.disp.cr);
    s.listing.line(text);
    // A later line wins a tie, so the identity wins all of its ties.
    if (cc >= best) {
      best = cc;
      best_letter = letter;
    }
  }

  for (;;) {
    putraw(s, s.disp.colour_prompt + crlf(s) + s.disp.lf + " Matrix to reindex this dataset [" + best_letter + "]: ");
    std::string answer;
    if (getstr(s, 80, answer) <= 0) answer = std::string(1, best_letter);
    const int line = line_of(answer);
    if (line == 26) return true;  // Z keeps the indices
    if (line < 1 || line > static_cast<int>(lines.size())) continue;
    const int r = lines[line - 1];
    s.listing.line();
    s.listing.line(" Reindexing dataset" + fmt_i(d, 3) + " using matrix " + matrix_text(reorientation(r)));
    store_reindexed_dataset(s, d, r);
    putraw(s, s.disp.colour_prompt + crlf(s) + " Dataset" + fmt_i(d, 3) + " reindexed" + s.disp.colour_text +
                  crlf(s));
    s.listing.line();
    s.listing.line();
    return true;
  }
}

}  // namespace

void chkind(Session& s) {
  const auto allowed = allowed_reorientations(s.spag.space_group_entry, s.laue.cell_current);
  bool any = false;
  for (int r = 1; r < kIdentityReorientation; ++r) any = any || allowed[r];
  if (!any) {
    putraw(s, std::string(1, s.disp.lf) + s.disp.colour_error +
                  " ** No reindexing possible for this combination of cell and Laue group **");
    putraw(s, s.disp.colour_prompt + crlf(s) + s.disp.lf + " Enter <CR> to continue");
    std::string answer;
    getstr(s, 80, answer);
    s.listing.rule();
    return;
  }
  const int reference = ask_dataset(s, " Reference dataset index [1]: ", 1, 0);
  const MergedList list = merged_list(s, reference, kIdentityReorientation);
  if (list.no_working_space) badmem(s, -1);
  if (list.store_full) return end_store_full(s);
  for (;;) {
    const int d = ask_dataset(s, " Index of (next) dataset to compare (CR if no more): ", 0, reference);
    if (d == 0) break;
    if (!compare(s, list, reference, d, allowed)) return end_store_full(s);
  }
  s.listing.rule();
}

}  // namespace tarvo
