// Plots of statistics against resolution, sigma normalisation, absorption
// corrections, indexing check and scaling, started from the dataset menu and
// the statistics tables. Each runs its own dialogue and returns to its caller.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/merge_mode.hpp"
#include "core/session.hpp"

namespace tarvo {

// Plots statistic `kind` (1 "<I/sig>" ... 11 "Anom-CC") of the current dataset
// against resolution: x the mean d of each shell, y the statistic, point by
// point; limit is the highest resolution of the data.
void plstat(Session& s, int kind, std::span<const float> x, std::span<const float> y, float limit,
            std::string_view title);
// Normalises or scales the sigmas of the current dataset in place.
void signor(Session& s);
// Face-indexed absorption correction of a file with direction cosines; `name`
// is the default file name, replaced by the name of the file it opened.
void gausab(Session& s, float& tolerance, std::string& name);
// Psi-scan absorption correction.
void empir(Session& s, float& tolerance);
// Indexing-consistency check against a reference dataset.
void chkind(Session& s);
// Least-squares scaling of several datasets.
void lscale(Session& s);
// Expansion to triclinic (option_letter Z) or anisotropic/local scaling (U),
// with Friedel opposites merged or kept apart as `mode` says.
void scanis(Session& s, MergeMode mode);

}  // namespace tarvo
