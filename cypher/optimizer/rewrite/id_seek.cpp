// Id seeks are exact, so the matched Filter is dropped. Bounds written as `value + 1` would
// overflow at the largest integer: a literal there means "no upper bound" (<=) or leaves the
// filter in place (>), so the query answers instead of failing.
#include "cypher/optimizer/rewrite/id_seek.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "cypher/ast/comparison.h"
#include "cypher/ast/variable_analysis.h"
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

// A value the seek can read before any row: a parameter or a literal, negated or not.
bool is_rowless_value(const ast::Expr& e) {
  if (e.as<ast::Parameter>() != nullptr || e.as<ast::Literal>() != nullptr) return true;
  const auto* u = e.as<ast::UnaryOp>();
  return u != nullptr && u->op == ast::UnaryOperator::Neg && u->operand &&
         is_rowless_value(*u->operand);
}

// A list the seek can read before any row: such a value, or a list written of them.
bool is_seekable_list(const ast::Expr& e) {
  if (is_rowless_value(e)) return true;
  const auto* list = e.as<ast::ListLiteral>();
  return list != nullptr &&
         std::all_of(list->elements.begin(), list->elements.end(),
                     [](const ast::Expr& element) { return is_rowless_value(element); });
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

// A Filter over AllNodesScan: its conjuncts (the predicate alone when it is not an AND), each
// tried in turn as the seek; the others stay in a Filter above it.
struct Candidate {
  const AllNodesScan* scan;
  std::vector<const ast::Expr*> conjuncts;
};
std::optional<Candidate> candidate(const LogicalPlan& node) {
  const auto* f = node.as<Filter>();
  if (f == nullptr || !f->input) return std::nullopt;
  const auto* scan = f->input->as<AllNodesScan>();
  if (scan == nullptr) return std::nullopt;
  return Candidate{scan, ast::and_conjunct_refs(f->predicate)};
}

// The comparison of exactly one pair that `conjunct` is, or null.
const ast::Comparison* single_comparison(const ast::Expr& conjunct) {
  const auto* c = conjunct.as<ast::Comparison>();
  if (c == nullptr || !c->first || single_pair(*c) == nullptr) return nullptr;
  return c;
}

// `seek` under a Filter on every conjunct of `node`'s predicate but the one at `used`.
LogicalPlan with_rest(LogicalPlan seek, const Candidate& cand, std::size_t used) {
  std::optional<ast::Expr> rest;
  for (std::size_t i = 0; i < cand.conjuncts.size(); ++i) {
    if (i == used) continue;
    ast::Expr c = cand.conjuncts[i]->clone();
    rest = rest ? make_and(std::move(*rest), std::move(c)) : std::move(c);
  }
  return rest ? make_filter(std::move(*rest), std::move(seek)) : std::move(seek);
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
  const std::string& v = cand->scan->variable;
  for (std::size_t i = 0; i < cand->conjuncts.size(); ++i) {
    const ast::Comparison* c = single_comparison(*cand->conjuncts[i]);
    if (c == nullptr) continue;
    const auto& [op, operand] = c->chain.front();
    if (op != Op::Eq) continue;
    auto value = match_id_equality(*c->first, operand, v);
    if (!value) value = match_id_equality(operand, *c->first, v);
    if (!value) continue;
    return with_rest(planner::NodeByIdSeek{v, cand->scan->label, std::move(*value)}, *cand, i);
  }
  // Only the first conjunct: it is the one tested on every node of the scan, so the seek (which
  // raises that test's error for a value that is no list) answers exactly as it did.
  const auto* in = cand->conjuncts.front()->as<ast::In>();
  if (in != nullptr && in->element && in->list && is_id_call(*in->element, v) &&
      is_seekable_list(*in->list)) {
    return with_rest(planner::NodeByIdSeek{v, cand->scan->label, in->list->clone(), true}, *cand,
                     0);
  }
  return node;
}

namespace {

// The id range scan for one comparison of `variable`'s id with a seekable value, or none.
std::optional<LogicalPlan> range_scan(const ast::Comparison& comparison, const AllNodesScan& scan) {
  const ast::Expr& first = *comparison.first;
  const auto& [written_op, operand] = comparison.chain.front();
  const std::string& v = scan.variable;
  const ast::Expr* value = nullptr;
  Op op = written_op;
  if (is_id_call(first, v) && is_seekable(operand)) {
    value = &operand;
  } else if (is_id_call(operand, v) && is_seekable(first)) {
    value = &first;
    op = ast::mirrored(written_op);
  } else {
    return std::nullopt;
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
      if (is_max_integer(*value)) return std::nullopt;
      lower = plus_one(value->clone());
      break;
    case Op::Gte:
      lower = value->clone();
      break;
    default:
      return std::nullopt;
  }
  return LogicalPlan(planner::NodeByIdRangeScan{v, scan.label, std::move(lower), std::move(upper)});
}

}  // namespace

LogicalPlan id_range_to_scan(LogicalPlan node) {
  const auto cand = candidate(node);
  if (!cand) return node;
  for (std::size_t i = 0; i < cand->conjuncts.size(); ++i) {
    const ast::Comparison* c = single_comparison(*cand->conjuncts[i]);
    if (c == nullptr) continue;
    auto scan = range_scan(*c, *cand->scan);
    if (scan) return with_rest(std::move(*scan), *cand, i);
  }
  return node;
}

}  // namespace lumivale::cypher::optimizer
