// The stack machine. Every opcode computes what the tree walker computes for the same form, so a
// compiled predicate and eval_expr agree on every row, in value and in error text; the integer
// paths below are shortcuts of the general operators with identical results.
#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/bytecode/program.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/eval_expr.h"
#include "cypher/executor/query_context.h"
#include "cypher/executor/regex_match.h"
#include "cypher/executor/value_ops.h"

namespace lumivale::cypher::bytecode {
namespace {

using executor::condition_truth;

[[noreturn]] void broken(const char* what) {
  throw CypherError::runtime(std::string("bytecode invariant violated: ") + what);
}

CypherValue arithmetic(Opcode op, const CypherValue& l, const CypherValue& r) {
  if (l.is(ValueKind::Integer) && r.is(ValueKind::Integer)) {
    const std::int64_t a = l.as_int();
    const std::int64_t b = r.as_int();
    switch (op) {
      case Opcode::Add:
        return CypherValue::integer(executor::checked_add(a, b));
      case Opcode::Sub:
        return CypherValue::integer(executor::checked_sub(a, b));
      case Opcode::Mul:
        return CypherValue::integer(executor::checked_mul(a, b));
      case Opcode::Div:
        return CypherValue::integer(executor::checked_div(a, b));
      default:
        return CypherValue::integer(executor::checked_mod(a, b));
    }
  }
  ast::BinaryOperator bop;
  switch (op) {
    case Opcode::Add:
      bop = ast::BinaryOperator::Add;
      break;
    case Opcode::Sub:
      bop = ast::BinaryOperator::Sub;
      break;
    case Opcode::Mul:
      bop = ast::BinaryOperator::Mul;
      break;
    case Opcode::Div:
      bop = ast::BinaryOperator::Div;
      break;
    default:
      bop = ast::BinaryOperator::Mod;
      break;
  }
  return executor::eval_binary_op(l, bop, r);
}

CypherValue compare(Opcode op, const CypherValue& l, const CypherValue& r) {
  const auto cop = static_cast<ast::ComparisonOperator>(static_cast<int>(op) - 4);
  if (l.is(ValueKind::Integer) && r.is(ValueKind::Integer)) {
    const std::int64_t a = l.as_int();
    const std::int64_t b = r.as_int();
    switch (cop) {
      case ast::ComparisonOperator::Eq:
        return CypherValue::boolean(a == b);
      case ast::ComparisonOperator::Neq:
        return CypherValue::boolean(a != b);
      case ast::ComparisonOperator::Lt:
        return CypherValue::boolean(a < b);
      case ast::ComparisonOperator::Lte:
        return CypherValue::boolean(a <= b);
      case ast::ComparisonOperator::Gt:
        return CypherValue::boolean(a > b);
      case ast::ComparisonOperator::Gte:
        return CypherValue::boolean(a >= b);
    }
  }
  return executor::eval_comparison(l, cop, r);
}

CypherValue string_test(Opcode op, const CypherValue& l, const CypherValue& r) {
  if (!l.is(ValueKind::String) || !r.is(ValueKind::String)) return CypherValue::null();
  switch (op) {
    case Opcode::StartsWith:
      return CypherValue::boolean(l.as_string().starts_with(r.as_string()));
    case Opcode::EndsWith:
      return CypherValue::boolean(l.as_string().ends_with(r.as_string()));
    default:
      return CypherValue::boolean(executor::str_contains(r.as_string(), l.as_string()));
  }
}

// NOT (entity.key IN strings) read straight from the stored record, with the general code's
// answer in every case: the property read first (a vanished entity fails), then the empty list,
// then null for an absent or stored-null property, then the text comparison.
std::optional<CypherValue> not_in_stored_strings(const core::NodeRecord* node,
                                                 const core::EdgeRecord* edge,
                                                 const core::GraphAccess& graph,
                                                 const std::string& key,
                                                 const std::vector<std::string>& strings) {
  const core::CompactProps& props = node != nullptr ? node->properties : edge->properties;
  const auto key_id = graph.interner().lookup(key);
  const bool present = key_id && props.contains(*key_id);
  if (strings.empty()) return CypherValue::boolean(true);
  if (!present) return CypherValue::null();
  if (auto text = props.get_str(*key_id)) {
    // On a match the general code decides: a stored text that reads back as a temporal value
    // equals no string.
    if (std::find(strings.begin(), strings.end(), *text) != strings.end()) return std::nullopt;
    return CypherValue::boolean(true);
  }
  auto stored = props.get(*key_id);
  if (!stored || stored->is_null()) return CypherValue::null();
  return CypherValue::boolean(true);  // a number, list, map, ... equals no string
}

}  // namespace

CypherValue Program::eval_value(const frame::Row& row, const core::GraphAccess& graph) const {
  std::array<CypherValue, kStackDepth> stack;
  std::size_t sp = 0;
  const std::size_t n = instructions_.size();
  std::size_t pc = 0;
  auto need = [&](std::size_t k) {
    if (sp < k) broken("stack underflow");
  };
  while (pc < n) {
    const Instr& in = instructions_[pc];
    switch (in.op()) {
      case Opcode::LoadSlot:
        if (sp >= kStackDepth) broken("stack overflow");
        if (in.a >= row.size()) broken("slot beyond the row");
        stack[sp++] = frame::slot_to_value(row[in.a]);
        break;
      case Opcode::LoadConst:
        if (sp >= kStackDepth) broken("stack overflow");
        stack[sp++] = constants_[in.a].clone();
        break;
      case Opcode::LoadParam: {
        if (sp >= kStackDepth) broken("stack overflow");
        const std::string& name = param_names_[in.a];
        const CypherValue* v = executor::find_query_parameter(name);
        if (v == nullptr) throw CypherError::semantic("Expected parameter(s): " + name);
        stack[sp++] = v->clone();
        break;
      }
      case Opcode::GetProperty:
        need(1);
        stack[sp - 1] = executor::read_property(stack[sp - 1], key_names_[in.a],
                                                graph);
        break;
      case Opcode::Eq:
      case Opcode::Neq:
      case Opcode::Lt:
      case Opcode::Lte:
      case Opcode::Gt:
      case Opcode::Gte:
        need(2);
        stack[sp - 2] = compare(in.op(), stack[sp - 2], stack[sp - 1]);
        stack[--sp] = CypherValue();
        break;
      case Opcode::And: {
        need(2);
        const CypherValue& left = stack[sp - 2];
        const auto right = condition_truth(stack[sp - 1]);
        CypherValue result;
        if (right == false) {
          result = CypherValue::boolean(false);
        } else if (!right || left.is_null()) {
          result = CypherValue::null();
        } else {
          result = CypherValue::boolean(true);
        }
        stack[sp - 2] = std::move(result);
        stack[--sp] = CypherValue();
        break;
      }
      case Opcode::Or: {
        need(2);
        const CypherValue& left = stack[sp - 2];
        const auto right = condition_truth(stack[sp - 1]);
        CypherValue result;
        if (right == true) {
          result = CypherValue::boolean(true);
        } else if (!right || left.is_null()) {
          result = CypherValue::null();
        } else {
          result = CypherValue::boolean(false);
        }
        stack[sp - 2] = std::move(result);
        stack[--sp] = CypherValue();
        break;
      }
      case Opcode::Not: {
        need(1);
        CypherValue& top = stack[sp - 1];
        if (!top.is_null()) top = CypherValue::boolean(condition_truth(top) == false);
        break;
      }
      case Opcode::IsNull:
        need(1);
        stack[sp - 1] = CypherValue::boolean(stack[sp - 1].is_null());
        break;
      case Opcode::IsNotNull:
        need(1);
        stack[sp - 1] = CypherValue::boolean(!stack[sp - 1].is_null());
        break;
      case Opcode::Add:
      case Opcode::Sub:
      case Opcode::Mul:
      case Opcode::Div:
      case Opcode::Mod:
        need(2);
        stack[sp - 2] = arithmetic(in.op(), stack[sp - 2], stack[sp - 1]);
        stack[--sp] = CypherValue();
        break;
      case Opcode::Neg: {
        need(1);
        CypherValue& top = stack[sp - 1];
        switch (top.kind()) {
          case ValueKind::Null:
            break;
          case ValueKind::Integer:
            if (top.as_int() == std::numeric_limits<std::int64_t>::min()) {
              throw CypherError::type("long overflow");
            }
            top = CypherValue::integer(-top.as_int());
            break;
          case ValueKind::Float:
            top = CypherValue::floating(-top.as_float());
            break;
          default:
            throw CypherError::type("cannot negate " + std::string(top.type_name()));
        }
        break;
      }
      case Opcode::StartsWith:
      case Opcode::EndsWith:
      case Opcode::Contains:
        need(2);
        stack[sp - 2] = string_test(in.op(), stack[sp - 2], stack[sp - 1]);
        stack[--sp] = CypherValue();
        break;
      case Opcode::In:
        need(2);
        stack[sp - 2] = executor::eval_in(stack[sp - 2], stack[sp - 1]);
        stack[--sp] = CypherValue();
        break;
      case Opcode::JumpIfFalse:
        need(1);
        if (stack[sp - 1].is(ValueKind::Bool) && !stack[sp - 1].as_bool()) {
          pc = in.a;
          continue;
        }
        break;
      case Opcode::JumpIfTrue:
        need(1);
        if (condition_truth(stack[sp - 1]) == true) {
          stack[sp - 1] = CypherValue::boolean(true);
          pc = in.a;
          continue;
        }
        break;
      case Opcode::NotInStrings: {
        if (sp >= kStackDepth) broken("stack overflow");
        if (in.a >= row.size()) broken("slot beyond the row");
        const frame::SlotValue& slot = row[in.a];
        const std::string& key = key_names_[in.b];
        const auto& strings = string_lists_[in.c];
        std::optional<CypherValue> fast;
        try {
          if (slot.tag() == frame::SlotTag::NodeRef) {
            auto record = graph.get_node(slot.node_id());
            fast = not_in_stored_strings(&*record, nullptr, graph, key, strings);
          } else if (slot.tag() == frame::SlotTag::EdgeRef) {
            auto record = graph.get_edge(slot.edge_ref().id);
            fast = not_in_stored_strings(nullptr, &*record, graph, key, strings);
          }
        } catch (const core::GraphError&) {
          throw CypherError::semantic("deleted entity access");
        }
        if (fast) {
          stack[sp++] = std::move(*fast);
          break;
        }
        // The general code: NOT (slot.key IN strings).
        CypherValue::List list;
        list.reserve(strings.size());
        for (const auto& s : strings) list.push_back(CypherValue::string(s));
        CypherValue value = executor::read_property(frame::slot_to_value(slot), key, graph);
        CypherValue in_list = executor::eval_in(value, CypherValue::list(std::move(list)));
        stack[sp++] = in_list.is_null() ? std::move(in_list)
                                        : CypherValue::boolean(!in_list.as_bool());
        break;
      }
      default:
        broken("unknown opcode");
    }
    ++pc;
  }
  if (sp == 0) broken("empty stack at the end");
  return std::move(stack[0]);
}

bool Program::eval(const frame::Row& row, const core::GraphAccess& graph) const {
  return condition_truth(eval_value(row, graph)).value_or(false);
}

TriBool Program::eval_ternary(const frame::Row& row, const core::GraphAccess& graph) const {
  auto truth = condition_truth(eval_value(row, graph));
  if (!truth) return TriBool::Null;
  return *truth ? TriBool::True : TriBool::False;
}

}  // namespace lumivale::cypher::bytecode
