// The layout walk over a plan.
#include "cypher/operators/plan_layout.h"

#include <string>

#include "cypher/ast/expression_text.h"
#include "cypher/eval/property_access.h"
#include "cypher/operators/project_rows.h"

namespace lumivale::cypher::operators {
namespace {

using namespace planner;
constexpr std::uint8_t kNode = 0, kRel = 1, kCreatedNode = 2, kCreatedRel = 3, kPath = 4,
                       kScore = 6, kRelList = 7, kOther = 8;

void bind_items(const std::vector<ast::ProjectionItem>& items, frame::FrameLayout& layout) {
  for (const ast::ProjectionItem& item : items) {
    layout.add_variable(ast::item_column_name(item), kOther);
    frame::collect_expr_variables(item.expr, layout);
  }
}

void bind_expr(const std::optional<ast::Expr>& e, frame::FrameLayout& layout) {
  if (e) frame::collect_expr_variables(*e, layout);
}

void bind_exprs(const std::vector<ast::Expr>& exprs, frame::FrameLayout& layout) {
  for (const ast::Expr& e : exprs) frame::collect_expr_variables(e, layout);
}

// The names the expressions of SET items bind themselves (a comprehension's variable…).
void bind_set_items(const std::vector<ast::SetItem>& items, frame::FrameLayout& layout) {
  for (const ast::SetItem& item : items) {
    std::visit(
        [&](const auto& set) {
          using S = std::decay_t<decltype(set)>;
          if constexpr (std::is_same_v<S, ast::SetProperty>) {
            frame::collect_expr_variables(set.value, layout);
          } else if constexpr (std::is_same_v<S, ast::SetAllProperties> ||
                               std::is_same_v<S, ast::SetMergeProperties>) {
            frame::collect_expr_variables(set.map, layout);
          } else if constexpr (std::is_same_v<S, ast::LabelUpdate>) {
            bind_exprs(set.dynamic_labels, layout);
          } else if constexpr (std::is_same_v<S, ast::SetDynamicProperty>) {
            frame::collect_expr_variables(set.key, layout);
            frame::collect_expr_variables(set.value, layout);
          }
        },
        item.node);
  }
}

void bind_pattern_exprs(const ast::NodePattern& node, frame::FrameLayout& layout) {
  bind_expr(node.properties, layout);
  bind_exprs(node.dynamic_labels, layout);
}

bool single_hop(const std::optional<HopRange>& range) {
  return !range || (range->min == 1u && range->max == 1u);
}

void bind_node(const LogicalPlan& plan, frame::FrameLayout& layout, const PlanLayoutExtra& extra) {
  // Inputs first, left before right, so input variables take the lower slots.
  const PlanBox* children[2];
  const int n = plan.children(children);
  const bool body_last = plan.kind() == LogicalPlan::Kind::ForEach ||
                         plan.kind() == LogicalPlan::Kind::OptionalExpand ||
                         plan.kind() == LogicalPlan::Kind::CallSubquery ||
                         plan.kind() == LogicalPlan::Kind::CallInTransactions;
  const int walked_first = body_last ? std::min(n, 1) : n;
  for (int i = 0; i < walked_first; ++i) {
    if (*children[i]) bind_node(**children[i], layout, extra);
  }
  auto body = [&] {
    if (body_last && n == 2 && *children[1]) bind_node(**children[1], layout, extra);
  };
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, AllNodesScan> || std::is_same_v<T, NodeByIdRangeScan> ||
                      std::is_same_v<T, NodeIndexScan> || std::is_same_v<T, NodeIndexRangeScan> ||
                      std::is_same_v<T, NodeTextIndexScan> ||
                      std::is_same_v<T, NodePointIndexScan> ||
                      std::is_same_v<T, NodeIndexLookupJoin>) {
          layout.add_variable(node.variable, kNode);
        } else if constexpr (std::is_same_v<T, NodeByIdSeek>) {
          layout.add_variable(node.variable, kNode);
          frame::collect_expr_variables(node.id_expr, layout);
        } else if constexpr (std::is_same_v<T, ScanFilterProject>) {
          layout.add_variable(node.variable, kNode);
          bind_items(node.columns, layout);
          bind_expr(node.filter, layout);
        } else if constexpr (std::is_same_v<T, EdgeTypeScan>) {
          layout.add_variable(node.from, kNode);
          if (!node.rel.empty()) layout.add_variable(node.rel, kRel);
          layout.add_variable(node.to, kNode);
        } else if constexpr (std::is_same_v<T, VectorSearch>) {
          layout.add_variable(node.variable, kNode);
          if (node.score) layout.add_variable(*node.score, kScore);
          frame::collect_expr_variables(node.query_vector, layout);
          bind_expr(node.filter, layout);
          frame::collect_expr_variables(node.limit, layout);
        } else if constexpr (std::is_base_of_v<ExpandFields, T>) {
          layout.add_variable(node.rel, single_hop(node.range) ? kRel : kRelList);
          layout.add_variable(node.to, kNode);
        } else if constexpr (std::is_same_v<T, DistinctExpand>) {
          layout.add_variable(node.to, kNode);
        } else if constexpr (std::is_same_v<T, OptionalExpand>) {
          body();
          for (const std::string& v : node.variables) layout.add_variable(v, kOther);
        } else if constexpr (std::is_same_v<T, Filter>) {
          frame::collect_expr_variables(node.predicate, layout);
        } else if constexpr (std::is_same_v<T, Projection>) {
          bind_items(node.columns, layout);
          bind_expr(node.filter, layout);
        } else if constexpr (std::is_same_v<T, Sort>) {
          for (const ast::SortItem& item : node.items) {
            frame::collect_expr_variables(item.expr, layout);
          }
        } else if constexpr (std::is_same_v<T, EagerAggregation>) {
          bind_items(node.keys, layout);
          bind_items(node.aggregations, layout);
        } else if constexpr (std::is_same_v<T, Unwind>) {
          layout.add_variable(node.alias, kOther);
          frame::collect_expr_variables(node.list, layout);
        } else if constexpr (std::is_same_v<T, ForEach>) {
          layout.add_variable(node.variable, kOther);
          frame::collect_expr_variables(node.list, layout);
          body();
        } else if constexpr (std::is_same_v<T, LoadCsv>) {
          layout.add_variable(node.row_alias, kOther);
          layout.add_variable(std::string(eval::kCsvContextVariable), kOther);
          frame::collect_expr_variables(node.url, layout);
        } else if constexpr (std::is_same_v<T, CreateNode>) {
          if (node.variable) layout.add_variable(*node.variable, kCreatedNode);
          bind_expr(node.properties, layout);
          bind_exprs(node.dynamic_labels, layout);
        } else if constexpr (std::is_same_v<T, CreateRelationship>) {
          if (node.variable) layout.add_variable(*node.variable, kCreatedRel);
          bind_expr(node.properties, layout);
          bind_expr(node.dynamic_type, layout);
        } else if constexpr (std::is_same_v<T, Merge>) {
          for (const ast::PatternPart& part : node.parts) {
            const ast::PatternElement& element = part.element;
            if (element.node.variable) layout.add_variable(*element.node.variable, kNode);
            for (const ast::PatternChain& step : element.chain) {
              if (step.rel.variable) layout.add_variable(*step.rel.variable, kRel);
              if (step.node.variable) layout.add_variable(*step.node.variable, kNode);
            }
          }
          for (const ast::PatternPart& part : node.parts) {
            bind_pattern_exprs(part.element.node, layout);
            for (const ast::PatternChain& step : part.element.chain) {
              bind_expr(step.rel.properties, layout);
              bind_pattern_exprs(step.node, layout);
            }
          }
          if (node.on_create) bind_set_items(*node.on_create, layout);
          if (node.on_match) bind_set_items(*node.on_match, layout);
        } else if constexpr (std::is_same_v<T, SetProperty>) {
          bind_set_items(node.items, layout);
        } else if constexpr (std::is_same_v<T, Remove>) {
          for (const ast::RemoveItem& item : node.items) {
            if (const auto* labels = std::get_if<ast::LabelUpdate>(&item.node)) {
              bind_exprs(labels->dynamic_labels, layout);
            }
          }
        } else if constexpr (std::is_same_v<T, Delete>) {
          bind_exprs(node.targets, layout);
        } else if constexpr (std::is_same_v<T, Limit> || std::is_same_v<T, Skip>) {
          frame::collect_expr_variables(node.count, layout);
        } else if constexpr (std::is_same_v<T, BindPath>) {
          layout.add_variable(node.variable, kPath);
        } else if constexpr (std::is_same_v<T, BindVarLists>) {
          for (const auto& [name, members] : node.vars) layout.add_variable(name, kRelList);
        } else if constexpr (std::is_same_v<T, BindQppGroups>) {
          if (node.src) layout.add_variable(*node.src, kRelList);
          if (node.dst) layout.add_variable(*node.dst, kRelList);
        } else if constexpr (std::is_same_v<T, BindPathEndpoints> ||
                             std::is_same_v<T, BindEdgeEndpoints>) {
          layout.add_variable(node.from, kNode);
          layout.add_variable(node.to, kNode);
        } else if constexpr (std::is_same_v<T, ProcedureCall>) {
          // Arguments may bind names of their own (a list comprehension's variable).
          if (node.arguments) {
            for (const ast::Expr& argument : *node.arguments) {
              frame::collect_expr_variables(argument, layout);
            }
          }
          for (const auto& [output, variable] : node.yields) {
            layout.add_variable(variable, kOther);
            if (output != variable) layout.add_variable(output, kOther);
          }
        } else if constexpr (std::is_same_v<T, ShowTransactions>) {
          // The ids may bind names of their own (a list comprehension's variable).
          if (node.terminate) bind_exprs(*node.terminate, layout);
        } else if constexpr (std::is_same_v<T, ShortestPath>) {
          if (node.path_variable) layout.add_variable(*node.path_variable, kPath);
          if (node.rel_variable) layout.add_variable(*node.rel_variable, kRelList);
          bind_expr(node.hop_predicate, layout);
        } else if constexpr (std::is_same_v<T, WeightedShortestPath>) {
          if (node.path_variable) layout.add_variable(*node.path_variable, kPath);
          if (node.rel_variable) layout.add_variable(*node.rel_variable, kRelList);
          if (node.cost_variable) layout.add_variable(*node.cost_variable, kScore);
          bind_expr(node.hop_predicate, layout);
        } else if constexpr (std::is_same_v<T, CallSubquery> ||
                             std::is_same_v<T, CallInTransactions>) {
          body();
          for (const std::string& name : node.yields) layout.add_variable(name, kOther);
          if constexpr (std::is_same_v<T, CallInTransactions>) {
            if (node.report_status) layout.add_variable(*node.report_status, kOther);
          }
        }
      },
      plan.node);
  if (extra) extra(plan, layout);
}

}  // namespace

void bind_plan_layout(const planner::LogicalPlan& plan, frame::FrameLayout& layout,
                      const PlanLayoutExtra& extra) {
  bind_node(plan, layout, extra);
}

}  // namespace lumivale::cypher::operators
