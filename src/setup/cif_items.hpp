// The CIF items file name.tcf: a short block of data items that describe the
// crystal, the experiment and the programs used, for the author's CIF.
#pragma once

#include <string>
#include <vector>

#include "core/session.hpp"

namespace tarvo {

// The lines of the file as written: the 34 item lines filled from the crystal
// description, the current space group and the radiation, then the loop of
// crystal faces when faces are known. Apostrophes quote, backslashes introduce
// the CIF codes for Greek letters; trailing blanks are dropped.
//
// Two stored values are normalised on the way: a source-program name that
// begins "Lorn" or "ZOLT" begins "QUEL" (the same integration program under its
// older names), and a measured density without a method becomes "?".
std::vector<std::string> cif_item_lines(Session& s);

}  // namespace tarvo
