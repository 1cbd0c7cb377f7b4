// What plan subtrees bind for the operators above them.
#include "cypher/planner/plan_variables.h"

#include <variant>
#include <vector>

#include "cypher/ast/expr_display_name.h"

namespace lumivale::cypher::planner {
namespace {

using planner::LogicalPlan;
using planner::PlanBox;

void add_items(const std::vector<ast::ProjectionItem>& items, ast::NameSet& set) {
  for (const ast::ProjectionItem& i : items) {
    if (i.alias) set.insert(*i.alias);
  }
}

void add(const std::optional<std::string>& name, ast::NameSet& set) {
  if (name) set.insert(*name);
}

// Names one node contributes, and whether its children are walked (all of them, or the first).
enum class Walk { None, All, First };

Walk node_names(const LogicalPlan& plan, ast::NameSet& set) {
  return std::visit(
      [&](const auto& n) -> Walk {
        using T = std::decay_t<decltype(n)>;
        namespace p = planner;
        if constexpr (std::is_same_v<T, p::AllNodesScan> || std::is_same_v<T, p::NodeIndexScan> ||
                      std::is_same_v<T, p::NodeByIdRangeScan> ||
                      std::is_same_v<T, p::NodeByIdSeek> ||
                      std::is_same_v<T, p::NodeIndexRangeScan> ||
                      std::is_same_v<T, p::NodeTextIndexScan> ||
                      std::is_same_v<T, p::NodePointIndexScan>) {
          set.insert(n.variable);
          return Walk::None;
        } else if constexpr (std::is_same_v<T, p::ContextSeed>) {
          for (const std::string& name : n.names) set.insert(name);
          return Walk::None;
        } else if constexpr (std::is_same_v<T, p::ScanFilterProject>) {
          set.insert(n.variable);
          add_items(n.columns, set);
          return Walk::None;
        } else if constexpr (std::is_base_of_v<p::ExpandFields, T> ||
                             std::is_same_v<T, p::EdgeTypeScan>) {
          set.insert(n.from);
          if (!n.rel.empty()) set.insert(n.rel);
          set.insert(n.to);
          return std::is_same_v<T, p::EdgeTypeScan> ? Walk::None : Walk::All;
        } else if constexpr (std::is_same_v<T, p::DistinctExpand> ||
                             std::is_same_v<T, p::BindPathEndpoints> ||
                             std::is_same_v<T, p::BindEdgeEndpoints>) {
          set.insert(n.from);
          set.insert(n.to);
          return Walk::All;
        } else if constexpr (std::is_same_v<T, p::Projection>) {
          add_items(n.columns, set);
          return Walk::All;
        } else if constexpr (std::is_same_v<T, p::EagerAggregation>) {
          for (const auto* list : {&n.keys, &n.aggregations}) {
            for (const ast::ProjectionItem& i : *list) {
              set.insert(i.alias ? *i.alias : ast::expr_display_name(i.expr));
            }
          }
          return Walk::None;
        } else if constexpr (std::is_same_v<T, p::Union>) {
          return Walk::First;
        } else if constexpr (std::is_same_v<T, p::Unwind>) {
          set.insert(n.alias);
          return Walk::All;
        } else if constexpr (std::is_same_v<T, p::ForEach> || std::is_same_v<T, p::BindPath>) {
          set.insert(n.variable);
          return Walk::All;
        } else if constexpr (std::is_same_v<T, p::LoadCsv>) {
          set.insert(n.row_alias);
          return Walk::All;
        } else if constexpr (std::is_same_v<T, p::CreateNode> ||
                             std::is_same_v<T, p::CreateRelationship>) {
          add(n.variable, set);
          return Walk::All;
        } else if constexpr (std::is_same_v<T, p::OptionalExpand>) {
          for (const std::string& v : n.variables) set.insert(v);
          return Walk::First;
        } else if constexpr (std::is_same_v<T, p::BindVarLists>) {
          for (const auto& [name, members] : n.vars) set.insert(name);
          return Walk::All;
        } else if constexpr (std::is_same_v<T, p::BindQppGroups>) {
          add(n.src, set);
          add(n.dst, set);
          return Walk::All;
        } else if constexpr (std::is_same_v<T, p::ProcedureCall>) {
          for (const auto& [column, var] : n.yields) set.insert(var);
          return Walk::All;
        } else if constexpr (std::is_same_v<T, p::NodeIndexLookupJoin> ||
                             std::is_same_v<T, p::VectorSearch>) {
          set.insert(n.variable);
          if constexpr (std::is_same_v<T, p::VectorSearch>) add(n.score, set);
          return Walk::All;
        } else if constexpr (std::is_same_v<T, p::WeightedShortestPath> ||
                             std::is_same_v<T, p::ShortestPath>) {
          set.insert(n.from);
          set.insert(n.to);
          add(n.path_variable, set);
          add(n.rel_variable, set);
          if constexpr (std::is_same_v<T, p::WeightedShortestPath>) add(n.cost_variable, set);
          return Walk::All;
        } else if constexpr (std::is_same_v<T, p::CallSubquery> ||
                             std::is_same_v<T, p::CallInTransactions>) {
          for (const std::string& v : n.yields) set.insert(v);
          return Walk::All;
        } else {
          // Filter, Limit, Skip, Sort, Merge, SetProperty, Remove, Delete, CartesianProduct and
          // HashJoin pass their children's names; leaves without variables add nothing.
          return Walk::All;
        }
      },
      plan.node);
}

}  // namespace

void bound_variables(const LogicalPlan& plan, ast::NameSet& set) {
  std::vector<const LogicalPlan*> work{&plan};
  while (!work.empty()) {
    const LogicalPlan* node = work.back();
    work.pop_back();
    const Walk walk = node_names(*node, set);
    if (walk == Walk::None) continue;
    const PlanBox* slots[2];
    const int count = node->children(slots);
    const int visit = walk == Walk::First ? std::min(count, 1) : count;
    for (int i = 0; i < visit; ++i) {
      if (*slots[i]) work.push_back(slots[i]->get());
    }
  }
}

bool all_names_in(const ast::NameSet& a, const ast::NameSet& b) {
  if (a.size() > b.size()) return false;
  for (const std::string& name : a) {
    if (!b.contains(name)) return false;
  }
  return true;
}

std::size_t expansions_in(const LogicalPlan& plan) {
  std::size_t count = 0;
  std::vector<const LogicalPlan*> work{&plan};
  while (!work.empty()) {
    const LogicalPlan* node = work.back();
    work.pop_back();
    const LogicalPlan::Kind k = node->kind();
    if (k == LogicalPlan::Kind::ExpandAll || k == LogicalPlan::Kind::ExpandInto ||
        k == LogicalPlan::Kind::ExpandBoth || k == LogicalPlan::Kind::DistinctExpand) {
      ++count;
    }
    const PlanBox* slots[2];
    const int n = node->children(slots);
    for (int i = 0; i < n; ++i) {
      if (*slots[i]) work.push_back(slots[i]->get());
    }
  }
  return count;
}

}  // namespace lumivale::cypher::planner
