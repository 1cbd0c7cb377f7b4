// Distinct expansion. The operator walks without relationship uniqueness, so a variable-length hop
// is rewritten only where walks and trails reach the same nodes: a directed hop with a minimum of
// at most 1 and no excluded relationships (a shortest walk never repeats a relationship). A chain
// of two or more single-relationship steps of one pattern becomes the operator's trail form,
// which keeps the pattern's relationship uniqueness. Undirected hops, minimums above 1, target
// filters that read other variables and an end that is already bound or equals the start are
// left as planned.
// An open maximum stays open (the largest count): the operator expands each node once and stops
// once a depth reaches no new node.
#include "cypher/optimizer/rewrite/distinct_expand.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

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

planner::ExpandFields* directed_hop(LogicalPlan& node) {
  if (auto* x = node.as<planner::ExpandAll>()) return x;
  if (auto* x = node.as<planner::ExpandInto>()) return x;
  return nullptr;
}

// The single-relationship steps of one pattern from `top` down, ending at `v`: same direction,
// same types, each starting where the one below ends, every node and relationship named once and
// bound nowhere below, each step excluding exactly the relationships below it (the pattern's own
// uniqueness, nothing from elsewhere). Top first; none when shorter than two steps.
std::optional<std::vector<planner::ExpandFields*>> trail_chain(LogicalPlan& top,
                                                               const std::string& v) {
  constexpr std::size_t kMaxSteps = 16;
  std::vector<planner::ExpandFields*> chain;
  LogicalPlan* at = &top;
  while (true) {
    planner::ExpandFields* hop = directed_hop(*at);
    if (hop == nullptr || hop->range || at->kind() != top.kind() || !hop->input ||
        hop->rel.empty()) {
      break;
    }
    if (!chain.empty() && (hop->to != chain.back()->from || hop->types != chain.back()->types)) {
      break;
    }
    chain.push_back(hop);
    at = hop->input.get();
  }
  // The pattern's first step excludes nothing; steps under it belong to something earlier and
  // stay below. Each later step must exclude exactly the steps of the chain under it.
  const auto first = std::find_if(chain.begin(), chain.end(),
                                  [](const auto* hop) { return hop->exclude_rels.empty(); });
  if (first == chain.end()) return std::nullopt;
  chain.erase(first + 1, chain.end());
  if (chain.size() < 2 || chain.size() > kMaxSteps || chain.front()->to != v) return std::nullopt;
  ast::NameSet names;
  names.insert(chain.back()->from);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const planner::ExpandFields& hop = **it;
    const ast::NameSet excluded(hop.exclude_rels.begin(), hop.exclude_rels.end());
    ast::NameSet below;
    for (auto lower = chain.rbegin(); lower != it; ++lower) below.insert((*lower)->rel);
    if (excluded != below || excluded.size() != hop.exclude_rels.size()) return std::nullopt;
    if (!names.insert(hop.to).second || !names.insert(hop.rel).second) return std::nullopt;
  }
  ast::NameSet bound;
  planner::bound_variables(*chain.back()->input, bound);
  for (const std::string& name : names) {
    if (name != chain.back()->from && bound.count(name) != 0) return std::nullopt;
  }
  if (bound.count(chain.back()->from) == 0) return std::nullopt;
  return chain;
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
  planner::ExpandFields* hop = directed_hop(*e);
  if (hop == nullptr) return node;
  const planner::Direction direction = e->as<planner::ExpandInto>() != nullptr
                                           ? planner::Direction::Incoming
                                           : planner::Direction::Outgoing;
  if (!hop->range) {
    if (auto chain = trail_chain(*e, v)) {
      planner::DistinctExpand d;
      d.input = std::move(chain->back()->input);
      d.from = chain->back()->from;
      d.to = v;
      d.min_hops = d.max_hops = chain->size();
      d.direction = direction;
      d.types = hop->types;
      d.target_label = std::move(target_label);
      d.global_dedup = true;
      d.trail = true;
      if (target_filter != nullptr) d.target_filter = target_filter->clone();
      proj->input = planner::box(std::move(d));
    }
    return node;
  }
  if (hop->to != v || hop->from == v || !hop->exclude_rels.empty() || !hop->input) return node;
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

LogicalPlan mark_unread_relationship_lists(LogicalPlan node) {
  auto* agg = node.as<planner::EagerAggregation>();
  if (agg == nullptr || !agg->input) return node;
  std::vector<const ast::Expr*> reads;
  for (const ast::ProjectionItem& item : agg->keys) reads.push_back(&item.expr);
  for (const ast::ProjectionItem& item : agg->aggregations) reads.push_back(&item.expr);
  LogicalPlan* at = agg->input.get();
  while (auto* f = at->as<Filter>()) {
    if (!f->input) return node;
    reads.push_back(&f->predicate);
    at = f->input.get();
  }
  planner::ExpandFields* hop = expand_fields(*at);
  if (hop == nullptr || !hop->range || hop->range->list_unread) return node;
  for (const ast::Expr* e : reads) {
    if (ast::expr_reads_variable(*e, hop->rel)) return node;
  }
  hop->range->list_unread = true;
  return node;
}

}  // namespace lumivale::cypher::optimizer
