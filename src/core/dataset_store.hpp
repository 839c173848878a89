// Operations on the dataset store: appending and deleting datasets, selecting
// the reflections of a dataset on the current cell, and sorting the selection
// so that equivalents lie together.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/cell_geometry.hpp"
#include "core/crystal_frame.hpp"
#include "core/keep_alive.hpp"
#include "core/parallel.hpp"
#include "core/record_sink.hpp"
#include "core/records_view.hpp"
#include "core/session.hpp"
#include "core/work_list.hpp"

namespace tarvo {

// Writes a new dataset after the last stored record. Records are added one by
// one; nothing is counted until commit(), so an abandoned or overflowing
// dataset leaves the store's counts as they were. The one sink of every new
// dataset; final, so that a reader holding the concrete type pays no virtual
// call per record.
class DatasetAppender final : public RecordSink {
 public:
  explicit DatasetAppender(StoredDatasets to);
  explicit DatasetAppender(Session& s) : DatasetAppender(s.datasets()) {}

  // False when the record would lie beyond the capacity (the store is full);
  // the caller then reports with badmem and abandons the dataset.
  bool add(std::int32_t h, std::int32_t k, std::int32_t l, float f, float sigma) override;
  // Number of records added so far.
  std::int32_t count() const override { return added_; }
  // Records that may still be added before the store is full.
  std::int64_t room() const { return to_.store.capacity - (static_cast<std::int64_t>(first_) + added_) + 1; }
  // Store index of added record j (1-based), for callers that rescale what
  // they have just added.
  std::int32_t record(std::int32_t j) const { return first_ + j - 1; }
  // The intensities and sigmas of the records added so far, for a caller
  // that rescales the dataset it has just made before committing it; valid
  // until the next add.
  std::span<float> added_intensities() const { return {to_.store.F.data() + first_, static_cast<std::size_t>(added_)}; }
  std::span<float> added_sigmas() const { return {to_.store.S.data() + first_, static_cast<std::size_t>(added_)}; }
  // And their indices, for a reader that keeps what refers to them.
  std::span<const std::int32_t> added_h() const { return {to_.store.H.data() + first_, static_cast<std::size_t>(added_)}; }
  std::span<const std::int32_t> added_k() const { return {to_.store.K.data() + first_, static_cast<std::size_t>(added_)}; }
  std::span<const std::int32_t> added_l() const { return {to_.store.L.data() + first_, static_cast<std::size_t>(added_)}; }
  // Counts the records, labels the dataset and makes it current. Callers
  // check store_has_room_for_dataset first: a 101st dataset throws
  // std::logic_error.
  void commit(std::string_view label);

 private:
  StoredDatasets to_;
  std::int32_t first_;
  std::int32_t added_ = 0;
};

// False when 100 datasets are stored: the menus then refuse to add one.
bool store_has_room_for_dataset(const Laue& laue);
inline bool store_has_room_for_dataset(const Session& s) { return store_has_room_for_dataset(s.laue); }

// Removes dataset d, keeping the order of the other records.
void delete_dataset(StoredDatasets datasets, int d);

// The selection of one stored reflection, prepared once for a pass over the
// store: offers stored record i to a work list, by mode: 0 or 1 indices on
// the frame's cell; 2 reduced to the unique symmetry equivalent; 3 or more,
// Friedel opposites counted as equivalent too. The frame's transform,
// centring are read when the selector is made, its operators while it is used.
class ReflectionSelector {
 public:
  using Operators = CrystalFrame::Operators;

  // With prepare false the operators are used as they stand: no set-up for a
  // selector that offers one reflection only.
  // The records are read through the view's pointers, so the arrays behind
  // it must outlive the selector (a RecordList must not grow meanwhile).
  ReflectionSelector(const RecordsView& records, WorkList& out, const CrystalFrame& frame, int mode,
                     bool prepare = true);
  ReflectionSelector(const Store& store, WorkList& out, const CrystalFrame& frame, int mode, bool prepare = true)
      : ReflectionSelector(records_view(store, store.capacity), out, frame, mode, prepare) {}
  // The selector reads the frame's operators where they stand, so the frame
  // must outlive it: a temporary frame would leave them dangling.
  ReflectionSelector(const RecordsView&, WorkList&, CrystalFrame&&, int, bool = true) = delete;
  ReflectionSelector(const Store&, WorkList&, CrystalFrame&&, int, bool = true) = delete;
  // Changes nothing in the selector itself: several threads may offer at
  // once when each writes work entries at positions of its own. A taken
  // entry is entry ++nw of the work list; its `order` is itself.
  void offer(std::int32_t i, std::int32_t& nw) { take(i, nw, true); }
  // The same for a writer of reflection files: what lands on 0 0 0 is no
  // reflection, and is not taken (its readers would take it for the end of
  // the data, and its value must not set the scale of the others).
  void offer_reflection(std::int32_t i, std::int32_t& nw) {
    const std::int32_t before = nw;
    take(i, nw, true);
    if (nw > before && out_.h[nw] == 0 && out_.k[nw] == 0 && out_.l[nw] == 0) nw = before;
  }
  // The same inside a fill of select_in_blocks, which writes the order of
  // every entry itself once the entries are together.
  void offer_in_block(std::int32_t i, std::int32_t& nw) { take(i, nw, false); }

 private:
  void prepare_weights();
  void take(std::int32_t i, std::int32_t& nw, bool with_order);

  const std::int32_t* H_;
  const std::int32_t* K_;
  const std::int32_t* L_;
  WorkList& out_;
  int mode_;
  char lattice_;
  std::array<double, 9> transform_;
  // A transform of small whole numbers (the identity above all) also as
  // integers: the indices on the current cell are then exact without
  // rounding, and the same as the general path finds.
  bool whole_transform_ = false;
  std::array<std::int64_t, 9> whole_{};
  // Not a copy: maxhkl makes a selector for every reflection it offers.
  const Operators& operators_;
  int operator_count_;  // clamped to 0..kMaxOperators
  // When every rotation entry is a small whole number, each operator is also
  // kept as the three integer weights that take (h, k, l) straight to the
  // ordering key of its image, and gain_ bounds how much an operator can
  // enlarge an index.
  bool weighted_ = false;
  // Friedel opposites equivalent and the operators in pairs R, -R: only one
  // of each pair is kept in weight_.
  bool paired_ = false;
  int weighted_count_ = 0;
  std::int64_t gain_ = 0;
  std::array<std::array<std::int64_t, 3>, Symm::kMaxOperators + 1> weight_;  // [1..weighted_count_]
};

// One stored record offered to a work list by a selector made for it alone:
// a loop over many records makes one ReflectionSelector and offers them all.
void maxhkl(const RecordsView& records, WorkList& out, const CrystalFrame& frame, std::int32_t i, std::int32_t& nw,
            int mode);
inline void maxhkl(const Store& store, WorkList& out, const CrystalFrame& frame, std::int32_t i, std::int32_t& nw,
                   int mode) {
  maxhkl(records_view(store, store.capacity), out, frame, i, nw, mode);
}

// A selection over all threads. The store records 1..n are cut into blocks of
// kSelectionBlock; fill(block, begin, end, nw) offers records begin..end-1 of
// one block with nw entering as begin - 1, so that each block writes its work
// entries over its own positions of `out` (whose capacity is at least n), and
// leaves nw past its last entry (an entry it takes back, it takes back by
// lowering nw). The entries are then moved together in block order: the work
// list (record, h, k, l, and sign with_sign; order the identity) is the one a
// single loop of offer over 1..n makes, and out.count its length. With
// with_values the values fill may write at each new entry (intensity, sigma
// and tag) are moved together with the entries as well. `alive` ticks after
// every block.
inline constexpr std::int32_t kSelectionBlock = 1 << 15;
void compact_work_entries(WorkList& out, const std::vector<std::int32_t>& made, bool with_sign, bool with_values);

template <typename Fill>
std::int32_t select_in_blocks(KeepAlive& alive, WorkList& out, std::int32_t n, bool with_sign, bool with_values,
                              Fill&& fill) {
  const std::int64_t last = std::int64_t{n} + 1;
  std::vector<std::int32_t> made(static_cast<std::size_t>(block_count(1, last, kSelectionBlock)));
  parallel_blocks(alive, 1, last, kSelectionBlock, [&](std::int64_t b, std::int64_t begin, std::int64_t end) {
    std::int32_t nw = static_cast<std::int32_t>(begin - 1);
    fill(b, static_cast<std::int32_t>(begin), static_cast<std::int32_t>(end), nw);
    made[static_cast<std::size_t>(b)] = nw - static_cast<std::int32_t>(begin - 1);
  });
  compact_work_entries(out, made, with_sign, with_values);
  return out.count;
}

// Stable sort of source[1..n] into destination[1..n] by key[entry], entries
// with equal keys in source order. A counting sort over the key range present,
// or a comparison sort when the keys are spread far wider than the entries.
// False, with nothing written, only when memory for the counting table cannot
// be had.
bool try_insort(std::int32_t n, const StoreArray<std::int32_t>& source, StoreArray<std::int32_t>& destination,
                const StoreArray<std::int32_t>& key);

// The room the sort of a work list works in besides the list: a second order
// buffer and the keys of its long-list sort, one entry each per entry of the
// list. Taken at the first sort that needs it, for the list's whole capacity
// (memory not written costs nothing), and kept: a caller that sorts one list
// again and again (the trial groups of a search) keeps a SortRoom beside it
// and pays for the memory, and its first touch, once.
struct SortRoom {
  std::int32_t capacity = 0;
  StoreArray<std::int32_t> spare, keys;
  // Set by a caller that has no use for the Friedel signs of its list after
  // the selection: the sort then keeps its keys in the list's `sign` array,
  // which a selection of mode 2 or 3 has written anyway, instead of in memory
  // of its own. The signs are lost.
  bool keys_in_sign = false;
};

// Orders the work list: afterwards order[1..count] lists the entries by l,
// then k, then h of their indices, equivalents adjacent and in the order
// `order` gave them before (entry order after a selection). Without a room
// of the caller's, the sort takes one for this call alone. False only when
// memory for the room or for a counting table cannot be had.
bool try_sort_work_list(WorkList& w);
bool try_sort_work_list(WorkList& w, SortRoom& room);

// The same, and run_starts[1..count] (resized to count + 1) says which
// positions of the sorted list begin a run of equal indices (1) and which
// continue one (0). The counting sort knows where each index's run begins,
// so later walks need not look up the indices of neighbours, which lie
// anywhere in memory.
bool try_sort_work_list(WorkList& w, std::vector<std::uint8_t>& run_starts);
bool try_sort_work_list(WorkList& w, std::vector<std::uint8_t>& run_starts, SortRoom& room);
// The same in long work: `alive` ticks between the passes of the sort and
// after every block of them. Without a room of the caller's, the room is
// given back as the call returns, before the work that follows takes its
// own memory.
bool try_sort_work_list(WorkList& w, KeepAlive& alive);
bool try_sort_work_list(WorkList& w, std::vector<std::uint8_t>& run_starts, KeepAlive& alive);
bool try_sort_work_list(WorkList& w, SortRoom& room, KeepAlive& alive);
bool try_sort_work_list(WorkList& w, std::vector<std::uint8_t>& run_starts, SortRoom& room, KeepAlive& alive);

}  // namespace tarvo
