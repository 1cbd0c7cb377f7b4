// Integer columns of node properties kept beside the node table: for one property key, the value
// and presence byte of every record in storage order, as CompactProps::get_ints answers them. A
// scan of an integer property reads 9 bytes a node from a column instead of each node's record.
//
// A column is exact for one state of the table: it carries the table's change count from when it
// was built and is never used once the table changed since (any write to a node record, any node
// created or deleted counts). It is built only for a key read over about a whole table's worth of
// rows since the last change, so a workload of small reads between writes never pays for it;
// at most kMaxColumns columns are kept, the least recently used dropped first.
// Readers find a built column without taking a lock; the one whose reads complete a table's
// worth builds it outside the lock while the others keep reading the records.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/id_map.h"

namespace lumivale::core {

// One key's integer column over a node table, by storage position.
struct NodeIntColumn {
  std::uint32_t key = 0;
  std::uint64_t stamp = 0;  // the table's change count it is exact for
  std::vector<std::int64_t> values;  // set where present is kPresentInt
  std::vector<std::uint8_t> present;
  bool ascending = false;  // node ids rise with storage position
  bool all_ints = false;  // no cell holds a value of another kind
  std::uint64_t held = 0;  // cells holding a value of any kind (present not 0)
};

// Reads of one integer property of single nodes from a column kept beside the node table, by id:
// each read answers what CompactProps::get_int of the node's record answers, while the table
// stays as it was when the column was built (its change count is compared at every read). The
// table and its positions must outlive the reader.
class NodeIntCells {
 public:
  // What read() answers where the column cannot: the table changed since, or the id is no node.
  static constexpr std::uint8_t kNoCell = 0xFF;

  NodeIntCells() = default;
  NodeIntCells(std::shared_ptr<const NodeIntColumn> column, const IdPositions& positions,
               const std::uint64_t& changes)
      : column_(std::move(column)), positions_(&positions), changes_(&changes) {}

  explicit operator bool() const { return column_ != nullptr; }
  // Requires a column.
  const NodeIntColumn& column() const { return *column_; }
  // kPresentInt with `out` set, 0 for no value (or null), kPresentOther for a value of another
  // kind, kNoCell where the column cannot tell.
  std::uint8_t read(std::uint64_t node, std::int64_t& out) const {
    if (*changes_ != column_->stamp) return kNoCell;
    const std::uint32_t pos = positions_->find(node);
    if (pos == IdPositions::kAbsent) return kNoCell;
    const std::uint8_t held = column_->present[pos];
    if (held == kPresentInt) out = column_->values[pos];
    return held;
  }

 private:
  std::shared_ptr<const NodeIntColumn> column_;
  const IdPositions* positions_ = nullptr;
  const std::uint64_t* changes_ = nullptr;
};

class NodeColumnCache {
 public:
  static constexpr std::size_t kMaxColumns = 4;
  static constexpr std::size_t kMaxPending = 16;

  using Column = NodeIntColumn;

  NodeColumnCache() = default;
  // A copy or a moved-to store starts without columns: they describe the table they were built
  // from.
  NodeColumnCache(const NodeColumnCache&) {}
  NodeColumnCache(NodeColumnCache&&) noexcept {}
  NodeColumnCache& operator=(const NodeColumnCache&) {
    clear();
    return *this;
  }
  NodeColumnCache& operator=(NodeColumnCache&&) noexcept {
    clear();
    return *this;
  }

  // The column of `key` exact for `stamp`. Without one, counts `rows` read the slow way and, once
  // they reach `table_rows` since the table last changed, builds it with `build` (which fills
  // values and present for `table_rows` records); else none. Safe from many threads at once: a
  // built column is found without the lock, and a column is built outside it, by the one caller
  // whose rows reached the table's (the others read the slow way meanwhile).
  template <class Build>
  std::shared_ptr<const Column> find_or_build(std::uint32_t key, std::uint64_t stamp,
                                              std::size_t rows, std::size_t table_rows,
                                              Build&& build) const {
    if (auto found = find(key, stamp)) return found;
    {
      std::lock_guard lock(mutex_);
      clock_.fetch_add(1, std::memory_order_relaxed);
      // Change counts only grow: a column of an older one is never used again.
      for (auto& slot : slots_) {
        const auto c = slot.load(std::memory_order_acquire);
        if (c && c->stamp != stamp) slot.store(nullptr, std::memory_order_release);
      }
      // Another caller may have placed it since.
      if (auto found = find(key, stamp)) return found;
      Pending* pending = nullptr;
      for (Pending& p : pending_) {
        if (p.key == key) pending = &p;
      }
      if (pending == nullptr) {
        if (pending_.size() == kMaxPending) {
          // The oldest pending key not being built makes room.
          const auto idle = std::find_if(pending_.begin(), pending_.end(),
                                         [](const Pending& p) { return !p.building; });
          if (idle == pending_.end()) return nullptr;
          pending_.erase(idle);
        }
        pending = &pending_.emplace_back(Pending{key, stamp, 0, false});
      }
      if (pending->stamp != stamp) {
        if (pending->building) return nullptr;  // an older state's column is being built
        *pending = Pending{key, stamp, 0, false};
      }
      if (pending->building) return nullptr;
      pending->rows += rows;
      if (pending->rows < table_rows) return nullptr;
      pending->building = true;
    }
    std::shared_ptr<Column> column;
    try {
      column = std::make_shared<Column>();
      column->key = key;
      column->stamp = stamp;
      column->values.resize(table_rows);
      column->present.resize(table_rows);
      build(*column);
    } catch (...) {
      std::lock_guard lock(mutex_);
      std::erase_if(pending_, [&](const Pending& p) { return p.key == key && p.building; });
      throw;
    }
    std::lock_guard lock(mutex_);
    std::erase_if(pending_, [&](const Pending& p) { return p.key == key && p.building; });
    place(column);
    return column;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    for (auto& slot : slots_) slot.store(nullptr, std::memory_order_release);
    pending_.clear();
  }

  // Bytes the columns hold.
  std::size_t heap_bytes() const {
    std::size_t bytes = 0;
    for (const auto& slot : slots_) {
      if (const auto c = slot.load(std::memory_order_acquire)) {
        bytes += c->values.capacity() * sizeof(std::int64_t) + c->present.capacity();
      }
    }
    return bytes;
  }

 private:
  struct Pending {
    std::uint32_t key;
    std::uint64_t stamp;
    std::size_t rows;
    bool building;  // a caller is building its column outside the lock
  };

  // The built column of `key` exact for `stamp`, without the lock; marks its slot used.
  std::shared_ptr<const Column> find(std::uint32_t key, std::uint64_t stamp) const {
    for (std::size_t i = 0; i < kMaxColumns; ++i) {
      auto c = slots_[i].load(std::memory_order_acquire);
      if (!c || c->key != key || c->stamp != stamp) continue;
      const std::uint64_t now = clock_.load(std::memory_order_relaxed);
      if (used_[i].load(std::memory_order_relaxed) != now) {
        used_[i].store(now, std::memory_order_relaxed);
      }
      return c;
    }
    return nullptr;
  }
  // Under the lock: puts a new column in an empty slot, else in the least recently used one; not
  // at all when the table changed since (a newer state's column is kept).
  void place(std::shared_ptr<const Column> column) const {
    for (const auto& slot : slots_) {
      const auto c = slot.load(std::memory_order_acquire);
      if (c && c->stamp > column->stamp) return;
    }
    std::size_t at = 0;
    std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = 0; i < kMaxColumns; ++i) {
      const auto c = slots_[i].load(std::memory_order_acquire);
      const std::uint64_t used = c ? used_[i].load(std::memory_order_relaxed) : 0;
      if (!c || c->stamp != column->stamp) {
        at = i;
        break;
      }
      if (used < oldest) oldest = used, at = i;
    }
    used_[at].store(clock_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    slots_[at].store(std::move(column), std::memory_order_release);
  }

  mutable std::mutex mutex_;  // the pending counts and the placing of columns
  mutable std::array<std::atomic<std::shared_ptr<const Column>>, kMaxColumns> slots_;
  // When each slot was last used, on a clock that ticks once per call missing a column.
  mutable std::array<std::atomic<std::uint64_t>, kMaxColumns> used_{};
  mutable std::atomic<std::uint64_t> clock_{0};
  mutable std::vector<Pending> pending_;
};

}  // namespace lumivale::core
