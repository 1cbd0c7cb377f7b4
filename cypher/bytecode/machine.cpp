// The stack machine. Every opcode computes what the tree walker computes for the same form, so a
// compiled predicate and eval_expr agree on every row, in value and in error text; the integer
// paths below are shortcuts of the general operators with identical results.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "core/graph/compact_props.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/stored_text.h"
#include "core/interner.h"
#include "cypher/bytecode/program.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/label_test.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/regex_match.h"
#include "cypher/eval/value_ops.h"

namespace lumivale::cypher::bytecode {
namespace {

[[noreturn]] void broken(const char* what) {
  throw CypherError::runtime(std::string("bytecode invariant violated: ") + what);
}

// The machine's value stack. Null, booleans, numbers and node references sit inline in an entry
// (no variant work on the hot paths); any other value lives in that entry's box, constructed on
// first use, so a run over inline values neither initialises nor destroys a CypherValue.
class Stack {
 public:
  Stack() = default;
  ~Stack() {
    for (unsigned m = live_; m != 0; m &= m - 1) std::destroy_at(slot(std::countr_zero(m)));
  }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  struct Entry {
    ValueKind kind;
    union {
      bool b;
      std::int64_t i;
      double f;
      std::uint64_t id;
    };
  };

  Entry& operator[](std::size_t k) { return entries_[k]; }
  const Entry& operator[](std::size_t k) const { return entries_[k]; }

  void set_null(std::size_t k) { entries_[k].kind = ValueKind::Null; }
  void set_bool(std::size_t k, bool v) {
    entries_[k].kind = ValueKind::Bool;
    entries_[k].b = v;
  }
  void set_int(std::size_t k, std::int64_t v) {
    entries_[k].kind = ValueKind::Integer;
    entries_[k].i = v;
  }
  void set_float(std::size_t k, double v) {
    entries_[k].kind = ValueKind::Float;
    entries_[k].f = v;
  }
  void set_node_ref(std::size_t k, std::uint64_t v) {
    entries_[k].kind = ValueKind::NodeRef;
    entries_[k].id = v;
  }

  // Stores a value: inline when it can, else in the entry's box.
  template <class V>
  void put(std::size_t k, V&& v) {
    switch (v.kind()) {
      case ValueKind::Null:
        return set_null(k);
      case ValueKind::Bool:
        return set_bool(k, v.as_bool());
      case ValueKind::Integer:
        return set_int(k, v.as_int());
      case ValueKind::Float:
        return set_float(k, v.as_float());
      case ValueKind::NodeRef:
        return set_node_ref(k, v.as_node_ref().id);
      default:
        entries_[k].kind = v.kind();
        box(k) = std::forward<V>(v);
    }
  }

  bool inline_kind(std::size_t k) const {
    const ValueKind kind = entries_[k].kind;
    return kind <= ValueKind::Float || kind == ValueKind::NodeRef;
  }
  // The boxed value of an entry that holds a non-inline kind.
  const CypherValue& boxed(std::size_t k) const { return *slot(k); }
  // The entry as a value: its box, or `scratch` filled with the inline value.
  const CypherValue& ref(std::size_t k, CypherValue& scratch) const {
    if (!inline_kind(k)) return boxed(k);
    scratch = value(k);
    return scratch;
  }
  CypherValue value(std::size_t k) const {
    const Entry& e = entries_[k];
    switch (e.kind) {
      case ValueKind::Null:
        return CypherValue::null();
      case ValueKind::Bool:
        return CypherValue::boolean(e.b);
      case ValueKind::Integer:
        return CypherValue::integer(e.i);
      case ValueKind::Float:
        return CypherValue::floating(e.f);
      case ValueKind::NodeRef:
        return CypherValue::node_ref(e.id);
      default:
        return boxed(k);
    }
  }
  // Truth as a condition: none for null.
  std::optional<bool> truth(std::size_t k) const {
    const Entry& e = entries_[k];
    if (e.kind == ValueKind::Null) return std::nullopt;
    if (e.kind == ValueKind::Bool) return e.b;
    return true;
  }
  bool is_number(std::size_t k) const {
    return entries_[k].kind == ValueKind::Integer || entries_[k].kind == ValueKind::Float;
  }
  double as_double(std::size_t k) const {
    const Entry& e = entries_[k];
    return e.kind == ValueKind::Integer ? static_cast<double>(e.i) : e.f;
  }

 private:
  CypherValue* slot(std::size_t k) const {
    return std::launder(reinterpret_cast<CypherValue*>(const_cast<std::byte*>(boxes_[k])));
  }
  CypherValue& box(std::size_t k) {
    if ((live_ & (1u << k)) == 0) {
      std::construct_at(reinterpret_cast<CypherValue*>(boxes_[k]));
      live_ |= 1u << k;
    }
    return *slot(k);
  }

  Entry entries_[kStackDepth];
  alignas(CypherValue) std::byte boxes_[kStackDepth][sizeof(CypherValue)];
  unsigned live_ = 0;
};

ast::BinaryOperator binary_operator(Opcode op) {
  switch (op) {
    case Opcode::Add:
      return ast::BinaryOperator::Add;
    case Opcode::Sub:
      return ast::BinaryOperator::Sub;
    case Opcode::Mul:
      return ast::BinaryOperator::Mul;
    case Opcode::Div:
      return ast::BinaryOperator::Div;
    default:
      return ast::BinaryOperator::Mod;
  }
}

// s[l] = s[l] op s[r] for the arithmetic opcodes; numbers inline, the rest by eval_binary_op.
void arithmetic(Opcode op, Stack& s, std::size_t l, std::size_t r) {
  if (s[l].kind == ValueKind::Integer && s[r].kind == ValueKind::Integer) {
    const std::int64_t a = s[l].i;
    const std::int64_t b = s[r].i;
    switch (op) {
      case Opcode::Add:
        return s.set_int(l, eval::checked_add(a, b));
      case Opcode::Sub:
        return s.set_int(l, eval::checked_sub(a, b));
      case Opcode::Mul:
        return s.set_int(l, eval::checked_mul(a, b));
      case Opcode::Div:
        return s.set_int(l, eval::checked_div(a, b));
      default:
        return s.set_int(l, eval::checked_mod(a, b));
    }
  }
  if (s.is_number(l) && s.is_number(r)) {
    const double a = s.as_double(l);
    const double b = s.as_double(r);
    switch (op) {
      case Opcode::Add:
        return s.set_float(l, a + b);
      case Opcode::Sub:
        return s.set_float(l, a - b);
      case Opcode::Mul:
        return s.set_float(l, a * b);
      case Opcode::Div:
        return s.set_float(l, a / b);
      default:
        return s.set_float(l, std::fmod(a, b));
    }
  }
  if (s[l].kind == ValueKind::Null || s[r].kind == ValueKind::Null) return s.set_null(l);
  CypherValue ls, rs;
  s.put(l, eval::eval_binary_op(s.ref(l, ls), binary_operator(op), s.ref(r, rs)));
}

// s[l] = (s[l] op s[r]) for the comparison opcodes.
void compare(Opcode op, Stack& s, std::size_t l, std::size_t r) {
  const auto cop = static_cast<ast::ComparisonOperator>(static_cast<int>(op) - 4);
  if (s[l].kind == ValueKind::Integer && s[r].kind == ValueKind::Integer) {
    const std::int64_t a = s[l].i;
    const std::int64_t b = s[r].i;
    switch (cop) {
      case ast::ComparisonOperator::Eq:
        return s.set_bool(l, a == b);
      case ast::ComparisonOperator::Neq:
        return s.set_bool(l, a != b);
      case ast::ComparisonOperator::Lt:
        return s.set_bool(l, a < b);
      case ast::ComparisonOperator::Lte:
        return s.set_bool(l, a <= b);
      case ast::ComparisonOperator::Gt:
        return s.set_bool(l, a > b);
      case ast::ComparisonOperator::Gte:
        return s.set_bool(l, a >= b);
    }
  }
  if (s[l].kind == ValueKind::Null || s[r].kind == ValueKind::Null) return s.set_null(l);
  CypherValue ls, rs;
  s.put(l, eval::eval_comparison(s.ref(l, ls), cop, s.ref(r, rs)));
}

// s[l] = (s[l] op s[r]) for STARTS WITH, ENDS WITH and CONTAINS: null unless both are strings.
void string_test(Opcode op, Stack& s, std::size_t l, std::size_t r) {
  if (s[l].kind != ValueKind::String || s[r].kind != ValueKind::String) return s.set_null(l);
  const std::string& a = s.boxed(l).as_string();
  const std::string& b = s.boxed(r).as_string();
  switch (op) {
    case Opcode::StartsWith:
      return s.set_bool(l, a.starts_with(b));
    case Opcode::EndsWith:
      return s.set_bool(l, a.ends_with(b));
    default:
      return s.set_bool(l, eval::str_contains(b, a));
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
    // A marked text (a temporal value, or a user's text behind the escape) and a match are
    // decided by the general code.
    if (!core::is_plain_stored_text(*text)) return std::nullopt;
    if (std::find(strings.begin(), strings.end(), *text) != strings.end()) return std::nullopt;
    return CypherValue::boolean(true);
  }
  auto stored = props.get(*key_id);
  if (!stored || stored->is_null()) return CypherValue::null();
  return CypherValue::boolean(true);  // a number, list, map, ... equals no string
}

}  // namespace

namespace {

// Runs the program; the result is left in entry 0.
void run(const Program& program, const frame::Row& row, const core::GraphAccess& graph,
         Stack& stack, const NodeColumns* columns = nullptr) {
  const auto& code = program.instructions();
  const auto& constants = program.constants();
  const auto& keys = program.key_names();
  std::size_t sp = 0;
  const std::size_t n = code.size();
  std::size_t pc = 0;
  auto push = [&]() -> std::size_t {
    if (sp >= kStackDepth) broken("stack overflow");
    return sp++;
  };
  auto need = [&](std::size_t k) {
    if (sp < k) broken("stack underflow");
  };
  while (pc < n) {
    const Instr& in = code[pc];
    switch (in.op()) {
      case Opcode::LoadSlot: {
        if (in.a >= row.size()) broken("slot beyond the row");
        const frame::SlotValue& slot = row[in.a];
        const std::size_t k = push();
        switch (slot.tag()) {
          case frame::SlotTag::Null:
            stack.set_null(k);
            break;
          case frame::SlotTag::Bool:
            stack.set_bool(k, slot.as_bool());
            break;
          case frame::SlotTag::Integer:
            stack.set_int(k, slot.as_int());
            break;
          case frame::SlotTag::Float:
            stack.set_float(k, slot.as_float());
            break;
          case frame::SlotTag::NodeRef:
            stack.set_node_ref(k, slot.node_id());
            break;
          default:
            stack.put(k, frame::slot_to_value(slot));
            break;
        }
        break;
      }
      case Opcode::LoadConst:
        stack.put(push(), constants[in.a]);
        break;
      case Opcode::LoadParam: {
        const std::string& name = program.param_names()[in.a];
        const CypherValue* v = eval::find_query_parameter(name, program.param_hint(in.a));
        if (v == nullptr) throw CypherError::semantic("Expected parameter(s): " + name);
        stack.put(push(), *v);
        break;
      }
      case Opcode::GetProperty: {
        need(1);
        const std::size_t top = sp - 1;
        if (stack[top].kind == ValueKind::NodeRef) {
          if (columns != nullptr && stack[top].id == columns->node &&
              columns->present[in.a] == core::kPresentInt) {
            stack.set_int(top, columns->ints[in.a]);
            break;
          }
          stack.put(top, eval::referenced_node_property(graph, stack[top].id, keys[in.a]));
        } else {
          CypherValue scratch;
          stack.put(top, eval::read_property(stack.ref(top, scratch), keys[in.a], graph));
        }
        break;
      }
      case Opcode::Eq:
      case Opcode::Neq:
      case Opcode::Lt:
      case Opcode::Lte:
      case Opcode::Gt:
      case Opcode::Gte:
        need(2);
        compare(in.op(), stack, sp - 2, sp - 1);
        --sp;
        break;
      case Opcode::And: {
        // Reached only when the left value is not false (else the jump skipped it).
        need(2);
        const std::size_t left = sp - 2;
        const auto right = stack.truth(sp - 1);
        if (right == false) {
          stack.set_bool(left, false);
        } else if (!right || stack[left].kind == ValueKind::Null) {
          stack.set_null(left);
        } else {
          stack.set_bool(left, true);
        }
        --sp;
        break;
      }
      case Opcode::Or: {
        // Reached only when the left value is null or false.
        need(2);
        const std::size_t left = sp - 2;
        const auto right = stack.truth(sp - 1);
        if (right == true) {
          stack.set_bool(left, true);
        } else if (!right || stack[left].kind == ValueKind::Null) {
          stack.set_null(left);
        } else {
          stack.set_bool(left, false);
        }
        --sp;
        break;
      }
      case Opcode::Not:
        need(1);
        if (stack[sp - 1].kind != ValueKind::Null) {
          stack.set_bool(sp - 1, stack.truth(sp - 1) == false);
        }
        break;
      case Opcode::IsNull:
        need(1);
        stack.set_bool(sp - 1, stack[sp - 1].kind == ValueKind::Null);
        break;
      case Opcode::IsNotNull:
        need(1);
        stack.set_bool(sp - 1, stack[sp - 1].kind != ValueKind::Null);
        break;
      case Opcode::Add:
      case Opcode::Sub:
      case Opcode::Mul:
      case Opcode::Div:
      case Opcode::Mod:
        need(2);
        arithmetic(in.op(), stack, sp - 2, sp - 1);
        --sp;
        break;
      case Opcode::Neg: {
        need(1);
        const std::size_t top = sp - 1;
        switch (stack[top].kind) {
          case ValueKind::Null:
            break;
          case ValueKind::Integer:
            if (stack[top].i == std::numeric_limits<std::int64_t>::min()) {
              throw CypherError::type("long overflow");
            }
            stack.set_int(top, -stack[top].i);
            break;
          case ValueKind::Float:
            stack.set_float(top, -stack[top].f);
            break;
          default:
            throw CypherError::type("cannot negate " +
                                    std::string(value_kind_type_name(stack[top].kind)));
        }
        break;
      }
      case Opcode::StartsWith:
      case Opcode::EndsWith:
      case Opcode::Contains:
        need(2);
        string_test(in.op(), stack, sp - 2, sp - 1);
        --sp;
        break;
      case Opcode::In: {
        need(2);
        CypherValue ls, rs;
        stack.put(sp - 2, eval::eval_in(stack.ref(sp - 2, ls), stack.ref(sp - 1, rs)));
        --sp;
        break;
      }
      case Opcode::JumpIfFalse:
        need(1);
        if (stack[sp - 1].kind == ValueKind::Bool && !stack[sp - 1].b) {
          pc = in.a;
          continue;
        }
        break;
      case Opcode::JumpIfTrue:
        need(1);
        if (stack.truth(sp - 1) == true) {
          // The whole OR is true, whatever kind of value decided it.
          stack.set_bool(sp - 1, true);
          pc = in.a;
          continue;
        }
        break;
      case Opcode::NotInStrings: {
        if (in.a >= row.size()) broken("slot beyond the row");
        const frame::SlotValue& slot = row[in.a];
        const std::string& key = keys[in.b];
        const auto& strings = program.string_lists()[in.c];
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
        if (!fast) {
          // The general code: NOT (slot.key IN strings).
          CypherValue::List list;
          list.reserve(strings.size());
          for (const auto& text : strings) list.push_back(CypherValue::string(text));
          CypherValue value = eval::read_property(frame::slot_to_value(slot), key, graph);
          CypherValue in_list = eval::eval_in(value, CypherValue::list(std::move(list)));
          fast = in_list.is_null() ? std::move(in_list) : CypherValue::boolean(!in_list.as_bool());
        }
        stack.put(push(), std::move(*fast));
        break;
      }
      case Opcode::HasLabel: {
        if (in.a >= row.size()) broken("slot beyond the row");
        const frame::SlotValue& slot = row[in.a];
        const std::size_t k = push();
        const std::string& label = program.label_names()[in.b];
        if (slot.tag() == frame::SlotTag::NodeRef) {
          // The common answer, a node that has the label, without building a value.
          const auto id = eval::hinted_name_id(graph.interner(), label, program.label_hint(in.b));
          if (id && graph.has_label(slot.node_id(), *id)) {
            stack.set_bool(k, true);
            break;
          }
        }
        stack.put(k, eval::entity_has_label(frame::slot_to_value(slot), label,
                                            &program.label_hint(in.b), graph));
        break;
      }
      default:
        broken("unknown opcode");
    }
    ++pc;
  }
  if (sp == 0) broken("empty stack at the end");
}

}  // namespace

CypherValue Program::eval_value(const frame::Row& row, const core::GraphAccess& graph,
                                const NodeColumns* columns) const {
  Stack stack;
  run(*this, row, graph, stack, columns);
  return stack.value(0);
}

bool Program::eval(const frame::Row& row, const core::GraphAccess& graph,
                   const NodeColumns* columns) const {
  Stack stack;
  run(*this, row, graph, stack, columns);
  return stack.truth(0).value_or(false);
}

TriBool Program::eval_ternary(const frame::Row& row, const core::GraphAccess& graph) const {
  Stack stack;
  run(*this, row, graph, stack);
  auto truth = stack.truth(0);
  if (!truth) return TriBool::Null;
  return *truth ? TriBool::True : TriBool::False;
}

}  // namespace lumivale::cypher::bytecode
