// R(sym) of a trial Laue group in a trial cell.
#pragma once

#include <cstdint>
#include <vector>

#include "core/session.hpp"
#include "core/dataset_store.hpp"
#include "core/keep_alive.hpp"
#include "core/work_list.hpp"

namespace tarvo {

// The agreement of one dataset with a trial Laue group.
struct TrialRsym {
  float rsym = 0;       // sum |group mean - set mean| / sum set mean
  int equivalents = 0;  // N(eq): sets that took part beyond the first of their group
  // The sort of the work list got no memory: rsym and equivalents mean nothing.
  bool no_working_space = false;
};

// Merges the reflections of `dataset` among store records 1..reflection_count
// as Laue class `laue` (1..14, else std::out_of_range) demands, on the cell
// reached from the stored indices by `matrix` with centring `lattice`. The
// operators are the group's own, built here. `alive` ticks all along.
TrialRsym trial_rsym(const Store& store, std::int32_t reflection_count, int dataset, int laue, char lattice,
                     const Matrix3& matrix, KeepAlive& alive);
// The work space of trial_rsym, kept by a caller that tries several groups:
// on a large store, memory written for the first time costs more than the
// merge itself, so the work list (with the sort's own room) and the marks of
// its sorted runs serve every group.
struct TrialWork {
  // The walk reads no Friedel signs (the codes stand for the stored
  // indices): the sort keeps its keys where the selection wrote them.
  explicit TrialWork(std::int32_t capacity) : list(capacity) { sort_room.keys_in_sign = true; }
  WorkList list;
  SortRoom sort_room;
  std::vector<std::uint8_t> run_starts;
};
// The same in the caller's work space (a list with room for reflection_count
// entries, else std::length_error).
TrialRsym trial_rsym(const Store& store, std::int32_t reflection_count, int dataset, int laue, char lattice,
                     const Matrix3& matrix, TrialWork& work, KeepAlive& alive);

}  // namespace tarvo
