// Expansion chain reversal. The chain is only read until the decision; the plan is rebuilt from
// moved parts only when the estimate asks for it. Chains that revisit a node variable (cycles)
// are left as planned: the rebuilt scan would bind a variable the chain needs bound later.
#include "cypher/optimizer/rewrite/reverse_chain.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "cypher/ast/variable_analysis.h"
#include "cypher/optimizer/join_order/cost_model.h"
#include "cypher/optimizer/rewrite/rule_support.h"
#include "cypher/planner/pattern_predicates.h"

namespace lumivale::cypher::optimizer {
namespace {

using planner::Filter;
using planner::LogicalPlan;
using K = LogicalPlan::Kind;

const planner::ExpandFields* single_hop(const LogicalPlan& plan, K direction) {
  if (plan.kind() != direction) return nullptr;
  const planner::ExpandFields* e =
      direction == K::ExpandAll
          ? static_cast<const planner::ExpandFields*>(plan.as<planner::ExpandAll>())
          : plan.as<planner::ExpandInto>();
  return e != nullptr && !e->range && e->input ? e : nullptr;
}

// Follows Filters down from `plan`, listing their conjuncts top Filter first; returns the
// first node that is not a Filter.
const LogicalPlan* below_filters(const LogicalPlan* plan, std::vector<const ast::Expr*>& out) {
  while (const auto* f = plan->as<Filter>()) {
    for (const ast::Expr* c : ast::and_conjunct_refs(f->predicate)) out.push_back(c);
    if (!f->input) return plan;
    plan = f->input.get();
  }
  return plan;
}

// Whether an index of the node's label serves one of its Filters that compare a property with
// a value: the node is then sought, not scanned.
bool seekable(const std::string& name, const std::optional<std::string>& label,
              const std::vector<const ast::Expr*>& filters,
              const planner::LabelPropertySet& hints) {
  if (!label) return false;
  for (const ast::Expr* f : filters) {
    const auto* c = f->as<ast::Comparison>();
    const auto* pair = c != nullptr && c->first ? single_pair(*c) : nullptr;
    if (pair == nullptr || pair->first != ast::ComparisonOperator::Eq) continue;
    const auto is_value = [](const ast::Expr& x) {
      return x.as<ast::Literal>() != nullptr || x.as<ast::Parameter>() != nullptr;
    };
    std::optional<std::string_view> key;
    if (is_value(pair->second)) key = property_key_of(*c->first, name);
    if (!key && is_value(*c->first)) key = property_key_of(pair->second, name);
    if (key && hints.count({*label, std::string(*key)}) != 0) return true;
  }
  return false;
}

}  // namespace

LogicalPlan reverse_expand_chain(LogicalPlan node, const RuleContext& context) {
  const core::GraphAccess& graph = context.graph;
  std::vector<const ast::Expr*> upper;
  const LogicalPlan* top = below_filters(&node, upper);
  if (upper.empty()) return node;
  const K direction = top->kind();
  if (direction != K::ExpandAll && direction != K::ExpandInto) return node;
  std::vector<const planner::ExpandFields*> hops;
  const planner::ExpandFields* hop = single_hop(*top, direction);
  if (hop == nullptr) return node;
  hops.push_back(hop);
  const LogicalPlan* cur = hop->input.get();
  while (const planner::ExpandFields* next = single_hop(*cur, direction)) {
    if (next->to != hops.back()->from) break;
    hops.push_back(next);
    cur = next->input.get();
  }
  std::vector<const ast::Expr*> lower;
  const LogicalPlan* bottom = below_filters(cur, lower);
  const auto* scan = bottom->as<planner::AllNodesScan>();
  if (scan == nullptr || scan->variable != hops.back()->from) return node;
  const std::string& start = scan->variable;
  const std::string& end = hops.front()->to;
  std::unordered_set<std::string_view> nodes{start};
  for (const auto* h : hops) {
    if (!nodes.insert(h->to).second) return node;
  }

  std::optional<std::string> end_label;
  std::optional<std::string> start_label;
  const ast::Expr* end_label_source = nullptr;
  const ast::Expr* start_label_source = nullptr;
  std::vector<const ast::Expr*> end_filters;
  std::vector<const ast::Expr*> kept;
  for (const ast::Expr* c : upper) {
    if (auto t = label_test_parts(*c); t && t->first == end) {
      if (end_label_source != nullptr) kept.push_back(end_label_source);
      end_label = std::move(t->second);
      end_label_source = c;
    } else if (t && t->first == start) {
      if (start_label_source != nullptr) kept.push_back(start_label_source);
      start_label = std::move(t->second);
      start_label_source = c;
    } else {
      ast::NameSet deps;
      ast::expr_dependencies(*c, deps);
      // A test that may raise stays above the chain: at the scan it would meet every node.
      if (!deps.empty() && deps.size() == 1 && deps.count(end) != 0 && !may_raise(*c, node)) {
        end_filters.push_back(c);
      } else {
        kept.push_back(c);
      }
    }
  }
  if (end_filters.empty() && !end_label) return node;

  // The start's own Filters below the chain.
  std::vector<const ast::Expr*> start_filters;
  for (const ast::Expr* c : lower) {
    ast::NameSet deps;
    ast::expr_dependencies(*c, deps);
    if (deps.size() == 1 && deps.count(start) != 0 && !label_test_parts(*c)) {
      start_filters.push_back(c);
    }
  }
  double start_rows = estimate_rows(planner::AllNodesScan{start, scan->label}, graph);
  // Where an index seeks either end, the start's Filters count too: without them a chain
  // reversed for the seek of its end is reversed back for its start's Filters, and the seek is
  // lost.
  const std::optional<std::string>& start_seek_label = scan->label ? scan->label : start_label;
  if (seekable(start, start_seek_label, start_filters, context.hints) ||
      seekable(end, end_label, end_filters, context.hints)) {
    for (const ast::Expr* c : start_filters) start_rows *= predicate_selectivity(*c);
  }
  const double end_rows = estimate_rows(planner::AllNodesScan{end, end_label}, graph);
  double selectivity = 1.0;
  for (const ast::Expr* f : end_filters) selectivity *= predicate_selectivity(*f);
  if (!(end_rows * selectivity < 0.5 * start_rows)) return node;

  // Rebuild from copies of the conjuncts; the old chain is released with `node`.
  LogicalPlan plan = planner::AllNodesScan{end, end_label};
  for (const ast::Expr* f : end_filters) plan = make_filter(f->clone(), std::move(plan));
  std::vector<std::string> placed_rels;
  for (const planner::ExpandFields* h : hops) {
    planner::ExpandFields fields{
        planner::box(std::move(plan)), h->to, h->rel, h->from, h->types, std::nullopt, placed_rels};
    plan = make_expand(reversed_expand_kind(direction), std::move(fields));
    placed_rels.push_back(h->rel);
  }
  if (start_label)
    plan = make_filter(planner::label_predicate(start, *start_label), std::move(plan));
  if (scan->label)
    plan = make_filter(planner::label_predicate(start, *scan->label), std::move(plan));
  for (const ast::Expr* c : lower) plan = make_filter(c->clone(), std::move(plan));
  for (const ast::Expr* c : kept) plan = make_filter(c->clone(), std::move(plan));
  return plan;
}

}  // namespace lumivale::cypher::optimizer
