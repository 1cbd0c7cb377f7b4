// Exact id bounds for integers and floats of any size.
#include "cypher/operators/id_bounds.h"

#include <cmath>
#include <limits>

namespace lumivale::cypher::operators {
namespace {

constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr std::uint64_t kNoEnd = UINT64_MAX;

// `v + 1` as the optimizer builds it for a strict lower or an inclusive upper bound: v.
const ast::Expr* plus_one_operand(const ast::Expr& e) {
  const auto* b = e.as<ast::BinaryOp>();
  if (b == nullptr || b->op != ast::BinaryOperator::Add || !b->left || !b->right) return nullptr;
  const auto* lit = b->right->as<ast::Literal>();
  const auto* one = lit != nullptr ? std::get_if<std::int64_t>(&lit->value) : nullptr;
  return one != nullptr && *one == 1 ? b->left.get() : nullptr;
}

// The first id above (strict) or at `v`; none when no id is.
std::optional<std::uint64_t> first_id(const CypherValue& v, bool strict) {
  if (v.is(ValueKind::Integer)) {
    const std::int64_t i = v.as_int();
    if (i < 0) return 0;
    if (!strict) return static_cast<std::uint64_t>(i);
    if (i == kMaxInt) return std::nullopt;
    return static_cast<std::uint64_t>(i) + 1;
  }
  if (v.is(ValueKind::Float)) {
    const double f = v.as_float();
    if (std::isnan(f) || f >= kTwoTo63) return std::nullopt;
    if (f < 0) return 0;
    return static_cast<std::uint64_t>(strict ? std::floor(f) + 1 : std::ceil(f));
  }
  return std::nullopt;
}

// The end of the ids below (strict) or at `v`: kNoEnd when every id is; none when the
// comparison holds for no id at all.
std::optional<std::uint64_t> end_id(const CypherValue& v, bool strict) {
  if (v.is(ValueKind::Integer)) {
    const std::int64_t i = v.as_int();
    if (i < 0) return 0;
    if (strict) return static_cast<std::uint64_t>(i);
    return i == kMaxInt ? kNoEnd : static_cast<std::uint64_t>(i) + 1;
  }
  if (v.is(ValueKind::Float)) {
    const double f = v.as_float();
    if (std::isnan(f)) return std::nullopt;
    if (f >= kTwoTo63) return kNoEnd;
    if (f < 0) return 0;
    return static_cast<std::uint64_t>(strict ? std::ceil(f) : std::floor(f) + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> id_equal_to(const CypherValue& value) {
  if (value.is(ValueKind::Integer)) {
    if (value.as_int() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value.as_int());
  }
  if (value.is(ValueKind::Float)) {
    const double f = value.as_float();
    if (!(f >= 0 && f < kTwoTo63) || std::floor(f) != f) return std::nullopt;
    return static_cast<std::uint64_t>(f);
  }
  return std::nullopt;
}

IdInterval id_interval(const ast::Expr* lower, const ast::Expr* upper,
                       const std::function<CypherValue(const ast::Expr&)>& eval) {
  IdInterval out;
  constexpr IdInterval kEmpty{1, 0};
  if (lower != nullptr) {
    const ast::Expr* strict = plus_one_operand(*lower);
    const auto first = first_id(eval(strict != nullptr ? *strict : *lower), strict != nullptr);
    if (!first) return kEmpty;
    out.begin = *first;
  }
  if (upper != nullptr) {
    const ast::Expr* inclusive = plus_one_operand(*upper);
    const auto end = end_id(eval(inclusive != nullptr ? *inclusive : *upper), inclusive == nullptr);
    if (!end) return kEmpty;
    out.end = *end;
  }
  return out;
}

}  // namespace lumivale::cypher::operators
