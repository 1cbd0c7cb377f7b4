// RowReadMemo: while one row's expressions are evaluated (the grouping keys and aggregate
// arguments of an aggregation), a node property read a second time is answered from the first
// read instead of finding the node and scanning its properties again: min(n.age), max(n.age),
// avg(n.age) read the node once. Only for evaluations that write nothing, which expressions
// never do.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "cypher/cypher_value.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::eval {

class RowReadMemo {
 public:
  RowReadMemo() = default;
  // Not while installed.
  RowReadMemo(RowReadMemo&&) noexcept = default;
  RowReadMemo& operator=(RowReadMemo&&) noexcept = default;

  // One row's evaluation: installs the memo, emptied, on this thread for the scope's lifetime
  // (the previously installed one comes back after).
  class RowScope {
   public:
    explicit RowScope(RowReadMemo& memo);
    ~RowScope();
    RowScope(const RowScope&) = delete;
    RowScope& operator=(const RowScope&) = delete;

   private:
    RowReadMemo* previous_;
  };

  // While alive, the installed memo is set aside (nothing is remembered or answered); it comes
  // back empty.
  class Suspend {
   public:
    explicit Suspend(RowReadMemo& memo);
    ~Suspend();
    Suspend(const Suspend&) = delete;
    Suspend& operator=(const Suspend&) = delete;

   private:
    RowReadMemo& memo_;
  };

  // The memo installed on this thread, or nullptr.
  static RowReadMemo* current();

  // The remembered value of the node's property, nullptr when none is remembered.
  const CypherValue* find(const core::GraphAccess* graph, std::uint64_t node,
                          std::uint32_t key) const {
    for (std::size_t i = 0; i < used_; ++i) {
      const Entry& e = entries_[i];
      if (e.node == node && e.key == key && e.graph == graph) return &e.value;
    }
    return nullptr;
  }
  // Remembers a scalar (null, boolean, number) answer while room is left; lists, maps and texts
  // are read again, as copying them costs about what reading them does.
  void remember(const core::GraphAccess* graph, std::uint64_t node, std::uint32_t key,
                const CypherValue& value) {
    if (used_ == entries_.size()) return;
    switch (value.kind()) {
      case ValueKind::Null:
      case ValueKind::Bool:
      case ValueKind::Integer:
      case ValueKind::Float:
        entries_[used_++] = Entry{graph, node, key, value.clone()};
        return;
      default:
        return;
    }
  }

 private:
  struct Entry {
    const core::GraphAccess* graph = nullptr;
    std::uint64_t node = 0;
    std::uint32_t key = 0;
    CypherValue value;
  };
  std::array<Entry, 8> entries_;
  std::size_t used_ = 0;
};

}  // namespace lumivale::cypher::eval
