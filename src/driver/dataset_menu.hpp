// The dataset menu: list, choose, label, delete, read and cut datasets, and
// start the analyses that work on the current dataset.
#pragma once

#include <vector>

#include "core/session.hpp"

namespace tarvo {

enum class DatasetMenuEnd {
  kExit,         // back to the main menu
  kCellChanged,  // a new original cell was given: the current cell must follow
};

DatasetMenuEnd dataset_menu(Session& s);

// The resolution metric of the current cell (s.run.X) and the index matrix
// (inverse of cell_transform).
void metric_step(Session& s);

// Number of stored reflections of each dataset, indexed by dataset number.
std::vector<int> dataset_sizes(const Session& s);

}  // namespace tarvo
