// The reflection import: the treatment of newly read records, exposed for the
// tests and for every reader's road (the readers themselves are in the core).
#pragma once

#include <cstdint>

#include "core/session.hpp"

namespace tarvo {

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
