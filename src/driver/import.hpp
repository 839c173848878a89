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

// Whether the factor that the intensity `largest` calls for would write
// `next` (the largest magnitude among the other intensities, when above 0)
// as 0.00 in the F8.2 fields of the files written: the factor is there to
// bring the data onto the range of those fields, and one that empties the
// others serves no record but one.
bool empties_the_rest(float largest, float next);

// The records set aside because their intensity is far beyond the rest,
// with the largest of them.
struct FarBeyond {
  std::int32_t count = 0;
  std::int32_t h = 0, k = 0, l = 0;
  float intensity = 0.0f;
};

struct Treatment {
  float factor = 1.0f;
  float mean_i_over_sigma = 0.0f;
  std::int32_t last = 0;  // the last record kept
  FarBeyond far_beyond;
};

// Treats stored records first..last as newly read: sigma at least 0.0001;
// amplitudes (F, sigma(F)) turned into intensities; the records whose
// intensity is far beyond the rest (empties_the_rest, from the largest down)
// taken out of the store, the others moved up in their order; everything
// kept scaled by scale_factor of the largest intensity kept (the console is
// told when the factor is not 1); then the mean I/sigma.
Treatment treat_new_records(Session& s, std::int32_t first, std::int32_t last, bool amplitudes);

// Reindexes stored records first..last by sabs.index_matrix.
void reindex_new_records(Session& s, std::int32_t first, std::int32_t last);

}  // namespace tarvo
