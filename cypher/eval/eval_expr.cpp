// The tree-walking evaluator: one rule per expression variant.
#include "cypher/eval/eval_expr.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "core/graph/composite_key.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/ast/engine_functions.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/builtin_entry.h"
#include "cypher/eval/column_reads.h"
#include "cypher/eval/expression_limits.h"
#include "cypher/eval/iterating_exprs.h"
#include "cypher/eval/label_test.h"
#include "cypher/eval/property_access.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/regex_match.h"
#include "cypher/eval/row_read_memo.h"
#include "cypher/eval/subquery_hook.h"
#include "cypher/eval/value_nesting.h"
#include "cypher/eval/value_ops.h"
#include "cypher/eval/virtual_nodes.h"

namespace lumivale::cypher::eval {
namespace {

using ast::Expr;
using frame::FrameLayout;
using frame::Row;

void edge_ids(const CypherValue& v, std::vector<std::uint64_t>& out) {
  switch (v.kind()) {
    case ValueKind::Edge:
      out.push_back(v.as_edge().id);
      return;
    case ValueKind::EdgeRef:
      out.push_back(v.as_edge_ref().id);
      return;
    case ValueKind::List:
      for (const CypherValue& e : v.as_list()) edge_ids(e, out);
      return;
    default:
      return;
  }
}

bool rels_apart(const CypherValue& a, const CypherValue& b) {
  std::vector<std::uint64_t> left;
  std::vector<std::uint64_t> right;
  edge_ids(a, left);
  edge_ids(b, right);
  for (std::uint64_t l : left) {
    if (std::find(right.begin(), right.end(), l) != right.end()) return false;
  }
  return true;
}

CypherValue node_property_by_hint(const core::GraphAccess& graph, std::uint64_t id,
                                  std::string_view key, const ast::EvalHint& hint);

struct Evaluator {
  const Row& row;
  const core::GraphAccess& graph;
  const FrameLayout& layout;

  CypherValue eval(const Expr& e) const;
  CypherValue subquery(const Expr& e) const;

  CypherValue variable(const ast::Variable& v) const {
    auto slot = layout.slot_of(v);
    if (!slot) return CypherValue::null();
    if (*slot >= row.size()) {
      throw CypherError::runtime("row of " + std::to_string(row.size()) + " slots has no slot " +
                                 std::to_string(*slot) + " for '" + v.name + "'");
    }
    return frame::slot_to_value(row[*slot]);
  }

  CypherValue binary(const ast::BinaryOp& b) const {
    CypherValue left = eval(*b.left);
    if (b.op == ast::BinaryOperator::And) {
      if (left.is(ValueKind::Bool) && !left.as_bool()) return CypherValue::boolean(false);
      CypherValue right = eval(*b.right);
      if (right.is(ValueKind::Bool) && !right.as_bool()) return CypherValue::boolean(false);
      if (left.is_null() || right.is_null()) return CypherValue::null();
      return CypherValue::boolean(true);
    }
    if (b.op == ast::BinaryOperator::Or) {
      if (condition_truth(left) == true) return CypherValue::boolean(true);
      CypherValue right = eval(*b.right);
      if (condition_truth(right) == true) return CypherValue::boolean(true);
      if (left.is_null() || right.is_null()) return CypherValue::null();
      return CypherValue::boolean(false);
    }
    CypherValue right = eval(*b.right);
    return eval_binary_op(left, b.op, right);
  }

  // The BinaryOp tree the chain stands for, link by link: the value so far is the left operand
  // of the next link, with the same short-circuits as binary().
  CypherValue chain(const ast::BinaryChain& c) const {
    CypherValue acc = eval(*c.first);
    for (const auto& [op, operand] : c.rest) acc = chain_link(std::move(acc), op, operand);
    return acc;
  }

  CypherValue chain_link(CypherValue left, ast::BinaryOperator op, const Expr& operand) const {
    switch (op) {
      case ast::BinaryOperator::And: {
        if (left.is(ValueKind::Bool) && !left.as_bool()) return left;
        CypherValue right = eval(operand);
        if (right.is(ValueKind::Bool) && !right.as_bool()) return right;
        if (left.is_null() || right.is_null()) return CypherValue::null();
        return CypherValue::boolean(true);
      }
      case ast::BinaryOperator::Or: {
        if (condition_truth(left) == true) return CypherValue::boolean(true);
        CypherValue right = eval(operand);
        if (condition_truth(right) == true) return CypherValue::boolean(true);
        if (left.is_null() || right.is_null()) return CypherValue::null();
        return CypherValue::boolean(false);
      }
      case ast::BinaryOperator::Add:
        // The value so far is this chain's own, so a text or list grows in place.
        return eval_add_extending_left(std::move(left), eval(operand));
      default:
        return eval_binary_op(left, op, eval(operand));
    }
  }

  CypherValue unary(const ast::UnaryOp& u) const {
    CypherValue v = eval(*u.operand);
    if (u.op == ast::UnaryOperator::Not) {
      if (v.is_null()) return v;
      if (v.is(ValueKind::Bool)) return CypherValue::boolean(!v.as_bool());
      return CypherValue::boolean(false);
    }
    switch (v.kind()) {
      case ValueKind::Null:
        return v;
      case ValueKind::Integer:
        if (v.as_int() == std::numeric_limits<std::int64_t>::min()) {
          throw CypherError::type("long overflow");
        }
        return CypherValue::integer(-v.as_int());
      case ValueKind::Float:
        return CypherValue::floating(-v.as_float());
      default:
        throw CypherError::type("cannot negate " + std::string(v.type_name()));
    }
  }

  CypherValue comparison_chain(const ast::Comparison& c) const {
    CypherValue previous = eval(*c.first);
    for (const auto& [op, operand] : c.chain) {
      CypherValue current = eval(operand);
      auto outcome = comparison(previous, op, current);
      if (!outcome) return CypherValue::null();
      if (!*outcome) return CypherValue::boolean(false);
      previous = std::move(current);
    }
    return CypherValue::boolean(true);
  }

  CypherValue string_op(const ast::StringOp& s) const {
    CypherValue left = eval(*s.left);
    CypherValue right = eval(*s.right);
    if (!left.is(ValueKind::String) || !right.is(ValueKind::String)) return CypherValue::null();
    const std::string& l = left.as_string();
    const std::string& r = right.as_string();
    switch (s.op) {
      case ast::StringOperator::StartsWith:
        return CypherValue::boolean(l.starts_with(r));
      case ast::StringOperator::EndsWith:
        return CypherValue::boolean(l.ends_with(r));
      case ast::StringOperator::Contains:
        return CypherValue::boolean(str_contains(r, l));
      case ast::StringOperator::Regex:
        return CypherValue::boolean(regex_match(r, l));
    }
    return CypherValue::null();
  }

  // The value a variable's boxed slot or a parameter holds, read where it is; nullptr for any
  // other expression, so the caller evaluates it as usual (errors included).
  const CypherValue* held_value(const Expr& e) const {
    if (e.kind() == Expr::Kind::Variable) {
      const auto slot = layout.slot_of(*e.as<ast::Variable>());
      if (!slot || *slot >= row.size()) return nullptr;
      const frame::SlotValue& cell = row[*slot];
      return cell.tag() == frame::SlotTag::Boxed ? &cell.boxed_value() : nullptr;
    }
    if (e.kind() == Expr::Kind::Parameter) {
      const auto& parameter = *e.as<ast::Parameter>();
      return find_query_parameter(parameter.name, parameter.value_hint);
    }
    return nullptr;
  }

  // The element of a list at an index value; `take` moves it out of a list that is a temporary.
  static CypherValue list_element(const CypherValue::List& items, const CypherValue& index,
                                  CypherValue::List* take) {
    if (index.is(ValueKind::Integer)) {
      const std::int64_t n = static_cast<std::int64_t>(items.size());
      std::int64_t i = index.as_int();
      if (i < 0) i += n;
      if (i < 0 || i >= n) return CypherValue::null();
      if (take != nullptr) return std::move((*take)[static_cast<std::size_t>(i)]);
      return items[static_cast<std::size_t>(i)].clone();
    }
    if (index.is(ValueKind::String)) {
      throw CypherError::type("list indexing requires an integer");
    }
    if (index.is_null()) return CypherValue::null();
    throw CypherError::type("list indexing type error");
  }

  CypherValue list_index(const ast::ListIndex& li) const {
    // `row[0]` over a list the row or the parameters hold copies the element, not the list.
    if (const CypherValue* held = held_value(*li.subject);
        held != nullptr && held->is(ValueKind::List)) {
      return list_element(held->as_list(), eval(*li.index), nullptr);
    }
    CypherValue container = eval(*li.subject);
    CypherValue index = eval(*li.index);
    switch (container.kind()) {
      case ValueKind::List:
        return list_element(container.as_list(), index, &container.as_list());
      case ValueKind::NodeRef:
      case ValueKind::EdgeRef:
        if (index.is(ValueKind::String)) {
          return container.is(ValueKind::NodeRef)
                     ? referenced_node_property(graph, container.as_node_ref().id,
                                                index.as_string())
                     : referenced_edge_property(graph, container.as_edge_ref().id,
                                                index.as_string());
        }
        if (index.is_null()) return CypherValue::null();
        throw CypherError::type("list indexing type error");
      default:
        if (index.is(ValueKind::String)) {
          // A materialised entity answers from its own map, without the existence check.
          return eval_property_access(container, index.as_string());
        }
        if (container.is_null() || index.is_null()) return CypherValue::null();
        throw CypherError::type("list indexing type error");
    }
  }

  CypherValue list_slice(const ast::ListSlice& s) const {
    CypherValue list = eval(*s.subject);
    if (list.is_null()) return list;
    if (!list.is(ValueKind::List)) throw CypherError::type("slice requires a list");
    const std::int64_t n = static_cast<std::int64_t>(list.as_list().size());
    std::int64_t lower = 0;
    if (s.from) {
      CypherValue f = eval(*s.from);
      if (f.is_null()) return f;
      if (f.is(ValueKind::Integer)) {
        const std::int64_t v = f.as_int();
        lower = v >= 0 ? v : std::max<std::int64_t>(n + v, 0);
      }
    }
    std::int64_t upper = n;
    if (s.to) {
      CypherValue t = eval(*s.to);
      if (t.is_null()) return t;
      if (t.is(ValueKind::Integer)) {
        const std::int64_t v = t.as_int();
        upper = v >= 0 ? std::min(n, v) : std::min(n, std::max<std::int64_t>(n + v, 0));
      }
    }
    const std::int64_t start = std::min(lower, upper);
    auto& items = list.as_list();
    CypherValue::List out(std::make_move_iterator(items.begin() + start),
                          std::make_move_iterator(items.begin() + upper));
    return CypherValue::list(std::move(out));
  }

  CypherValue case_expr(const ast::Case& c) const {
    if (c.operand) {
      CypherValue subject = eval(*c.operand);
      for (const auto& [when, then] : c.whens) {
        if (equality(subject, eval(when)) == true) return eval(then);
      }
    } else {
      for (const auto& [when, then] : c.whens) {
        if (condition_truth(eval(when)) == true) return eval(then);
      }
    }
    return c.else_expr ? eval(*c.else_expr) : CypherValue::null();
  }

  CypherValue function_call(const ast::FunctionCall& f) const {
    const std::string& name = f.name;
    if (name == "file" || name == "linenumber") {
      if (!f.args.empty()) {
        throw CypherError::type(name + "() expected 0 arguments, got " +
                                std::to_string(f.args.size()));
      }
      auto slot = layout.slot_of(std::string(kCsvContextVariable));
      if (!slot) return CypherValue::null();
      auto position = slot_non_negative_integer(row, *slot);
      if (!position) return CypherValue::null();
      auto entry = csv_row_context(static_cast<std::size_t>(*position));
      if (!entry) return CypherValue::null();
      if (name == "file") return CypherValue::string(std::move(entry->first));
      return CypherValue::integer(static_cast<std::int64_t>(entry->second));
    }
    if (name == ast::kHasLabelFunction) {
      if (f.args.size() < 2) {
        throw CypherError::semantic("has_label() expected 2 arguments, got " +
                                    std::to_string(f.args.size()));
      }
      return has_dynamic_label(f.args[0], f.args[1], row, graph, layout, &f.name_hint);
    }
    if (name == ast::kRelsApartFunction) {
      // Two relationships, or lists of them, that share none (the planner's uniqueness test
      // between the parts of one MATCH).
      if (f.args.size() != 2) {
        throw CypherError::semantic("rels_apart() expected 2 arguments, got " +
                                    std::to_string(f.args.size()));
      }
      return CypherValue::boolean(rels_apart(eval(f.args[0]), eval(f.args[1])));
    }
    if (name == ast::kNodeVisibleFunction) {
      // A bound node matched again on its own: null matches nothing, and neither does a node
      // this view no longer sees (deleted earlier in the transaction).
      if (f.args.size() != 1) {
        throw CypherError::semantic("node_visible() expected 1 argument, got " +
                                    std::to_string(f.args.size()));
      }
      const CypherValue node = eval(f.args[0]);
      if (node.is_null()) return CypherValue::boolean(false);
      std::uint64_t id = 0;
      if (node.is(ValueKind::NodeRef)) {
        id = node.as_node_ref().id;
      } else if (node.is(ValueKind::Node)) {
        id = node.as_node().id;
      } else {
        throw CypherError::type("expected node, got " + std::string(node.type_name()));
      }
      try {
        (void)graph.get_node(id);
        return CypherValue::boolean(true);
      } catch (const core::GraphError&) {
        return CypherValue::boolean(false);
      }
    }
    if (name == ast::kCompositeKeyFunction) {
      std::vector<core::IndexKey> parts;
      parts.reserve(f.args.size());
      for (const Expr& arg : f.args) {
        CypherValue part = eval(arg);
        switch (part.kind()) {
          case ValueKind::Bool:
            parts.emplace_back(core::IndexKey::Data(part.as_bool()));
            break;
          case ValueKind::Integer:
            parts.emplace_back(core::IndexKey::Data(part.as_int()));
            break;
          case ValueKind::Float:
            parts.emplace_back(core::IndexKey::Data(part.as_float()));
            break;
          case ValueKind::String:
            parts.emplace_back(core::IndexKey::Data(std::move(part.as_string())));
            break;
          default:
            return CypherValue::null();
        }
      }
      return CypherValue::string(core::encode_composite_key(parts));
    }
    std::vector<CypherValue> args;
    args.reserve(f.args.size());
    for (const Expr& arg : f.args) args.push_back(eval(arg));
    return call_with_values(name, std::move(args));
  }

  CypherValue call_with_values(const std::string& name, std::vector<CypherValue> args) const {
    const CypherValue* first = args.empty() ? nullptr : &args[0];
    auto first_is = [&](ValueKind k) { return first != nullptr && first->is(k); };
    if (name == "id" && (first_is(ValueKind::NodeRef) || first_is(ValueKind::EdgeRef))) {
      return CypherValue::integer(static_cast<std::int64_t>(reference_id(*first)));
    }
    if (name.starts_with("apoc.")) {
      // The library's builders wrap their arguments in new lists and maps in many ways; their
      // results are tested here, once, rather than in each of them.
      if (auto value = call_apoc_function(name, args)) {
        check_nesting(*value, name);
        return std::move(*value);
      }
      if (auto value = call_graph_aware_function(name, args, graph)) {
        check_nesting(*value, name);
        return std::move(*value);
      }
      throw CypherError::semantic("Unknown function: " + name +
                                  " (not among the supported apoc.* functions)");
    }
    if (name.starts_with("gds.")) {
      if (auto value = call_gds_function(name, args, graph)) return std::move(*value);
      throw CypherError::semantic("Unknown function: " + name +
                                  " (not among the supported gds.* functions)");
    }
    if ((name == "startnode" || name == "endnode") &&
        (first_is(ValueKind::Edge) || first_is(ValueKind::EdgeRef))) {
      const bool start = name == "startnode";
      std::uint64_t end = 0;
      if (first->is(ValueKind::EdgeRef)) {
        const EdgeRefValue& r = first->as_edge_ref();
        end = start ? r.source : r.target;
      } else {
        const EdgeValue& e = first->as_edge();
        end = start ? e.source : e.target;
      }
      // A virtual relationship's end is a virtual node, which the store cannot answer for.
      if (end >= kUncheckedEntityIds) {
        if (std::optional<CypherValue> node = find_virtual_node(end)) return std::move(*node);
      }
      return CypherValue::node_ref(end);
    }
    if (name == "elementid" && (first_is(ValueKind::NodeRef) || first_is(ValueKind::EdgeRef))) {
      return CypherValue::string(std::to_string(reference_id(*first)));
    }
    if (name == "type" && first_is(ValueKind::EdgeRef)) {
      return CypherValue::string(
          std::string(graph.interner().name(first->as_edge_ref().edge_type_id)));
    }
    if (name == "labels" && first != nullptr) check_entity_exists(*first);
    return call_builtin_function(name, args, graph);
  }

  static std::uint64_t reference_id(const CypherValue& v) {
    return v.is(ValueKind::NodeRef) ? v.as_node_ref().id : v.as_edge_ref().id;
  }

  // Labels of an entity deleted earlier in the statement are an error, not an empty list.
  void check_entity_exists(const CypherValue& v) const {
    constexpr std::uint64_t kCheckedBelow = std::uint64_t{1} << 62;
    try {
      switch (v.kind()) {
        case ValueKind::Node:
          if (v.as_node().id < kCheckedBelow) graph.get_node(v.as_node().id);
          return;
        case ValueKind::NodeRef:
          if (v.as_node_ref().id < kCheckedBelow) graph.get_node(v.as_node_ref().id);
          return;
        case ValueKind::Edge:
          if (v.as_edge().id < kCheckedBelow) graph.get_edge(v.as_edge().id);
          return;
        case ValueKind::EdgeRef:
          if (v.as_edge_ref().id < kCheckedBelow) graph.get_edge(v.as_edge_ref().id);
          return;
        default:
          return;
      }
    } catch (const core::GraphError&) {
      throw CypherError::semantic("deleted entity access");
    }
  }
};

[[noreturn]] void unsupported(std::string_view construct) {
  throw CypherError::not_built(CypherError::Kind::Semantic,
                               "unsupported expression: " + std::string(construct));
}

CypherValue Evaluator::subquery(const Expr& e) const {
  if (SubqueryEvaluator run = subquery_evaluator()) {
    // A subquery runs a plan of its own, which may change what the memo holds: it runs without
    // the row's memo, and the row forgets what it had read.
    RowReadMemo* memo = RowReadMemo::current();
    if (memo == nullptr) return run(e, row, graph, layout);
    RowReadMemo::Suspend suspended(*memo);
    return run(e, row, graph, layout);
  }
  unsupported(e.kind() == Expr::Kind::PatternComprehension ? "pattern comprehension" : "subquery");
}

CypherValue Evaluator::eval(const Expr& e) const {
  using K = Expr::Kind;
  switch (e.kind()) {
    case K::Literal:
      return literal_value(*e.as<ast::Literal>());
    case K::Variable:
      return variable(*e.as<ast::Variable>());
    case K::Parameter: {
      const auto& parameter = *e.as<ast::Parameter>();
      if (const CypherValue* v = find_query_parameter(parameter.name, parameter.value_hint)) {
        return v->clone();
      }
      throw CypherError::semantic("Expected parameter(s): " + parameter.name);
    }
    case K::Property: {
      const auto& p = *e.as<ast::Property>();
      // `n.key` over a node the row holds by reference: read by its id, no value made for it.
      if (p.object->kind() == K::Variable) {
        const auto slot = layout.slot_of(*p.object->as<ast::Variable>());
        if (slot && *slot < row.size() && row[*slot].tag() == frame::SlotTag::NodeRef) {
          return node_property_by_hint(graph, row[*slot].node_id(), p.key, p.key_hint);
        }
      }
      // `r.key` over a map the row or the parameters hold copies the entry, not the map.
      if (const CypherValue* held = held_value(*p.object);
          held != nullptr && held->is(ValueKind::Map)) {
        return eval_property_access(*held, p.key);
      }
      CypherValue object = eval(*p.object);
      if (object.is(ValueKind::NodeRef)) {
        return node_property_by_hint(graph, object.as_node_ref().id, p.key, p.key_hint);
      }
      return read_property(object, p.key, graph);
    }
    case K::BinaryOp:
      return binary(*e.as<ast::BinaryOp>());
    case K::BinaryChain:
      return chain(*e.as<ast::BinaryChain>());
    case K::UnaryOp:
      return unary(*e.as<ast::UnaryOp>());
    case K::Comparison:
      return comparison_chain(*e.as<ast::Comparison>());
    case K::FunctionCall:
      return function_call(*e.as<ast::FunctionCall>());
    case K::ListLiteral: {
      CypherValue::List out;
      const auto& elements = e.as<ast::ListLiteral>()->elements;
      out.reserve(elements.size());
      for (const auto& item : elements) {
        out.push_back(eval(item));
        check_nestable(out.back(), "list literal");
      }
      return CypherValue::list(std::move(out));
    }
    case K::MapLiteral: {
      CypherValue::Map out;
      for (const auto& [key, value] : e.as<ast::MapLiteral>()->entries) {
        CypherValue item = eval(value);
        check_nestable(item, "map literal");
        out.insert_or_assign(key, std::move(item));
      }
      return CypherValue::map(std::move(out));
    }
    case K::Case:
      return case_expr(*e.as<ast::Case>());
    case K::In: {
      const auto& in = *e.as<ast::In>();
      CypherValue element = eval(*in.element);
      // `x IN $ids` over a list the row or the parameters hold reads it where it is.
      if (const CypherValue* held = held_value(*in.list)) return eval_in(element, *held);
      CypherValue list = eval(*in.list);
      return eval_in(element, list);
    }
    case K::IsNull:
      return CypherValue::boolean(eval(*e.as<ast::IsNull>()->operand).is_null());
    case K::IsNotNull:
      return CypherValue::boolean(!eval(*e.as<ast::IsNotNull>()->operand).is_null());
    case K::IsTyped: {
      const auto& t = *e.as<ast::IsTyped>();
      CypherValue v = eval(*t.expr);
      return CypherValue::boolean(value_has_type(v, t.type_name, t.not_null) != t.negated);
    }
    case K::StringOp:
      return string_op(*e.as<ast::StringOp>());
    case K::ListIndex:
      return list_index(*e.as<ast::ListIndex>());
    case K::ListSlice:
      return list_slice(*e.as<ast::ListSlice>());
    case K::ListComprehension:
      return eval_list_comprehension(*e.as<ast::ListComprehension>(), row, graph, layout);
    case K::ExistentialSubquery:
    case K::FullExistentialSubquery:
    case K::PatternPredicate:
    case K::CountSubquery:
    case K::CollectSubquery:
    case K::PatternComprehension:
      return subquery(e);
    case K::QuantifierExpr:
      return eval_quantifier(*e.as<ast::QuantifierExpr>(), row, graph, layout);
    case K::Reduce:
      return eval_reduce(*e.as<ast::Reduce>(), row, graph, layout);
    case K::MapProjection:
      return eval_map_projection(*e.as<ast::MapProjection>(), row, graph, layout);
  }
  unsupported("unknown expression");
}

}  // namespace

std::optional<bool> condition_truth(const CypherValue& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is(ValueKind::Bool)) return value.as_bool();
  return true;
}

CypherValue literal_value(const ast::Literal& literal) {
  switch (literal.kind()) {
    case ast::Literal::Kind::Null:
      return CypherValue::null();
    case ast::Literal::Kind::Bool:
      return CypherValue::boolean(std::get<bool>(literal.value));
    case ast::Literal::Kind::Integer:
      return CypherValue::integer(std::get<std::int64_t>(literal.value));
    case ast::Literal::Kind::Float:
      return CypherValue::floating(std::get<double>(literal.value));
    case ast::Literal::Kind::String:
      return CypherValue::string(std::get<std::string>(literal.value));
  }
  return CypherValue::null();
}

namespace {

// A per-thread memo of property-key ids by the address of the key text. An entry is trusted only
// for the interner it was found in (by its serial: while that is unchanged an id stays its
// name's) and for a key of the same text (the address may be another text's by now), so a stale
// or colliding entry can only cost a lookup, never give a wrong id. Keys longer than an entry
// holds are confirmed by the interner instead.
struct KeyIdMemo {
  static constexpr std::size_t kText = 24;
  const char* data = nullptr;
  std::uint64_t serial = 0;
  std::uint32_t id = 0;
  std::uint32_t size = 0;
  char text[kText] = {};
};
thread_local std::array<KeyIdMemo, 256> t_key_ids;

bool same_text(const char* a, const char* b, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

std::optional<std::uint32_t> property_key_id(const core::Interner& interner, std::string_view key) {
  auto& memo = t_key_ids[(reinterpret_cast<std::uintptr_t>(key.data()) >> 3) & 255];
  if (memo.data == key.data() && memo.size == key.size()) {
    if (key.size() <= KeyIdMemo::kText) {
      if (memo.serial == interner.serial() && same_text(memo.text, key.data(), key.size())) {
        return memo.id;
      }
    } else if (interner.try_name(memo.id) == std::optional(key)) {
      return memo.id;
    }
  }
  auto id = interner.lookup(key);
  if (id) {
    memo.data = key.data();
    memo.serial = interner.serial();
    memo.id = *id;
    memo.size = static_cast<std::uint32_t>(key.size());
    if (key.size() <= KeyIdMemo::kText) std::copy(key.begin(), key.end(), memo.text);
  }
  return id;
}

// Interner serials and ids share the hint's word: 40 bits of serial, 24 of id. An interner or
// a name past those is looked up every time.
constexpr unsigned kHintIdBits = 24;
constexpr std::uint64_t kHintIdLimit = std::uint64_t{1} << kHintIdBits;
constexpr std::uint64_t kHintSerialLimit = std::uint64_t{1} << (64 - kHintIdBits);

thread_local RowReadMemo* t_row_memo = nullptr;

// The property by its key id, through the row's memo when one is installed (and the columns
// unless `columns_asked`: they were asked already and left it to the record).
CypherValue node_property_by_id(const core::GraphAccess& graph, std::uint64_t id,
                                std::uint32_t key_id, bool columns_asked = false) {
  RowReadMemo* memo = t_row_memo;
  if (memo != nullptr) {
    if (const CypherValue* known = memo->find(&graph, id, key_id)) return known->clone();
  }
  if (CypherValue cell; !columns_asked && read_column_cell(graph, id, key_id, cell)) return cell;
  std::optional<core::PropertyValue> stored;
  try {
    stored = graph.node_property_by_key(id, key_id);
  } catch (const core::GraphError&) {
    throw CypherError::semantic("deleted entity access");
  }
  CypherValue value = stored ? property_into_value(std::move(*stored)) : CypherValue::null();
  note_record_value(graph, key_id, value);
  if (memo != nullptr) memo->remember(&graph, id, key_id, value);
  return value;
}

// A key the graph has never seen: no node has it, but a missing node is still an error.
CypherValue node_property_by_name(const core::GraphAccess& graph, std::uint64_t id,
                                  std::string_view key) {
  std::optional<core::PropertyValue> stored;
  try {
    stored = graph.node_property(id, key);  // none, or the missing node's error
  } catch (const core::GraphError&) {
    throw CypherError::semantic("deleted entity access");
  }
  return stored ? property_into_value(std::move(*stored)) : CypherValue::null();
}

CypherValue node_property_by_hint(const core::GraphAccess& graph, std::uint64_t id,
                                  std::string_view key, const ast::EvalHint& hint) {
  if (auto key_id = hinted_name_id(graph.interner(), key, hint)) {
    return node_property_by_id(graph, id, *key_id);
  }
  return node_property_by_name(graph, id, key);
}

}  // namespace

std::optional<std::uint32_t> hinted_name_id(const core::Interner& interner, std::string_view name,
                                            const ast::EvalHint& hint) {
  const std::uint64_t serial = interner.serial();
  if (serial >= kHintSerialLimit) return interner.lookup(name);
  const std::uint64_t word = hint.load();
  if (word >> kHintIdBits == serial) return static_cast<std::uint32_t>(word & (kHintIdLimit - 1));
  const auto id = interner.lookup(name);
  if (id && *id < kHintIdLimit) hint.store(serial << kHintIdBits | *id);
  return id;
}

CypherValue node_property_by_key(const core::GraphAccess& graph, std::uint64_t id,
                                 std::uint32_t key_id, bool columns_asked) {
  return node_property_by_id(graph, id, key_id, columns_asked);
}

RowReadMemo::RowScope::RowScope(RowReadMemo& memo) : previous_(t_row_memo) {
  memo.used_ = 0;
  t_row_memo = &memo;
}
RowReadMemo::RowScope::~RowScope() { t_row_memo = previous_; }
RowReadMemo::Suspend::Suspend(RowReadMemo& memo) : memo_(memo) { t_row_memo = nullptr; }
RowReadMemo::Suspend::~Suspend() {
  memo_.used_ = 0;
  t_row_memo = &memo_;
}
RowReadMemo* RowReadMemo::current() { return t_row_memo; }

CypherValue referenced_node_property(const core::GraphAccess& graph, std::uint64_t id,
                                     std::string_view key) {
  if (auto key_id = property_key_id(graph.interner(), key)) {
    return node_property_by_id(graph, id, *key_id);
  }
  return node_property_by_name(graph, id, key);
}

CypherValue referenced_edge_property(const core::GraphAccess& graph, std::uint64_t id,
                                     std::string_view key) {
  std::optional<core::PropertyValue> stored;
  try {
    if (auto key_id = property_key_id(graph.interner(), key)) {
      stored = graph.edge_property_by_key(id, *key_id);
    } else {
      stored = graph.edge_property(id, key);  // none, or the missing relationship's error
    }
  } catch (const core::GraphError&) {
    throw CypherError::semantic("deleted entity access");
  }
  return stored ? property_into_value(std::move(*stored)) : CypherValue::null();
}

CypherValue read_property(const CypherValue& object, std::string_view key,
                          const core::GraphAccess& graph) {
  switch (object.kind()) {
    case ValueKind::NodeRef:
      return referenced_node_property(graph, object.as_node_ref().id, key);
    case ValueKind::EdgeRef:
      return referenced_edge_property(graph, object.as_edge_ref().id, key);
    case ValueKind::Node:
    case ValueKind::Edge: {
      const bool node = object.is(ValueKind::Node);
      const std::uint64_t id = node ? object.as_node().id : object.as_edge().id;
      if (id < kUncheckedEntityIds) {
        try {
          if (node) {
            (void)graph.get_node(id);
          } else {
            (void)graph.get_edge(id);
          }
        } catch (const core::GraphError&) {
          throw CypherError::semantic("deleted entity access");
        }
      }
      return eval_property_access(object, key);
    }
    default:
      return eval_property_access(object, key);
  }
}

CypherValue eval_in(const CypherValue& element, const CypherValue& list) {
  if (list.is_null()) return CypherValue::null();
  if (!list.is(ValueKind::List)) {
    throw CypherError::type("IN requires a list on the right side, got " +
                            std::string(list.type_name()));
  }
  const auto& items = list.as_list();
  if (items.empty()) return CypherValue::boolean(false);
  if (element.is_null()) return CypherValue::null();
  bool saw_null = false;
  // Counted up front: the loop stays tight, and one long test is at most one list long.
  count_steps(items.size());
  for (const auto& item : items) {
    auto eq = equality(element, item);
    if (!eq) {
      saw_null = true;
    } else if (*eq) {
      return CypherValue::boolean(true);
    }
  }
  return saw_null ? CypherValue::null() : CypherValue::boolean(false);
}

CypherValue has_dynamic_label(const ast::Expr& entity_expr, const ast::Expr& label_expr,
                              const frame::Row& row, const core::GraphAccess& graph,
                              const frame::FrameLayout& layout, const ast::EvalHint* label_hint) {
  CypherValue entity = eval_expr(entity_expr, row, graph, layout);
  const auto* literal = label_expr.as<ast::Literal>();
  if (literal != nullptr && literal->kind() == ast::Literal::Kind::String) {
    return entity_has_label(entity, std::get<std::string>(literal->value), label_hint, graph);
  }
  CypherValue v = eval_expr(label_expr, row, graph, layout);
  if (v.is_null()) return CypherValue::boolean(false);
  if (!v.is(ValueKind::String)) {
    throw CypherError::type("dynamic label expression must evaluate to STRING, got " +
                            std::string(v.type_name()));
  }
  return entity_has_label(entity, v.as_string(), nullptr, graph);
}

CypherValue entity_has_label(const CypherValue& entity, std::string_view label,
                             const ast::EvalHint* label_hint, const core::GraphAccess& graph) {
  switch (entity.kind()) {
    case ValueKind::Null:
      return CypherValue::null();
    case ValueKind::Node: {
      const auto& labels = entity.as_node().labels;
      return CypherValue::boolean(std::find(labels.begin(), labels.end(), label) != labels.end());
    }
    case ValueKind::NodeRef: {
      // The label's member set answers; a missing node gives null, not false.
      const std::uint64_t node = entity.as_node_ref().id;
      const auto label_id = label_hint != nullptr
                                ? hinted_name_id(graph.interner(), label, *label_hint)
                                : graph.interner().lookup(label);
      if (label_id && graph.has_label(node, *label_id)) {
        return CypherValue::boolean(true);
      }
      return graph.has_node(node) ? CypherValue::boolean(false) : CypherValue::null();
    }
    case ValueKind::Edge:
      return CypherValue::boolean(entity.as_edge().edge_type == label);
    case ValueKind::EdgeRef:
      return CypherValue::boolean(graph.interner().try_name(entity.as_edge_ref().edge_type_id) ==
                                  std::optional<std::string_view>(label));
    default:
      return CypherValue::boolean(false);
  }
}

CypherValue eval_expr(const ast::Expr& expr, const frame::Row& row, const core::GraphAccess& graph,
                      const frame::FrameLayout& layout) {
  return Evaluator{row, graph, layout}.eval(expr);
}

}  // namespace lumivale::cypher::eval
