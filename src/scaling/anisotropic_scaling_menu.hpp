// Dataset-menu options U and Z: the dialogue of the anisotropic and local
// scaling and the expansion to the triclinic set.
#pragma once

#include <cstdint>
#include <vector>

#include "core/merge_mode.hpp"
#include "core/session.hpp"
#include "scaling/anisotropic_scaling.hpp"

namespace tarvo {

// Expansion to triclinic (`option` 'Z') or anisotropic/local scaling ('U'),
// with Friedel opposites merged or kept apart as `mode` says.
void scanis(Session& s, char option, MergeMode mode);

// Local scaling of the current dataset without its dialogue: local_scale on
// the list triclinic_list(..., 3, true) has just made of it, its records
// stored as the new current dataset "Anis [M]". The caller has checked that a
// dataset can be added.
LocalScaleResult store_local_scale(Session& s, TriclinicList& list, const LocalRadius& radius,
                                   std::vector<std::int64_t>* counts = nullptr);

}  // namespace tarvo
