// Dataset-menu option K: the dialogue of the indexing-consistency check.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// Indexing-consistency check against a reference dataset.
void chkind(Session& s);

}  // namespace tarvo
