// The import of CIF reflection files: the data-block question, the refusal
// of an unsuitable file, and the split of a loop with observed and
// calculated intensities into an "obs" and a "calc" dataset.
#pragma once

#include <cstdint>
#include <string>

#include "core/cif_reader.hpp"
#include "core/reflection_formats.hpp"
#include "core/session.hpp"

namespace tarvo {

struct CifDatasets {
  enum class End {
    kRead,       // the dataset(s) are stored; the last one is current
    kRefused,    // said so and waited for Enter; the store is as before
    kStoreFull,  // the store is as before; the caller reports it
  };
  End end = End::kRead;
  // The records the import treats: the one dataset, or the calc one of a
  // split, whose records follow the obs ones in the same order.
  std::int32_t first = 1, last = 0;
  std::int32_t obs_first = 0;  // the obs records of a split, else 0
  std::int32_t ignored = 0;    // rows excluded by XD's flag
  std::int32_t unknown = 0;    // rows without a value ("?" or ".")
  std::array<double, 6> cell{};
};

// Reads a file of type F or B into new datasets labelled from `label` (the
// file name as the import labels a dataset).
CifDatasets read_cif_datasets(Session& s, LineReader& in, DataType type, const std::string& label,
                              const BadRecordReport& bad);

}  // namespace tarvo
