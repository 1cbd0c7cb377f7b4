// Row: the slots of one variable layout, exchanged between operators. Row buffers are recycled
// through a per-thread pool of at most kRowPoolCapacity buffers, so steady-state pulls do not
// allocate.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "cypher/frame/slot_value.h"

namespace lumivale::cypher::frame {

inline constexpr std::size_t kRowPoolCapacity = 2048;

using SlotBuffer = std::vector<SlotValue>;

class Row {
 public:
  Row() = default;
  explicit Row(SlotBuffer slots) : slots_(std::move(slots)) {}
  // Hands the buffer back to this thread's pool.
  ~Row() { recycle(); }
  Row(Row&& other) noexcept : slots_(std::exchange(other.slots_, SlotBuffer())) {}
  Row& operator=(Row&& other) noexcept {
    if (this != &other) {
      recycle();
      slots_ = std::exchange(other.slots_, SlotBuffer());
    }
    return *this;
  }
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  // Requires i < size().
  const SlotValue& operator[](std::size_t i) const { return slots_[i]; }
  SlotValue& operator[](std::size_t i) { return slots_[i]; }
  std::span<const SlotValue> slots() const { return slots_; }
  std::span<SlotValue> slots() { return slots_; }

  // Takes the buffer out (the row is left empty) and releases it to the pool; a row without an
  // allocation releases nothing.
  void recycle();
  // Takes the buffer out; the row is left empty and the caller owns the buffer.
  SlotBuffer take_buffer() { return std::exchange(slots_, SlotBuffer()); }

 private:
  SlotBuffer slots_;
};

// Asks the cache for the row's cells ahead of their use: rows made on the pool and then reordered
// lie far apart, and a loop over them waits on memory at every row otherwise.
inline void prefetch_row(const Row& row) {
  const char* cells = reinterpret_cast<const char*>(row.slots().data());
  __builtin_prefetch(cells);
  if (row.size() * sizeof(SlotValue) > 64) __builtin_prefetch(cells + 64);
}

// How many rows ahead prefetch_row looks.
inline constexpr std::size_t kRowsAhead = 8;

// A row of n null slots: reuses the buffer released last on this thread, or allocates exactly n.
Row acquire_row(std::size_t n);

// An empty buffer: the one released last on this thread, or a new one without allocating.
SlotBuffer take_empty_buffer();

// Keeps the buffer in this thread's pool, every slot reset to null (boxed values dropped), when the
// pool exists and holds fewer than kRowPoolCapacity buffers; frees it otherwise. Never allocates,
// so rows may be released while an out-of-memory error unwinds.
void release_row_buffer(SlotBuffer&& buffer);

// A row holding copies of the slots (boxed values deep-copied), in a pooled buffer.
Row clone_row(std::span<const SlotValue> slots);

// Releases every row of `rows` and empties it: from many rows on, spread over the pool's workers,
// where one thread alone would spend about as long freeing them as the pool took to make them (a
// statement ended by its deadline would answer that much later). Never throws: an unwinding error
// may call it.
void release_rows(std::vector<Row>& rows) noexcept;

// release_rows for rows kept in lists (one per group, say), the lists left empty.
void release_rows(std::vector<std::vector<Row>>& lists) noexcept;

// Releases its vector's rows through release_rows when it goes, however the scope ends; the
// vector must outlive it and must not be the scope's return value.
template <class Rows>
class RowsRelease {
 public:
  explicit RowsRelease(Rows& rows) : rows_(rows) {}
  ~RowsRelease() { release_rows(rows_); }
  RowsRelease(const RowsRelease&) = delete;
  RowsRelease& operator=(const RowsRelease&) = delete;

 private:
  Rows& rows_;
};

// Number of buffers pooled on this thread.
std::size_t row_pool_size();

}  // namespace lumivale::cypher::frame
