// The CIF items file name.tcf: a short block of data items that describe the
// crystal, the experiment and the programs used, for the author's CIF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"

namespace tarvo {

// The lines of the file as written: the 34 item lines filled from the crystal
// description, the current space group and the radiation, then the loop of
// crystal faces when faces are known. Apostrophes quote, backslashes introduce
// the CIF codes for Greek letters; trailing blanks are dropped.
//
// Two stored values are normalised on the way: a source-program name that
// begins "Lorn" or "ZOLT" begins "QUEL" (the same integration program under its
// older names), and a measured density without a method becomes "?".
//
// The normalised values come back in the result, for the caller to store in
// place of the description's.
struct CifSources {
  std::string_view dataset_label;  // of the current dataset; empty when none
  int space_group_entry = 0;
  Matrix3 cell_transform = kIdentity3;
  std::string_view radiation;
  std::string_view data_file_type;
};
struct CifItems {
  std::vector<std::string> lines;
  FixedText<20> source_program;
  FixedText<20> density_measured;
};
CifItems cif_items(const P3& description, const CifSources& from);

}  // namespace tarvo
