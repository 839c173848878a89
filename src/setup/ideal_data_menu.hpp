// The dialogue of ideal-data generation: the model file's messages, the
// resolution and the kind of data.
#pragma once

#include <string_view>

#include "core/line_reader.hpp"
#include "core/session.hpp"
#include "setup/ideal_data.hpp"

namespace tarvo {

// Reads the model from the open file `in` (closed on every return), asks the
// resolution and the kind of data, and generates the dataset. A dataset is
// stored, and the model's cell and wavelength taken, only when the result's
// end is kStored. The caller checks that a dataset can be added.
IdealDataResult datgen(Session& s, LineReader& in);

// Generates the data and stores them as a new dataset labelled `label` (its
// first 50 characters), which becomes current, when the result's end is
// kStored. The caller checks that a dataset can be added.
IdealDataResult store_ideal_data(Session& s, const AtomicModel& model, double d, IdealDataKind kind,
                                 std::string_view label);

}  // namespace tarvo
