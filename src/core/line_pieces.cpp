#include "core/line_pieces.hpp"

namespace tarvo {

SplitResult split_record(std::string_view text, bool text_ends, LineRecord& record, RecordSplit& split, bool fill) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  if (n == 0) return text_ends ? SplitResult::kEnd : SplitResult::kMore;
  split.unfinished = false;
  // A line end counts within the longest line and one character more;
  // beyond, the line is over-long wherever it ends.
  const std::size_t look = std::min(n, LineReader::kLongestLine + 1);
  const void* const lf = std::memchr(p, '\n', look);
  const std::size_t to_lf = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) : look;
  const void* const cr = std::memchr(p, '\r', to_lf);
  std::size_t length;
  if (cr != nullptr) {
    // CR LF is one line end, a lone CR one too.
    length = static_cast<std::size_t>(static_cast<const char*>(cr) - p);
    if (length + 1 < n) {
      split.line_end = p[length + 1] == '\n';
      split.used = length + 1 + (split.line_end ? 1 : 0);
    } else if (text_ends) {
      split.line_end = false;
      split.used = length + 1;
    } else {
      return SplitResult::kMore;
    }
  } else if (lf != nullptr) {
    length = to_lf;
    split.line_end = true;
    split.used = length + 1;
  } else if (look > LineReader::kLongestLine) {
    // No end within the longest line: the record is given now, and the rest
    // of the line is passed over by the caller.
    length = look;
    split.line_end = false;
    split.used = look;
    split.unfinished = true;
  } else if (text_ends) {
    length = n;
    split.line_end = false;
    split.used = n;
  } else {
    return SplitResult::kMore;
  }
  split.overlong = length > LineReader::kLongestLine;
  if (fill) LineReader::fill_record(p, length, record);
  return SplitResult::kRecord;
}

}  // namespace tarvo
