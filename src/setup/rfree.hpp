// Carrying an R(free) test set over to a new dataset of the same crystal:
// the flags of a reference file (HKLF records, or X-PLOR/CNS records with
// TEST=), one per unique reflection, given to the equivalent reflections of
// the current dataset; reflections the reference lacks can be flagged anew.
// The dataset is written as HKLF 4 on its original indices with the flag
// always present. The stored data are not changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/keep_alive.hpp"
#include "core/line_reader.hpp"
#include "core/records_view.hpp"
#include "core/store.hpp"
#include "core/work_list.hpp"
#include "setup/export.hpp"

namespace tarvo {

enum class ReferenceFormat { kHklf, kFob };

// The reference as read: each accepted record's indices on the original
// cell and its flag (negative, or 0 for no flag), in file order.
struct ReferenceRead {
  bool bad = false;  // a record made the file unusable
  // Why, and the line where that record begins (kOpenComment: where the
  // comment begins). An X-PLOR/CNS reflection without TEST=, or an
  // unreadable number there, makes the file bad: the test set would lose
  // every flag after it without a word; so does a comment never closed,
  // which would hide the rest of the file.
  enum class Fault { kNone, kIndices, kTest, kNoTest, kOpenComment };
  Fault fault = Fault::kNone;
  long fault_line = 0;
  long end_line = 0;  // the line of the HKLF end record that ended the reading; 0: the file's end
  RecordList records;
  std::vector<std::int32_t> flags;  // flags[j] of record j (element 0 unused)
};

// An X-PLOR/CNS reference is read in pieces of this many characters.
inline constexpr std::size_t kCnsPiece = std::size_t{1} << 20;

// Reads the reference record by record. HKLF: lines as 80-column records,
// h, k, l in columns 1-12 and the flag in 29-32, h = k = l = 0 ending.
// X-PLOR/CNS: the text as words whatever its line ends, comments dropped
// ({ to the first }, over lines too; ! to the line's end; a line that
// begins with the word REMARK): each word that begins with INDE, in any
// case, opens a reflection; the three integers after it are its indices and
// its flag is minus the integer after its first TEST=, which may stand
// anywhere up to the next INDE, on the same line or a later one (blanks,
// line ends and comments may stand around the =). Lines of any length are
// read whole. With `current_cell` the indices are first taken to the
// original cell by `index_matrix` (current to original indices, rounded
// halves away from zero), and a record they cannot be taken from is passed
// over. The reader's KeepAlive ticks as the text goes by.
ReferenceRead read_reference(const std::array<std::array<float, 3>, 3>& index_matrix, LineReader& lines,
                             ReferenceFormat format, bool current_cell);

// The reference in the work list `out`, which has room for all its records:
// one entry per record the selection keeps, its unique indices on the frame's
// cell and as its tag its flag. False when it keeps none (the file is then
// unusable too).
bool select_reference(const ReferenceRead& reference, const CrystalFrame& frame, WorkList& out, KeepAlive& alive);

// One entry per unique reflection of the reference, tagged with flag -1
// (every member flagged) or 1 (none, or inconsistent members); the work
// list keeps the unique reflections alone.
struct ReferenceSummary {
  std::int32_t unique = 0;
  std::int32_t flagged = 0;
  std::int32_t inconsistent = 0;
  bool sorted = true;  // false: no working space
};
ReferenceSummary reduce_reference(WorkList& w, KeepAlive& alive);

// `dataset` (among store records 1..reflection_count, on the frame's cell)
// joined to the reduced reference in `w` (data entries tagged 0), sorted by
// unique indices.
struct TransferData {
  std::int32_t groups = 0;   // N: unique reflections with data
  std::int32_t missing = 0;  // M: of them without a reference entry
  double vmax = 0;           // largest of I, sigma, -10 I over the data
  bool full = false;
  bool sorted = true;
};
TransferData add_current_data(const Store& st, std::int32_t reflection_count, int dataset, const CrystalFrame& frame,
                              WorkList& w, KeepAlive& alive);

// The transfer's pseudo-random sequence (a linear congruence modulo 214326),
// restarted at 3924 for every file.
class TransferDraws {
 public:
  int next() {
    w_ = (3613 * w_ + 45289) % 214326;
    return w_;
  }

 private:
  int w_ = 3924;
};

struct TransferChoice {
  float transfer_percent = 100;  // q: share of the reference test set kept
  FlagChoice extra;              // for unique reflections the reference lacks
};
struct TransferSummary {
  std::int32_t records = 0;
  std::int32_t flagged = 0;
  RefusedRecords refused;  // indices too wide for their columns: not written
};
// Writes every data entry of `w` with the flag of its group, then the end
// record; thin shells by the frame's resolution metric.
TransferSummary write_transferred(const Store& st, const CrystalFrame& frame, const WorkList& w,
                                  const TransferData& data, const TransferChoice& choice, std::ostream& out,
                                  KeepAlive& alive);

}  // namespace tarvo
