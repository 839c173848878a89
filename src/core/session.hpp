// Everything one run of the program holds: the shared records, the dataset
// store, the listing file and the front ends. Every procedure takes the
// session by reference.
#pragma once

#include "core/listing.hpp"
#include "core/records.hpp"
#include "core/store.hpp"

namespace tarvo {

class Console;
class PlotDevice;

// Ending the program: thrown by `final` and caught only in main, so that the
// listing file is closed by its destructor.
struct ProgramEnd {
  int status = 0;
};

// The records that adding or deleting a dataset changes: the store, the
// number of records it holds, and the dataset table.
struct StoredDatasets {
  Store& store;
  std::int32_t& reflection_count;
  Laue& laue;
};

struct Session {
  explicit Session(Console& c) : console(c) {}

  Laue laue;
  Gabe gabe;
  Symm symm;
  Sabs sabs;
  Cont cont;
  Disp disp;
  P3 p3;
  Patt patt;
  Gui gui;
  Spag spag;
  RunState run;

  Store store;
  Listing listing;
  Console& console;
  // The plot window that winit ... wchar draw in; none: no display, and every
  // plot draws nothing on screen.
  PlotDevice* plot = nullptr;

  // What DatasetAppender and delete_dataset change.
  StoredDatasets datasets() { return {store, symm.reflection_count, laue}; }
};

}  // namespace tarvo
