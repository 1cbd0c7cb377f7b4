// The stored records of a graph and the handles through which reads hand them out: a handle
// either borrows the stored record (the store, the write transaction) or owns a copy (read views
// that must not lend memory a concurrent writer may change).
#pragma once

#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/compact_props.h"
#include "core/graph/label_ids.h"

namespace lumivale::core {

// A node's slot in the table: its property bytes (inline while small), its id and its labels,
// 64 bytes.
struct NodeRecord {
  CompactProps properties;
  std::uint64_t id = 0;
  LabelIds labels;
};
static_assert(sizeof(NodeRecord) == 64);

struct EdgeRecord {
  CompactProps properties;  // may be empty: promoted relationships keep an empty buffer
  std::uint64_t id = 0;
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  std::uint32_t type_id = 0;
};

// A relationship without properties; its id is the table key.
struct CompactEdgeRecord {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  std::uint32_t type_id = 0;
};

// One item of `adjacent_pairs`: source and target are always the relationship's own endpoints.
// A relationship's two ends and type, which never change after it is created.
struct EdgeEnds {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  std::uint32_t type_id = 0;
};

struct AdjacentEdge {
  std::uint64_t edge_id = 0;
  std::uint64_t neighbor_id = 0;
  std::uint64_t source_id = 0;
  std::uint64_t target_id = 0;
  std::uint32_t type_id = 0;

  friend bool operator==(const AdjacentEdge&, const AdjacentEdge&) = default;
};

// A record that is either borrowed from its owner or owned by the handle. A borrowed record stays
// valid only while no write can reach the store that lent it.
template <class Record>
class RecordRef {
 public:
  static RecordRef borrowed(const Record& record) { return RecordRef(&record); }
  static RecordRef owned(Record record) { return RecordRef(std::move(record)); }

  const Record& operator*() const { return get(); }
  const Record* operator->() const { return &get(); }
  const Record& get() const {
    if (const auto* p = std::get_if<const Record*>(&value_)) return **p;
    return std::get<Record>(value_);
  }
  bool is_borrowed() const { return std::holds_alternative<const Record*>(value_); }
  // An owned copy, whatever the handle holds.
  Record to_owned() const& { return get(); }
  Record to_owned() && {
    if (is_borrowed()) return get();
    return std::move(std::get<Record>(value_));
  }

 private:
  explicit RecordRef(const Record* p) : value_(p) {}
  explicit RecordRef(Record r) : value_(std::move(r)) {}
  std::variant<const Record*, Record> value_;
};

using NodeRef = RecordRef<NodeRecord>;
using EdgeRef = RecordRef<EdgeRecord>;

// A node's raw adjacency list, borrowed from the store or owned as a copy. Moving the handle keeps
// an owned list where it is, so the view stays valid.
class AdjacencyRef {
 public:
  AdjacencyRef() = default;
  static AdjacencyRef borrowed(AdjList entries) {
    AdjacencyRef r;
    r.view_ = entries;
    return r;
  }
  static AdjacencyRef owned(std::vector<AdjEntry> entries) {
    AdjacencyRef r;
    r.owned_ = std::move(entries);
    r.view_ = r.owned_;
    return r;
  }
  AdjacencyRef(AdjacencyRef&& other) noexcept
      : owned_(std::move(other.owned_)), view_(other.view_) {
    other.view_ = {};
  }
  AdjacencyRef& operator=(AdjacencyRef&& other) noexcept {
    owned_ = std::move(other.owned_);
    view_ = other.view_;
    other.view_ = {};
    return *this;
  }
  AdjacencyRef(const AdjacencyRef&) = delete;
  AdjacencyRef& operator=(const AdjacencyRef&) = delete;

  AdjList entries() const { return view_; }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  auto begin() const { return view_.begin(); }
  auto end() const { return view_.end(); }
  AdjEntry operator[](std::size_t i) const { return view_[i]; }

 private:
  std::vector<AdjEntry> owned_;
  AdjList view_;
};

}  // namespace lumivale::core
