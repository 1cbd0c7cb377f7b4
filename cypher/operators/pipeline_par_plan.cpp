// Walks down a plan's single chain of operators.
#include "cypher/operators/pipeline_par_plan.h"

#include <algorithm>

#include "cypher/ast/render.h"
#include "cypher/eval/query_context.h"

namespace lumivale::cypher::operators::pipeline_par {
namespace {

using planner::LogicalPlan;
using Kind = LogicalPlan::Kind;

const LogicalPlan* input_of(const LogicalPlan& plan) {
  const planner::PlanBox* box = planner::single_input(const_cast<LogicalPlan&>(plan));
  return box != nullptr ? box->get() : nullptr;
}

bool plain_projection(const planner::Projection& p) { return !p.distinct && !p.filter; }

bool is_plain_expand(Kind k) {
  return k == Kind::ExpandAll || k == Kind::ExpandInto || k == Kind::ExpandBoth;
}

// The nodes a chain passes through besides projections and sorts: each turns one input row into
// rows of its own without looking at other rows.
bool passes_rows(Kind k) {
  switch (k) {
    case Kind::Filter:
    case Kind::Limit:
    case Kind::BindPath:
    case Kind::BindPathEndpoints:
    case Kind::Unwind:
    case Kind::LoadCsv:
    case Kind::BindEdgeEndpoints:
    case Kind::DistinctExpand:
    case Kind::ExpandAll:
    case Kind::ExpandInto:
    case Kind::ExpandBoth:
      return true;
    default:
      return false;
  }
}

std::optional<std::uint64_t> limit_count(const ast::Expr& count) {
  if (const auto* lit = count.as<ast::Literal>()) {
    const auto* n = std::get_if<std::int64_t>(&lit->value);
    if (n != nullptr && *n >= 0) return static_cast<std::uint64_t>(*n);
    return std::nullopt;
  }
  if (const auto* param = count.as<ast::Parameter>()) {
    const CypherValue* v = eval::find_query_parameter(param->name);
    if (v != nullptr && v->is(ValueKind::Integer) && v->as_int() >= 0) {
      return static_cast<std::uint64_t>(v->as_int());
    }
  }
  return std::nullopt;
}

// Where the LIMIT and DISTINCT of a chain may stand: each chunk applies the whole chain to its
// own rows, and the joined rows get ORDER BY, DISTINCT and LIMIT once more, in that order. That
// second pass gives the ordinary rows only when nothing but plain projections stands above the
// LIMIT and nothing but Sort, Limit and Filter above the DISTINCT, and when one Sort decides the
// order (a lower Sort's ties would be broken per chunk).
class ChainRules {
 public:
  // False once the node makes the chain unfit.
  bool admit(const LogicalPlan& node) {
    switch (node.kind()) {
      case Kind::Projection: {
        const auto& p = *node.as<planner::Projection>();
        if (p.distinct && !admit_distinct()) return false;
        projection_seen_ = true;
        if (!plain_projection(p)) only_projections_ = false;
        if (!p.distinct) only_sort_limit_filter_ = false;
        return true;
      }
      case Kind::ScanFilterProject: {
        const auto& p = *node.as<planner::ScanFilterProject>();
        if (p.distinct && !admit_distinct()) return false;
        // The fused limit stands above the fused projection: only what is above the scan counts.
        return !p.limit || admit_limit();
      }
      case Kind::Limit: {
        const bool ok = admit_limit();
        only_projections_ = false;
        return ok;
      }
      case Kind::Sort:
        if (sort_seen_) return false;
        sort_seen_ = true;
        only_projections_ = false;
        return true;
      case Kind::Filter:
        only_projections_ = false;
        return true;
      default:
        only_projections_ = false;
        only_sort_limit_filter_ = false;
        return true;
    }
  }

 private:
  bool admit_distinct() const { return !projection_seen_ && only_sort_limit_filter_; }
  bool admit_limit() {
    if (limit_seen_ || !only_projections_) return false;
    limit_seen_ = true;
    return true;
  }

  bool only_projections_ = true;        // every node above is a plain projection
  bool only_sort_limit_filter_ = true;  // every node above is a Sort, Limit or Filter
  bool projection_seen_ = false;
  bool limit_seen_ = false;
  bool sort_seen_ = false;
};

}  // namespace

std::optional<PipelineSource> find_pipeline_source(const LogicalPlan& plan) {
  PipelineSource source;
  std::uint64_t expands = 0;
  ChainRules rules;
  for (const LogicalPlan* node = &plan; node != nullptr; node = input_of(*node)) {
    if (!rules.admit(*node)) return std::nullopt;
    switch (node->kind()) {
      case Kind::Projection:
        source.distinct = source.distinct || node->as<planner::Projection>()->distinct;
        continue;
      case Kind::Sort:
        source.has_order_by = true;
        continue;
      case Kind::AllNodesScan: {
        if (expands >= 2 && !source.distinct) return std::nullopt;
        source.label = node->as<planner::AllNodesScan>()->label;
        return source;
      }
      case Kind::ScanFilterProject: {
        const auto& p = *node->as<planner::ScanFilterProject>();
        source.distinct = source.distinct || p.distinct;
        if (expands >= 2 && !source.distinct) return std::nullopt;
        source.label = p.label;
        return source;
      }
      case Kind::NodeIndexRangeScan: {
        if (expands >= 2 && !source.distinct) return std::nullopt;
        const auto& p = *node->as<planner::NodeIndexRangeScan>();
        source.kind = PipelineSource::Kind::IndexRange;
        source.label = p.label;
        source.property = p.property;
        source.bound = p.value.clone();
        source.op = p.op;
        return source;
      }
      case Kind::NodeIndexScan: {
        if (expands >= 2 && !source.distinct) return std::nullopt;
        const auto& p = *node->as<planner::NodeIndexScan>();
        source.kind = PipelineSource::Kind::IndexEquals;
        source.label = p.label;
        source.equals = &p;
        return source;
      }
      default:
        if (!passes_rows(node->kind())) return std::nullopt;
        if (is_plain_expand(node->kind())) ++expands;
        continue;
    }
  }
  return std::nullopt;
}

std::uint64_t plan_expansion_depth(const LogicalPlan& plan) {
  // Walked from the bottom up: a DistinctExpand's maximum stands against everything below it.
  std::vector<const LogicalPlan*> chain;
  for (const LogicalPlan* node = &plan; node != nullptr; node = input_of(*node)) {
    chain.push_back(node);
    const Kind k = node->kind();
    const bool passes = passes_rows(k) || k == Kind::Projection || k == Kind::Sort;
    if (!passes) {
      chain.pop_back();
      break;
    }
  }
  std::uint64_t depth = 0;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const LogicalPlan& node = **it;
    if (const auto* d = node.as<planner::DistinctExpand>()) {
      depth = std::max(depth, d->max_hops);
    } else if (is_plain_expand(node.kind())) {
      depth += 1;
    }
  }
  return depth;
}

std::optional<std::uint64_t> plan_limit(const LogicalPlan& plan) {
  for (const LogicalPlan* node = &plan; node != nullptr; node = input_of(*node)) {
    switch (node->kind()) {
      case Kind::Filter:
      case Kind::Projection:
      case Kind::Sort:
        continue;
      case Kind::Limit:
        return limit_count(node->as<planner::Limit>()->count);
      case Kind::ScanFilterProject:
        return node->as<planner::ScanFilterProject>()->limit;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> plan_limit_budget(const LogicalPlan& plan) {
  const LogicalPlan* node = &plan;
  while (node != nullptr && (node->kind() == Kind::Filter || node->kind() == Kind::Projection)) {
    node = input_of(*node);
  }
  if (node == nullptr) return std::nullopt;
  if (const auto* fused = node->as<planner::ScanFilterProject>()) {
    if (fused->distinct) return std::nullopt;
    return fused->limit;
  }
  const auto* limit = node->as<planner::Limit>();
  if (limit == nullptr) return std::nullopt;
  for (const LogicalPlan* below = limit->input.get(); below != nullptr; below = input_of(*below)) {
    if (below->kind() == Kind::Sort) return std::nullopt;
    if (const auto* p = below->as<planner::Projection>(); p != nullptr && p->distinct) {
      return std::nullopt;
    }
    if (const auto* p = below->as<planner::ScanFilterProject>(); p != nullptr && p->distinct) {
      return std::nullopt;
    }
    const Kind k = below->kind();
    const bool walk_on = passes_rows(k) || k == Kind::Projection || k == Kind::Skip;
    if (!walk_on) break;
  }
  return limit_count(limit->count);
}

std::optional<std::vector<ast::SortItem>> rewrite_sort_keys(const LogicalPlan& plan) {
  const planner::Projection* projection = nullptr;
  const planner::Sort* sort = nullptr;
  for (const LogicalPlan* node = &plan; node != nullptr && sort == nullptr;
       node = input_of(*node)) {
    switch (node->kind()) {
      case Kind::Filter:
      case Kind::Limit:
      case Kind::Skip:
        break;
      case Kind::Projection:
        if (projection == nullptr) projection = node->as<planner::Projection>();
        break;
      case Kind::Sort:
        sort = node->as<planner::Sort>();
        break;
      default:
        return std::nullopt;
    }
  }
  if (sort == nullptr) return std::nullopt;
  std::vector<ast::SortItem> keys;
  for (const ast::SortItem& item : sort->items) {
    if (projection == nullptr) {
      keys.push_back(ast::SortItem{item.expr.clone(), item.ascending});
      continue;
    }
    const auto* var = item.expr.as<ast::Variable>();
    const bool names_column =
        var != nullptr && std::any_of(projection->columns.begin(), projection->columns.end(),
                                      [&](const ast::ProjectionItem& p) {
                                        // `RETURN x.v AS x ORDER BY x` below the projection meant
                                        // the old x.
                                        const auto* projected = p.expr.as<ast::Variable>();
                                        return projected != nullptr &&
                                               projected->name == var->name &&
                                               (!p.alias || *p.alias == var->name);
                                      });
    if (names_column) {
      keys.push_back(ast::SortItem{item.expr.clone(), item.ascending});
      continue;
    }
    const std::string text = ast::render(item.expr);
    std::optional<std::string> column;
    for (const ast::ProjectionItem& p : projection->columns) {
      const auto* projected = p.expr.as<ast::Variable>();
      if (!p.alias && projected == nullptr) continue;
      if (ast::render(p.expr) != text) continue;
      column = p.alias ? *p.alias : projected->name;
      break;
    }
    if (!column) return std::nullopt;
    keys.push_back(ast::SortItem{ast::Variable{*column}, item.ascending});
  }
  return keys;
}

}  // namespace lumivale::cypher::operators::pipeline_par
