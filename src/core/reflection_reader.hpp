// What every reflection reader shares: it takes its lines from a LineReader
// (a file or a string), appends the records to a new dataset, tells its
// caller of each record it cannot read and asks it what the file leaves open
// instead of saying or asking anything itself, and returns what the file said
// besides its records.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset_store.hpp"
#include "core/line_reader.hpp"

namespace tarvo {

// Told of each record that cannot be read and is skipped. `record_number` is
// the place it would have had in the dataset being read: one more than the
// records stored from the file so far.
using BadRecordReport = std::function<void(std::int32_t record_number)>;

// The questions a file can leave open while it is read. The answers here are
// those of a user who takes what is offered; the import asks the user.
class ReadQuestions {
 public:
  virtual ~ReadQuestions() = default;
  // A file of several data blocks: whether to read the block of this name
  // (true) or pass on to the next one.
  virtual bool take_block(std::string_view /*name*/) const { return true; }
};

struct RecordsRead {
  std::int32_t stored = 0;  // records added to the appender
  std::int32_t bad = 0;     // records reported and skipped
  bool store_full = false;  // the store ran out of room; the dataset must be dropped
  // Passed over and counted, for the import to say once how many: record
  // lines of a free-form format that hold no reflection it can read, records
  // with a negative sigma, and lines after the end record that were left
  // unread (blank ones not counted).
  std::int32_t unreadable = 0;
  std::int32_t negative_sigma = 0;
  std::int32_t after_end = 0;
  // Where the first unreadable record line is (its line of the file, 0 when
  // the reader does not say) and why it could not be read ("it holds a
  // decimal comma"), so that the user can find it.
  std::int64_t first_unreadable_line = 0;
  std::string first_unreadable_cause;
  // Records or rows with the indices 0 0 0, in a format where they do not
  // end the data: no reflection, passed over and counted.
  std::int32_t zero_indices = 0;
};

// What a reader found in its file: the counts of its records, and the items
// of a header that the import acts on. A format without a header leaves them
// as they are here.
struct FileRead : RecordsRead {
  FileRead() = default;
  FileRead(const RecordsRead& records) : RecordsRead(records) {}  // NOLINT: a file of records alone

  // The header lines where the format keeps its cell were all there, so the
  // cell is shown: the file's own, or when the header had no cell line, the
  // one an earlier file of the run left.
  bool cell_header_read = false;
  std::optional<std::string> cell_text;  // the cell as the text of its line
  bool unmerged = false;                 // symmetry-related observations unmerged, with no cell

  // A format whose file carries a checksum of its whole contents (condensed
  // data) tells how the check ended. A file that is none of the format
  // cannot be taken at all; one that fails the check gives no dataset.
  enum class Check { kNone, kPassed, kNotOfFormat, kFailed };
  Check check = Check::kNone;

  // A file the reader cannot take as a whole (no block was taken, or items
  // it needs are missing): the import says why, waits for Enter and keeps
  // the store as it was, whatever records were added.
  enum class Refusal { kNone, kNoMoreData, kUnsuitable };
  Refusal refusal = Refusal::kNone;
  // What an unsuitable file lacked, as far as the reader got: the cell (with
  // `loop_first`, a reflection loop came before it), or items of the
  // reflections (all of them when there was no loop of reflections). None
  // when the file was refused for another reason.
  struct Missing {
    bool cell = false;
    bool loop_first = false;
    bool indices = false;  // h, k or l
    bool value = false;    // an intensity or amplitude, observed or calculated
    bool sigma = false;    // the standard uncertainty of one
    bool any() const { return cell || indices || value || sigma; }
  };
  Missing missing;
  // A refusal the reader words itself, naming the lines at fault (a header
  // whose lines contradict each other, or that lacks lines it names): the
  // message between " ** " and " **", in place of the one `missing` gives.
  std::string refusal_reason;
  // An unsuitable file's line and what is wrong there ("line 12: ..."),
  // broken ("\n") into lines of at most 73 characters so that the console
  // shows each within 80 columns, and whether its reflection loop lacked
  // values but held anomalous amplitudes, which no dataset is read from.
  std::string refusal_detail;
  bool anomalous_amplitudes = false;
  // A file refused as holding no embedded records but a loop of
  // reflections, which the loop's type reads: the start-up offers the types
  // again rather than end the run.
  bool reflection_loop_instead = false;

  // Rows passed over and counted besides the records: those the file's own
  // refinement flag excluded (XD's code below zero), and those with an
  // unknown or inapplicable value ("?" or ".") where the reader needs one.
  std::int32_t ignored = 0;
  std::int32_t unknown = 0;
  // Rows passed over and counted: an index further than 0.01 from a whole
  // number, and rows of another wavelength, or another diffraction
  // experiment (dataset), than the first row's.
  std::int32_t non_integral = 0;
  std::int32_t other_wavelength = 0;
  std::int32_t other_diffrn = 0;

  // A cell the file gives as six numbers (a, b, c, alpha, beta, gamma)
  // rather than as the text of a line: not shown as read, offered at
  // start-up when the file gave records.
  std::optional<std::array<double, 6>> cell;

  // Added to the file name to label the dataset (" obs" or " calc" for a
  // file that says which kind of intensity its records hold).
  std::string_view label_suffix;
  // A file with a second kind of intensity of the same reflections (observed
  // and calculated ones) gives a second dataset after the first, with records
  // of its own: a row may lack the value of one kind and hold the other.
  struct SecondDataset {
    struct Record {
      std::int32_t h, k, l;
      float intensity, sigma;
    };
    std::vector<Record> records;
    std::string_view label_suffix;
    std::int32_t unknown = 0;  // rows passed over for want of a value of this kind
    // Most often each record of the first dataset has its mate here, the
    // same reflection with the same sigma: then only the intensities are
    // kept, record i being the first dataset's record i with intensity
    // mates[i], and `records` is empty.
    std::vector<float> mates;
  };
  std::optional<SecondDataset> second;

  // A loop of values that ends inside a row: how many values it held and how
  // many make a row (the file is refused as unsuitable).
  std::int64_t loop_values = 0;
  std::int32_t loop_columns = 0;
};

// A reader reads to the end of its data and leaves the dataset uncommitted.
// A reader of a format that leaves nothing open ignores `questions`; each
// declares it with ReadQuestions() as default, for callers that read without
// a dialogue.
using ReflectionReader = FileRead (*)(LineReader& in, DatasetAppender& out, const BadRecordReport& bad,
                                      const ReadQuestions& questions);

}  // namespace tarvo
