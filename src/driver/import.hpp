// The reflection import: the steps between naming a reflection file and
// having its records as a new dataset, exposed for the tests and for the
// readers of other layouts that share the treatment of new records.
#pragma once

#include <cstdint>

#include "core/dataset_store.hpp"
#include "core/line_reader.hpp"
#include "core/session.hpp"

namespace tarvo {

struct RecordsRead {
  std::int32_t stored = 0;  // records added to the appender
  std::int32_t bad = 0;     // records reported and skipped
  bool store_full = false;  // the store ran out of room; the dataset must be dropped
};

// Reads fixed-column HKLF 4 (or, with `amplitudes`, HKLF 3) records until the
// terminator, a ";" in column 1 or the end of the file. Each unreadable
// record is reported on the console and skipped.
RecordsRead read_fixed_column_records(Session& s, LineReader& in, DatasetAppender& out, bool amplitudes);

// Factor that brings the largest intensity into 999 .. 9999.99 by powers of
// ten; 1 when the largest intensity is not a positive number or no power of
// ten within single precision does it.
float scale_factor(float largest_intensity);

struct Treatment {
  float factor = 1.0f;
  float mean_i_over_sigma = 0.0f;
};

// Treats stored records first..last as newly read: sigma at least 0.0001;
// amplitudes (F, sigma(F)) turned into intensities; everything scaled by
// scale_factor of the largest intensity (the console is told when the factor
// is not 1); then the mean I/sigma.
Treatment treat_new_records(Session& s, std::int32_t first, std::int32_t last, bool amplitudes);

// Reindexes stored records first..last by sabs.index_matrix.
void reindex_new_records(Session& s, std::int32_t first, std::int32_t last);

}  // namespace tarvo
