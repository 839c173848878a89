// Condensed reflection data in the import: the reader of the core, with the
// messages of the ways the data can end.
#pragma once

#include <optional>

#include "core/condensed_reader.hpp"
#include "core/session.hpp"

namespace tarvo {

// Reads condensed data into `out`. A matched checksum shows " Checksum O.K.";
// a file that is not condensed data at all shows " ** Impossible **" and ends
// the run; bad data show " ** Bad condensed data **" and give nothing, the
// dataset left uncommitted so that the counts stay as they were.
std::optional<RecordsRead> read_condensed_data(Session& s, LineReader& in, DatasetAppender& out);

}  // namespace tarvo
