// R(sym) of a trial Laue group in a trial cell.
#pragma once

#include "core/session.hpp"

namespace tarvo {

// Merges the current dataset as Laue class `laue` (1..14) demands in the cell
// reached from the original indices by `matrix`, and gives R(sym) and the
// number of equivalents that took part. Leaves cell_transform and the space
// group as it found them; symmetry_operator_count is reset to 1.
void rmerge(Session& s, float& rsym, int laue, int& neq, const Matrix3& matrix);

}  // namespace tarvo
