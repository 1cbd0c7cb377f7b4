// Equality, ordering and arithmetic of runtime values.
#include "cypher/eval/value_ops.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "cypher/ast/expression_text.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/compare_values.h"
#include "cypher/eval/expression_limits.h"
#include "cypher/eval/value_nesting.h"
#include "cypher/eval/values_equal.h"
#include "cypher/temporal/temporal_arith.h"

namespace lumivale::cypher::eval {
namespace {

using ast::BinaryOperator;
using ast::ComparisonOperator;

bool is_nan(const CypherValue& v) { return v.is(ValueKind::Float) && std::isnan(v.as_float()); }
bool is_number(const CypherValue& v) { return v.is(ValueKind::Integer) || v.is(ValueKind::Float); }
double as_double(const CypherValue& v) {
  return v.is(ValueKind::Integer) ? static_cast<double>(v.as_int()) : v.as_float();
}

std::string type_of(const CypherValue& v) { return std::string(v.type_name()); }

// Comparison class of a kind; only values of one class are ordered against each other.
int comparison_class(ValueKind k) {
  static constexpr std::array<int, kValueKindCount> kClass = {
      -1,  // Null (never reaches the lookup)
      2,   // Bool
      0,   // Integer
      0,   // Float
      1,   // String
      3,   // List
      10,  // Map
      11,  // Node
      12,  // Edge
      11,  // NodeRef
      12,  // EdgeRef
      13,  // Path
      13,  // Bytes
      4,   // Date
      5,   // LocalTime
      6,   // Time
      7,   // LocalDateTime
      8,   // DateTime
      9,   // Duration
  };
  return kClass[static_cast<std::size_t>(k)];
}

// Folds a sequence of element equalities: false at once, a null remembered.
template <class Pairs>
std::optional<bool> all_equal(Pairs&& next_pair) {
  bool saw_null = false;
  while (auto pair = next_pair()) {
    auto eq = equality(*pair->first, *pair->second);
    if (!eq) {
      saw_null = true;
    } else if (!*eq) {
      return false;
    }
  }
  if (saw_null) return std::nullopt;
  return true;
}

std::optional<bool> ordering(const CypherValue& l, ComparisonOperator op, const CypherValue& r) {
  if (l.is_null() || r.is_null()) return std::nullopt;
  if (l.is(ValueKind::List)) {
    if (!r.is(ValueKind::List)) return std::nullopt;
    const auto& a = l.as_list();
    const auto& b = r.as_list();
    bool undecided = false;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      auto pair = ordering(a[i], op, b[i]);
      if (!pair) {
        undecided = true;
        continue;
      }
      auto eq = equality(a[i], b[i]);
      if (!eq) {
        undecided = true;
      } else if (!*eq) {
        return pair;
      }
    }
    if (undecided) return std::nullopt;
    switch (op) {
      case ComparisonOperator::Lt:
        return a.size() < b.size();
      case ComparisonOperator::Lte:
        return a.size() <= b.size();
      case ComparisonOperator::Gt:
        return a.size() > b.size();
      default:
        return a.size() >= b.size();
    }
  }
  if (comparison_class(l.kind()) != comparison_class(r.kind())) return std::nullopt;
  if (is_nan(l) || is_nan(r)) return false;
  const Ordering o = compare_values(l, r);
  switch (op) {
    case ComparisonOperator::Lt:
      return o == Ordering::Less;
    case ComparisonOperator::Lte:
      return o != Ordering::Greater;
    case ComparisonOperator::Gt:
      return o == Ordering::Greater;
    default:
      return o != Ordering::Less;
  }
}

CypherValue from_optional(std::optional<bool> b) {
  return b ? CypherValue::boolean(*b) : CypherValue::null();
}

bool concat_scalar(const CypherValue& v) {
  return v.is(ValueKind::String) || v.is(ValueKind::Integer) || v.is(ValueKind::Float) ||
         v.is(ValueKind::Bool);
}

// The size of a list built of `n` elements, for the limits test before it is allocated (the
// elements' own heap parts are left to the resident-set guard).
std::uint64_t list_bytes(std::size_t n) { return static_cast<std::uint64_t>(n) * sizeof(CypherValue); }

// The limits a new list of `n` elements meets before it is allocated and copied.
void before_list(std::size_t n) {
  reserve_value_bytes(list_bytes(n));
  count_steps(n);
}

// The same for a string of `n` bytes (copying a few hundred bytes costs about one step).
void before_string(std::size_t n) {
  reserve_value_bytes(n);
  count_steps(n >> 8);
}

std::size_t text_size(const CypherValue& v) {
  return v.is(ValueKind::String) ? v.as_string().size() : 24;
}

CypherValue concat_strings(const CypherValue& l, const CypherValue& r) {
  std::string out;
  const std::size_t size = text_size(l) + text_size(r);
  before_string(size);
  out.reserve(size);
  append_concat_text(out, l);
  append_concat_text(out, r);
  return CypherValue::string(std::move(out));
}

bool adds_to_list(const CypherValue& v) {
  return !v.is(ValueKind::List) && !v.is(ValueKind::Duration);
}

CypherValue concat_lists(const CypherValue::List& l, const CypherValue::List& r) {
  before_list(l.size() + r.size());
  CypherValue::List out;
  out.reserve(l.size() + r.size());
  out.insert(out.end(), l.begin(), l.end());
  out.insert(out.end(), r.begin(), r.end());
  return CypherValue::list(std::move(out));
}

CypherValue add(const CypherValue& l, const CypherValue& r) {
  const ValueKind lk = l.kind();
  const ValueKind rk = r.kind();
  if (lk == ValueKind::Integer && rk == ValueKind::Integer) {
    return CypherValue::integer(checked_add(l.as_int(), r.as_int()));
  }
  if (is_number(l) && is_number(r)) return CypherValue::floating(as_double(l) + as_double(r));
  if (lk == ValueKind::String && concat_scalar(r)) return concat_strings(l, r);
  if (rk == ValueKind::String && concat_scalar(l)) return concat_strings(l, r);
  if (lk == ValueKind::List && rk == ValueKind::List) {
    return concat_lists(l.as_list(), r.as_list());
  }
  if (lk == ValueKind::List && adds_to_list(r)) {
    check_nestable(r, "list concatenation");
    before_list(l.as_list().size() + 1);
    CypherValue::List out;
    out.reserve(l.as_list().size() + 1);
    out.insert(out.end(), l.as_list().begin(), l.as_list().end());
    out.push_back(r.clone());
    return CypherValue::list(std::move(out));
  }
  if (rk == ValueKind::List && adds_to_list(l)) {
    check_nestable(l, "list concatenation");
    before_list(r.as_list().size() + 1);
    CypherValue::List out;
    out.reserve(r.as_list().size() + 1);
    out.push_back(l.clone());
    out.insert(out.end(), r.as_list().begin(), r.as_list().end());
    return CypherValue::list(std::move(out));
  }
  if (rk == ValueKind::Duration) return temporal::date_add_duration(l, r.as_duration());
  if (lk == ValueKind::Duration) return temporal::date_add_duration(r, l.as_duration());
  throw CypherError::type("cannot add " + type_of(l) + " and " + type_of(r));
}

[[noreturn]] void numeric_error(const CypherValue& l, const CypherValue& r) {
  throw CypherError::type("numeric operation on " + type_of(l) + " and " + type_of(r));
}

CypherValue subtract(const CypherValue& l, const CypherValue& r) {
  if (r.is(ValueKind::Duration)) {
    return temporal::date_add_duration(l, temporal::negate_duration(r.as_duration()));
  }
  if (l.is(ValueKind::Integer) && r.is(ValueKind::Integer)) {
    return CypherValue::integer(checked_sub(l.as_int(), r.as_int()));
  }
  if (is_number(l) && is_number(r)) return CypherValue::floating(as_double(l) - as_double(r));
  numeric_error(l, r);
}

CypherValue multiply(const CypherValue& l, const CypherValue& r) {
  if (l.is(ValueKind::Integer) && r.is(ValueKind::Integer)) {
    return CypherValue::integer(checked_mul(l.as_int(), r.as_int()));
  }
  if (is_number(l) && is_number(r)) return CypherValue::floating(as_double(l) * as_double(r));
  if (is_number(l) && r.is(ValueKind::Duration)) {
    return CypherValue::duration(temporal::duration_mul_float(r.as_duration(), as_double(l)));
  }
  if (l.is(ValueKind::Duration) && is_number(r)) {
    return CypherValue::duration(temporal::duration_mul_float(l.as_duration(), as_double(r)));
  }
  numeric_error(l, r);
}

CypherValue divide(const CypherValue& l, const CypherValue& r) {
  if (l.is(ValueKind::Integer) && r.is(ValueKind::Integer)) {
    return CypherValue::integer(checked_div(l.as_int(), r.as_int()));
  }
  if (is_number(l) && is_number(r)) return CypherValue::floating(as_double(l) / as_double(r));
  if (l.is(ValueKind::Duration) && r.is(ValueKind::Integer)) {
    if (r.as_int() == 0) throw CypherError::type("division by zero");
    return CypherValue::duration(temporal::duration_div_number(l.as_duration(), as_double(r)));
  }
  if (l.is(ValueKind::Duration) && r.is(ValueKind::Float)) {
    return CypherValue::duration(temporal::duration_div_number(l.as_duration(), r.as_float()));
  }
  numeric_error(l, r);
}

CypherValue modulo(const CypherValue& l, const CypherValue& r) {
  if (l.is(ValueKind::Integer) && r.is(ValueKind::Integer)) {
    return CypherValue::integer(checked_mod(l.as_int(), r.as_int()));
  }
  if (is_number(l) && is_number(r)) {
    return CypherValue::floating(std::fmod(as_double(l), as_double(r)));
  }
  numeric_error(l, r);
}

CypherValue power(const CypherValue& l, const CypherValue& r) {
  if (!is_number(l)) throw CypherError::type("cannot exponentiate " + type_of(l));
  if (!is_number(r)) throw CypherError::type("cannot exponentiate by " + type_of(r));
  return CypherValue::floating(std::pow(as_double(l), as_double(r)));
}

CypherValue concat(const CypherValue& l, const CypherValue& r) {
  if (l.is(ValueKind::String) && r.is(ValueKind::String)) return concat_strings(l, r);
  if (l.is(ValueKind::List) && r.is(ValueKind::List)) return concat_lists(l.as_list(), r.as_list());
  throw CypherError::type("`||` requires two STRING or two LIST operands; got " + type_of(l) +
                          " and " + type_of(r));
}

// Truth of a non-null operand of XOR, AND and OR: non-booleans count as true.
bool truthy(const CypherValue& v) { return !v.is(ValueKind::Bool) || v.as_bool(); }

}  // namespace

void throw_type_error(const char* message) { throw CypherError::type(message); }

std::optional<bool> equality(const CypherValue& l, const CypherValue& r) {
  if (l.is_null() || r.is_null()) return std::nullopt;
  if (is_nan(l) || is_nan(r)) return false;
  if (l.is(ValueKind::List) && r.is(ValueKind::List)) {
    const auto& a = l.as_list();
    const auto& b = r.as_list();
    if (a.size() != b.size()) return false;
    std::size_t i = 0;
    return all_equal([&]() -> std::optional<std::pair<const CypherValue*, const CypherValue*>> {
      if (i == a.size()) return std::nullopt;
      ++i;
      return std::pair{&a[i - 1], &b[i - 1]};
    });
  }
  if (l.is(ValueKind::Map) && r.is(ValueKind::Map)) {
    const auto& a = l.as_map();
    const auto& b = r.as_map();
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia->first != ib->first) return false;
    }
    auto ia = a.begin();
    auto ib = b.begin();
    return all_equal([&]() -> std::optional<std::pair<const CypherValue*, const CypherValue*>> {
      if (ia == a.end()) return std::nullopt;
      std::pair pair{&ia->second, &ib->second};
      ++ia;
      ++ib;
      return pair;
    });
  }
  return values_equal(l, r);
}

CypherValue eval_equality(const CypherValue& left, const CypherValue& right) {
  return from_optional(equality(left, right));
}

std::optional<bool> comparison(const CypherValue& left, ComparisonOperator op,
                               const CypherValue& right) {
  switch (op) {
    case ComparisonOperator::Eq:
      return equality(left, right);
    case ComparisonOperator::Neq: {
      auto eq = equality(left, right);
      if (!eq) return std::nullopt;
      return !*eq;
    }
    default:
      return ordering(left, op, right);
  }
}

CypherValue eval_comparison(const CypherValue& left, ComparisonOperator op,
                            const CypherValue& right) {
  return from_optional(comparison(left, op, right));
}

CypherValue eval_binary_op(const CypherValue& l, BinaryOperator op, const CypherValue& r) {
  // The evaluator short-circuits AND and OR itself; given both values they follow the same
  // three-valued rules (false AND null is false, true OR null is true).
  if (op == BinaryOperator::And || op == BinaryOperator::Or) {
    const bool decisive = op == BinaryOperator::Or;
    for (const CypherValue* v : {&l, &r}) {
      if (!v->is_null() && truthy(*v) == decisive) return CypherValue::boolean(decisive);
    }
    if (l.is_null() || r.is_null()) return CypherValue::null();
    return CypherValue::boolean(!decisive);
  }
  if (l.is_null() || r.is_null()) return CypherValue::null();
  switch (op) {
    case BinaryOperator::Add:
      return add(l, r);
    case BinaryOperator::Sub:
      return subtract(l, r);
    case BinaryOperator::Mul:
      return multiply(l, r);
    case BinaryOperator::Div:
      return divide(l, r);
    case BinaryOperator::Mod:
      return modulo(l, r);
    case BinaryOperator::Pow:
      return power(l, r);
    case BinaryOperator::Concat:
      return concat(l, r);
    case BinaryOperator::Xor:
      return CypherValue::boolean(truthy(l) != truthy(r));
    case BinaryOperator::And:
    case BinaryOperator::Or:
      break;
  }
  return CypherValue::null();
}

CypherValue eval_add_taking_left(CypherValue left, const CypherValue& right) {
  if (left.is(ValueKind::List) && !right.is_null()) {
    CypherValue::List& out = left.as_list();
    if (right.is(ValueKind::List)) {
      before_list(out.size() + right.as_list().size());
      out.insert(out.end(), right.as_list().begin(), right.as_list().end());
      return left;
    }
    if (adds_to_list(right)) {
      check_nestable(right, "list concatenation");
      before_list(out.size() + 1);
      out.push_back(right.clone());
      return left;
    }
  }
  return eval_binary_op(left, BinaryOperator::Add, right);
}

CypherValue eval_add_extending_left(CypherValue left, const CypherValue& right) {
  if (left.is(ValueKind::String) && concat_scalar(right)) {
    std::string& out = left.as_string();
    const std::size_t more = text_size(right);
    before_append(out, more);
    count_steps(more >> 8);
    append_concat_text(out, right);
    return left;
  }
  return eval_add_taking_left(std::move(left), right);
}

void append_concat_text(std::string& out, const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::String:
      out += v.as_string();
      return;
    case ValueKind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case ValueKind::Integer: {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, res.ptr);
      return;
    }
    case ValueKind::Float:
      out += ast::float_to_string(v.as_float());
      return;
    default:
      out += v.type_name();
      return;
  }
}

}  // namespace lumivale::cypher::eval
