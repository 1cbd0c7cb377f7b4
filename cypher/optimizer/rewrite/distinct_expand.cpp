// Distinct expansion. The operator walks without relationship uniqueness, so the rewrite is
// made only where walks and trails reach the same nodes: a directed variable-length hop with a
// minimum of at most 1 and no excluded relationships (a shortest walk never repeats a
// relationship). Single-hop chains, undirected hops, minimums above 1, target filters that
// read other variables and an end that is already bound or equals the start are left as planned.
// An open maximum stays open (the largest count): the operator expands each node once and stops
// once a depth reaches no new node.
#include "cypher/optimizer/rewrite/distinct_expand.h"

#include <limits>

#include "cypher/optimizer/rewrite/rule_support.h"
#include "cypher/planner/plan_variables.h"

namespace lumivale::cypher::optimizer {
namespace {

using planner::Filter;
using planner::LogicalPlan;

bool is_label_test_of(const ast::Expr& e, const std::string& v) {
  auto parts = label_test_parts(e);
  return parts && parts->first == v;
}

LogicalPlan rewrite_projection(LogicalPlan node) {
  auto* proj = node.as<planner::Projection>();
  if (proj == nullptr || !proj->distinct || !proj->input) return node;
  ast::NameSet names;
  for (const ast::ProjectionItem& item : proj->columns) projected_variables(item.expr, names);
  if (names.size() != 1) return node;
  const std::string v = *names.begin();

  LogicalPlan* e = proj->input.get();
  const ast::Expr* target_filter = nullptr;
  std::optional<std::string> target_label;
  if (const auto* f = e->as<Filter>(); f != nullptr && !is_label_test_of(f->predicate, v)) {
    ast::NameSet deps;
    ast::expr_dependencies(f->predicate, deps);
    if (!planner::all_names_in(deps, ast::NameSet{v})) return node;
    target_filter = &f->predicate;
    e = f->input.get();
  }
  if (const auto* f = e->as<Filter>()) {
    if (!is_label_test_of(f->predicate, v)) return node;
    target_label = label_test_parts(f->predicate)->second;
    e = f->input.get();
  }
  planner::ExpandFields* hop = nullptr;
  planner::Direction direction = planner::Direction::Outgoing;
  if (auto* x = e->as<planner::ExpandAll>()) {
    hop = x;
  } else if (auto* x = e->as<planner::ExpandInto>()) {
    hop = x;
    direction = planner::Direction::Incoming;
  } else {
    return node;
  }
  if (!hop->range || hop->to != v || hop->from == v || !hop->exclude_rels.empty() || !hop->input) {
    return node;
  }
  const std::uint64_t min_hops = hop->range->min.value_or(1);
  if (min_hops > 1) return node;
  ast::NameSet below;
  planner::bound_variables(*hop->input, below);
  if (below.count(v) != 0) return node;

  planner::DistinctExpand d;
  d.input = std::move(hop->input);
  d.from = hop->from;
  d.to = v;
  d.min_hops = min_hops;
  // An open maximum stays open: the operator stops once a depth reaches no new node.
  d.max_hops =
      hop->range->max ? std::uint64_t{*hop->range->max} : std::numeric_limits<std::uint64_t>::max();
  d.direction = direction;
  d.types = hop->types;
  d.target_label = std::move(target_label);
  d.global_dedup = true;
  if (target_filter != nullptr) d.target_filter = target_filter->clone();
  proj->input = planner::box(std::move(d));
  return node;
}

}  // namespace

void projected_variables(const ast::Expr& expr, ast::NameSet& set) {
  const ast::Expr* e = &expr;
  while (const auto* p = e->as<ast::Property>()) {
    if (!p->object) return;
    e = p->object.get();
  }
  if (const auto* v = e->as<ast::Variable>()) {
    set.insert(v->name);
  } else if (const auto* f = e->as<ast::FunctionCall>()) {
    for (const ast::Expr& arg : f->args) projected_variables(arg, set);
  } else {
    ast::expr_dependencies(*e, set);
  }
}

LogicalPlan introduce_distinct_expand(LogicalPlan plan) {
  return LogicalPlan::rewrite_bottom_up_with(
      std::move(plan), [](LogicalPlan node) { return rewrite_projection(std::move(node)); });
}

}  // namespace lumivale::cypher::optimizer
