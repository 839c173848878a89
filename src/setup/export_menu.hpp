// Dataset-menu option W: the current dataset in another reflection-file
// layout.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// Writes the current dataset as HKLF 4, HKLF 3, CNS, X-PLOR or Scalepack.
void export_dataset(Session& s);

struct RefusedRecords;
// Names the records that a writer refused, the first few by their indices,
// and says how many there were; nothing when there were none. On the
// console, and in the listing, where the writer puts it among its lines.
void say_refused_records(Session& s, const RefusedRecords& refused);
void list_refused_records(Session& s, const RefusedRecords& refused);

}  // namespace tarvo
