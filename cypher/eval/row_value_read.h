// RowValueRead: one expression read from many rows of one layout, with what eval_expr looks up
// per row found once: the slot of a variable, and for `n.key` over a node variable the slot and
// the key's interned id. Every other expression (and a row those do not fit) is evaluated by
// eval_expr, so each value and error is the evaluator's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::eval {

class RowValueRead {
 public:
  // `expr` must outlive the read.
  explicit RowValueRead(const ast::Expr& expr);

  // Finds the slot and the key for `layout` and `graph`'s names; value() then reads rows of that
  // layout over a graph with those names. A key the graph does not know yet is looked up by
  // eval_expr on every row (the statement may create it). `unchanging`: nothing writes to the
  // graph while the rows are read, so a node's property read for one row answers the next rows
  // holding the same node.
  void bind(const frame::FrameLayout& layout, const core::GraphAccess& graph,
            bool unchanging = false);

  // eval_expr(expr, row, graph, layout) for the layout and names bound.
  CypherValue value(const frame::Row& row, const core::GraphAccess& graph,
                    const frame::FrameLayout& layout) {
    if (slot_ < row.size()) {
      const frame::SlotValue& cell = row[slot_];
      if (shape_ == Shape::Variable) return frame::slot_to_value(cell);
      if (shape_ == Shape::NodeProperty && cell.tag() == frame::SlotTag::NodeRef) {
        if (has_last_ && cell.node_id() == last_node_) return last_value_.clone();
        CypherValue v = node_property_by_key(graph, cell.node_id(), key_id_);
        if (unchanging_ && is_scalar(v)) {
          has_last_ = true;
          last_node_ = cell.node_id();
          last_value_ = v.clone();
        }
        return v;
      }
    }
    return eval_general(row, graph, layout);
  }

  // The slot whose cell alone decides the value (a variable's, or the node's of `n.key`), none
  // where the expression is evaluated in full.
  std::optional<std::size_t> slot() const {
    if (shape_ == Shape::General) return std::nullopt;
    return slot_;
  }

  const ast::Expr& expr() const { return *expr_; }

 private:
  enum class Shape : std::uint8_t { General, Variable, NodeProperty };
  static constexpr std::size_t kNoSlot = ~std::size_t{0};

  CypherValue eval_general(const frame::Row& row, const core::GraphAccess& graph,
                           const frame::FrameLayout& layout) const;
  // Values as cheap to copy as to read again.
  static bool is_scalar(const CypherValue& v) {
    switch (v.kind()) {
      case ValueKind::Null:
      case ValueKind::Bool:
      case ValueKind::Integer:
      case ValueKind::Float:
        return true;
      default:
        return false;
    }
  }

  const ast::Expr* expr_;
  const ast::Variable* variable_ = nullptr;
  const ast::Property* property_ = nullptr;
  // What value() reads for the layout and names bound; General until bound.
  Shape shape_ = Shape::General;
  std::size_t slot_ = kNoSlot;
  std::uint32_t key_id_ = 0;
  bool unchanging_ = false;
  // The node read last and its value, while the graph does not change.
  bool has_last_ = false;
  std::uint64_t last_node_ = 0;
  CypherValue last_value_;
};

}  // namespace lumivale::cypher::eval
