// Id seeks are exact, so the matched Filter is dropped. Bounds written as `value + 1` would
// overflow at the largest integer: a literal there means "no upper bound" (<=) or leaves the
// filter in place (>), so the query answers instead of failing.
#include "cypher/optimizer/rewrite/id_seek.h"

#include <cstdint>
#include <limits>

#include "cypher/optimizer/rewrite/rule_support.h"

namespace lumivale::cypher::optimizer {
namespace {

using planner::AllNodesScan;
using planner::Filter;
using planner::LogicalPlan;
using Op = ast::ComparisonOperator;

bool is_id_call(const ast::Expr& e, std::string_view variable) {
  const auto* f = e.as<ast::FunctionCall>();
  if (f == nullptr || f->distinct || f->args.size() != 1 || f->name.size() != 2) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (lower(f->name[0]) != 'i' || lower(f->name[1]) != 'd') return false;
  const auto* v = f->args.front().as<ast::Variable>();
  return v != nullptr && v->name == variable;
}

bool is_seekable(const ast::Expr& e) {
  if (e.as<ast::Parameter>() != nullptr) return true;
  const auto* lit = e.as<ast::Literal>();
  return lit != nullptr && lit->kind() == ast::Literal::Kind::Integer;
}

bool is_max_integer(const ast::Expr& e) {
  const auto* lit = e.as<ast::Literal>();
  const auto* i = lit != nullptr ? std::get_if<std::int64_t>(&lit->value) : nullptr;
  return i != nullptr && *i == std::numeric_limits<std::int64_t>::max();
}

ast::Expr plus_one(ast::Expr value) {
  return ast::BinaryOp{ast::box(std::move(value)), ast::BinaryOperator::Add,
                       ast::box(ast::Literal::integer(1))};
}

// The Filter and the scan variable when `node` is a Filter over AllNodesScan with a comparison
// of exactly one pair; otherwise null.
struct Candidate {
  const ast::Comparison* comparison;
  const AllNodesScan* scan;
};
std::optional<Candidate> candidate(const LogicalPlan& node) {
  const auto* f = node.as<Filter>();
  if (f == nullptr || !f->input) return std::nullopt;
  const auto* scan = f->input->as<AllNodesScan>();
  const auto* c = f->predicate.as<ast::Comparison>();
  if (scan == nullptr || c == nullptr || !c->first || single_pair(*c) == nullptr) {
    return std::nullopt;
  }
  return Candidate{c, scan};
}

}  // namespace

std::optional<ast::Expr> match_id_equality(const ast::Expr& call_side, const ast::Expr& value_side,
                                           std::string_view variable) {
  if (!is_id_call(call_side, variable) || !is_seekable(value_side)) return std::nullopt;
  return value_side.clone();
}

LogicalPlan id_equality_to_seek(LogicalPlan node) {
  const auto cand = candidate(node);
  if (!cand) return node;
  const auto& [op, operand] = cand->comparison->chain.front();
  if (op != Op::Eq) return node;
  const std::string& v = cand->scan->variable;
  auto value = match_id_equality(*cand->comparison->first, operand, v);
  if (!value) value = match_id_equality(operand, *cand->comparison->first, v);
  if (!value) return node;
  return planner::NodeByIdSeek{v, cand->scan->label, std::move(*value)};
}

LogicalPlan id_range_to_scan(LogicalPlan node) {
  const auto cand = candidate(node);
  if (!cand) return node;
  const ast::Expr& first = *cand->comparison->first;
  const auto& [written_op, operand] = cand->comparison->chain.front();
  const std::string& v = cand->scan->variable;
  const ast::Expr* value = nullptr;
  Op op = written_op;
  if (is_id_call(first, v) && is_seekable(operand)) {
    value = &operand;
  } else if (is_id_call(operand, v) && is_seekable(first)) {
    value = &first;
    op = mirror(written_op);
  } else {
    return node;
  }
  std::optional<ast::Expr> lower;
  std::optional<ast::Expr> upper;
  switch (op) {
    case Op::Lt:
      upper = value->clone();
      break;
    case Op::Lte:
      // Every id is at most the largest integer: no upper bound at all.
      if (!is_max_integer(*value)) upper = plus_one(value->clone());
      break;
    case Op::Gt:
      // No id exceeds the largest integer; the Filter answers that without overflowing.
      if (is_max_integer(*value)) return node;
      lower = plus_one(value->clone());
      break;
    case Op::Gte:
      lower = value->clone();
      break;
    default:
      return node;
  }
  return planner::NodeByIdRangeScan{v, cand->scan->label, std::move(lower), std::move(upper)};
}

}  // namespace lumivale::cypher::optimizer
