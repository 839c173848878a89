// Import of data type G: ideal data generated from a model file instead of
// reflections read.
#pragma once

#include "core/line_reader.hpp"
#include "core/session.hpp"
#include "driver/road.hpp"

namespace tarvo {

// Generates a dataset from the model file open in `in`. During start-up a
// generation that stores nothing ends the run; later it leaves everything as
// it was and returns to the dataset menu. A stored dataset leads to the cell
// questions with the model's cell (kRead during start-up, kGenerated later).
ImportEnd import_ideal_data(Session& s, LineReader& in, bool startup);

}  // namespace tarvo
