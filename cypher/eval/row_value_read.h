// RowValueRead: one expression read from many rows of one layout, with what eval_expr looks up
// per row found once: the slot of a variable, and for `n.key` over a node variable the slot and
// the key's interned id. Every other expression (and a row those do not fit) is evaluated by
// eval_expr, so each value and error is the evaluator's.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/column_reads.h"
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
        return node_property(graph, cell.node_id());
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
  CypherValue node_property(const core::GraphAccess& graph, std::uint64_t node) {
    if (has_last_ && node == last_node_) return last_value();
    std::int64_t n = 0;
    const int cell = read_column_int(graph, node, key_id_, n);
    CypherValue v = cell > 0    ? CypherValue::integer(n)
                    : cell == 0 ? CypherValue()
                                : node_property_by_key(graph, node, key_id_, true);
    if (unchanging_) remember(node, v);
    return v;
  }
  // The value read last, made anew (a scalar's copy costs less than a read).
  CypherValue last_value() const {
    switch (last_kind_) {
      case ValueKind::Bool:
        return CypherValue::boolean(last_word_ != 0);
      case ValueKind::Integer:
        return CypherValue::integer(static_cast<std::int64_t>(last_word_));
      case ValueKind::Float:
        return CypherValue::floating(std::bit_cast<double>(last_word_));
      default:
        return CypherValue();
    }
  }
  void remember(std::uint64_t node, const CypherValue& v) {
    switch (v.kind()) {
      case ValueKind::Null:
        last_word_ = 0;
        break;
      case ValueKind::Bool:
        last_word_ = v.as_bool() ? 1 : 0;
        break;
      case ValueKind::Integer:
        last_word_ = static_cast<std::uint64_t>(v.as_int());
        break;
      case ValueKind::Float:
        last_word_ = std::bit_cast<std::uint64_t>(v.as_float());
        break;
      default:
        has_last_ = false;  // kept only where copying costs no more than reading
        return;
    }
    has_last_ = true;
    last_node_ = node;
    last_kind_ = v.kind();
  }

  const ast::Expr* expr_;
  const ast::Variable* variable_ = nullptr;
  const ast::Property* property_ = nullptr;
  // What value() reads for the layout and names bound; General until bound.
  Shape shape_ = Shape::General;
  std::size_t slot_ = kNoSlot;
  std::uint32_t key_id_ = 0;
  bool unchanging_ = false;
  // The node read last and its value (a scalar's kind and bits), while the graph does not
  // change.
  bool has_last_ = false;
  ValueKind last_kind_ = ValueKind::Null;
  std::uint64_t last_node_ = 0;
  std::uint64_t last_word_ = 0;
};

}  // namespace lumivale::cypher::eval
