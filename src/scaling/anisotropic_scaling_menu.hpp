// Dataset-menu options U and Z: the dialogue of the anisotropic and local
// scaling and the expansion to the triclinic set.
#pragma once

#include "core/merge_mode.hpp"
#include "core/session.hpp"

namespace tarvo {

// Expansion to triclinic (`option` 'Z') or anisotropic/local scaling ('U'),
// with Friedel opposites merged or kept apart as `mode` says.
void scanis(Session& s, char option, MergeMode mode);

}  // namespace tarvo
