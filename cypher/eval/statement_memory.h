// What a running statement holds: rows, hash tables, sort buffers, collected lists and paths,
// accounted by the parts that hold them as they grow and shrink. A statement that holds more than
// the process's memory limit fails with the memory error at the growth that took it there; the
// resident-set test of check_query_limits stays as the guard for what no part accounts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/frame/row.h"

namespace lumivale::cypher::eval {

// A statement that held at least this much hands the allocator's freed pages back when it ends,
// so the next statement is measured against what is really in use (the allocator's cache of
// empty segments, which a like statement takes over, goes back after the allocator's delay).
inline constexpr std::uint64_t kReleaseFreedAfterBytes = std::uint64_t{64} << 20;

// A hash table's entry beside its value: links, stored hash, bucket and allocation.
inline constexpr std::uint64_t kHashEntryBytes = 40;

// The counter of one statement, shared by its context and the copies its parallel workers run
// under. Thread-safe.
class StatementMemory {
 public:
  StatementMemory() = default;
  // Releases freed pages when the statement's peak reached kReleaseFreedAfterBytes; a statement
  // the memory limit refused hands them back at once, so the process is under the limit again
  // when its failure is answered.
  ~StatementMemory();
  StatementMemory(const StatementMemory&) = delete;
  StatementMemory& operator=(const StatementMemory&) = delete;

  // Adds to what the statement holds; true when it now holds more than `limit` (0: no limit).
  bool grow(std::uint64_t bytes, std::uint64_t limit);
  void shrink(std::uint64_t bytes) noexcept;
  std::uint64_t held() const { return held_.load(std::memory_order_relaxed); }
  std::uint64_t peak() const { return peak_.load(std::memory_order_relaxed); }
  // The memory limit refused the statement (by its count or by the resident set).
  void note_refused() noexcept { refused_.store(true, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> held_{0};
  std::atomic<std::uint64_t> peak_{0};
  std::atomic<bool> refused_{false};
};

// Bytes that every charge of the process holds together, statements with and without a context;
// 0 whenever no statement runs.
std::uint64_t charged_bytes_in_process();

// One part's share of its statement's memory. Growth and shrinkage collect locally and reach the
// statement's counter (the context installed at the first change) a block at a time, so the hot
// path is an addition; the limit is tested at every block. Whatever is still charged goes back on
// destruction, also while an error unwinds. Without a context the charge is tested on its own.
class MemoryCharge {
 public:
  static constexpr std::int64_t kBlock = 256 << 10;

  MemoryCharge() = default;
  ~MemoryCharge() { reset(); }
  MemoryCharge(MemoryCharge&& other) noexcept;
  MemoryCharge& operator=(MemoryCharge&& other) noexcept;
  MemoryCharge(const MemoryCharge&) = delete;
  MemoryCharge& operator=(const MemoryCharge&) = delete;

  // Throws the memory error when the statement then holds more than the memory limit.
  void add(std::uint64_t bytes) {
    pending_ += static_cast<std::int64_t>(bytes);
    if (pending_ >= kBlock) flush();
  }
  void sub(std::uint64_t bytes) noexcept {
    pending_ -= static_cast<std::int64_t>(bytes);
    if (pending_ <= -kBlock) flush_release();
  }
  // Gives back everything.
  void reset() noexcept;
  // What the part holds by its own count.
  std::uint64_t bytes() const {
    const std::int64_t total = static_cast<std::int64_t>(charged_) + pending_;
    return total > 0 ? static_cast<std::uint64_t>(total) : 0;
  }

 private:
  void flush();
  void flush_release() noexcept;

  std::shared_ptr<StatementMemory> target_;
  std::uint64_t charged_ = 0;
  std::int64_t pending_ = 0;
};

// Makes room in `list` for one more element, charging what the room costs: a vector holds its
// capacity, not its size, and grows by doubling, so the growth is charged as a whole before it is
// allocated (and the limit refuses it in time). The elements' own heap bytes are the caller's.
template <class T>
void reserve_one_charged(std::vector<T>& list, MemoryCharge& charge) {
  if (list.size() < list.capacity()) return;
  const std::size_t next = list.capacity() < 8 ? 8 : list.capacity() * 2;
  charge.add((next - list.capacity()) * sizeof(T));
  list.reserve(next);
}

// Heap bytes a value owns beyond its own inline size (estimates of the allocations, not exact).
std::uint64_t value_heap_bytes(const CypherValue& value);

// What a builder of many values (a list of lists or pairs, a flattened list) holds while it
// builds: its list's room, then each element's own heap bytes as it comes, charged to the
// statement with the resident set read every few megabytes, so that many small values fail the
// memory limit as one large one does. Given back when the builder is done, as a list
// comprehension's charge is: the value is then its statement's, under the resident-set guard.
class BuildCharge {
 public:
  // Room for `slots` more values in the list being built.
  void room(std::uint64_t slots) { add(slots * sizeof(CypherValue)); }
  // A value put in the list: what it holds beyond its slot.
  void element(const CypherValue& value) { add(value_heap_bytes(value)); }
  // Throws the memory error when the statement or the process passes the memory limit.
  void add(std::uint64_t bytes);

 private:
  // Small values come fast: the resident set is read often enough to stop them near the limit.
  static constexpr std::uint64_t kResidentTestEvery = std::uint64_t{4} << 20;
  MemoryCharge held_;
  std::uint64_t next_test_ = kResidentTestEvery;
};
// Bytes a row holds: its slot buffer and what its boxed slots own.
std::uint64_t row_bytes(const frame::Row& row);

}  // namespace lumivale::cypher::eval
