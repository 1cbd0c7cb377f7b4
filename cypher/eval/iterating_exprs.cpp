#include "cypher/eval/iterating_exprs.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/expression_limits.h"
#include "cypher/eval/materialize.h"
#include "cypher/eval/predicate_program.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/eval/value_nesting.h"
#include "cypher/eval/value_ops.h"
#include "cypher/frame/slot_value.h"

namespace lumivale::cypher::eval {
namespace {

using frame::FrameLayout;
using frame::Row;

std::size_t bound_slot(const FrameLayout& layout, const Row& row, const std::string& name) {
  auto slot = layout.slot_of(name);
  if (!slot || *slot >= row.size()) {
    throw CypherError::runtime("no slot in a row of " + std::to_string(row.size()) +
                               " slots for the bound variable '" + name + "'");
  }
  return *slot;
}

// The list operand: a parameter is read in place rather than copied whole (a large list
// parameter would otherwise be deep-copied on every evaluation); anything else is evaluated.
struct ListOperand {
  CypherValue owned;
  const CypherValue* borrowed = nullptr;

  ListOperand(const ast::Expr& expr, const Row& row, const core::GraphAccess& graph,
              const FrameLayout& layout) {
    if (const auto* p = expr.as<ast::Parameter>()) {
      borrowed = find_query_parameter(p->name, p->value_hint);
    }
    if (borrowed == nullptr) owned = eval_expr(expr, row, graph, layout);
  }
  const CypherValue& value() const { return borrowed != nullptr ? *borrowed : owned; }
  // The element for binding: moved out of an owned list, copied from a borrowed one.
  CypherValue take(std::size_t i) {
    return borrowed != nullptr ? borrowed->as_list()[i].clone() : std::move(owned.as_list()[i]);
  }
};

// The slot's value, leaving the slot null: a value the slot owns in its box is moved out rather
// than copied (the box is heap memory of the slot's own, freed when the slot is reset).
CypherValue take_slot_value(frame::SlotValue& slot) {
  CypherValue value = slot.tag() == frame::SlotTag::Boxed && !slot.is_borrowed()
                          ? std::move(const_cast<CypherValue&>(slot.boxed_value()))
                          : frame::slot_to_value(slot);
  slot = frame::SlotValue::null();
  return value;
}

// For an update that puts the accumulator itself into a list with other items that do not read
// it (`[acc]`, `[acc, x]`): where in the list it goes. Such a step may move the accumulator into
// the new list instead of copying it. Any other reading of the accumulator gives none.
std::optional<std::size_t> wrapped_accumulator(const ast::Reduce& r) {
  const auto* literal = r.update_expr->as<ast::ListLiteral>();
  if (literal == nullptr) return std::nullopt;
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < literal->elements.size(); ++i) {
    const ast::Expr& element = literal->elements[i];
    const auto* variable = element.as<ast::Variable>();
    if (variable != nullptr && variable->name == r.accumulator) {
      if (at) return std::nullopt;
      at = i;
      continue;
    }
    FrameLayout reads;
    frame::collect_expr_variables(element, reads);
    if (reads.slot_of(r.accumulator)) return std::nullopt;
  }
  return at;
}

// For an update `acc + x` whose x does not read the accumulator: x. Such a step may hand the
// accumulator over to the sum, which extends a list in place.
const ast::Expr* appended_to_accumulator(const ast::Reduce& r) {
  const auto* add = r.update_expr->as<ast::BinaryOp>();
  if (add == nullptr || add->op != ast::BinaryOperator::Add) return nullptr;
  const auto* left = add->left->as<ast::Variable>();
  if (left == nullptr || left->name != r.accumulator) return nullptr;
  FrameLayout reads;
  frame::collect_expr_variables(*add->right, reads);
  return reads.slot_of(r.accumulator) ? nullptr : &*add->right;
}

// The accumulator's depth after a step, failing the statement past the bound.
std::size_t checked_accumulator_depth(std::size_t depth) {
  if (depth > kMaxValueNesting) throw_nested_too_deeply("reduce");
  return depth;
}

// The scratch row's buffer goes back to the pool when the Row is destroyed, on every path.
Row scratch_copy(const Row& row) { return frame::clone_row(row.slots()); }

}  // namespace

CypherValue eval_list_comprehension(const ast::ListComprehension& lc, const Row& row,
                                    const core::GraphAccess& graph, const FrameLayout& layout) {
  ListOperand operand(*lc.list_expr, row, graph, layout);
  const CypherValue& list = operand.value();
  if (list.is_null()) return CypherValue::null();
  if (!list.is(ValueKind::List)) {
    throw CypherError::type("list comprehension requires a list, got " +
                            std::string(list.type_name()));
  }
  const std::size_t slot = bound_slot(layout, row, lc.variable);
  const auto program = lc.filter ? compile_predicate(*lc.filter, layout) : nullptr;
  const auto mapping = lc.map_expr ? compile_predicate(*lc.map_expr, layout) : nullptr;
  Row scratch = scratch_copy(row);
  CypherValue::List out;
  const std::size_t n = list.as_list().size();
  // Room for every element up front: growing by doubling moves each kept value again and again.
  // A filter that keeps less than half gives the room back below, so the waste stays within
  // what doubling would leave.
  reserve_value_bytes(static_cast<std::uint64_t>(n) * sizeof(CypherValue));
  // What the elements hold is charged while the list is built: each may be small, and the
  // resident-set guard would see their sum only long after the limit had passed.
  MemoryCharge held;
  held.add(static_cast<std::uint64_t>(n) * sizeof(CypherValue));
  constexpr std::uint64_t kResidentTestEvery = std::uint64_t{16} << 20;
  std::uint64_t next_resident_test = held.bytes() + kResidentTestEvery;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    count_steps(1);
    scratch[slot] = frame::slot_from_value(operand.take(i));
    if (program) {
      if (program->answer(scratch, graph) != PredicateAnswer::True) continue;
    } else if (lc.filter) {
      if (condition_truth(eval_expr(*lc.filter, scratch, graph, layout)) != true) continue;
    }
    if (mapping) {
      out.push_back(mapping->value(scratch, graph));
      check_nestable(out.back(), "list comprehension");
    } else if (lc.map_expr) {
      out.push_back(eval_expr(*lc.map_expr, scratch, graph, layout));
      check_nestable(out.back(), "list comprehension");
    } else {
      out.push_back(frame::slot_to_value(scratch[slot]));
    }
    held.add(value_heap_bytes(out.back()));
    // The charge is the statement's alone; the resident set, read every few megabytes, holds
    // the rest of the process to the limit too.
    if (held.bytes() >= next_resident_test) {
      check_memory_now();
      next_resident_test = held.bytes() + kResidentTestEvery;
    }
  }
  if (out.size() * 2 < out.capacity()) out.shrink_to_fit();
  return CypherValue::list(std::move(out));
}

CypherValue eval_quantifier(const ast::QuantifierExpr& q, const Row& row,
                            const core::GraphAccess& graph, const FrameLayout& layout) {
  ListOperand operand(*q.list_expr, row, graph, layout);
  const CypherValue& list = operand.value();
  if (list.is_null()) return CypherValue::null();
  if (!list.is(ValueKind::List)) {
    throw CypherError::type("quantifier expects a list, got " + std::string(list.type_name()));
  }
  const std::size_t slot = bound_slot(layout, row, q.variable);
  const auto program = compile_predicate(*q.predicate, layout);
  Row scratch = scratch_copy(row);
  std::size_t trues = 0;
  bool any_false = false;
  bool any_null = false;
  using QK = ast::QuantifierKind;
  for (const CypherValue& element : list.as_list()) {
    count_steps(1);
    scratch[slot] = frame::slot_from_value(element.clone());
    std::optional<bool> answer;
    if (program) {
      const PredicateAnswer a = program->answer(scratch, graph);
      if (a != PredicateAnswer::Null) answer = a == PredicateAnswer::True;
    } else {
      answer = condition_truth(eval_expr(*q.predicate, scratch, graph, layout));
    }
    if (!answer) {
      any_null = true;
    } else if (!*answer) {
      any_false = true;
      if (q.kind == QK::All) return CypherValue::boolean(false);
    } else {
      ++trues;
      if (q.kind == QK::Any) return CypherValue::boolean(true);
      if (q.kind == QK::None) return CypherValue::boolean(false);
      if (q.kind == QK::Single && trues > 1) return CypherValue::boolean(false);
    }
  }
  switch (q.kind) {
    case QK::All:
      if (any_false) return CypherValue::boolean(false);
      return any_null ? CypherValue::null() : CypherValue::boolean(true);
    case QK::Any:
      if (trues >= 1) return CypherValue::boolean(true);
      return any_null ? CypherValue::null() : CypherValue::boolean(false);
    case QK::None:
      if (trues >= 1) return CypherValue::boolean(false);
      return any_null ? CypherValue::null() : CypherValue::boolean(true);
    case QK::Single:
      if (trues > 1) return CypherValue::boolean(false);
      return any_null ? CypherValue::null() : CypherValue::boolean(trues == 1);
  }
  return CypherValue::null();
}

std::optional<CypherValue> reduce_sum_shortcut(std::string_view accumulator,
                                               const CypherValue& initial,
                                               std::string_view variable, const ast::Expr& update,
                                               const CypherValue::List& elements) {
  const auto* add = update.as<ast::BinaryOp>();
  if (add == nullptr || add->op != ast::BinaryOperator::Add) return std::nullopt;
  if (!initial.is(ValueKind::Integer)) return std::nullopt;
  auto is_var = [](const ast::Expr& e, std::string_view name) {
    const auto* v = e.as<ast::Variable>();
    return v != nullptr && v->name == name;
  };
  // Form A adds the element; form B adds coalesce(element, d).
  auto element_form = [&](const ast::Expr& e) -> std::optional<std::optional<std::int64_t>> {
    if (is_var(e, variable)) return std::optional<std::int64_t>();
    const auto* call = e.as<ast::FunctionCall>();
    if (call == nullptr || call->name != "coalesce" || call->args.size() != 2 ||
        !is_var(call->args[0], variable)) {
      return std::nullopt;
    }
    const auto* lit = call->args[1].as<ast::Literal>();
    if (lit == nullptr || lit->kind() != ast::Literal::Kind::Integer) return std::nullopt;
    return std::optional<std::int64_t>(std::get<std::int64_t>(lit->value));
  };
  std::optional<std::optional<std::int64_t>> form;
  if (is_var(*add->left, accumulator)) form = element_form(*add->right);
  if (!form && is_var(*add->right, accumulator)) form = element_form(*add->left);
  if (!form) return std::nullopt;
  const std::optional<std::int64_t> null_default = *form;

  // The loop is a few cycles an element; the deadline is tested once for the whole list.
  count_steps(elements.size());
  std::int64_t sum = initial.as_int();
  double total = 0.0;
  bool floating = false;
  for (const CypherValue& v : elements) {
    if (!floating && v.is(ValueKind::Integer)) {  // the common case, kept tight
      if (__builtin_add_overflow(sum, v.as_int(), &sum)) throw CypherError::type("long overflow");
      continue;
    }
    std::optional<std::int64_t> int_term;
    std::optional<double> float_term;
    switch (v.kind()) {
      case ValueKind::Integer:
        int_term = v.as_int();
        break;
      case ValueKind::Float:
        float_term = v.as_float();
        break;
      case ValueKind::Null:
        if (!null_default) return CypherValue::null();
        int_term = *null_default;
        break;
      default:
        return std::nullopt;
    }
    if (floating) {
      total += int_term ? static_cast<double>(*int_term) : *float_term;
    } else if (int_term) {
      if (__builtin_add_overflow(sum, *int_term, &sum)) throw CypherError::type("long overflow");
    } else {
      floating = true;
      total = static_cast<double>(sum) + *float_term;
    }
  }
  return floating ? CypherValue::floating(total) : CypherValue::integer(sum);
}

CypherValue eval_reduce(const ast::Reduce& r, const Row& row, const core::GraphAccess& graph,
                        const FrameLayout& layout) {
  ListOperand operand(*r.list_expr, row, graph, layout);
  const CypherValue& list = operand.value();
  if (list.is_null()) return CypherValue::null();
  if (!list.is(ValueKind::List)) {
    throw CypherError::type("reduce requires a list, got " + std::string(list.type_name()));
  }
  CypherValue initial = eval_expr(*r.initial, row, graph, layout);
  if (auto sum =
          reduce_sum_shortcut(r.accumulator, initial, r.variable, *r.update_expr, list.as_list())) {
    return std::move(*sum);
  }
  const std::size_t acc_slot = bound_slot(layout, row, r.accumulator);
  const std::size_t var_slot = bound_slot(layout, row, r.variable);
  Row scratch = scratch_copy(row);
  // The accumulator's depth, kept up to date by the two shapes that take it and measured afresh
  // after any other step.
  std::size_t depth = checked_accumulator_depth(nesting_depth(initial));
  scratch[acc_slot] = frame::slot_from_value(std::move(initial));
  const std::size_t n = list.as_list().size();
  const std::optional<std::size_t> wrapped = wrapped_accumulator(r);
  const ast::Expr* appended = wrapped ? nullptr : appended_to_accumulator(r);
  // A step wraps the accumulator through whichever expression it likes: the refusal is reduce's.
  NestingBuilderScope builder("reduce");
  for (std::size_t i = 0; i < n; ++i) {
    count_steps(1);
    scratch[var_slot] = frame::slot_from_value(operand.take(i));
    if (wrapped) {
      // The step's one read of the accumulator takes it: a copy would cost its whole depth.
      const auto& elements = r.update_expr->as<ast::ListLiteral>()->elements;
      CypherValue::List out;
      out.reserve(elements.size());
      std::size_t next = depth + 1;
      for (std::size_t e = 0; e < elements.size(); ++e) {
        if (e == *wrapped) {
          out.push_back(CypherValue::null());
          continue;
        }
        out.push_back(eval_expr(elements[e], scratch, graph, layout));
        next = std::max(next, nesting_depth(out.back()) + 1);
      }
      depth = checked_accumulator_depth(next);
      out[*wrapped] = take_slot_value(scratch[acc_slot]);
      scratch[acc_slot] = frame::slot_from_value(CypherValue::list(std::move(out)));
      continue;
    }
    if (appended != nullptr) {
      // The same: the addend first, then the accumulator, taken.
      const CypherValue addend = eval_expr(*appended, scratch, graph, layout);
      CypherValue acc = take_slot_value(scratch[acc_slot]);
      const bool extends = acc.is(ValueKind::List);
      CypherValue sum = eval_add_taking_left(std::move(acc), addend);
      if (extends && sum.is(ValueKind::List)) {
        // A list grown by the addend's elements, or by the addend itself.
        const std::size_t added = nesting_depth(addend);
        depth = std::max(depth, addend.is(ValueKind::List) ? added : added + 1);
      } else {
        depth = nesting_depth(sum);
      }
      checked_accumulator_depth(depth);
      scratch[acc_slot] = frame::slot_from_value(std::move(sum));
      continue;
    }
    CypherValue next = eval_expr(*r.update_expr, scratch, graph, layout);
    depth = checked_accumulator_depth(nesting_depth(next));
    scratch[acc_slot] = frame::slot_from_value(std::move(next));
  }
  return take_slot_value(scratch[acc_slot]);
}

namespace {

void copy_stored(const core::PropertyMap& props, CypherValue::Map& out) {
  for (const auto& [key, value] : props) out.insert_or_assign(key, property_to_value(value));
}

CypherValue named_property(const CypherValue& base, const std::string& key,
                           const core::GraphAccess& graph) {
  auto from_stored = [](const core::PropertyMap& props, const std::string& k) {
    auto it = props.find(k);
    return it == props.end() ? CypherValue::null() : property_to_value(it->second);
  };
  switch (base.kind()) {
    case ValueKind::Map: {
      const auto& m = base.as_map();
      auto it = m.find(key);
      return it == m.end() ? CypherValue::null() : it->second.clone();
    }
    case ValueKind::Node:
      return from_stored(base.as_node().properties, key);
    case ValueKind::Edge:
      return from_stored(base.as_edge().properties, key);
    case ValueKind::NodeRef:
    case ValueKind::EdgeRef:
      // A projection of a deleted entity reads nothing rather than failing.
      try {
        auto stored = base.is(ValueKind::NodeRef) ? graph.node_property(base.as_node_ref().id, key)
                                                  : graph.edge_property(base.as_edge_ref().id, key);
        return stored ? property_into_value(std::move(*stored)) : CypherValue::null();
      } catch (const core::GraphError&) {
        return CypherValue::null();
      }
    default:
      return CypherValue::null();
  }
}

}  // namespace

CypherValue eval_map_projection(const ast::MapProjection& m, const Row& row,
                                const core::GraphAccess& graph, const FrameLayout& layout) {
  const CypherValue base = eval_expr(*m.expr, row, graph, layout);
  CypherValue::Map out;
  if (m.all_properties) {
    switch (base.kind()) {
      case ValueKind::NodeRef:
      case ValueKind::EdgeRef: {
        std::optional<CypherValue> entity;
        try {
          // A relationship without properties has none to copy: its record is not read.
          if (base.is(ValueKind::NodeRef)) {
            entity = materialize_node(*graph.get_node(base.as_node_ref().id), graph);
          } else if (!graph.edge_without_properties(base.as_edge_ref().id)) {
            entity = materialize_edge(*graph.get_edge(base.as_edge_ref().id), graph);
          }
        } catch (const core::GraphError&) {
        }
        if (entity) {
          copy_stored(entity->is(ValueKind::Node) ? entity->as_node().properties
                                                  : entity->as_edge().properties,
                      out);
        }
        break;
      }
      case ValueKind::Node:
        copy_stored(base.as_node().properties, out);
        break;
      case ValueKind::Edge:
        copy_stored(base.as_edge().properties, out);
        break;
      case ValueKind::Map:
        for (const auto& [key, value] : base.as_map()) out.insert_or_assign(key, value.clone());
        break;
      default:
        break;
    }
  }
  for (const std::string& key : m.properties) {
    out.insert_or_assign(key, named_property(base, key, graph));
  }
  for (const auto& [key, expr] : m.literal_entries) {
    CypherValue item = eval_expr(expr, row, graph, layout);
    check_nestable(item, "map projection");
    out.insert_or_assign(key, std::move(item));
  }
  return CypherValue::map(std::move(out));
}

}  // namespace lumivale::cypher::eval
