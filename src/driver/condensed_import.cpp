/*
 * Turns the core's reading of condensed reflection data into console messages: a matched checksum
 * is announced, a file that is not condensed data ends the run by throwing ProgramEnd, and bad
 * data give no result.
 */
#include "driver/condensed_import.hpp"

#include "console/dialogue.hpp"

namespace tarvo {

std::optional<RecordsRead> read_condensed_data(Session& s, LineReader& in, DatasetAppender& out) {
  const CondensedRead c = read_condensed(in, out);
  RecordsRead r;
  r.stored = c.stored;
  r.store_full = c.store_full;
  // A full store is the import's to report, whatever the data did before.
  if (c.store_full) return r;
  // kBad leaves the switch and falls through to the message below.
  switch (c.end) {
    case CondensedEnd::kChecksumMatched:
      putraw(s, s.disp.colour_text + crlf(s) + " Checksum O.K.");
      return r;
    case CondensedEnd::kChecksumSkipped:
      return r;
    case CondensedEnd::kNotCondensed:
      putraw(s, s.disp.colour_prompt + s.disp.lf + " ** Impossible **");
      throw ProgramEnd{0};
    case CondensedEnd::kBad:
      break;
  }
  putraw(s, crlf(s) + s.disp.colour_error + " ** Bad condensed data **");
  return std::nullopt;
}

}  // namespace tarvo
