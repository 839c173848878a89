// How equivalent reflections are grouped when they are merged or compared.
#pragma once

namespace tarvo {

// Also the selection mode of a work list, capped at 3.
enum MergeMode : int {
  kMergeNone = 0,       // every reflection its own group
  kMergeIdentical = 1,  // identical indices on the current cell
  kMergeSymmetry = 2,   // symmetry equivalents, Friedel opposites apart
  kMergeAll = 3,        // symmetry equivalents and Friedel opposites
  kMergeAnomalous = 4,  // grouped as kMergeAll, Friedel halves kept apart
};

}  // namespace tarvo
