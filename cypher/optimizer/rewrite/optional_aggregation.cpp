#include "cypher/optimizer/rewrite/optional_aggregation.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "cypher/planner/plan_variables.h"
#include "cypher/planner/row_seed_leaves.h"

namespace lumivale::cypher::optimizer {
namespace {

using planner::LogicalPlan;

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
  std::string name = call->name;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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

}  // namespace

void match_optional_parts_under_null_ignoring_aggregates(LogicalPlan& plan) {
  std::vector<LogicalPlan*> work{&plan};
  while (!work.empty()) {
    LogicalPlan* node = work.back();
    work.pop_back();
    rewrite(*node);
    planner::PlanBox* slots[2];
    const int count = node->children(slots);
    for (int i = 0; i < count; ++i) {
      if (*slots[i]) work.push_back(slots[i]->get());
    }
  }
}

}  // namespace lumivale::cypher::optimizer
