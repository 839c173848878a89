// Storing a dataset an analysis of this folder has made.
#pragma once

#include <string_view>

#include "core/session.hpp"
#include "scaling/new_dataset.hpp"

namespace tarvo {

// Appends the records as a new dataset labelled `label`, which becomes the
// current one. False, with nothing stored, when they do not fit after the
// stored records. The caller has checked that a dataset can be added.
bool store_new_dataset(Session& s, const NewDataset& records, std::string_view label);

}  // namespace tarvo
