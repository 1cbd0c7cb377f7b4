// Integer columns of node properties kept beside the node table: for one property key, the value
// and presence byte of every record in storage order, as CompactProps::get_ints answers them. A
// scan of an integer property reads 9 bytes a node from a column instead of each node's record.
//
// A column is exact for one state of the table: it carries the table's change count from when it
// was built and is never used once the table changed since (any write to a node record, any node
// created or deleted counts). It is built only for a key read over about a whole table's worth of
// rows since the last change, so a workload of small reads between writes never pays for it;
// at most kMaxColumns columns are kept, the least recently used dropped first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace lumivale::core {

// One key's integer column over a node table, by storage position.
struct NodeIntColumn {
  std::uint32_t key = 0;
  std::uint64_t stamp = 0;  // the table's change count it is exact for
  std::vector<std::int64_t> values;  // set where present is kPresentInt
  std::vector<std::uint8_t> present;
  bool ascending = false;  // node ids rise with storage position
  bool all_ints = false;  // no cell holds a value of another kind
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
  // values and present for `table_rows` records); else none. Safe from many threads at once.
  template <class Build>
  std::shared_ptr<const Column> find_or_build(std::uint32_t key, std::uint64_t stamp,
                                              std::size_t rows, std::size_t table_rows,
                                              Build&& build) const {
    std::lock_guard lock(mutex_);
    // Change counts only grow: a column of an older one is never used again.
    std::erase_if(columns_, [&](const auto& c) { return c->stamp != stamp; });
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i]->key != key || columns_[i]->stamp != stamp) continue;
      touch(i);
      return columns_.back();
    }
    Pending* pending = nullptr;
    for (Pending& p : pending_) {
      if (p.key == key) pending = &p;
    }
    if (pending == nullptr) {
      if (pending_.size() == kMaxPending) pending_.erase(pending_.begin());
      pending = &pending_.emplace_back(Pending{key, stamp, 0});
    }
    if (pending->stamp != stamp) *pending = Pending{key, stamp, 0};
    pending->rows += rows;
    if (pending->rows < table_rows) return nullptr;
    auto column = std::make_shared<Column>();
    column->key = key;
    column->stamp = stamp;
    column->values.resize(table_rows);
    column->present.resize(table_rows);
    build(*column);
    if (columns_.size() == kMaxColumns) columns_.erase(columns_.begin());
    columns_.push_back(std::move(column));
    std::erase_if(pending_, [&](const Pending& p) { return p.key == key; });
    return columns_.back();
  }

  void clear() {
    std::lock_guard lock(mutex_);
    columns_.clear();
    pending_.clear();
  }

  // Bytes the columns hold.
  std::size_t heap_bytes() const {
    std::lock_guard lock(mutex_);
    std::size_t bytes = 0;
    for (const auto& c : columns_) {
      bytes += c->values.capacity() * sizeof(std::int64_t) + c->present.capacity();
    }
    return bytes;
  }

 private:
  struct Pending {
    std::uint32_t key;
    std::uint64_t stamp;
    std::size_t rows;
  };
  // Moves column i to the end, the most recently used place.
  void touch(std::size_t i) const {
    if (i + 1 == columns_.size()) return;
    auto c = std::move(columns_[i]);
    columns_.erase(columns_.begin() + static_cast<std::ptrdiff_t>(i));
    columns_.push_back(std::move(c));
  }

  mutable std::mutex mutex_;
  mutable std::vector<std::shared_ptr<const Column>> columns_;
  mutable std::vector<Pending> pending_;
};

}  // namespace lumivale::core
