// Disjunction to index-seek union. Both plans keep the whole predicate above their seek, so each
// index only narrows the rows; the exclusion in the second plan makes the union exact.
#include "cypher/optimizer/rewrite/index_union.h"

#include <optional>
#include <string>
#include <vector>

#include "cypher/ast/generated_name.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/optimizer/rewrite/joins.h"
#include "cypher/optimizer/rewrite/rule_support.h"
#include "cypher/planner/pattern_predicates.h"

namespace lumivale::cypher::optimizer {
namespace {

using planner::LogicalPlan;

// True for the names the planner gives to unnamed relationships.
bool anonymous_name(std::string_view name) {
  static const std::string prefix = ast::generated_name("anon");
  return name.starts_with(prefix);
}

struct OrMatch {
  std::string start_key;
  ast::Expr start_value;
  std::string target_key;
  ast::Expr target_value;
};

bool reads_nothing(const ast::Expr& e) {
  ast::NameSet deps;
  ast::expr_dependencies(e, deps);
  return deps.empty();
}

// s.k1 = x1 OR t.k2 = x2, the sides in either order; when the left side is the start's equality,
// the right side must be the target's (it is not tried on the start).
std::optional<OrMatch> match_or(const ast::BinaryOp& b, std::string_view s, std::string_view t) {
  if (!b.left || !b.right) return std::nullopt;
  auto start = property_equality(*b.left, s);
  std::optional<std::pair<std::string, ast::Expr>> target;
  if (start) {
    target = property_equality(*b.right, t);
  } else if ((start = property_equality(*b.right, s))) {
    target = property_equality(*b.left, t);
  }
  if (!start || !target || !reads_nothing(start->second) || !reads_nothing(target->second)) {
    return std::nullopt;
  }
  return OrMatch{std::move(start->first), std::move(start->second), std::move(target->first),
                 std::move(target->second)};
}

// The expansion's own fields without its input.
planner::ExpandFields copy_expand_fields(const planner::ExpandFields& e) {
  return planner::ExpandFields{nullptr, e.from, e.rel, e.to, e.types, e.range, e.exclude_rels};
}

}  // namespace

LogicalPlan or_equalities_to_index_union(LogicalPlan node, const planner::LabelPropertySet& hints) {
  auto* f = node.as<planner::Filter>();
  if (f == nullptr || !f->input) return node;
  planner::ExpandFields* e = expand_fields(*f->input);
  if (e == nullptr || !e->input) return node;
  const auto* scan = e->input->as<planner::AllNodesScan>();
  if (scan == nullptr || !scan->label || scan->variable != e->from) return node;
  if (!anonymous_name(e->rel) || e->to == e->from) return node;
  const std::string& s = e->from;
  const std::string& t = e->to;
  const std::string& start_label = *scan->label;

  std::optional<std::string> target_label;
  std::optional<OrMatch> match;
  for (const ast::Expr* conjunct : ast::and_conjunct_refs(f->predicate)) {
    if (auto test = label_test_parts(*conjunct)) {
      if (test->first == t) target_label = std::move(test->second);
      continue;
    }
    const auto* b = conjunct->as<ast::BinaryOp>();
    if (!match && b != nullptr && b->op == ast::BinaryOperator::Or) match = match_or(*b, s, t);
  }
  if (!match || !target_label) return node;
  // A seek computes its value once, before it meets a row that would test it.
  if (may_raise(match->start_value, *f->input) || may_raise(match->target_value, *f->input)) {
    return node;
  }
  if (hints.count({start_label, match->start_key}) == 0 ||
      hints.count({*target_label, match->target_key}) == 0) {
    return node;
  }

  const LogicalPlan::Kind kind = f->input->kind();
  planner::ExpandFields fields = copy_expand_fields(*e);
  // Where the start's equality is null (no such property), the row can only come from the
  // target: the exclusion is "not true" (what NOT coalesce(eq, false) says), written as
  // eq IS NULL OR NOT eq.
  ast::Comparison start_equality{
      ast::box(ast::Property{ast::box(ast::Variable{s}), match->start_key}), {}};
  start_equality.chain.emplace_back(ast::ComparisonOperator::Eq, match->start_value.clone());
  ast::Expr equality = std::move(start_equality);
  ast::Expr is_null = ast::IsNull{ast::box(equality.clone())};
  ast::Expr exclusion =
      ast::BinaryOp{ast::box(std::move(is_null)), ast::BinaryOperator::Or,
                    ast::box(ast::UnaryOp{ast::UnaryOperator::Not, ast::box(std::move(equality))})};
  // The start's label before any conjunct that may raise: a node without it is no row of the
  // pattern, and such a conjunct must not be tested on it.
  std::vector<ast::Expr> right_parts;
  take_conjunctions(f->predicate.clone(), right_parts);
  right_parts.push_back(std::move(exclusion));
  right_parts.push_back(planner::label_predicate(s, start_label));
  std::vector<ast::Expr> left_parts;
  take_conjunctions(std::move(f->predicate), left_parts);

  LogicalPlan left_seek = planner::NodeIndexScan{s, start_label, std::move(match->start_key),
                                                 std::move(match->start_value)};
  LogicalPlan right_seek = planner::NodeIndexScan{
      t, std::move(*target_label), std::move(match->target_key), std::move(match->target_value)};
  LogicalPlan left_expand =
      with_expand_input(make_expand(kind, std::move(fields)), std::move(left_seek));
  LogicalPlan right_expand = reverse_expand(std::move(*f->input), std::move(right_seek));
  ast::Expr left_predicate = join_safe_first(std::move(left_parts), left_expand);
  ast::Expr right_predicate = join_safe_first(std::move(right_parts), right_expand);
  LogicalPlan left = make_filter(std::move(left_predicate), std::move(left_expand));
  LogicalPlan right = make_filter(std::move(right_predicate), std::move(right_expand));
  return planner::Union{planner::box(std::move(left)), planner::box(std::move(right)), true};
}

}  // namespace lumivale::cypher::optimizer
