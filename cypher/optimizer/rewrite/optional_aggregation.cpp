#include "cypher/optimizer/rewrite/optional_aggregation.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "cypher/ast/variable_analysis.h"
#include "cypher/optimizer/rewrite/rule_support.h"
#include "cypher/planner/plan_variables.h"
#include "cypher/planner/row_seed_leaves.h"

namespace lumivale::cypher::optimizer {
namespace {

using planner::LogicalPlan;

std::string lowered(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

bool names_one_of(const ast::Expr& e, const std::vector<std::string>& names) {
  const ast::Expr* at = &e;
  if (const auto* p = at->as<ast::Property>(); p != nullptr && p->object) at = p->object.get();
  const auto* v = at->as<ast::Variable>();
  return v != nullptr && std::find(names.begin(), names.end(), v->name) != names.end();
}

// An aggregate whose argument is null on every row the optional part did not match, and which
// such rows leave as it is.
bool ignores_unmatched_rows(const ast::Expr& item, const std::vector<std::string>& optional) {
  const auto* call = item.as<ast::FunctionCall>();
  if (call == nullptr || call->args.size() != 1) return false;
  const std::string name = lowered(call->name);
  static const std::vector<std::string> kIgnoringNulls = {"count", "sum", "avg",
                                                          "min",   "max", "collect"};
  if (std::find(kIgnoringNulls.begin(), kIgnoringNulls.end(), name) == kIgnoringNulls.end()) {
    return false;
  }
  return names_one_of(call->args.front(), optional);
}

void rewrite(LogicalPlan& node) {
  auto* aggregation = node.as<planner::EagerAggregation>();
  if (aggregation == nullptr || !aggregation->keys.empty() || aggregation->aggregations.empty() ||
      !aggregation->input) {
    return;
  }
  auto* optional = aggregation->input->as<planner::OptionalExpand>();
  if (optional == nullptr || !optional->input || !optional->inner) return;
  // A part of one step is folded with the chain before it as it stands.
  if (planner::expansions_in(*optional->inner) < 2) return;
  // Only the names the part itself binds are null where it matched nothing.
  ast::NameSet outer;
  planner::bound_variables(*optional->input, outer);
  std::vector<std::string> own;
  for (const std::string& name : optional->variables) {
    if (!outer.contains(name)) own.push_back(name);
  }
  for (const ast::ProjectionItem& item : aggregation->aggregations) {
    if (!ignores_unmatched_rows(item.expr, own)) return;
  }
  std::vector<LogicalPlan*> seeds;
  planner::for_each_row_seed_leaf(*optional->inner,
                                  [&](LogicalPlan& leaf) { seeds.push_back(&leaf); });
  if (seeds.size() != 1) return;
  *seeds.front() = std::move(*optional->input);
  planner::PlanBox inner = std::move(optional->inner);
  aggregation->input = std::move(inner);
}

// An aggregate that answers the same however many times each row comes: min and max, and every
// DISTINCT aggregate.
bool blind_to_repeats(const ast::Expr& item) {
  const auto* call = item.as<ast::FunctionCall>();
  if (call == nullptr) return false;
  if (call->distinct) return true;
  const std::string name = lowered(call->name);
  return name == "min" || name == "max";
}

bool reads_any(const ast::Expr& e, const ast::NameSet& names) {
  ast::NameSet read;
  ast::expr_dependencies(e, read);
  for (const std::string& name : read) {
    if (names.contains(name)) return true;
  }
  return false;
}

// A part that only walks relationships and tests what it meets, none of its tests able to raise:
// leaving it out can neither drop an outer row nor hide an error. It starts from no value the
// outer rows compute (walking from one that is not a node raises).
bool walks_without_raising(const LogicalPlan& plan, const ast::NameSet& outer_computed) {
  switch (plan.kind()) {
    case LogicalPlan::Kind::EmptyRow:
    case LogicalPlan::Kind::ContextSeed:
      return true;
    case LogicalPlan::Kind::ExpandAll:
    case LogicalPlan::Kind::ExpandInto:
    case LogicalPlan::Kind::ExpandBoth: {
      const planner::ExpandFields* fields = expand_fields(plan);
      if (fields == nullptr || fields->range || outer_computed.contains(fields->from) ||
          outer_computed.contains(fields->to) || outer_computed.contains(fields->rel)) {
        return false;
      }
      break;
    }
    case LogicalPlan::Kind::Filter: {
      const auto* filter = plan.as<planner::Filter>();
      if (!filter->input || reads_any(filter->predicate, outer_computed) ||
          may_raise(filter->predicate, *filter->input)) {
        return false;
      }
      break;
    }
    default:
      return false;
  }
  planner::PlanBox* slots[2];
  const int count = const_cast<LogicalPlan&>(plan).children(slots);
  for (int i = 0; i < count; ++i) {
    if (!*slots[i] || !walks_without_raising(**slots[i], outer_computed)) return false;
  }
  return true;
}

// An OPTIONAL MATCH gives every outer row once or more, with the outer names unchanged. Where no
// key nor aggregate above it reads a name of its own and every aggregate is blind to repeats
// (or the rows are made distinct), the part changes nothing the answer holds, and is left out.
// True when it was.
bool drop_unread_part(LogicalPlan& node) {
  planner::PlanBox* input = nullptr;
  std::vector<const ast::Expr*> read;
  bool blind = true;
  if (auto* aggregation = node.as<planner::EagerAggregation>()) {
    input = &aggregation->input;
    for (const ast::ProjectionItem& item : aggregation->keys) read.push_back(&item.expr);
    for (const ast::ProjectionItem& item : aggregation->aggregations) {
      blind = blind && blind_to_repeats(item.expr);
      read.push_back(&item.expr);
    }
  } else if (auto* projection = node.as<planner::Projection>();
             projection != nullptr && projection->distinct && !projection->columns.empty()) {
    input = &projection->input;
    for (const ast::ProjectionItem& item : projection->columns) read.push_back(&item.expr);
  }
  if (input == nullptr || !blind || !*input) return false;
  auto* optional = (*input)->as<planner::OptionalExpand>();
  if (optional == nullptr || !optional->input || !optional->inner) return false;
  ast::NameSet outer;
  planner::bound_variables(*optional->input, outer);
  ast::NameSet inner;
  planner::bound_variables(*optional->inner, inner);
  ast::NameSet own;
  for (const std::string& name : inner) {
    if (!outer.contains(name)) own.insert(name);
  }
  for (const ast::Expr* e : read) {
    if (reads_any(*e, own)) return false;
  }
  ast::NameSet outer_computed;
  computed_names(*optional->input, outer_computed);
  if (!walks_without_raising(*optional->inner, outer_computed)) return false;
  planner::PlanBox outer_rows = std::move(optional->input);
  *input = std::move(outer_rows);
  return true;
}

}  // namespace

void match_optional_parts_under_null_ignoring_aggregates(LogicalPlan& plan) {
  std::vector<LogicalPlan*> work{&plan};
  while (!work.empty()) {
    LogicalPlan* node = work.back();
    work.pop_back();
    while (drop_unread_part(*node)) {
    }
    rewrite(*node);
    planner::PlanBox* slots[2];
    const int count = node->children(slots);
    for (int i = 0; i < count; ++i) {
      if (*slots[i]) work.push_back(slots[i]->get());
    }
  }
}

}  // namespace lumivale::cypher::optimizer
